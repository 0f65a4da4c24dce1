/*
 * Paints a panel in the colour last set; SetColour and the kMessageRepaint event both just
 * schedule a paint.
 */
#include "viewer/shell/gui/CStatusStatic.h"

#include <QPainter>

#include "viewer/shell/gui/WindowEvents.h"

namespace ws::gui {

CStatusStatic::CStatusStatic(QWidget* parent) : QWidget(parent) {}

void CStatusStatic::SetColour(QColor colour) {
    colour_ = colour;
    update();
}

void CStatusStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(colour_);
    // A one-pixel pen draws one pixel beyond the given width and height, so a 20 by 10 panel
    // passes 19 by 9 to keep its right and bottom border visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CStatusStatic::customEvent(QEvent* event) {
    if (event->type() == WindowMessageEvent::eventType(ws::core::kMessageRepaint)) {
        update();
        return;
    }
    QWidget::customEvent(event);
}

}  // namespace ws::gui
