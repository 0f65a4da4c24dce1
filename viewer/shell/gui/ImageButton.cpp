/*
 * Draws a button from three pixmaps and turns mouse events into face changes and a click signal.
 * Plain mode keeps its state in look_ and toggle mode in toggleState_, while showImage is the
 * shared step that changes the face and asks for a repaint only when it differs. The owner calls
 * ResetImage to take a hover face away.
 */
#include "viewer/shell/gui/ImageButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "viewer/shell/MessageBoxService.h"

namespace ws::gui {

ImageButton::ImageButton(int id, QWidget* parent) : QWidget(parent), id_(id) {
    // Without tracking, Qt delivers move events only while a mouse button is held, and hovering
    // would go unnoticed after the enter event.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

void ImageButton::LoadBitmaps(const QString& normal, const QString& hover, const QString& pressed,
                              ws::MessageBoxService* errors) {
    const std::array<QString, 3> files{normal, hover, pressed};
    for (size_t i = 0; i < files.size(); ++i) {
        images_[i] = QPixmap();
        // A failed file does not stop the loop, so the other faces still load and each failure
        // gets its own message.
        if (!images_[i].load(files[i], "BMP") && errors != nullptr) {
            errors->show("Loading bmp file error, please check", {}, ws::MessageBoxButtons::Ok);
        }
    }
    look_ = kNormal;
    showImage(kNormal);
}

bool ImageButton::SetToggleMode(int flag) {
    // Only 1 switches toggle mode on; any other value switches it off.
    toggleMode_ = flag == 1;
    return toggleMode_;
}

void ImageButton::SetToggleState(int state) {
    toggleState_ = state;
    // kToggleOffHover is stored without changing the face.
    if (state == kToggleOn) {
        showImage(kPressed);
    } else if (state == kToggleOff) {
        showImage(kNormal);
    }
}

void ImageButton::ResetImage() {
    if (toggleMode_) {
        // A button that is on keeps its pressed face; only the hover state falls back to off.
        if (toggleState_ == kToggleOffHover && shownImage_ != kNormal) {
            showImage(kNormal);
            toggleState_ = kToggleOff;
        }
        return;
    }
    if (look_ != kNormal) {
        showImage(kNormal);
        look_ = kNormal;
    }
}

void ImageButton::showImage(int image) {
    if (shownImage_ != image) {
        shownImage_ = image;
        update();
    }
}

void ImageButton::paintEvent(QPaintEvent*) {
    const QPixmap& face = images_[static_cast<size_t>(shownImage_)];
    if (!face.isNull()) {
        QPainter painter(this);
        if (!isEnabled()) {
            painter.setOpacity(0.4);
        }
        painter.drawPixmap(0, 0, face);
    }
}

void ImageButton::onPointerMove(bool leftHeld) {
    if (toggleMode_) {
        if (shownImage_ != kHover && toggleState_ != kToggleOn) {
            showImage(kHover);
            toggleState_ = kToggleOffHover;
        }
        return;
    }
    const int wanted = leftHeld ? kPressed : kHover;
    if (look_ != wanted) {
        // Sent only when the look changes, so further moves over the same button stay silent. With
        // a direct connection, an owner that also resets this button does no harm, as the new look
        // is set afterwards.
        emit pointerMoved(this);  // the owner resets the others first
        showImage(wanted);
        look_ = wanted;
    }
}

void ImageButton::enterEvent(QEnterEvent*) {
    onPointerMove(false);
}

void ImageButton::mouseMoveEvent(QMouseEvent* event) {
    onPointerMove(event->buttons() & Qt::LeftButton);
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (toggleMode_) {
        // The state flips on the press, so GetToggleState already gives the new value when clicked
        // is emitted on release. Switching off goes to the hover state because the pointer is
        // still over the button.
        if (toggleState_ == kToggleOn) {
            showImage(kHover);
            toggleState_ = kToggleOffHover;
        } else {
            showImage(kPressed);
            toggleState_ = kToggleOn;
        }
        return;
    }
    // Release leaves look_ unchanged, so a second press with no move in between finds kPressed and
    // shows the hover face.
    if (look_ == kPressed) {
        showImage(kHover);
        look_ = kHover;
    } else {
        showImage(kPressed);
        look_ = kPressed;
    }
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(id_);
    }
}

}  // namespace ws::gui
