#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

// Layouts of Ovrac's recording files: the media file's trailer, the key-frame index (".rfd")
// and the names of day folders and segment files. All integers are little-endian.
namespace ws::ovrac {

inline constexpr char kRfdTag[] = "QXRFD";
inline constexpr size_t kRfdHeaderSize = 20;
inline constexpr size_t kRfdEntrySize = 12;
inline constexpr size_t kRfdBufferSize = 0x100000;
inline constexpr size_t kRfdMaxEntries = (kRfdBufferSize - kRfdHeaderSize) / kRfdEntrySize;
inline constexpr uint8_t kRfdVersion = 1;
inline constexpr uint8_t kRfdKindPlain = 2;
inline constexpr uint8_t kRfdKindMarked = 3;  // the stream-kind bit was set

inline constexpr uint32_t kCrfTrailerMagic = 0x12345678;
inline constexpr size_t kCrfTrailerSize = 12;

inline constexpr char kMediaExtension[] = ".crf";
inline constexpr char kIndexExtension[] = ".rfd";

struct RfdEntry {
    uint32_t timeMs = 0;  // from the segment's start
    uint32_t start = 0;   // byte offset of the key frame in the media file
    uint32_t end = 0;     // byte offset just after it
    bool operator==(const RfdEntry&) const = default;
};

// The in-memory index of one segment.
struct RfdIndex {
    uint32_t startSec = 0;      // segment start, seconds since 1970
    uint32_t lastWriteSec = 0;  // last write into the media file
    std::vector<RfdEntry> entries;

    bool full() const { return entries.size() >= kRfdMaxEntries; }
};

// The index file's bytes: 20-byte header, then 12 bytes per entry.
std::vector<uint8_t> EncodeRfd(const RfdIndex& index, bool streamKind);
// The media file's 12-byte trailer; a duration below 1 is written as 1.
std::array<uint8_t, kCrfTrailerSize> EncodeCrfTrailer(uint32_t durationSec, uint32_t type);

// "%04d%02d%02d" and "%02d%02d%02d" of a local time.
std::string DayFolderName(const std::tm& local);
std::string TimeName(const std::tm& local);
// The local time of seconds since 1970.
std::tm LocalTime(std::time_t seconds);
// "<time name>.crf" and "<time name>@<duration>@<type>.rfd".
std::string MediaFileName(const std::string& timeName);
std::string IndexFileName(const std::string& timeName, uint32_t durationSec, uint32_t type);

}  // namespace ws::ovrac
