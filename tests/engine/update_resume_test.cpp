// Never brick, never lose: whole updates (save, erase, allocate, write, restore, format with the
// real formatter, licence files back) against the virtual player in virtual time, cut by every
// fault the player can make at every command the run sends, and by unplugs spread over the
// run's data bytes. After each cut a fresh start of the engine (a new updater on the same host,
// the cable put back when it was pulled) must finish the job: the player updated and booting,
// its settings drive as it was, its licence files back on the volume, and no save left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "config/product_ids.h"
#include "engine/updater.h"
#include "format/data_area_formatter.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/product_player.h"
#include "tests/support/fakes.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr RkUpdateOptions kRunOptions = UPD_DOWNLOAD | UPD_FORMAT_DATA | UPD_PRESERVE_HDS;
constexpr std::uint32_t kNever = 0xFFFFFFFF;  // a fault that only counts
constexpr int kMaxStarts = 4;                 // a cut run, then at most this many fresh starts

// A command as a fault matches it: SCSI operation code and, for vendor commands, the sub-code.
struct Command {
    std::uint16_t opcode;
    std::optional<std::uint8_t> sub;
    std::uint32_t count;  // how often a clean run sends it
};

std::string Name(const Command& c) {
    char text[32];
    std::snprintf(text, sizeof text, c.sub ? "%02X/%02X" : "%02X", c.opcode, c.sub.value_or(0));
    return text;
}

class ResumeWorld {
public:
    ResumeWorld() { sim.SetProgramDataFolder((m_dir / "data").string()); }
    ~ResumeWorld() { updater.reset(); }
    ResumeWorld(const ResumeWorld&) = delete;
    ResumeWorld& operator=(const ResumeWorld&) = delete;

    // A factory-made player (small media) on the bus; what the user would lose is noted.
    void Connect() {
        rksim::CreateOptions options = RkProductPlayerOptions();
        options.settings.capacityBytes = 16ULL << 20;
        std::string why;
        auto made = rksim::Player::Create((m_dir / "player").string(), options, why);
        ASSERT_TRUE(made) << why;
        player = std::shared_ptr<rksim::Player>(std::move(made));
        port = sim.Connect(player);
        sim.Refresh();
        ASSERT_TRUE(player->ReadDrive(kTagSettings, settings));
        NewEngine();
        ASSERT_EQ(updater->InitializeDeviceInterface(false), RKERR_SUCCESS);
        licence1 = VolumeFile("LICENSE1.HDS");
        licence2 = VolumeFile("DRM/LICENSE2.HDS");
        ASSERT_FALSE(licence1.empty());
        ASSERT_FALSE(licence2.empty());
        if (keepFiles) {
            PutUserFiles();
        }
        updater->CloseDevice();
    }

    // The user's files on the volume, kept through the format (the run keeps them as a run
    // does that formats without being asked to).
    void PutUserFiles() {
        const char letter = static_cast<char>(updater->GetDriveLetter());
        ASSERT_EQ(sim.VolumeFiles().MakeDirectory(letter, "Songs"), rk::kSysOk);
        ASSERT_EQ(sim.VolumeFiles().MakeDirectory(letter, "Songs/Live at the hall"), rk::kSysOk);
        ASSERT_EQ(sim.VolumeFiles().MakeDirectory(letter, "Empty"), rk::kSysOk);
        const fs::path source = m_dir / "user-file";
        for (int i = 0; i < 12; ++i) {
            const std::string path = (i % 3 == 0 ? "Songs/Live at the hall/" : "Songs/") +
                                     std::string("A song with a long name ") + std::to_string(i) +
                                     ".mp3";
            Bytes content(static_cast<std::size_t>(1000 + i * 50000 + (i == 11 ? 600000 : 0)));
            for (std::size_t b = 0; b < content.size(); ++b) {
                content[b] = static_cast<std::uint8_t>(b * 7 + static_cast<std::size_t>(i));
            }
            std::ofstream(source, std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()),
                       static_cast<std::streamsize>(content.size()));
            ASSERT_EQ(sim.VolumeFiles().CopyToVolume(letter, source.string(), path), rk::kSysOk);
            userFiles[path] = std::move(content);
        }
    }

    // A fresh start of the program: a new engine, the search as a run makes it, then the run
    // as the dialog makes it (a volume that cannot be locked stops a run that erases).
    RkResult Start() {
        NewEngine();
        sim.Refresh();
        const RkResult found = updater->InitializeDeviceInterface(true);
        if (found != RKERR_SUCCESS && found != RKERR_MEDIA_NOT_INITIALIZED) {
            return found;
        }
        if (!updater->IsDeviceConnected()) {
            return RKERR_RECONNECT_DEVICE;
        }
        updater->PrepareProgress(kRunOptions);
        updater->SetKeepDataArea(keepFiles);
        RkResult rc = updater->BeforeUpdate();
        if (rc == RKERR_SUCCESS) {
            rc = updater->Update(kRunOptions);
        }
        const RkResult after = updater->AfterUpdate();
        rc = rc != RKERR_SUCCESS ? rc : after;
        if (resetAfterRun) {
            // As the dialog ends every run: the chip reset; a refusal after a good run is the
            // update done on a player that still runs the updater.
            const RkResult reset = updater->ResetChip();
            if (rc == RKERR_SUCCESS && reset == RKERR_SCSI_COMMAND) {
                rc = RKERR_RESET_FAILED;
            }
        }
        return rc;
    }

    // Fresh starts after a cut until one ends well (the cable goes back in when it was out).
    RkResult Recover(int* starts) {
        RkResult rc = RKERR_UNDEFINED_ERROR;
        for (*starts = 0; *starts < kMaxStarts && rc != RKERR_SUCCESS; ++*starts) {
            if (player->GetForm() == rksim::Form::kUnplugged) {
                sim.Replug(port);
            }
            rc = Start();
        }
        return rc;
    }

    // What a good end is; an empty text when all holds.
    std::string Judge() {
        std::string faults;
        const auto check = [&faults](bool ok, const std::string& what) {
            if (!ok) {
                faults += what + "; ";
            }
        };
        Bytes now;
        check(player->ReadDrive(kTagSettings, now) && now == settings, "settings drive changed");
        // Updated: every system image the program carries is on its drive, and the player
        // boots its normal firmware after a power cycle.
        CRkMscMedia* media = updater->GetMedia();
        check(media != nullptr, "no device");
        for (std::uint32_t i = 0; media != nullptr && i < media->GetSystemDriveCount(); ++i) {
            const CRkSystemDrive* drive = media->GetSystemDrive(i);
            const CRkFwComponent* image = drive->GetComponent();
            if (image == nullptr || image->GetSize() == 0 || drive->GetTag() == 0xFE) {
                continue;
            }
            CRkByteArray payload(static_cast<std::uint32_t>(image->GetSize()));
            image->ReadPadded(0, static_cast<std::uint32_t>(image->GetSize()), payload);
            Bytes onPlayer;
            const bool read = player->ReadDrive(drive->GetTag(), onPlayer);
            check(read && onPlayer.size() >= payload.GetCount() &&
                      std::equal(payload.Bytes().begin(), payload.Bytes().end(), onPlayer.begin()),
                  "image " + std::to_string(drive->GetTag()) + " not written");
        }
        updater->CloseDevice();
        sim.Replug(port);
        NewEngine();
        sim.Refresh();
        const RkResult found = updater->InitializeDeviceInterface(false);
        check(found == RKERR_SUCCESS && updater->IsHostlinkMode(), "does not boot");
        if (found == RKERR_SUCCESS) {
            check(VolumeFile("LICENSE1.HDS") == licence1, "LICENSE1.HDS not back");
            check(VolumeFile("DRM/LICENSE2.HDS") == licence2, "DRM/LICENSE2.HDS not back");
            for (const auto& [path, content] : userFiles) {
                check(VolumeFile(path) == content, path + " not back");
            }
            std::vector<rk::RkFileEntry> entries;
            check(!keepFiles ||
                      sim.VolumeFiles().ListFiles(static_cast<char>(updater->GetDriveLetter()),
                                                  "Empty", entries) == rk::kSysOk,
                  "the empty folder not back");
        }
        // Nothing left to resume, nothing of the run's saves left over.
        check(!updater->HasUnfinishedRun(), "journal left");
        const fs::path saves = m_dir / "data" / "saves" / "ZS00A1B2C3D4";
        check(!fs::exists(saves / "settings.bin") && !fs::exists(saves / "HDS") &&
                  !fs::exists(saves / "DATA"),
              "saves left");
        updater->CloseDevice();
        return faults;
    }

    Bytes VolumeFile(const std::string& path) {
        const fs::path copy = m_dir / "copied-out";
        std::error_code ec;
        fs::remove(copy, ec);
        if (sim.VolumeFiles().CopyFromVolume(static_cast<char>(updater->GetDriveLetter()), path,
                                             copy.string()) != rk::kSysOk) {
            return {};
        }
        std::ifstream in(copy, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // A clean run with `counters` on the player (faults that never fire, so only count): how
    // often each matched, with an unplug counter first that sees every data byte.
    std::vector<rksim::Fault> CountCleanRun(std::vector<rksim::Fault> counters) {
        rksim::Fault unplug;
        unplug.kind = rksim::FaultKind::kUnplugAfterBytes;
        unplug.bytes = ~0ULL;
        EXPECT_TRUE(player->AddFault(unplug));
        for (rksim::Fault& f : counters) {
            f.nth = kNever;
            EXPECT_TRUE(player->AddFault(f));
        }
        EXPECT_EQ(player->Faults().size(), counters.size() + 1);  // the player holds so many
        EXPECT_EQ(Start(), RKERR_SUCCESS);
        std::vector<rksim::Fault> counted = player->Faults();
        player->ClearFaults();
        updater->CloseDevice();
        return counted;
    }

    void NewEngine() {
        if (updater) {
            updater->CloseDevice();
        }
        logger = std::make_unique<CRkRecordingLogger>();
        updater = std::make_unique<CRkUpdater>(&config, &sim);
        updater->SetLogger(logger.get());
        updater->SetProgress(&progress);
        updater->SetDataAreaFormatter(&formatter);
    }

    bool resetAfterRun = false;  // Start ends with the dialog's chip reset
    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-resume"};
    bool keepFiles = false;  // the user's files on the volume, kept by every start
    std::map<std::string, Bytes> userFiles;
    rk::CRkSimHost sim;
    CRkConfigInfo config;
    CRkRecordingProgress progress;
    CRkDataAreaFormatter formatter;
    std::unique_ptr<CRkRecordingLogger> logger;
    std::unique_ptr<CRkUpdater> updater;
    std::shared_ptr<rksim::Player> player;
    int port = -1;
    Bytes settings;
    Bytes licence1;
    Bytes licence2;

private:
    const fs::path m_dir = scratch.Path();
};

// The commands of a clean run, its data bytes and volume lock requests, learnt once per test
// program. The player holds a limited number of faults, so the candidates are counted in
// batches, each on a new player.
const std::vector<Command>& RunCommands(std::uint64_t* bytes = nullptr,
                                        std::uint32_t* locks = nullptr) {
    static std::uint64_t total = 0;
    static std::uint32_t lockRequests = 0;
    static const std::vector<Command> commands = [] {
        std::vector<rksim::Fault> candidates;
        rksim::Fault lock;
        lock.kind = rksim::FaultKind::kLockRefused;
        lock.target = rksim::FaultTarget::kVolume;
        candidates.push_back(lock);
        for (const int op :
             {0x00, 0x03, 0x12, 0x1A, 0x1B, 0x1E, 0x23, 0x25, 0x28, 0x2A, 0x2F, 0x35, 0x5A}) {
            rksim::Fault f;
            f.opcode = static_cast<std::uint16_t>(op);
            candidates.push_back(f);
        }
        for (const int op : {0xC0, 0xC1}) {
            for (int sub = 0; sub < 256; ++sub) {
                rksim::Fault f;
                f.opcode = static_cast<std::uint16_t>(op);
                f.sub = static_cast<std::uint8_t>(sub);
                candidates.push_back(f);
            }
        }
        constexpr std::size_t kBatch = 200;
        std::vector<Command> found;
        for (std::size_t first = 0; first < candidates.size(); first += kBatch) {
            ResumeWorld world;
            world.Connect();
            const std::size_t last = std::min(candidates.size(), first + kBatch);
            const auto batch =
                world.CountCleanRun({candidates.begin() + static_cast<std::ptrdiff_t>(first),
                                     candidates.begin() + static_cast<std::ptrdiff_t>(last)});
            for (const rksim::Fault& f : batch) {
                if (f.kind == rksim::FaultKind::kUnplugAfterBytes) {
                    total = f.bytesSeen;
                } else if (f.target == rksim::FaultTarget::kVolume) {
                    lockRequests = f.seen;
                } else if (f.seen > 0 && f.opcode) {
                    found.push_back({*f.opcode, f.sub, f.seen});
                }
            }
        }
        return found;
    }();
    if (bytes != nullptr) {
        *bytes = total;
    }
    if (locks != nullptr) {
        *locks = lockRequests;
    }
    return commands;
}

struct Outcome {
    int cells = 0;
    int fired = 0;  // the fault did happen
    int cut = 0;    // and the run it hit failed
    int good = 0;   // the fresh starts ended with a good player
    std::vector<std::string> bad;
};

// One cell: a new player, the fault, the run, then fresh starts until one ends well.
void RunCell(const std::string& name, const rksim::Fault& fault, Outcome* out,
             bool resetAfterRun = false, bool keepFiles = false) {
    ResumeWorld world;
    world.resetAfterRun = resetAfterRun;
    world.keepFiles = keepFiles;
    world.Connect();
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(world.player->AddFault(fault));
    const RkResult first = world.Start();
    const std::vector<rksim::Fault> after = world.player->Faults();
    const bool fired = !after.empty() && after.front().fired > 0;
    world.player->ClearFaults();
    int starts = 0;
    const RkResult rc = first == RKERR_SUCCESS ? RKERR_SUCCESS : world.Recover(&starts);
    ++out->cells;
    out->fired += fired ? 1 : 0;
    out->cut += fired && first != RKERR_SUCCESS ? 1 : 0;
    std::string judged =
        rc == RKERR_SUCCESS ? world.Judge() : "no start ended well (" + std::to_string(rc) + ")";
    if (judged.empty()) {
        ++out->good;
    } else {
        out->bad.push_back(name + " (first run " + std::to_string(first) + ", " +
                           std::to_string(starts) + " starts): " + judged);
    }
}

void Report(const char* what, const Outcome& o) {
    std::printf("[ matrix   ] %s: %d cells, %d faults fired, %d runs cut, %d good ends\n", what,
                o.cells, o.fired, o.cut, o.good);
    for (const std::string& b : o.bad) {
        ADD_FAILURE() << b;
    }
}

class FaultMatrix : public ::testing::TestWithParam<rksim::FaultKind> {};

// Every command of a clean run, at its first sending, with one fault kind.
TEST_P(FaultMatrix, EveryCommandOfARunWithThisFaultEndsClearlyAndTheNextStartFinishesIt) {
    const std::vector<Command>& commands = RunCommands();
    ASSERT_GT(commands.size(), 5u);
    std::string names;
    for (const Command& c : commands) {
        names += " " + Name(c) + "x" + std::to_string(c.count);
    }
    std::printf("[ matrix   ] the commands of a clean run:%s\n", names.c_str());
    Outcome outcome;
    for (const Command& c : commands) {
        rksim::Fault f;
        f.kind = GetParam();
        f.opcode = c.opcode;
        f.sub = c.sub;
        f.deviceCode = 0x0103;
        f.bytes = 0;
        RunCell(Name(c), f, &outcome);
    }
    Report(rksim::FaultKindName(GetParam()), outcome);
    EXPECT_GT(outcome.cut, 0);  // the kind does reach the run
}

INSTANTIATE_TEST_SUITE_P(EachKind, FaultMatrix,
                         ::testing::Values(rksim::FaultKind::kDeviceError,
                                           rksim::FaultKind::kTransportError,
                                           rksim::FaultKind::kTimeout,
                                           rksim::FaultKind::kUnplugAfterBytes,
                                           rksim::FaultKind::kCorruptReadBack),
                         [](const ::testing::TestParamInfo<rksim::FaultKind>& p) {
                             std::string name = rksim::FaultKindName(p.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The volume refused to lock at each lock request of a run.
TEST(FaultMatrixVolume, ALockRefusedAtEachRequestEndsClearlyAndTheNextStartFinishesIt) {
    std::uint32_t locks = 0;
    RunCommands(nullptr, &locks);
    ASSERT_GT(locks, 0u);
    Outcome outcome;
    for (std::uint32_t nth = 1; nth <= locks; ++nth) {
        rksim::Fault f;
        f.kind = rksim::FaultKind::kLockRefused;
        f.target = rksim::FaultTarget::kVolume;
        f.nth = nth;
        f.times = 0;  // one refusal is waited out by the host's retries; another program stays
        RunCell("lock " + std::to_string(nth), f, &outcome);
    }
    Report("lock-refused", outcome);
    EXPECT_GT(outcome.cut, 0);
}

// The player refuses a reset, at each reset a run sends, the chip reset with which the dialog
// ends every run included: the run's outcome says so (-66 after a good run: the update is on
// the player), nothing is lost, and the next start leaves a good player.
TEST(FaultMatrixReset, AResetRefusedAtEachResetOfARunEndsClearlyAndTheNextStartFinishesIt) {
    std::vector<rksim::Fault> counters;
    for (const int sub : {0x31, 0x42, 0x44}) {  // chip reset, to recovery, to updater
        rksim::Fault f;
        f.kind = rksim::FaultKind::kRefuseReset;
        f.opcode = 0xC1;
        f.sub = static_cast<std::uint8_t>(sub);
        counters.push_back(f);
    }
    std::vector<rksim::Fault> counted;
    {
        ResumeWorld world;
        world.resetAfterRun = true;
        world.Connect();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        counted = world.CountCleanRun(counters);
    }
    Outcome outcome;
    std::uint32_t resets = 0;
    for (const rksim::Fault& c : counted) {
        if (c.kind != rksim::FaultKind::kRefuseReset) {
            continue;
        }
        for (std::uint32_t nth = 1; nth <= c.seen; ++nth) {
            rksim::Fault f = c;
            f.nth = nth;
            f.seen = 0;
            f.fired = 0;
            f.deviceCode = 0x0103;
            RunCell(Name({*c.opcode, c.sub, c.seen}) + " #" + std::to_string(nth), f, &outcome,
                    true);
            ++resets;
        }
    }
    ASSERT_GT(resets, 0u);  // a run sends at least the dialog's chip reset
    Report("refuse-reset", outcome);
    EXPECT_EQ(outcome.cut, outcome.fired);  // every refused reset is told
    EXPECT_GT(outcome.cut, 0);
}

// The player pulled after every N-th data byte of a whole update, N spread over the run.
TEST(UnplugSpread, APlayerPulledAnywhereInARunIsFinishedByTheNextStart) {
    std::uint64_t total = 0;
    RunCommands(&total);
    ASSERT_GT(total, 0u);
    constexpr int kPoints = 24;
    Outcome outcome;
    for (int i = 0; i < kPoints; ++i) {
        rksim::Fault f;
        f.kind = rksim::FaultKind::kUnplugAfterBytes;
        // Spread evenly, shifted off round numbers so that cuts fall inside transfers too.
        f.bytes =
            total * static_cast<std::uint64_t>(i) / kPoints + 777 * static_cast<std::uint64_t>(i);
        RunCell("after " + std::to_string(f.bytes) + " bytes", f, &outcome);
    }
    std::printf("[ matrix   ] a clean run moves %llu data bytes\n",
                static_cast<unsigned long long>(total));
    Report("unplug spread", outcome);
    EXPECT_GT(outcome.cut, kPoints / 2);
}

// The player pulled anywhere while the data area's files are copied to the host and back (and
// read back): every file is back after the fresh starts, and no copy is left.
TEST(UnplugSpread, APlayerPulledWhileItsFilesAreCopiedLosesNone) {
    std::uint64_t total = 0;
    {
        ResumeWorld world;
        world.keepFiles = true;
        world.Connect();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        rksim::Fault counter;
        counter.kind = rksim::FaultKind::kUnplugAfterBytes;
        counter.target = rksim::FaultTarget::kVolume;
        counter.bytes = ~0ULL;
        ASSERT_TRUE(world.player->AddFault(counter));
        const RkResult clean = world.Start();
        std::string log;
        for (const std::string& line : world.logger->Lines()) {
            log += line + "\n";
        }
        ASSERT_EQ(clean, RKERR_SUCCESS) << log;
        total = world.player->Faults().front().bytesSeen;
        ASSERT_TRUE(world.Judge().empty());
    }
    ASSERT_GT(total, 0u);
    constexpr int kPoints = 12;
    Outcome outcome;
    for (int i = 0; i < kPoints; ++i) {
        rksim::Fault f;
        f.kind = rksim::FaultKind::kUnplugAfterBytes;
        f.target = rksim::FaultTarget::kVolume;
        f.bytes = total * static_cast<std::uint64_t>(i) / kPoints + 333;
        RunCell("after " + std::to_string(f.bytes) + " volume bytes", f, &outcome, false, true);
    }
    std::printf("[ matrix   ] a clean run copies %llu bytes of files to and from the volume\n",
                static_cast<unsigned long long>(total));
    Report("unplug while the files are copied", outcome);
    EXPECT_EQ(outcome.cut, kPoints);  // every cut fell inside the copies
}

}  // namespace
