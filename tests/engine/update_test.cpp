// The update run end to end against the virtual player on the simulated host, in virtual time:
// which steps each options word runs and in which order, what survives it (the settings drive,
// the licence files), a fault at every step with what the saves then hold, and the tree copy's
// rules. The data-area formatter is a fake that records its calls (and can fail); it lays a
// plain FAT file system on the data drive so that the licence files have somewhere to go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/product_ids.h"
#include "engine/copy_tree.h"
#include "engine/updater.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/support/fakes.h"
#include "tests/support/host_doubles.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr RkResult kDeviceRefused = RKERR_SCSI_COMMAND;

// A logger that can act when a line begins with a given text (to fault a step as it starts).
class CRkTriggerLogger : public CRkRecordingLogger {
public:
    RkResult Log(std::string_view text) override {
        const RkResult rc = CRkRecordingLogger::Log(text);
        if (!trigger.empty() && text.substr(0, trigger.size()) == trigger && onTrigger) {
            auto act = std::move(onTrigger);
            onTrigger = nullptr;
            act();
        }
        return rc;
    }
    std::string trigger;
    std::function<void()> onTrigger;
};

// The formatter's stand-in: records each call in the log and, unless told to fail, makes a FAT
// file system over the whole of each data drive (no partition table) the way the player's
// factory makes one, through the host's side of the unit.
class CRkFakeFormatter : public IRkDataAreaFormatter {
public:
    RkResult FormatDataDrives(CRkMscMedia& /*media*/, RkDeviceMode /*mode*/) override {
        logger->Log("FAKE FormatDataDrives");
        if (formatResult != RKERR_SUCCESS) {
            return formatResult;
        }
        for (std::uint32_t lun = 0; lun < player->LunCount(); ++lun) {
            std::uint64_t sectors = 0;
            std::uint32_t size = 0;
            std::string file;
            if (!player->LunMedia(lun, sectors, size, file)) {
                return RKERR_WRITE_SECTOR;
            }
            rksim::LunBytes bytes(*player, lun);
            rksim::FatFormat format;
            format.sectorSize = size;
            format.partitioned = false;
            format.label = "FAKE";
            std::string error;
            if (rksim::FormatFat(bytes, format, error) != 0) {
                return RKERR_WRITE_SECTOR;
            }
        }
        return RKERR_SUCCESS;
    }
    RkResult WriteImage(CRkMscMedia& /*media*/, RkDeviceMode /*mode*/, std::uint16_t driveIndex,
                        std::string_view imagePath) override {
        logger->Log("FAKE WriteImage " + std::to_string(driveIndex) + " " + std::string(imagePath));
        return imageResult;
    }
    CRkBaseToLogger* logger = nullptr;
    std::shared_ptr<rksim::Player> player;
    RkResult formatResult = RKERR_SUCCESS;
    RkResult imageResult = RKERR_SUCCESS;
};

// The simulated host, with copies of one named file to or from the volume failing on request,
// or arriving once with one byte changed (the size kept).
class CRkFailingCopyHost : public CRkForwardingHost {
public:
    using CRkForwardingHost::CRkForwardingHost;
    rk::RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                                  const std::string& hostPath) override {
        if (Fails(failFrom, volumePath)) {
            return rk::kSysErrIo;
        }
        const rk::RkSysError rc = CRkForwardingHost::CopyFromVolume(letter, volumePath, hostPath);
        if (rc == rk::kSysOk && Fails(corruptFrom, volumePath)) {
            corruptFrom.clear();
            FlipFirstByte(hostPath);
        }
        return rc;
    }
    rk::RkSysError CopyToVolume(char letter, const std::string& hostPath,
                                std::string_view volumePath) override {
        if (Fails(failTo, volumePath)) {
            return rk::kSysErrIo;
        }
        if (!Fails(corruptTo, volumePath)) {
            return CRkForwardingHost::CopyToVolume(letter, hostPath, volumePath);
        }
        corruptTo.clear();
        const std::string changed = hostPath + ".changed";
        std::filesystem::copy_file(hostPath, changed,
                                   std::filesystem::copy_options::overwrite_existing);
        FlipFirstByte(changed);
        const rk::RkSysError rc = CRkForwardingHost::CopyToVolume(letter, changed, volumePath);
        std::filesystem::remove(changed);
        return rc;
    }
    // A folder that cannot be listed (`failList`), and a symbolic link listed in the volume's
    // root under the name `linkOnVolume` (a FAT volume holds none; a volume the Linux host
    // mounts may).
    rk::RkSysError ListFiles(char letter, std::string_view folder,
                             std::vector<rk::RkFileEntry>& entries) override {
        if (Fails(failList, folder)) {
            return rk::kSysErrIo;
        }
        const rk::RkSysError error = CRkForwardingHost::ListFiles(letter, folder, entries);
        if (error == rk::kSysOk && folder.empty() && !linkOnVolume.empty()) {
            entries.push_back({linkOnVolume, false, 0, true});
        }
        return error;
    }
    std::string failFrom;
    std::string failTo;
    std::string linkOnVolume;
    std::string corruptFrom;
    std::string corruptTo;
    std::string failList;

private:
    static bool Fails(const std::string& name, std::string_view path) {
        return !name.empty() && path.find(name) != std::string_view::npos;
    }
    static void FlipFirstByte(const std::string& path) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        const int c = f.get();
        f.seekp(0);
        f.put(static_cast<char>(c ^ 0x5A));
    }
};

// The lines of the run itself: the engine's step lines and the fake's, nothing of the drives.
const Lines kRunTexts = {"Saving the Settings Drive to a file.",
                         "Erasing entire media INCLUDING the Janus drive.",
                         "Erasing entire media EXCEPT for the Janus drive.",
                         "Setting Allocation Table.",
                         "Saving the HDS.",
                         "Restoring the Settings Drive from a file.",
                         "Restoring the HDS.",
                         "Sending Janus Init command.",
                         "Sending DataStore Init command.",
                         "Transferring 2nd Data drive content.",
                         "  FAIL",
                         " FAIL",
                         " PASS"};

class UpdateRunTest : public ::testing::Test {
protected:
    UpdateRunTest() {
        sim.SetProgramDataFolder((m_dir / "data").string());
        updater.SetLogger(&logger);
        updater.SetProgress(&progress);
        updater.SetDataAreaFormatter(&formatter);
        formatter.logger = &logger;
    }
    ~UpdateRunTest() override { updater.CloseDevice(); }

    // A factory-made player in hostlink form, found by the engine.
    void Connect(const std::function<void(rksim::CreateOptions&)>& tweak = {}) {
        rksim::CreateOptions options;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        if (tweak) {
            tweak(options);
        }
        std::string why;
        auto made = rksim::Player::Create((m_dir / "player").string(), options, why);
        ASSERT_TRUE(made) << why;
        player = std::shared_ptr<rksim::Player>(std::move(made));
        formatter.player = player;
        port = sim.Connect(player);
        sim.Refresh();
        Find();
    }
    void Find() {
        ASSERT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        ASSERT_TRUE(updater.IsHostlinkMode());
    }

    // One run as the dialog makes it.
    RkResult Run(RkUpdateOptions options) {
        updater.PrepareProgress(options);
        RkResult rc = updater.BeforeUpdate();
        if (rc == RKERR_SUCCESS) {
            rc = updater.Update(options);
        }
        const RkResult after = updater.AfterUpdate();
        return rc != RKERR_SUCCESS ? rc : after;
    }

    Lines RunLines() const {
        Lines lines;
        for (const std::string& l : logger.Lines()) {
            if (std::find(kRunTexts.begin(), kRunTexts.end(), l) != kRunTexts.end() ||
                l.rfind("FAKE", 0) == 0) {
                lines.push_back(l);
            }
        }
        return lines;
    }
    bool Logged(const std::string& prefix) const {
        const Lines lines = logger.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    Bytes Drive(std::uint8_t tag) const {
        Bytes bytes;
        EXPECT_TRUE(player->ReadDrive(tag, bytes)) << int{tag};
        return bytes;
    }
    // The files of the player's data volume, as "PATH size" lines in name order, the paths
    // '/'-separated on every system (the volume's own are written with the system's separator).
    Lines VolumeFiles() {
        Lines files = VolumeTree("");
        for (std::string& f : files) {
            std::replace(f.begin(), f.end(), '\\', '/');
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    Lines VolumeTree(const std::string& folder) {
        Lines out;
        std::vector<rk::RkFileEntry> entries;
        if (sim.VolumeFiles().ListFiles(Letter(), folder, entries) != rk::kSysOk) {
            return {"(unreadable)"};
        }
        for (const rk::RkFileEntry& e : entries) {
            if (e.name == "." || e.name == "..") {
                continue;
            }
            const std::string path = RkJoinPath(folder, e.name);
            if (e.isDirectory) {
                const Lines inner = VolumeTree(path);
                out.insert(out.end(), inner.begin(), inner.end());
            } else {
                out.push_back(path + " " + std::to_string(e.size));
            }
        }
        return out;
    }
    Bytes VolumeFile(const std::string& path) {
        const fs::path copy = m_dir / "copied-out";
        EXPECT_EQ(sim.VolumeFiles().CopyFromVolume(Letter(), path, copy.string()), rk::kSysOk)
            << path;
        return ReadFile(copy);
    }
    char Letter() const { return static_cast<char>(updater.GetDriveLetter()); }

    fs::path SaveFolder() const { return m_dir / "data" / "saves" / "ZS00A1B2C3D4"; }
    static Bytes ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFile(const fs::path& path, const Bytes& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    fs::path Dir() const { return m_dir; }

    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-update"};
    rk::CRkSimHost sim;
    CRkFailingCopyHost host{sim};
    CRkConfigInfo config;
    CRkTriggerLogger logger;
    CRkRecordingProgress progress;
    CRkFakeFormatter formatter;
    CRkUpdater updater{&config, &host};
    std::shared_ptr<rksim::Player> player;
    int port = -1;

private:
    const fs::path m_dir = scratch.Path();
};

// The saved settings: the drive's bytes, then erased flash to the end of a larger drive.
bool HoldsSettings(const Bytes& drive, const Bytes& saved) {
    return drive.size() >= saved.size() && std::equal(saved.begin(), saved.end(), drive.begin()) &&
           std::all_of(drive.begin() + static_cast<std::ptrdiff_t>(saved.size()), drive.end(),
                       [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

TEST_F(UpdateRunTest, AFormatRunKeepsTheSettingsAndTheLicenceStoreAndOnlyWritesAfterwards) {
    Connect();
    const Bytes settings = Drive(kTagSettings);
    const Bytes janus = Drive(kTagJanus);
    ASSERT_FALSE(settings.empty());

    ASSERT_EQ(Run(UPD_DOWNLOAD | UPD_FORMAT_DATA), RKERR_SUCCESS);
    EXPECT_EQ(
        RunLines(),
        (Lines{"Saving the Settings Drive to a file.",
               "Erasing entire media EXCEPT for the Janus drive.", "Setting Allocation Table.",
               "Restoring the Settings Drive from a file.", "FAKE FormatDataDrives"}));
    EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), settings));
    EXPECT_EQ(Drive(kTagJanus), janus);
    // The save was made in the player's own folder, named in full in the log, and is gone.
    const fs::path saved = SaveFolder() / "settings.bin";
    EXPECT_TRUE(Logged("  Settings saved to " + saved.string() + "."));
    EXPECT_FALSE(fs::exists(saved));
    // The run announced its steps; the data volume is the formatter's, empty.
    EXPECT_EQ(progress.Calls().front(),
              "total " + std::to_string(updater.CountUpdateSteps(UPD_DOWNLOAD | UPD_FORMAT_DATA)));
    EXPECT_EQ(VolumeFiles(), Lines{});

    // 0x0001 on the reallocated player: the images only, nothing saved, erased or formatted.
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_EQ(sim.VolumeFiles().CopyToVolume(Letter(), (Dir() / "player" / "state.json").string(),
                                             "MINE.TXT"),
              rk::kSysOk);
    const Bytes kept = Drive(kTagSettings);
    const Lines files = VolumeFiles();
    const std::size_t mark = logger.Lines().size();
    ASSERT_EQ(Run(UPD_DOWNLOAD), RKERR_SUCCESS);
    EXPECT_EQ(RunLines(),
              (Lines{"Saving the Settings Drive to a file.",
                     "Erasing entire media EXCEPT for the Janus drive.",
                     "Setting Allocation Table.", "Restoring the Settings Drive from a file.",
                     "FAKE FormatDataDrives"}));  // the first run's, no more
    const Lines after = logger.Lines();
    EXPECT_TRUE(std::any_of(after.begin() + static_cast<std::ptrdiff_t>(mark), after.end(),
                            [](const std::string& l) { return l.rfind(" Writing ", 0) == 0; }));
    EXPECT_EQ(Drive(kTagSettings), kept);
    EXPECT_EQ(VolumeFiles(), files);
}

TEST_F(UpdateRunTest, ASecondPlayerAttachedStopsAnErasingRunBeforeAnythingIsSavedOrErased) {
    Connect();
    rksim::CreateOptions options;
    options.settings.vendorId = rk::product::kUsbVendorId;
    options.settings.productId = rk::product::kUsbProductId;
    std::string why;
    auto made = rksim::Player::Create((Dir() / "second").string(), options, why);
    ASSERT_TRUE(made) << why;
    const std::shared_ptr<rksim::Player> second(std::move(made));
    sim.Connect(second);
    sim.Refresh();
    const Bytes settings = Drive(kTagSettings);
    Bytes secondSettings;
    ASSERT_TRUE(second->ReadDrive(kTagSettings, secondSettings));

    // Downloading alone touches only the opened player; erasing or formatting would meet the
    // other one's volume.
    for (const RkUpdateOptions options_ :
         {RkUpdateOptions{UPD_DOWNLOAD | UPD_FORMAT_DATA}, RkUpdateOptions{UPD_ERASE_MEDIA}}) {
        SCOPED_TRACE(options_);
        EXPECT_EQ(Run(options_), RKERR_DRIVE_MAP);
        EXPECT_TRUE(Logged(" 2 players are attached: disconnect all but the one to update"));
        EXPECT_EQ(RunLines(), Lines{});  // nothing saved, erased or formatted
        EXPECT_EQ(Drive(kTagSettings), settings);
        EXPECT_FALSE(fs::exists(SaveFolder() / "settings.bin"));
        Bytes now;
        ASSERT_TRUE(second->ReadDrive(kTagSettings, now));
        EXPECT_EQ(now, secondSettings);
    }
}

TEST_F(UpdateRunTest, AFullEraseOnALevelThreePlayerRunsTheWholePath) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {3, 1}; });
    const Bytes settings = Drive(kTagSettings);
    ASSERT_EQ(Run(0x01CF), RKERR_SUCCESS);
    EXPECT_EQ(RunLines(),
              (Lines{"Saving the Settings Drive to a file.",
                     "Erasing entire media INCLUDING the Janus drive.", "Setting Allocation Table.",
                     "Restoring the Settings Drive from a file.", "FAKE FormatDataDrives",
                     "Restoring the HDS.", "Sending Janus Init command.", " PASS",
                     "Sending DataStore Init command.", " PASS"}));
    EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), settings));
    // The hidden drives were rewritten: the licence store has its header again.
    EXPECT_TRUE(Logged(" Writing JANUS header info"));
}

TEST_F(UpdateRunTest, LicenceFilesOfALevelFourPlayerSurviveAFormat) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    const Bytes one = VolumeFile("LICENSE1.HDS");
    const Bytes two = VolumeFile("DRM/LICENSE2.HDS");
    ASSERT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA | UPD_DOWNLOAD), RKERR_SUCCESS);
    EXPECT_EQ(RunLines(),
              (Lines{"Saving the Settings Drive to a file.", "Saving the HDS.",
                     "Erasing entire media EXCEPT for the Janus drive.",
                     "Setting Allocation Table.", "Restoring the Settings Drive from a file.",
                     "FAKE FormatDataDrives", "Restoring the HDS."}));
    // Only the licence files came back (the formatter left an empty volume), each whole.
    EXPECT_EQ(VolumeFiles(), (Lines{"DRM/LICENSE2.HDS 700", "LICENSE1.HDS 1536"}));
    EXPECT_EQ(VolumeFile("LICENSE1.HDS"), one);
    EXPECT_EQ(VolumeFile("DRM/LICENSE2.HDS"), two);
    // The save went once it was on the player (a level-4 player tells no serial number).
    EXPECT_FALSE(fs::exists(Dir() / "data" / "saves" / "no-serial-number" / "HDS"));
}

// A link among the licence files is neither followed nor copied, and the log says so; the
// real files go through the update as ever.
TEST_F(UpdateRunTest, ALinkAmongTheLicenceFilesIsSkippedWithALogLine) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    const Bytes one = VolumeFile("LICENSE1.HDS");
    host.linkOnVolume = "LINKED.HDS";
    ASSERT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA | UPD_DOWNLOAD), RKERR_SUCCESS);
    EXPECT_TRUE(Logged("  LINKED.HDS is a symbolic link: it was not copied."));
    EXPECT_TRUE(Logged("  Licence files: 2 found, 2 saved to "));
    EXPECT_EQ(VolumeFiles(), (Lines{"DRM/LICENSE2.HDS 700", "LICENSE1.HDS 1536"}));
    EXPECT_EQ(VolumeFile("LICENSE1.HDS"), one);
}

// A licence file that cannot be copied, or a folder of the volume that cannot be listed: the
// licence save fails with its own code, before the erase.
class LicenceSaveFailure : public UpdateRunTest, public testing::WithParamInterface<bool> {};

TEST_P(LicenceSaveFailure, StopsTheRunBeforeTheErase) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    const Lines files = VolumeFiles();
    if (GetParam()) {
        host.failList = "DRM";
    } else {
        host.failFrom = "LICENSE2";
    }
    EXPECT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA), RKERR_LICENCE_SAVE);
    EXPECT_EQ(RunLines(),
              (Lines{"Saving the Settings Drive to a file.", "Saving the HDS.", "  FAIL"}));
    host.failList.clear();
    EXPECT_EQ(VolumeFiles(), files);
}

INSTANTIATE_TEST_SUITE_P(CopyOrListing, LicenceSaveFailure, testing::Bool());

TEST_F(UpdateRunTest, ALicenceRestoreThatFallsShortKeepsEverySaveUntilTheRunIsFinished) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    const Bytes one = VolumeFile("LICENSE1.HDS");
    const Bytes two = VolumeFile("DRM/LICENSE2.HDS");
    host.failTo = "LICENSE2";
    EXPECT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA), RKERR_LICENCE_RESTORE);
    EXPECT_EQ(RunLines().back(), " FAIL");
    EXPECT_EQ(VolumeFiles(), Lines{"LICENSE1.HDS 1536"});
    // The run is unfinished: both saves stay (a resume formats the volume again).
    const fs::path hds = Dir() / "data" / "saves" / "no-serial-number" / "HDS";
    EXPECT_EQ(ReadFile(hds / "DRM" / "LICENSE2.HDS"), two);
    EXPECT_EQ(ReadFile(hds / "LICENSE1.HDS"), one);
    EXPECT_TRUE(Logged("  Licence files: 1 of 2 restored; all are kept in " + hds.string()));
    EXPECT_TRUE(updater.HasUnfinishedRun());

    // The next run resumes from the saves: both files back, the saves and the journal gone.
    host.failTo.clear();
    ASSERT_NO_FATAL_FAILURE(Find());
    EXPECT_EQ(Run(UPD_DOWNLOAD), RKERR_SUCCESS);
    EXPECT_TRUE(Logged("Resuming the unfinished update of this player"));
    EXPECT_EQ(VolumeFile("LICENSE1.HDS"), one);
    EXPECT_EQ(VolumeFile("DRM/LICENSE2.HDS"), two);
    EXPECT_FALSE(fs::exists(hds));
    EXPECT_FALSE(updater.HasUnfinishedRun());
}

// Each licence copy is read back against its other end, not only measured: one that arrives
// changed stops the save before anything is erased, and a restore that puts one back changed
// keeps every save for the next run.
TEST_F(UpdateRunTest, ALicenceCopyThatArrivesChangedIsNoCopy) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    const Lines files = VolumeFiles();
    host.corruptFrom = "LICENSE2";
    EXPECT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA), RKERR_VERIFY_FAILED);
    EXPECT_EQ(RunLines(),
              (Lines{"Saving the Settings Drive to a file.", "Saving the HDS.", "  FAIL"}));
    EXPECT_TRUE(Logged("  Licence files: 1 of 2 differ from their copies."));
    EXPECT_EQ(VolumeFiles(), files);
}

TEST_F(UpdateRunTest, ALicenceFileRestoredChangedKeepsEverySaveUntilTheRunIsFinished) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    const Bytes one = VolumeFile("LICENSE1.HDS");
    const Bytes two = VolumeFile("DRM/LICENSE2.HDS");
    host.corruptTo = "LICENSE2";
    EXPECT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA), RKERR_VERIFY_FAILED);
    EXPECT_EQ(RunLines().back(), " FAIL");
    const fs::path hds = Dir() / "data" / "saves" / "no-serial-number" / "HDS";
    EXPECT_EQ(ReadFile(hds / "DRM" / "LICENSE2.HDS"), two);
    EXPECT_EQ(ReadFile(hds / "LICENSE1.HDS"), one);
    EXPECT_TRUE(Logged("  The licence files are kept in " + hds.string() + "."));
    EXPECT_TRUE(updater.HasUnfinishedRun());

    ASSERT_NO_FATAL_FAILURE(Find());
    EXPECT_EQ(Run(UPD_DOWNLOAD), RKERR_SUCCESS);
    EXPECT_EQ(VolumeFile("LICENSE1.HDS"), one);
    EXPECT_EQ(VolumeFile("DRM/LICENSE2.HDS"), two);
    EXPECT_FALSE(fs::exists(hds));
}

TEST_F(UpdateRunTest, ALicenceRestoreThatCannotSettleOnThePlayerKeepsEverySavedFile) {
    Connect([](rksim::CreateOptions& o) { o.settings.hostlinkProtocol = {4, 2}; });
    // The files are copied back, but the volume cannot be locked afterwards: they may still be
    // in the system's buffers only.
    logger.trigger = "Restoring the HDS.";
    logger.onTrigger = [this] {
        rksim::Fault f;
        f.kind = rksim::FaultKind::kLockRefused;
        f.target = rksim::FaultTarget::kVolume;
        f.nth = 2;  // the check of the volume before the copy passes
        f.times = 0;
        EXPECT_TRUE(player->AddFault(f));
    };
    EXPECT_EQ(Run(UPD_PRESERVE_HDS | UPD_FORMAT_DATA), RKERR_LOCK_DRIVE);
    EXPECT_EQ(RunLines().back(), " FAIL");
    const fs::path hds = Dir() / "data" / "saves" / "no-serial-number" / "HDS";
    EXPECT_EQ(fs::file_size(hds / "LICENSE1.HDS"), 1536u);
    EXPECT_EQ(fs::file_size(hds / "DRM" / "LICENSE2.HDS"), 700u);
    EXPECT_TRUE(Logged("  The licence files are kept in " + hds.string() + "."));
}

TEST_F(UpdateRunTest, AnUnrestoredSaveIsMovedAsideBeforeANewOne) {
    Connect();
    const Bytes earlier(100, 0x5A);
    WriteFile(SaveFolder() / "settings.bin", earlier);
    ASSERT_EQ(Run(UPD_FORMAT_DATA), RKERR_SUCCESS);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(SaveFolder())) {
        aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename().string().rfind("settings-", 0), 0u);
    EXPECT_EQ(aside[0].extension(), ".bin");
    EXPECT_EQ(ReadFile(aside[0]), earlier);
    EXPECT_TRUE(Logged("  An earlier save was never restored; it is kept as " + aside[0].string()));
}

TEST_F(UpdateRunTest, ASaveThatCannotBeWrittenStopsTheRunBeforeAnyErase) {
    Connect();
    // The data folder is a file: no journal and no save can be made there, so the run does
    // not even begin.
    WriteFile(Dir() / "blocked", {1});
    sim.SetProgramDataFolder((Dir() / "blocked" / "data").string());
    const Bytes settings = Drive(kTagSettings);
    const Lines files = VolumeFiles();
    EXPECT_EQ(Run(UPD_DOWNLOAD | UPD_FORMAT_DATA), RKERR_FW_FILE_WRITE);
    EXPECT_EQ(RunLines(), Lines{});
    EXPECT_TRUE(Logged("  Cannot make the program's data folder"));
    EXPECT_EQ(Drive(kTagSettings), settings);
    EXPECT_EQ(VolumeFiles(), files);
}

TEST_F(UpdateRunTest, RestoringASaveFillsALargerDriveWithErasedBytesAndKeepsAFileThatFailed) {
    Connect();
    const fs::path file = SaveFolder() / "settings.bin";
    const Bytes shorter(5000, 0x42);
    // A write that fails keeps the file; one that succeeds pads the rest with 0xFF and deletes it.
    WriteFile(file, shorter);
    rksim::Fault fault;
    fault.opcode = 0xC1;
    fault.sub = 0x23;
    EXPECT_TRUE(player->AddFault(fault));
    EXPECT_EQ(updater.Saves().RestoreSettingsDrive("settings.bin"), kDeviceRefused);
    EXPECT_EQ(ReadFile(file), shorter);
    EXPECT_TRUE(Logged("  The settings are kept in " + file.string() + "."));

    EXPECT_EQ(updater.Saves().RestoreSettingsDrive("settings.bin"), RKERR_SUCCESS);
    EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), shorter));
    EXPECT_FALSE(fs::exists(file));
    // Without a save there is nothing to restore.
    EXPECT_EQ(updater.Saves().RestoreSettingsDrive("settings.bin"), RKERR_SUCCESS);
}

// A new allocation whose settings drive is smaller than the save (the player now gives a new
// settings drive less room): the drive takes what fits, and the save stays whole after the run
// has finished, while its journal goes.
TEST_F(UpdateRunTest, ASaveLargerThanTheNewSettingsDriveOutlivesTheFinishedRun) {
    Connect();
    const Bytes settings = Drive(kTagSettings);
    rksim::Settings smaller = player->GetSettings();
    smaller.settingsDefaultBytes = settings.size() / 2;
    std::string why;
    ASSERT_TRUE(player->SetSettings(smaller, why)) << why;

    ASSERT_EQ(Run(UPD_DOWNLOAD | UPD_REALLOCATE), RKERR_SUCCESS);
    const fs::path file = SaveFolder() / "settings.bin";
    const Bytes drive = Drive(kTagSettings);
    ASSERT_EQ(drive.size(), settings.size() / 2);
    EXPECT_TRUE(std::equal(drive.begin(), drive.end(), settings.begin()));
    EXPECT_TRUE(
        Logged("  The settings drive is smaller than the save; " + file.string() + " is kept."));
    EXPECT_EQ(ReadFile(file), settings);
    EXPECT_FALSE(fs::exists(SaveFolder() / "journal.txt"));
    EXPECT_FALSE(updater.HasUnfinishedRun());
}

// A fault at each step of a 0x0003 run: its code, its last run line, and where the user's
// settings are afterwards.
struct StepFault {
    const char* name;
    const char* trigger;  // the fault goes in when a line begins with this ("" at the start)
    rksim::Fault fault;
    bool formatFails;
    RkResult code;
    Lines lines;  // the run lines
    // Where the user's settings are afterwards: still on the player (nothing was erased), in
    // the save (the player's copy was erased), or back on the player (the save stays until
    // the run is finished).
    enum Where { kOnPlayer, kInSave, kRestored } where;
};

void PrintTo(const StepFault& c, std::ostream* os) {
    *os << c.name;
}

rksim::Fault Refuse(std::uint16_t opcode, std::uint8_t sub) {
    rksim::Fault f;
    f.opcode = opcode;
    f.sub = sub;
    return f;
}
rksim::Fault Unplug(std::uint64_t bytes) {
    rksim::Fault f;
    f.kind = rksim::FaultKind::kUnplugAfterBytes;
    f.bytes = bytes;
    return f;
}
rksim::Fault CorruptRead() {
    rksim::Fault f = Refuse(0xC0, 0x13);
    f.kind = rksim::FaultKind::kCorruptReadBack;
    return f;
}

// The restored settings drive is read back: a drive that does not give back the save's bytes
// keeps the save (here the read-back comes back changed once; the media holds the truth).
TEST_F(UpdateRunTest, ASettingsRestoreThatReadsBackDifferentKeepsTheSave) {
    Connect();
    const fs::path file = SaveFolder() / "settings.bin";
    const Bytes shorter(5000, 0x42);
    WriteFile(file, shorter);
    EXPECT_TRUE(player->AddFault(CorruptRead()));
    EXPECT_EQ(updater.Saves().RestoreSettingsDrive("settings.bin"), RKERR_VERIFY_FAILED);
    EXPECT_TRUE(Logged("  The settings drive reads back different from the save."));
    EXPECT_EQ(ReadFile(file), shorter);
    EXPECT_EQ(updater.Saves().RestoreSettingsDrive("settings.bin"), RKERR_SUCCESS);
    EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), shorter));
    EXPECT_FALSE(fs::exists(file));
}

const Lines kSaved = {"Saving the Settings Drive to a file."};
const Lines kErased = {"Saving the Settings Drive to a file.",
                       "Erasing entire media EXCEPT for the Janus drive."};
const Lines kAllocated = {"Saving the Settings Drive to a file.",
                          "Erasing entire media EXCEPT for the Janus drive.",
                          "Setting Allocation Table."};
const Lines kRestoring = {"Saving the Settings Drive to a file.",
                          "Erasing entire media EXCEPT for the Janus drive.",
                          "Setting Allocation Table.", "Restoring the Settings Drive from a file."};

Lines With(Lines lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
}

class UpdateFaultTest : public UpdateRunTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(UpdateFaultTest, EndsWithItsCodeAndLineAndTheSaveHoldsWhatWasErased) {
    const StepFault& c = GetParam();
    Connect();
    const Bytes settings = Drive(kTagSettings);
    const Lines files = VolumeFiles();
    formatter.formatResult = c.formatFails ? RKERR_WRITE_SECTOR : RKERR_SUCCESS;
    logger.trigger = c.trigger;
    logger.onTrigger = [this, &c] { EXPECT_TRUE(player->AddFault(c.fault)); };

    const RkResult rc = Run(UPD_DOWNLOAD | UPD_FORMAT_DATA);
    if (c.code == RKERR_SUCCESS) {
        EXPECT_NE(rc, RKERR_SUCCESS);  // an unplug: whichever failure the transport saw first
    } else {
        EXPECT_EQ(rc, c.code);
    }
    EXPECT_EQ(RunLines(), c.lines);
    const fs::path saved = SaveFolder() / "settings.bin";
    // Cut before the erase, nothing is left to resume; after it, the journal says what to do.
    EXPECT_EQ(updater.HasUnfinishedRun(), c.where != StepFault::kOnPlayer);
    if (c.where == StepFault::kInSave) {
        EXPECT_EQ(ReadFile(saved), settings);
    } else if (c.where == StepFault::kRestored) {
        EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), settings));
        EXPECT_EQ(ReadFile(saved), settings);
    } else {
        // Nothing was erased: the player's copy and the volume are as they were.
        sim.Replug(port);
        sim.Refresh();
        EXPECT_EQ(Drive(kTagSettings), settings);
        ASSERT_NO_FATAL_FAILURE(Find());
        EXPECT_EQ(VolumeFiles(), files);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, UpdateFaultTest,
    ::testing::Values(StepFault{"Save", "Saving the Settings", Refuse(0xC0, 0x13), false,
                                kDeviceRefused, With(kSaved, {"  FAIL"}), StepFault::kOnPlayer},
                      StepFault{"SaveUnplugged", "Saving the Settings", Unplug(4096), false,
                                RKERR_SUCCESS, With(kSaved, {"  FAIL"}), StepFault::kOnPlayer},
                      StepFault{"Erase", "Erasing entire", Refuse(0xC1, 0x07), false,
                                kDeviceRefused, With(kErased, {"  FAIL"}), StepFault::kInSave},
                      StepFault{"Allocation", "Setting Allocation", Refuse(0xC1, 0x06), false,
                                kDeviceRefused, With(kAllocated, {"  FAIL"}), StepFault::kInSave},
                      StepFault{"Write", "Setting Allocation", Refuse(0xC1, 0x23), false,
                                kDeviceRefused, kAllocated, StepFault::kInSave},
                      StepFault{"WriteUnplugged", "Setting Allocation", Unplug(300000), false,
                                RKERR_SUCCESS, kAllocated, StepFault::kInSave},
                      StepFault{"Verify", " Verifying", CorruptRead(), false, RKERR_VERIFY_FAILED,
                                kAllocated, StepFault::kInSave},
                      StepFault{"Restore", "Restoring the Settings", Refuse(0xC1, 0x23), false,
                                kDeviceRefused, With(kRestoring, {"  FAIL"}), StepFault::kInSave},
                      StepFault{"RestoreUnplugged", "Restoring the Settings", Unplug(8192), false,
                                RKERR_SUCCESS, With(kRestoring, {"  FAIL"}), StepFault::kInSave},
                      StepFault{"Format", "", rksim::Fault{}, true, RKERR_WRITE_SECTOR,
                                With(kRestoring, {"FAKE FormatDataDrives"}), StepFault::kRestored}),
    [](const ::testing::TestParamInfo<StepFault>& p) { return std::string(p.param.name); });

// A journal left in this player's save folder, as an earlier run (or something else) left it.
void LeaveJournal(const fs::path& folder, const RkRunJournal& journal) {
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(RkEncodeJournal(journal, &bytes), RKERR_SUCCESS);
    fs::create_directories(folder);
    std::ofstream(folder / "journal.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(UpdateRunTest, AJournalThatCannotBeTrustedIsPutAsideAndItsSavesAreNeverRestored) {
    const Bytes foreign(100, 0x77);
    RkRunJournal other;
    other.serial = "OTHERPLAYER1";
    other.chipId = 0x4C21;
    other.options = UPD_DOWNLOAD | UPD_FORMAT_DATA;
    other.phase = RkJournalPhase::kErased;
    other.saved = {{"settings.bin", foreign.size(), RkDigest(foreign)}};
    RkRunJournal otherChip = other;
    otherChip.serial = "ZS00A1B2C3D4";
    otherChip.chipId = 0x1234;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> leave;
        const char* why;
    };
    const Case cases[] = {
        {"damaged",
         [&](const fs::path& f) {
             LeaveJournal(f, otherChip);
             Bytes bytes = ReadFile(f / "journal.txt");
             bytes[25] ^= 0x01;
             WriteFile(f / "journal.txt", bytes);
         },
         "the file is damaged"},
        {"cut short",
         [](const fs::path& f) {
             WriteFile(f / "journal.txt", {'r', 'k', '\n'});
         },
         "the file is cut short"},
        {"another serial number", [&](const fs::path& f) { LeaveJournal(f, other); },
         "it belongs to another player (serial number OTHERPLAYER1, chip id 4C21)"},
        {"another chip", [&](const fs::path& f) { LeaveJournal(f, otherChip); },
         "it belongs to another player (serial number ZS00A1B2C3D4, chip id 1234)"},
    };
    Connect();
    const Bytes settings = Drive(kTagSettings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rktest::ExpectTreeRemoved(SaveFolder());
        c.leave(SaveFolder());
        WriteFile(SaveFolder() / "settings.bin", foreign);
        ASSERT_NO_FATAL_FAILURE(Find());
        EXPECT_EQ(Run(UPD_DOWNLOAD | UPD_FORMAT_DATA), RKERR_SUCCESS);
        EXPECT_TRUE(Logged("  The journal " + (SaveFolder() / "journal.txt").string() +
                           " of an earlier run is not used: " + c.why));
        EXPECT_FALSE(Logged("Resuming"));
        // The player's own settings were saved and came back; the strange ones are kept aside.
        EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), settings));
        const std::vector<std::string> names = NamesIn(SaveFolder());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind("journal-", 0), 0u);
        EXPECT_EQ(names[1].rfind("settings-", 0), 0u);
        EXPECT_EQ(ReadFile(SaveFolder() / names[1]), foreign);
    }
}

TEST_F(UpdateRunTest, SavesThatDoNotMatchTheirJournalStopTheResumeBeforeAnyErase) {
    Connect();
    const Bytes settings = Drive(kTagSettings);
    const Lines files = VolumeFiles();
    RkRunJournal mine;
    mine.serial = "ZS00A1B2C3D4";
    mine.chipId = 0x4C21;
    mine.options = UPD_DOWNLOAD | UPD_FORMAT_DATA;
    mine.phase = RkJournalPhase::kErased;
    mine.saved = {{"settings.bin", settings.size(), RkDigest(settings)}};
    LeaveJournal(SaveFolder(), mine);
    Bytes changed = settings;
    changed[1000] ^= 0xFF;
    WriteFile(SaveFolder() / "settings.bin", changed);

    EXPECT_EQ(Run(UPD_DOWNLOAD | UPD_FORMAT_DATA), RKERR_FW_FILE_READ);
    EXPECT_EQ(RunLines(), Lines{});
    EXPECT_TRUE(Logged("  The save " + (SaveFolder() / "settings.bin").string() +
                       " is not what the unfinished update saved; nothing is erased."));
    EXPECT_EQ(Drive(kTagSettings), settings);
    EXPECT_EQ(VolumeFiles(), files);
    EXPECT_EQ(ReadFile(SaveFolder() / "settings.bin"), changed);  // kept for the user
    EXPECT_FALSE(updater.HasUnfinishedRun());  // put aside: the next run starts afresh
}

TEST_F(UpdateRunTest, AResumeTellsTheUserAndRestoresFromTheSavesOfTheCutRun) {
    Connect();
    const Bytes settings = Drive(kTagSettings);
    // Cut after the erase: the player's settings drive is gone, only the save holds it.
    formatter.formatResult = RKERR_WRITE_SECTOR;
    logger.trigger = "Setting Allocation";
    logger.onTrigger = [this] { EXPECT_TRUE(player->AddFault(Unplug(300000))); };
    EXPECT_NE(Run(UPD_DOWNLOAD | UPD_FORMAT_DATA), RKERR_SUCCESS);
    EXPECT_TRUE(updater.HasUnfinishedRun());
    EXPECT_EQ(ReadFile(SaveFolder() / "settings.bin"), settings);

    // The next start: the run asked for is a plain download, the journal makes it the cut one.
    formatter.formatResult = RKERR_SUCCESS;
    sim.Replug(port);
    sim.Refresh();
    ASSERT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    const std::size_t mark = logger.Lines().size();
    ASSERT_EQ(Run(UPD_DOWNLOAD), RKERR_SUCCESS);
    const Lines log = logger.Lines();
    EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end(),
                            [](const std::string& l) {
                                return l.rfind(
                                           "Resuming the unfinished update of this player "
                                           "(it had got to \"allocated\")",
                                           0) == 0;
                            }));
    const auto calls = progress.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "status " + std::to_string(int{kStatusResuming}) + "/1"),
              calls.end());
    // Saved nothing anew (the player was erased), restored the earlier save, formatted.
    const Lines tail(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
    EXPECT_EQ(std::count(tail.begin(), tail.end(), "Saving the Settings Drive to a file."), 0);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), "FAKE FormatDataDrives"), 1);
    EXPECT_TRUE(HoldsSettings(Drive(kTagSettings), settings));
    EXPECT_FALSE(fs::exists(SaveFolder() / "settings.bin"));
    EXPECT_FALSE(updater.HasUnfinishedRun());
}

// ---- the tree copy ------------------------------------------------------------------------

TEST(CopyTreeNames, MatchFileNamesAsTheVolumeDoes) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    for (const Case& c :
         {Case{"LICENSE1.HDS", "*.hds", true}, Case{"a.hds", "*.HDS", true},
          Case{"a.hdsx", "*.hds", false}, Case{"hds", "*.hds", false}, Case{"README", "*.*", true},
          Case{"a.b.c", "*.*", true}, Case{"TRACK01.MP3", "TRACK??.MP3", true},
          Case{"TRACK1.MP3", "TRACK??.MP3", false}, Case{"x", "*", true}}) {
        EXPECT_EQ(RkMatchFileName(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
    }
}

TEST_F(UpdateRunTest, CopyTreeWalksEveryFolderByPathAndFollowsNoLink) {
    Connect();
    const fs::path cwd = fs::current_path();
    const RkTreeSide volume{Letter(), ""};
    const RkTreeSide out{0, (Dir() / "out").string()};
    fs::create_directories(Dir() / "out");
    int steps = 0;
    const auto step = [&steps] { ++steps; };

    // Licence files below a folder whose name does not match ("DRM") are found too; a folder
    // with nothing to copy ("MUSIC") is not made.
    const RkCopyTreeResult counted = RkCopyTree(sim, volume, out, "*.hds", true, step);
    EXPECT_EQ(counted.counted, 2u);
    EXPECT_EQ(counted.copied, 0u);
    EXPECT_FALSE(fs::exists(Dir() / "out" / "LICENSE1.HDS"));
    const RkCopyTreeResult copied = RkCopyTree(sim, volume, out, "*.hds", false, step);
    EXPECT_EQ(copied.counted, 2u);
    EXPECT_EQ(copied.copied, 2u);
    EXPECT_EQ(copied.failed, 0u);
    EXPECT_EQ(copied.arrived, (std::vector<std::string>{"LICENSE1.HDS", "DRM/LICENSE2.HDS"}));
    EXPECT_EQ(fs::file_size(Dir() / "out" / "DRM" / "LICENSE2.HDS"), 700u);
    EXPECT_FALSE(fs::exists(Dir() / "out" / "MUSIC"));
    EXPECT_EQ(steps, 4);

    // From the host: links (to a file, to a folder) are not followed; a missing source is empty.
    const fs::path src = Dir() / "recover";
    WriteFile(src / "NEW.TXT", Bytes(10, 1));
    WriteFile(src / "SUB" / "DEEP" / "NOEXT", Bytes(20, 2));
    WriteFile(Dir() / "outside" / "SECRET.TXT", Bytes(30, 3));
    fs::create_symlink(Dir() / "outside" / "SECRET.TXT", src / "LINK.TXT");
    fs::create_directory_symlink(Dir() / "outside", src / "LINKDIR");
    const RkCopyTreeResult in =
        RkCopyTree(sim, RkTreeSide{0, src.string()}, volume, "*.*", false, {});
    EXPECT_EQ(in.counted, 2u);
    EXPECT_EQ(in.copied, 2u);
    EXPECT_EQ(in.failed, 0u);
    const Lines files = VolumeFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), "SUB/DEEP/NOEXT 20"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "NEW.TXT 10"), files.end());
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) {
                                return f.find("SECRET") != std::string::npos || f.find("LINK") == 0;
                            }),
              0);
    const RkCopyTreeResult missing =
        RkCopyTree(sim, RkTreeSide{0, (Dir() / "none").string()}, volume, "*.*", false, {});
    EXPECT_EQ(missing.counted + missing.copied + missing.failed, 0u);
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST_F(UpdateRunTest, TheSecondDriveTransferNeedsASecondVolume) {
    Connect();
    // This product's player shows one data volume: nothing to fill, nothing asked of the host.
    updater.SetRecoveryFolder((Dir() / "recover").string());
    EXPECT_EQ(updater.TransferSecondDataDrive(), RKERR_SUCCESS);
    EXPECT_EQ(RunLines(), Lines{});
}
