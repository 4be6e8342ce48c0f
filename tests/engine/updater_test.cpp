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
#include <map>
#include <memory>

#include "config/product_ids.h"
#include "engine/updater.h"
#include "firmware/gen/sample_images.h"
#include "firmware/image_writer.h"
#include "framework/process_values.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/product_player.h"
#include "tests/support/fakes.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A logger and a progress interface that let a test act at chosen points of the search: set the
// quit signal as a dialog closed meanwhile would, pull the cable, or change the player's form.
class CRkHookLogger : public CRkRecordingLogger {
public:
    RkResult Log(std::string_view text) override {
        const RkResult rc = CRkRecordingLogger::Log(text);
        if (onLine) {
            onLine(text);
        }
        return rc;
    }
    std::function<void(std::string_view)> onLine;
};

class CRkQuittingProgress : public CRkRecordingProgress {
public:
    void KeepAlive(int unused) override {
        CRkRecordingProgress::KeepAlive(unused);
        if (onKeepAlive) {
            onKeepAlive();
        }
    }
    void ShowDeviceMode() override {
        ++shown;
        if (onShowDeviceMode) {
            onShowDeviceMode();
        }
    }
    std::function<void()> onKeepAlive;
    std::function<void()> onShowDeviceMode;
    int shown = 0;  // ShowDeviceMode calls so far
};

// One simulated host with the engine on it and, once connected, one virtual player of this
// product.
struct UpdaterWorld {
    explicit UpdaterWorld(rk::CRkSimClock::Mode mode = rk::CRkSimClock::Mode::kVirtual)
        : sim(mode) {
        quit = sim.Clock().CreateSignal(true);
        updater.SetLogger(&logger);
        updater.SetProgress(&progress);
        updater.SetQuitSignal(quit.get());
        sim.SetMtpAvailable(true);
    }
    ~UpdaterWorld() { updater.CloseDevice(); }
    UpdaterWorld(const UpdaterWorld&) = delete;
    UpdaterWorld& operator=(const UpdaterWorld&) = delete;

    // A factory-made player in `form`, connected.
    void Connect(rksim::Form form, const std::function<void(rksim::CreateOptions&)>& tweak = {}) {
        rksim::CreateOptions options = RkProductPlayerOptions();
        options.form = form;
        if (form == rksim::Form::kMtp) {
            options.settings.normalForm = rksim::Form::kMtp;
        }
        if (tweak) {
            tweak(options);
        }
        std::string why;
        auto made = rksim::Player::Create((dir / "player").string(), options, why);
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

    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-updater"};
    rk::CRkSimHost sim;
    CRkConfigInfo config;
    CRkHookLogger logger;
    CRkQuittingProgress progress;
    std::unique_ptr<rk::IRkSignal> quit;
    CRkUpdater updater{&config, &sim};
    std::shared_ptr<rksim::Player> player;
    int port = -1;
    const fs::path dir = scratch.Path();
};

class UpdaterTest : public ::testing::Test, public UpdaterWorld {};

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

// An idle search leaves a player where it is when it need not reset it (hostlink with policy 0,
// hostlink with policy 2) or cannot (a limited player refuses both resets by its protocol level:
// the search ends at once, without a closing line, and keeps the device).
TEST_F(UpdaterTest, AnIdleSearchLeavesAPlayerItNeedNotOrCannotResetWhereItIs) {
    const std::string supports =
        "Found an UPDATER MSC device or a Hostlink MSC device that supports updating cmds.";
    struct Case {
        rksim::Form form;
        int policy;
        RkDeviceMode mode;
        Lines log;
    };
    const Case cases[] = {
        {rksim::Form::kHostlink,
         0,
         RkDeviceMode::kModeHostlink,
         {kLooking, kTable, "Found Hostlink MSC device.", supports}},
        {rksim::Form::kHostlink,
         2,
         RkDeviceMode::kModeHostlink,
         {kLooking, kTable, "Found Hostlink MSC device.", kWaitUpdater, supports}},
        {rksim::Form::kLimited,
         0,
         RkDeviceMode::kModeLimited,
         {kLooking, kTable, "Found Limited MSC device (SDK2.6xx).",
          "Trying to ResetToUpdater mode on GenB or GenC.",
          "Sending ResetToUpdater(0x44) cmd to MSC device. (FAIL)", "Trying to Reset To Recovery.",
          "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << int(c.form) << " policy " << c.policy);
        UpdaterWorld w;
        w.Connect(c.form);
        w.config.SetRecoveryPolicy(c.policy);
        const std::uint64_t gen = w.player->BusGeneration();
        EXPECT_EQ(w.updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        EXPECT_EQ(w.updater.GetMode(), c.mode);
        EXPECT_TRUE(w.updater.IsDeviceConnected());
        EXPECT_NE(w.updater.GetDriveLetter(), 0);
        EXPECT_EQ(w.player->BusGeneration(), gen);  // never left the bus
        EXPECT_EQ(w.Log(), c.log);
    }
}

TEST_F(UpdaterTest, AnAbsentPlayerEndsOnePassWithTheFailureLine) {
    const std::uint64_t start = Now();
    EXPECT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    EXPECT_FALSE(updater.IsDeviceConnected());
    EXPECT_EQ(Log(), (Lines{kLooking, kFailed}));
    EXPECT_LT(Now() - start, 1000u);
}

TEST_F(UpdaterTest, AnMtpPlayerIsResetToUpdaterThroughItsVendorOperation) {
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

// After a reset to updater only the updater-form disk is accepted: a player that shows up in its
// boot ROM's form instead is closed (never downloaded to) and searched for again, once a second;
// one that never shows the updater form ends the search after the awaited-form limit.
TEST_F(UpdaterTest, AfterAResetToUpdaterOnlyTheUpdaterDiskIsAccepted) {
    const std::string foundRecovery = "Found Player Recovery Class device.";
    struct Case {
        int wrongSightings;  // how often the player is met in recovery form; -1: for ever
    };
    for (const Case c : {Case{2}, Case{-1}}) {
        SCOPED_TRACE(c.wrongSightings);
        UpdaterWorld w;
        w.Connect(rksim::Form::kMtp);
        w.updater.SetMtpSearchEnabled(true);
        w.progress.onShowDeviceMode = [&] {
            const Lines log = w.Log();
            const auto seen = std::count(log.begin(), log.end(), foundRecovery);
            if (w.progress.shown == 2) {
                w.player->SetForm(rksim::Form::kRecovery);  // back in the wrong form
            } else if (seen == c.wrongSightings) {
                w.player->SetForm(rksim::Form::kUpdater);
            }
        };
        const std::uint64_t start = w.Now();
        EXPECT_EQ(w.updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        const std::uint64_t spent = w.Now() - start;
        EXPECT_TRUE(w.player->LastDownload().empty());
        const Lines head{kLooking, "Found MTP device.",
                         "Trying to ResetToUpdater mode on GenB or GenC.",
                         "Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)", kWaitUpdater};
        const Lines log = w.Log();
        if (c.wrongSightings > 0) {
            EXPECT_TRUE(w.updater.IsUpdaterMode());
            EXPECT_EQ(log, Join({head,
                                 {foundRecovery, foundRecovery, kTable, "Found Updater MSC device.",
                                  kReady}}));
            continue;
        }
        EXPECT_FALSE(w.updater.IsDeviceConnected());
        EXPECT_EQ(w.updater.GetMode(), RkDeviceMode::kModeNone);
        ASSERT_GE(log.size(), head.size() + 1);
        EXPECT_EQ(Lines(log.begin(), log.begin() + 5), head);
        EXPECT_EQ(log.back(), kFailed);
        // One search a second, not a spin; and the search ends.
        const auto searches = std::count(log.begin(), log.end(), foundRecovery);
        EXPECT_GE(searches, 100);
        EXPECT_LE(searches, CRkUpdater::kAwaitLimitMs / CRkUpdater::kRepeatSearchMs);
        EXPECT_GE(spent, CRkUpdater::kAwaitLimitMs);
        EXPECT_LE(spent, CRkUpdater::kAwaitLimitMs + 5000);
    }
}

// A refused reset to updater goes through recovery mode: the boot ROM's bulk device or HID
// device gets the updater image, and the updater-form disk that follows is accepted.
TEST_F(UpdaterTest, RefusedResetToUpdaterGoesThroughRecoveryAndTheDownload) {
    struct Case {
        rksim::Form recoveryForm;
        std::string found;
        std::string device;
    };
    const Case cases[] = {
        {rksim::Form::kRecovery, "Found Player Recovery Class device.", "Player Recovery Class"},
        {rksim::Form::kHid, "Found HID device.", "HID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        UpdaterWorld w;
        w.Connect(rksim::Form::kMtp,
                  [&](rksim::CreateOptions& o) { o.settings.recoveryForm = c.recoveryForm; });
        rksim::Fault refuse;
        refuse.kind = rksim::FaultKind::kRefuseReset;
        refuse.target = rksim::FaultTarget::kMtp;
        refuse.opcode = 0x97F4;
        EXPECT_TRUE(w.player->AddFault(refuse));
        w.updater.SetMtpSearchEnabled(true);

        EXPECT_EQ(w.updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        EXPECT_TRUE(w.updater.IsUpdaterMode());
        EXPECT_FALSE(w.player->LastDownload().empty());
        EXPECT_EQ(
            w.Log(),
            Join({{kLooking, "Found MTP device.", "Trying to ResetToUpdater mode on GenB or GenC.",
                   "Sending ResetToUpdater(0x97F4) cmd to MTP device. (FAIL)",
                   "Trying to Reset To Recovery.",
                   "Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)", kWaitRecovery,
                   // The player is still off the bus after the 1500 ms pause.
                   "FAILED ResetToRecovery. Trying again...", c.found},
                  DownloadLines(c.device),
                  {kReady}}));
    }
}

// A player in its boot ROM's form when a run starts gets the download without any reset. Every
// mass-storage search that finds nothing closes every device, so the second search finds the
// boot ROM device anew.
TEST_F(UpdaterTest, APlayerAlreadyInRecoveryAtTheStartOfARunGetsTheDownloadWithoutAReset) {
    struct Case {
        rksim::Form form;
        std::string found;
        std::string device;
    };
    const Case cases[] = {
        {rksim::Form::kHid, "Found HID device.", "HID"},
        {rksim::Form::kRecovery, "Found Player Recovery Class device.", "Player Recovery Class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        UpdaterWorld w;
        w.Connect(c.form, [&](rksim::CreateOptions& o) { o.settings.recoveryForm = c.form; });
        EXPECT_EQ(w.updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
        EXPECT_TRUE(w.updater.IsUpdaterMode());
        EXPECT_EQ(w.Log(), Join({{kLooking, c.found, c.found}, DownloadLines(c.device), {kReady}}));
        EXPECT_EQ(w.progress.Calls().back(), "status 1/0");
    }
}

// A reset into recovery mode that brings the player back in its normal firmware (hostlink, or
// MTP with the MTP search on) is sent again after the 2 s pause, then awaited 5 s; a refused
// second reset ends the search at once with its code, without a closing line.
TEST_F(UpdaterTest, ARecoveryResetThatBringsTheNormalFirmwareBackIsSentAgain) {
    struct Case {
        const char* name;
        rksim::Form form;
        bool refuseSecond;
        Lines retry;  // the lines of the second reset
    };
    const Case cases[] = {
        {"hostlink",
         rksim::Form::kHostlink,
         false,
         {kTable, "Found Hostlink MSC device.", "Trying to Reset To Recovery.",
          "Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)", kWaitRecovery}},
        {"mtp",
         rksim::Form::kMtp,
         false,
         {"Found MTP device.", "Trying to Reset To Recovery.",
          "Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)", kWaitRecovery}},
        {"hostlink, refused",
         rksim::Form::kHostlink,
         true,
         {kTable, "Found Hostlink MSC device.", "Trying to Reset To Recovery.",
          "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterWorld w;
        w.Connect(c.form);
        w.config.SetRecoveryPolicy(1);
        w.updater.SetMtpSearchEnabled(c.form == rksim::Form::kMtp);
        // After the first recovery search (it finds nothing: the player is still off the bus),
        // the player comes back in its normal firmware.
        w.progress.onShowDeviceMode = [&] {
            if (w.progress.shown != 2) {
                return;
            }
            w.player->SetForm(c.form);
            if (c.refuseSecond) {
                rksim::Fault refuse;
                refuse.kind = rksim::FaultKind::kRefuseReset;
                refuse.opcode = 0xC1;
                refuse.sub = 0x42;
                EXPECT_TRUE(w.player->AddFault(refuse));
            }
        };
        const RkResult rc = w.updater.InitializeDeviceInterface(false);
        const Lines log = w.Log();
        const Lines first = c.form == rksim::Form::kMtp
                                ? Lines{kLooking,
                                        "Found MTP device.",
                                        "Trying to Reset To Recovery.",
                                        "Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)",
                                        kWaitRecovery,
                                        "FAILED ResetToRecovery. Trying again..."}
                                : Lines{kLooking,
                                        kTable,
                                        "Found Hostlink MSC device.",
                                        "Trying to Reset To Recovery.",
                                        "Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)",
                                        kWaitRecovery,
                                        "FAILED ResetToRecovery. Trying again..."};
        if (c.refuseSecond) {
            EXPECT_NE(rc, RKERR_SUCCESS);
            EXPECT_TRUE(w.updater.IsHostlinkMode());  // the device stays open
            EXPECT_EQ(log, Join({first, c.retry}));
            continue;
        }
        EXPECT_EQ(rc, RKERR_SUCCESS);
        EXPECT_TRUE(w.updater.IsUpdaterMode());
        EXPECT_EQ(log, Join({first,
                             c.retry,
                             {"Found Player Recovery Class device."},
                             DownloadLines("Player Recovery Class"),
                             {kReady}}));
    }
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

// A player that was off the bus for the whole recovery wait and turns up, in its boot ROM's HID
// form, during the retry that follows is still taken, although the awaited-form limit has passed.
TEST_F(UpdaterTest, ABootRomDeviceMetInTheLastRetryIsStillTaken) {
    Connect(rksim::Form::kLimited,
            [](rksim::CreateOptions& o) { o.settings.recoveryForm = rksim::Form::kHid; });
    bool unplugged = false;
    progress.onKeepAlive = [&] {
        if (!unplugged && Log().back() == kWaitRecovery) {
            sim.Unplug(port);
            unplugged = true;
        }
    };
    // The loop's search right after the polls finds nothing; the player comes back meanwhile.
    progress.onShowDeviceMode = [&] {
        if (unplugged && player->GetForm() == rksim::Form::kUnplugged) {
            player->SetForm(rksim::Form::kHid);
        }
    };
    const std::uint64_t start = Now();
    EXPECT_EQ(updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
    EXPECT_GT(Now() - start, CRkUpdater::kAwaitLimitMs);
    EXPECT_TRUE(updater.IsUpdaterMode());
    const Lines log = Log();
    const Lines tail =
        Join({{kWaitRecovery, "FAILED ResetToRecovery. Trying again...", "Found HID device."},
              DownloadLines("HID"),
              {kReady}});
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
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

// The quit signal, set while the search waits, ends the search at once (within the exchange in
// flight); the result is the last one the search had and the closing line follows from it.
TEST(UpdaterQuit, TheQuitSignalEndsEveryWaitOfTheSearch) {
    using Arm = std::function<void(UpdaterWorld&, const std::function<void()>& quitNow)>;
    // Sets the quit signal when `line` is logged (the wait that follows sees it).
    const auto onLine = [](std::string line) -> Arm {
        return [line](UpdaterWorld& w, const std::function<void()>& quitNow) {
            w.logger.onLine = [line, quitNow](std::string_view text) {
                if (text == line) {
                    quitNow();
                }
            };
        };
    };
    // Sets it when the progress shows the device mode for the `n`th time.
    const auto onShow = [](int n) -> Arm {
        return [n](UpdaterWorld& w, const std::function<void()>& quitNow) {
            w.progress.onShowDeviceMode = [&w, n, quitNow] {
                if (w.progress.shown == n) {
                    quitNow();
                }
            };
        };
    };
    const auto refuseMtpUpdater = [](rksim::Player& p) {
        rksim::Fault refuse;
        refuse.kind = rksim::FaultKind::kRefuseReset;
        refuse.target = rksim::FaultTarget::kMtp;
        refuse.opcode = 0x97F4;
        EXPECT_TRUE(p.AddFault(refuse));
    };
    const std::string kError70 =
        "ERROR! Failed to InitializeDeviceInterface(). error: 0xFFFFFFBA(-70)";
    struct Case {
        const char* name;
        rksim::Form form;
        bool duringRun;
        int policy;
        std::function<void(rksim::Player&)> fault;
        Arm arm;
        RkResult result;
        Lines tail;  // the last lines of the log
    };
    const Case cases[] = {
        {"after the mode change (1500 ms)",
         rksim::Form::kMtp,
         false,
         0,
         nullptr,
         onLine(kWaitUpdater),
         RKERR_SUCCESS,
         {kWaitUpdater, kFailed}},
        {"before a repeated search (1000 ms)",
         rksim::Form::kMtp,
         false,
         0,
         nullptr,
         onShow(2),
         RKERR_SUCCESS,
         {kWaitUpdater, kFailed}},
        // The failed recovery search's -70 is the last result.
        {"before the reset is retried (2000 ms)",
         rksim::Form::kMtp,
         false,
         0,
         refuseMtpUpdater,
         onShow(2),
         RKERR_HID_DEVICE_OPEN,
         {kWaitRecovery, kError70}},
        // The reset's own -5 is the last result when the quit comes before the first poll.
        {"recovery wait (1000 + 1000 ms)",
         rksim::Form::kLimited,
         true,
         0,
         nullptr,
         [](UpdaterWorld& w, const std::function<void()>& quitNow) {
             w.progress.onKeepAlive = [&w, quitNow] {
                 if (w.Log().back() == kWaitRecovery) {
                     quitNow();
                 }
             };
         },
         RKERR_NOT_SUPPORTED,
         {kWaitRecovery, "ERROR! Failed to InitializeDeviceInterface(). error: 0xFFFFFFFB(-5)"}},
        // Quit during the polls for a recovery device that never comes: the last search's -70.
        {"recovery polls (1000 ms)",
         rksim::Form::kLimited,
         true,
         0,
         nullptr,
         [](UpdaterWorld& w, const std::function<void()>& quitNow) {
             const std::uint64_t start = w.Now();
             auto unplugged = std::make_shared<bool>(false);
             w.progress.onKeepAlive = [&w, quitNow, start, unplugged] {
                 // The cable comes out while the player is off the bus after its reset.
                 if (w.Log().back() == kWaitRecovery && !*unplugged) {
                     w.sim.Unplug(w.port);
                     *unplugged = true;
                 }
                 if (w.Now() - start >= 60000) {
                     quitNow();
                 }
             };
         },
         RKERR_HID_DEVICE_OPEN,
         {kWaitRecovery, kError70}},
        {"new drive (500 ms polls)",
         rksim::Form::kRecovery,
         true,
         0,
         nullptr,
         onLine("Waitng for up to 2 minutes for a new Drive to mount..."),
         RKERR_SUCCESS,
         {"Quit waiting for a new Drive to mount.", "Waiting for an UPDATER MSC device...",
          kFailed}},
        {"settling (1000 ms)",
         rksim::Form::kRecovery,
         true,
         0,
         nullptr,
         onLine("A new Drive mounted. Wait 10 seconds for it to stablize..."),
         RKERR_SUCCESS,
         {"Quit waiting for Drive to stablize.", "Waiting for an UPDATER MSC device...", kFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterWorld w;
        w.Connect(c.form);
        if (c.fault) {
            c.fault(*w.player);
        }
        w.config.SetRecoveryPolicy(c.policy);
        w.updater.SetMtpSearchEnabled(c.form == rksim::Form::kMtp);
        std::uint64_t quitSetAt = 0;
        c.arm(w, [&] {
            if (quitSetAt == 0) {
                quitSetAt = w.Now();
                w.quit->Set();
            }
        });
        EXPECT_EQ(w.updater.InitializeDeviceInterface(c.duringRun), c.result);
        ASSERT_NE(quitSetAt, 0u);
        EXPECT_LE(w.Now() - quitSetAt, 100u);
        const Lines log = w.Log();
        ASSERT_GE(log.size(), c.tail.size());
        EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end()), c.tail);
    }
}

// The reset sent again after a failed recovery reset counts the search as done: a quit during
// the 5 s that follow ends it with the ready line (the device is already closed, so a caller
// testing IsDeviceConnected still sees no player).
TEST_F(UpdaterTest, AQuitAfterTheResentResetEndsWithTheReadyLine) {
    Connect(rksim::Form::kHostlink);
    config.SetRecoveryPolicy(1);
    progress.onShowDeviceMode = [&] {
        if (progress.shown == 2) {
            player->SetForm(rksim::Form::kHostlink);
        }
    };
    int waits = 0;
    std::uint64_t quitSetAt = 0;
    logger.onLine = [&](std::string_view text) {
        if (text == kWaitRecovery && ++waits == 2) {
            quitSetAt = Now();
            quit->Set();
        }
    };
    EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    EXPECT_EQ(waits, 2);
    EXPECT_LE(Now() - quitSetAt, 100u);
    EXPECT_FALSE(updater.IsDeviceConnected());
    const Lines log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], kWaitRecovery);
    EXPECT_EQ(log.back(), kReady);
}

// GenA chips: the reset to updater is sent only when the player's updater is not older than the
// bound one; otherwise the player goes through recovery mode.
TEST(UpdaterGenA, GenAComparesUpdaterVersionsBeforeTheResetToUpdater) {
    struct Case {
        rksim::Form form;
        rksim::Version playerUpdater;
        bool unreadable;  // the player does not answer the version request
        Lines head;       // the log from the GenA line on
        std::string last;
    };
    const std::string gena = "Trying to ResetToUpdater mode on GenA.";
    const std::string mtpRead =
        "Sending GetUpdaterNandVersion(0x97F5, drvTag:0xFE) cmd to MTP device.";
    const std::string mscRead =
        "Sending GetAllocationTable(0x05), GetLogicalDriveInfo(0x12):ComponentVersion cmds to MSC "
        "device.";
    const std::string toRecovery = "Trying to Reset To Recovery.";
    const Case cases[] = {
        // The system's "%d%.d%.d" leaves zeros out: 1.0.2 is logged "12".
        {rksim::Form::kMtp,
         {1, 0, 2},
         false,
         {gena, mtpRead + " (PASS) ver: 12", toRecovery},
         kReady},
        {rksim::Form::kMtp,
         {9, 9, 9},
         false,
         {gena, mtpRead + " (PASS) ver: 999",
          "Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)"},
         kReady},
        {rksim::Form::kMtp, {9, 9, 9}, true, {gena, mtpRead + " (FAIL)", toRecovery}, kReady},
        // Through the mass-storage device: its updater drive's version (no space before the
        // failure mark); a limited player then refuses both resets and the idle search ends.
        {rksim::Form::kLimited,
         {9, 9, 9},
         false,
         {gena, mscRead + " (PASS) ver: 999",
          "Sending ResetToUpdater(0x44) cmd to MSC device. (FAIL)", toRecovery,
          "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)"},
         "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)"},
        // A player without an updater drive has no version to compare: no reset to updater.
        {rksim::Form::kLimited,
         {9, 9, 9},
         true,
         {gena, mscRead + "(FAIL)", toRecovery,
          "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)"},
         "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head[1]);
        UpdaterWorld w;
        w.updater.SetMtpSearchEnabled(c.form == rksim::Form::kMtp);
        // This product is not GenA; a test configuration's SDK text makes it so.
        w.updater.SetSdkString("SDK3.100 (test)");
        w.Connect(c.form, [&](rksim::CreateOptions& o) {
            o.updaterVersion = c.playerUpdater;
            o.withUpdaterDrive = !(c.unreadable && c.form == rksim::Form::kLimited);
        });
        if (c.unreadable && c.form == rksim::Form::kMtp) {
            rksim::Fault refuse;
            refuse.kind = rksim::FaultKind::kDeviceError;
            refuse.target = rksim::FaultTarget::kMtp;
            refuse.opcode = 0x97F5;
            EXPECT_TRUE(w.player->AddFault(refuse));
        }

        EXPECT_EQ(w.updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        EXPECT_EQ(w.updater.IsUpdaterMode(), c.last == kReady);
        const Lines found = c.form == rksim::Form::kMtp
                                ? Lines{kLooking, "Found MTP device."}
                                : Lines{kLooking, kTable, "Found Limited MSC device (SDK2.6xx)."};
        const Lines head = Join({found, c.head});
        const Lines lines = w.Log();
        ASSERT_GE(lines.size(), head.size());
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head.size())),
                  head);
        EXPECT_EQ(lines.back(), c.last);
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

// What the dialog asks about a player found in hostlink form: the values the virtual player was
// made with, the NAND id's first byte on top, the ROM id of the command line over the chip's.
TEST_F(UpdaterTest, TheDialogsQueriesAnswerFromTheOpenDevice) {
    Connect(rksim::Form::kHostlink);
    ASSERT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    const rksim::Settings made = player->GetSettings();

    std::uint16_t chip = 0;
    std::uint16_t rom = 0;
    EXPECT_EQ(updater.GetChipId(&chip), RKERR_SUCCESS);
    EXPECT_EQ(chip, made.chipId);
    EXPECT_EQ(updater.GetRomRevision(&rom), RKERR_SUCCESS);
    EXPECT_EQ(rom, made.romRevision);
    rk::RomIdOverride() = 0x12345;
    EXPECT_EQ(updater.GetRomRevision(&rom), RKERR_SUCCESS);
    rk::RomIdOverride() = 0;
    EXPECT_EQ(rom, 0x2345);

    std::uint8_t type = 0xFF;
    std::uint64_t capacity = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t maker = 0;
    std::uint64_t nandId = 0;
    std::uint32_t chipSelects = 0;
    std::uint32_t externalRam = 0;
    std::uint32_t virtualRam = 0;
    EXPECT_EQ(updater.GetMediaType(&type), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetMediaCapacity(&capacity), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetMediaPageSize(&pageSize), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetNandManufacturerId(&maker), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetNandId(&nandId), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetChipSelectCount(&chipSelects), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetDeviceProperty(CRkUpdater::kPropertyExternalRam, &externalRam),
              RKERR_SUCCESS);
    EXPECT_EQ(updater.GetDeviceProperty(CRkUpdater::kPropertyVirtualRam, &virtualRam),
              RKERR_SUCCESS);
    EXPECT_EQ(type, made.mediaType);
    EXPECT_EQ(capacity, made.capacityBytes);
    EXPECT_EQ(pageSize, made.pageSize);
    EXPECT_EQ(maker, made.nandManufacturerId);
    std::uint64_t expectedId = 0;
    for (const std::uint8_t b : made.nandId) {
        expectedId = (expectedId << 8) | b;
    }
    EXPECT_EQ(nandId, expectedId);
    EXPECT_EQ(nandId >> 56, made.nandId[0]);
    EXPECT_EQ(chipSelects, made.chipSelects);
    EXPECT_EQ(externalRam, made.deviceProperty0);
    EXPECT_EQ(virtualRam, made.deviceProperty1);

    std::uint16_t serialSize = 0;
    ASSERT_EQ(updater.GetChipSerialNumberSize(&serialSize), RKERR_SUCCESS);
    ASSERT_EQ(serialSize, made.serial.size());
    CRkByteArray serial(serialSize);
    ASSERT_EQ(updater.GetChipSerialNumber(&serial), RKERR_SUCCESS);
    EXPECT_EQ(std::string(serial.Data(), serial.Data() + serialSize), made.serial);

    CRkUpdater::DataDriveInfo data;
    ASSERT_EQ(updater.GetDataDriveInfo(0, &data), RKERR_SUCCESS);
    const std::uint16_t letter = updater.GetDriveLetter();
    EXPECT_EQ(data.name, std::string(1, static_cast<char>(letter)) + ":");
    rk::RkVolumeInfo volume;
    ASSERT_EQ(sim.VolumeFiles().QueryVolume(static_cast<char>(letter), volume), rk::kSysOk);
    EXPECT_FALSE(data.fileSystem.empty());
    EXPECT_EQ(data.fileSystem, volume.fileSystem);
    EXPECT_EQ(data.sectorSize, made.dataSectorSize);
    EXPECT_GT(data.sectorCount, 0u);
    EXPECT_EQ(updater.GetDataDriveInfo(1, &data), RKERR_INVALID_REQUEST);
    // Once the volume handle is let go (the version dialog's round), the data area keeps the
    // player's letter: the name never comes from whatever volume the transport has open.
    updater.InvalidateDeviceInfo();
    CRkUpdater::DataDriveInfo released;
    updater.GetDataDriveInfo(0, &released);
    EXPECT_EQ(released.name, std::string(1, static_cast<char>(letter)) + ":");

    // The player's own images are the product's: every image loads, and the versions the
    // device read are handed out per system drive.
    EXPECT_EQ(updater.CheckFirmwareComponents(), RKERR_SUCCESS);
    bool needed = true;
    EXPECT_EQ(updater.QueryReallocationNeeded(&needed), RKERR_SUCCESS);
    std::unique_ptr<CRkVersionInfoPtrArray> current;
    std::unique_ptr<CRkVersionInfoPtrArray> upgrade;
    ASSERT_EQ(updater.GetComponentVersionLists(&current, &upgrade), RKERR_SUCCESS);
    ASSERT_TRUE(current && upgrade);
    const CRkMscMedia& media = *updater.GetMedia();
    ASSERT_EQ(current->GetCount(), media.GetSystemDriveCount());
    ASSERT_EQ(upgrade->GetCount(), media.GetSystemDriveCount());
    for (std::uint32_t i = 0; i < current->GetCount(); ++i) {
        EXPECT_EQ(*current->GetPtrAt(i), *media.GetCurrentVersions()->GetPtrAt(i)) << i;
        EXPECT_EQ(*upgrade->GetPtrAt(i), *media.GetUpgradeVersions()->GetPtrAt(i)) << i;
        // Copies, not the device's own records.
        EXPECT_NE(current->GetPtrAt(i), media.GetCurrentVersions()->GetPtrAt(i)) << i;
    }
    EXPECT_EQ(current->GetPtrAt(0)->GetMajor(), 1);
    EXPECT_EQ(current->GetPtrAt(0)->GetRevision(), 5);  // the player's firmware 1.0.5
}

// The serial number as one bounded read: a player that tells no serial number has none, and a
// size past the bound is refused before any buffer is made for it.
TEST(UpdaterSerial, TheSerialNumberIsReadWithinItsBound) {
    struct Case {
        std::size_t size;
        RkResult result;
    };
    const Case cases[] = {
        {0, RKERR_NOT_SUPPORTED},
        {1, RKERR_SUCCESS},
        {CRkUpdater::kMaxSerialNumberBytes, RKERR_SUCCESS},
        {CRkUpdater::kMaxSerialNumberBytes + 1u, RKERR_INVALID_DISK_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        UpdaterWorld w;
        const std::string serial(c.size, 'S');
        w.Connect(rksim::Form::kHostlink,
                  [&](rksim::CreateOptions& options) { options.settings.serial = serial; });
        ASSERT_EQ(w.updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        std::vector<std::uint8_t> read{0xEE};
        EXPECT_EQ(w.updater.ReadChipSerialNumber(&read), c.result);
        const std::vector<std::uint8_t> expected =
            c.result == RKERR_SUCCESS ? std::vector<std::uint8_t>(serial.begin(), serial.end())
                                      : std::vector<std::uint8_t>{0xEE};
        EXPECT_EQ(read, expected);
    }
    CRkConfigInfo config;
    rk::CRkSimHost sim;
    CRkUpdater alone(&config, &sim);
    std::vector<std::uint8_t> read;
    EXPECT_EQ(alone.ReadChipSerialNumber(&read), RKERR_NOT_SUPPORTED) << "no device open";
}

// Without a device each query answers what the dialog expects of it and leaves out values alone.
TEST_F(UpdaterTest, WithoutADeviceTheQueriesAnswerWithoutTouchingTheirOutValues) {
    constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
    std::uint16_t chip = 0x1234;
    std::uint16_t rom = 0x1234;
    EXPECT_EQ(updater.GetChipId(&chip), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(updater.GetRomRevision(&rom), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(chip, 0x1234);
    EXPECT_EQ(rom, 0x1234);
    rk::RomIdOverride() = 77;
    EXPECT_EQ(updater.GetRomRevision(&rom), RKERR_SUCCESS);
    rk::RomIdOverride() = 0;
    EXPECT_EQ(rom, 77);  // the command line's value needs no device

    std::uint32_t value = kUntouched;
    std::uint8_t type = 0xA5;
    std::uint64_t wide = kUntouched;
    EXPECT_EQ(updater.GetMediaType(&type), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetMediaCapacity(&wide), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetNandId(&wide), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetMediaPageSize(&value), RKERR_SUCCESS);
    EXPECT_EQ(updater.GetDeviceProperty(CRkUpdater::kPropertyExternalRam, &value), RKERR_SUCCESS);
    EXPECT_EQ(type, 0xA5);
    EXPECT_EQ(wide, kUntouched);
    EXPECT_EQ(value, kUntouched);

    std::uint8_t major = 9;
    std::uint8_t minor = 9;
    updater.GetProtocolVersion(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(updater.GetDriveLetter(), 0);
    bool flag = true;
    EXPECT_EQ(updater.QueryLicenseStoreCorrupt(&flag), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(updater.QueryReallocationNeeded(&flag), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(updater.CheckFirmwareComponents(), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(updater.ResetChip(), RKERR_DEVICE_NOT_INITIALIZED);
    CRkVersionInfo current;
    CRkVersionInfo upgrade;
    EXPECT_EQ(updater.GetVersions(&current, &upgrade), RKERR_DEVICE_NOT_INITIALIZED);
    std::unique_ptr<CRkVersionInfoPtrArray> list;
    EXPECT_EQ(updater.GetComponentVersionLists(&list, nullptr), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(list);
    CRkUpdater::DataDriveInfo data;
    data.name = "stale";
    EXPECT_EQ(updater.GetDataDriveInfo(0, &data), RKERR_SUCCESS);
    EXPECT_TRUE(data.name.empty());
    updater.InvalidateDeviceInfo();  // nothing to release
    EXPECT_TRUE(Log().empty());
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
    updater.WaitForNewDrive(sim.Volumes().GetLogicalDriveMask(), true);
    EXPECT_EQ(Log(), (Lines{"Quit waiting for a new Drive to mount."}));
}

TEST_F(UpdaterTest, NoNewDriveEndsTheWaitAfterThreeMinutes) {
    const std::uint64_t start = Now();
    updater.WaitForNewDrive(sim.Volumes().GetLogicalDriveMask(), false);
    EXPECT_EQ(Log(), (Lines{"No drive showed up after 3 minutes, so quit waiting."}));
    EXPECT_GT(Now() - start, CRkUpdater::kNewDriveLimitMs);
    EXPECT_LE(Now() - start, CRkUpdater::kNewDriveLimitMs + 1000);
}

// The boot ROM's form is written once: after the download it is closed, but stays the form the
// player was last seen in until the next search replaces it.
TEST_F(UpdaterTest, ABootRomFormIsWrittenOnceAndStaysTheFormLastSeen) {
    struct Case {
        rksim::Form form;
        RkDeviceMode mode;
        Lines log;
    };
    const Case cases[] = {
        {rksim::Form::kRecovery,
         RkDeviceMode::kModeRecovery,
         {"Found Player Recovery Class device.",
          "Downloading firmware to a Player Recovery Class device...", "  Done. (PASS)",
          "  Done. (FAIL)"}},
        {rksim::Form::kHid,
         RkDeviceMode::kModeHid,
         {"Found HID device.", "Downloading firmware to a HID device...", "  Done. (PASS)",
          "  Done. (FAIL)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log.front());
        UpdaterWorld w;
        w.Connect(c.form, [&](rksim::CreateOptions& o) { o.settings.recoveryForm = c.form; });
        ASSERT_EQ(w.updater.FindRecoveryOrHidDevice(), RKERR_SUCCESS);
        EXPECT_EQ(w.updater.GetMode(), c.mode);
        EXPECT_EQ(w.updater.DownloadRecoveryFirmware(), RKERR_SUCCESS);
        const std::vector<std::uint8_t> downloaded = w.player->LastDownload();
        EXPECT_FALSE(downloaded.empty());
        EXPECT_EQ(w.updater.GetMode(), c.mode);
        EXPECT_NE(w.updater.DownloadRecoveryFirmware(), RKERR_SUCCESS);
        EXPECT_EQ(w.player->LastDownload(), downloaded);
        EXPECT_EQ(w.Log(), c.log);
    }
}

TEST_F(UpdaterTest, ARecoveryDownloadWithoutADeviceFails) {
    EXPECT_NE(updater.DownloadRecoveryFirmware(), RKERR_SUCCESS);
    EXPECT_EQ(Log(), (Lines{"  Done. (FAIL)"}));
}

// On demand only (it takes three real minutes): the search for a form that never comes, on the
// real-time clock, and the CPU time it costs. Run with --gtest_also_run_disabled_tests.
TEST(UpdaterRealTime, DISABLED_AnAwaitedFormThatNeverComesCostsNoCpuWhileItWaits) {
    UpdaterWorld w(rk::CRkSimClock::Mode::kReal);
    w.config.SetRecoveryPolicy(2);
    w.Connect(rksim::Form::kLimited);

    const std::clock_t cpuBefore = std::clock();
    const auto wallBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(w.updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    const double cpuSec = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const double wallSec =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_EQ(w.Log().back(), kFailed);
    std::printf("wall %.1f s, process CPU %.2f s\n", wallSec, cpuSec);
    EXPECT_LT(cpuSec, wallSec / 10);
}

}  // namespace

// An image larger than its drive is refused before anything is erased or written, on every way
// the player comes into the updatable form: a download-only run on a factory player (its drives
// sized for a smaller image than the program's) ends with -71 naming the drive, the player
// keeps every image, boots as before, and no journal is left to start a run by itself.
TEST(UpdaterImageFit, AnImageLargerThanItsDriveIsRefusedBeforeAnythingIsWrittenOnEveryPath) {
    struct Case {
        const char* path;
        rksim::Form form;
        bool refuseResetToUpdater;  // the MTP reset refused: the way in is recovery
        bool updaterMode;           // the form the run meets
    };
    const Case cases[] = {
        {"hostlink mass storage", rksim::Form::kHostlink, false, false},
        {"boot ROM recovery device", rksim::Form::kRecovery, false, true},
        {"MTP reset to updater", rksim::Form::kMtp, false, true},
        {"MTP through recovery", rksim::Form::kMtp, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UpdaterWorld w;
        w.sim.SetProgramDataFolder((w.dir / "data").string());
        w.Connect(c.form, [&](rksim::CreateOptions& o) {
            o.settings.recoveryForm = rksim::Form::kRecovery;
        });
        if (c.refuseResetToUpdater) {
            rksim::Fault refuse;
            refuse.kind = rksim::FaultKind::kRefuseReset;
            refuse.target = rksim::FaultTarget::kMtp;
            refuse.opcode = 0x97F4;
            EXPECT_TRUE(w.player->AddFault(refuse));
        }
        w.updater.SetMtpSearchEnabled(c.form == rksim::Form::kMtp);
        std::map<std::uint8_t, std::vector<std::uint8_t>> before;
        for (const std::uint8_t tag : {rksim::kTagApp1, rksim::kTagApp2, rksim::kTagApp3}) {
            ASSERT_TRUE(w.player->ReadDrive(tag, before[tag]));
        }

        // As the dialog finds it: the idle search (which resets an MTP player), then the run's.
        (void)w.updater.InitializeDeviceInterface(false);
        ASSERT_EQ(w.updater.InitializeDeviceInterface(true), RKERR_SUCCESS);
        ASSERT_EQ(w.updater.IsUpdaterMode(), c.updaterMode);
        if (c.refuseResetToUpdater) {
            EXPECT_FALSE(w.player->LastDownload().empty());  // it came through recovery
        }
        const std::size_t mark = w.logger.Lines().size();
        w.updater.PrepareProgress(UPD_DOWNLOAD);
        RkResult rc = w.updater.BeforeUpdate();
        if (rc == RKERR_SUCCESS) {
            rc = w.updater.Update(UPD_DOWNLOAD);
        }
        (void)w.updater.AfterUpdate();
        EXPECT_EQ(rc, RKERR_IMAGE_TOO_LARGE);
        EXPECT_EQ(w.updater.GetErrorRecord().GetCode(), RKERR_IMAGE_TOO_LARGE);
        EXPECT_EQ(w.updater.GetErrorRecord().GetSourceName(), "CRkSystemDrive");
        std::string file;
        ASSERT_EQ(w.config.GetDriveFileName(w.updater.GetErrorRecord().GetDriveIndex(), &file),
                  RKERR_SUCCESS);
        EXPECT_EQ(file, "firmware.sb");
        // Nothing was erased or written: no erase line, no write line, every image as it was.
        const Lines all = w.logger.Lines();
        const Lines run(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        EXPECT_TRUE(std::any_of(run.begin(), run.end(), [](const std::string& l) {
            return l.find(" bytes) is larger than Logical Drive ") != std::string::npos;
        }));
        EXPECT_FALSE(std::any_of(run.begin(), run.end(), [](const std::string& l) {
            return l.rfind(" Erasing", 0) == 0 || l.rfind(" Writing", 0) == 0;
        }));
        for (const auto& [tag, bytes] : before) {
            std::vector<std::uint8_t> now;
            EXPECT_TRUE(w.player->ReadDrive(tag, now) && now == bytes) << int{tag};
        }
        EXPECT_FALSE(w.updater.HasUnfinishedRun());
        // The player still boots its own firmware.
        w.updater.CloseDevice();
        w.player->Unplug();
        w.player->Plug(w.Now());
        EXPECT_EQ(w.player->GetForm(),
                  c.form == rksim::Form::kMtp ? rksim::Form::kMtp : rksim::Form::kHostlink);
    }
}
