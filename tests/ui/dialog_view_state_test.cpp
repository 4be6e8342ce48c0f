// What the windows share below their toolkits: the record of what the dialog asks back (bars
// keep their position inside the range and wrap when stepped past the end, a selection outside
// the list selects nothing, controls start enabled and unchecked) and the queue of changes for
// the UI thread (in order, one wake-up for a burst, nothing taken while closed).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ui/presenter/dialog_view_state.h"
#include "ui/presenter/ui_changes.h"

namespace {

TEST(DialogViewState, BarsStayInsideTheirRangeAndWrapWhenStepped) {
    CRkDialogViewState state;
    EXPECT_EQ(state.Bar(7).upper, 100);
    EXPECT_EQ(state.SetBarPos(7, 150).pos, 100);      // past the default range
    EXPECT_EQ(state.SetBarRange(7, 10, 20).pos, 20);  // a narrower range pulls the position in
    EXPECT_EQ(state.SetBarPos(7, 3).pos, 10);
    EXPECT_EQ(state.StepBar(7).pos, 11);
    EXPECT_EQ(state.FillBar(7).pos, 20);
    EXPECT_EQ(state.StepBar(7).pos, 10);  // past the upper end: back to the lower one
    // An upside-down range holds the position at its lower end.
    EXPECT_EQ(state.SetBarRange(8, 5, 2).pos, 5);
    EXPECT_EQ(state.SetBarPos(8, 9).pos, 5);
    const RkBarState bar = state.Bar(7);
    EXPECT_EQ(bar.lower, 10);
    EXPECT_EQ(bar.upper, 20);
    EXPECT_EQ(bar.pos, 10);
}

TEST(DialogViewState, ASelectionOutsideTheListSelectsNothing) {
    CRkDialogViewState state;
    EXPECT_EQ(state.GetSelectedData(3), -1);
    state.AddListEntry(3, 40);
    state.AddListEntry(3, 41);
    EXPECT_EQ(state.GetSelectedData(3), -1);  // nothing chosen by itself
    state.SelectListEntry(3, 1);
    EXPECT_EQ(state.GetSelectedData(3), 41);
    for (const int index : {2, -1, 99}) {
        state.SelectListEntry(3, 1);
        state.SelectListEntry(3, index);
        EXPECT_EQ(state.GetSelectedData(3), -1) << index;
    }
    state.SelectListEntry(3, 0);
    state.ClearList(3);
    EXPECT_EQ(state.GetSelectedData(3), -1);
    state.SelectListEntry(3, 0);  // the emptied list has no first entry
    EXPECT_EQ(state.GetSelectedData(3), -1);
}

TEST(DialogViewState, ControlsStartEnabledAndUnchecked) {
    CRkDialogViewState state;
    EXPECT_TRUE(state.IsEnabled(1));
    EXPECT_FALSE(state.IsChecked(1));
    state.Enable(1, false);
    state.SetCheck(1, true);
    EXPECT_FALSE(state.IsEnabled(1));
    EXPECT_TRUE(state.IsChecked(1));
    EXPECT_TRUE(state.IsEnabled(2));
    EXPECT_FALSE(state.Ended().has_value());
    state.SetEnded(RkDialogEnd::kCancel);
    EXPECT_EQ(state.Ended(), RkDialogEnd::kCancel);
}

TEST(UiChanges, RunInOrderWithOneWakeUpForWhatOtherThreadsHandOver) {
    using Pushed = CRkUiChanges::RkPushed;
    CRkUiChanges changes;
    std::string done;
    Pushed first{};
    Pushed second{};
    std::thread worker([&] {
        first = changes.Push([&] { done += 'a'; }, false);
        second = changes.Push([&] { done += 'b'; }, false);
    });
    worker.join();
    EXPECT_EQ(first, Pushed::kWake);
    EXPECT_EQ(second, Pushed::kQueued);  // the wake-up already asked for covers it
    // On the UI thread a change goes behind what others handed over.
    EXPECT_EQ(changes.Push([&] { done += 'c'; }, true), Pushed::kQueued);
    EXPECT_EQ(done, "");
    changes.Drain();
    EXPECT_EQ(done, "abc");
    // After the drain the next change from another thread wakes the UI thread again.
    EXPECT_EQ(changes.Push([&] { done += 'd'; }, false), Pushed::kWake);
    changes.Drain();
    EXPECT_EQ(done, "abcd");
}

TEST(UiChanges, NothingIsTakenWhileClosedAndCloseDropsWhatWaits) {
    using Pushed = CRkUiChanges::RkPushed;
    CRkUiChanges changes(false);
    int runs = 0;
    EXPECT_EQ(changes.Push([&] { ++runs; }, true), Pushed::kRefused);
    changes.Open();
    EXPECT_EQ(changes.Push([&] { ++runs; }, false), Pushed::kWake);
    changes.Close();
    EXPECT_EQ(changes.Push([&] { ++runs; }, false), Pushed::kRefused);
    changes.Drain();
    EXPECT_EQ(runs, 0);
}

}  // namespace
