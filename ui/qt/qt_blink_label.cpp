/*
 * Blinks by rewriting the label's palette: each timer tick flips m_state between 0 and 1, and
 * Paint applies that colour. The running timer is itself the on/off state, so SetBlink must start
 * or stop it before painting.
 */
#include "ui/qt/qt_blink_label.h"

#include <QApplication>

CRkBlinkLabel::CRkBlinkLabel(QWidget* parent)
    : QLabel(parent), m_colors{QColor(128, 0, 0), QColor(255, 0, 0)} {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    setFont(f);
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_state = 1 - m_state;
        Paint();
    });
}

void CRkBlinkLabel::SetBlinkColors(const QColor& first, const QColor& second) {
    m_colors[0] = first;
    m_colors[1] = second;
    Paint();
}

void CRkBlinkLabel::SetBlink(bool on) {
    m_state = 0;
    if (on) {
        m_timer.start();
    } else {
        m_timer.stop();
    }
    Paint();
}

void CRkBlinkLabel::Paint() {
    QPalette p = palette();
    // The resting colour is read from the application's palette, because the label's own has been
    // overwritten by the blinking.
    p.setColor(QPalette::WindowText, m_timer.isActive()
                                         ? m_colors[m_state]
                                         : QApplication::palette().color(QPalette::WindowText));
    setPalette(p);
}
