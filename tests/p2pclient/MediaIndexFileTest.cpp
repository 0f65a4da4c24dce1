/*
 * Pins the exact bytes and names that recordings are stored under: the index with its header and
 * entries, the trailer, the day folder and the file names. Every expected value is a literal, so a
 * change of field order, byte order or padding fails here even if writer and reader change
 * together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/ByteReader.h"
#include "p2pclient/MediaIndexFile.h"

namespace {

using namespace ws::ovrac;

TEST(MediaIndexFile, IndexBytesAreTheHeaderThenTwelveBytesPerEntry) {
    RfdIndex index;
    index.startSec = 0x5F5E1000;
    index.lastWriteSec = 0x5F5E112C;
    // Each entry is three little-endian 32-bit values, so the whole index is 20 header bytes plus
    // 2 * 12, or 44 bytes.
    index.entries = {{0x000003E8, 0, 0x1000}, {0x00001F40, 0x1000, 0x2345}};
    const std::vector<uint8_t> golden = {
        'Q',  'X',  'R',  'F',  'D',  1,    2,    0,     // tag, 1, kind, 0
        0x00, 0x10, 0x5E, 0x5F,                          // start
        0x2C, 0x11, 0x5E, 0x5F,                          // last write
        0x02, 0x00, 0x00, 0x00,                          // count
        0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // entry 0
        0x00, 0x10, 0x00, 0x00,                          //
        0x40, 0x1F, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,  // entry 1
        0x45, 0x23, 0x00, 0x00,
    };
    EXPECT_EQ(EncodeRfd(index, false), golden);
    // The flag changes the kind byte at index 6 from 2 to 3.
    EXPECT_EQ(EncodeRfd(index, true)[6], 3);
    EXPECT_EQ(EncodeRfd(RfdIndex{}, false).size(), kRfdHeaderSize);
}

TEST(MediaIndexFile, TrailerCarriesMagicDurationOfAtLeastOneAndType) {
    struct Case {
        uint32_t duration;
        uint32_t type;
        uint32_t written;
    };
    // A duration of 0 is stored as 1, while 300 passes unchanged; the type is never adjusted, so 0
    // stays 0.
    for (const Case c : {Case{0, 1, 1}, Case{1, 0, 1}, Case{300, 2, 300}}) {
        const auto bytes = EncodeCrfTrailer(c.duration, c.type);
        ws::ByteReader r(bytes.data(), bytes.size());
        uint32_t magic = 0, duration = 0, type = 0;
        ASSERT_TRUE(r.le32(magic) && r.le32(duration) && r.le32(type));
        EXPECT_EQ(magic, 0x12345678u);
        EXPECT_EQ(duration, c.written);
        EXPECT_EQ(type, c.type);
        // Checks the low byte of the magic directly, so the byte order does not rest on ByteReader
        // alone.
        EXPECT_EQ(bytes[0], 0x78);
    }
}

TEST(MediaIndexFile, NamesOfDayFoldersAndSegmentFiles) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 126, 0 and 5 must become "20260105",
    // with zero padding.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 3;
    t.tm_sec = 9;
    EXPECT_EQ(DayFolderName(t), "20260105");
    EXPECT_EQ(TimeName(t), "070309");
    EXPECT_EQ(MediaFileName("070309"), "070309.crf");
    EXPECT_EQ(IndexFileName("070309", 300, 1), "070309@300@1.rfd");
}

TEST(MediaIndexFile, TheBufferLimitGivesTheEntryLimit) {
    // With the 20-byte header, 87379 entries of 12 bytes take 1048568 bytes, and one more would
    // pass 1 MiB.
    EXPECT_EQ(kRfdMaxEntries, 87379u);
}

}  // namespace
