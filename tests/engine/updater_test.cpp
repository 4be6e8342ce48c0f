// The device search and the mode changes end to end against the virtual player on the simulated
// host, in virtual time: each form the player can be found in, each way into an updatable form,
// the log line by line, and the bounds that keep the search from spinning or hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>

#include "config/product_ids.h"
#include "engine/updater.h"
#include "firmware/image_writer.h"
#include "firmware/sample_images.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/support/fakes.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A progress interface whose keep-alive can set the quit signal, as a dialog closed during a
// run would.
class CRkQuittingProgress : public CRkRecordingProgress {
public:
    void KeepAlive(int unused) override {
        CRkRecordingProgress::KeepAlive(unused);
        if (onKeepAlive) {
            onKeepAlive();
        }
    }
    std::function<void()> onKeepAlive;
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("rk-updater-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(m_dir);
        quit = sim.Clock().CreateSignal(true);
        updater.SetLogger(&logger);
        updater.SetProgress(&progress);
        updater.SetQuitSignal(quit.get());
        sim.SetMtpAvailable(true);
    }
    ~UpdaterTest() override {
        updater.CloseDevice();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A factory-made player of this product in `form`, connected.
    void Connect(rksim::Form form, const std::function<void(rksim::CreateOptions&)>& tweak = {}) {
        rksim::CreateOptions options;
        options.form = form;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        options.settings.recoveryVendorId = rk::product::kRecoveryVendorId;
        options.settings.recoveryProductId = rk::product::kRecoveryProductId;
        options.settings.hidProductId = rk::product::kHidRecoveryProductIds[1];
        if (form == rksim::Form::kMtp) {
            options.settings.normalForm = rksim::Form::kMtp;
        }
        if (tweak) {
            tweak(options);
        }
        std::string why;
        auto made = rksim::Player::Create((m_dir / "player").string(), options, why);
        ASSERT_TRUE(made) << why;
        player = std::shared_ptr<rksim::Player>(std::move(made));
        port = sim.Connect(player);
        player->SetForm(form);
        sim.Refresh();
    }

    // The log without the transport's "Sending" lines and the allocation table's entries.
    Lines Log() const {
        Lines lines;
        for (const std::string& l : logger.Lines()) {
            if (l.rfind("    ", 0) != 0) {
                lines.push_back(l);
            }
        }
        return lines;
    }

    std::uint64_t Now() { return sim.Clock().NowMs(); }

    rk::CRkSimHost sim;
    CRkConfigInfo config;
    CRkRecordingLogger logger;
    CRkQuittingProgress progress;
    std::unique_ptr<rk::IRkSignal> quit;
    CRkUpdater updater{&config, &sim};
    std::shared_ptr<rksim::Player> player;
    int port = -1;

private:
    fs::path m_dir;
};

const std::string kLooking = "Looking for any RKMP MSC, MTP, HID, or Recovery device.";
const std::string kReady = "The device should now be in a mode that supports updating.";
const std::string kFailed = "Failed to find RKMP device connected.";
const std::string kWaitRecovery = "Waiting for a Player Recovery Class device or a HID device...";
const std::string kTable = "   Getting the Allocation Table.";
const std::string kWaitUpdater = "Waiting for a UPDATER MSC device...";

// The lines of a recovery download and the wait for the updater-form disk.
Lines DownloadLines(const std::string& device) {
    return {"Downloading firmware to a " + device + " device...",
            "  Done. (PASS)",
            "Waitng for up to 2 minutes for a new Drive to mount...",
            "A new Drive mounted. Wait 10 seconds for it to stablize...",
            "Waiting for an UPDATER MSC device...",
            kTable,
            "Found Updater MSC device."};
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST_F(UpdaterTest, IdleSearchTakesAHostlinkPlayerAsFoundWithoutAReset) {
    Connect(rksim::Form::kHostlink);
    const std::uint64_t gen = player->BusGeneration();
    EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    EXPECT_TRUE(updater.IsHostlinkMode());
    EXPECT_TRUE(updater.IsDeviceConnected());
    EXPECT_NE(updater.GetDriveLetter(), 0);
    EXPECT_EQ(player->BusGeneration(), gen);  // never left the bus
    EXPECT_EQ(Log(), (Lines{kLooking, kTable, "Found Hostlink MSC device.",
                            "Found an UPDATER MSC device or a Hostlink MSC device that supports "
                            "updating cmds."}));
}

TEST_F(UpdaterTest, AnAbsentPlayerEndsOnePassWithTheFailureLine) {
    const std::uint64_t start = Now();
    EXPECT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    EXPECT_FALSE(updater.IsDeviceConnected());
    EXPECT_EQ(Log(), (Lines{kLooking, kFailed}));
    EXPECT_LT(Now() - start, 1000u);
}

TEST_F(UpdaterTest, MtpPlayerIsResetToUpdaterAndOnlyTheUpdaterDiskIsAccepted) {
    Connect(rksim::Form::kMtp);
    updater.SetMtpSearchEnabled(true);
    EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    EXPECT_TRUE(updater.IsUpdaterMode());
    EXPECT_EQ(player->GetForm(), rksim::Form::kUpdater);
    const Lines log = Log();
    const Lines head{kLooking, "Found MTP device.",
                     "Trying to ResetToUpdater mode on GenB or GenC.",
                     "Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)", kWaitUpdater};
    ASSERT_GE(log.size(), head.size() + 2);
    EXPECT_EQ(Lines(log.begin(), log.begin() + 5), head);
    EXPECT_EQ(log[log.size() - 2], "Found Updater MSC device.");
    EXPECT_EQ(log.back(), kReady);
}

// A refused reset to updater goes through recovery mode: the boot ROM's bulk device or HID
// device gets the updater image, and the updater-form disk that follows is accepted.
TEST_F(UpdaterTest, RefusedResetToUpdaterGoesThroughRecoveryAndTheDownload) {
    Connect(rksim::Form::kMtp);
    rksim::Fault refuse;
    refuse.kind = rksim::FaultKind::kRefuseReset;
    refuse.target = rksim::FaultTarget::kMtp;
    refuse.opcode = 0x97F4;
    player->AddFault(refuse);
    updater.SetMtpSearchEnabled(true);

    EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    EXPECT_TRUE(updater.IsUpdaterMode());
    EXPECT_FALSE(player->LastDownload().empty());
    EXPECT_EQ(
        Log(),
        Join({{kLooking, "Found MTP device.", "Trying to ResetToUpdater mode on GenB or GenC.",
               "Sending ResetToUpdater(0x97F4) cmd to MTP device. (FAIL)",
               "Trying to Reset To Recovery.",
               "Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)", kWaitRecovery,
               // The player is still off the bus after the 1500 ms pause.
               "FAILED ResetToRecovery. Trying again...", "Found Player Recovery Class device."},
              DownloadLines("Player Recovery Class"),
              {kReady}}));
}

TEST_F(UpdaterTest, APlayerAlreadyInRecoveryAtTheStartOfARunGetsTheDownloadWithoutAReset) {
    Connect(rksim::Form::kHid,
            [](rksim::CreateOptions& o) { o.settings.recoveryForm = rksim::Form::kHid; });
    EXPECT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    EXPECT_TRUE(updater.IsUpdaterMode());
    // Every mass-storage search that finds nothing closes every device, so the second search
    // finds the HID device anew.
    EXPECT_EQ(Log(), Join({{kLooking, "Found HID device.", "Found HID device."},
                           DownloadLines("HID"),
                           {kReady}}));
    EXPECT_EQ(progress.Calls().back(), "status 1/0");
}

// A limited player cannot be reset by command (-5): its boot manager is erased and its chip
// reset, so that it comes back in recovery mode.
TEST_F(UpdaterTest, ResetToRecoveryAnsweredNotSupportedErasesTheBootManager) {
    Connect(rksim::Form::kLimited);
    EXPECT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    EXPECT_TRUE(updater.IsUpdaterMode());
    EXPECT_EQ(Log(), Join({{kLooking, kTable, "Found Limited MSC device (SDK2.6xx).", kTable,
                            "Found Limited MSC device (SDK2.6xx).", "Trying to Reset To Recovery.",
                            "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)",
                            "Trying to Erase BootManager and Reset Chip to force Recovery mode on "
                            "GenA.",
                            "Sending EraseLogicalDrive(BootManager) and ChipReset cmds to MSC "
                            "device.",
                            " Erasing Logical Drive 1.", "Sending the ChipReset(0x31) command).",
                            kWaitRecovery, "Found Player Recovery Class device."},
                           DownloadLines("Player Recovery Class"),
                           {kReady}}));
}

TEST_F(UpdaterTest, APlayerThatNeverComesBackEndsTheRunWithinTheLimits) {
    Connect(rksim::Form::kLimited);
    // Pull the cable as soon as the run starts waiting for the recovery device.
    progress.onKeepAlive = [&] {
        if (player->GetForm() != rksim::Form::kUnplugged) {
            sim.Unplug(port);
        }
    };
    const std::uint64_t start = Now();
    EXPECT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    const std::uint64_t spent = Now() - start;
    EXPECT_FALSE(updater.IsDeviceConnected());
    EXPECT_EQ(Log().back(), kFailed);
    // The 5.8-style wait (2 s + 180 polls) and the awaited-form limit, plus the bounded retries.
    EXPECT_GE(spent, CRkUpdater::kAwaitLimitMs);
    EXPECT_LE(spent, 2 * CRkUpdater::kAwaitLimitMs + 60000);
    const Lines log = Log();
    EXPECT_LE(std::count(log.begin(), log.end(), "Trying to Reset To Recovery."),
              1 + CRkUpdater::kMaxResetRetries);
    RecordProperty("virtual_ms", std::to_string(spent));
}

TEST_F(UpdaterTest, AnAwaitedFormThatNeverComesEndsTheIdleSearch) {
    // Policy 2: no reset, wait for the updater form; the limited player never shows it.
    Connect(rksim::Form::kLimited);
    config.SetRecoveryPolicy(2);
    const std::uint64_t start = Now();
    EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    const std::uint64_t spent = Now() - start;
    const Lines log = Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(Lines(log.begin(), log.begin() + 4),
              (Lines{kLooking, kTable, "Found Limited MSC device (SDK2.6xx).", kWaitUpdater}));
    EXPECT_EQ(log.back(), kFailed);
    EXPECT_GE(spent, CRkUpdater::kAwaitLimitMs);
    EXPECT_LE(spent, CRkUpdater::kAwaitLimitMs + 5000);
    EXPECT_EQ(player->GetForm(), rksim::Form::kLimited);
}

TEST_F(UpdaterTest, TheQuitSignalEndsTheWaitsOfARun) {
    struct Case {
        const char* name;
        bool unplug;           // the player never comes back after its reset
        std::uint64_t quitAt;  // virtual ms after the start; 0: when the recovery wait begins
        RkResult result;
        std::string lastLine;
    };
    const Case cases[] = {
        // The reset's own -5 is the last result when the quit comes before the first poll.
        {"recovery-wait", false, 0, RKERR_NOT_SUPPORTED,
         "ERROR! Failed to InitializeDeviceInterface(). error: 0xFFFFFFFB(-5)"},
        // Quit during the polls for a recovery device that never comes: the last search's -70.
        {"recovery-polls", true, 60000, RKERR_HID_DEVICE_OPEN,
         "ERROR! Failed to InitializeDeviceInterface(). error: 0xFFFFFFBA(-70)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rk::CRkSimHost host;
        CRkRecordingLogger log;
        CRkQuittingProgress keepAlive;
        auto quitSignal = host.Clock().CreateSignal(true);
        CRkUpdater engine(&config, &host);
        engine.SetLogger(&log);
        engine.SetProgress(&keepAlive);
        engine.SetQuitSignal(quitSignal.get());
        rksim::CreateOptions options;
        options.form = rksim::Form::kLimited;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        std::string why;
        const fs::path dir = fs::temp_directory_path() /
                             ("rk-updater-quit-" + std::to_string(::getpid()) + "-" + c.name);
        std::shared_ptr<rksim::Player> limited = rksim::Player::Create(dir.string(), options, why);
        ASSERT_TRUE(limited) << why;
        const int at = host.Connect(limited);
        limited->SetForm(rksim::Form::kLimited);
        const std::uint64_t start = host.Clock().NowMs();
        std::uint64_t quitSetAt = 0;
        bool unplugged = false;
        keepAlive.onKeepAlive = [&] {
            const Lines lines = log.Lines();
            const bool waiting = !lines.empty() && lines.back() == kWaitRecovery;
            if (c.unplug && waiting && !unplugged) {
                host.Unplug(at);
                unplugged = true;
            }
            const std::uint64_t now = host.Clock().NowMs();
            if (quitSetAt == 0 &&
                ((c.quitAt == 0 && waiting) || (c.quitAt != 0 && now - start >= c.quitAt))) {
                quitSetAt = now;
                quitSignal->Set();
            }
        };
        EXPECT_EQ(engine.InitializeDeviceInterface(true), c.result);
        ASSERT_NE(quitSetAt, 0u);
        EXPECT_LE(host.Clock().NowMs() - quitSetAt, 100u);
        EXPECT_EQ(log.Lines().back(), c.lastLine);
        engine.CloseDevice();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// GenA chips: the reset to updater is sent only when the player's updater is not older than the
// bound one; otherwise the player goes through recovery mode.
TEST_F(UpdaterTest, GenAComparesUpdaterVersionsBeforeTheResetToUpdater) {
    struct Case {
        rksim::Version playerUpdater;
        std::string versionLine;
        std::string resetLine;  // the line after the version line
    };
    const std::string read =
        "Sending GetUpdaterNandVersion(0x97F5, drvTag:0xFE) cmd to MTP device.";
    const Case cases[] = {
        // The system's "%d%.d%.d" leaves zeros out: 1.0.2 is logged "12".
        {{1, 0, 2}, read + " (PASS) ver: 12", "Trying to Reset To Recovery."},
        {{9, 9, 9},
         read + " (PASS) ver: 999",
         "Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionLine);
        rk::CRkSimHost host;
        CRkRecordingLogger log;
        CRkUpdater engine(&config, &host);
        engine.SetLogger(&log);
        engine.SetMtpSearchEnabled(true);
        engine.SetSdkString("SDK3.100 (test)");
        rksim::CreateOptions options;
        options.form = rksim::Form::kMtp;
        options.updaterVersion = c.playerUpdater;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        options.settings.recoveryVendorId = rk::product::kRecoveryVendorId;
        options.settings.recoveryProductId = rk::product::kRecoveryProductId;
        options.settings.normalForm = rksim::Form::kMtp;
        std::string why;
        const fs::path dir =
            fs::temp_directory_path() / ("rk-updater-gena-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(c.playerUpdater.major));
        std::shared_ptr<rksim::Player> mtp = rksim::Player::Create(dir.string(), options, why);
        ASSERT_TRUE(mtp) << why;
        host.Connect(mtp);
        mtp->SetForm(rksim::Form::kMtp);

        EXPECT_EQ(engine.InitializeDeviceInterface(false), RKERR_SUCCESS);
        EXPECT_TRUE(engine.IsUpdaterMode());
        const Lines lines = log.Lines();
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
                  (Lines{kLooking, "Found MTP device.", "Trying to ResetToUpdater mode on GenA.",
                         c.versionLine, c.resetLine}));
        EXPECT_EQ(lines.back(), kReady);
        engine.CloseDevice();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// Policy 1 sends even a hostlink player through recovery mode.
TEST_F(UpdaterTest, PolicyOneTakesAHostlinkPlayerThroughRecovery) {
    Connect(rksim::Form::kHostlink);
    config.SetRecoveryPolicy(1);
    EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    EXPECT_TRUE(updater.IsUpdaterMode());
    const Lines log = Log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(Lines(log.begin(), log.begin() + 6),
              (Lines{kLooking, kTable, "Found Hostlink MSC device.", "Trying to Reset To Recovery.",
                     "Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)", kWaitRecovery}));
    EXPECT_FALSE(player->LastDownload().empty());
    EXPECT_EQ(log.back(), kReady);
}

TEST_F(UpdaterTest, TheBoundImagesVersionsLeaveTheUpdaterOutOfTheList) {
    const std::vector<rk::RkSampleImage> images = rk::ProductSampleImages();
    const rk::RkSampleImage& app =
        *std::find_if(images.begin(), images.end(),
                      [](const rk::RkSampleImage& i) { return i.name == "firmware.sb"; });
    auto same = [](const CRkVersionInfo& v, const rk::RkVersionTriple& t) {
        return v.GetMajor() == t.major && v.GetMinor() == t.minor && v.GetRevision() == t.revision;
    };
    CRkVersionInfo product;
    EXPECT_EQ(updater.GetUpgradeProductVersion(&product), RKERR_SUCCESS);
    EXPECT_TRUE(same(product, app.product));

    CRkVersionInfo again;
    std::unique_ptr<CRkVersionInfoPtrArray> list;
    ASSERT_EQ(updater.CollectUpgradeVersions(&again, &list), RKERR_SUCCESS);
    EXPECT_EQ(again, product);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 3u);  // the three application images, not the updater
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(same(*list->GetPtrAt(i), app.component)) << i;
        EXPECT_TRUE(list->GetPtrAt(i)->IsBound()) << i;
    }
}

TEST_F(UpdaterTest, AQuitDuringTheNewDriveWaitIsLogged) {
    quit->Set();
    updater.WaitForNewDrive(sim.GetLogicalDriveMask(), true);
    EXPECT_EQ(Log(), (Lines{"Quit waiting for a new Drive to mount."}));
}

TEST_F(UpdaterTest, NoNewDriveEndsTheWaitAfterThreeMinutes) {
    const std::uint64_t start = Now();
    updater.WaitForNewDrive(sim.GetLogicalDriveMask(), false);
    EXPECT_EQ(Log(), (Lines{"No drive showed up after 3 minutes, so quit waiting."}));
    EXPECT_GT(Now() - start, CRkUpdater::kNewDriveLimitMs);
    EXPECT_LE(Now() - start, CRkUpdater::kNewDriveLimitMs + 1000);
}

TEST_F(UpdaterTest, ARecoveryDownloadWithoutADeviceFails) {
    EXPECT_NE(updater.DownloadRecoveryFirmware(), RKERR_SUCCESS);
    EXPECT_EQ(Log(), (Lines{"  Done. (FAIL)"}));
}

// On demand only (it takes three real minutes): the search for a form that never comes, on the
// real-time clock, and the CPU time it costs. Run with --gtest_also_run_disabled_tests.
TEST(UpdaterRealTime, DISABLED_AnAwaitedFormThatNeverComesCostsNoCpuWhileItWaits) {
    const fs::path dir =
        fs::temp_directory_path() / ("rk-updater-cpu-" + std::to_string(::getpid()));
    rk::CRkSimHost host(rk::CRkSimClock::Mode::kReal);
    CRkConfigInfo config;
    config.SetRecoveryPolicy(2);
    CRkRecordingLogger log;
    CRkUpdater engine(&config, &host);
    engine.SetLogger(&log);
    rksim::CreateOptions options;
    options.form = rksim::Form::kLimited;
    options.settings.vendorId = rk::product::kUsbVendorId;
    options.settings.productId = rk::product::kUsbProductId;
    std::string why;
    std::shared_ptr<rksim::Player> limited = rksim::Player::Create(dir.string(), options, why);
    ASSERT_TRUE(limited) << why;
    host.Connect(limited);
    limited->SetForm(rksim::Form::kLimited);

    const std::clock_t cpuBefore = std::clock();
    const auto wallBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.InitializeDeviceInterface(false), RKERR_SUCCESS);
    const double cpuSec = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const double wallSec =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_EQ(log.Lines().back(), kFailed);
    std::printf("wall %.1f s, process CPU %.2f s\n", wallSec, cpuSec);
    EXPECT_LT(cpuSec, wallSec / 10);
    engine.CloseDevice();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
