// The run's outcomes: failures the dialog produces or passes on, the lock before a destructive
// run, the second pass, a declined question after the player was reset, the after-run refresh.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ui/dialog_doubles.h"

namespace {

// The scripted view takes its answers as plain ids; 7 is the id that the real message box's No
// button carries too.
constexpr int kNo = 7;
const RkDialogLayout kStd = RkDialogLayout::kStandard;

// Matches a whole entry, not a part of one: "report -5" does not match a logged "report -59".
bool Has(const std::vector<std::string>& v, const std::string& item) {
    return std::find(v.begin(), v.end(), item) != v.end();
}

// One way for a run to fail. The script changes only what differs from the rig's defaults, with
// which a run succeeds.
struct FailureCase {
    const char* name;
    // Runs before the dialog opens. It touches the values for the run only, so the search made
    // while idle still finds its player.
    std::function<void(CRkScriptedEngine&)> script;
    RkResult result;
    bool updated;  // Update was called
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The first two searches return no error, so the dialog itself must turn the unusable mode into
// RKERR_RECONNECT_DEVICE. An error from the search or the update is passed on as it is, while a
// firmware read error comes out as RKERR_FW_FILE_OPEN.
const FailureCase kFailures[] = {
    {"no player at the run's search",
     [](CRkScriptedEngine& e) { e.runMode = RkDeviceMode::kModeNone; }, RKERR_RECONNECT_DEVICE,
     false},
    {"player only in recovery mode",
     [](CRkScriptedEngine& e) { e.runMode = RkDeviceMode::kModeRecovery; }, RKERR_RECONNECT_DEVICE,
     false},
    {"run search fails",
     [](CRkScriptedEngine& e) {
         e.runMode = RkDeviceMode::kModeNone;
         e.runResult = RKERR_DEVICE_NOT_FOUND;
     },
     RKERR_DEVICE_NOT_FOUND, false},
    {"unusable firmware image", [](CRkScriptedEngine& e) { e.firmwareResult = RKERR_FW_FILE_READ; },
     RKERR_FW_FILE_OPEN, false},
    {"update fails", [](CRkScriptedEngine& e) { e.updateResults = {RKERR_VERIFY_FAILED}; },
     RKERR_VERIFY_FAILED, true},
};

class RunFailure : public testing::TestWithParam<FailureCase> {};

// Every failure is reported, becomes the exit code and ends with "Error".
TEST_P(RunFailure, IsReportedAndEndsWithError) {
    const FailureCase& c = GetParam();
    RkDialogRig rig(kStd, "/erasemedia");
    c.script(rig.engine);
    rig.Open().OnStart();
    EXPECT_EQ(rig.owner.ExitCode(), c.result);
    EXPECT_TRUE(Has(rig.owner.Reports(), "report " + std::to_string(c.result)));
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusError));
    EXPECT_EQ(!rig.engine.Updates().empty(), c.updated);
    // A chip reset belongs to runs that got as far as Update, even when Update failed. A run
    // stopped earlier must leave the player without one.
    EXPECT_EQ(rig.engine.Count("reset chip"), c.updated ? 1 : 0);
}

// The case names contain spaces and an apostrophe, which gtest does not accept in test names, so
// RkTestName converts them.
INSTANTIATE_TEST_SUITE_P(Cases, RunFailure, testing::ValuesIn(kFailures),
                         [](const auto& p) { return RkTestName(p.param.name); });

// The chip reset after a good run: a refusal is reported with the system's own message for it
// (the update is on the player), the run still completes and the exit code stays 0; a failed
// transfer (the player may have reset before it answered) and a failed run's reset are not.
TEST(Run, ARefusedChipResetAfterAGoodRunIsReported) {
    struct Case {
        RkResult update;
        RkResult reset;
        bool reported;
    };
    // Only the first row is reported: a good update whose reset got RKERR_SCSI_COMMAND. The same
    // refusal after RKERR_VERIFY_FAILED stays silent, so that the failed update remains the error
    // the user sees.
    for (const Case c :
         {Case{RKERR_SUCCESS, RKERR_SCSI_COMMAND, true},
          Case{RKERR_SUCCESS, RKERR_DEVICE_IO, false}, Case{RKERR_SUCCESS, RKERR_SUCCESS, false},
          Case{RKERR_VERIFY_FAILED, RKERR_SCSI_COMMAND, false}}) {
        SCOPED_TRACE(std::to_string(c.update) + " " + std::to_string(c.reset));
        RkDialogRig rig(kStd);
        rig.engine.updateResults = {c.update};
        rig.engine.resetChipResult = c.reset;
        rig.Open().OnStart();
        // The reset is tried once in each case, after a failed update as well.
        EXPECT_EQ(rig.engine.Count("reset chip"), 1);
        EXPECT_EQ(Has(rig.owner.Reports(), "report " + std::to_string(RKERR_RESET_FAILED)),
                  c.reported);
        // The exit code follows the update alone. In the first row it stays RKERR_SUCCESS although
        // RKERR_RESET_FAILED was reported.
        EXPECT_EQ(rig.owner.ExitCode(), c.update);
        if (c.update == RKERR_SUCCESS) {
            EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusComplete));
        }
    }
}

// ---- after the chip reset ----------------------------------------------------------------------

bool Logged(const RkDialogRig& rig, std::string_view text) {
    const auto lines = rig.logger.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

struct ReturnCase {
    const char* name;
    int searchesToReturn;  // -1: never
    RkDeviceMode form;
    RkResult result;
    const char* line;
    std::uint64_t minWaitMs;
    std::uint64_t maxWaitMs;
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

const ReturnCase kReturns[] = {
    // Ends as soon as the player is back, not after a fixed 10 s.
    {"back at once", 1, RkDeviceMode::kModeHostlink, RKERR_SUCCESS,
     "The device restarted with firmware version 001.000.000.", 1000, 2000},
    {"back after five seconds", 5, RkDeviceMode::kModeHostlink, RKERR_SUCCESS,
     "The device restarted with firmware version", 5000, 6000},
    {"back in its limited form", 2, RkDeviceMode::kModeLimited, RKERR_SUCCESS,
     "The device restarted with firmware version", 2000, 3000},
    // Bounded, never shorter than the designed 10 s: the verified result stands, and the log
    // says that the player has not reappeared.
    {"never back", -1, RkDeviceMode::kModeHostlink, RKERR_SUCCESS,
     "The device has not reappeared within 30 seconds of the chip reset.",
     CRkUpdateRun::kReturnLimitMs, CRkUpdateRun::kReturnLimitMs + 2000},
    // Back, but in its boot ROM's form: the firmware does not start; no "Complete".
    {"back in recovery form", 1, RkDeviceMode::kModeRecovery, RKERR_NOT_NORMAL_FORM,
     "The device came back in recovery form, not in its normal form.", CRkUpdateRun::kReturnLimitMs,
     CRkUpdateRun::kReturnLimitMs + 2000},
};

class AfterTheReset : public testing::TestWithParam<ReturnCase> {};

TEST_P(AfterTheReset, TheRunWaitsForThePlayerToComeBack) {
    const ReturnCase& c = GetParam();
    RkDialogRig rig(kStd);
    rig.engine.searchesToReturn = c.searchesToReturn;
    rig.engine.formAfterReset = c.form;
    CRkUpdaterDlg& dlg = rig.Open();
    const std::uint64_t start = rig.clock.NowMs();
    dlg.OnStart();
    const std::uint64_t waited = rig.clock.NowMs() - start;
    EXPECT_TRUE(Logged(rig, "Waiting for the device to restart."));
    EXPECT_TRUE(Logged(rig, c.line));
    EXPECT_GE(waited, c.minWaitMs);
    EXPECT_LT(waited, c.maxWaitMs + CRkUpdaterDlg::kMediaRemovedMs);
    EXPECT_EQ(rig.owner.ExitCode(), c.result);
    if (c.result == RKERR_SUCCESS) {
        EXPECT_TRUE(rig.owner.Reports().empty());
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusComplete));
    } else {
        EXPECT_EQ(rig.owner.Reports(),
                  std::vector<std::string>{"report " + std::to_string(c.result)});
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusError));
    }
    // A search a second, no more.
    EXPECT_LE(rig.engine.Count("find again"), static_cast<int>(waited / 1000) + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterTheReset, testing::ValuesIn(kReturns),
                         [](const auto& p) { return RkTestName(p.param.name); });

// A reset that hangs: the player never leaves the bus, so it has not restarted, however it
// answers. Told as a refused reset is; the update is on the player.
TEST(Run, APlayerThatNeverLeftTheBusHasNotRestarted) {
    RkDialogRig rig(kStd);
    rig.engine.resetChipResult = RKERR_DEVICE_IO;
    rig.engine.resetHangs = true;
    CRkUpdaterDlg& dlg = rig.Open();
    const std::uint64_t start = rig.clock.NowMs();
    dlg.OnStart();
    EXPECT_GE(rig.clock.NowMs() - start, CRkUpdateRun::kReturnLimitMs);
    EXPECT_TRUE(
        Logged(rig, "The device did not restart after the chip reset; it never left the bus."));
    EXPECT_FALSE(Logged(rig, "The device restarted"));
    EXPECT_EQ(rig.owner.Reports(), std::vector<std::string>{"report -66"});
    EXPECT_EQ(rig.owner.ExitCode(), RKERR_SUCCESS);
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusComplete));
}

// No reset sent (it was refused, or the run ended before it): nothing to wait for; a good run
// keeps the designed 10 s before "Complete". A failed run does not wait.
TEST(Run, WithoutAResetThereIsNoWaitForThePlayer) {
    for (const bool fail : {false, true}) {
        RkDialogRig rig(kStd);
        rig.engine.resetChipResult = RKERR_SCSI_COMMAND;
        if (fail) {
            rig.engine.updateResults = {RKERR_VERIFY_FAILED};
        }
        CRkUpdaterDlg& dlg = rig.Open();
        const std::uint64_t start = rig.clock.NowMs();
        dlg.OnStart();
        const std::uint64_t waited = rig.clock.NowMs() - start;
        EXPECT_EQ(rig.engine.Count("find again"), 0);
        EXPECT_FALSE(Logged(rig, "Waiting for the device to restart."));
        if (fail) {
            EXPECT_LT(waited, CRkUpdaterDlg::kCompleteDelayMs);
        } else {
            EXPECT_GE(waited, CRkUpdaterDlg::kCompleteDelayMs);
        }
    }
}

TEST(Run, PlayerWithMediaStillToSetUpIsUpdated) {
    RkDialogRig rig(kStd);
    rig.engine.runMode = RkDeviceMode::kModeUpdater;
    // The search returns an error here and the run must still go on, because a player in updater
    // mode was found. Compare "run search fails" above, where an error without a player ends the
    // run.
    rig.engine.runResult = RKERR_MEDIA_NOT_INITIALIZED;
    rig.Open().OnStart();
    EXPECT_EQ(rig.engine.Updates().size(), 1u);
    EXPECT_EQ(rig.owner.ExitCode(), 0);
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusComplete));
}

TEST(Run, QuitDuringTheRunSearchEndsQuietly) {
    RkDialogRig rig(kStd);
    rig.engine.onInit = [&](bool duringRun) {
        // The search made on opening passes through this hook too. Quitting there would end the
        // test before the run had begun.
        if (duringRun) {
            rig.engine.Quit()->Set();
        }
    };
    // Without the quit this result would be reported and become the exit code, as in the failure
    // table. The empty report list shows that the quit takes precedence.
    rig.engine.runResult = RKERR_DEVICE_NOT_FOUND;
    rig.Open().OnStart();
    EXPECT_TRUE(rig.engine.Updates().empty());
    EXPECT_EQ(rig.owner.ExitCode(), 0);
    EXPECT_TRUE(rig.owner.Reports().empty());
}

// A settings file that cannot be deleted, or a root that cannot be listed, is reported on its
// own and logged; the run still succeeds.
TEST(Run, UndeletableSettingsFileIsReportedAndTheRunGoesOn) {
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "file refused" : "root not listed");
        RkDialogRig rig(kStd);
        rig.engine.settingsFileExists = exists;
        rig.engine.deleteError = rk::kSysErrAccess;
        rig.Open().OnStart();
        EXPECT_TRUE(Has(rig.engine.Calls(), "delete SETTINGS.DAT on E"));
        EXPECT_TRUE(Has(rig.engine.Calls(), "record -59/13"));
        EXPECT_EQ(rig.owner.Reports(), std::vector<std::string>{"report -59"});
        EXPECT_EQ(rig.owner.ExitCode(), 0);
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusComplete));
        const auto lines = rig.logger.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("SETTINGS.DAT") != std::string::npos;
        }));
    }
}

// The settings file is deleted once the run has let go of the volume (while it holds it locked
// the volume's files cannot be reached), before the chip reset.
TEST(Run, SettingsFileIsDeletedAfterTheUnlock) {
    RkDialogRig rig(kStd);
    rig.engine.settingsFileExists = true;
    rig.Open().OnStart();
    const auto calls = rig.engine.Calls();
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    ASSERT_TRUE(Has(calls, "delete SETTINGS.DAT on E"));
    EXPECT_LT(at("after"), at("delete SETTINGS.DAT on E"));
    EXPECT_LT(at("delete SETTINGS.DAT on E"), at("reset chip"));
    EXPECT_TRUE(rig.owner.Reports().empty());
}

TEST(Run, FormattedDataAreaKeepsNoSettingsFileToDelete) {
    RkDialogRig rig(kStd, "/format");
    // The file is there to be found, so the missing delete call can only come from /format.
    rig.engine.settingsFileExists = true;
    rig.Open().OnStart();
    EXPECT_FALSE(Has(rig.engine.Calls(), "delete SETTINGS.DAT on E"));
}

// The player must be put into recovery mode by hand: the dialog waits for it with a new search.
TEST(Run, RecoveryModeByHandStartsANewSearch) {
    RkDialogRig rig(kStd);
    rig.engine.updateResults = {RKERR_NEEDS_RECOVERY_MODE};
    CRkUpdaterDlg& dlg = rig.Open();
    dlg.OnStart();
    // The exit code is set as for a failure, yet the status asks for the device instead of showing
    // "Error", and the search worker runs again.
    EXPECT_EQ(rig.owner.ExitCode(), RKERR_NEEDS_RECOVERY_MODE);
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusConnectDevice));
    EXPECT_FALSE(rig.view.Enabled(RkDlgCtl::kStart));
    EXPECT_TRUE(dlg.IsSearchWorkerRunning());
    EXPECT_FALSE(Has(rig.details.Calls(), "after run E"));

    // Set before the device change is announced, since the new search reads this mode.
    // WaitForSearches must come before the checks, because the search runs on a worker.
    rig.engine.idleMode = RkDeviceMode::kModeUpdater;
    dlg.OnDeviceChange();
    dlg.WaitForSearches();
    // "init 0" is a search outside a run, "init 1" one during it. The two here are the search on
    // opening and the one after the device change.
    EXPECT_EQ(rig.engine.Count("init 0"), 2);
    EXPECT_TRUE(rig.view.Enabled(RkDlgCtl::kStart));
}

struct LockCase {
    const char* commandLine;
    bool stops;
};

// A destructive run needs the volume for itself; a download-only run does not.
TEST(Run, FailedLockStopsOnlyARunThatErasesOrFormats) {
    for (const LockCase c :
         {LockCase{"/erasemedia", true}, LockCase{"/format", true}, LockCase{"", false}}) {
        SCOPED_TRACE(c.commandLine);
        RkDialogRig rig(kStd, c.commandLine);
        rig.engine.beforeResult = RKERR_LOCK_DRIVE;
        rig.Open().OnStart();
        EXPECT_EQ(rig.engine.Updates().empty(), c.stops);
        EXPECT_EQ(rig.owner.ExitCode(), c.stops ? RKERR_LOCK_DRIVE : 0);
        // The closing call comes once in each case, even when the failed lock kept Update from
        // being called.
        EXPECT_EQ(rig.engine.Count("after"), 1);
    }
}

// ---- the data area's files through a format nobody asked for -----------------------------------

// A new allocation formats the data area: its files are kept when they can be; when they cannot,
// an unattended run stops before the update with its own code and an interactive one asks, in
// the minimal layout too, saying how much would be lost. A format asked for keeps nothing.
TEST(Run, FilesThatCannotBeKeptStopOrAskBeforeTheUpdate) {
    struct Case {
        const char* name;
        RkDialogLayout layout;
        const char* commandLine;
        bool keepable;
        int answer;
        RkResult exitCode;
        bool updated;
        const char* keep;  // the choice handed to the engine, "" when none
        bool asked;
    };
    const RkDialogLayout kMin = RkDialogLayout::kMinimal;
    const Case cases[] = {
        {"room for the copies", kMin, "/autoall", true, 0, RKERR_SUCCESS, true, "keep 1", false},
        {"unattended without room", kMin, "/autoall", false, 0, RKERR_DATA_NOT_KEPT, false, "",
         false},
        {"minimal layout asks, No", kMin, "", false, kNo, RKERR_SUCCESS, false, "", true},
        {"minimal layout asks, Yes", kMin, "", false, 6, RKERR_SUCCESS, true, "keep 0", true},
        {"standard layout asks, No", kStd, "", false, kNo, RKERR_SUCCESS, false, "", true},
        {"format asked for", kMin, "/autoall /format", false, 0, RKERR_SUCCESS, true, "keep 0",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RkDialogRig rig(c.layout, c.commandLine);
        rig.engine.reallocNeeded = true;
        rig.engine.survey.files = 312;
        rig.engine.survey.bytes = 12900000;
        if (!c.keepable) {
            rig.engine.survey.why = "this computer has 1.0 MiB free";
        }
        if (c.answer != 0) {
            // The standard layout first asks whether the erase may format.
            rig.view.Answer(c.layout == kStd ? std::initializer_list<int>{6, c.answer}
                                             : std::initializer_list<int>{c.answer});
        }
        rig.Open().OnStart();
        EXPECT_EQ(rig.owner.ExitCode(), c.exitCode);
        EXPECT_EQ(!rig.engine.Updates().empty(), c.updated);
        EXPECT_EQ(rig.engine.Count("keep 1") + rig.engine.Count("keep 0"), *c.keep ? 1 : 0);
        if (*c.keep) {
            EXPECT_EQ(rig.engine.Count(c.keep), 1);
        }
        const std::vector<std::string> questions = rig.Questions();
        const bool asked = !questions.empty() &&
                           questions.back().find("12.3 MiB in 312 files") != std::string::npos;
        EXPECT_EQ(asked, c.asked);
    }
}

// Before Start the window tells of an erase nobody asked for, and that the files are kept; the
// warning line warns again once the run starts. A format asked for, or a player whose allocation
// stays, shows nothing.
TEST(Run, TheWindowTellsBeforeStartThatTheErasedFilesAreKept) {
    struct Case {
        const char* commandLine;
        bool reallocation;
        bool corrupt;
        bool told;
    };
    for (const Case c : {Case{"", true, false, true}, Case{"", false, true, true},
                         Case{"/format", true, false, false}, Case{"", false, false, false}}) {
        SCOPED_TRACE(std::string(c.commandLine) + (c.reallocation ? " reallocation" : "") +
                     (c.corrupt ? " corrupt" : ""));
        RkDialogRig rig(RkDialogLayout::kMinimal, c.commandLine);
        rig.engine.reallocNeeded = c.reallocation;
        rig.engine.corrupt = c.corrupt;
        CRkUpdaterDlg& dlg = rig.Open();
        EXPECT_EQ(rig.view.Shown(RkDlgCtl::kWarning), c.told);
        if (c.told) {
            EXPECT_EQ(rig.view.Text(RkDlgCtl::kWarning), rig.Text(RkDlgText::kKeepNotice));
        }
        rig.view.Answer({6});
        dlg.OnStart();
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kWarning), rig.Text(RkDlgText::kWarning));
    }
}

// ---- the second pass ----------------------------------------------------------------------------

// The run the dialog asked for was a plain download, but the engine resumed an earlier erasing
// run: the second pass follows the run as it was carried out.
TEST(Run, AResumedErasingRunGetsItsSecondPass) {
    RkDialogRig rig(kStd);
    rig.engine.major = 6;
    rig.engine.features = 0x0100;
    // The options the engine says it carried out. The dialog asked for 0x0101, and 0x010F is what
    // an /erasemedia run asks for, so the second update with 0x00C0 must depend on this value and
    // not on the request.
    rig.engine.runOptions = 0x010F;
    rig.Open().OnStart();
    EXPECT_EQ(rig.engine.Updates(), (std::vector<RkUpdateOptions>{0x0101, 0x00C0}));
    EXPECT_EQ(rig.engine.Count("reset updater"), 1);
    EXPECT_EQ(rig.owner.ExitCode(), RKERR_SUCCESS);
}

// One course of the second pass: the updater is reset, the player is polled until it returns, and
// a second update follows if there is something to initialise.
struct SecondPassCase {
    const char* name;
    RkResult resetResult;
    int pollsToUpdater;  // -1: the player never comes back
    // The minor version the player shows after the reset. With 1 the second update is sent; with 0
    // it is skipped and the run still succeeds.
    std::uint8_t minorAfter;
    // The options of each expected Update call, in order; a single entry means that the second
    // pass sent none.
    std::vector<RkUpdateOptions> updates;
    RkResult result;
};

void PrintTo(const SecondPassCase& c, std::ostream* os) {
    *os << c.name;
}

const SecondPassCase kSecondPasses[] = {
    {"stores initialised", RKERR_SUCCESS, 3, 1, {0x010F, 0x00C0}, RKERR_SUCCESS},
    {"nothing to initialise", RKERR_SUCCESS, 1, 0, {0x010F}, RKERR_SUCCESS},
    {"reset refused", RKERR_NO_RESPONSE, 1, 1, {0x010F}, RKERR_NO_RESPONSE},
    {"never comes back", RKERR_SUCCESS, -1, 1, {0x010F}, RKERR_RECONNECT_DEVICE},
};

class SecondPass : public testing::TestWithParam<SecondPassCase> {};

TEST_P(SecondPass, AfterAnEraseOfANewProtocolPlayer) {
    const SecondPassCase& c = GetParam();
    RkDialogRig rig(kStd, "/erasemedia");
    rig.engine.major = 6;
    rig.engine.features = 0x0100;
    rig.engine.resetUpdaterResult = c.resetResult;
    rig.engine.pollsToUpdater = c.pollsToUpdater;
    rig.engine.minorAfterReset = c.minorAfter;
    CRkUpdaterDlg& dlg = rig.Open();
    // Read after Open, so that the time measured below belongs to OnStart alone.
    const std::uint64_t start = rig.clock.NowMs();
    dlg.OnStart();
    EXPECT_EQ(rig.engine.Updates(), c.updates);
    EXPECT_EQ(rig.owner.ExitCode(), c.result);
    EXPECT_EQ(rig.engine.Count("after"), 1);
    if (c.pollsToUpdater < 0) {
        // Bounded: 180 s of host time, polled every 500 ms.
        const std::uint64_t waited = rig.clock.NowMs() - start;
        EXPECT_GE(waited, CRkUpdaterDlg::kUpdaterLimitMs);
        // The 20 s on top leave room for the other steps of the run.
        EXPECT_LT(waited, CRkUpdaterDlg::kUpdaterLimitMs + 20000);
        // One init is the run's own search and the other 359 are polls, one fewer than 180000 /
        // 500 = 360.
        EXPECT_EQ(rig.engine.Count("init 1"), 1 + 359);
    }
    if (c.resetResult != RKERR_SUCCESS) {
        // A refused reset ends the pass at once: the single init is the run's own search, with no
        // polling after it.
        EXPECT_EQ(rig.engine.Count("init 1"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondPass, testing::ValuesIn(kSecondPasses),
                         [](const auto& p) { return RkTestName(p.param.name); });

// ---- a question answered No after the run had reset the player ----------------------------------

TEST(Run, DeclinedAfterTheRunResetThePlayerIsAFailure) {
    struct Case {
        RkDeviceMode idle;
        RkDeviceMode run;
        RkResult result;
    };
    // In the first row the mode changes from limited to updater, so the run has already reset the
    // player and a No leaves it changed: an error. In the second row the mode is hostlink before
    // and during the run, so the No ends as "Complete" with exit code 0.
    for (const Case c :
         {Case{RkDeviceMode::kModeLimited, RkDeviceMode::kModeUpdater, RKERR_RECONNECT_DEVICE},
          Case{RkDeviceMode::kModeHostlink, RkDeviceMode::kModeHostlink, 0}}) {
        RkDialogRig rig(kStd);
        rig.engine.idleMode = c.idle;
        rig.engine.runMode = c.run;
        rig.engine.corrupt = true;
        // The answer must be queued before OnStart, which asks the question and returns only when
        // the run is over.
        rig.view.Answer({kNo});
        rig.Open().OnStart();
        EXPECT_TRUE(rig.engine.Updates().empty());
        EXPECT_EQ(rig.owner.ExitCode(), c.result);
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus),
                  rig.Status(c.result == 0 ? kStatusComplete : kStatusError));
    }
}

// ---- after the run ------------------------------------------------------------------------------

TEST(Run, AfterRunRefreshReadsThePlayersDataVolume) {
    RkDialogRig rig(RkDialogLayout::kMinimal);
    // Differs from the rig's usual E, so the check proves that the letter comes from the engine.
    rig.engine.letter = 'F';
    rig.Open().OnStart();
    EXPECT_TRUE(Has(rig.details.Calls(), "after run F"));
    EXPECT_TRUE(Has(rig.details.Calls(), "dump full"));
}

TEST(Run, DatabaseNoticeAfterAnEraseOfAnOlderChip) {
    struct Case {
        const char* commandLine;
        std::uint16_t chip;
        bool notice;
    };
    for (const Case c :
         {Case{"/erasemedia", 0x3700, true}, Case{"", 0x3700, false},
          Case{"/erasemedia /autoquit", 0x3700, false}, Case{"/erasemedia", 0xFFFF, false}}) {
        SCOPED_TRACE(c.commandLine);
        RkDialogRig rig(kStd, c.commandLine);
        rig.engine.chipId = c.chip;
        rig.Open().OnStart();
        const auto boxes = rig.view.Boxes();
        const bool shown = std::any_of(boxes.begin(), boxes.end(), [&](const RkAskedBox& b) {
            return b.kind == kMsgInformation && b.text == rig.Text(3636);
        });
        EXPECT_EQ(shown, c.notice);
    }
}

TEST(Run, AutoquitClosesAfterEveryRun) {
    for (const bool fail : {false, true}) {
        RkDialogRig rig(kStd, "/autoquit", /*modal=*/false);
        if (fail) {
            rig.engine.updateResults = {RKERR_VERIFY_FAILED};
        }
        rig.Open().OnStart();
        // A dialog opened non-modally must end with kDestroy, whether the update succeeded or
        // failed.
        EXPECT_EQ(rig.view.Ended(), RkDialogEnd::kDestroy);
    }
}

}  // namespace
