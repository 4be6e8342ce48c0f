// The main dialog drawn on a terminal: the status text as lines, the run's progress as the
// terminal's progress line (fed by CRkConsoleProgress, since the minimal layout has no task
// bar), the versions once they are known, the warning while a run must not be disturbed,
// questions on the terminal and message boxes as lines. The controls' states are kept so that
// the dialog's logic reads back what it set.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/progress.h"
#include "ui/console/event_loop.h"
#include "ui/console/terminal.h"
#include "ui/presenter/dialog_view.h"
#include "ui/presenter/message_box.h"
#include "ui/presenter/updater_dlg.h"

namespace rk::console {

// The word a message of `kind` is labelled with on the terminal and in the --json stream.
const char* RkMessageKindName(RkMessageKind kind);

class CRkConsoleView final : public IRkDialogView {
public:
    CRkConsoleView(CRkTerminal& terminal, CRkEventLoop& loop);

    void SetText(int id, std::string_view text) override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) override;
    void Show(int id, bool shown) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) override;
    void SetBarRange(int /*id*/, int /*lower*/, int /*upper*/) override {}
    void SetBarPos(int /*id*/, int /*pos*/) override {}
    void StepBar(int /*id*/) override {}
    void FillBar(int /*id*/) override {}
    void ClearList(int id) override;
    void AddListEntry(int id, std::string_view text, int data) override;
    void SelectListEntry(int id, int index) override;
    int GetSelectedData(int id) override;
    void SetCaption(std::string_view /*text*/) override {}
    void SetWaitCursor(bool /*on*/) override {}
    void SetWarningBlink(bool on) override;
    int ShowMessageBox(int kind, std::string_view text, std::string_view details) override;
    void PumpMessages() override { m_loop.RunPending(); }
    void EndDialog(RkDialogEnd how) override;

    // The last status text shown (the run's outcome once it has ended).
    std::string LastStatus() const;
    bool Ended() const;

private:
    struct List {
        std::vector<std::pair<std::string, int>> entries;
        int selected = -1;
    };

    CRkTerminal& m_terminal;
    CRkEventLoop& m_loop;
    mutable std::mutex m_mutex;
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::map<int, bool> m_checked;
    std::map<int, List> m_lists;
    bool m_warningShown = false;
    bool m_ended = false;
};

// The engine's progress on its way to the dialog: every call goes on to the dialog unchanged,
// and the dialog's progress model (the one the window's task bar shows) goes to the terminal's
// progress line, whatever the layout: position, steps, the transfer under way, the wait.
class CRkConsoleProgress final : public CRkProgress {
public:
    CRkConsoleProgress(CRkUpdaterDlg& dialog, CRkTerminal& terminal);
    ~CRkConsoleProgress() override;
    CRkConsoleProgress(const CRkConsoleProgress&) = delete;
    CRkConsoleProgress& operator=(const CRkConsoleProgress&) = delete;

    void SetTotalSteps(int n) override { m_dialog.SetTotalSteps(n); }
    void SetDriveStatus(int statusBase, int steps, int driveIndex) override {
        m_dialog.SetDriveStatus(statusBase, steps, driveIndex);
    }
    void SetStatus(int statusId, int steps) override { m_dialog.SetStatus(statusId, steps); }
    void KeepAlive(int unused) override { m_dialog.KeepAlive(unused); }
    void Step() override { m_dialog.Step(); }
    void ShowDeviceMode() override { m_dialog.ShowDeviceMode(); }
    void SetTransferSize(std::uint64_t totalBytes) override {
        m_dialog.SetTransferSize(totalBytes);
    }
    void Transferred(std::uint64_t bytes) override { m_dialog.Transferred(bytes); }
    // The dialog brackets its runs itself.
    int Begin() override { return m_dialog.Begin(); }
    void End() override { m_dialog.End(); }

private:
    CRkUpdaterDlg& m_dialog;
    CRkTerminal& m_terminal;
};

}  // namespace rk::console
