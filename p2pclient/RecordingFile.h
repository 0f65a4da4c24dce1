#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace ws::ovrac {

// One media file being written: created new (never over an existing file, never through a
// symbolic link) with mode 0600, written through a large buffer. While it is open its path is
// listed as open, so the disk manager never deletes a file that is still being written.
class RecordingFile {
  public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(RecordingFile&& other) noexcept;
    RecordingFile& operator=(RecordingFile&& other) noexcept;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // A new file at path; nullopt (errno set) when it exists or cannot be made.
    static std::optional<RecordingFile> Create(const std::filesystem::path& path);

    bool isOpen() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }
    // Appends bytes; returns how many were written (fewer after a write error).
    size_t Write(std::span<const uint8_t> bytes);
    // Appends the bytes and closes: true when all were written and the file closed cleanly.
    bool Close(std::span<const uint8_t> closingBytes);

  private:
    void release();

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
};

// Writes a whole small file, created new with mode 0600 (index files); false on failure.
bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// True while a recording file with exactly this path is open in this process.
bool IsOpenRecordingFile(const std::filesystem::path& path);

}  // namespace ws::ovrac
