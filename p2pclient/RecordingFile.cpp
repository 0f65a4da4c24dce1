/*
 * Writes files that must not exist beforehand and keeps a process-wide set of the paths still
 * open. Create adds a path to the set; Close, the destructor and move assignment remove it after
 * closing the stream. Moving a RecordingFile hands over the stream and leaves its path listed. A
 * mutex guards the set, so IsOpenRecordingFile may be called from other threads.
 */
#include "p2pclient/RecordingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/FileDescriptor.h"

namespace ws::ovrac {

namespace {

constexpr size_t kWriteBufferSize = 256 * 1024;
constexpr mode_t kFileMode = 0600;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

struct OpenFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};

// A function-local static is built on first use, and its initialization is thread-safe.
OpenFiles& openFiles() {
    static OpenFiles files;
    return files;
}

void listOpen(const std::filesystem::path& path) {
    auto& files = openFiles();
    std::lock_guard lock(files.mutex);
    // Normalizing works on the text alone: a/./b and a/b share one entry, but a relative and an
    // absolute spelling of the same file do not.
    files.paths.insert(path.lexically_normal().string());
}

void unlistOpen(const std::filesystem::path& path) {
    auto& files = openFiles();
    std::lock_guard lock(files.mutex);
    files.paths.erase(path.lexically_normal().string());
}

}  // namespace

RecordingFile::~RecordingFile() {
    release();
}

// Clearing other.file_ keeps the stream from being closed twice.
RecordingFile::RecordingFile(RecordingFile&& other) noexcept
    : file_(other.file_), path_(std::move(other.path_)) {
    other.file_ = nullptr;
    other.path_.clear();
}

RecordingFile& RecordingFile::operator=(RecordingFile&& other) noexcept {
    // Without this test a self-move would close the file it is meant to keep.
    if (this != &other) {
        release();
        file_ = other.file_;
        path_ = std::move(other.path_);
        other.file_ = nullptr;
        other.path_.clear();
    }
    return *this;
}

void RecordingFile::release() {
    if (!file_)
        return;
    // fclose writes out the remaining buffer, so the path stays listed until that is done; path_
    // is cleared last because unlisting needs it.
    std::fclose(file_);
    file_ = nullptr;
    unlistOpen(path_);
    path_.clear();
}

std::optional<RecordingFile> RecordingFile::Create(const std::filesystem::path& path) {
    platform::FileDescriptor fd(::open(path.c_str(), kCreateFlags, kFileMode));
    if (!fd.isOpen())
        return std::nullopt;
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (!file)
        return std::nullopt;  // the descriptor's close keeps errno
    // From here fclose closes it.
    fd.release();
    // setvbuf has to come before any other operation on the stream.
    std::setvbuf(file, nullptr, _IOFBF, kWriteBufferSize);
    RecordingFile out;
    out.file_ = file;
    out.path_ = path;
    listOpen(path);
    return out;
}

// Bytes counted here may still sit in the buffer, so a disk error can first show when the file is
// closed.
size_t RecordingFile::Write(std::span<const uint8_t> bytes) {
    if (!file_ || bytes.empty())
        return 0;
    return std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

bool RecordingFile::Close(std::span<const uint8_t> closingBytes) {
    if (!file_)
        return false;
    // Empty closing bytes count as written, as 0 equals 0. The stream is closed even after a short
    // write.
    const bool written = Write(closingBytes) == closingBytes.size();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    unlistOpen(path_);
    path_.clear();
    return written && closed;
}

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    auto file = RecordingFile::Create(path);
    return file && file->Close(bytes);
}

bool IsOpenRecordingFile(const std::filesystem::path& path) {
    auto& files = openFiles();
    std::lock_guard lock(files.mutex);
    return files.paths.count(path.lexically_normal().string()) != 0;
}

}  // namespace ws::ovrac
