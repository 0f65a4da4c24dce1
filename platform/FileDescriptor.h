#pragma once

namespace ws::platform {

// An owned file descriptor, closed with the object; -1 holds none. Closing in the
// destructor or in reset() keeps errno, so an error path may read it after the
// descriptor is gone; close() tells whether the close succeeded, for a file whose
// written bytes must be known to have reached it.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (unless it is fd itself) and holds fd.
    void reset(int fd = -1);
    // Closes now: false when the close reported an error. Holds none afterwards.
    bool close();

  private:
    int fd_ = -1;
};

}  // namespace ws::platform
