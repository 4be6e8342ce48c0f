// The main dialog's window on Windows: one of the three dialog templates (106 minimal, 107
// standard, 101 advanced) with the dialog's control ids, made modeless and run by a message
// loop of its own (GetMessage: waiting costs nothing). It is a view of CRkUpdaterDlg: the
// user's commands go to the handlers of RkWin32DialogEvents, the dialog logic's calls come in
// through IRkDialogView.
//
// Threads: every call of IRkDialogView may come from any thread. The window keeps the controls'
// state (checks, enabled states, bars, list selections) in a record of its own under a lock, so
// the queries answer at once on any thread, and it carries the changes out on the UI thread in
// the order they were made: at once on the UI thread (after whatever other threads handed over
// before), posted as a window message from any other. No call waits for the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/presenter/dialog_assembly.h"
#include "ui/presenter/dialog_view.h"
#include "ui/presenter/dialog_view_state.h"
#include "ui/presenter/ui_changes.h"
#include "ui/presenter/updater_dlg.h"
#include "ui/win32/win32_info_dialogs.h"

struct HWND__;
struct HFONT__;
class CRkResource;

// What the user did; each handler is optional.
struct RkWin32DialogEvents {
    std::function<void()> start;              // 1012
    std::function<void()> close;              // 1
    std::function<void()> cancel;             // Esc, the window's close box
    std::function<void()> formatDataArea;     // 1008 clicked
    std::function<void()> fullMediaErase;     // 1062 clicked
    std::function<void()> languageChanged;    // 1060 chosen
    std::function<void()> fileSystemChanged;  // 1072 chosen
    std::function<void()> showDetails;        // 1017
    std::function<void()> downloadDetails;    // 1102
    std::function<void()> deviceChange;       // WM_DEVICECHANGE: the system's devices changed
};

// The template of a layout.
int RkWin32LayoutTemplate(RkDialogLayout layout);

class CRkWin32DialogView final : public IRkDialogView {
public:
    // Makes the window (hidden) on the calling thread, which becomes the UI thread. `resource`
    // gives the message boxes their captions and buttons (null: English only).
    CRkWin32DialogView(RkDialogLayout layout, CRkResource* resource, RkAboutTexts about);
    ~CRkWin32DialogView() override;
    CRkWin32DialogView(const CRkWin32DialogView&) = delete;
    CRkWin32DialogView& operator=(const CRkWin32DialogView&) = delete;

    void SetEvents(RkWin32DialogEvents events) { m_events = std::move(events); }
    // The window; null when it could not be made or is gone.
    HWND__* Window() const;
    RkDialogLayout Layout() const { return m_layout; }
    std::optional<RkDialogEnd> Ended() const;
    void ShowWindowNow();
    // Calls `work` on the UI thread from the message loop, once the loop runs.
    void PostWork(std::function<void()> work);
    // Runs the message loop until the window is gone.
    void RunLoop();
    // Brings the window back for a second start of the program (any thread).
    void Restore();
    // Opens the About box (the window menu's entry does).
    void ShowAbout();
    bool WarningBlinking() const;

    // ---- IRkDialogView --------------------------------------------------------------------
    void SetText(int id, std::string_view text) override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) override;
    void Show(int id, bool shown) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) override;
    void SetBarRange(int id, int lower, int upper) override;
    void SetBarPos(int id, int pos) override;
    void StepBar(int id) override;
    void FillBar(int id) override;
    void ClearList(int id) override;
    void AddListEntry(int id, std::string_view text, int data) override;
    void SelectListEntry(int id, int index) override;
    int GetSelectedData(int id) override;
    void SetCaption(std::string_view text) override;
    void SetWaitCursor(bool on) override;
    void SetWarningBlink(bool on) override;
    void FocusDialog() override;
    void RunStarted() override;
    void RunFinished(bool succeeded, std::string_view outcome) override;
    int ShowMessageBox(int kind, std::string_view text, std::string_view details) override;
    void PumpMessages() override;
    void EndDialog(RkDialogEnd how) override;

    // The window procedure's work (public for the dialog procedure only).
    std::intptr_t Handle(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

private:
    bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }
    // Runs `change` on the UI thread after every change handed over before it.
    void Post(std::function<void()> change);
    void Drain();
    void ApplyBar(int id, RkBarState bar);
    // One message of the loops: the dialogs' keyboard handling, then the window procedure.
    void Dispatch(void* msg);
    void OnCommand(int id, int code);
    void Fire(const std::function<void()>& handler) const;

    const RkDialogLayout m_layout;
    CRkResource* m_pResource;
    RkAboutTexts m_about;
    RkWin32DialogEvents m_events;
    const std::thread::id m_uiThread;
    HWND__* m_aboutBox = nullptr;
    HFONT__* m_warningFont = nullptr;
    int m_blinkState = 0;
    bool m_sleepHeld = false;

    CRkDialogViewState m_state;
    CRkUiChanges m_changes{false};  // open while the window is there
    mutable std::mutex m_mutex;     // m_hwnd
    HWND__* m_hwnd = nullptr;
};

// ---- the entry the application calls ------------------------------------------------------------

// True when this process can show a window (a desktop it can draw on).
bool RkWin32DisplayAvailable();

struct RkWin32DialogRun {
    // The dialog as CRkDialogAssembly puts it together, but for the view, which the window
    // supplies, and the details display's version dialog, which is the window's. Modeless
    // (not `dialog.modal`): the dialog presses Start itself.
    RkDialogAssemblyParts dialog;
    bool hidden = false;  // "silent" with autostart: no window is shown
    RkAboutTexts about;
    // Called with the dialog and the window once both exist, before the window is shown (the
    // place to connect the host's device changes). The returned object (may be null) is
    // destroyed right after the dialog ended, before the dialog itself.
    std::function<std::shared_ptr<void>(CRkUpdaterDlg&, CRkWin32DialogView&)> attach;
};

// Shows the window, runs the dialog until it ends and returns how it ended; nothing when the
// window could not be made (the dialog did not run). Makes the window on the calling thread.
std::optional<RkDialogEnd> RkRunWin32Dialog(const RkWin32DialogRun& run);
