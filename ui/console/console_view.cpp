#include "ui/console/console_view.h"

#include "framework/text_format.h"
#include "ui/presenter/dialog_ids.h"

namespace rk::console {

const char* RkMessageKindName(RkMessageKind kind) {
    switch (kind) {
        case kMsgError:
            return "error";
        case kMsgInformation:
            return "information";
        case kMsgWarning:
            return "warning";
        default:
            return "message";
    }
}

// Only references are kept, so the terminal and the loop must outlive the view.
CRkConsoleView::CRkConsoleView(CRkTerminal& terminal, CRkEventLoop& loop)
    : m_terminal(terminal), m_loop(loop) {}

void CRkConsoleView::SetText(int id, std::string_view text) {
    {
        const std::lock_guard lock(m_mutex);
        std::string& kept = m_texts[id];
        // Setting the same text again prints nothing. A control seen for the first time starts out
        // empty, so setting it to empty text is silent too.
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
            // Clearing a version is remembered but gives no line.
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

// A control nobody has touched counts as enabled, whereas IsChecked treats an unknown one as
// unchecked.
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
    // A fresh List drops the selection along with the entries, so no old index can point into the
    // new contents.
    m_lists[id] = List{};
}

void CRkConsoleView::AddListEntry(int id, std::string_view text, int data) {
    const std::lock_guard lock(m_mutex);
    m_lists[id].entries.emplace_back(std::string(text), data);
}

// An index outside the list becomes -1. Entries are only added until ClearList replaces the whole
// list, so a stored index stays valid and GetSelectedData can use it unchecked.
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
        // No list and no selection both read as -1, so an entry whose data is -1 can't be told
        // from them.
        return -1;
    }
    return it->second.entries[static_cast<std::size_t>(it->second.selected)].second;
}

// Prints only on the change from off to on, with the text kept at that moment. The warning's text
// must therefore be set first; SetText itself prints nothing for it.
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
    if (kind == kMsgOption) {
        return m_terminal.Ask(text, details) ? kAnswerYes : kAnswerNo;
    }
    m_terminal.Message(RkMessageKindName(kind), text, details);
    return kAnswerOk;
}

void CRkConsoleView::EndDialog(RkDialogEnd /*how*/) {
    {
        const std::lock_guard lock(m_mutex);
        // Set before Quit, so that code running after the loop returns finds Ended() true.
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

CRkConsoleProgress::CRkConsoleProgress(CRkUpdaterDlg& dialog, CRkTerminal& terminal)
    : m_dialog(dialog), m_terminal(terminal) {
    m_dialog.SetProgressObserver(
        [this](const RkProgressState& state) { m_terminal.Progress(state); });
}

// The owner clears the dialog's observer before the dialog ends, and ends this after it.
CRkConsoleProgress::~CRkConsoleProgress() = default;

}  // namespace rk::console
