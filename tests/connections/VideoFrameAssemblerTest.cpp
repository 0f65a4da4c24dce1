// Depacketising of RTP video payloads made from real ffmpeg streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DecoderFixtures.h"
#include "RtpPacketizing.h"
#include "viewer/connections/VideoFrameAssembler.h"

namespace ws {
namespace {

using test::TestRtpPayload;

// Cuts generated H.264 and MPEG-4 streams into RTP payloads, pushes them through the assemblers
// and compares the frames that come out with the source frames. The suite's setup builds both
// streams once, and the tests read them without changing them. Damage is applied to a copy of one
// frame's packets, after which exactly that frame must be missing and its neighbours intact. A
// last test drives the H.264 depacketizer with small hand-written payloads.
struct Stream {
    std::vector<std::vector<uint8_t>> expectedFrames;       // what the assembler must give
    std::vector<std::vector<TestRtpPayload>> framePackets;  // packets of each frame
};

// Feeds the packets; the frames that came out, and the count of dropped ones.
std::vector<std::vector<uint8_t>> Feed(VideoFrameAssembler& assembler,
                                       const std::vector<TestRtpPayload>& packets, int& dropped) {
    std::vector<std::vector<uint8_t>> frames;
    dropped = 0;
    for (const auto& p : packets) {
        const auto result = assembler.Push(p.sequence, p.marker, p.payload);
        // The bytes are copied out right after the Push that completed the frame, before the next
        // Push can change the assembler's state.
        if (result == AssemblyResult::FrameReady)
            frames.emplace_back(assembler.Frame().begin(), assembler.Frame().end());
        if (result == AssemblyResult::Dropped)
            ++dropped;
    }
    return frames;
}

class RtpVideoStreams : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        const std::string h264 = dir_->file("in.h264");
        const std::string m4v = dir_->file("in.m4v");
        ASSERT_TRUE(test::MakeStream(h264, 320, 240, 12, test::H264Options(false)));
        ASSERT_TRUE(test::MakeStream(m4v, 320, 240, 12, test::Mpeg4Options()));
        // Six packets use 65530 to 65535, then the 16-bit number returns to 0, which must count as
        // the next number and not as a gap. The MPEG-4 packets carry on from wherever H.264
        // stopped, so an assembler must accept any first number.
        uint16_t sequence = 65530;  // wraps inside the stream
        for (const auto& unit : test::ReadPackets(h264)) {
            const auto nals = test::SplitAnnexB(unit);
            // Splitting and joining again gives each unit a four-byte start code, as the
            // depacketizer writes it; the source may use three-byte codes, and a direct comparison
            // would then fail.
            h264_.expectedFrames.push_back(test::JoinAnnexB(nals));
            h264_.framePackets.push_back(test::PacketiseH264(nals, 200, sequence));
        }
        for (const auto& frame : test::ReadPackets(m4v)) {
            mpeg4_.expectedFrames.push_back(frame);
            mpeg4_.framePackets.push_back(test::PacketiseMpeg4(frame, 200, sequence));
        }
    }
    static void TearDownTestSuite() { delete dir_; }

    static inline test::TempDir* dir_ = nullptr;
    static inline Stream h264_;
    static inline Stream mpeg4_;
};

// A change to the packet sequence of one frame, and which frames must survive it.
struct Damage {
    const char* name;
    int frame;  // frame index whose packets change; -1 none
    std::function<void(std::vector<TestRtpPayload>&)> change;
    bool frameSurvives;
};

// Each change breaks the rule that sequence numbers rise by one. Loss leaves a gap, swapping puts
// a later number first, and the duplicate repeats one. Losing the first packet of frame 3 is the
// boundary case: the gap shows up only after frame 2 has ended, so frame 2 must still come out.
std::vector<Damage> Damages() {
    return {
        {"in order", -1, nullptr, true},
        {"middle packet lost", 0,
         [](auto& p) { p.erase(p.begin() + static_cast<long>(p.size() / 2)); }, false},
        {"two packets reordered", 0, [](auto& p) { std::swap(p[1], p[2]); }, false},
        {"first packet lost", 3, [](auto& p) { p.erase(p.begin()); }, false},
        {"duplicated packet", 0, [](auto& p) { p.insert(p.begin() + 1, p[1]); }, false},
    };
}

// Joins the packets of the whole stream into one list before feeding it, so that the effect of the
// damage on the frames before and after it is tested as well.
void ExpectStreamSurvives(const Stream& stream, VideoFrameAssembler& assembler,
                          const Damage& damage) {
    SCOPED_TRACE(damage.name);
    std::vector<TestRtpPayload> packets;
    for (std::size_t f = 0; f < stream.framePackets.size(); ++f) {
        auto framePackets = stream.framePackets[f];
        // The undamaged row uses -1, which matches no index, so its null function is not called.
        if (static_cast<int>(f) == damage.frame) {
            // The changes touch p[1] and p[2] without checks, so three packets are the minimum. A
            // failure here leaves just this helper; the calling loop goes on with the next damage.
            ASSERT_GE(framePackets.size(), 3U);
            damage.change(framePackets);
        }
        packets.insert(packets.end(), framePackets.begin(), framePackets.end());
    }
    int dropped = 0;
    const std::vector<std::vector<uint8_t>> frames = Feed(assembler, packets, dropped);
    auto expected = stream.expectedFrames;
    if (!damage.frameSurvives)
        expected.erase(expected.begin() + damage.frame);
    // Several packets of the broken frame may follow the fault, but the drop must be reported once
    // per frame, not once per packet.
    EXPECT_EQ(dropped, damage.frameSurvives ? 0 : 1);
    EXPECT_EQ(frames, expected);
}

TEST_F(RtpVideoStreams, H264FramesComeOutWholeAndDamagedOnesAreDroppedAlone) {
    ASSERT_GE(h264_.framePackets.size(), 10U);
    // One aggregate of parameter sets plus at least three more packets; with fewer, the middle and
    // swapped packets would not test fragments.
    ASSERT_GE(h264_.framePackets[0].size(), 4U) << "the key frame needs FU-A fragments";
    ASSERT_EQ(h264_.framePackets[0][0].payload[0] & 0x1F, 24) << "parameter sets in STAP-A";
    for (const auto& damage : Damages()) {
        // A new depacketizer for each damage keeps sequence numbers and half-built frames from one
        // run out of the next.
        H264Depacketizer depacketizer(1966080);
        ExpectStreamSurvives(h264_, depacketizer, damage);
    }
}

TEST_F(RtpVideoStreams, Mpeg4FramesComeOutWholeAndDamagedOnesAreDroppedAlone) {
    ASSERT_GE(mpeg4_.framePackets[0].size(), 3U);
    for (const auto& damage : Damages()) {
        Mpeg4FrameAssembler assembler(1966080);
        ExpectStreamSurvives(mpeg4_, assembler, damage);
    }
}

TEST_F(RtpVideoStreams, FramesLargerThanTheBufferAreDroppedAndLaterOnesKept) {
    const std::size_t largest =
        std::max_element(h264_.expectedFrames.begin(), h264_.expectedFrames.end(),
                         [](auto& a, auto& b) { return a.size() < b.size(); })
            ->size();
    // One byte below the largest frame, start codes included, so that frame alone does not fit.
    // The count of 1 below relies on no second frame having the same size.
    H264Depacketizer depacketizer(largest - 1);
    std::vector<TestRtpPayload> packets;
    for (const auto& f : h264_.framePackets)
        packets.insert(packets.end(), f.begin(), f.end());
    int dropped = 0;
    const auto frames = Feed(depacketizer, packets, dropped);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(frames.size(), h264_.expectedFrames.size() - 1);
}

TEST(H264Depacketizer, ReadsUnitsOfEveryKindAndRefusesBrokenOnes) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;  // the last carries the marker
        std::vector<uint8_t> frame;                  // empty: dropped
    };
    // In the aggregate, 24 is followed by units with two-byte lengths: 0, 2 takes 0x67, 9 and 0, 1
    // takes 0x68. 0xC5 has the start bit set while a fragment is already open, 0xE5 has the top
    // bit set, and 0x1E is type 30. A payload that already begins with a start code passes through
    // without getting a second one.
    const std::vector<Case> cases = {
        {"single unit", {{0x65, 1, 2}}, {0, 0, 0, 1, 0x65, 1, 2}},
        {"three fragments",
         {{0x7C, 0x85, 1}, {0x7C, 0x05, 2}, {0x7C, 0x45, 3}},
         {0, 0, 0, 1, 0x65, 1, 2, 3}},
        {"aggregate", {{24, 0, 2, 0x67, 9, 0, 1, 0x68}}, {0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68}},
        {"aggregate length past its end", {{24, 0, 9, 0x67}}, {}},
        {"aggregate with an empty unit", {{24, 0, 0}}, {}},
        {"fragment of two bytes", {{0x7C, 0x85}}, {}},
        {"fragment end without start", {{0x7C, 0x45, 1}}, {}},
        {"fragment start twice", {{0x7C, 0x85, 1}, {0x7C, 0xC5, 2}}, {}},
        {"unit after an unfinished fragment", {{0x7C, 0x85, 1}, {0x41, 1}}, {}},
        {"forbidden bit", {{0xE5, 1}}, {}},
        {"reserved type", {{0x1E, 1}}, {}},
        {"empty payload", {{}}, {}},
        {"payload already in Annex B", {{0, 0, 0, 1, 0x65, 7}}, {0, 0, 0, 1, 0x65, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        H264Depacketizer depacketizer(64);
        AssemblyResult result = AssemblyResult::Pending;
        // Only the last Push is judged; it carries the marker, so by then the frame must be either
        // ready or dropped.
        for (std::size_t i = 0; i < c.payloads.size(); ++i)
            result = depacketizer.Push(static_cast<uint16_t>(i), i + 1 == c.payloads.size(),
                                       c.payloads[i]);
        if (c.frame.empty()) {
            EXPECT_EQ(result, AssemblyResult::Dropped);
        } else {
            ASSERT_EQ(result, AssemblyResult::FrameReady);
            EXPECT_EQ(
                std::vector<uint8_t>(depacketizer.Frame().begin(), depacketizer.Frame().end()),
                c.frame);
        }
        // The next frame is read normally whatever happened before.
        const std::vector<uint8_t> next{0x41, 5};
        // The number follows on directly, so a failure here means state left over from the broken
        // frame, not a gap. The size is a four-byte start code plus two bytes.
        ASSERT_EQ(depacketizer.Push(static_cast<uint16_t>(c.payloads.size()), true, next),
                  AssemblyResult::FrameReady);
        EXPECT_EQ(depacketizer.Frame().size(), 6U);
    }
}

}  // namespace
}  // namespace ws
