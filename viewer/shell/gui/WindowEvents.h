/*
 * Carries a posted message through Qt's event queue, with the message number doubling as the event
 * type so that a receiver can recognise it before casting.
 */
#pragma once

#include <QEvent>
#include <string>

#include "viewer/core/WindowMessages.h"

namespace ws::gui {

// A posted window message as a Qt event; its type is the message number (0x500 and up).
class WindowMessageEvent : public QEvent {
  public:
    WindowMessageEvent(int message, int target, int wParam, std::string text)
        : QEvent(eventType(message)),
          message_(message),
          target_(target),
          wParam_(wParam),
          text_(std::move(text)) {}

    // 0x500 is 1280, above QEvent::User (1000), so these numbers stay clear of Qt's own event
    // types.
    static QEvent::Type eventType(int message) { return static_cast<QEvent::Type>(message); }
    // Tests only the number range, both ends included; the cast to WindowMessageEvent relies on
    // it.
    static bool isWindowMessage(const QEvent* event) {
        const int type = static_cast<int>(event->type());
        return type >= ws::core::kMessageRepaint && type <= ws::core::kMessageTileRepaint;
    }

    int message() const { return message_; }
    int target() const { return target_; }
    int wParam() const { return wParam_; }
    const std::string& text() const { return text_; }

  private:
    int message_;
    int target_;
    int wParam_;
    std::string text_;
};

}  // namespace ws::gui
