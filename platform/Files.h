#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ws::platform {

// Writes all of text, again after short or interrupted writes; false on an error.
bool writeAll(int fd, std::string_view text);

// What reading a whole file found.
enum class FileStatus {
    Read,        // the bytes are the file's
    Missing,     // nothing at the path
    Unreadable,  // something is there but could not be read: a folder, a link to nothing,
                 // no permission, not a regular file, larger than the limit, a read error
};

struct FileContent {
    FileStatus status = FileStatus::Missing;
    std::string bytes;
    int error = 0;  // errno of the failure, or EISDIR / EFBIG / EINVAL for the kinds above
};

// Settings and configuration files are far below this.
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;

// Reads a whole regular file of at most maxBytes. Never throws and never blocks on a FIFO
// or a device: anything but a regular file is Unreadable.
FileContent readWholeFile(const std::filesystem::path& path,
                          std::size_t maxBytes = kMaxConfigFileBytes);
// A short description of a failed read for messages ("Is a directory").
std::string describeFailure(const FileContent& content);

// A file that only this user may use: written to a temporary file created exclusively with
// mode 0600 beside path, then renamed over path (a link at path is replaced, never
// followed). False when it could not be written; nothing is left behind then.
bool writePrivateFile(const std::filesystem::path& path, std::string_view text);
// The text of such a file: a regular file (no link followed) owned by this user, with no
// permission for group or others, of at most maxBytes; nullopt otherwise.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path,
                                           std::size_t maxBytes = 4096);

}  // namespace ws::platform
