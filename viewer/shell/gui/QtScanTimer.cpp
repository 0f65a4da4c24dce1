/*
 * Runs one callback after a pause; a new Start replaces the pending callback.
 */
#include "viewer/shell/gui/QtScanTimer.h"

namespace ws::gui {

QtScanTimer::QtScanTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (fire_) {
            // Moved out and cleared first, so the callback may call Start again without losing the
            // new one.
            const std::function<void()> fire = std::move(fire_);
            fire_ = nullptr;
            fire();
        }
    });
}

void QtScanTimer::Start(int milliseconds, std::function<void()> fire) {
    fire_ = std::move(fire);
    timer_.start(milliseconds);
}

void QtScanTimer::Cancel() {
    timer_.stop();
    fire_ = nullptr;
}

}  // namespace ws::gui
