/*
 * Closes owned descriptors without disturbing errno in reset().
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace ws::platform {

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool FileDescriptor::close() {
    // Given up first, so the destructor can't close the same number again, even after an error.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace ws::platform
