#include "ui/qt/qt_elided_label.h"

#include <QPainter>
#include <QStyle>

CRkElidedLabel::CRkElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize CRkElidedLabel::minimumSizeHint() const {
    QSize least = QLabel::minimumSizeHint();
    least.setWidth(qMin(least.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM…"))));
    return least;
}

QString CRkElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void CRkElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    const QString shown = ShownText();
    // The whole value as the tooltip only where it is cut.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip) {
        setToolTip(tip);
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}
