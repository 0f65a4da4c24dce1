/*
 * Checks the life of a worker thread from start through stop, join or detach, and a clock that
 * tests can move by hand. A WorkerThread that gives up waiting lets go of its thread, while a
 * process-wide count still includes the running body. The tests hold bodies back with a flag to
 * make these states visible.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "platform/WorkerThread.h"

namespace {

using ws::platform::WorkerThread;

TEST(WorkerThread, RunsUntilStoppedAndIsJoined) {
    WorkerThread t;
    std::atomic<int> loops{0};
    ASSERT_TRUE(t.start([&] {
        while (!t.sleepUnlessStopped(1000))
            ++loops;
    }));
    EXPECT_TRUE(t.running());
    EXPECT_FALSE(t.start([] {}));  // one thread per record
    t.requestStop();
    EXPECT_TRUE(t.waitFor(5000));
    EXPECT_FALSE(t.running());
    EXPECT_FALSE(t.attached());
    EXPECT_TRUE(t.start([] {}));  // the record can be used again
    EXPECT_TRUE(t.waitFor(5000));
}

TEST(WorkerThread, DetachesWhenTheWaitRunsOut) {
    std::atomic<bool> release{false};
    WorkerThread t;
    t.start([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The body ignores the wait and runs on, so after 10 ms the record is no longer attached
    // although running() stays true.
    EXPECT_FALSE(t.waitFor(10));
    EXPECT_FALSE(t.attached());
    EXPECT_TRUE(t.running());
    release = true;
    // The body reads release by reference, so the test may not return before it has ended.
    while (t.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An exit waits for every body, also one whose record gave up waiting and was destroyed,
// and what the body captured is gone before it stops counting.
TEST(WorkerThread, BodiesCountUntilTheyEndAndTheirCapturesAreGone) {
    // The count covers the whole process, so the test compares with the value at its start instead
    // of zero.
    const int before = WorkerThread::liveCount();
    std::atomic<bool> release{false};
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    {
        WorkerThread t;
        // The move leaves the body as the only owner of the value, so the weak pointer expires
        // exactly when the captures are destroyed.
        t.start([&release, captured = std::move(captured)] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        EXPECT_FALSE(t.waitFor(10));  // detached
    }
    EXPECT_EQ(WorkerThread::liveCount(), before + 1);
    EXPECT_FALSE(WorkerThread::waitForLive(before, 20));
    release = true;
    EXPECT_TRUE(WorkerThread::waitForLive(before, 5000));
    EXPECT_TRUE(watch.expired());
}

TEST(WorkerThread, AThreadWaitingForItselfReturnsAtOnce) {
    WorkerThread t;
    std::atomic<int> selfWait{-1};
    // A thread can't join itself, so even an unlimited wait must return false here. The start
    // value -1 would show that the body never ran.
    t.start([&] { selfWait = t.waitFor(-1) ? 1 : 0; });
    EXPECT_TRUE(t.waitFor(5000));
    EXPECT_EQ(selfWait.load(), 0);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ws::platform::ManualClock manual(100, 5000);
    ws::platform::setClock(&manual);
    EXPECT_EQ(ws::platform::clock().monotonicMs(), 100u);
    manual.advance(50);
    EXPECT_EQ(ws::platform::clock().monotonicMs(), 150u);
    // The two monotonicMs() calls above are counted. The wall time of 5000 ms reads as 5 seconds.
    EXPECT_EQ(manual.monotonicReads(), 2u);
    EXPECT_EQ(ws::platform::clock().wallSeconds(), 5);
    // Null brings back the real clock before the manual one goes out of scope.
    ws::platform::setClock(nullptr);
    EXPECT_GT(ws::platform::clock().wallSeconds(), 1700000000);
}

}  // namespace
