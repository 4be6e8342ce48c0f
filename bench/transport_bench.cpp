// The transport's waits and the long runs, each next to its own yardstick in the same run:
// - BM_WaitSlowPlayer: the CPU the whole process spends while a player takes 50 ms for each
//   command, in real time, as a share of one core (cpu_pct_of_core);
// - BM_KeepAliveVirtual: one command that takes 60 s of virtual time (600 keep-alives of the
//   waiting caller): real microseconds and CPU microseconds per keep-alive;
// - BM_Format32GiB: erasing and formatting a 32 GiB data drive through the virtual player (no
//   speed limit, virtual time; every written sector is read back), against mkfs.fat on a
//   sparse image of the same number of sectors (x_mkfs: real time over mkfs.fat's);
// - BM_LinkRate: write + verify of the images on the USB 2.0 profile (30 MB/s, no per-command
//   latency) in real time, against the bytes moved over the link rate (x_link).
//
//   transport_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "bench/bench_rig.h"
#include "device/scsi_host.h"
#include "format/data_area_formatter.h"

namespace {

using namespace rkbench;

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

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

void BM_Format32GiB(benchmark::State& state) {
    RigOptions options;
    options.capacityBytes = 32ull << 30;
    options.fat32 = true;
    Rig rig(options);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    CRkDataAreaFormatter formatter;
    double ours = 0;
    double oursCpu = 0;
    double theirs = 0;
    double theirsCpu = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const double wall0 = WallSeconds();
        const RkResult rc = formatter.FormatDataDrives(rig.Media(), RkDeviceMode::kModeHostlink);
        ours += WallSeconds() - wall0;
        oursCpu += ProcessCpuSeconds() - cpu0;
        rig.Device().ReleaseVolumeHandles();
        if (rc != RKERR_SUCCESS) {
            state.SkipWithError("the format failed");
            return;
        }
        state.PauseTiming();
        std::uint64_t sectors = 0;
        std::uint32_t sectorSize = 0;
        std::string file;
        rig.Player().LunMedia(0, sectors, sectorSize, file);
        const fs::path image = rig.Dir() / "mkfs.img";
        const std::string command = "rm -f " + image.string() + " && truncate -s " +
                                    std::to_string(sectors * sectorSize) + " " + image.string() +
                                    " && mkfs.fat -S " + std::to_string(sectorSize) + " " +
                                    image.string() + " > /dev/null";
        const double child0 = ChildrenCpuSeconds();
        const double mkfs0 = WallSeconds();
        const int status = std::system(command.c_str());
        theirs += WallSeconds() - mkfs0;
        theirsCpu += ChildrenCpuSeconds() - child0;
        fs::remove(image);
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("mkfs.fat failed (dosfstools installed?)");
            return;
        }
    }
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string file;
    rig.Player().LunMedia(0, sectors, sectorSize, file);
    state.counters["drive_GiB"] = static_cast<double>(sectors * sectorSize) / kGiB;
    state.counters["x_mkfs"] = ours / theirs;
    state.counters["cpu_s"] = oursCpu / static_cast<double>(state.iterations());
    state.counters["mkfs_s"] = theirs / static_cast<double>(state.iterations());
    state.counters["mkfs_cpu_s"] = theirsCpu / static_cast<double>(state.iterations());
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
BENCHMARK(BM_Format32GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkRate)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
