#pragma once

// A small tmpfs mounted on a folder for one test, so that a disk can fill up for real;
// unmounted when the object goes. Needs the rights of scripts/isolated's namespaces, whose
// private mount namespace keeps the mount from the rest of the machine.

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace wstest {

class TmpfsMount {
  public:
    TmpfsMount(const std::filesystem::path& folder, uint64_t megabytes) : folder_(folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        if (::mount("ws-test-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed.
    const std::string& error() const { return error_; }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace wstest
