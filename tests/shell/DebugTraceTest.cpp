/*
 * Checks when trace lines are written, how they are cleaned up and where long ones are cut. The
 * switch is state shared by the whole process, so the fixture turns it off after each test, and
 * the tests of its environment variable run in child processes. The buffer tests work on
 * TraceBuffer directly and do not depend on the switch.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "viewer/shell/DebugTrace.h"

namespace {

class DebugTraceTest : public ::testing::Test {
  protected:
    void TearDown() override { SetTraceEnabled(false); }
};

TEST_F(DebugTraceTest, DropsEverythingWhileOff) {
    SetTraceEnabled(false);
    testing::internal::CaptureStderr();
    DebugTrace("dropped\r\n");
    DebugTraceFormat("cam%d ip is %s\r\n", 1, "10.0.0.1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugTraceTest, WritesLinesToStandardErrorWhileOn) {
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    DebugTrace("Scan Channel Thread is Running");
    DebugTraceFormat("cam%d ip is %s\r\n", 3, "192.0.2.7");
    // The line break is kept, but other control characters become question marks, so an escape
    // sequence cannot act on the terminal. A missing line end is added and \r\n is written as \n.
    DebugTrace("bell\x07 and\x1b[31m escape\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Scan Channel Thread is Running\ncam3 ip is 192.0.2.7\nbell? and?[31m escape\n");
}

// The switch is read once per process, so each case runs in a fresh one.
TEST(DebugTraceSwitchTest, EnvironmentTurnsTracingOn) {
    // This style starts the test program anew for the child, which then reads the variable as set
    // just before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Codes 3 and 4 cannot be mistaken for the usual exit codes 0 and 1.
    const auto exitWithState = [] { std::_Exit(IsTraceEnabled() ? 3 : 4); };
    ::setenv("WARDENSCOPE_TRACE", "1", 1);
    EXPECT_EXIT(exitWithState(), testing::ExitedWithCode(3), "");
    ::setenv("WARDENSCOPE_TRACE", "yes", 1);
    EXPECT_EXIT(exitWithState(), testing::ExitedWithCode(4), "");
    ::unsetenv("WARDENSCOPE_TRACE");
    EXPECT_EXIT(exitWithState(), testing::ExitedWithCode(4), "");
}

TEST(TraceBufferTest, CutsLinesAt1023CharactersOnWholeCodePoints) {
    TraceBuffer& buffer = TraceBuffer::forThisThread();
    EXPECT_EQ(buffer.format("%s", std::string(2000, 'a').c_str()).size(), 1023u);

    const std::string umlauts = [] {
        std::string text;
        for (int i = 0; i < 1500; ++i) {
            text += "\xC3\xA4";
        }
        return text;
    }();
    // The limit counts characters, not bytes: 1023 umlauts of two bytes each make 2046 bytes.
    EXPECT_EQ(buffer.format("%s", umlauts.c_str()), umlauts.substr(0, 2 * 1023));

    // Cut by the byte room inside a four-byte code point.
    std::string emoji;
    for (int i = 0; i < 1100; ++i) {
        emoji += "\xF0\x9F\x98\x80";
    }
    const std::string shifted = "ab" + emoji;
    const std::string_view cut = buffer.format("%s", shifted.c_str());
    // After the two letters each code point takes four bytes, so a remainder of 2 means that the
    // last one is whole.
    EXPECT_EQ(cut.size() % 4, 2u);
    EXPECT_EQ(cut, std::string_view(shifted).substr(0, cut.size()));
    EXPECT_EQ(buffer.format("short %d", 5), "short 5");
}

TEST(TraceBufferTest, EachThreadHasItsOwnBuffer) {
    TraceBuffer& mine = TraceBuffer::forThisThread();
    mine.format("main");
    const TraceBuffer* other = nullptr;
    std::thread([&other] {
        other = &TraceBuffer::forThisThread();
        TraceBuffer::forThisThread().format("worker");
    }).join();
    // The worker has ended by now, so only the address of its buffer is compared and its content
    // is not read.
    EXPECT_NE(other, &mine);
    EXPECT_EQ(mine.text(), "main");
}

}  // namespace
