/*
 * Works out where the program's folders are from the environment, the password database and the
 * user's folder settings, and answers questions about disks. Environment values count only when
 * absolute, and each lookup has a fallback built on the home folder. The runtime folder is also
 * checked for owner and permissions before it is handed out, and may be created on the way.
 * Results are worked out afresh on each call, so a change in the environment shows at once.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

namespace ws::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value is treated as if the variable were not set.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

// The value of one line of user-dirs.dirs: NAME="$HOME/sub" or NAME="/absolute".
std::optional<fs::path> userDirValue(std::string_view line, std::string_view name) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    line.remove_prefix(first);
    // The '=' must follow the name directly, so XDG_DOCUMENTS_DIR does not match a line that sets
    // XDG_DOCUMENTS_DIR2.
    if (!line.starts_with(name) || line.substr(name.size()).find('=') != 0) {
        return std::nullopt;
    }
    line.remove_prefix(name.size() + 1);
    if (line.size() < 2 || line.front() != '"') {
        return std::nullopt;
    }
    // The quoted text up to the closing quote, with backslash escapes undone.
    std::string quoted;
    bool closed = false;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            closed = true;
            break;
        }
        // The character after a backslash is taken as it is, so an escaped quote joins the text
        // instead of closing it.
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        quoted.push_back(line[i]);
    }
    if (!closed) {
        return std::nullopt;
    }
    std::string value;
    std::string_view rest = quoted;
    if (rest.starts_with("$HOME")) {
        value = homeFolder().string();
        rest.remove_prefix(5);
        // Only "$HOME" alone or followed by '/' is accepted: with the home /home/u, "$HOME/Docs"
        // gives /home/u/Docs, while "$HOMEX/Docs" is refused.
        if (!rest.empty() && rest.front() != '/') {
            return std::nullopt;
        }
    } else if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    value.append(rest);
    return fs::path(value).lexically_normal();
}

std::optional<fs::path> xdgUserDir(std::string_view name) {
    // A file that cannot be read (a folder, a FIFO) counts as missing.
    const FileContent content = readWholeFile(appDataFolder() / "user-dirs.dirs");
    std::string_view text = content.bytes;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // The first line that yields a path wins; a malformed line for the same name is passed
        // over.
        if (auto value = userDirValue(text.substr(0, end), name)) {
            return value;
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return std::nullopt;
}

// A folder (not a link) of this user into which no one else can write.
bool isOwnFolder(const fs::path& folder) {
    struct stat info {};
    // lstat reports a link as a link, so it fails the folder test. The mask 022 finds write
    // permission for group or others: 0755 passes, 0775 does not.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 022) == 0;
}

// A folder in which no one but this user or the system can replace an entry.
bool isSafeParent(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    const bool trustedOwner = info.st_uid == ::getuid() || info.st_uid == 0;
    // A folder that others can write to still passes with the sticky bit, as in mode 1777, because
    // there they cannot rename or remove entries of other users.
    return trustedOwner && ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0);
}

bool isPrivate(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // "/a/b/" has an empty last part, and its parent_path is "/a/b". Without this step the folder
    // would be taken for its own parent and the real parent would go unchecked.
    if (normal.filename().empty() && normal.has_relative_path()) {
        normal = normal.parent_path();  // a trailing '/'
    }
    const fs::path parent = normal.has_relative_path() ? normal.parent_path() : normal;
    return isOwnFolder(normal) && isSafeParent(parent);
}

// The path itself, else its nearest parent that exists.
std::optional<fs::path> nearestExisting(const fs::path& path) {
    std::error_code ec;
    fs::path current = fs::absolute(path, ec);
    if (ec) {
        return std::nullopt;
    }
    current = current.lexically_normal();
    // Each round drops the last part, so the loop ends at the root at the latest. If only /data
    // exists, /data/new/x gives /data.
    while (true) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            return current;
        }
        if (!current.has_relative_path()) {
            return std::nullopt;
        }
        current = current.parent_path();
    }
}

std::optional<dev_t> deviceOf(const fs::path& path) {
    const auto existing = nearestExisting(path);
    struct stat info {};
    if (!existing || ::stat(existing->c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_dev;
}

}  // namespace

fs::path programFolder() {
    std::error_code ec;
    // On Linux this link names the running executable; if it cannot be read, the result is an
    // empty path.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path homeFolder() {
    if (auto home = absoluteFromEnvironment("HOME")) {
        return *home;
    }
    // getpwuid_r puts the strings of entry into this buffer, so pw_dir must be copied into a path
    // before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

fs::path documentsFolder() {
    if (auto documents = xdgUserDir("XDG_DOCUMENTS_DIR")) {
        return *documents;
    }
    return homeFolder() / "Documents";
}

fs::path appDataFolder() {
    if (auto config = absoluteFromEnvironment("XDG_CONFIG_HOME")) {
        return *config;
    }
    return homeFolder() / ".config";
}

std::optional<fs::path> runtimeFolder() {
    if (auto runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR"); runtime && isPrivate(*runtime)) {
        return *runtime;
    }
    const fs::path fallback = appDataFolder() / "PELMOR Wardenscope" / "run";
    std::error_code ignored;
    // Errors here and from mkdir, which fails when the folder already exists, are passed over
    // because isPrivate decides on what is really there. Only the last folder is made with mode
    // 0700; its parents get the default mode.
    fs::create_directories(fallback.parent_path(), ignored);
    ::mkdir(fallback.c_str(), 0700);
    if (isPrivate(fallback)) {
        return fallback;
    }
    return std::nullopt;
}

// Gives the path only; the file itself is neither created nor looked for.
std::optional<fs::path> runtimeFile(const std::string& name) {
    if (auto folder = runtimeFolder()) {
        return *folder / name;
    }
    return std::nullopt;
}

fs::path ovracHomeFolder() {
    if (auto home = absoluteFromEnvironment("OSTREL_HOME")) {
        return *home;
    }
    return homeFolder() / ".local" / "share" / "ostrel";
}

// The paths need not exist yet, as the nearest existing parent stands in for each. False can also
// mean that a device could not be found.
bool sameFilesystem(const fs::path& a, const fs::path& b) {
    const auto deviceA = deviceOf(a);
    const auto deviceB = deviceOf(b);
    return deviceA && deviceB && *deviceA == *deviceB;
}

std::optional<DiskSpace> diskSpace(const fs::path& folder) {
    struct statvfs info {};
    if (folder.empty() || ::statvfs(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Block counts are in units of f_frsize, with f_bsize used when that is 0: 1000 blocks of 4096
    // give 4096000 bytes. f_bavail leaves out blocks reserved for privileged users.
    const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    return DiskSpace{static_cast<uint64_t>(info.f_blocks) * unit,
                     static_cast<uint64_t>(info.f_bavail) * unit};
}

}  // namespace ws::platform
