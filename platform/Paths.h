#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
// The user's private runtime folder, for the single-instance lock and the files in which
// Ovrac names its PID and ports: $XDG_RUNTIME_DIR when it is a folder of this user that no
// one else can write; else "run" in the settings folder ($XDG_CONFIG_HOME/PELMOR
// Wardenscope), made with mode 0700. Nullopt when neither is such a folder.
std::optional<std::filesystem::path> runtimeFolder();
// A file of that folder; nullopt without one.
std::optional<std::filesystem::path> runtimeFile(const std::string& name);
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

}  // namespace ws::platform
