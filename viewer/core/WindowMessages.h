#pragma once

#include <atomic>
#include <mutex>
#include <string>

// The main window's private messages, for worker code with or without Qt. A worker sets a
// caption or the event line and posts; the user-interface thread does the rest.
namespace ws::core {

inline constexpr int kMessageRepaint = 0x500;      // repaint the receiving window
inline constexpr int kMessageEventLine = 0x501;    // append the event line to the event list
inline constexpr int kMessageStatus = 0x510;       // no effect; answered with 1
inline constexpr int kMessageTileRepaint = 0x520;  // the tile repaints

// Receives posted messages on any thread; the program installs one that outlives every worker.
class WindowMessageSink {
  public:
    virtual ~WindowMessageSink() = default;
    // target: a channel's tile (0..15), or kMainWindowTarget.
    virtual void post(int message, int target, int wParam, std::string text) = 0;
};

inline constexpr int kMainWindowTarget = -1;

namespace detail {
inline std::atomic<WindowMessageSink*> g_windowMessageSink{nullptr};
inline std::mutex g_eventLineLock;
inline std::string g_eventLine;
}  // namespace detail

inline void InstallWindowMessageSink(WindowMessageSink* sink) {
    detail::g_windowMessageSink.store(sink, std::memory_order_release);
}

// PostMessage to the main window (target -1) or to a channel's tile. Dropped when no sink is
// installed (before start-up or after the exit).
inline void PostWindowMessage(int message, int target = kMainWindowTarget, int wParam = 0) {
    if (WindowMessageSink* sink = detail::g_windowMessageSink.load(std::memory_order_acquire)) {
        sink->post(message, target, wParam, {});
    }
}

// The event-line lock of the main window.
inline std::mutex& EventLineLock() {
    return detail::g_eventLineLock;
}

// Stores the event line and posts 0x501 under the event-line lock. The posted message carries
// its own copy of the line, so a line replaced before the list was updated is still shown.
inline void PostEventLine(std::string line) {
    std::lock_guard lock(detail::g_eventLineLock);
    detail::g_eventLine = line;
    if (WindowMessageSink* sink = detail::g_windowMessageSink.load(std::memory_order_acquire)) {
        sink->post(kMessageEventLine, kMainWindowTarget, 0, std::move(line));
    }
}

// The last event line stored (copied under the lock).
inline std::string CurrentEventLine() {
    std::lock_guard lock(detail::g_eventLineLock);
    return detail::g_eventLine;
}

}  // namespace ws::core
