#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"

namespace ws::platform {

SingleInstance::SingleInstance(const std::optional<std::filesystem::path>& lockFile) {
    if (!lockFile) {
        problem_ = "no private runtime folder (XDG_RUNTIME_DIR, or the settings folder)";
        return;
    }
    const int fd = ::open(lockFile->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        unavailable(*lockFile, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        unavailable(*lockFile, "is not a file of this user");
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            outcome_ = Outcome::Running;
        } else {
            unavailable(*lockFile, std::strerror(error));
        }
        return;
    }
    fd_ = fd;
    outcome_ = Outcome::Acquired;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

void SingleInstance::unavailable(const std::filesystem::path& lockFile, const std::string& why) {
    outcome_ = Outcome::Unavailable;
    problem_ = lockFile.string() + ": " + why;
}

std::optional<std::filesystem::path> SingleInstance::defaultLockFile() {
    return runtimeFile("Wardenscope.lock");
}

}  // namespace ws::platform
