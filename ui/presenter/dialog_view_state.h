// The record of what a dialog view shows that the dialog logic asks back: enabled and checked
// states, the bars, the lists' data and selection, the warning's blinking and how the dialog
// ended. A window keeps it apart from its controls, under a lock of its own, so the queries
// answer at once on any thread while the changes wait their turn on the UI thread; the test
// rigs' view keeps the same record, so the dialog logic sees what a window would show.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ui/presenter/dialog_view.h"

// A progress bar: its range and position.
struct RkBarState {
    int lower = 0;
    int upper = 100;
    int pos = 0;
};

class CRkDialogViewState {
public:
    // Controls start enabled and unchecked.
    void Enable(int id, bool enabled);
    bool IsEnabled(int id) const;
    void SetCheck(int id, bool checked);
    bool IsChecked(int id) const;

    // Each returns the bar as it is now, for the view to draw. The position stays inside the
    // range; stepping past the upper end starts again at the lower end.
    RkBarState SetBarRange(int id, int lower, int upper);
    RkBarState SetBarPos(int id, int pos);
    RkBarState StepBar(int id);
    RkBarState FillBar(int id);
    RkBarState Bar(int id) const;

    void ClearList(int id);
    void AddListEntry(int id, int data);
    // An index outside the list selects nothing.
    void SelectListEntry(int id, int index);
    // The selected entry's data; -1 when nothing is selected.
    int GetSelectedData(int id) const;

    void SetWarningBlink(bool on);
    bool WarningBlinking() const;
    void SetWaitCursor(bool on);
    bool WaitCursor() const;
    void SetEnded(RkDialogEnd how);
    std::optional<RkDialogEnd> Ended() const;

private:
    struct List {
        std::vector<int> data;
        int selected = -1;
    };

    // Applies `change` to the bar under the lock and returns the bar as it is then.
    template <class Change>
    RkBarState ChangeBar(int id, Change change);

    mutable std::mutex m_mutex;
    std::map<int, bool> m_enabled;
    std::map<int, bool> m_checked;
    std::map<int, RkBarState> m_bars;
    std::map<int, List> m_lists;
    std::optional<RkDialogEnd> m_end;
    bool m_blink = false;
    bool m_waitCursor = false;
};
