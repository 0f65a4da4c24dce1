#pragma once

// A pipe whose two ends close themselves, for talking to a forked or spawned child.

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "platform/FileDescriptor.h"

namespace ws::test {

struct Pipe {
    platform::FileDescriptor readEnd;
    platform::FileDescriptor writeEnd;
};

// A new pipe with pipe2's flags; nullopt with errno set when none can be made.
inline std::optional<Pipe> OpenPipe(int flags = O_CLOEXEC) {
    int fds[2];
    if (::pipe2(fds, flags) != 0) {
        return std::nullopt;
    }
    return Pipe{platform::FileDescriptor(fds[0]), platform::FileDescriptor(fds[1])};
}

}  // namespace ws::test
