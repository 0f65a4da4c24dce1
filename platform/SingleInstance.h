#pragma once

#include <filesystem>

namespace ws::platform {

// The per-user single-instance lock: an flock on a file in the runtime folder, held for the
// life of the object. The descriptor is close-on-exec, so a started child never holds it.
class SingleInstance {
  public:
    explicit SingleInstance(const std::filesystem::path& lockFile);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process holds the lock (or the file cannot be opened).
    bool acquired() const { return fd_ >= 0; }

    // "<runtime folder>/Wardenscope.lock"; "/tmp/Wardenscope-<uid>.lock" without a runtime folder.
    static std::filesystem::path defaultLockFile();

  private:
    int fd_ = -1;
};

}  // namespace ws::platform
