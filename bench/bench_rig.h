// What the benchmarks share: a virtual player on the simulated host with the product's device
// and media model opened on it, an image of a chosen size beside the program, and the clocks
// the figures are taken with.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/msc_media.h"
#include "firmware/image_writer.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/product_player.h"

namespace rkbench {

namespace fs = std::filesystem;

// The three application drives each receive the image.
constexpr int kImageDrives = 3;
constexpr std::size_t kBenchChunk = 64 * 1024;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The engine's log: discarded, or printed to stderr when RK_BENCH_LOG is set (to see why a
// benchmark's run failed).
class BenchLogger : public CRkBaseToLogger {
public:
    // With a clock each entry carries its time in milliseconds.
    explicit BenchLogger(rk::IRkClock* clock = nullptr)
        : CRkBaseToLogger("BenchLogger"),
          m_print(std::getenv("RK_BENCH_LOG") != nullptr),
          m_clock(clock) {}
    RkResult Log(std::string_view text) override {
        if (m_print) {
            std::fprintf(stderr, "%8llu %.*s\n",
                         static_cast<unsigned long long>(m_clock != nullptr ? m_clock->NowMs() : 0),
                         static_cast<int>(text.size()), text.data());
        }
        return RKERR_SUCCESS;
    }

private:
    bool m_print;
    rk::IRkClock* m_clock;
};

inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline std::vector<std::uint8_t> MakeImage(std::size_t bytes) {
    rk::RkHeaderFields fields;
    fields.product = {9, 9, 9};
    fields.component = {9, 9, 9};
    return rk::BuildHeaderImage(fields, rk::DeterministicBytes(42, bytes - 96));
}

struct RigOptions {
    std::size_t imageBytes = 1 << 20;
    std::uint64_t capacityBytes = 0;  // 0: room for the image on every drive
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t latencyMs = 1;
    rk::CRkSimClock::Mode clock = rk::CRkSimClock::Mode::kVirtual;
    bool fat32 = false;
};

// A folder of one run's own in the temporary folder, removed with it, holding "firmware.sb": an
// image of the chosen size beside the program.
class BenchFolder {
public:
    BenchFolder(std::string_view prefix, std::size_t imageBytes) {
        static std::atomic<int> counter{0};
        m_path = fs::temp_directory_path() / (std::string(prefix) + std::to_string(::getpid()) +
                                              "-" + std::to_string(counter++));
        fs::create_directories(m_path);
        const auto image = MakeImage(imageBytes);
        std::ofstream(m_path / "firmware.sb", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// A player allocated for the image (erased, allocation table set), the device open on it.
class Rig {
public:
    explicit Rig(const RigOptions& o) : m_folder("rk-bench-", o.imageBytes), m_sim(o.clock) {
        rksim::CreateOptions options = RkProductPlayerOptions();
        options.settings.bytesPerSecond = o.bytesPerSecond;
        options.settings.latencyMs = o.latencyMs;
        options.settings.capacityBytes =
            o.capacityBytes != 0 ? o.capacityBytes : 4 * o.imageBytes + (64ull << 20);
        options.fat32 = o.fat32;
        std::string why;
        auto player = rksim::Player::Create((Dir() / "player").string(), options, why);
        if (!player) {
            m_error = why;
            return;
        }
        m_player = std::shared_ptr<rksim::Player>(std::move(player));
        m_sim.Connect(m_player);

        m_engine.pConfig = &m_config;
        m_engine.fwSources.fileDir = Dir();
        m_engine.device = {&m_record, nullptr, &m_logger, nullptr, nullptr, &m_sim};
        m_device = RkMakeMscDevice(m_engine, &m_media);
        if (m_device->Open(0) != RKERR_SUCCESS || m_device->EraseMedia(0) != RKERR_SUCCESS ||
            m_media->SetAllocationTable() != RKERR_SUCCESS) {
            m_error = "the player could not be allocated";
        }
    }
    ~Rig() { m_device.reset(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    const std::string& Error() const { return m_error; }
    CRkMscMedia& Media() { return *m_media; }
    CRkUsbMscDev& Device() { return *m_device; }
    rksim::Player& Player() { return *m_player; }
    rk::CRkSimHost& Host() { return m_sim; }
    const fs::path& Dir() const { return m_folder.Path(); }

private:
    BenchFolder m_folder;  // (the last to go)
    std::string m_error;
    rk::CRkSimHost m_sim;
    std::shared_ptr<rksim::Player> m_player;
    CRkConfigInfo m_config;
    CRkError m_record;
    BenchLogger m_logger;
    RkEngineContext m_engine;
    std::unique_ptr<CRkUsbMscDev> m_device;
    CRkMscMedia* m_media = nullptr;
};

}  // namespace rkbench
