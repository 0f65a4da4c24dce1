/*
 * Moves messages from the posting thread to the thread the hub lives on: post() queues an event
 * and customEvent() hands it to the handler there. A flag per repaint kind and target, set by
 * post() and cleared on delivery, keeps repeated repaints from piling up.
 */
#include "viewer/shell/gui/WindowMessageHub.h"

#include <QCoreApplication>

#include "viewer/shell/gui/WindowEvents.h"

namespace ws::gui {

WindowMessageHub::WindowMessageHub(QObject* parent) : QObject(parent) {}

WindowMessageHub::~WindowMessageHub() {
    ws::core::InstallWindowMessageSink(nullptr);
}

void WindowMessageHub::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

void WindowMessageHub::clearHandler() {
    handler_ = nullptr;
}

// Gives the index of the pending flag, or -1 for a message that must be queued every time. Tile 3
// gets 8 for kMessageRepaint and 9 for kMessageTileRepaint.
int WindowMessageHub::slotOf(int message, int target) {
    if (message != ws::core::kMessageRepaint && message != ws::core::kMessageTileRepaint) {
        return -1;
    }
    if (target < ws::core::kMainWindowTarget || target >= kTargets - 1) {
        return -1;
    }
    return (target + 1) * 2 + (message == ws::core::kMessageTileRepaint ? 1 : 0);
}

void WindowMessageHub::post(int message, int target, int wParam, std::string text) {
    const int slot = slotOf(message, target);
    // The exchange lets exactly one of several racing threads see false and queue the event.
    if (slot >= 0 && repaintPending_[slot].exchange(true, std::memory_order_acq_rel)) {
        return;  // one repaint of this target is already on its way
    }
    QCoreApplication::postEvent(this,
                                new WindowMessageEvent(message, target, wParam, std::move(text)));
}

void WindowMessageHub::customEvent(QEvent* event) {
    if (!WindowMessageEvent::isWindowMessage(event)) {
        QObject::customEvent(event);
        return;
    }
    const auto* windowMessage = static_cast<const WindowMessageEvent*>(event);
    const int slot = slotOf(windowMessage->message(), windowMessage->target());
    // Cleared before the handler runs, so a repaint requested during it queues a new event instead
    // of being lost; cleared even without a handler, or the target would stay blocked.
    if (slot >= 0) {
        repaintPending_[slot].store(false, std::memory_order_release);
    }
    if (handler_) {
        handler_(windowMessage->message(), windowMessage->target(), windowMessage->wParam(),
                 windowMessage->text());
    }
}

}  // namespace ws::gui
