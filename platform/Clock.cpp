/*
 * Reads the system's clocks in milliseconds and holds the process-wide clock that tests can
 * replace.
 */
#include "platform/Clock.h"

#include <time.h>

namespace ws::platform {

namespace {

uint64_t readMs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // Both parts are cut to whole milliseconds: 5 s and 250900000 ns give 5250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

SystemClock g_systemClock;
// Atomic, so that a clock can be installed while other threads read the time.
std::atomic<Clock*> g_clock{&g_systemClock};

}  // namespace

uint64_t SystemClock::monotonicMs() const {
    return readMs(CLOCK_MONOTONIC);
}

int64_t SystemClock::wallMs() const {
    return static_cast<int64_t>(readMs(CLOCK_REALTIME));
}

Clock& clock() {
    return *g_clock.load();
}

void setClock(Clock* replacement) {
    g_clock = replacement ? replacement : &g_systemClock;
}

}  // namespace ws::platform
