// Whole runs through the virtual player, each next to its own yardstick in the same run:
// - BM_WholeUpdate/<MiB>: the engine's whole update as an unattended run makes it (CRkUpdateRun:
//   search and open, the options word, settings and licence files saved, media erased and
//   reallocated, the three application images written and read back, the data drive formatted,
//   everything restored; up to the chip reset) on the USB 2.0 profile (30 MB/s, no
//   per-command latency), real time.
//   Arguments: the image in MiB (the fixed part of a run weighs less in a larger one); 1 for real
//   time, 0 for virtual time (the run's own waits and the link's delays pass no real time: what the
//   run's waits add, without the machine's sleeping); 1 to keep the player's own work times (media
//   erase 0.8 s, licence store set-up 12 s, data store 4 s in its defaults: the device's, not the
//   link's), 0 to leave them out. x_link: the run's time over the bytes the player moved at the
//   link rate (link_s); x_link_less_player: the same with the player's own work
//   (player_busy_s: the erases' and the allocation's time even with the work times left out)
//   taken off the run's time; peak_heap_x: the peak of live heap bytes during the run (the virtual
//   player included) over one image plus two 64 KiB chunks; moved_MiB: the data bytes moved.
// - BM_Format32GiB: erasing and formatting a 32 GiB data drive through the virtual player (no
//   speed limit, virtual time; every written sector is read back), the volume then checked
//   (its boot sector spans the drive, fsck.fat finds no fault), against mkfs.fat making the same
//   layout on a sparse image of the partition's size (x_mkfs: real time over mkfs.fat's).
//
//   update_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench/bench_rig.h"
#include "bench/heap_count.h"
#include "engine/update_run.h"
#include "engine/updater.h"
#include "engine/updater_run_port.h"
#include "format/data_area_formatter.h"

namespace {

using namespace rkbench;

constexpr std::uint64_t kLinkBytesPerSecond = 30000000;

// The run's front for an unattended run: every question answered Yes, nothing reported. The
// desktop's pause before the lock (the dialog's wait for other programs to let go of the
// volume) is left out: it is no work of the run's, and the figures are the update's.
class BenchFront final : public IRkRunFront {
public:
    explicit BenchFront(rk::IRkClock& clock, CRkBaseToLogger& logger)
        : m_clock(clock), m_logger(logger) {}
    bool Confirm(RkRunQuestion /*question*/) override { return true; }
    bool Pause(std::uint32_t /*ms*/) override { return false; }
    bool QuitSet() override { return false; }
    std::uint64_t NowMs() override { return m_clock.NowMs(); }
    void Log(std::string_view text) override { m_logger.Log(text); }

private:
    rk::IRkClock& m_clock;
    CRkBaseToLogger& m_logger;
};

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A factory-made player with room for the image on each application drive, its image beside
// the program, and the engine as the program makes it.
class UpdateWorld {
public:
    // `dataBytes`: the data area's size (0: 64 MiB beside the images).
    UpdateWorld(std::size_t imageBytes, rk::CRkSimClock::Mode clock, bool playerWork,
                std::uint64_t dataBytes = 0)
        : m_folder("rk-update-bench-", imageBytes), m_dir(m_folder.Path()), m_sim(clock) {
        fs::create_directories(m_dir / "data");
        m_sim.SetProgramDataFolder((m_dir / "data").string());
        rksim::CreateOptions options = RkProductPlayerOptions();
        options.settings.capacityBytes =
            4 * imageBytes + (dataBytes != 0 ? dataBytes + (8ull << 20) : 64ull << 20);
        // The factory's own file system for the data drive: FAT16 holds a small one only.
        options.fat32 = imageBytes >= (64u << 20) || dataBytes >= (512ull << 20);
        options.settings.latencyMs = 0;
        options.settings.bytesPerSecond = kLinkBytesPerSecond;
        if (!playerWork) {
            // The player's own work (media erase, licence and data store set-up) takes the time
            // it takes whatever the link; left out, the run is the link's and ours alone.
            options.settings.eraseMediaMs = 0;
            options.settings.janusInitMs = 0;
            options.settings.dataStoreInitMs = 0;
        }
        auto player = rksim::Player::Create((m_dir / "player").string(), options, m_error);
        if (!player) {
            return;
        }
        m_player = std::shared_ptr<rksim::Player>(std::move(player));
        m_sim.Connect(m_player);
        m_sim.Refresh();
    }
    ~UpdateWorld() {
        m_updater.reset();
        m_player.reset();
    }
    UpdateWorld(const UpdateWorld&) = delete;
    UpdateWorld& operator=(const UpdateWorld&) = delete;

    const std::string& Error() const { return m_error; }
    rk::CRkSimHost& Host() { return m_sim; }

    // Fills the data volume with files of 4 MiB (through the host, as a user's copies) up to
    // `fraction` of its size; the bytes put there.
    std::uint64_t Fill(double fraction) {
        char letter = 0;
        rk::RkVolumeInfo info;
        for (char l = 'D'; l <= 'Z' && letter == 0; ++l) {
            if (m_sim.VolumeFiles().QueryVolume(l, info) == rk::kSysOk) {
                letter = l;
            }
        }
        if (letter == 0) {
            return 0;
        }
        std::vector<std::uint8_t> chunk(4u << 20);
        std::uint32_t x = 12345;
        for (std::uint8_t& b : chunk) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        const std::string source = (m_dir / "chunk.bin").string();
        if (m_sim.Files().WriteHostFile(source, chunk) != rk::kSysOk) {
            return 0;
        }
        const auto goal =
            static_cast<std::uint64_t>(static_cast<double>(info.totalBytes) * fraction);
        std::uint64_t used = info.totalBytes - info.freeBytes;
        std::uint64_t put = 0;
        (void)m_sim.VolumeFiles().MakeDirectory(letter, "MUSIC/BENCH");
        for (int n = 0; used + chunk.size() <= goal; ++n) {
            char name[40];
            std::snprintf(name, sizeof name, "MUSIC/BENCH/FILE%04d.BIN", n);
            if (m_sim.VolumeFiles().CopyToVolume(letter, source, name) != rk::kSysOk) {
                break;
            }
            used += chunk.size();
            put += chunk.size();
        }
        fs::remove(source);
        return put;
    }

    // The run of the dialog's Start with every question answered by default: the engine
    // brings the player up, composes the options from its state, then updates it.
    RkResult Run(const RkRunChoices& choices = {}) {
        m_updater = std::make_unique<CRkUpdater>(&m_config, &m_sim);
        m_updater->SetLogger(&m_logger);
        m_updater->SetFwSources({nullptr, m_dir});
        m_updater->SetDataAreaFormatter(&m_formatter);
        // The engine's run, as the dialog's Start makes it, up to the chip reset (the player's
        // boot is not the update's work).
        CRkUpdaterRunPort port(*m_updater, m_config, m_sim);
        BenchFront front(m_sim.Clock(), m_logger);
        CRkUpdateRun run(port, front);
        const RkResult rc = run.RunUpdate(choices);
        m_options = run.Options();
        m_updater->CloseDevice();
        return rc;
    }

    RkUpdateOptions Options() const { return m_options; }
    // (Counted by the player in memory: a byte-counting fault would be saved with the
    // player's state after every command, work a real player never does.)
    std::uint64_t BytesMoved() const { return m_player->DataBytesOffered(); }
    std::uint64_t PlayerBusyMs() const { return m_player->BusyMsSpent(); }

private:
    BenchFolder m_folder;  // (the last to go)
    const fs::path& m_dir;
    std::string m_error;
    rk::CRkSimHost m_sim;
    std::shared_ptr<rksim::Player> m_player;
    CRkConfigInfo m_config;
    BenchLogger m_logger{&m_sim.Clock()};
    CRkDataAreaFormatter m_formatter;
    std::unique_ptr<CRkUpdater> m_updater;
    RkUpdateOptions m_options = 0;
};

void BM_WholeUpdate(benchmark::State& state) {
    const std::size_t imageBytes = static_cast<std::size_t>(state.range(0)) << 20;
    const bool real = state.range(1) != 0;
    const bool playerWork = state.range(2) != 0;
    double seconds = 0;
    double cpu = 0;
    double moved = 0;
    double busy = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        // Everything the process holds from the world's making on is the run's (the virtual
        // player's too); the peak is taken from the run's start (making the image file is the
        // benchmark's).
        const std::int64_t before = LiveHeap();
        UpdateWorld world(imageBytes,
                          real ? rk::CRkSimClock::Mode::kReal : rk::CRkSimClock::Mode::kVirtual,
                          playerWork);
        if (!world.Error().empty()) {
            state.SkipWithError(world.Error().c_str());
            return;
        }
        ResetPeakHeap();
        const double cpu0 = ProcessCpuSeconds();
        const double wall0 = WallSeconds();
        const std::uint64_t clock0 = world.Host().Clock().NowMs();
        const RkResult rc = world.Run();
        seconds += real ? WallSeconds() - wall0
                        : static_cast<double>(world.Host().Clock().NowMs() - clock0) / 1000.0;
        cpu += ProcessCpuSeconds() - cpu0;
        peak = std::max(peak, PeakHeap() - before);
        if (rc != RKERR_SUCCESS) {
            state.SkipWithError(("the update failed: " + std::to_string(rc)).c_str());
            return;
        }
        moved += static_cast<double>(world.BytesMoved());
        busy += static_cast<double>(world.PlayerBusyMs()) / 1000.0;
    }
    const auto n = static_cast<double>(state.iterations());
    const double link = moved / static_cast<double>(kLinkBytesPerSecond);
    state.SetLabel(std::string(real ? "real time" : "virtual time") +
                   (playerWork ? ", the player's own work times" : ""));
    state.counters["x_link"] = seconds / link;
    // Less the player's own work (erases, allocation, store set-up): time neither the link's
    // nor the program's.
    state.counters["x_link_less_player"] = (seconds - busy) / link;
    state.counters["player_busy_s"] = busy / n;
    state.counters["run_s"] = seconds / n;
    state.counters["link_s"] = link / n;
    state.counters["cpu_s"] = cpu / n;
    state.counters["moved_MiB"] = moved / n / (1 << 20);
    state.counters["peak_heap_x"] =
        static_cast<double>(peak) / static_cast<double>(imageBytes + 2 * kBenchChunk);
}

// ---- the data area's files ------------------------------------------------------------------
// - BM_KeepDataArea/<data area MiB>/<keep>: the whole update of a player whose allocation must
//   change, its data area filled to 90 % with 4 MiB files, on the USB 2.0 profile in virtual
//   time: with keep 1 the files are copied to the host, and back and read back after the
//   format (the user did not ask for the format); with keep 0 the user asked for the format
//   and nothing is kept. run_s: the run's virtual time; kept_MiB: the files' bytes.
void BM_KeepDataArea(benchmark::State& state) {
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(state.range(0)) << 20;
    const bool keep = state.range(1) != 0;
    double seconds = 0;
    double kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UpdateWorld world(1u << 20, rk::CRkSimClock::Mode::kVirtual, false, dataBytes);
        if (!world.Error().empty()) {
            state.SkipWithError(world.Error().c_str());
            return;
        }
        const std::uint64_t put = world.Fill(0.9);
        state.ResumeTiming();
        RkRunChoices choices;
        choices.formatChosen = !keep;
        const std::uint64_t clock0 = world.Host().Clock().NowMs();
        const RkResult rc = world.Run(choices);
        seconds += static_cast<double>(world.Host().Clock().NowMs() - clock0) / 1000.0;
        kept += static_cast<double>(put);
        if (rc != RKERR_SUCCESS) {
            state.SkipWithError(("the update failed: " + std::to_string(rc)).c_str());
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["run_s"] = seconds / n;
    state.counters["kept_MiB"] = kept / n / (1 << 20);
    state.SetLabel(keep ? "files kept" : "format asked for");
}

BENCHMARK(BM_KeepDataArea)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- the format ------------------------------------------------------------------------------

std::uint32_t Le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The data drive's file holds the whole disk: its partition table, the hidden sectors and the
// volume. What the check needs of the volume's boot sector.
struct Volume {
    std::uint64_t start = 0;  // bytes
    std::uint64_t bytes = 0;
    std::uint32_t sectorsPerCluster = 0;
    bool fat32 = false;
};

bool ReadVolume(const std::string& file, std::uint32_t sectorSize, Volume& volume) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::uint8_t mbr[512];
    std::uint8_t boot[512];
    bool ok = ::pread(fd, mbr, sizeof mbr, 0) == sizeof mbr && mbr[510] == 0x55 && mbr[511] == 0xAA;
    if (ok) {
        volume.start = std::uint64_t{Le(mbr + 446 + 8, 4)} * sectorSize;
        ok = ::pread(fd, boot, sizeof boot, static_cast<off_t>(volume.start)) == sizeof boot;
    }
    ::close(fd);
    if (!ok || Le(boot + 11, 2) != sectorSize) {
        return false;
    }
    const std::uint32_t total = Le(boot + 19, 2) != 0 ? Le(boot + 19, 2) : Le(boot + 32, 4);
    volume.bytes = std::uint64_t{total} * sectorSize;
    volume.sectorsPerCluster = boot[13];
    volume.fat32 = std::memcmp(boot + 82, "FAT32   ", 8) == 0;
    return true;
}

// A sparse copy of the volume alone (fsck.fat reads a volume from its first byte): only the
// extents the drive's file holds data in are copied, so the copy costs what was written.
bool CopyVolume(const std::string& file, const Volume& volume, const std::string& copy) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0 && ::ftruncate(out, static_cast<off_t>(volume.bytes)) == 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    const auto end = static_cast<off_t>(volume.start + volume.bytes);
    for (off_t at = static_cast<off_t>(volume.start); ok && at < end;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end) {
            break;
        }
        const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), end);
        for (off_t pos = data; ok && pos < hole;) {
            const auto n = static_cast<std::size_t>(
                std::min<off_t>(static_cast<off_t>(buffer.size()), hole - pos));
            ok = ::pread(in, buffer.data(), n, pos) == static_cast<ssize_t>(n) &&
                 ::pwrite(out, buffer.data(), n, pos - static_cast<off_t>(volume.start)) ==
                     static_cast<ssize_t>(n);
            pos += static_cast<off_t>(n);
        }
        at = hole;
    }
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0) {
        ::close(out);
    }
    return ok;
}

void BM_Format32GiB(benchmark::State& state) {
    RigOptions options;
    options.capacityBytes = 32ull << 30;
    options.fat32 = true;
    CRkDataAreaFormatter formatter;
    double ours = 0;
    double oursCpu = 0;
    double theirs = 0;
    double theirsCpu = 0;
    Volume volume;
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    for (auto _ : state) {
        // A factory-made player each time (its data drive formatted by the factory).
        state.PauseTiming();
        auto rig = std::make_unique<Rig>(options);
        if (!rig->Error().empty()) {
            state.SkipWithError(rig->Error().c_str());
            return;
        }
        state.ResumeTiming();
        const double cpu0 = ProcessCpuSeconds();
        const double wall0 = WallSeconds();
        const RkResult rc = formatter.FormatDataDrives(rig->Media(), RkDeviceMode::kModeHostlink);
        ours += WallSeconds() - wall0;
        oursCpu += ProcessCpuSeconds() - cpu0;
        state.PauseTiming();
        rig->Device().ReleaseVolumeHandles();
        if (rc != RKERR_SUCCESS) {
            state.SkipWithError("the format failed");
            return;
        }
        // The volume made: a FAT32 volume from its partition's start to the drive's end, which
        // fsck.fat finds sound.
        std::string file;
        rig->Player().LunMedia(0, sectors, sectorSize, file);
        if (!ReadVolume(file, sectorSize, volume) || !volume.fat32 ||
            volume.start + volume.bytes != sectors * sectorSize) {
            state.SkipWithError("the drive holds no FAT32 volume of its size");
            return;
        }
        const fs::path copy = rig->Dir() / "volume.img";
        if (!CopyVolume(file, volume, copy.string()) ||
            std::system(("fsck.fat -n " + copy.string() + " > /dev/null").c_str()) != 0) {
            state.SkipWithError("fsck.fat finds the volume faulty (dosfstools installed?)");
            return;
        }
        fs::remove(copy);
        // mkfs.fat: the same volume size, sector and cluster size, on a sparse image.
        const fs::path image = rig->Dir() / "mkfs.img";
        const std::string command =
            "rm -f " + image.string() + " && truncate -s " + std::to_string(volume.bytes) + " " +
            image.string() + " && mkfs.fat -F 32 -S " + std::to_string(sectorSize) + " -s " +
            std::to_string(volume.sectorsPerCluster) + " " + image.string() + " > /dev/null";
        const double child0 = ChildrenCpuSeconds();
        const double mkfs0 = WallSeconds();
        const int status = std::system(command.c_str());
        theirs += WallSeconds() - mkfs0;
        theirsCpu += ChildrenCpuSeconds() - child0;
        rig.reset();
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("mkfs.fat failed (dosfstools installed?)");
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["drive_GiB"] = static_cast<double>(sectors * sectorSize) / kGiB;
    state.counters["cluster_KiB"] = volume.sectorsPerCluster * sectorSize / 1024.0;
    state.counters["x_mkfs"] = ours / theirs;
    state.counters["s"] = ours / n;
    state.counters["cpu_s"] = oursCpu / n;
    state.counters["mkfs_s"] = theirs / n;
    state.counters["mkfs_cpu_s"] = theirsCpu / n;
}

}  // namespace

BENCHMARK(BM_WholeUpdate)
    ->Args({16, 0, 1})
    ->Args({16, 0, 0})
    ->Args({16, 1, 0})
    ->Args({64, 0, 0})
    ->Args({64, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Format32GiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
