/*
 * Drives the building, resending and receiving of channel messages over loopback sockets, without
 * a real camera. A test puts a channel record into a login or control state, hands a scrambled
 * message to the receive path, and then checks the record and what reached the camera and viewer
 * sockets. The state decides which opcode is expected next; the classic login passes through try,
 * use, challenge, digest and play to media. Answers are matched by sequence and by osr_id, with
 * exceptions that have tests of their own. The tables and the clock are process-wide, so each test
 * begins and ends with a reset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/P2PReceive.h"
#include "platform/Clock.h"
#include "tests/p2pclient/LoopbackSockets.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

constexpr int kWindow = 2;
const std::array<uint8_t, 3> kCamId = {0, 1, 2};
// The two channel ids have no byte in common, so a message carrying the other channel's id cannot
// match by chance.
const std::array<uint8_t, 4> kViewerId = {0xA1, 0xB2, 0xC3, 0xD4};
const std::array<uint8_t, 4> kControlId = {0x11, 0x22, 0x33, 0x44};

using ws::test::ReceiveDatagram;

UdpSocket boundSocket() {
    return ws::test::BoundLoopback();
}

// One window with a viewer and a camera on loopback. Camera messages are built plain,
// scrambled and handed to the receive path as if they came from the camera's socket.
class Channel : public ::testing::Test {
  protected:
    void SetUp() override {
        ws::platform::setClock(&clock_);
        // Clears what an earlier test left before the link record and the window are entered,
        // since both live in the global tables.
        ResetClientState();
        link_ = ws::test::ViewerLinkRecord();
        viewer_ = boundSocket();
        camera_ = boundSocket();
        viewerAt_ = viewer_.localEndpoint();
        cameraAt_ = camera_.localEndpoint();
        auto out = UdpSocket::open();
        ASSERT_TRUE(out);
        // Replies to the viewer leave through this socket, so without it the tests could not see
        // them arrive at viewer_.
        g_client.sockfd2ap = std::move(*out);
        g_client.viewerAddress = viewerAt_;
        g_client.viewerRegistered = true;

        windowInfo& w = g_windowInfo[kWindow];
        w.viewerSock = IndexOfSockInfo(link_);
        w.viewerAddress = viewerAt_;
        w.windowNo = kWindow;
        w.camId = kCamId;
        w.camIdText = "001002003";
        w.viewerId = kViewerId;
        w.osr_id = kControlId;
    }
    void TearDown() override {
        // The records are cleared while the manual clock is still installed; the clock is then
        // unhooked because it is destroyed with the fixture.
        ResetClientState();
        ws::platform::setClock(nullptr);
    }

    // Opens a channel record in the given state, with the camera socket as its peer, and enters it
    // in the window's slot. Its sequence is 7, so a camera answer must carry 7 where the sequence
    // is checked, and the next message built carries 8. The reference is valid until the record is
    // freed.
    SockInfo& record(WindowSock slot, uint8_t state, uint8_t chType = CH_VIDEO,
                     int window = kWindow) {
        SockInfo* s = GetFreeSockInfo("test");
        s->direction = DIR_P2P;
        s->sockfd_type = SOCK_MEDIA;
        s->sock = boundSocket();
        s->peer = cameraAt_;
        s->state = state;
        s->ch_type = chType;
        // The id follows the channel type, so a message for this record has to be made with the
        // matching constant.
        s->osr_id = chType == CH_VIDEO ? kViewerId : kControlId;
        s->password = "admin";
        s->sequence = 7;
        g_windowInfo[static_cast<size_t>(window)].sockInfos[slot] = IndexOfSockInfo(s);
        return *s;
    }

    // A plain camera message of the opcode's usual length.
    static Bytes cameraMsg(uint8_t op, uint8_t seq, const std::array<uint8_t, 4>& osrId,
                           size_t length = 0) {
        if (length == 0)
            length = P2PMsgLengthFor(op);
        // Layout used here: byte 1 length, byte 2 sequence, byte 3 opcode, byte 4 version, byte 5
        // the sender's role, bytes 6 to 8 the camera id and bytes 9 to 12 the osr_id. The opcode's
        // own data starts at byte 13. A length given by the caller goes into byte 1 too, so a
        // short message still agrees with itself.
        Bytes m(length, 0);
        m[0] = 0x5B;
        m[1] = static_cast<uint8_t>(length);
        m[2] = seq;
        m[3] = op;
        m[4] = 0x21;
        m[5] = 0x77;
        std::copy(kCamId.begin(), kCamId.end(), m.begin() + 6);
        std::copy(osrId.begin(), osrId.end(), m.begin() + 9);
        return m;
    }
    // Takes a copy, because EncryptPkt works in place and the tests go on using the plain message.
    static Bytes scrambled(Bytes m) {
        EncryptPkt(m);
        return m;
    }
    // Scrambles a plain message and passes it to the receive path directly, without a socket.
    // Because the source address is an argument, a test can play a stranger by giving another one.
    void deliver(SockInfo& s, const Bytes& plain, std::optional<Ipv4Endpoint> from = {}) {
        Bytes datagram = scrambled(plain);
        ReceiveChannelDatagram(s, datagram, from.value_or(cameraAt_));
    }
    // What the camera got, unscrambled.
    std::optional<Bytes> toCamera(int timeoutMs = 1000) {
        // A timeout gives an empty result, which tests use to show that nothing was sent. What did
        // arrive must unscramble without an error.
        auto got = ReceiveDatagram(camera_, timeoutMs);
        if (!got)
            return std::nullopt;
        EXPECT_EQ(DecryptPkt(*got), 0);
        return got;
    }
    std::optional<Bytes> toViewer(int timeoutMs = 1000) {
        return ReceiveDatagram(viewer_, timeoutMs);
    }
    // The sixteen bytes A0 to AF; with the password "admin" in front they give the digest below.
    static Bytes challenge() {
        Bytes c(16);
        std::iota(c.begin(), c.end(), uint8_t{0xA0});
        return c;
    }
    // The complete reply for a play that failed, in which only the reason varies: 1 for a refused
    // login, 2 for FAIL_OP and 8 for ERROR_OP.
    static Bytes failedPlay(uint8_t reason) {
        return MessageBuilder(OVRA_MSG_PLAY_REP)
            .byteVar(OVRA_VAR_CHANNEL, kWindow)
            .byteVar(OVRA_VAR_IPCAM_MODEL_ID, 0)
            .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
            .textVar(OVRA_VAR_CAMID, "001002003")
            .byteVar(OVRA_VAR_FAILED_REASON, reason)
            .finish();
    }

    // Time stands still unless a test moves it, so deadlines can be compared exactly: one second
    // from now is 101000.
    ws::platform::ManualClock clock_{100000, 1700000000000};
    SockInfo* link_ = nullptr;
    UdpSocket viewer_, camera_;
    Ipv4Endpoint viewerAt_, cameraAt_;
};

// MD5("admin" + A0..AF), computed independently (Python's hashlib).
const Bytes kAdminDigest = {0x0D, 0x30, 0xBB, 0x6E, 0x21, 0x13, 0xEA, 0xC0,
                            0xA7, 0x96, 0xC6, 0xFC, 0x42, 0x8E, 0x08, 0x6B};

TEST_F(Channel, BuildingAMessageFillsTheHeaderAndArmsTheRecord) {
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_USE);
    EXPECT_EQ(BuildP2PMsgHeader(s, PLAY_LOGIN_OP, kCamId, kViewerId), 32u);
    EXPECT_EQ(s.outLength, 32);
    // Read from byte 1: length 32, sequence 7 + 1 = 8, the opcode, the version, Ovrac's own role
    // 0x88, the camera id and the osr_id.
    EXPECT_EQ(Bytes(s.outMsg.begin() + 1, s.outMsg.begin() + 13),
              (Bytes{32, 8, 110, 1, 0x88, 0, 1, 2, 0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(s.outMsg[29], 0x99);  // offers the robust media path
    EXPECT_EQ(s.sequence, 8);
    // A login message gets three tries one second apart, while the keep-alive below starts with
    // ten.
    EXPECT_EQ(s.resendCount, 3);
    EXPECT_EQ(s.nextActionMs, clock_.monotonicMs() + 1000);

    // The sequence is a single byte, so the message after 255 carries 0 and the keep-alive
    // sequence starts from 0 as well.
    s.sequence = 255;
    EXPECT_EQ(BuildP2PMsgHeader(s, KEEP_ALIVE_REQ_OP, kCamId, kControlId), 44u);
    EXPECT_EQ(s.outMsg[2], 0);  // wraps
    // A keep-alive carries the id it was given a second time, in bytes 13 to 16.
    EXPECT_EQ(Bytes(s.outMsg.begin() + 13, s.outMsg.begin() + 17),
              Bytes(kControlId.begin(), kControlId.end()));
    EXPECT_EQ(s.resendCount, 10);
    ASSERT_EQ(s.keepAliveLength, 44);
    EXPECT_EQ(s.keepAliveSeq, 0);
    // The keep-alive copy is stored scrambled: it is what goes on the wire.
    Bytes copy(s.keepAliveMsg.begin(), s.keepAliveMsg.begin() + 44);
    // Unscrambling works in place, so it is done on a copy and the stored message stays as it goes
    // out.
    ASSERT_EQ(DecryptPkt(copy), 0);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 17),
              Bytes(s.outMsg.begin(), s.outMsg.begin() + 17));
    ASSERT_EQ(SendStoredP2PMsg(s), 0);
    // Sending scrambles the stored message in place. Afterwards it equals the keep-alive copy, so
    // the first send and later resends put the same bytes on the wire.
    EXPECT_EQ(Bytes(s.outMsg.begin(), s.outMsg.begin() + 44),
              Bytes(s.keepAliveMsg.begin(), s.keepAliveMsg.begin() + 44));
}

TEST_F(Channel, ResendsRepeatTheStoredBytesAndRefreshTheKeepAliveSequence) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_KEEP_ALIVE, CH_CONTROL);
    BuildP2PMsgHeader(s, PLAY_LOGIN_OP, kCamId, kViewerId);
    ASSERT_EQ(SendStoredP2PMsg(s), 0);
    auto first = ReceiveDatagram(camera_, 1000);
    ASSERT_EQ(ResendStoredP2PMsg(s), 0);
    // After the first send the stored message is already scrambled. A resend must send it as it
    // is, since scrambling it again would give other bytes.
    EXPECT_EQ(ReceiveDatagram(camera_, 1000), first);  // same key, same sequence

    BuildP2PMsgHeader(s, KEEP_ALIVE_REQ_OP, kCamId, kViewerId);
    ASSERT_EQ(SendStoredP2PMsg(s), 0);
    auto keepAlive = toCamera();
    ASSERT_TRUE(keepAlive);
    // A keep-alive differs from other resends: it takes the current keep-alive sequence, so the
    // camera's answer can be told from an answer to an older one.
    s.keepAliveSeq = 77;
    ASSERT_EQ(ResendKeepAlive(s), 0);
    auto again = toCamera();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0], (*keepAlive)[0]);
    EXPECT_EQ((*again)[2], 77);
    (*again)[2] = (*keepAlive)[2];
    // The last byte is the checksum, which changes with the sequence, so it is left out once the
    // sequence has been put back.
    EXPECT_EQ(Bytes(again->begin(), again->end() - 1),
              Bytes(keepAlive->begin(), keepAlive->end() - 1));
}

// Walks the whole classic login. Each message Ovrac builds raises the sequence and the camera's
// answer repeats it: use 8, login start 9, digest 10, play 11. The answers below therefore carry
// 8, 9, 10 and 11.
TEST_F(Channel, ClassicLoginRunsFromTryOpToThePlayConfirmation) {
    record(CONTROL_MEDIA_SOCK, STATE_CONTROL_PENDING, CH_CONTROL);  // opened already
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_WAIT_TRY);
    s.peer = {};  // the camera's address is learnt from its TRY_OP

    // The TRY_OP comes first and carries 0, not the record's 7, so it is not matched by sequence.
    // It also supplies the peer address that later messages are compared with.
    deliver(s, cameraMsg(TRY_OP, 0, kViewerId));
    auto use = toCamera();
    ASSERT_TRUE(use);
    EXPECT_EQ((*use)[3], USE_OP);
    EXPECT_EQ((*use)[2], 8);
    EXPECT_EQ(s.peer, cameraAt_);
    EXPECT_EQ(s.state, STATE_USE);
    EXPECT_EQ(s.resendCount, 5);

    deliver(s, cameraMsg(CONF_OP, 8, kViewerId));
    auto start = toCamera();
    ASSERT_TRUE(start);
    EXPECT_EQ((*start)[3], LOGIN_START_OP);
    EXPECT_EQ(s.state, STATE_CHALLENGE);

    Bytes challengeMsg = cameraMsg(LOGIN_CHALLENGE_OP, 9, kViewerId);
    const Bytes c = challenge();
    // The challenge fills bytes 13 to 28, and the digest goes back at the same place.
    std::copy(c.begin(), c.end(), challengeMsg.begin() + 13);
    deliver(s, challengeMsg);
    auto digest = toCamera();
    ASSERT_TRUE(digest);
    EXPECT_EQ((*digest)[3], LOGIN_DIGEST_OP);
    EXPECT_EQ(Bytes(digest->begin() + 13, digest->begin() + 29), kAdminDigest);
    EXPECT_EQ(s.state, STATE_DIGEST);

    deliver(s, cameraMsg(LOGIN_OK_OP, 10, kViewerId));
    auto play = toCamera();
    ASSERT_TRUE(play);
    EXPECT_EQ((*play)[3], PLAY_LOGIN_OP);
    EXPECT_EQ((*play)[29], 0x99);
    EXPECT_EQ(s.state, STATE_PLAY);

    Bytes conf = cameraMsg(CONF_OP, 11, kViewerId);
    // Byte 29 is where the play login offered 0x99; the robust path is used only if the camera
    // repeats it there.
    conf[29] = 0x99;  // the camera agrees to the robust path
    deliver(s, conf);
    EXPECT_TRUE(g_windowInfo[kWindow].robustReceiveInUse);
    EXPECT_TRUE(s.robust);
    EXPECT_EQ(s.state, STATE_MEDIA);
    const auto reply = toViewer(1000);  // the viewer is told where its stream comes
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[5], OVRA_MSG_PLAY_REP);
    // The confirmation must answer the viewer once, not a second time.
    EXPECT_FALSE(toViewer(50));
}

// Media can reach the record before the play confirmation, or in its place. Media from the camera
// then completes the play, while a stranger's packets and unknown bytes leave the record waiting
// and the window in use.
TEST_F(Channel, MediaInThePlayStateStandsForTheConfirmation) {
    struct Case {
        const char* name;
        Bytes first;  // the datagram's first bytes; byte 29 is 0x99 in every one
        bool fromCamera;
        bool confirmed;
        bool robust;
    };
    const Case cases[] = {
        {"robust packet", {0x21, 0x43, 0x65, 0x87}, true, true, true},
        {"raw stream packet", {0x47, 0x40, 0x11}, true, true, false},
        {"robust packet from a stranger", {0x21, 0x43, 0x65, 0x87}, false, false, false},
        {"other bytes", {0x12, 0x34}, true, false, false},
    };
    record(CONTROL_MEDIA_SOCK, STATE_CONTROL_PENDING, CH_CONTROL);  // opened already
    for (const auto& c : cases) {
        windowInfo& w = g_windowInfo[kWindow];
        // An earlier case may have set this, and the window is shared by all of them.
        w.robustReceiveInUse = false;
        w.modelId = 5;  // a confirmation of this model tells the viewer about its motor
        SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_PLAY);
        Bytes media(188, 0x5C);
        std::copy(c.first.begin(), c.first.end(), media.begin());
        // Byte 29 has the robust mark in each case, yet the raw stream packet must not turn the
        // robust path on. The choice thus has to come from the first bytes and not from reading
        // media as a confirmation.
        media[29] = 0x99;
        // Makes the last byte one more than the true checksum, so the datagram cannot pass for a
        // channel message.
        media.back() = static_cast<uint8_t>(P2PChecksum(Bytes(media.begin(), media.end() - 1)) + 1);
        const Ipv4Endpoint stranger{cameraAt_.address, static_cast<uint16_t>(cameraAt_.port + 1)};
        ReceiveChannelDatagram(s, media, c.fromCamera ? cameraAt_ : stranger);
        EXPECT_EQ(w.robustReceiveInUse, c.robust) << c.name;
        EXPECT_EQ(s.robust, c.robust) << c.name;
        EXPECT_TRUE(w.inUse()) << c.name;
        // Waits long where a message is due and briefly where none may come, which keeps the
        // negative cases quick.
        const auto indication = toViewer(c.confirmed ? 1000 : 20);
        EXPECT_EQ(indication.has_value(), c.confirmed) << c.name;
        if (indication) {
            EXPECT_EQ((*indication)[5], OVRA_MSG_REMOTE_MOTOR_CONTROL_IND) << c.name;
            // The motor indication goes out before the play reply, so the reply is the second
            // datagram.
            const auto reply = toViewer(1000);
            ASSERT_TRUE(reply) << c.name;
            EXPECT_EQ((*reply)[5], OVRA_MSG_PLAY_REP) << c.name;
        }
        // Frees the record if the case left it open, so that the next case starts with a new one
        // in the play state.
        if (s.inUse())
            FreeSockInfo(&s);
    }
}

TEST_F(Channel, PatrolAnswersBecomeTheirReplies) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_PATROL_GET, CH_CONTROL);
    Bytes answer = cameraMsg(PATROL_GET_RESP_OP, 7, kControlId);
    // Bytes 20, 21 and 22 become variables 44, 51 and 42 of the reply. The five pairs from byte 23
    // on become the texts of variables 45 to 49, so 10 and 11 give "(10,11)".
    const Bytes body = {1, 3, 2, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51};  // from byte 20
    std::copy(body.begin(), body.end(), answer.begin() + 20);
    deliver(s, answer);
    EXPECT_EQ(toViewer(), MessageBuilder(OVRA_MSG_PATROL_GET_REP)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(51, 3)
                              .byteVar(44, 1)
                              .byteVar(42, 2)
                              .textVar(45, "(10,11)")
                              .textVar(46, "(20,21)")
                              .textVar(47, "(30,31)")
                              .textVar(48, "(40,41)")
                              .textVar(49, "(50,51)")
                              .finish());
    EXPECT_EQ(s.state, STATE_KEEP_ALIVE);

    // The first answer returned the record to keep-alive, so the state in which the second answer
    // is expected is set by hand.
    s.state = STATE_PATROL_SET;
    answer = cameraMsg(PATROL_SET_RESP_OP, 7, kControlId);
    // The set answer is laid out differently: variable 51 comes from byte 22 here but from byte 21
    // in the get answer. Bytes 24 and 25 form the one pair, "(7,8)".
    answer[21] = 1;  // mode
    answer[22] = 2;  // points
    answer[24] = 7;
    answer[25] = 8;
    deliver(s, answer);
    EXPECT_EQ(toViewer(), MessageBuilder(OVRA_MSG_PATROL_SET_REP)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(51, 2)
                              .byteVar(50, 1)
                              .textVar(47, "(7,8)")
                              .finish());
}

// Versions 0x22 and 0x33 skip the use and challenge steps: Ovrac answers the TRY_OP with the login
// itself, a storage login for playback. The other versions, 0x23 among them, take the classic way
// with USE_OP.
TEST_F(Channel, TryOpVersionChoosesFastConnectOrUseOp) {
    struct Case {
        uint8_t version;
        bool playback;
        uint8_t sent;
        uint8_t state;
    };
    const Case cases[] = {
        {0x22, false, PLAY_LOGIN_OP, STATE_PLAY},
        {0x33, false, PLAY_LOGIN_OP, STATE_PLAY},
        {0x22, true, STORAGE_LOGIN_OP, STATE_PLAY_STORAGE},
        {0x21, false, USE_OP, STATE_USE},
        {0x23, false, USE_OP, STATE_USE},
        {0x11, false, USE_OP, STATE_USE},
    };
    for (const auto& c : cases) {
        g_windowInfo[kWindow].playbackFlags = c.playback ? 1 : 0;
        SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_WAIT_TRY);
        Bytes tryOp = cameraMsg(TRY_OP, 0, kViewerId);
        tryOp[4] = c.version;
        const Bytes ch = challenge();
        // A fast-connect camera sends its challenge within the TRY_OP, which is why the first
        // answer can already hold the digest.
        std::copy(ch.begin(), ch.end(), tryOp.begin() + 13);
        deliver(s, tryOp);
        auto sent = toCamera();
        ASSERT_TRUE(sent) << std::hex << int(c.version);
        EXPECT_EQ((*sent)[3], c.sent) << std::hex << int(c.version);
        EXPECT_EQ(s.state, c.state);
        const bool fast = c.sent != USE_OP;
        // On the fast way the media channel counts as up at once; on the classic way it does not
        // yet.
        EXPECT_EQ(s.mediaUp, fast ? 1 : 0);
        if (fast) {
            EXPECT_EQ(Bytes(sent->begin() + 13, sent->begin() + 29), kAdminDigest);
            EXPECT_EQ(s.resendCount, 3);
        }
        // The cases share one window slot, so each record is given back before the next one is
        // opened.
        FreeSockInfo(&s);
    }
}

TEST_F(Channel, MalformedOrForgedMessagesAreDroppedWithoutEffect) {
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_USE);
    // This message is right in all respects for the record below; the cases alter it, cut it or
    // change its source.
    const Bytes good = cameraMsg(CONF_OP, 7, kViewerId);
    struct Case {
        const char* name;
        Bytes datagram;  // as received (scrambled)
        Ipv4Endpoint from;
    };
    // Changes a byte before scrambling, so the checksum fits the altered message and the check of
    // that field has to refuse it.
    auto with = [&](size_t at, uint8_t value) {
        Bytes m = good;
        m[at] = value;
        return scrambled(m);
    };
    const Ipv4Endpoint otherPort{cameraAt_.address, static_cast<uint16_t>(cameraAt_.port + 1)};
    const Ipv4Endpoint otherHost{0x7F000002, cameraAt_.port};
    Bytes badChecksum = scrambled(good);
    // Here the change comes after scrambling, so the contents and the checksum no longer agree.
    badChecksum.back() ^= 1;
    Bytes shortMsg = cameraMsg(CONF_OP, 7, kViewerId, 20);  // length byte 20, too short for it
    const Case cases[] = {
        {"three bytes", {0x01, 0x02, 0x03}, cameraAt_},
        {"header cut", scrambled(Bytes(good.begin(), good.begin() + 10)), cameraAt_},
        {"too short for CONF_OP", scrambled(shortMsg), cameraAt_},
        {"wrong length byte", with(1, 31), cameraAt_},
        {"bad checksum", badChecksum, cameraAt_},
        {"own role", with(5, 0x88), cameraAt_},
        {"media-signal role on another opcode", with(5, 0x44), cameraAt_},
        {"other port", scrambled(good), otherPort},
        {"other host", scrambled(good), otherHost},
        {"wrong osr_id", with(12, 0xD5), cameraAt_},
        {"wrong sequence", with(2, 8), cameraAt_},
        {"unknown opcode", with(3, 250), cameraAt_},
        {"unasked challenge", with(3, LOGIN_CHALLENGE_OP), cameraAt_},
    };
    for (const auto& c : cases) {
        // The receive path is given a copy, because it unscrambles in the buffer it gets and the
        // table is const.
        Bytes datagram = c.datagram;
        ReceiveChannelDatagram(s, datagram, c.from);
        EXPECT_EQ(s.state, STATE_USE) << c.name;
        // A dropped message may not use up the sequence, or the camera's real answer would no
        // longer match.
        EXPECT_EQ(s.sequence, 7) << c.name;
        EXPECT_FALSE(toCamera(20)) << c.name;
        EXPECT_FALSE(toViewer(0)) << c.name;
        EXPECT_TRUE(s.inUse() && g_windowInfo[kWindow].inUse()) << c.name;
    }
    // The same message unspoilt is taken.
    deliver(s, good);
    // Taking the intact message shows that the record was ready all along, so the refusals above
    // came from the altered messages.
    EXPECT_EQ(s.state, STATE_CHALLENGE);
}

// Calls ProcessP2PMsg directly with plain messages, to see the result codes that the receive path
// keeps to itself.
TEST_F(Channel, ReceiveChecksGiveTheirResults) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_KEEP_ALIVE, CH_CONTROL);
    const int index = IndexOfSockInfo(&s);
    auto op = [&](uint8_t opcode, uint8_t seq, std::array<uint8_t, 4> id = kControlId) {
        return cameraMsg(opcode, seq, id);
    };
    struct Case {
        const char* name;
        Bytes message;  // plain
        uint8_t expected;
        int result;
    };
    Bytes relay = op(KEEP_ALIVE_RESP_OP, 7);
    relay[5] = 0x22;
    Bytes server = op(KEEP_ALIVE_RESP_OP, 7);
    server[5] = 0x99;
    // Camera, relay and server roles are all accepted. A wrong sequence stops a control
    // confirmation but not a keep-alive answer, and a wrong osr_id stops both the keep-alive
    // answer and the close.
    const Case cases[] = {
        {"camera role", op(KEEP_ALIVE_RESP_OP, 7), KEEP_ALIVE_RESP_OP, P2P_HANDLED},
        {"relay role", relay, KEEP_ALIVE_RESP_OP, P2P_HANDLED},
        {"server role", server, KEEP_ALIVE_RESP_OP, P2P_HANDLED},
        {"unexpected opcode", op(KEEP_ALIVE_RESP_OP, 7), MOTION_EVENT_OP, P2P_UNEXPECTED_OP},
        {"sequence mismatch", op(CONTROL_CONF_OP, 6), CONTROL_CONF_OP, P2P_SEQ_MISMATCH},
        {"keep-alive answer with an old sequence goes on", op(KEEP_ALIVE_RESP_OP, 3),
         KEEP_ALIVE_RESP_OP, P2P_HANDLED},
        {"wrong osr_id", op(KEEP_ALIVE_RESP_OP, 7, kViewerId), KEEP_ALIVE_RESP_OP,
         P2P_WRONG_OSR_ID},
        {"close with a wrong osr_id", op(CLOSE_OP, 1, kViewerId), KEEP_ALIVE_RESP_OP,
         P2P_WRONG_OSR_ID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessP2PMsg(index, c.message, cameraAt_, c.expected), c.result) << c.name;
    }
    // An index of -1 and an empty message give the same result, and neither touches a record.
    EXPECT_EQ(ProcessP2PMsg(-1, op(KEEP_ALIVE_RESP_OP, 7), cameraAt_, 125), P2P_NO_RECORD);
    EXPECT_EQ(ProcessP2PMsg(index, {}, cameraAt_, 125), P2P_NO_RECORD);
    // The close with the wrong id must have left the window open.
    EXPECT_TRUE(g_windowInfo[kWindow].inUse());
}

TEST_F(Channel, KeepAliveAnswersRefillTheCounterAndOnlyTheCurrentOneAdvances) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_KEEP_ALIVE, CH_CONTROL);
    s.keepAliveSeq = 20;
    s.resendCount = 2;
    s.nextActionMs = 5;
    // Sequence 19 answers an earlier keep-alive. It shows that the camera is alive, so the counter
    // goes back to 10, but the sequence and the next send time stay as they are.
    deliver(s, cameraMsg(KEEP_ALIVE_RESP_OP, 19, kControlId));  // an old answer
    EXPECT_EQ(s.resendCount, 10);
    EXPECT_EQ(s.keepAliveSeq, 20);
    EXPECT_EQ(s.nextActionMs, 5u);
    // The answer to the current keep-alive moves the sequence on to 21 and puts the next
    // keep-alive 10 s ahead.
    deliver(s, cameraMsg(KEEP_ALIVE_RESP_OP, 20, kControlId));
    EXPECT_EQ(s.keepAliveSeq, 21);
    EXPECT_EQ(s.nextActionMs, clock_.monotonicMs() + 10000);
}

TEST_F(Channel, ConfOpOnTheControlChannelStartsTheKeepAlive) {
    g_windowInfo[kWindow].modelId = 5;
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_CONTROL_LOGIN, CH_CONTROL);
    // The confirmation carries more than the consent: byte 13 says whether the viewer may control
    // the motor and byte 14 gives the speed, and both are passed on to the viewer.
    Bytes conf = cameraMsg(CONF_OP, 7, kControlId);
    conf[13] = 0x99;  // motor control on the viewer
    conf[14] = 4;     // speed
    deliver(s, conf);
    EXPECT_EQ(s.state, STATE_KEEP_ALIVE);
    auto keepAlive = toCamera();
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(keepAlive->size(), 44u);
    EXPECT_EQ((*keepAlive)[3], KEEP_ALIVE_REQ_OP);
    // The keep-alive goes out on the control channel but names the video channel's id in bytes 13
    // to 16.
    EXPECT_EQ(Bytes(keepAlive->begin() + 13, keepAlive->begin() + 17),
              Bytes(kViewerId.begin(), kViewerId.end()));
    // The first keep-alive has five tries instead of the ten set when it is built; an answer later
    // raises the count to ten.
    EXPECT_EQ(s.resendCount, 5);
    // The record's sequence was 7, so the keep-alive was built with 8, and an answer has to carry
    // 8 to count as current.
    EXPECT_EQ(s.keepAliveSeq, 8);
    EXPECT_EQ(toViewer(), MessageBuilder(OVRA_MSG_REMOTE_MOTOR_CONTROL_IND)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(OVRA_VAR_MOTOR_STATE, 1)
                              .byteVar(OVRA_VAR_IPCAM_MODEL_ID, 5)
                              .byteVar(OVRA_VAR_MOTOR_SPEED, 4)
                              .finish());
    EXPECT_TRUE(g_windowInfo[kWindow].flags & WIN_MOTOR_ON_VIEWER);
}

TEST_F(Channel, FailOpAnswersThePlayAndFreesTheWindow) {
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_USE);
    deliver(s, cameraMsg(FAIL_OP, 7, kViewerId));
    EXPECT_EQ(toViewer(), failedPlay(2));
    // A failed play releases the window and its record together, after the reply has gone to the
    // viewer.
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
    EXPECT_FALSE(s.inUse());
}

TEST_F(Channel, FailOpOutsideTheLoginStatesIsIgnored) {
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_DIGEST);
    // The message passes the checks and is reported as done, but in the digest state it changes
    // nothing and the viewer hears nothing.
    EXPECT_EQ(
        ProcessP2PMsg(IndexOfSockInfo(&s), cameraMsg(FAIL_OP, 7, kViewerId), cameraAt_, FAIL_OP),
        P2P_DONE);
    EXPECT_TRUE(g_windowInfo[kWindow].inUse());
    EXPECT_FALSE(toViewer(50));
}

// The same refusal has three outcomes: it is ignored before the digest is sent, it ends just the
// control record on the control channel, and it fails the whole play on the video channel.
TEST_F(Channel, LoginRefusalsFollowTheStateAndChannel) {
    {
        SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_CHALLENGE);
        EXPECT_EQ(ProcessP2PMsg(IndexOfSockInfo(&s), cameraMsg(LOGIN_FAIL_OP, 7, kViewerId),
                                cameraAt_, LOGIN_FAIL_OP),
                  P2P_DONE);
        EXPECT_TRUE(s.inUse());
        EXPECT_FALSE(toViewer(50));  // ignored in state 5
        FreeSockInfo(&s);
    }
    {
        // Media can go on without a control channel, so the viewer is not told about this.
        SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_DIGEST, CH_CONTROL);
        deliver(s, cameraMsg(LOGIN_FAIL_OP, 7, kControlId));
        EXPECT_FALSE(s.inUse());
        EXPECT_TRUE(g_windowInfo[kWindow].inUse());  // only the control record goes
        EXPECT_FALSE(toViewer(50));
    }
    {
        // The window set up by the fixture is still in use here, because the two earlier refusals
        // left it alone.
        SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_DIGEST);
        deliver(s, cameraMsg(LOGIN_FAIL_OP, 7, kViewerId));
        EXPECT_EQ(toViewer(), failedPlay(1));
        EXPECT_FALSE(g_windowInfo[kWindow].inUse());
    }
}

TEST_F(Channel, ErrorOpFailsThePlay) {
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_PLAY);
    Bytes error = cameraMsg(ERROR_OP, 99, {9, 9, 9, 9});  // not checked for sequence or id
    deliver(s, error);
    EXPECT_EQ(toViewer(), failedPlay(8));
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

TEST_F(Channel, CameraCloseIsHandledWhateverItsSequenceButOnlyFromTheCamera) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_KEEP_ALIVE, CH_CONTROL);
    // The sequence 200 is far from the record's 7, and the close is still obeyed, since a camera
    // may close at any moment and not only in answer to a message.
    Bytes close = cameraMsg(CLOSE_OP, 200, kControlId);
    close[19] = 3;  // reason
    const Ipv4Endpoint stranger{cameraAt_.address, static_cast<uint16_t>(cameraAt_.port + 1)};
    // The source is checked even though the sequence is not; otherwise another sender with the
    // right id could end the play.
    deliver(s, close, stranger);
    EXPECT_TRUE(g_windowInfo[kWindow].inUse());
    EXPECT_FALSE(toViewer(20));
    deliver(s, close);
    EXPECT_EQ(
        toViewer(),
        MessageBuilder(OVRA_MSG_CLOSE_CHANNEL_IND).byteVar(OVRA_VAR_CHANNEL, kWindow).finish());
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

TEST_F(Channel, ControlConfirmationsReturnTheRecordToKeepAlive) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_PAUSE, CH_CONTROL);
    deliver(s, cameraMsg(CONTROL_CONF_OP, 7, kControlId));
    EXPECT_EQ(s.state, STATE_KEEP_ALIVE);
    EXPECT_EQ(s.resendCount, 5);
    EXPECT_EQ(s.nextActionMs, clock_.monotonicMs() + 10000);

    // In the stop state the result is P2P_CONFIRMED, which leaves the closing of the window to the
    // caller; the next test takes the way through the receive path and sees it close.
    s.state = STATE_STOP;
    EXPECT_EQ(ProcessP2PMsg(IndexOfSockInfo(&s), cameraMsg(CONTROL_CONF_OP, 7, kControlId),
                            cameraAt_, CONTROL_CONF_OP),
              P2P_CONFIRMED);
}

TEST_F(Channel, TheStopConfirmationClosesTheWindow) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_STOP, CH_CONTROL);
    deliver(s, cameraMsg(CONTROL_CONF_OP, 7, kControlId));
    auto close = toCamera();  // the close goes out twice
    ASSERT_TRUE(close);
    EXPECT_EQ((*close)[3], CLOSE_OP);
    // The close has no answer to wait for, as the window is gone afterwards, so a second copy is
    // sent straight away.
    EXPECT_TRUE(toCamera());
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

TEST_F(Channel, CameraTimeAndMotionAnswersReachTheViewer) {
    SockInfo& s = record(CONTROL_MEDIA_SOCK, STATE_TIME, CH_CONTROL);
    Bytes time = cameraMsg(TIME_RESP_OP, 7, kControlId);
    // The six values from byte 20 on are joined with hyphens and without leading zeros, so 5 stays
    // "5" and not "05".
    const Bytes when = {24, 5, 17, 13, 45, 9};
    std::copy(when.begin(), when.end(), time.begin() + 20);
    deliver(s, time);
    EXPECT_EQ(toViewer(), MessageBuilder(OVRA_MSG_GET_TIME_REP)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(OVRA_VAR_RESPONSE_CODE, 0)
                              .textVar(OVRA_VAR_CAMERA_TIME, "24-5-17-13-45-9")
                              .finish());
    EXPECT_EQ(s.state, STATE_KEEP_ALIVE);

    s.state = STATE_MOTION_SWITCH;
    // The flag remembers that the switch was asked to turn on; the camera's answer does not say
    // so, and the reply to the viewer takes its last value from here.
    s.flags |= SOCKINFO_MOTION_SWITCH;
    deliver(s, cameraMsg(MOTION_SWITCH_RESP_OP, 7, kControlId));
    EXPECT_EQ(toViewer(), MessageBuilder(OVRA_MSG_MOTION_RECORDING_REP)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(OVRA_VAR_RESPONSE_CODE, 0)
                              .byteVar(OVRA_VAR_MOTION_RECORDING, 1)
                              .finish());
    EXPECT_EQ(s.state, STATE_KEEP_ALIVE);

    s.recordingFlags = REC_MOTION_ARMED;
    // The event arrives unasked, so its sequence of 99 is not compared with the record's. Because
    // the record is armed, it also starts the motion recording with a stop time 10 s ahead.
    deliver(s, cameraMsg(MOTION_EVENT_OP, 99, kControlId));
    EXPECT_EQ(
        toViewer(),
        MessageBuilder(OVRA_MSG_MOTION_EVENT_IND).byteVar(OVRA_VAR_CHANNEL, kWindow).finish());
    EXPECT_TRUE(s.recordingFlags & REC_MOTION_RUNNING);
    EXPECT_EQ(s.motionDeadlineMs, clock_.monotonicMs() + 10000);
}

TEST_F(Channel, SettingsResultsAnswerTheSettingsWindow) {
    struct Case {
        uint8_t state;
        uint8_t op;
        uint8_t type;
        uint8_t code;
        uint8_t reason;
    };
    // The reply type follows the state and not the opcode: SET_SETTINGS_FAIL_OP gives 0x0E in one
    // state and 0x2A in the other. The last two rows take their type from the window's
    // pendingReplyType.
    const Case cases[] = {
        {STATE_SET_SETTINGS, SET_SETTINGS_OK_OP, 0x0E, 0, 0},
        {STATE_SET_SETTINGS, SET_SETTINGS_FAIL_OP, 0x0E, 1, 26},
        {STATE_SET_NIGHT_MODE, SET_SETTINGS_FAIL_OP, 0x2A, 1, 26},
        {STATE_GET_SETTINGS, GET_SETTINGS_FAIL_OP, 0x0C, 1, 5},
        {STATE_SET_NIGHT_MODE, SET_NIGHT_MODE_OK_OP, 0x2A, 0, 0},
        {STATE_SET_3GPP, SET_3GPP_OK_OP, 0x2E, 0, 0},
        {STATE_SET_3GPP, SET_3GPP_FAIL_OP, 0x2E, 1, 4},
        {STATE_GET_3GPP, GET_3GPP_FAIL_OP, 0x2C, 1, 5},
        {STATE_ANY_SETTINGS_WRITE, SET_ANY_SETTING_FAIL_OP, 0x5D, 1, 4},
        {STATE_ANY_SETTINGS_READ, GET_ANY_SETTING_FAIL_OP, 0x5D, 1, 5},
    };
    for (const auto& c : cases) {
        // Each answer frees the settings window, so its viewer link and pending type are entered
        // again for every case.
        windowInfo& w = g_windowInfo[kSettingsWindow];
        w.viewerSock = IndexOfSockInfo(link_);
        w.viewerAddress = viewerAt_;
        w.pendingReplyType = 0x5D;
        SockInfo& s = record(VIDEO_P2PD_SOCK, c.state, CH_VIDEO, kSettingsWindow);
        deliver(s, cameraMsg(c.op, 7, kViewerId));
        MessageBuilder expected(c.type);
        expected.byteVar(OVRA_VAR_CHANNEL, kSettingsWindow).byteVar(OVRA_VAR_RESPONSE_CODE, c.code);
        // A success carries no reason field at all, not a reason of 0.
        if (c.code)
            expected.byteVar(OVRA_VAR_FAILED_REASON, c.reason);
        EXPECT_EQ(toViewer(), expected.finish()) << int(c.op);
        EXPECT_FALSE(w.inUse()) << int(c.op);
        EXPECT_FALSE(s.inUse());
    }
}

// With controlFirst set, the video channel stops after its digest is accepted and waits for the
// control channel. When that one is accepted too, both logins go out.
TEST_F(Channel, DigestAcceptedOpensTheNextLogin) {
    {
        SockInfo& video = record(VIDEO_MEDIA_SOCK, STATE_DIGEST);
        video.controlFirst = 1;
        // Called directly, this only returns the request to open the control channel; the test
        // then adds the control record itself.
        EXPECT_EQ(ProcessP2PMsg(IndexOfSockInfo(&video), cameraMsg(LOGIN_OK_OP, 7, kViewerId),
                                cameraAt_, LOGIN_OK_OP),
                  P2P_OPEN_CONTROL);
        EXPECT_EQ(video.state, STATE_CONTROL_PENDING);
        EXPECT_EQ(video.nextActionMs, 0u);
        EXPECT_FALSE(toCamera(20));

        SockInfo& control = record(CONTROL_MEDIA_SOCK, STATE_DIGEST, CH_CONTROL);
        control.controlFirst = 1;
        deliver(control, cameraMsg(LOGIN_OK_OP, 7, kControlId));
        auto first = toCamera();
        auto second = toCamera();
        ASSERT_TRUE(first && second);
        EXPECT_EQ((*first)[3], PLAY_LOGIN_OP);  // the video channel's play login goes first
        // The first login carries the video channel's id although it was the control channel's
        // message that set it off.
        EXPECT_EQ(Bytes(first->begin() + 9, first->begin() + 13),
                  Bytes(kViewerId.begin(), kViewerId.end()));
        EXPECT_EQ((*second)[3], CONTROL_LOGIN_OP);
        // Both records have moved on after the one message: each now waits for the confirmation of
        // its own login.
        EXPECT_EQ(video.state, STATE_PLAY);
        EXPECT_EQ(control.state, STATE_CONTROL_LOGIN);
    }
}

TEST_F(Channel, NeitherThePasswordNorTheDigestInputReachesTheLog) {
    char pattern[] = "/tmp/ovracp2p-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // Turns on all message classes, so that whatever the login would log does reach the file.
    SetLogConfig({LOG_TO_FILE, 0xFFFFFFFFu}, dir);
    SockInfo& s = record(VIDEO_MEDIA_SOCK, STATE_CHALLENGE);
    s.password = "Zq7sEcReT";
    Bytes challengeMsg = cameraMsg(LOGIN_CHALLENGE_OP, 7, kViewerId);
    const Bytes c = challenge();
    std::copy(c.begin(), c.end(), challengeMsg.begin() + 13);
    // The altered copy goes first, because a refused message is dumped to the log; the intact one
    // then makes Ovrac compute a digest from the password.
    Bytes spoilt = scrambled(challengeMsg);
    spoilt.back() ^= 1;  // refused and dumped
    ReceiveChannelDatagram(s, spoilt, cameraAt_);
    deliver(s, challengeMsg);
    ASSERT_TRUE(toCamera());
    // Ends logging to the directory before it is read and removed; the fixture's tear-down does
    // not reset the log configuration.
    SetLogConfig({}, dir);

    std::string all;
    // The log files lie in a folder per day, so the search has to go into subdirectories.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    std::filesystem::remove_all(dir);
    // Without this check an empty log would pass the searches for the password and the challenge.
    EXPECT_NE(all.find("VerifyChecksum failed"), std::string::npos) << "the log was written";
    EXPECT_EQ(all.find("Zq7sEcReT"), std::string::npos);
    // The challenge bytes travel scrambled; no byte after the header is dumped.
    Bytes scrambledChallenge = scrambled(challengeMsg);
    // Header bytes may be logged, so the search starts at byte 13, where the challenge begins.
    for (size_t i = 13; i < 16; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%x", scrambledChallenge[i]);
        // The " 0x" that follows makes the search match a whole value: " 0x1" alone would also be
        // found inside " 0x1f".
        EXPECT_EQ(all.find(std::string(hex) + " 0x"), std::string::npos) << hex;
    }
}

}  // namespace
