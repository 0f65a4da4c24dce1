/*
 * Reads whole files under a size limit and writes files that take their place in one step. Both
 * readers open without blocking, examine the open descriptor rather than the path, and take the
 * bytes through one bounded loop, so the limit holds even when a file grows after the size check.
 * Failures of the general reader travel as a status with an errno value that is turned into words
 * on request; the private pair only tells success from failure.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileDescriptor.h"

namespace ws::platform {

namespace {

FileContent failed(FileStatus status, int error) {
    FileContent content;
    content.status = status;
    content.error = error;
    return content;
}

// Up to maxBytes + 1 bytes of an open file, so that a file larger than the limit shows.
bool readUpTo(int fd, std::size_t maxBytes, std::string& out, int& error) {
    out.clear();
    char chunk[16384];
    // Going on while out is still within the limit lets one chunk pass it, which is how callers
    // notice an oversized file: with a limit of 4096 and a 5000-byte file, out can end at 5000.
    while (out.size() <= maxBytes) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        if (got == 0) {
            return true;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take only part of the text; dropping what was taken makes the next round go on
        // from there. Empty text succeeds without a write.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

FileContent readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        // Saved first because the lstat below can overwrite errno.
        const int error = errno;
        struct stat link {};
        // Nothing there at all is a missing file; a link to nothing is something that
        // cannot be read.
        const bool nothing =
            (error == ENOENT && ::lstat(path.c_str(), &link) != 0) || error == ENOTDIR;
        return failed(nothing ? FileStatus::Missing : FileStatus::Unreadable, error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return failed(FileStatus::Unreadable, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(FileStatus::Unreadable, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        return failed(FileStatus::Unreadable, EFBIG);
    }
    FileContent content;
    int error = 0;
    if (!readUpTo(file.get(), maxBytes, content.bytes, error)) {
        return failed(FileStatus::Unreadable, error);
    }
    // The size from fstat can be out of date by now, so the bytes really read decide.
    if (content.bytes.size() > maxBytes) {
        return failed(FileStatus::Unreadable, EFBIG);
    }
    content.status = FileStatus::Read;
    return content;
}

std::string describeFailure(const FileContent& content) {
    if (content.status == FileStatus::Read) {
        return {};
    }
    // strerror would say "Invalid argument" for the code readWholeFile gives to other file kinds.
    if (content.error == EINVAL) {
        return "Not a regular file";
    }
    return content.error != 0 ? std::strerror(content.error) : "Cannot be read";
}

bool writePrivateFile(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Beside path because rename cannot cross filesystems; mkostemp then puts the real name into
    // this string.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));  // created exclusively, 0600
    if (file.get() < 0) {
        return false;
    }
    const bool written = writeAll(file.get(), text) && file.close();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& path,
                                           std::size_t maxBytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    // The mask 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
    // is refused.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0 ||
        static_cast<std::size_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    std::string text;
    int error = 0;
    if (!readUpTo(file.get(), maxBytes, text, error) || text.size() > maxBytes) {
        return std::nullopt;
    }
    return text;
}

}  // namespace ws::platform
