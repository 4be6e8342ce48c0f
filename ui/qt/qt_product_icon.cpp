#include "ui/qt/qt_product_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The icon's 64x64 design, as in rkupdater.svg.
void PaintIcon(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1e, 0x27, 0x30), 2));
    p.setBrush(QColor(0x3b, 0x4a, 0x5a));
    p.drawRoundedRect(QRectF(14, 4, 36, 56), 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd8, 0xee, 0xfc));
    p.drawRoundedRect(QRectF(19, 10, 26, 22), 2, 2);
    p.setPen(QPen(QColor(0x1e, 0x27, 0x30), 1.5));
    p.setBrush(QColor(0x5d, 0x6f, 0x82));
    p.drawEllipse(QPointF(32, 46), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3b, 0x4a, 0x5a));
    p.drawEllipse(QPointF(32, 46), 3, 3);
    QPen arrow(QColor(0x1f, 0x7a, 0x3a), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(32, 13), QPointF(32, 24));
    QPainterPath head;
    head.moveTo(26, 20);
    head.lineTo(32, 27);
    head.lineTo(38, 20);
    p.drawPath(head);
}

}  // namespace

QPixmap RkQtProductPixmap(int size, qreal devicePixelRatio) {
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.scale(pixels / 64.0, pixels / 64.0);
        PaintIcon(p);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon RkQtProductIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(RkQtProductPixmap(size));
    }
    return icon;
}
