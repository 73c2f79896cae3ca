#include "app/FocusFrame.h"

#include <QPainter>
#include <QPen>

void DrawFocusFrame(QPainter& painter, const QWidget& widget) {
    constexpr qreal kWidth = 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(widget.palette().color(QPalette::Active, QPalette::Highlight), kWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles the rectangle: a rectangle one pixel in puts both pixels inside the widget.
    painter.drawRect(QRectF(widget.rect()).adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2));
    painter.restore();
}

void FocusButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    DrawFocusFrame(painter, *this);
}
