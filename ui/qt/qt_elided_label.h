// A value label that fits any width: a text longer than the label's room ends in "…" and the
// whole text is the label's tooltip. Its least width is a few characters, so a long value (the
// base SDK's description) never widens the window past a small screen.
#pragma once

#include <QLabel>

class CRkElidedLabel final : public QLabel {
public:
    explicit CRkElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn (elided to the label's width).
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
