#pragma once

#include <atomic>
#include <cstdint>

namespace ws::platform {

// Monotonic time for every time-out and timer; wall time only for file names,
// stored times and logs. Code that must be testable takes a Clock&.
class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds of a clock that never steps, from an arbitrary origin.
    virtual uint64_t monotonicMs() const = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual int64_t wallMs() const = 0;
    int64_t wallSeconds() const { return wallMs() / 1000; }
};

// The real clocks.
class SystemClock final : public Clock {
  public:
    uint64_t monotonicMs() const override;
    int64_t wallMs() const override;
};

// A clock that moves only when told to, for tests. It counts how often the monotonic time
// was read, so that a test can wait until the code under test has looked at the time again
// (and so has had its chance to act on it) instead of sleeping.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(uint64_t monotonicStartMs = 0, int64_t wallStartMs = 0)
        : mono_(monotonicStartMs), wall_(wallStartMs) {}
    uint64_t monotonicMs() const override {
        ++reads_;
        return mono_.load();
    }
    int64_t wallMs() const override { return wall_.load(); }
    void advance(uint64_t ms) {
        mono_ += ms;
        wall_ += static_cast<int64_t>(ms);
    }
    void setWallMs(int64_t ms) { wall_ = ms; }
    uint64_t monotonicReads() const { return reads_.load(); }

  private:
    std::atomic<uint64_t> mono_;
    std::atomic<int64_t> wall_;
    mutable std::atomic<uint64_t> reads_{0};
};

// The process-wide clock: the system clock unless a test installs another.
Clock& clock();
// Installs a clock (nullptr restores the system clock). The clock must outlive its use.
void setClock(Clock* replacement);

}  // namespace ws::platform
