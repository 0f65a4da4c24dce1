#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/FileDescriptor.h"
#include "tests/support/Pipe.h"

namespace {

using ws::platform::FileDescriptor;
using ws::test::Pipe;

// Non-blocking, so that a check on a write end still open never waits.
std::optional<Pipe> OpenPipe() {
    return ws::test::OpenPipe(O_CLOEXEC | O_NONBLOCK);
}

// Whether the pipe's write end is closed: past what was written, its reader sees the end.
bool WriterClosed(const Pipe& pipe) {
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(pipe.readEnd.get(), buffer, sizeof buffer)) > 0) {
    }
    return got == 0;
}

bool Writable(int fd) {
    const char byte = 1;
    return ::write(fd, &byte, 1) == 1;
}

TEST(FileDescriptor, ClosesWithTheObjectAndKeepsErrno) {
    auto pipe = OpenPipe();
    ASSERT_TRUE(pipe);
    {
        const FileDescriptor writer(pipe->writeEnd.release());
        EXPECT_TRUE(writer.isOpen());
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);  // an error path may still read it
    EXPECT_TRUE(WriterClosed(*pipe));
    EXPECT_FALSE(FileDescriptor().isOpen());
    EXPECT_EQ(FileDescriptor().get(), -1);
}

TEST(FileDescriptor, MoveHandsTheDescriptorOverWithoutClosingIt) {
    auto first = OpenPipe();
    auto second = OpenPipe();
    ASSERT_TRUE(first && second);
    const int fd = first->writeEnd.get();

    FileDescriptor moved(std::move(first->writeEnd));
    EXPECT_EQ(first->writeEnd.get(), -1);
    EXPECT_EQ(moved.get(), fd);
    first->writeEnd.reset();  // the moved-from object closes nothing
    EXPECT_TRUE(Writable(fd));

    // Assigning over an open descriptor closes that one and takes the other.
    second->writeEnd = std::move(moved);
    EXPECT_EQ(moved.get(), -1);
    EXPECT_EQ(second->writeEnd.get(), fd);
    EXPECT_TRUE(Writable(fd));
    EXPECT_TRUE(WriterClosed(*second));  // its old write end

    auto& self = second->writeEnd;
    self = std::move(self);
    EXPECT_EQ(second->writeEnd.get(), fd);
    EXPECT_TRUE(Writable(fd));
}

TEST(FileDescriptor, ReleaseGivesTheDescriptorUp) {
    auto pipe = OpenPipe();
    ASSERT_TRUE(pipe);
    int fd = -1;
    {
        FileDescriptor writer(pipe->writeEnd.release());
        fd = writer.release();
        EXPECT_EQ(writer.get(), -1);
    }
    EXPECT_TRUE(Writable(fd));
    pipe->writeEnd.reset(fd);
}

TEST(FileDescriptor, ResetClosesTheOldOneUnlessItIsTheSame) {
    auto first = OpenPipe();
    auto second = OpenPipe();
    ASSERT_TRUE(first && second);
    FileDescriptor writer(first->writeEnd.release());

    const int fd = writer.get();
    writer.reset(fd);
    EXPECT_TRUE(Writable(fd));

    errno = EIO;
    writer.reset(second->writeEnd.release());
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(WriterClosed(*first));
    EXPECT_TRUE(Writable(writer.get()));

    writer.reset();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_TRUE(WriterClosed(*second));
}

TEST(FileDescriptor, CloseTellsWhetherTheCloseSucceeded) {
    auto pipe = OpenPipe();
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(pipe->writeEnd.close());
    EXPECT_FALSE(pipe->writeEnd.isOpen());
    EXPECT_TRUE(WriterClosed(*pipe));
    EXPECT_TRUE(pipe->writeEnd.close());  // nothing held: nothing closed twice

    FileDescriptor notOpen(1 << 20);  // above any descriptor limit
    errno = 0;
    EXPECT_FALSE(notOpen.close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(notOpen.isOpen());
}

}  // namespace
