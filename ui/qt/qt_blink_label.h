// The warning label: semi-bold text that, while blinking, alternates every 500 ms between dark
// red and red, starting with dark red.
#pragma once

#include <QColor>
#include <QLabel>
#include <QTimer>

class CRkBlinkLabel final : public QLabel {
public:
    static constexpr int kPeriodMs = 500;

    explicit CRkBlinkLabel(QWidget* parent = nullptr);
    void SetBlinkColors(const QColor& first, const QColor& second);
    // Starts (from the first colour) or stops the blinking; stopped, the text takes the
    // palette's own colour.
    void SetBlink(bool on);
    bool Blinking() const { return m_timer.isActive(); }
    // 0 or 1: which of the two colours the text has now.
    int BlinkState() const { return m_state; }

private:
    void Paint();

    QTimer m_timer;
    QColor m_colors[2];
    int m_state = 0;
};
