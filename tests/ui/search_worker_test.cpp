// The search worker's rules: one search per trigger, none while one is pending, 3 s of host
// time after a device change, none after Start, and the engine never used by two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/ui/dialog_doubles.h"

namespace {

const RkDialogLayout kStd = RkDialogLayout::kStandard;

// Holds the engine's idle searches until released.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void AwaitWaiter() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting > 0; });
    }
    void Open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

TEST(SearchWorker, DeviceChangesWhileASearchIsPendingStartNoOther) {
    RkDialogRig rig(kStd);
    Gate gate;
    rig.engine.onInit = [&](bool) { gate.Wait(); };
    CRkUpdaterDlg& dlg = rig.Dlg();
    dlg.OnInitDialog();
    gate.AwaitWaiter();  // the first search is under way
    for (int i = 0; i < 5; ++i) {
        dlg.OnDeviceChange();
    }
    gate.Open();
    dlg.WaitForSearches();
    EXPECT_EQ(rig.engine.Count("init 0"), 1);
    EXPECT_TRUE(rig.view.Enabled(RkDlgCtl::kStart));

    // Once it has finished, a change starts the next search, 3 s of host time later.
    std::uint64_t searchedAt = 0;
    rig.engine.onInit = [&](bool) { searchedAt = rig.clock.NowMs(); };
    const std::uint64_t changedAt = rig.clock.NowMs();
    dlg.OnDeviceChange();
    dlg.WaitForSearches();
    EXPECT_EQ(rig.engine.Count("init 0"), 2);
    EXPECT_GE(searchedAt - changedAt, CRkUpdaterDlg::kDeviceChangeDelayMs);
    EXPECT_TRUE(rig.view.Enabled(RkDlgCtl::kStart));
    EXPECT_FALSE(rig.engine.Overlapped());
}

TEST(SearchWorker, AfterStartDeviceChangesTriggerNothing) {
    RkDialogRig rig(kStd);
    CRkUpdaterDlg& dlg = rig.Open();
    dlg.OnStart();
    EXPECT_FALSE(dlg.IsSearchWorkerRunning());
    dlg.OnDeviceChange();
    EXPECT_EQ(rig.engine.Count("init 0"), 1);
    EXPECT_FALSE(rig.view.Enabled(RkDlgCtl::kStart));
}

// Start pressed while the worker is still finishing a search: the run waits for it.
TEST(SearchWorker, StartWaitsUntilTheWorkerHasEnded) {
    RkDialogRig rig(kStd);
    CRkUpdaterDlg& dlg = rig.Open();
    Gate gate;
    rig.engine.onInit = [&](bool duringRun) {
        if (!duringRun) {
            gate.Wait();
        }
    };
    dlg.OnDeviceChange();
    gate.AwaitWaiter();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Open();
    });
    dlg.OnStart();
    release.join();
    EXPECT_FALSE(rig.engine.Overlapped());
    const auto calls = rig.engine.Calls();
    const auto idle = std::find(calls.rbegin(), calls.rend(), "close");
    const auto run = std::find(calls.begin(), calls.end(), "init 1");
    ASSERT_NE(run, calls.end());
    // The idle search had closed its device before the run searched.
    EXPECT_LT(calls.rend() - idle - 1, run - calls.begin());
    EXPECT_EQ(rig.engine.Updates().size(), 1u);
}

// Closing during a search: the engine's wait ends on the quit signal, and nothing on the
// dialog changes after that.
TEST(SearchWorker, CloseDuringASearchTouchesNoControlAfterwards) {
    RkDialogRig rig(kStd);
    std::size_t changesAtQuit = 0;
    std::mutex m;
    std::promise<void> searching;
    rig.engine.onInit = [&](bool) {
        searching.set_value();
        rig.engine.Quit()->Wait(rk::kRkNoTimeLimit);
        const std::lock_guard lock(m);
        changesAtQuit = rig.view.Changes();
    };
    CRkUpdaterDlg& dlg = rig.Dlg();
    dlg.OnInitDialog();
    searching.get_future().wait();
    dlg.OnClose();
    const std::lock_guard lock(m);
    EXPECT_EQ(rig.view.Changes(), changesAtQuit);
    EXPECT_EQ(rig.view.Ended(), RkDialogEnd::kOk);
    EXPECT_TRUE(rig.owner.Reports().empty());
}

// Show details drives the engine from the UI thread: the worker is stopped for the round, a
// device change that comes meanwhile is searched for afterwards (once), and a press that
// arrives while a search is pending is ignored.
TEST(SearchWorker, ShowDetailsHoldsTheWorkerAndCatchesUpAfterwards) {
    RkDialogRig rig(kStd);
    CRkUpdaterDlg& dlg = rig.Open();
    bool workerDuringRound = true;
    std::vector<std::string> callsInRound;
    rig.details.onShowDetails = [&] {
        workerDuringRound = dlg.IsSearchWorkerRunning();
        rig.engine.FindMscDevice();
        // A device change from the host's thread, and time enough for its delayed search.
        std::thread([&] { dlg.OnDeviceChange(); }).join();
        rig.clock.SleepMs(2 * CRkUpdaterDlg::kDeviceChangeDelayMs);
        rig.engine.CloseDevice();
        callsInRound = rig.engine.Calls();
    };
    dlg.OnShowDetails();
    EXPECT_FALSE(workerDuringRound);
    EXPECT_TRUE(dlg.IsSearchWorkerRunning()) << "the worker is back after the round";
    EXPECT_EQ(std::count(callsInRound.begin(), callsInRound.end(), "init 0"), 1)
        << "no search during the round";
    dlg.WaitForSearches();
    EXPECT_EQ(rig.engine.Count("init 0"), 2) << "the device change is searched for once";
    EXPECT_FALSE(rig.engine.Overlapped());
    EXPECT_TRUE(rig.view.Enabled(RkDlgCtl::kStart));

    // A later change is handled as usual.
    dlg.OnDeviceChange();
    dlg.WaitForSearches();
    EXPECT_EQ(rig.engine.Count("init 0"), 3);

    // A press queued while a search is under way does nothing.
    Gate gate;
    rig.engine.onInit = [&](bool) { gate.Wait(); };
    dlg.OnDeviceChange();
    gate.AwaitWaiter();
    dlg.OnShowDetails();
    gate.Open();
    dlg.WaitForSearches();
    auto details = rig.details.Calls();
    EXPECT_EQ(std::count(details.begin(), details.end(), "show details"), 1);
    EXPECT_FALSE(rig.engine.Overlapped());

    // Nor does one that the run's message pump hands over.
    rig.engine.onUpdate = [&] { dlg.OnShowDetails(); };
    dlg.OnStart();
    ASSERT_EQ(rig.engine.Updates().size(), 1u);
    details = rig.details.Calls();
    EXPECT_EQ(std::count(details.begin(), details.end(), "show details"), 1);
    EXPECT_EQ(rig.engine.Count("find msc"), 1);
}

struct AutoCase {
    const char* commandLine;
    RkDeviceMode mode;
    bool started;
    const char* report;  // nullptr: none
    bool closed;
};

// AutoStart presses Start once the search made it available, else gives up after 60 s.
TEST(SearchWorker, AutoStart) {
    for (const AutoCase c :
         {AutoCase{"/autostart", RkDeviceMode::kModeHostlink, true, nullptr, false},
          AutoCase{"/autostart", RkDeviceMode::kModeNone, false, nullptr, false},
          AutoCase{"/autoall", RkDeviceMode::kModeNone, false, "report -53", true},
          AutoCase{"/silent", RkDeviceMode::kModeNone, false, "report -53 log", true}}) {
        SCOPED_TRACE(c.commandLine);
        RkDialogRig rig(kStd, c.commandLine, /*modal=*/false);
        rig.engine.idleMode = c.mode;
        CRkUpdaterDlg& dlg = rig.Dlg();
        dlg.OnInitDialog();
        const std::uint64_t start = rig.clock.NowMs();
        EXPECT_EQ(dlg.AutoStart(), c.started);
        EXPECT_EQ(rig.engine.Updates().size(), c.started ? 1u : 0u);
        if (!c.started) {
            EXPECT_GE(rig.clock.NowMs() - start, 59000u);
        }
        const auto reports = rig.owner.Reports();
        if (c.report != nullptr) {
            EXPECT_EQ(reports, std::vector<std::string>{c.report});
            EXPECT_EQ(rig.owner.ExitCode(), RKERR_RECONNECT_DEVICE);
        } else {
            EXPECT_TRUE(reports.empty());
        }
        EXPECT_EQ(rig.view.Ended().has_value(), c.closed);
    }
}

}  // namespace
