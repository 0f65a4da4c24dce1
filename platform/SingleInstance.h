#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/FileDescriptor.h"

namespace ws::platform {

// The per-user single-instance lock: an flock on a file in the user's private runtime
// folder, held for the life of the object. The descriptor is close-on-exec, so a started
// child never holds it.
class SingleInstance {
  public:
    enum class Outcome {
        Acquired,     // this process is the one instance
        Running,      // another process holds the lock
        Unavailable,  // the lock cannot be taken at all (see problem())
    };

    explicit SingleInstance(const std::optional<std::filesystem::path>& lockFile);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Outcome outcome() const { return outcome_; }
    bool acquired() const { return outcome_ == Outcome::Acquired; }
    // Why the lock is unavailable: no private runtime folder, a lock file that is not a
    // plain file of this user (planted by someone else), or the system's error.
    const std::string& problem() const { return problem_; }

    // "<runtime folder>/Wardenscope.lock"; nullopt without a private runtime folder.
    static std::optional<std::filesystem::path> defaultLockFile();

  private:
    void unavailable(const std::filesystem::path& lockFile, const std::string& why);

    FileDescriptor lock_;  // its close releases the lock
    Outcome outcome_ = Outcome::Unavailable;
    std::string problem_;
};

}  // namespace ws::platform
