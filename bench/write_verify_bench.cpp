// Write + verify throughput of the firmware download through the virtual player (no speed
// limit, virtual time), next to memcpy of the same bytes in the same run, and the host CPU time
// the download costs per GiB (every thread of the process: the transport runs each command on a
// worker thread).
//
//   write_verify_bench [--benchmark_filter=...]
//
// The argument is the image size in MiB; the three application drives each receive the image,
// so one iteration writes and reads back three images.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/product_ids.h"
#include "engine/msc_media.h"
#include "firmware/image_writer.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImageDrives = 3;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<std::uint8_t> MakeImage(std::size_t bytes) {
    rk::RkHeaderFields fields;
    fields.product = {9, 9, 9};
    fields.component = {9, 9, 9};
    return rk::BuildHeaderImage(fields, rk::DeterministicBytes(42, bytes - 96));
}

// A player allocated for an image of `imageBytes`, the image beside the program.
class Rig {
public:
    explicit Rig(std::size_t imageBytes) {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("rk-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(m_dir);
        const auto image = MakeImage(imageBytes);
        std::ofstream(m_dir / "firmware.sb", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));

        rksim::CreateOptions options;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        options.settings.bytesPerSecond = 0;  // no speed limit
        options.settings.capacityBytes = 4 * imageBytes + (64ull << 20);
        std::string why;
        auto player = rksim::Player::Create((m_dir / "player").string(), options, why);
        if (!player) {
            m_error = why;
            return;
        }
        m_sim.Connect(std::shared_ptr<rksim::Player>(std::move(player)));

        m_engine.pConfig = &m_config;
        m_engine.fwSources.fileDir = m_dir;
        m_engine.device = {&m_record, nullptr, &m_logger, nullptr, nullptr, &m_sim};
        m_device = RkMakeMscDevice(m_engine, &m_media);
        if (m_device->Open(0) != RKERR_SUCCESS || m_device->EraseMedia(0) != RKERR_SUCCESS ||
            m_media->SetAllocationTable() != RKERR_SUCCESS) {
            m_error = "the player could not be allocated";
        }
    }
    ~Rig() {
        m_device.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const std::string& Error() const { return m_error; }
    CRkMscMedia& Media() { return *m_media; }

private:
    fs::path m_dir;
    std::string m_error;
    rk::CRkSimHost m_sim;
    CRkConfigInfo m_config;
    CRkError m_record;
    CRkBaseToLogger m_logger{"CRkBaseToLogger"};  // discards every entry
    RkEngineContext m_engine;
    std::unique_ptr<CRkUsbMscDev> m_device;
    CRkMscMedia* m_media = nullptr;
};

void BM_WriteVerify(benchmark::State& state) {
    const auto imageBytes = static_cast<std::size_t>(state.range(0)) << 20;
    Rig rig(imageBytes);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        if (rig.Media().DownloadAll() != RKERR_SUCCESS) {
            state.SkipWithError("download or verification failed");
            return;
        }
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double bytes =
        static_cast<double>(state.iterations()) * kImageDrives * static_cast<double>(imageBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["host_cpu_s_per_GiB"] = cpu / (bytes / (1024.0 * 1024.0 * 1024.0));
}

// memcpy of the same bytes: the image copied once per drive.
void BM_Memcpy(benchmark::State& state) {
    const auto imageBytes = static_cast<std::size_t>(state.range(0)) << 20;
    const auto image = MakeImage(imageBytes);
    std::vector<std::uint8_t> target(imageBytes);
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        for (int d = 0; d < kImageDrives; ++d) {
            std::memcpy(target.data(), image.data(), imageBytes);
            benchmark::ClobberMemory();
        }
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double bytes =
        static_cast<double>(state.iterations()) * kImageDrives * static_cast<double>(imageBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["host_cpu_s_per_GiB"] = cpu / (bytes / (1024.0 * 1024.0 * 1024.0));
}

}  // namespace

BENCHMARK(BM_WriteVerify)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
