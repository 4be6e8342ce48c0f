// What the main dialog's logic (CRkUpdaterDlg) asks of a view: a window, a terminal or a test's
// recording view. The view draws and asks; the presenter decides. Controls are addressed by the
// ids of ui/presenter/dialog_ids.h; the presenter never addresses a control that the layout
// lacks (see CRkUpdaterDlg::HasControl), so a view need only know its own layout's controls.
//
// Threads: calls come from the thread that runs the dialog (the UI thread) and also from the
// search worker and the two animation threads of the progress display. A view carries out
// every call in order and is safe to call from these threads at once (a window posts the
// change to its UI thread, the terminal view takes a lock). The queries (IsEnabled, IsChecked,
// GetSelectedData) and ShowMessageBox are called on the UI thread, except that the error
// report may show a box from the search worker (through IRkDialogOwner, not through here).
// No call fails.
#pragma once

#include <cstdint>
#include <string_view>

// How the dialog ends: modal dialogs return OK or Cancel, a modeless one is destroyed (which
// ends the application's event loop).
enum class RkDialogEnd : std::uint8_t { kOk, kCancel, kDestroy };

class IRkDialogView {
public:
    virtual ~IRkDialogView() = default;

    // ---- controls ---------------------------------------------------------------------------
    virtual void SetText(int id, std::string_view text) = 0;
    virtual void Enable(int id, bool enabled) = 0;
    virtual bool IsEnabled(int id) = 0;
    virtual void Show(int id, bool shown) = 0;
    // Check boxes: 1008 Format Data Area, 1062 Full Media Erase. The user's clicks change the
    // state in the view, which then calls the presenter's OnFormatDataArea / OnFullMediaErase.
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool IsChecked(int id) = 0;

    // ---- progress bars: 1011 activity, 1014 task --------------------------------------------
    // The step is always 1. Stepping past the upper end starts again at the lower end, so the
    // activity bar keeps cycling.
    virtual void SetBarRange(int id, int lower, int upper) = 0;
    virtual void SetBarPos(int id, int pos) = 0;
    virtual void StepBar(int id) = 0;
    // Position at the upper end of the bar's range.
    virtual void FillBar(int id) = 0;

    // ---- drop-down lists: 1060 language, 1072 file system (advanced layout) ------------------
    virtual void ClearList(int id) = 0;
    virtual void AddListEntry(int id, std::string_view text, int data) = 0;
    virtual void SelectListEntry(int id, int index) = 0;
    // The selected entry's data; -1 when nothing is selected.
    virtual int GetSelectedData(int id) = 0;

    // ---- the window ---------------------------------------------------------------------------
    virtual void SetCaption(std::string_view text) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // The warning label 1057 blinks (two colours, every 500 ms of real time) while on.
    virtual void SetWarningBlink(bool on) = 0;
    virtual void FocusDialog() {}
    // A run began (Begin), and it ended with its outcome, the final status ("Complete" or
    // "Error"), which may come a while after End. A window keeps the session awake in between
    // and announces the outcome where the user is not looking.
    virtual void RunStarted() {}
    virtual void RunFinished(bool /*succeeded*/, std::string_view /*outcome*/) {}
    // A message box of the given kind (RkMessageKind of ui/presenter/message_box.h: 0 error,
    // 2 information, 3 warning, 4 option = a Yes/No question) with an optional details text.
    // Returns the answer: 1 OK, 6 Yes, 7 No. The presenter asks only where the user must
    // answer: with the "default" option it answers Yes itself and never calls this.
    virtual int ShowMessageBox(int kind, std::string_view text, std::string_view details) = 0;
    // Handles what the user did meanwhile (clicks, redraws). Called often during long
    // operations; does nothing when called on a thread other than the UI thread.
    virtual void PumpMessages() = 0;
    // Ends the dialog (called once, on the UI thread, from OnClose or OnCancel).
    virtual void EndDialog(RkDialogEnd how) = 0;
};
