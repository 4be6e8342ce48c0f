// The window's view in-process, on a display (run by windows_window_test.sh): the dialog logic's
// calls from other threads reach the controls on the UI thread and in order, the record answers
// at once, the user's clicks reach the handlers, Return and a disabled Close cannot end the
// dialog by accident, and the details message box expands and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui/presenter/dialog_ids.h"
#include "ui/win32/win32_dialog_view.h"
#include "ui/win32/win32_info_dialogs.h"
#include "ui/win32/win32_message_box.h"
#include "ui/win32/win32_text.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

namespace {

using C = RkDlgCtl;

std::string TextOf(HWND dialog, int id) {
    // The zeroed buffer makes a missing control read as an empty text. Longer texts are cut at 255
    // characters.
    wchar_t buffer[256] = {};
    ::GetDlgItemTextW(dialog, id, buffer, 256);
    return RkUtf8(buffer);
}

// Each test gets a fresh fixture, so the counters start at 0 and the view is newly built. When
// SetUp skips or fails an ASSERT, gtest doesn't run the test's body, which may therefore rely on a
// window.
class Win32ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RkWin32DisplayAvailable()) {
            GTEST_SKIP() << "no display";
        }
        view = std::make_unique<CRkWin32DialogView>(RkDialogLayout::kStandard, nullptr,
                                                    RkAboutTexts{});
        ASSERT_NE(view->Window(), nullptr);
        RkWin32DialogEvents events;
        // The handlers write to the fixture's counters, which lets a test see whether an input
        // reached them and how often.
        events.start = [this] { ++starts; };
        events.close = [this] { ++closes; };
        view->SetEvents(std::move(events));
        view->ShowWindowNow();
    }
    HWND Dialog() const { return view->Window(); }

    std::unique_ptr<CRkWin32DialogView> view;
    int starts = 0;
    int closes = 0;
};

TEST_F(Win32ViewTest, CallsFromAnotherThreadReachTheControlsOnTheUiThreadInOrder) {
    std::thread worker([this] {
        view->SetText(C::kStatus, "first");
        view->SetText(C::kStatus, "second");
        view->Enable(C::kStart, true);
        view->SetBarRange(C::kTaskBar, 0, 10);
        view->SetBarPos(C::kTaskBar, 7);
        view->StepBar(C::kTaskBar);
    });
    // Nothing pumps messages during the join, so a call that waited for the UI thread would hang
    // here. After it, all six calls have been made.
    worker.join();
    // The record answers at once; the controls change only when the UI thread runs the queue.
    EXPECT_TRUE(view->IsEnabled(C::kStart));
    // The still empty text shows that the worker did not touch the control itself.
    EXPECT_EQ(TextOf(Dialog(), C::kStatus), "");
    view->PumpMessages();
    // Had the two texts been applied in the other order, "first" would remain.
    EXPECT_EQ(TextOf(Dialog(), C::kStatus), "second");
    EXPECT_NE(::IsWindowEnabled(::GetDlgItem(Dialog(), C::kStart)), 0);
    // Position 7 plus one step gives 8, which also needs the range, the position and the step to
    // arrive in that order.
    EXPECT_EQ(::SendDlgItemMessageW(Dialog(), C::kTaskBar, PBM_GETPOS, 0, 0), 8);
    // With FALSE the message returns the upper limit of the range.
    EXPECT_EQ(::SendDlgItemMessageW(Dialog(), C::kTaskBar, PBM_GETRANGE, FALSE, 0), 10);
}

TEST_F(Win32ViewTest, ABarSteppedPastItsTopStartsAgainAndFillReachesTheTop) {
    view->SetBarRange(C::kActivityBar, 0, 2);
    // In the range 0 to 2 the three steps give 1, 2 and then 0. Nothing is pumped before the
    // check, so calls made on the UI thread have to take effect at once.
    for (int i = 0; i < 3; ++i) {
        view->StepBar(C::kActivityBar);
    }
    EXPECT_EQ(::SendDlgItemMessageW(Dialog(), C::kActivityBar, PBM_GETPOS, 0, 0), 0);
    view->FillBar(C::kActivityBar);
    EXPECT_EQ(::SendDlgItemMessageW(Dialog(), C::kActivityBar, PBM_GETPOS, 0, 0), 2);
}

TEST_F(Win32ViewTest, AClickOnFormatIsRecordedBeforeTheHandlerRuns) {
    bool checkedInHandler = false;
    RkWin32DialogEvents events;
    // The handler asks the view, not the control, so this stays false if the click is recorded
    // only after the handler, or if the handler never runs.
    events.formatDataArea = [&] { checkedInHandler = view->IsChecked(C::kFormat); };
    view->SetEvents(std::move(events));
    ::SendDlgItemMessageW(Dialog(), C::kFormat, BM_CLICK, 0, 0);
    EXPECT_TRUE(checkedInHandler);
    EXPECT_TRUE(view->IsChecked(C::kFormat));
}

TEST_F(Win32ViewTest, ReturnPressesStartOnlyWhileItIsEnabledAndNeverCloses) {
    // The focus is on a control other than Start or Close, so the key has to be handled by the
    // dialog, not by a focused button.
    HWND status = ::GetDlgItem(Dialog(), C::kStatus);
    ::SetFocus(status);
    ::PostMessageW(status, WM_KEYDOWN, VK_RETURN, 0);
    // The key is posted because a sent message would go straight to the control's window procedure
    // and bypass the message loop run here.
    view->PumpMessages();
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(closes, 0);
    // The same key is repeated with only this state changed, so the one start counted below comes
    // from it.
    view->Enable(C::kStart, true);
    ::PostMessageW(status, WM_KEYDOWN, VK_RETURN, 0);
    view->PumpMessages();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(closes, 0);
}

TEST_F(Win32ViewTest, CloseIsIgnoredWhileTheButtonIsDisabled) {
    // The command is sent straight to the dialog, as a disabled button would not produce it from a
    // click. The dialog must therefore check the button's state itself.
    view->Enable(C::kClose, false);
    ::SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(C::kClose, BN_CLICKED), 0);
    EXPECT_EQ(closes, 0);
    view->Enable(C::kClose, true);
    ::SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(C::kClose, BN_CLICKED), 0);
    EXPECT_EQ(closes, 1);
}

TEST_F(Win32ViewTest, EndDialogDestroysTheWindowAndLaterCallsChangeNothing) {
    view->EndDialog(RkDialogEnd::kOk);
    EXPECT_EQ(view->Window(), nullptr);
    EXPECT_EQ(view->Ended(), RkDialogEnd::kOk);
    // The call comes from another thread when the window is already gone. There is nothing left to
    // compare; the test passes if the call and the pumping return normally.
    std::thread late([this] { view->SetText(C::kStatus, "late"); });
    late.join();
    view->PumpMessages();
}

// The details box, answered from another thread as a user would: it opens collapsed, Details »
// makes it taller, Yes answers 6.
TEST(Win32MessageBoxTest, TheDetailsBoxExpandsAndAnswersYes) {
    if (!RkWin32DisplayAvailable()) {
        GTEST_SKIP() << "no display";
    }
    std::atomic<int> collapsed{0};
    std::atomic<int> expanded{0};
    // The message box blocks the test's thread until it is answered, so a second thread has to
    // press the buttons.
    std::thread user([&] {
        HWND box = nullptr;
        // Looks every 20 ms, 200 times at most, which is about four seconds.
        for (int i = 0; i < 200 && box == nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // #32770 is the window class of system dialogs, and this box is looked up by its empty
            // title.
            box = ::FindWindowW(L"#32770", L"");
        }
        if (box == nullptr) {
            return;
        }
        RECT r{};
        ::GetWindowRect(box, &r);
        // The height is taken before the details button is pressed. That click is sent, not
        // posted, so it has been handled when the second height is read.
        collapsed = r.bottom - r.top;
        ::SendMessageW(::GetDlgItem(box, 1009), BM_CLICK, 0, 0);
        ::GetWindowRect(box, &r);
        // Stored before Yes is pressed, since that ends the box. The click is posted so that this
        // thread doesn't wait on a window being destroyed.
        expanded = r.bottom - r.top;
        ::PostMessageW(::GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
    });
    const int answer = RkWin32ShowMessage(kMsgOption, "Erase the data area?",
                                          "line one of the details\nline two", nullptr, nullptr);
    // The join comes before the heights are compared, so both have been written by then.
    user.join();
    EXPECT_EQ(answer, IDYES);
    // Zero would mean that the box was never found, and the next comparison alone would not say
    // so.
    EXPECT_GT(collapsed.load(), 0);
    EXPECT_GT(expanded.load(), collapsed.load());
}

// The version dialog lists every component's current version in the first list and its upgrade
// version and file in the second.
TEST(Win32VersionDialogTest, ListsEveryComponentInBothLists) {
    if (!RkWin32DisplayAvailable()) {
        GTEST_SKIP() << "no display";
    }
    const std::vector<RkVersionRow> rows = {
        {"Application Image 1", "1.00", "2.04", "< app1.bin >"},
        {"Application Image 2", "0.00", "2.04", "C:\\fw\\app2.bin"},
    };
    // -1 tells a dialog that was never found from a list with 0 rows.
    std::atomic<int> currentRows{-1};
    std::atomic<int> upgradeRows{-1};
    // A plain string is enough here because the main thread reads it only after the join.
    std::string fileCell;
    std::thread user([&] {
        HWND box = nullptr;
        for (int i = 0; i < 200 && box == nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            box = ::FindWindowW(L"#32770", L"Firmware Version Details");
        }
        if (box == nullptr) {
            return;
        }
        currentRows = static_cast<int>(::SendDlgItemMessageW(box, 1052, LVM_GETITEMCOUNT, 0, 0));
        upgradeRows = static_cast<int>(::SendDlgItemMessageW(box, 1053, LVM_GETITEMCOUNT, 0, 0));
        wchar_t cell[64] = {};
        LVITEMW item{};
        // Columns and rows count from 0, so subitem 2 of row 1 is the third column of the second
        // component, its file.
        item.iSubItem = 2;
        item.pszText = cell;
        item.cchTextMax = 64;
        ::SendDlgItemMessageW(box, 1053, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
        fileCell = RkUtf8(cell);
        ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    });
    CRkWin32VersionDialog dialog(nullptr, nullptr);
    // Returns once the other thread has pressed OK, so the rows must be in the lists while the
    // dialog is still open.
    dialog.ShowVersionRows(rows);
    user.join();
    EXPECT_EQ(currentRows.load(), 2);
    EXPECT_EQ(upgradeRows.load(), 2);
    EXPECT_EQ(fileCell, "C:\\fw\\app2.bin");
}

}  // namespace
