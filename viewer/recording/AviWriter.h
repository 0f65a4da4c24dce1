#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace ws::recording {

// A four-character code as it is stored in a RIFF file (first character in the low byte).
constexpr uint32_t FourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

struct AviVideoFormat {
    uint32_t fourcc = 0;  // stream handler and picture compression
    int32_t width = 0;
    int32_t height = 0;
};

// The audio stream's header values and its WAVEFORMATEX, written field by field.
struct AviAudioFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 1;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;                   // cbSize
    std::optional<uint16_t> samplesPerBlock;  // the word after cbSize, when given
    uint32_t formatLength = 18;               // bytes of strf
    uint32_t handler = 0;
    uint32_t scale = 1;
    uint32_t rate = 1;
    uint32_t sampleSize = 0;
};

// The measured frame rate written into the headers at close.
struct AviRatePatch {
    uint32_t microSecPerFrame = 0;  // avih, file offset 32
    uint32_t scale = 0;             // first strh, file offset 128
    uint32_t rate = 0;              // first strh, file offset 132
};

// Rate patch for frameCount frames over elapsedSeconds; none when either is zero.
std::optional<AviRatePatch> MeasuredRatePatch(int64_t frameCount, int64_t elapsedSeconds);

// An AVI 1.0 file written as it goes: RIFF/hdrl/movi, one chunk per sample, the idx1
// index and the final header values written at close. Stream 0 is video, stream 1 audio.
// The headers are laid out so that avih starts at offset 32 and the first strh's scale and
// rate sit at offsets 128 and 132. Chunks reach the disk at once and the RIFF and movi sizes
// stay open ("to the end of the file") until close, so a file whose writer died without
// closing it still holds every chunk written before, and its headers tell the frame count
// and rate of the last refreshHeaders(). A full disk never leaves a half index: close then
// ends the file after its last whole chunk, without an index.
// Not thread-safe: the recorder serialises access.
class AviWriter {
  public:
    // Offsets fixed by the layout.
    static constexpr uint64_t kMicroSecPerFrameOffset = 32;
    static constexpr uint64_t kVideoScaleOffset = 128;
    static constexpr uint64_t kVideoRateOffset = 132;
    // RIFF sizes are 32-bit; stay well below so that the index always fits.
    static constexpr uint64_t kMaxFileBytes = 0x7FF00000;

    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates a new file (never replaces an existing one or follows a link) and writes the
    // headers. Returns false with errno-style text in lastError() on failure.
    bool create(const std::filesystem::path& path, const AviVideoFormat& video,
                const std::optional<AviAudioFormat>& audio);

    bool writeVideo(const uint8_t* data, size_t size, bool keyFrame);
    bool writeAudio(const uint8_t* data, size_t size);

    // Writes the frame and sample counts so far into the headers, and the rate patch when
    // given, while the file stays open.
    bool refreshHeaders(const std::optional<AviRatePatch>& patch);
    // Writes the index and final header values, applies the rate patch when given, closes.
    // When the index cannot be written (the disk is full), the file ends after its last
    // whole chunk and says that it has no index; the result is then false.
    bool close(const std::optional<AviRatePatch>& patch);

    bool isOpen() const { return file_.isOpen(); }
    bool hasAudio() const { return audio_.has_value(); }
    uint32_t videoFrames() const { return videoFrames_; }
    uint64_t fileBytes() const { return fileEnd_; }
    const std::string& lastError() const { return lastError_; }

  private:
    struct IndexEntry {
        uint32_t chunkId;
        uint32_t flags;
        uint32_t offset;  // from the "movi" code
        uint32_t size;
    };

    std::vector<uint8_t> buildHeaders() const;
    bool writeChunk(uint32_t chunkId, const uint8_t* data, size_t size, uint32_t indexFlags);
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size);
    bool patch32(uint64_t offset, uint32_t value);
    bool writeCounts(const std::optional<AviRatePatch>& patch);
    bool writeIndex();
    bool fail(const char* what);

    platform::FileDescriptor file_;
    AviVideoFormat video_;
    std::optional<AviAudioFormat> audio_;
    uint64_t moviListOffset_ = 0;  // of the "LIST" of movi
    uint64_t fileEnd_ = 0;
    uint32_t videoFrames_ = 0;
    uint64_t audioBytes_ = 0;
    uint32_t maxVideoChunk_ = 0;
    uint32_t maxAudioChunk_ = 0;
    std::vector<IndexEntry> index_;
    std::string lastError_;
};

}  // namespace ws::recording
