// Write + verify of the firmware images through the host-backed transport and the virtual
// player (no speed limit, virtual time), with every figure taken in the same run:
// - x_memcpy: the download's real time over the time of one memcpy of the same bytes;
// - cpu_s_per_GiB: CPU seconds of the whole process (every thread) per GiB of image written and
//   verified; player_s_per_GiB: the virtual player's own share, measured by sending it the same
//   sector commands directly right after the download; host_s_per_GiB: the rest, our side;
// - peak_heap_x: the peak of live heap bytes during the download (the rig's player, device and
//   media model included, the benchmark's own buffers not) over the image size plus two 64 KiB
//   chunks (the budget: the image is the only copy of itself in memory).
//
//   write_verify_bench [--benchmark_filter=...]
//
// The argument is the image size in MiB; each of the three application drives receives it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench/bench_rig.h"
#include "bench/heap_count.h"

namespace {

using namespace rkbench;

void PutBe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        b[at + width - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The virtual player's own CPU time for the download's sector commands: each application
// drive's image written in 64 KiB runs (C1 23) and read back (C0 13), sent to it directly.
double PlayerOwnCpuSeconds(rksim::Player& player, const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> cdb(16, 0);
    std::vector<std::uint8_t> in(kBenchChunk);
    std::vector<std::uint8_t> out(kBenchChunk, 0xFF);
    const double start = ThreadCpuSeconds();
    for (const rksim::Drive& d : player.Drives()) {
        if (d.tag != rksim::kTagApp1 && d.tag != rksim::kTagApp2 && d.tag != rksim::kTagApp3) {
            continue;
        }
        for (bool write : {true, false}) {
            for (std::size_t at = 0; at < image.size(); at += kBenchChunk) {
                const std::size_t n = std::min(kBenchChunk, image.size() - at);
                const std::size_t bytes = (n + d.sectorSize - 1) / d.sectorSize * d.sectorSize;
                cdb[0] = write ? 0xC1 : 0xC0;
                cdb[1] = write ? 0x23 : 0x13;
                cdb[2] = d.number;
                PutBe(cdb, 3, at / d.sectorSize, 8);
                PutBe(cdb, 11, bytes / d.sectorSize, 4);
                std::memcpy(out.data(), image.data() + at, n);
                const auto dataOut = std::span<const std::uint8_t>(out).first(write ? bytes : 0);
                const auto dataIn = std::span<std::uint8_t>(in).first(write ? 0 : bytes);
                const rksim::ScsiAnswer answer = player.Scsi(0, 0, cdb, dataOut, dataIn);
                benchmark::DoNotOptimize(answer);
            }
        }
    }
    return ThreadCpuSeconds() - start;
}

void BM_WriteVerify(benchmark::State& state) {
    RigOptions options;
    options.imageBytes = static_cast<std::size_t>(state.range(0)) << 20;
    // Everything the process holds from here on is the download's: the rig's player and
    // device, the image the engine loads, its chunks.
    const std::int64_t before = LiveHeap();
    Rig rig(options);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    // The yardsticks' own buffers are not counted.
    const std::int64_t counted = LiveHeap();
    const auto image = MakeImage(options.imageBytes);
    std::vector<std::uint8_t> target(options.imageBytes);
    const std::int64_t own = LiveHeap() - counted;
    double wall = 0;
    double cpu = 0;
    double player = 0;
    double copy = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        ResetPeakHeap();
        const double cpu0 = ProcessCpuSeconds();
        const double wall0 = WallSeconds();
        const RkResult rc = rig.Media().DownloadAll();
        wall += WallSeconds() - wall0;
        cpu += ProcessCpuSeconds() - cpu0;
        peak = std::max(peak, PeakHeap() - own - before);
        if (rc != RKERR_SUCCESS) {
            state.SkipWithError("download or verification failed");
            return;
        }
        state.PauseTiming();
        player += PlayerOwnCpuSeconds(rig.Player(), image);
        const double copy0 = WallSeconds();
        for (int d = 0; d < kImageDrives; ++d) {
            std::memcpy(target.data(), image.data(), image.size());
            benchmark::ClobberMemory();
        }
        copy += WallSeconds() - copy0;
        state.ResumeTiming();
    }
    const double gib = static_cast<double>(state.iterations()) * kImageDrives *
                       static_cast<double>(options.imageBytes) / kGiB;
    state.SetBytesProcessed(static_cast<std::int64_t>(gib * kGiB));
    state.counters["x_memcpy"] = wall / copy;
    state.counters["cpu_s_per_GiB"] = cpu / gib;
    state.counters["player_s_per_GiB"] = player / gib;
    state.counters["host_s_per_GiB"] = (cpu - player) / gib;
    state.counters["peak_heap_x"] =
        static_cast<double>(peak) / static_cast<double>(options.imageBytes + 2 * kBenchChunk);
}

}  // namespace

BENCHMARK(BM_WriteVerify)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
