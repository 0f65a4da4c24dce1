/*
 * Builds the bytes and names of a recording's files without touching the disk: the index with its
 * header and entries, the media trailer, and the folder and file names derived from a local time.
 */
#include "p2pclient/MediaIndexFile.h"

#include <algorithm>
#include <cstdio>

#include "common/ByteWriter.h"

namespace ws::ovrac {

std::vector<uint8_t> EncodeRfd(const RfdIndex& index, bool streamKind) {
    // Entries beyond the cap of 87379 are left out, and the header carries the capped count, so
    // count and entries agree.
    const size_t count = std::min(index.entries.size(), kRfdMaxEntries);
    ByteWriter w(kRfdHeaderSize + kRfdEntrySize * count);
    w.text(std::string_view(kRfdTag, 5))
        .u8(kRfdVersion)
        .u8(streamKind ? kRfdKindMarked : kRfdKindPlain)
        .u8(0)
        .le32(index.startSec)
        .le32(index.lastWriteSec)
        .le32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const RfdEntry& e = index.entries[i];
        w.le32(e.timeMs).le32(e.start).le32(e.end);
    }
    return w.take();
}

std::array<uint8_t, kCrfTrailerSize> EncodeCrfTrailer(uint32_t durationSec, uint32_t type) {
    ByteWriter w(kCrfTrailerSize);
    w.le32(kCrfTrailerMagic).le32(durationSec < 1 ? 1 : durationSec).le32(type);
    std::array<uint8_t, kCrfTrailerSize> out{};
    std::copy(w.data().begin(), w.data().end(), out.begin());
    return out;
}

std::string DayFolderName(const std::tm& local) {
    char text[16];
    // The remainders keep each field at its width: tm_year 124, tm_mon 0, tm_mday 5 give
    // "20240105".
    std::snprintf(text, sizeof text, "%04d%02d%02d", (local.tm_year + 1900) % 10000,
                  (local.tm_mon + 1) % 100, local.tm_mday % 100);
    return text;
}

std::string TimeName(const std::tm& local) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour % 100, local.tm_min % 100,
                  local.tm_sec % 100);
    return text;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    // A time that cannot be converted becomes an all-zero tm, which DayFolderName turns into
    // "19000100".
    if (!localtime_r(&seconds, &local))
        local = std::tm{};
    return local;
}

std::string MediaFileName(const std::string& timeName) {
    return timeName + kMediaExtension;
}

std::string IndexFileName(const std::string& timeName, uint32_t durationSec, uint32_t type) {
    return timeName + "@" + std::to_string(durationSec) + "@" + std::to_string(type) +
           kIndexExtension;
}

}  // namespace ws::ovrac
