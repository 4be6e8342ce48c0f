#include "ui/presenter/dialog_view_state.h"

#include <algorithm>
#include <cstddef>

void CRkDialogViewState::Enable(int id, bool enabled) {
    const std::lock_guard lock(m_mutex);
    m_enabled[id] = enabled;
}

bool CRkDialogViewState::IsEnabled(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_enabled.find(id);
    return it == m_enabled.end() || it->second;
}

void CRkDialogViewState::SetCheck(int id, bool checked) {
    const std::lock_guard lock(m_mutex);
    m_checked[id] = checked;
}

bool CRkDialogViewState::IsChecked(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

template <class Change>
RkBarState CRkDialogViewState::ChangeBar(int id, Change change) {
    const std::lock_guard lock(m_mutex);
    RkBarState& bar = m_bars[id];
    change(bar);
    return bar;
}

RkBarState CRkDialogViewState::SetBarRange(int id, int lower, int upper) {
    return ChangeBar(id, [&](RkBarState& b) {
        b.lower = lower;
        b.upper = upper;
        b.pos = std::clamp(b.pos, lower, std::max(lower, upper));
    });
}

RkBarState CRkDialogViewState::SetBarPos(int id, int pos) {
    return ChangeBar(
        id, [&](RkBarState& b) { b.pos = std::clamp(pos, b.lower, std::max(b.lower, b.upper)); });
}

RkBarState CRkDialogViewState::StepBar(int id) {
    return ChangeBar(id, [](RkBarState& b) { b.pos = b.pos + 1 > b.upper ? b.lower : b.pos + 1; });
}

RkBarState CRkDialogViewState::FillBar(int id) {
    return ChangeBar(id, [](RkBarState& b) { b.pos = b.upper; });
}

RkBarState CRkDialogViewState::Bar(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_bars.find(id);
    return it == m_bars.end() ? RkBarState{} : it->second;
}

void CRkDialogViewState::ClearList(int id) {
    const std::lock_guard lock(m_mutex);
    m_lists[id] = List{};
}

void CRkDialogViewState::AddListEntry(int id, int data) {
    const std::lock_guard lock(m_mutex);
    m_lists[id].data.push_back(data);
}

void CRkDialogViewState::SelectListEntry(int id, int index) {
    const std::lock_guard lock(m_mutex);
    List& l = m_lists[id];
    l.selected = index >= 0 && index < static_cast<int>(l.data.size()) ? index : -1;
}

int CRkDialogViewState::GetSelectedData(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_lists.find(id);
    if (it == m_lists.end() || it->second.selected < 0) {
        return -1;
    }
    return it->second.data[static_cast<std::size_t>(it->second.selected)];
}

void CRkDialogViewState::SetWarningBlink(bool on) {
    const std::lock_guard lock(m_mutex);
    m_blink = on;
}

bool CRkDialogViewState::WarningBlinking() const {
    const std::lock_guard lock(m_mutex);
    return m_blink;
}

void CRkDialogViewState::SetWaitCursor(bool on) {
    const std::lock_guard lock(m_mutex);
    m_waitCursor = on;
}

bool CRkDialogViewState::WaitCursor() const {
    const std::lock_guard lock(m_mutex);
    return m_waitCursor;
}

void CRkDialogViewState::SetEnded(RkDialogEnd how) {
    const std::lock_guard lock(m_mutex);
    m_end = how;
}

std::optional<RkDialogEnd> CRkDialogViewState::Ended() const {
    const std::lock_guard lock(m_mutex);
    return m_end;
}
