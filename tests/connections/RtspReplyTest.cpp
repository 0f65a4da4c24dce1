// RTSP reply heads, SDP parameter sets and the cameras' Base64.

#include <gtest/gtest.h>

#include "viewer/connections/RtspReply.h"

namespace ws {
namespace {

// Checks the text side of an RTSP connection: reply heads are split into status, session and body
// length, and the H.264 parameter sets are taken from the SDP and decoded from Base64. The tests
// fix how damaged input is reported, by a flag, an empty set or a false return alongside a length.
// They are independent of each other and need no connection.
TEST(RtspReply, HeadsGiveStatusSessionAndBodyLength) {
    struct Case {
        const char* name;
        std::string head;
        bool ok;
        std::optional<std::string> session;
        std::size_t length;
        bool lengthValid;
    };
    // The status comes from the first line alone, so "200 OK" in a later header does not turn a
    // 454 into success. The session value is kept whole, with its ";timeout=60". A missing length
    // gives 0 with lengthValid true, whereas an unreadable one gives 0 with false; callers need
    // the flag to tell the two apart. "12x" is refused outright, not read as 12.
    const std::vector<Case> cases = {
        {"session with its time-out and more lines",
         "RTSP/1.0 200 OK\r\nCSeq: 0\r\nSession: 7kG2x;timeout=60\r\nDate: x\r\n\r\n", true,
         "7kG2x;timeout=60", 0, true},
        {"line feeds only", "RTSP/1.0 200 OK\nsession: abc\n\n", true, "abc", 0, true},
        {"refusal", "RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\n\r\n", false, std::nullopt, 0, true},
        {"200 text elsewhere", "RTSP/1.0 454 Session Not Found\r\nX: RTSP/1.0 200 OK\r\n\r\n",
         false, std::nullopt, 0, true},
        {"body length any case", "RTSP/1.0 200 OK\r\ncontent-LENGTH: 321\r\n\r\n", true,
         std::nullopt, 321, true},
        {"body length no number", "RTSP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", true,
         std::nullopt, 0, false},
        {"body length negative", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", true,
         std::nullopt, 0, false},
        {"body length too large", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", true,
         std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto head = ParseRtspReplyHead(c.head);
        EXPECT_EQ(head.ok, c.ok);
        EXPECT_EQ(head.session, c.session);
        EXPECT_EQ(head.contentLength, c.length);
        EXPECT_EQ(head.lengthValid, c.lengthValid);
    }
}

TEST(RtspReply, ParameterSetsOfTheSdp) {
    struct Case {
        const char* name;
        std::string sdp;
        std::vector<uint8_t> sps;
        std::vector<uint8_t> pps;
    };
    // The first set ends at the comma, the second at a semicolon or the line end. 200 letters A
    // decode to 150 bytes, more than the 128 allowed, so that set stays empty while the one after
    // the comma is still read.
    const std::vector<Case> cases = {
        {"camera form",
         "a=fmtp:96 sprop-parameter-sets=Z0IAHg==,aM4xsg==\r\n",
         {0x67, 0x42, 0x00, 0x1E},
         {0x68, 0xCE, 0x31, 0xB2}},
        {"more parameters after it",
         "m=video 0 RTP/AVP 96\r\na=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHg==,"
         "aM4xsg==;profile-level-id=42001e\r\n",
         {0x67, 0x42, 0x00, 0x1E},
         {0x68, 0xCE, 0x31, 0xB2}},
        {"no attribute", "v=0\r\nm=video 0 RTP/AVP 96\r\n", {}, {}},
        {"no comma", "sprop-parameter-sets=Z0IAHg==\r\n", {0x67, 0x42, 0x00, 0x1E}, {}},
        {"set larger than 128 bytes",
         "sprop-parameter-sets=" + std::string(200, 'A') + ",aM4xsg==",
         {},
         {0x68, 0xCE, 0x31, 0xB2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sets = ParseSpropParameterSets(c.sdp);
        // Only the first spsLength bytes belong to the set; what lies behind them in the buffer is
        // not part of the result.
        EXPECT_EQ(std::vector<uint8_t>(sets.sps.begin(),
                                       sets.sps.begin() + static_cast<long>(sets.spsLength)),
                  c.sps);
        EXPECT_EQ(std::vector<uint8_t>(sets.pps.begin(),
                                       sets.pps.begin() + static_cast<long>(sets.ppsLength)),
                  c.pps);
    }
}

TEST(RtspReply, Base64SkipsForeignCharactersAndReportsTheFullLength) {
    // Four bytes fit the first text exactly, so one more decoded byte must make the call fail.
    uint8_t out[4] = {};
    std::size_t length = 0;
    EXPECT_TRUE(DecodeBase64("Z0 IA\r\nHg==", out, sizeof out, length));
    EXPECT_EQ(length, 4U);
    EXPECT_EQ(out[3], 0x1E);
    // On failure the length is what the text needs, not what was stored, so check the return value
    // before using it to index the buffer.
    EXPECT_FALSE(DecodeBase64("Z0IAHgA=", out, sizeof out, length));  // five bytes in four
    EXPECT_EQ(length, 5U);
    EXPECT_FALSE(DecodeBase64("Z0IAHg", nullptr, 0, length));  // count only
    EXPECT_EQ(length, 4U);
    // Five characters hold 30 bits: three whole bytes come out and the 6 bits left over are
    // dropped without an error.
    EXPECT_TRUE(DecodeBase64("Z0IAH", out, sizeof out, length));  // a lone last character
    EXPECT_EQ(length, 3U);
}

}  // namespace
}  // namespace ws
