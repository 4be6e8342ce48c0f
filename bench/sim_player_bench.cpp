// The virtual player's own cost per 64 KiB sector command, called directly (no host): vendor
// sector writes and reads on a system drive, READ(10)/WRITE(10) on the data drive, a read of
// erased (never written) sectors, and memcpy of the same 64 KiB in the same run. After the
// table it prints each command's time as a multiple of that memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/player.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The transfer size of each timed command; the sector counts in the commands, the buffers and the
// success test all derive from it, so it must stay a multiple of both drives' sector sizes.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kSystemBytes = 32ULL << 20;  // the drive the vendor commands use
constexpr std::uint8_t kSystemTag = rksim::kTagApp1;

// Writes v big-endian into `width` bytes from `at`, lowest byte last: PutBe(b, 11, 32, 4) stores
// 00 00 00 20 in bytes 11 to 14. The caller must have sized the buffer, and bits of v beyond the
// width are dropped.
void PutBe(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        b[at + width - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A blank player in a temporary directory, given a 32 MiB system drive (number 1, after the
// updater drive) and a data drive sharing the rest.
class BenchPlayer {
public:
    BenchPlayer() {
        std::random_device rd;
        // Two random numbers in the name keep benchmark processes running side by side out of each
        // other's player folder.
        m_dir = std::filesystem::temp_directory_path() /
                ("rksim-bench-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
        rksim::CreateOptions options;
        options.blankMedia = true;
        options.settings.capacityBytes = 128ULL << 20;
        std::string error;
        m_player = rksim::Player::Create(m_dir.string(), options, error);
        if (!m_player) {
            std::fprintf(stderr, "cannot create a player: %s\n", error.c_str());
            std::exit(1);
        }
        // Two 10-byte entries: drive type, tag, then an 8-byte big-endian size. The data drive's
        // size stays zero, which leaves it the space the system drive does not take.
        Bytes table(20, 0);
        table[0] = rksim::kDriveSystem;
        table[1] = kSystemTag;
        PutBe(table, 2, kSystemBytes, 8);
        table[10] = rksim::kDriveData;
        table[11] = rksim::kTagData;
        Bytes cdb(16, 0);
        cdb[0] = 0xC1;
        cdb[1] = 0x06;
        cdb[2] = 2;
        const auto answer = m_player->Scsi(0, 0, cdb, table, {});
        if (answer.outcome != rksim::Outcome::kDone || answer.status != 0) {
            std::fprintf(stderr, "allocation refused\n");
            std::exit(1);
        }
        // The drive number and sector sizes are read back from the player after the allocation,
        // since the command builders below compute their addresses from them.
        for (const auto& d : m_player->Drives()) {
            if (d.tag == kSystemTag) {
                m_number = d.number;
                m_sectorSize = d.sectorSize;
            } else if (d.tag == rksim::kTagData) {
                m_dataSectorSize = d.sectorSize;
                m_dataSectors = d.SectorCount();
            }
        }
    }
    ~BenchPlayer() {
        // The player goes before its folder is deleted, so it no longer works on files there; the
        // error_code overload keeps a failed removal from throwing out of the destructor.
        m_player.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    rksim::Player& Get() { return *m_player; }

    // C1 23 / C0 13: a 64 KiB run of the system drive at chunk `index` (wrapping).
    Bytes VendorCdb(bool write, std::uint64_t index) const {
        // With 2048-byte sectors a chunk is 32 sectors and the drive holds 512 chunks, so index 3
        // starts at sector 96 and index 513 wraps to chunk 1, sector 32.
        const std::uint64_t perChunk = kChunk / m_sectorSize;
        const std::uint64_t chunks = kSystemBytes / kChunk;
        Bytes cdb(16, 0);
        cdb[0] = write ? 0xC1 : 0xC0;
        cdb[1] = write ? 0x23 : 0x13;
        cdb[2] = m_number;
        PutBe(cdb, 3, index % chunks * perChunk, 8);
        PutBe(cdb, 11, perChunk, 4);
        return cdb;
    }
    // WRITE(10) / READ(10): a 64 KiB run of the data drive at chunk `index` (wrapping).
    Bytes StandardCdb(bool write, std::uint64_t index) const {
        const std::uint64_t perChunk = kChunk / m_dataSectorSize;
        // The division drops a partial chunk at the drive's end, so a run never crosses it. The
        // drive must hold at least one whole chunk, or the modulo below divides by zero. With
        // 512-byte sectors index 3 starts at sector 384.
        const std::uint64_t chunks = m_dataSectors / perChunk;
        Bytes cdb(10, 0);
        cdb[0] = write ? 0x2A : 0x28;
        PutBe(cdb, 2, index % chunks * perChunk, 4);
        PutBe(cdb, 7, perChunk, 2);
        return cdb;
    }
    void EraseSystemDrive() {
        Bytes cdb(16, 0);
        cdb[0] = 0xC1;
        cdb[1] = 0x2F;
        cdb[2] = m_number;
        m_player->Scsi(0, 0, cdb, {}, {});
    }

private:
    std::filesystem::path m_dir;
    std::unique_ptr<rksim::Player> m_player;
    std::uint8_t m_number = 0;
    std::uint32_t m_sectorSize = 2048;
    std::uint32_t m_dataSectorSize = 512;
    std::uint64_t m_dataSectors = 0;
};

// The fixed seed gives every benchmark and every run of the program the same bytes, so the timings
// compare like with like.
Bytes Pattern() {
    Bytes bytes(kChunk);
    std::mt19937 rng(7);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// The byte count is tested too: a command that reports success but moves less than a full chunk
// would make the time per 64 KiB meaningless.
bool Done(const rksim::ScsiAnswer& a) {
    return a.outcome == rksim::Outcome::kDone && a.status == 0 && a.bytes == kChunk;
}

// Shared body of the four player benchmarks and the erased read. `erased` acts on the system
// drive, so it belongs with `vendor` set and `write` clear.
void Run(benchmark::State& state, bool vendor, bool write, bool erased = false) {
    BenchPlayer player;
    const Bytes pattern = Pattern();
    Bytes in(kChunk);
    const std::uint64_t chunks = kSystemBytes / kChunk;
    // Reads find written sectors (or, for `erased`, a drive erased just before).
    for (std::uint64_t i = 0; i < chunks && !write && !erased; ++i) {
        const Bytes cdb = vendor ? player.VendorCdb(true, i) : player.StandardCdb(true, i);
        player.Get().Scsi(0, 0, cdb, pattern, {});
    }
    if (erased) {
        player.EraseSystemDrive();
    }
    // The commands are built ahead so that the timed loop measures the player alone, not the
    // making of each command; the loop then cycles through these 512.
    std::vector<Bytes> cdbs;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        cdbs.push_back(vendor ? player.VendorCdb(write, i) : player.StandardCdb(write, i));
    }
    std::uint64_t index = 0;
    for (auto _ : state) {
        const Bytes& cdb = cdbs[index++ % chunks];
        const auto answer = write ? player.Get().Scsi(0, 0, cdb, pattern, {})
                                  : player.Get().Scsi(0, 0, cdb, {}, in);
        if (!Done(answer)) {
            state.SkipWithError("the player refused the command");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

void BM_Memcpy64K(benchmark::State& state) {
    const Bytes from = Pattern();
    Bytes to(kChunk);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kChunk);
        benchmark::DoNotOptimize(to.data());
        // Makes the copied bytes count as observed; otherwise the compiler could drop the memcpy
        // and the yardstick would shrink to nothing.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

void BM_VendorWrite64K(benchmark::State& state) {
    Run(state, true, true);
}
void BM_VendorRead64K(benchmark::State& state) {
    Run(state, true, false);
}
void BM_VendorReadErased64K(benchmark::State& state) {
    Run(state, true, false, true);
}
void BM_Write10_64K(benchmark::State& state) {
    Run(state, false, true);
}
void BM_Read10_64K(benchmark::State& state) {
    Run(state, false, false);
}

// Finalize looks this benchmark up by its name as a string, so renaming it here alone would
// silently drop the ratio table.
BENCHMARK(BM_Memcpy64K);
BENCHMARK(BM_VendorWrite64K);
BENCHMARK(BM_VendorRead64K);
BENCHMARK(BM_VendorReadErased64K);
BENCHMARK(BM_Write10_64K);
BENCHMARK(BM_Read10_64K);

// Prints the table as usual, then each benchmark's time per command over memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Collects the per-iteration times by benchmark name; failed runs stay out, and a name
    // reported again replaces its earlier entry. The times come in each benchmark's own unit,
    // nanoseconds by default, so giving one a different Unit would falsify its microseconds and
    // its ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                m_ns[run.benchmark_name()] = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
            }
        }
    }
    // Runs once the benchmarks are over, when the yardstick is known whatever the order. If a
    // filter left memcpy out, or its time is zero, there is nothing to divide by and only the
    // usual table appears.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = m_ns.find("BM_Memcpy64K");
        if (base == m_ns.end() || base->second.first <= 0 || base->second.second <= 0) {
            return;
        }
        std::printf("\nPer 64 KiB command, and over memcpy of the same bytes:\n");
        std::printf("  %-24s %10s %9s %10s %9s\n", "", "CPU us", "x memcpy", "real us", "x memcpy");
        // A command at 5000 ns against a memcpy of 2000 ns prints 5.0 us and 2.5x; memcpy's own
        // row shows 1.0x.
        for (const auto& [name, ns] : m_ns) {
            std::printf("  %-24s %10.1f %8.1fx %10.1f %8.1fx\n", name.c_str(), ns.first / 1000.0,
                        ns.first / base->second.first, ns.second / 1000.0,
                        ns.second / base->second.second);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> m_ns;  // CPU, real ns
};

}  // namespace

// Written out instead of BENCHMARK_MAIN because the ratio reporter has to be handed to the run.
// Initialize takes the library's own flags out of argv, so whatever remains is a mistyped argument
// and ends the program with 1.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
