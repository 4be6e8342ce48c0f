// The message box of the window: the four kinds with their captions, icons and buttons, and a
// collapsible details section. The box measures its texts in its own font by the dialog logic's
// rules (ui/presenter/message_box.h) and places its controls where that layout says.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

#include "ui/presenter/message_box.h"

class CRkResource;
class QLabel;
class QPushButton;

class CRkQtMessageBox final : public QDialog {
public:
    // `resource` gives the caption and the button texts in the user's language; null: English.
    // `screenWidth` 0: the primary screen's width.
    CRkQtMessageBox(RkMessageKind kind, std::string_view text, std::string_view details,
                    CRkResource* resource, QWidget* parent = nullptr, int screenWidth = 0);

    // The answer: 1 OK (also Esc), 6 Yes, 7 No.
    int Answer() const { return m_answer; }
    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool expanded);
    const RkMessageBoxLayout& Layout() const { return m_layout; }
    QLabel* MessageLabel() const { return m_message; }
    QLabel* DetailsLabel() const { return m_details; }

    // The icon's edge in pixels.
    static constexpr int kIconSize = 32;

protected:
    void reject() override;  // Esc answers OK

private:
    QPushButton* AddButton(RkBoxButton id, const QString& text);

    RkMessageBoxLayout m_layout;
    QLabel* m_message = nullptr;
    QLabel* m_details = nullptr;
    QPushButton* m_more = nullptr;
    QPushButton* m_less = nullptr;
    int m_answer = kAnswerOk;
    bool m_expanded = false;
};

// Shows a box and returns its answer. On the UI thread it runs at once, owned by `parent`; from
// another thread it is handed to the UI thread: with `wait` the calling thread waits for the
// answer, without it the call returns 1 at once (an error report from a worker must not wait
// for a UI thread that may itself be waiting for that worker).
int RkQtShowMessage(RkMessageKind kind, std::string_view text, std::string_view details,
                    CRkResource* resource, QWidget* parent, bool wait);
