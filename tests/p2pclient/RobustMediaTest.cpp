/*
 * Drives the receiving side of a sequenced media stream with a simulated camera and a fake clock,
 * then sends the result through real loopback sockets. A generated transport stream is cut into
 * numbered packets, fed to the receiver with loss, duplicates or reordering, and the bytes it
 * forwards are compared with the source. What the receiver sends back is decoded and recorded, so
 * tests can answer its resend requests or check their timing. Time moves only when a test advances
 * it, which makes the back-off and acknowledgement times exact. The packet layout, offset
 * comparison across the 32-bit wrap, datagram splitting and choice of port are checked by
 * themselves.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "p2pclient/MediaForwarding.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/RobustReceiver.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestFolder.h"

namespace {

using namespace ws::ovrac;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPacketBytes = 7 * kTsPacketSize;

// An ffmpeg-made transport stream, made once per test process in a folder of its own; empty
// when ffmpeg failed or left a stream that is not whole.
const Bytes& SourceStream() {
    // The folder is initialised before the stream because the lambda below writes into it. Both
    // are function statics, so ffmpeg runs on the first call only and later calls return the same
    // bytes, or the same empty result after a failure.
    static const wstest::TestFolder folder("robust-media");
    static const Bytes stream = [] {
        const std::string path = (folder / "source.ts").string();
        const std::string command =
            "/usr/bin/ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=640x480:rate=25 "
            "-t 8 -c:v mpeg2video -q:v 2 -g 12 -f mpegts '" +
            path + "'";
        if (!folder.made() || std::system(command.c_str()) != 0)
            return Bytes();
        std::ifstream in(path, std::ios::binary);
        Bytes ts(std::istreambuf_iterator<char>(in), {});
        // A whole stream is a multiple of the packet size with the sync byte 0x47 at the start of
        // every packet. A truncated file fails one of the two and is reported as empty.
        bool whole = !ts.empty() && ts.size() % kTsPacketSize == 0;
        for (size_t at = 0; whole && at < ts.size(); at += kTsPacketSize)
            whole = ts[at] == 0x47;
        return whole ? ts : Bytes();
    }();
    return stream;
}

// Tests assert this before they build a camera: an empty stream gives a camera without packets,
// and indexing its first packet would be out of range.
testing::AssertionResult SourceStreamMade() {
    if (SourceStream().empty())
        return testing::AssertionFailure() << "ffmpeg made no whole transport stream";
    return testing::AssertionSuccess();
}

struct Frame {
    size_t begin = 0;  // byte position in the source
    size_t size = 0;
};

// Frames begin at every transport packet that starts a payload unit.
std::vector<Frame> CutFrames(const Bytes& ts) {
    std::vector<Frame> frames;
    for (size_t at = 0; at + kTsPacketSize <= ts.size(); at += kTsPacketSize) {
        // Bit 0x40 of the second byte is the transport stream's payload unit start flag. Table
        // packets set it as well as pictures, so a frame here can be a single packet of tables and
        // there are more frames than pictures.
        bool unitStart = (ts[at + 1] & 0x40) != 0;
        // The first packet opens a frame even without the flag, so that back() is valid below and
        // the frames cover the source from its first byte with no holes.
        if (frames.empty() || unitStart)
            frames.push_back({at, 0});
        frames.back().size += kTsPacketSize;
    }
    return frames;
}

struct SentPacket {
    uint32_t offset;
    size_t sourceBegin;
    size_t size;
    uint16_t frameNo;
    uint8_t flags;
    size_t frameEnd;  // source position where the packet's frame ends
};

// The camera's side: the source cut into sequenced packets of at most seven stream packets.
struct CameraModel {
    // Keeps only a reference to the stream, so the bytes must outlive the model. Offsets are
    // 32-bit and may wrap while the packets are laid out; each packet begins exactly where the one
    // before it ended.
    explicit CameraModel(const Bytes& ts, uint32_t start = kStreamStartOffset) : source(ts) {
        uint32_t offset = start;
        uint16_t number = 1;
        for (const Frame& f : CutFrames(ts)) {
            for (size_t done = 0; done < f.size;) {
                size_t n = std::min(kPacketBytes, f.size - done);
                uint8_t flags = 0;
                // A frame of 3000 bytes would travel as 1316, 1316 and 368, with the first flag on
                // the first piece and the last flag on the third. A frame that fits one packet
                // carries both flags.
                if (done == 0)
                    flags |= ROBUST_FIRST;
                if (done + n == f.size)
                    flags |= ROBUST_LAST;
                // Frames 1, 13, 25 and so on are marked as key frames, matching the group length
                // of 12 given to ffmpeg only roughly, since table packets are numbered as frames
                // too.
                if (number % 12 == 1)
                    flags |= ROBUST_KEY;
                packets.push_back({offset, f.begin + done, n, number, flags, f.begin + f.size});
                offset += static_cast<uint32_t>(n);
                done += n;
            }
            ++number;
        }
        end = offset;
    }

    // A resend starts at the requested offset when that lies inside the packet; extra bytes
    // of the same frame that follow it may ride along.
    Bytes datagram(const SentPacket& p, uint8_t resendCount = 0, size_t extra = 0,
                   uint32_t from = 0) const {
        size_t skip = 0;
        // The subtraction is unsigned, so a request before the packet becomes a huge number and
        // fails the size test along with one behind it. With offset 1000, size 1316 and from 1376,
        // skip is 376 and 940 bytes remain. A from of 0 means no trimming.
        if (from != 0 && static_cast<uint32_t>(from - p.offset) < p.size)
            skip = from - p.offset;
        RobustPkt pkt;
        pkt.offset = p.offset + static_cast<uint32_t>(skip);
        pkt.frameNo = p.frameNo;
        // A trimmed packet no longer holds the head of its frame, so it must not claim to be the
        // first piece.
        pkt.flags = skip == 0 ? p.flags : static_cast<uint8_t>(p.flags & ~ROBUST_FIRST);
        pkt.resendCount = resendCount;
        pkt.windowSizeCode = 0;
        // Extra bytes are added only when the frame goes on after this packet, since a last piece
        // must end where its frame ends. The subspan below also stops at the end of the source.
        size_t size = p.size - skip + ((p.flags & ROBUST_LAST) ? 0 : extra);
        pkt.payload = std::span(source).subspan(
            p.sourceBegin + skip, std::min(size, source.size() - p.sourceBegin - skip));
        return EncodeRobustPkt(pkt);
    }

    // The first packet at or after a stream offset (offsets count on across the wrap); the
    // first packet when the offset lies before the stream.
    size_t firstPacketFrom(uint32_t offset) const {
        // Positions are compared as distances from the first packet, not as raw offsets. Raw
        // values drop back to small numbers at the wrap, while the distances keep rising, which
        // the binary search needs.
        const uint32_t start = packets.front().offset;
        const uint32_t distance = offset - start;
        if (distance > end - start)
            return 0;
        auto at = std::partition_point(packets.begin(), packets.end(), [&](const SentPacket& p) {
            return p.offset - start < distance;
        });
        return static_cast<size_t>(at - packets.begin());
    }

    const Bytes& source;
    std::vector<SentPacket> packets;
    // The offset just past the last byte, after any wrap; the receiver's highest acknowledgement
    // must reach it once all is delivered.
    uint32_t end = 0;
};

struct Decoded {
    uint32_t from, to;
    uint8_t resendCount, flags;
    // Fake-clock time at which the receiver sent the packet.
    uint64_t at;
};

// A receiver with a fake clock that records what it sends and forwards.
struct Harness {
    // The callbacks capture this, so a Harness has to stay at the address where it was built. Each
    // packet sent to the camera is decoded on the spot; one that does not decode fails the test
    // and is not recorded.
    Harness() {
        RobustReceiverPorts ports;
        ports.nowMs = [this] { return now; };
        ports.sendToCamera = [this](std::span<const uint8_t> p) {
            int error = 0;
            auto pkt = DecodeRobustPkt(p, error);
            EXPECT_TRUE(pkt.has_value());
            if (pkt)
                toCamera.push_back({pkt->ackFrom, pkt->ackTo, pkt->resendCount, pkt->flags, now});
            return true;
        };
        ports.forward = [this](std::span<const uint8_t> bytes, const PlayedFrame& f) {
            // A hook replaces the recording below entirely. A test that sets one has to append to
            // forwarded itself if it needs the bytes, and playedNumbers stays empty.
            if (forwardHook)
                return forwardHook(bytes);
            forwarded.insert(forwarded.end(), bytes.begin(), bytes.end());
            // Bytes of one frame may come in several calls, so a repeated number is entered once
            // and the list reads as one entry per frame played.
            if (playedNumbers.empty() || playedNumbers.back() != f.frameNo)
                playedNumbers.push_back(f.frameNo);
            return 0;
        };
        receiver = std::make_unique<RobustReceiver>(std::move(ports));
    }
    // One round of the receiver's periodic work, followed by 10 ms on the clock. Whatever it sends
    // is stamped with the time before the step, so a request made in the first pass after an event
    // is recorded at delay 0.
    void pass() {
        receiver->playOut();
        receiver->resendCheck();
        now += 10;
    }
    std::vector<Decoded> resends() const {
        std::vector<Decoded> out;
        for (const auto& d : toCamera)
            if (!(d.flags & ROBUST_ACK))
                out.push_back(d);
        return out;
    }
    std::vector<Decoded> acks() const {
        std::vector<Decoded> out;
        for (const auto& d : toCamera)
            if (d.flags & ROBUST_ACK)
                out.push_back(d);
        return out;
    }

    uint64_t now = 1'000'000;
    std::vector<Decoded> toCamera;
    Bytes forwarded;
    std::vector<uint16_t> playedNumbers;
    std::function<int(std::span<const uint8_t>)> forwardHook;
    std::unique_ptr<RobustReceiver> receiver;
};

// ---------------------------------------------------------------------------------------------

TEST(RobustPkt, DecodeChecksEveryLength) {
    Bytes payload(376, 0x47);
    RobustPkt pkt;
    pkt.offset = 0x12345678;
    pkt.frameNo = 7;
    pkt.flags = ROBUST_FIRST | ROBUST_KEY;
    pkt.payload = payload;
    Bytes good = EncodeRobustPkt(pkt);
    ASSERT_EQ(good.size(), 32u + 376u);
    EXPECT_EQ(good[0], 0x21);
    EXPECT_EQ(good[3], 0x87);
    EXPECT_EQ(good[4], 0x12);

    struct Case {
        const char* name;
        Bytes datagram;
        int error;
    };
    Bytes badMagic = good;
    badMagic[0] = 0x22;
    Bytes shortBody(good.begin(), good.end() - 1);
    Bytes longBody = good;
    longBody.push_back(0);
    // Byte 30 belongs to the payload length, which is 376 in the good packet. Changing it makes
    // the header disagree with a body that is itself intact.
    Bytes lyingLength = good;
    lyingLength[30] = 0xFF;
    // The magic is judged before the length: three bytes cannot hold it and count as bad magic,
    // whereas 20 bytes hold it but not the 32-byte header and count as a bad length.
    const std::vector<Case> cases = {
        {"bad magic", badMagic, ROBUST_BAD_MAGIC},
        {"body shorter than its length", shortBody, ROBUST_BAD_LENGTH},
        {"body longer than its length", longBody, ROBUST_BAD_LENGTH},
        {"length field lies", lyingLength, ROBUST_BAD_LENGTH},
        {"header cut short", Bytes(good.begin(), good.begin() + 20), ROBUST_BAD_LENGTH},
        {"three bytes", Bytes(good.begin(), good.begin() + 3), ROBUST_BAD_MAGIC},
    };
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_FALSE(DecodeRobustPkt(c.datagram, error).has_value()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    int error = 0;
    auto decoded = DecodeRobustPkt(good, error);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->offset, 0x12345678u);
    EXPECT_EQ(decoded->frameNo, 7);
    EXPECT_EQ(decoded->payload.size(), 376u);
}

TEST(RobustPkt, AckAndResendLayout) {
    // An acknowledgement carries the same offset in both range fields, bytes 8 to 11 and 12 to 15,
    // and is marked by 0x80 in byte 28. A resend request uses the two fields as start and end,
    // puts its count in byte 22 and leaves byte 28 at zero, which is how the harness tells them
    // apart.
    Bytes ack = EncodeRobustAck(0x01020304);
    Bytes expectAck(32, 0);
    expectAck[0] = 0x21, expectAck[1] = 0x43, expectAck[2] = 0x65, expectAck[3] = 0x87;
    expectAck[8] = 1, expectAck[9] = 2, expectAck[10] = 3, expectAck[11] = 4;
    expectAck[12] = 1, expectAck[13] = 2, expectAck[14] = 3, expectAck[15] = 4;
    expectAck[28] = 0x80;
    EXPECT_EQ(ack, expectAck);
    Bytes resend = EncodeRobustResend(0xAABBCCDD, 0x11223344, 5);
    EXPECT_EQ(resend[8], 0xAA);
    EXPECT_EQ(resend[15], 0x44);
    EXPECT_EQ(resend[22], 5);
    EXPECT_EQ(resend[28], 0);
}

TEST(RobustPkt, RingSizeByWindowCode) {
    struct Case {
        uint8_t code;
        size_t size;
        bool known;
    };
    // Sizes are a base of 288768 bytes plus a number of 1128-byte units: code 248 gives 279744 +
    // 288768 = 568512. Code 253 is reported as unknown but still yields the largest size, so a
    // caller has to look at the flag and not only the size.
    for (const Case& c : std::vector<Case>{{0, 288768, true},
                                           {248, 248 * 1128 + 288768, true},
                                           {249, 384 * 1128 + 288768, true},
                                           {250, 512 * 1128 + 288768, true},
                                           {251, 1024 * 1128 + 288768, true},
                                           {252, 1024 * 1128 + 288768, true},
                                           {253, 1024 * 1128 + 288768, false}}) {
        bool known = false;
        EXPECT_EQ(RobustRingSize(c.code, known), c.size) << int(c.code);
        EXPECT_EQ(known, c.known) << int(c.code);
    }
}

TEST(RobustReceiver, ClassifiesWithWrapAround) {
    using C = RobustClass;
    struct Case {
        // s is the packet's offset, n the next expected one, and g the start of the earliest gap,
        // which counts only when gap is true.
        uint32_t s, n;
        bool gap;
        uint32_t g;
        C expected;
    };
    // Order follows the signed 32-bit difference. 0x100 against 0xFFFFFF00 is 0x200 ahead and
    // therefore new, while 0xFFFFFF00 against 0x200 is 0x300 behind. A plain comparison of the
    // values would get both wrong.
    const std::vector<Case> cases = {
        {0xFFFF0000, 0xFFFF0000, false, 0, C::New},
        {0x100, 0x200, false, 0, C::Discard},            // old duplicate
        {0x100, 0xFFFFFF00, false, 0, C::New},           // past the wrap
        {0x300, 0x200, false, 0, C::New},                // ahead, opens a gap
        {0xFFFFFF00, 0x200, false, 0, C::Discard},       // far behind across the wrap
        {0x150, 0x200, true, 0x100, C::Retransmission},  // inside the gaps' range
        {0x050, 0x200, true, 0x100, C::Discard},         // before every gap
        {0x050, 0x200, true, 0xFFFFFF00, C::Retransmission},
        {0x300, 0x200, true, 0x100, C::New},
        {0xFFFFF000, 0x200, true, 0x100, C::Discard},
        {0x100, 0xFFFFFF00, true, 0xFFFFF000, C::New},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyRobustPkt(c.s, c.n, c.gap, c.g), c.expected)
            << std::hex << c.s << " " << c.n << " " << c.g;
    }
}

// Delivery schedules of the camera's packets; a lost packet is sent again only on request.
struct Schedule {
    const char* name;
    // Chance that a packet is dropped, rolled anew for every resend, so an answer can be lost as
    // well.
    double loss;
    bool duplicate;
    bool reorder;
    bool overlappingResend;  // resends carry the next packet's bytes as well
};

void RunSchedule(const Schedule& sc, Harness& h, const CameraModel& cam, unsigned seed) {
    // The fixed seed repeats the same losses on every run, so a failing schedule can be run again
    // unchanged.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> roll(0, 1);
    std::vector<size_t> order(cam.packets.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Swaps neighbours in steps of three, giving 1, 0, 2, 4, 3, 5 and so on; every third packet
    // keeps its place.
    if (sc.reorder)
        for (size_t i = 0; i + 1 < order.size(); i += 3)
            std::swap(order[i], order[i + 1]);
    size_t answeredUpTo = 0;  // in h.toCamera
    auto answerResends = [&] {
        // What the receiver sends while the answers arrive is answered on the next call.
        for (const size_t end = h.toCamera.size(); answeredUpTo < end; ++answeredUpTo) {
            // This has to be a copy. Processing an answer below can make the receiver send again,
            // which appends to the same vector and may move its elements.
            const Decoded r = h.toCamera[answeredUpTo];
            if (r.flags & ROBUST_ACK)
                continue;
            for (size_t k = cam.firstPacketFrom(r.from); k < cam.packets.size(); ++k) {
                const SentPacket& p = cam.packets[k];
                bool inside =
                    static_cast<uint32_t>(p.offset - r.from) < static_cast<uint32_t>(r.to - r.from);
                if (!inside)
                    break;
                if (roll(rng) < sc.loss)
                    continue;
                size_t extra = sc.overlappingResend ? kTsPacketSize * 3 : 0;
                h.receiver->process(cam.datagram(p, r.resendCount, extra, r.from));
            }
        }
    };
    for (size_t i : order) {
        if (roll(rng) >= sc.loss)
            h.receiver->process(cam.datagram(cam.packets[i]));
        if (sc.duplicate && i % 4 == 0)
            h.receiver->process(cam.datagram(cam.packets[i]));
        // The camera never has more unacknowledged bytes than the ring holds.
        for (int k = 0;
             k < 1000 && static_cast<uint32_t>(cam.packets[i].offset - h.receiver->highestAcked()) >
                             h.receiver->ringSize() / 2;
             ++k) {
            h.pass();
            answerResends();
        }
        h.pass();
        answerResends();
    }
    // Goes on after the last packet until outstanding resends have arrived. The limit of 5000
    // passes, 50 seconds on the fake clock, lets a stalled stream end in a failed comparison and
    // not in an endless loop.
    for (int k = 0; k < 5000 && h.forwarded.size() < cam.source.size(); ++k) {
        h.pass();
        answerResends();
    }
}

TEST(RobustReceiver, StreamArrivesWholeAndInOrderUnderEverySchedule) {
    ASSERT_TRUE(SourceStreamMade());
    const Bytes& source = SourceStream();
    // More than two rings of data, 577536 bytes, so that ring positions are reused and a stale or
    // overwritten region would show up in the byte comparison.
    ASSERT_GT(source.size(), 2 * 288768u) << "the stream must wrap the ring and the offsets";
    CameraModel cam(source);
    const std::vector<Schedule> schedules = {
        {"in order", 0, false, false, false},
        {"duplicates", 0, true, false, false},
        {"reordered", 0, false, true, false},
        {"1% loss", 0.01, false, false, false},
        {"5% loss, reordered, duplicates", 0.05, true, true, false},
        {"5% loss, overlapping resends", 0.05, false, false, true},
    };
    for (const auto& sc : schedules) {
        Harness h;
        RunSchedule(sc, h, cam, 7);
        EXPECT_EQ(h.forwarded.size(), source.size()) << sc.name;
        EXPECT_TRUE(h.forwarded == source) << sc.name;
        EXPECT_EQ(h.receiver->gapCount(), 0u) << sc.name;
        EXPECT_EQ(h.receiver->frameCount(), 0u) << sc.name;
        EXPECT_EQ(h.receiver->highestAcked(), cam.end) << sc.name;
        // The comparison is made in int, so numbers have to rise by exactly one without wrapping
        // from 65535 to 0. The short stream has far fewer frames than that.
        for (size_t k = 1; k < h.playedNumbers.size(); ++k) {
            ASSERT_EQ(h.playedNumbers[k], h.playedNumbers[k - 1] + 1) << sc.name;
        }
        // Without loss and in order there is never a gap, so one request is already an error.
        // Reordering opens short gaps and may rightly cause requests.
        if (sc.loss == 0 && !sc.reorder) {
            EXPECT_TRUE(h.resends().empty()) << sc.name;
        }
    }
}

TEST(RobustReceiver, FirstPacketAtZeroOpensTheStartGapAndAsksAtOnce) {
    ASSERT_TRUE(SourceStreamMade());
    // The camera starts at offset 0 and not at the usual start offset, so the receiver must treat
    // everything from the usual start up to 0 as missing. It holds back any acknowledgement and
    // asks for that range in the very next pass.
    CameraModel cam(SourceStream(), 0);
    Harness h;
    ASSERT_EQ(h.receiver->process(cam.datagram(cam.packets[0])), 0);
    ASSERT_EQ(h.receiver->gapCount(), 1u);
    EXPECT_EQ(h.receiver->gap(0), std::make_pair(kStreamStartOffset, 0u));
    EXPECT_TRUE(h.acks().empty());
    h.pass();
    auto r = h.resends();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].from, kStreamStartOffset);
    EXPECT_EQ(r[0].to, 0u);
}

TEST(RobustReceiver, OutOfOrderPacketOpensGapAndItsFillAcksEachFrame) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    auto& p = cam.packets;
    h.receiver->process(cam.datagram(p[0]));
    size_t acksBefore = h.acks().size();
    // Packet 1 is left out, so packets 2 to 5 lie beyond the gap and nothing can be acknowledged
    // until it is filled.
    for (size_t i = 2; i < 6; ++i)
        h.receiver->process(cam.datagram(p[i]));
    EXPECT_EQ(h.receiver->gapCount(), 1u);
    EXPECT_EQ(h.acks().size(), acksBefore);
    h.receiver->process(cam.datagram(p[1]));
    EXPECT_EQ(h.receiver->gapCount(), 0u);
    auto acks = h.acks();
    // One acknowledgement per frame the fill completed, each at a frame's end, in order.
    ASSERT_GT(acks.size(), acksBefore);
    for (size_t i = acksBefore + 1; i < acks.size(); ++i)
        EXPECT_GT(acks[i].to - acks[i - 1].to, 0u);
    h.pass();
    for (size_t i = 0; i < h.playedNumbers.size(); ++i)
        EXPECT_EQ(h.playedNumbers[i], i + 1);
    // The loop above would also accept an empty list, so this makes sure that frames were really
    // played.
    EXPECT_GE(h.playedNumbers.size(), 2u);
}

TEST(RobustReceiver, RetransmissionInsideGapSplitsIt) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    auto& p = cam.packets;
    h.receiver->process(cam.datagram(p[0]));
    h.receiver->process(cam.datagram(p[5]));  // gap [p1, p5)
    h.receiver->process(cam.datagram(p[3]));  // splits it
    // Packets touch each other, so packet 3 covers everything from its own offset to that of
    // packet 4. The single gap from 1 to 5 becomes one from 1 to 3 and one from 4 to 5.
    ASSERT_EQ(h.receiver->gapCount(), 2u);
    EXPECT_EQ(h.receiver->gap(0), std::make_pair(p[1].offset, p[3].offset));
    EXPECT_EQ(h.receiver->gap(1), std::make_pair(p[4].offset, p[5].offset));
    // Fills the second gap exactly, so that gap disappears and the first one is left unchanged.
    h.receiver->process(cam.datagram(p[4]));
    ASSERT_EQ(h.receiver->gapCount(), 1u);
    h.receiver->process(cam.datagram(p[2]));  // shrinks from the end
    EXPECT_EQ(h.receiver->gap(0), std::make_pair(p[1].offset, p[2].offset));
    h.receiver->process(cam.datagram(p[1]));
    EXPECT_EQ(h.receiver->gapCount(), 0u);
    EXPECT_EQ(h.receiver->process(cam.datagram(p[1])), RobustReceiver::DROPPED);  // duplicate
}

TEST(RobustReceiver, LyingPacketsNeverReachOutsideTheRing) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    auto& p = cam.packets;
    h.receiver->process(cam.datagram(p[0]));
    Bytes ts(kPacketBytes, 0x47);
    struct Liar {
        const char* name;
        uint32_t offsetFromNext;
        size_t size;
        int expected;
    };
    const size_t ring = 288768;
    // Offsets count from the next expected byte. The second entry starts one stream packet before
    // the end of the ring and is two long, so it would overrun by 188 bytes. 0xFF000000 is a
    // negative distance, far behind. 1000 bytes are five stream packets and 60 bytes over.
    const std::vector<Liar> liars = {
        {"beyond the ring", static_cast<uint32_t>(ring), kTsPacketSize, RobustReceiver::DROPPED},
        {"runs past the ring", static_cast<uint32_t>(ring - kTsPacketSize), 2 * kTsPacketSize,
         RobustReceiver::DROPPED},
        {"far ahead", 0x7F000000u, kTsPacketSize, RobustReceiver::DROPPED},
        {"far behind", 0xFF000000u, kTsPacketSize, RobustReceiver::DROPPED},
        {"not whole stream packets", 0, 1000, RobustReceiver::DROPPED},
    };
    for (const auto& l : liars) {
        RobustPkt pkt;
        pkt.offset = h.receiver->nextExpected() + l.offsetFromNext;
        pkt.frameNo = 999;
        pkt.flags = ROBUST_FIRST | ROBUST_LAST;
        pkt.payload = std::span(ts).first(std::min(l.size, ts.size()));
        Bytes big(l.size, 0x47);
        if (l.size > ts.size())
            pkt.payload = big;
        EXPECT_EQ(h.receiver->process(EncodeRobustPkt(pkt)), l.expected) << l.name;
    }
    // A frame whose claimed bytes exceed its length never plays, and blocks nothing written.
    for (size_t i = 1; i < p.size(); ++i)
        h.receiver->process(cam.datagram(p[i]));
    h.pass();
    EXPECT_TRUE(h.forwarded == cam.source);
}

TEST(RobustReceiver, EmptyDatagramsAndPayloadsLeaveTheStreamWhole) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    EXPECT_EQ(h.receiver->process({}), ROBUST_BAD_MAGIC);
    EXPECT_FALSE(h.receiver->gapCount());
    RobustPkt empty;  // a head without stream packets, where the stream begins
    empty.offset = kStreamStartOffset;
    empty.frameNo = 1;
    empty.flags = ROBUST_FIRST;
    h.receiver->process(EncodeRobustPkt(empty));
    for (const auto& p : cam.packets) {
        h.receiver->process(cam.datagram(p));
        // An empty piece sits exactly at the next expected offset and bears the number of the
        // frame just delivered. It must neither move that offset nor open a gap, or the following
        // real packet would be misplaced.
        empty.offset = h.receiver->nextExpected();
        empty.frameNo = p.frameNo;
        empty.flags = 0;
        h.receiver->process(EncodeRobustPkt(empty));
    }
    h.pass();
    EXPECT_TRUE(h.forwarded == cam.source);
    EXPECT_EQ(h.receiver->gapCount(), 0u);
}

TEST(RobustReceiver, ResendRequestsBackOffOnTheFakeClock) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    h.receiver->process(cam.datagram(cam.packets[0]));
    h.receiver->process(cam.datagram(cam.packets[2]));
    uint64_t t0 = h.now;
    // 800 passes cover 0 to 7990 ms. The waits are three of 500, three of 1200 and then 2200, so
    // the request after the one at 7300 falls outside the run. The count starts at 2 and rises by
    // one each time.
    for (int k = 0; k < 800; ++k)
        h.pass();
    std::vector<uint64_t> times;
    std::vector<uint8_t> counts;
    for (const auto& r : h.resends()) {
        times.push_back(r.at - t0);
        counts.push_back(r.resendCount);
    }
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 500, 1000, 1500, 2700, 3900, 5100, 7300}));
    EXPECT_EQ(counts, (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(RobustReceiver, RoundTripSampleFromTheMeasuredGap) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    h.receiver->process(cam.datagram(cam.packets[0]));
    h.receiver->process(cam.datagram(cam.packets[2]));
    h.pass();  // asks with count 2; the gap is measured
    // The pass has already moved the clock by 10 ms after the request, so the answer arrives at 90
    // ms. The estimate gives the earlier 200 double weight: (90 + 400) / 3 = 163 in whole
    // milliseconds.
    h.now += 80;
    h.receiver->process(cam.datagram(cam.packets[1], 2));
    EXPECT_EQ(h.receiver->rttMs(), (90u + 2 * 200u) / 3);
}

TEST(RobustReceiver, IdleAcknowledgementAboutEverySecond) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    for (size_t i = 0; i < 10; ++i)
        h.receiver->process(cam.datagram(cam.packets[i]));
    size_t before = h.acks().size();
    // Needs at least one acknowledgement already, so the ten packets must complete a frame; the
    // first idle interval is measured from it.
    uint64_t last = h.acks().back().at;
    for (int k = 0; k < 500; ++k)
        h.pass();
    auto acks = h.acks();
    // An idle acknowledgement is due once more than 1000 ms have passed, and the clock moves in
    // tens, so they come 1010 ms apart. The 5 seconds hold four of them, at 1010, 2020, 3030 and
    // 4040.
    ASSERT_GE(acks.size(), before + 4);
    for (size_t i = before; i < acks.size(); ++i) {
        EXPECT_GT(acks[i].at - last, 1000u);
        EXPECT_LE(acks[i].at - last, 1010u);
        EXPECT_EQ(acks[i].to, h.receiver->nextExpected());
        last = acks[i].at;
    }
}

TEST(RobustReceiver, FailedForwardStopsThePassButKeepsTheOrder) {
    ASSERT_TRUE(SourceStreamMade());
    CameraModel cam(SourceStream());
    Harness h;
    int failures = 1;
    // Only the first call fails. Frames forwarded after it must still bring the played count up to
    // every frame of the source.
    h.forwardHook = [&](std::span<const uint8_t> bytes) {
        if (failures-- > 0)
            return -4;
        h.forwarded.insert(h.forwarded.end(), bytes.begin(), bytes.end());
        return 0;
    };
    for (const auto& p : cam.packets)
        h.receiver->process(cam.datagram(p));
    h.pass();
    EXPECT_EQ(h.receiver->framesPlayed(), CutFrames(cam.source).size());
}

// ---------------------------------------------------------------------------------------------

struct LoopbackSink {
    // Port 0 lets the system pick a free port. The socket does not block, so drain ends when
    // nothing is waiting, and the 8 MiB buffer holds datagrams until a test gets round to reading
    // them.
    LoopbackSink() {
        sock = *ws::platform::UdpSocket::bound(ws::platform::Ipv4Endpoint::loopback(0));
        sock.setReceiveBuffer(8 << 20);
        sock.setNonBlocking(true);
    }
    // Appends to the given bytes without clearing them and returns one size per datagram. The
    // 2048-byte buffer exceeds the largest datagram of 1316, so none is cut.
    std::vector<size_t> drain(Bytes& into) {
        std::vector<size_t> sizes;
        std::array<uint8_t, 2048> buf{};
        while (auto r = sock.receiveFrom(buf)) {
            into.insert(into.end(), buf.begin(), buf.begin() + static_cast<long>(r->size));
            sizes.push_back(r->size);
        }
        return sizes;
    }
    ws::platform::Ipv4Endpoint endpoint() const { return sock.localEndpoint(); }
    ws::platform::UdpSocket sock;
};

TEST(MediaForwarder, SplitsIntoSevenPacketDatagramsAndHoldsWhilePaused) {
    LoopbackSink sink;
    MediaForwarder fwd;
    EXPECT_EQ(fwd.forward(Bytes(10, 1)), MediaForwarder::NO_SOCKET);
    ASSERT_TRUE(fwd.open(sink.endpoint()));
    Bytes frame(3000);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(fwd.forward(frame), MediaForwarder::SENT);
    Bytes got;
    EXPECT_EQ(sink.drain(got), (std::vector<size_t>{1316, 1316, 368}));
    EXPECT_EQ(got, frame);
    fwd.setPaused(true);
    EXPECT_EQ(fwd.forward(frame), MediaForwarder::PAUSED);
    got.clear();
    EXPECT_TRUE(sink.drain(got).empty());
    // The frame offered during the pause is not kept for later: after resuming, the sink receives
    // the three datagrams of the new frame and not six.
    fwd.setPaused(false);
    EXPECT_EQ(fwd.forward(frame), MediaForwarder::SENT);
    EXPECT_EQ(sink.drain(got).size(), 3u);
}

TEST(MediaForwarder, StreamPortIsFreeAndInRange) {
    WS_USE_PRIVATE_NETWORK();  // the ports drawn must be free, whatever else runs
    auto taken = ws::platform::UdpSocket::bound({0, 45001});
    ASSERT_TRUE(taken.has_value());
    std::vector<uint16_t> draws = {5001, 5002};
    size_t next = 0;
    // A draw becomes a port as its remainder by 20000 plus 40000. 5001 gives 45001, which is bound
    // above, so the second draw, 45002, is taken. The index stops at the last entry, so further
    // draws repeat it and never run off the list.
    auto port = ChooseStreamPort([&] { return draws[std::min(next++, draws.size() - 1)]; });
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(*port, 45002);
    int calls = 0;
    EXPECT_FALSE(ChooseStreamPort([&] {
                     ++calls;
                     return uint16_t{5001};
                 }).has_value());
    // A source that yields nothing but the taken port is given up after eleven draws, with an
    // empty result.
    EXPECT_EQ(calls, 11);
    auto any = ChooseStreamPort([] { return uint16_t{65535}; });
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(*any, 65535 % 20000 + 40000);
    // A port handed to another window is not handed out twice, though nothing binds it yet.
    next = 0;
    draws = {5003, 5004};
    auto second = ChooseStreamPort([&] { return draws[std::min(next++, draws.size() - 1)]; },
                                   [](uint16_t candidate) { return candidate == 45003; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 45004);
}

TEST(MediaForwarder, LossyStreamReachesTheViewerPortByteForByteAndProbes) {
    ASSERT_TRUE(SourceStreamMade());
    const Bytes& source = SourceStream();
    CameraModel cam(source);
    LoopbackSink sink;
    MediaForwarder fwd;
    ASSERT_TRUE(fwd.open(sink.endpoint()));
    Harness h;
    Bytes received;
    h.forwardHook = [&](std::span<const uint8_t> bytes) {
        int r = fwd.forward(bytes);
        // Reading after each forward keeps the socket's buffer from filling up, since loopback
        // datagrams that do not fit would be lost and the comparison would fail.
        sink.drain(received);
        // The schedule ends when forwarded reaches the source's size, so the hook has to keep that
        // record itself.
        h.forwarded.insert(h.forwarded.end(), bytes.begin(), bytes.end());
        return r;
    };
    RunSchedule({"5% loss, reordered", 0.05, false, true, false}, h, cam, 11);
    sink.drain(received);
    ASSERT_EQ(received.size(), source.size());
    EXPECT_TRUE(received == source);

    const wstest::TestFolder folder("robust-media");
    ASSERT_TRUE(folder.made());
    const std::string path = (folder / "received.ts").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffprobe opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(received.data()), static_cast<long>(received.size()));
    std::string command =
        "/usr/bin/ffprobe -v error -count_frames -select_streams v:0 "
        "-show_entries stream=nb_read_frames -of csv=p=0 '" +
        path + "'";
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    // Everything is read before the pipe closes: ffprobe writes the count more than once.
    int frames = -1;
    char line[64] = {};
    while (fgets(line, sizeof line, probe) != nullptr) {
        if (frames < 0 && line[0] >= '0' && line[0] <= '9')
            frames = std::atoi(line);
    }
    EXPECT_EQ(pclose(probe), 0);
    EXPECT_EQ(frames, 200);  // 8 s at 25 frames per second
}

}  // namespace
