// The main dialog's window (Qt Widgets): one of the three layouts with every control under its
// id as object name, the details panel of the advanced layout, the blinking warning label, the
// two bars and the About box. It is a view of CRkUpdaterDlg: the user's actions go to the
// handlers of RkQtDialogEvents, the dialog logic's calls come in through IRkDialogView.
//
// Threads: every call of IRkDialogView may come from any thread. The window keeps the controls'
// state (texts, checks, enabled and shown states, bars, list selections) in a record of its own
// under a lock, so the queries answer at once on any thread, and it carries the changes out on
// the UI thread in the order they were made: at once on the UI thread (after whatever other
// threads handed over before), posted from any other. No call waits for the UI thread, so a
// worker can never stall behind a UI thread that waits for it.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/presenter/dialog_assembly.h"
#include "ui/presenter/dialog_view.h"
#include "ui/presenter/dialog_view_state.h"
#include "ui/presenter/ui_changes.h"
#include "ui/presenter/updater_dlg.h"
#include "ui/qt/qt_info_dialogs.h"

class CRkBlinkLabel;
class CRkQtDesktopSession;
class QApplication;
class CRkResource;

// What the user did; each handler is optional.
struct RkQtDialogEvents {
    std::function<void()> start;              // 1012
    std::function<void()> close;              // 1
    std::function<void()> cancel;             // Esc, the window's close box
    std::function<void()> formatDataArea;     // 1008 clicked
    std::function<void()> fullMediaErase;     // 1062 clicked
    std::function<void()> languageChanged;    // 1060 chosen
    std::function<void()> fileSystemChanged;  // 1072 chosen
    std::function<void()> showDetails;        // 1017
    std::function<void()> downloadDetails;    // 1102
    std::function<void()> ended;              // after EndDialog
};

class CRkQtDialogView final : public QDialog, public IRkDialogView {
public:
    // `resource` gives the message boxes their captions and buttons (null: English only).
    CRkQtDialogView(RkDialogLayout layout, CRkResource* resource, RkAboutTexts about,
                    QWidget* parent = nullptr);
    ~CRkQtDialogView() override;

    void SetEvents(RkQtDialogEvents events) { m_events = std::move(events); }
    RkDialogLayout Layout() const { return m_layout; }
    // The control with the given id; null when the layout has none.
    QWidget* Control(int id) const;
    std::optional<RkDialogEnd> Ended() const;
    // Opens the About box (the window menu's entry and the About button do).
    void ShowAbout();
    // Brings the window back for a second start of the program: out of the task bar if it was
    // minimised, raised and active (any thread).
    void Restore();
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

protected:
    void reject() override;  // Esc and the close box
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    QWidget* BuildVersionGroup();
    QWidget* BuildOptionsGroup();
    QWidget* BuildDetailsPanel();
    QWidget* BuildProgress();
    QWidget* BuildButtons();
    template <class W>
    W* Add(int id, W* widget);
    // Runs `change` on the UI thread after every change handed over before it.
    void Post(std::function<void()> change);
    void Drain();
    void ApplyBar(int id, RkBarState bar);
    // Keeps the whole window inside the screen's free area (a small or scaled screen); `grow`
    // only makes it larger (the details panel filled in), never smaller than the user made it.
    void FitToScreen(bool grow = false);

    const RkDialogLayout m_layout;
    CRkResource* m_pResource;
    RkAboutTexts m_about;
    RkQtDialogEvents m_events;
    std::map<int, QWidget*> m_controls;
    CRkBlinkLabel* m_warning = nullptr;
    CRkQtDesktopSession* m_session = nullptr;
    bool m_fitted = false;
    bool m_growPosted = false;
    QWidget* m_panel = nullptr;  // the details panel's contents (advanced layout)

    bool m_waitCursor = false;  // as the UI thread last set it
    CRkDialogViewState m_state;
    CRkUiChanges m_changes;
};

// ---- the entry the application calls ------------------------------------------------------------

// True when a window can be shown: a QApplication exists or one could be made for a display.
bool RkQtDisplayAvailable();

// The process's QApplication, made on the main thread before the first window and kept until
// the last one is gone (the application holds it for the dialog's whole life).
class CRkQtApplication {
public:
    explicit CRkQtApplication(const char* argv0);
    ~CRkQtApplication();
    CRkQtApplication(const CRkQtApplication&) = delete;
    CRkQtApplication& operator=(const CRkQtApplication&) = delete;

private:
    std::string m_name;
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> m_app;
};

struct RkQtDialogRun {
    // The dialog as CRkDialogAssembly puts it together, but for the view, which the window
    // supplies, and the details display's version dialog, which is the window's. Modeless
    // (not `dialog.modal`): the dialog presses Start itself.
    RkDialogAssemblyParts dialog;
    bool hidden = false;  // "silent" with autostart: no window is shown
    RkAboutTexts about;
    // Called with the dialog and the window once both exist, before the window is shown: the
    // place to connect the host's device changes to dlg.OnDeviceChange() and the details
    // display to the window. The returned object (may be null) is destroyed right after the
    // dialog ended, before the dialog itself.
    std::function<std::shared_ptr<void>(CRkUpdaterDlg&, CRkQtDialogView&)> attach;
};

// The window and the dialog's logic on it, wired as the program runs them: the user's actions go
// to the dialog's handlers and the details display (when the run asks for one) writes to the
// window and opens the window's version dialog. Nothing is shown and OnInitDialog is not called
// yet. Make and destroy it on the thread that made the CRkQtApplication.
class CRkQtDialogSession {
public:
    explicit CRkQtDialogSession(const RkQtDialogRun& run);
    ~CRkQtDialogSession();
    CRkQtDialogSession(const CRkQtDialogSession&) = delete;
    CRkQtDialogSession& operator=(const CRkQtDialogSession&) = delete;

    CRkQtDialogView& View() { return *m_view; }
    CRkUpdaterDlg& Dlg() { return m_dialog->Dlg(); }
    // Null when the run asked for no details display.
    CRkDetailsDisplay* Details() { return m_dialog->Details(); }
    // The ports over the real engine; null when the run brought ports of its own.
    CRkUpdaterEngine* Engine() { return m_dialog->Engine(); }
    // Called after EndDialog, on the UI thread.
    void SetEnded(std::function<void()> ended);

private:
    std::unique_ptr<CRkQtDialogView> m_view;
    std::unique_ptr<CRkQtVersionDialogOpener> m_versions;
    std::unique_ptr<CRkDialogAssembly> m_dialog;
    std::function<void()> m_ended;
};

// Shows the window, runs the dialog until it ends and returns how it ended. Call on the thread
// that made the CRkQtApplication.
RkDialogEnd RkRunQtDialog(const RkQtDialogRun& run);
