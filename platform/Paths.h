#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ws::platform {

// Special folders of the user. Each reads the environment when it is called.

// The folder of the running program (from /proc/self/exe), where its data files lie.
std::filesystem::path programFolder();
// $HOME, else the home folder of the password database.
std::filesystem::path homeFolder();
// The XDG documents folder ($XDG_CONFIG_HOME/user-dirs.dirs, XDG_DOCUMENTS_DIR), else
// ~/Documents.
std::filesystem::path documentsFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path appDataFolder();
// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp.
std::filesystem::path runtimeFolder();
// Ovrac's folder of debug.conf, ovrac.conf and log/: $OSTREL_HOME, else
// ~/.local/share/ostrel.
std::filesystem::path ovracHomeFolder();

// True when both paths lie on one filesystem; a path that does not exist yet counts by
// its nearest existing parent. False when neither it nor any parent can be examined.
bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b);

struct DiskSpace {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;  // free for this user
};
// The size and free space of the filesystem of an existing folder; nullopt when it
// cannot be examined (a folder that does not exist).
std::optional<DiskSpace> diskSpace(const std::filesystem::path& folder);
// Bytes free for this user, 0 when the folder cannot be examined.
uint64_t freeDiskSpace(const std::filesystem::path& folder);

}  // namespace ws::platform
