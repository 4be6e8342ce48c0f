// The transport's waits and the long runs, each next to its own yardstick in the same run:
// - BM_WaitSlowPlayer: the CPU the whole process spends while a player takes 50 ms for each
//   command, in real time, as a share of one core (cpu_pct_of_core);
// - BM_KeepAliveVirtual: one command that takes 60 s of virtual time (600 keep-alives of the
//   waiting caller): real microseconds and CPU microseconds per keep-alive;
// - BM_LinkRate: write + verify of the images on the USB 2.0 profile (30 MB/s, no per-command
//   latency) in real time, against the bytes moved over the link rate (x_link).
//
//   transport_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_rig.h"
#include "device/scsi_host.h"

namespace {

using namespace rkbench;

void SetLatency(rksim::Player& player, std::uint32_t latencyMs) {
    rksim::Settings settings = player.GetSettings();
    settings.latencyMs = latencyMs;
    std::string why;
    (void)player.SetSettings(settings, why);
}

void BM_WaitSlowPlayer(benchmark::State& state) {
    RigOptions options;
    options.clock = rk::CRkSimClock::Mode::kReal;
    Rig rig(options);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    SetLatency(rig.Player(), 50);
    CRkScsi& transport = *rig.Device().GetTransport();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const double wall0 = WallSeconds();
        std::uint8_t major = 0;
        if (transport.GetProtocolMajor(&major) != RKERR_SUCCESS) {
            state.SkipWithError("the command failed");
            return;
        }
        wall += WallSeconds() - wall0;
        cpu += ProcessCpuSeconds() - cpu0;
    }
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
}

void BM_KeepAliveVirtual(benchmark::State& state) {
    constexpr std::uint32_t kCommandMs = 60000;
    Rig rig(RigOptions{});
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    SetLatency(rig.Player(), kCommandMs);
    CRkScsi& transport = *rig.Device().GetTransport();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const double wall0 = WallSeconds();
        std::uint8_t major = 0;
        if (transport.GetProtocolMajor(&major) != RKERR_SUCCESS) {
            state.SkipWithError("the command failed");
            return;
        }
        wall += WallSeconds() - wall0;
        cpu += ProcessCpuSeconds() - cpu0;
    }
    const double keepAlives =
        static_cast<double>(state.iterations()) * (kCommandMs / CRkScsiHost::kKeepAliveMs);
    state.counters["real_us_per_keepalive"] = 1e6 * wall / keepAlives;
    state.counters["cpu_us_per_keepalive"] = 1e6 * cpu / keepAlives;
}

void BM_LinkRate(benchmark::State& state) {
    constexpr std::uint64_t kLinkBytesPerSecond = 30000000;
    RigOptions options;
    options.imageBytes = static_cast<std::size_t>(state.range(0)) << 20;
    options.clock = rk::CRkSimClock::Mode::kReal;
    Rig rig(options);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    rksim::Settings settings = rig.Player().GetSettings();
    settings.latencyMs = 0;
    settings.bytesPerSecond = kLinkBytesPerSecond;
    std::string why;
    (void)rig.Player().SetSettings(settings, why);
    double wall = 0;
    for (auto _ : state) {
        const double wall0 = WallSeconds();
        const RkResult rc = rig.Media().DownloadAll();
        wall += WallSeconds() - wall0;
        if (rc != RKERR_SUCCESS) {
            state.SkipWithError("download or verification failed");
            return;
        }
    }
    // Written and read back: every image crosses the link twice.
    const double moved = static_cast<double>(state.iterations()) * 2 * kImageDrives *
                         static_cast<double>(options.imageBytes);
    state.counters["x_link"] = wall / (moved / static_cast<double>(kLinkBytesPerSecond));
}

}  // namespace

BENCHMARK(BM_WaitSlowPlayer)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeepAliveVirtual)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkRate)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
