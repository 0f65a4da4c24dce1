/*
 * Takes the per-user lock by opening a file and placing a non-blocking flock on it. The
 * constructor does all the work and leaves the result in outcome_, with a reason in problem_ when
 * the lock is unavailable.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

namespace ws::platform {

SingleInstance::SingleInstance(const std::optional<std::filesystem::path>& lockFile) {
    if (!lockFile) {
        problem_ = "no private runtime folder (XDG_RUNTIME_DIR, or the settings folder)";
        return;
    }
    FileDescriptor fd(::open(lockFile->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.isOpen()) {
        unavailable(*lockFile, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
        return;
    }
    struct stat info {};
    // Examines the open descriptor, not the path, so the file checked is the very one that gets
    // locked.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        unavailable(*lockFile, "is not a file of this user");
        return;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            outcome_ = Outcome::Running;
        } else {
            unavailable(*lockFile, std::strerror(error));
        }
        return;
    }
    // An early return closes the local fd; only success keeps it. The file stays on disk, but a
    // leftover one without a lock does not stop the next start.
    lock_ = std::move(fd);
    outcome_ = Outcome::Acquired;
}

void SingleInstance::unavailable(const std::filesystem::path& lockFile, const std::string& why) {
    outcome_ = Outcome::Unavailable;
    problem_ = lockFile.string() + ": " + why;
}

std::optional<std::filesystem::path> SingleInstance::defaultLockFile() {
    return runtimeFile("Wardenscope.lock");
}

}  // namespace ws::platform
