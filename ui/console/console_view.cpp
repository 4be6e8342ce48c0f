#include "ui/console/console_view.h"

#include "framework/text_format.h"
#include "ui/presenter/dialog_ids.h"

namespace rk::console {

namespace {

// Message kinds and answers of the dialog's boxes.
constexpr int kKindError = 0;
constexpr int kKindInformation = 2;
constexpr int kKindWarning = 3;
constexpr int kKindQuestion = 4;
constexpr int kAnswerOk = 1;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

const char* KindName(int kind) {
    switch (kind) {
        case kKindError:
            return "error";
        case kKindInformation:
            return "information";
        case kKindWarning:
            return "warning";
        default:
            return "message";
    }
}

bool IsIdleStatus(int statusId) {
    return statusId >= kStatusIdleInitializing && statusId <= kStatusSearching;
}

}  // namespace

CRkConsoleView::CRkConsoleView(CRkTerminal& terminal, CRkEventLoop& loop)
    : m_terminal(terminal), m_loop(loop) {}

void CRkConsoleView::SetText(int id, std::string_view text) {
    {
        const std::lock_guard lock(m_mutex);
        std::string& kept = m_texts[id];
        if (kept == text) {
            return;
        }
        kept = std::string(text);
    }
    switch (id) {
        case RkDlgCtl::kStatus:
            m_terminal.Status(text);
            break;
        case RkDlgCtl::kCurrentVersion:
            if (!text.empty()) {
                m_terminal.Notice(RkFormatText(m_terminal.Texts().currentVersion, {text}));
            }
            break;
        case RkDlgCtl::kUpgradeVersion:
            if (!text.empty()) {
                m_terminal.Notice(RkFormatText(m_terminal.Texts().upgradeVersion, {text}));
            }
            break;
        default:
            break;
    }
}

void CRkConsoleView::Enable(int id, bool enabled) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_enabled.find(id);
    const bool changed = it == m_enabled.end() || it->second != enabled;
    m_enabled[id] = enabled;
    // Under the view's lock, so that the events come in the order of the changes.
    if (changed && id == RkDlgCtl::kStart) {
        m_terminal.StartEnabled(enabled);
    }
}

bool CRkConsoleView::IsEnabled(int id) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_enabled.find(id);
    return it == m_enabled.end() || it->second;
}

void CRkConsoleView::Show(int /*id*/, bool /*shown*/) {}

void CRkConsoleView::SetCheck(int id, bool checked) {
    const std::lock_guard lock(m_mutex);
    m_checked[id] = checked;
}

bool CRkConsoleView::IsChecked(int id) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

void CRkConsoleView::ClearList(int id) {
    const std::lock_guard lock(m_mutex);
    m_lists[id] = List{};
}

void CRkConsoleView::AddListEntry(int id, std::string_view text, int data) {
    const std::lock_guard lock(m_mutex);
    m_lists[id].entries.emplace_back(std::string(text), data);
}

void CRkConsoleView::SelectListEntry(int id, int index) {
    const std::lock_guard lock(m_mutex);
    List& list = m_lists[id];
    list.selected =
        index >= 0 && static_cast<std::size_t>(index) < list.entries.size() ? index : -1;
}

int CRkConsoleView::GetSelectedData(int id) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_lists.find(id);
    if (it == m_lists.end() || it->second.selected < 0) {
        return -1;
    }
    return it->second.entries[static_cast<std::size_t>(it->second.selected)].second;
}

void CRkConsoleView::SetWarningBlink(bool on) {
    std::string warning;
    {
        const std::lock_guard lock(m_mutex);
        if (on == m_warningShown) {
            return;
        }
        m_warningShown = on;
        warning = m_texts[RkDlgCtl::kWarning];
    }
    if (on && !warning.empty()) {
        m_terminal.Notice(warning);
    }
}

int CRkConsoleView::ShowMessageBox(int kind, std::string_view text, std::string_view details) {
    if (kind == kKindQuestion) {
        return m_terminal.Ask(text, details) ? kAnswerYes : kAnswerNo;
    }
    m_terminal.Message(KindName(kind), text, details);
    return kAnswerOk;
}

void CRkConsoleView::EndDialog(RkDialogEnd /*how*/) {
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_loop.Quit();
}

std::string CRkConsoleView::LastStatus() const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_texts.find(RkDlgCtl::kStatus);
    return it == m_texts.end() ? std::string() : it->second;
}

bool CRkConsoleView::Ended() const {
    const std::lock_guard lock(m_mutex);
    return m_ended;
}

// ---- CRkConsoleProgress ----------------------------------------------------------------------

void CRkConsoleProgress::SetTotalSteps(int n) {
    m_dialog.SetTotalSteps(n);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dialog.IsBusy()) {
            return;
        }
        m_total = static_cast<std::uint16_t>(n);
        m_done = 0;
    }
    Draw();
}

void CRkConsoleProgress::SetDriveStatus(int statusBase, int steps, int driveIndex) {
    // The dialog maps the drive status and reports it to itself, where it counts as a step.
    m_dialog.SetDriveStatus(statusBase, steps, driveIndex);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dialog.IsBusy()) {
            return;
        }
        m_bytesTotal = 0;
        m_bytesDone = 0;
        ++m_done;
    }
    Draw();
}

void CRkConsoleProgress::SetStatus(int statusId, int steps) {
    m_dialog.SetStatus(statusId, steps);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dialog.IsBusy()) {
            return;
        }
        if (statusId == kStatusError || statusId == kStatusComplete) {
            m_done = m_total;
        } else if (!IsIdleStatus(statusId)) {
            ++m_done;
        }
        // A new state ends the transfer shown.
        m_bytesTotal = 0;
        m_bytesDone = 0;
    }
    Draw();
}

void CRkConsoleProgress::SetTransferSize(std::uint64_t totalBytes) {
    m_dialog.SetTransferSize(totalBytes);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dialog.IsBusy()) {
            return;
        }
        m_bytesTotal = totalBytes;
        m_bytesDone = 0;
    }
    Draw();
}

void CRkConsoleProgress::Transferred(std::uint64_t bytes) {
    m_dialog.Transferred(bytes);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dialog.IsBusy() || m_bytesTotal == 0) {
            return;
        }
        m_bytesDone += bytes;
    }
    Draw();
}

void CRkConsoleProgress::Step() {
    m_dialog.Step();
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dialog.IsBusy()) {
            return;
        }
        ++m_done;
    }
    Draw();
}

void CRkConsoleProgress::Draw() {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    {
        const std::lock_guard lock(m_mutex);
        done = m_done;
        total = m_total;
        bytesDone = m_bytesDone;
        bytesTotal = m_bytesTotal;
    }
    m_terminal.Progress(done, total, bytesDone, bytesTotal);
}

}  // namespace rk::console
