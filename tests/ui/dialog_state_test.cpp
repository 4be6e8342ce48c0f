// The dialog's states as its controls show them, the controls of each layout, the progress
// display, and how the dialog ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "tests/ui/dialog_doubles.h"

namespace {

const RkDialogLayout kStd = RkDialogLayout::kStandard;
const RkDialogLayout kAdv = RkDialogLayout::kAdvanced;
const RkDialogLayout kMin = RkDialogLayout::kMinimal;

// Start, Close, Show details (enabled state), the option controls (Format), status text.
struct Snapshot {
    bool start;
    bool close;
    bool details;
    bool options;
    std::string status;
    // Comparing all five members at once lets one EXPECT_EQ check a whole dialog state. A member
    // added later joins the comparison by itself, but Take and the printer have to be extended by
    // hand.
    bool operator==(const Snapshot&) const = default;
};

// gtest finds this operator by argument-dependent lookup and prints both snapshots when they
// differ. It has to stay in the namespace of Snapshot.
std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    return os << "start " << s.start << " close " << s.close << " details " << s.details
              << " options " << s.options << " status '" << s.status << "'";
}

// The values are matched to the members by position. Four of them are bool, so a swapped pair
// would still compile and compare the wrong controls.
Snapshot Take(const CRkRecordingView& v) {
    return {v.Enabled(RkDlgCtl::kStart), v.Enabled(RkDlgCtl::kClose),
            v.Enabled(RkDlgCtl::kShowDetails), v.Enabled(RkDlgCtl::kFormat),
            v.Text(RkDlgCtl::kStatus)};
}

// The test calls InitControls, OnInitDialog and OnStart itself instead of rig.Open(), so that it
// can look at the controls between the steps.
TEST(DialogStates, FromStartingToFinished) {
    RkDialogRig rig(kAdv);
    CRkUpdaterDlg& dlg = rig.Dlg();
    dlg.InitControls();
    // Starting: Show details is hidden for good in this product.
    EXPECT_EQ(Take(rig.view), (Snapshot{false, true, false, false, ""}));
    // Being hidden is separate from being disabled: the Ready and Finished snapshots below expect
    // this button enabled.
    EXPECT_FALSE(rig.view.Shown(RkDlgCtl::kShowDetails));

    // The search runs on a worker, so the snapshot written in onInit and its later read both take
    // this lock.
    std::mutex m;
    std::optional<Snapshot> searching;
    std::optional<Snapshot> updating;
    bool blinking = false;
    rig.engine.onInit = [&](bool duringRun) {
        const std::lock_guard lock(m);
        // Only the first search outside a run is kept. A search made during the run would show the
        // busy state instead.
        if (!duringRun && !searching) {
            searching = Take(rig.view);
        }
    };
    // This hook is called while OnStart is working, the one moment when the busy state can be
    // seen. Its results are read after OnStart has returned.
    rig.engine.onUpdate = [&] {
        updating = Take(rig.view);
        blinking = rig.view.Blinking() && rig.view.Shown(RkDlgCtl::kWarning);
        dlg.OnCancel();  // ignored while busy
    };
    // The hooks have to be in place before this call, because the first search starts from here.
    dlg.OnInitDialog();
    dlg.WaitForSearches();
    {
        const std::lock_guard lock(m);
        ASSERT_TRUE(searching);
        // Searching differs from Starting in the status text alone: Close is still the only
        // enabled control.
        EXPECT_EQ(*searching, (Snapshot{false, true, false, false, rig.Status(kStatusSearching)}));
    }
    // Ready.
    EXPECT_EQ(Take(rig.view), (Snapshot{true, true, true, true, rig.Status(kStatusReady)}));

    dlg.OnStart();
    ASSERT_TRUE(updating);
    // Close is disabled as well here, unlike during the search.
    EXPECT_FALSE(updating->start || updating->close || updating->details || updating->options);
    EXPECT_TRUE(blinking);
    // The OnCancel call made inside the update must have left no ending behind.
    EXPECT_FALSE(rig.view.Ended());
    // Finished.
    EXPECT_EQ(Take(rig.view), (Snapshot{false, true, true, false, rig.Status(kStatusComplete)}));
    EXPECT_FALSE(rig.view.Shown(RkDlgCtl::kWarning));
    EXPECT_FALSE(rig.view.Blinking());
    // With the worker gone, no later search can turn Start back on in the finished dialog.
    EXPECT_FALSE(dlg.IsSearchWorkerRunning());
}

// The mode and the two results are what the doubles deliver; start, statusId and report are what
// the dialog must then show. A null report means that the owner must receive none.
struct SearchCase {
    const char* name;
    RkDeviceMode mode;
    RkResult searchResult;
    RkResult versions;
    bool start;
    int statusId;  // 0: empty
    const char* report;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

// Start needs both a usable mode and readable versions. A player in recovery mode is found but
// still gets the request to connect, and unreadable versions leave the searching text standing.
const SearchCase kSearches[] = {
    {"no player", RkDeviceMode::kModeNone, RKERR_SUCCESS, RKERR_SUCCESS, false,
     kStatusConnectDevice, nullptr},
    {"recovery mode", RkDeviceMode::kModeRecovery, RKERR_SUCCESS, RKERR_SUCCESS, false,
     kStatusConnectDevice, nullptr},
    {"failed search", RkDeviceMode::kModeNone, RKERR_DEVICE_NOT_FOUND, RKERR_SUCCESS, false,
     kStatusConnectDevice, "report -22"},
    {"versions unreadable", RkDeviceMode::kModeHostlink, RKERR_SUCCESS, RKERR_VERSIONS_UNKNOWN,
     false, kStatusSearching, nullptr},
    {"hostlink player", RkDeviceMode::kModeHostlink, RKERR_SUCCESS, RKERR_SUCCESS, true,
     kStatusReady, nullptr},
};

class SearchOutcome : public testing::TestWithParam<SearchCase> {};

// What one idle search leaves on the dialog; whatever it found, no device stays open.
TEST_P(SearchOutcome, SetsStartAndStatus) {
    const SearchCase& c = GetParam();
    RkDialogRig rig(kStd);
    // The search runs inside rig.Open(), so the doubles are set up before it.
    rig.engine.idleMode = c.mode;
    rig.engine.idleResult = c.searchResult;
    rig.details.versionsResult = c.versions;
    rig.Open();
    EXPECT_EQ(rig.view.Enabled(RkDlgCtl::kStart), c.start);
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(c.statusId));
    // A device that was found is closed exactly once, even when it is of no use: recovery mode
    // expects 1 close with Start disabled, no player expects 0.
    EXPECT_EQ(rig.engine.Count("close"), c.mode == RkDeviceMode::kModeNone ? 0 : 1);
    EXPECT_EQ(rig.engine.GetMode(), RkDeviceMode::kModeNone);
    const auto reports = rig.owner.Reports();
    if (c.report != nullptr) {
        EXPECT_EQ(reports, std::vector<std::string>{c.report});
    } else {
        EXPECT_TRUE(reports.empty());
    }
}

// gtest accepts only letters, digits and underscores in these names, and the case names contain
// spaces, so they pass through RkTestName.
INSTANTIATE_TEST_SUITE_P(Cases, SearchOutcome, testing::ValuesIn(kSearches),
                         [](const auto& p) { return RkTestName(p.param.name); });

// A status the engine set during the search stays; the empty status replaces it and no
// "Please connect device" follows.
TEST(DialogStates, EnginesOwnStatusIsNotOverwrittenWithConnectDevice) {
    RkDialogRig rig(kStd);
    rig.engine.idleMode = RkDeviceMode::kModeNone;
    // The status is set while the search is still going on, before the dialog handles its result.
    // Without it, this mode would end in the connect text, as in the "no player" case above.
    rig.engine.onInit = [&](bool) { rig.engine.Progress()->SetStatus(kStatusError, 1); };
    rig.Open();
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(1));
}

// The minimal and standard layouts never address a control they lack, through a whole run.
TEST(DialogLayouts, OnlyTheLayoutsControlsAreAddressed) {
    for (const RkDialogLayout layout : {kMin, kStd}) {
        RkDialogRig rig(layout, "/erasemedia");
        rig.engine.major = 6;
        rig.engine.features = 0x0100;
        CRkUpdaterDlg& dlg = rig.Open();
        dlg.OnStart();
        // In the advanced layout this call fills the mode and protocol fields, so it belongs among
        // the calls checked here.
        dlg.ShowDeviceMode();
        for (const int id : rig.view.Touched()) {
            EXPECT_TRUE(dlg.HasControl(id)) << "control " << id;
        }
        // This also shows that the recording works: the standard layout must have touched its task
        // bar, so its absence in the minimal layout means something.
        const bool hasTaskBar = rig.view.Touched().count(RkDlgCtl::kTaskBar) != 0;
        EXPECT_EQ(hasTaskBar, layout == kStd);
    }
}

TEST(DialogLayouts, AdvancedLayoutFillsItsLists) {
    RkDialogRig rig(kAdv, "/format");
    // The configuration is set before Open, which fills the list and makes the selection.
    rig.config.SetFileSystem(1);
    rig.Open();
    const auto fs = rig.view.List(RkDlgCtl::kFileSystem);
    ASSERT_EQ(fs.size(), 3u);
    // An entry pairs its label with a data value. The selection is read back through that value,
    // which must be the configured 1.
    EXPECT_EQ(fs[1], (std::pair<std::string, int>{"FAT", 1}));
    EXPECT_EQ(rig.view.GetSelectedData(RkDlgCtl::kFileSystem), 1);
    // No language records: the language choice is hidden.
    EXPECT_FALSE(rig.view.Shown(RkDlgCtl::kLanguage));
    EXPECT_FALSE(rig.view.Shown(RkDlgCtl::kLanguageLabel));
    EXPECT_EQ(rig.view.Bar(RkDlgCtl::kTaskBar).upper, 16);
}

// ---- progress -----------------------------------------------------------------------------------

TEST(DialogProgress, TaskBarOutsideAndAfterARun) {
    struct Case {
        RkDialogLayout layout;
        int statusId;
        bool afterARun;  // Begin and End came before the status
        int pos;
    };
    constexpr int kFull = static_cast<int>(CRkProgressModel::kScale);
    for (const Case c :
         {Case{kStd, kStatusComplete, false, 0}, Case{kStd, kStatusError, false, 0},
          Case{kStd, kStatusComplete, true, kFull}, Case{kStd, kStatusError, true, kFull},
          Case{kStd, kStatusReady, true, 0}, Case{kStd, kStatusSearching, true, 0},
          Case{kMin, kStatusComplete, true, 0}}) {
        RkDialogRig rig(c.layout);
        CRkUpdaterDlg& dlg = rig.Dlg();
        if (c.afterARun) {
            dlg.Begin();
            dlg.End();
        }
        dlg.SetTotalSteps(40);  // not busy: no plan, the bar keeps its range
        rig.view.SetBarPos(RkDlgCtl::kTaskBar, 0);
        dlg.SetStatus(c.statusId, 1);
        const RkBar bar = rig.view.Bar(RkDlgCtl::kTaskBar);
        EXPECT_EQ(bar.steps, 0) << c.statusId;  // the task bar is set, never stepped
        // A run's final status fills the bar even after End: the run lasts until its outcome.
        EXPECT_EQ(bar.pos, c.pos) << c.statusId;
    }
}

TEST(DialogProgress, DuringARunTheTaskBarShowsTheProgressModel) {
    RkDialogRig rig(kStd);
    rig.engine.onUpdate = [&] {
        EXPECT_EQ(rig.view.Bar(RkDlgCtl::kTaskBar).upper,
                  static_cast<int>(CRkProgressModel::kScale));
        const int before = rig.view.Bar(RkDlgCtl::kTaskBar).pos;
        rig.engine.Progress()->SetStatus(kStatusErasing, 3);
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kStatus), rig.Status(kStatusErasing));
        // A transfer moves the bar and shows its bytes under it.
        rig.engine.Progress()->SetTransferSize(2 << 20);
        rig.engine.Progress()->Transferred(1 << 20);
        EXPECT_GT(rig.view.Bar(RkDlgCtl::kTaskBar).pos, before);
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kProgressDetail), "1.0 MiB / 2.0 MiB");
        // The activity bar belongs to the animation: its range stays.
        EXPECT_EQ(rig.view.Bar(RkDlgCtl::kActivityBar).upper, 12);
    };
    rig.Open().OnStart();
    EXPECT_EQ(rig.engine.Updates().size(), 1u);
    EXPECT_EQ(rig.view.Bar(RkDlgCtl::kTaskBar).pos, static_cast<int>(CRkProgressModel::kScale));
    EXPECT_EQ(rig.view.Bar(RkDlgCtl::kTaskBar).steps, 0);
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kProgressDetail), "");
}

TEST(DialogProgress, ShowDeviceModeInTheAdvancedLayout) {
    struct Case {
        RkDeviceMode mode;
        const char* text;
        const char* protocol;
    };
    for (const Case c :
         {Case{RkDeviceMode::kModeMtp, "MTP", ""}, Case{RkDeviceMode::kModeRecovery, "RCV", ""},
          Case{RkDeviceMode::kModeLimited, "LIM", ""},
          Case{RkDeviceMode::kModeHostlink, "MSC", "5.0"},
          Case{RkDeviceMode::kModeUpdater, "UPD", "5.0"}}) {
        RkDialogRig rig(kAdv);
        rig.engine.idleMode = c.mode;
        rig.engine.onInit = [&](bool) { rig.engine.Progress()->ShowDeviceMode(); };
        rig.Open();
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kModeValue), c.text);
        EXPECT_EQ(rig.view.Text(RkDlgCtl::kProtocolValue), c.protocol);
        EXPECT_EQ(rig.view.Enabled(RkDlgCtl::kProtocolCaption), *c.protocol != '\0');
    }
}

// ---- ending -------------------------------------------------------------------------------------

TEST(DialogEnd, CloseAndCancelEndAsTheDialogRuns) {
    struct Case {
        bool modal;
        bool cancel;
        RkDialogEnd end;
    };
    for (const Case c :
         {Case{true, false, RkDialogEnd::kOk}, Case{true, true, RkDialogEnd::kCancel},
          Case{false, false, RkDialogEnd::kDestroy}, Case{false, true, RkDialogEnd::kDestroy}}) {
        RkDialogRig rig(kStd, "", c.modal);
        CRkUpdaterDlg& dlg = rig.Open();
        c.cancel ? dlg.OnCancel() : dlg.OnClose();
        EXPECT_EQ(rig.view.Ended(), c.end);
        EXPECT_FALSE(dlg.IsSearchWorkerRunning());
        // Closed: late reports of the engine change nothing.
        const std::size_t changes = rig.view.Changes();
        dlg.SetStatus(kStatusError, 1);
        dlg.Step();
        dlg.ShowDeviceMode();
        EXPECT_EQ(rig.view.Changes(), changes);
    }
}

}  // namespace
