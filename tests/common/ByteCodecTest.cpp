/*
 * Checks that the byte writer lays out fields in the byte order each call names and that the
 * reader takes them back in the same sequence. Reader errors are sticky: after one failed read or
 * skip the reader stays failed.
 */
#include "common/ByteReader.h"
#include "common/ByteWriter.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteWriter, WritesEachFieldInItsByteOrder) {
    ws::ByteWriter w;
    // fixedText fills "abc" up to five bytes with zeros, which makes 18 bytes in all.
    w.u8(0x01).be16(0xABCD).le16(0xABCD).be32(0x01020304).le32(0x01020304).fixedText("abc", 5);
    const std::vector<uint8_t> expected = {0x01, 0xAB, 0xCD, 0xCD, 0xAB, 0x01, 0x02, 0x03, 0x04,
                                           0x04, 0x03, 0x02, 0x01, 'a',  'b',  'c',  0,    0};
    EXPECT_EQ(w.data(), expected);
    w.patchBe16(1, 0x1234);
    EXPECT_EQ(w.data()[1], 0x12);
    // Four bytes at offset 16 would reach offset 19, past the 18 written; a patch does not grow
    // the buffer.
    EXPECT_THROW(w.patchLe32(16, 1), std::out_of_range);
}

TEST(ByteReader, ReadsBackWhatTheWriterWrote) {
    ws::ByteWriter w;
    w.be16(6038).le32(0xDEADBEEF).be32(0x01020304).text("hi");
    ws::ByteReader r(w.data());
    uint16_t a = 0;
    uint32_t b = 0, c = 0;
    std::string s;
    ASSERT_TRUE(r.be16(a) && r.le32(b) && r.be32(c) && r.text(s, 2));
    EXPECT_EQ(a, 6038);
    EXPECT_EQ(b, 0xDEADBEEF);
    EXPECT_EQ(c, 0x01020304u);
    EXPECT_EQ(s, "hi");
    EXPECT_TRUE(r.atEnd());
}

TEST(ByteReader, ReadPastTheEndFailsAndStaysFailed) {
    const uint8_t data[3] = {1, 2, 3};
    ws::ByteReader r(data, sizeof data);
    uint16_t v = 0;
    uint32_t big = 7;
    ASSERT_TRUE(r.be16(v));
    // One byte is left and four are needed. The output is set to 0, so the old 7 does not survive.
    EXPECT_FALSE(r.be32(big));
    EXPECT_EQ(big, 0u);
    EXPECT_TRUE(r.failed());
    uint8_t one = 0;
    EXPECT_FALSE(r.u8(one)) << "the last byte must not be readable after a failure";
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, HugeCountsDoNotWrap) {
    const uint8_t data[4] = {};
    ws::ByteReader r(data, sizeof data);
    ASSERT_TRUE(r.skip(1));
    // Position 1 plus SIZE_MAX would wrap to 0 and look in range.
    EXPECT_FALSE(r.skip(SIZE_MAX));
    EXPECT_TRUE(r.failed());
}

}  // namespace
