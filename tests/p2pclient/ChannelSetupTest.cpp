// Locating a camera, opening its channel and the time-up pass, against P2Pd and camera
// sockets of the test on loopback, with a clock that moves only when the test says so.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/MediaForwarding.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracDispatch.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/P2PReceive.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TimeUpPass.h"
#include "p2pclient/TunnelChannel.h"
#include "platform/Clock.h"
#include "tests/integration/OvracNetns.h"
#include "tests/p2pclient/ControlMessageHead.h"
#include "tests/p2pclient/LoopbackSockets.h"
#include "tests/p2pclient/WanInfoResponder.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::Ipv4Endpoint;
using ws::platform::ManualClock;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

constexpr int kWindow = 3;
constexpr uint32_t kServerAddress = 0x7F000001;
// A second loopback address, so a datagram can arrive from a host that was not asked.
constexpr uint32_t kStrangerAddress = 0x7F000002;
// WAN information (learning the address, predicting the media port) comes from a server
// there, which reports a WAN address of its own (never sent to).
constexpr uint16_t kWanInfoPort = 27541;
// It lies in a range reserved for documentation, so it cannot be mistaken for an address in use on
// loopback.
constexpr uint32_t kTestWanAddress = 0xC0000207;  // 192.0.2.7

// Carries no LAN address (variable 11), so without a cached camera the client has to ask a P2Pd
// server.
Bytes playRequest(uint8_t window) {
    return MessageBuilder(OVRA_MSG_PLAY_REQ)
        .byteVar(OVRA_VAR_CHANNEL, window)
        .textVar(OVRA_VAR_CAMID, "001002003")
        .textVar(OVRA_VAR_PASSWORD, "pw")
        .finish();
}

// Replies are compared byte for byte, so the order of the variables matters as much as their
// values. The model stays 0 as long as no server has reported the camera.
Bytes failedPlay(uint8_t window, uint8_t reason, uint8_t model = 0) {
    return MessageBuilder(OVRA_MSG_PLAY_REP)
        .byteVar(OVRA_VAR_CHANNEL, window)
        .byteVar(OVRA_VAR_IPCAM_MODEL_ID, model)
        .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
        .textVar(OVRA_VAR_CAMID, "001002003")
        .byteVar(OVRA_VAR_FAILED_REASON, reason)
        .finish();
}

Bytes offlineStatus() {
    return MessageBuilder(OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP)
        .textVar(OVRA_VAR_CAMID_ONLINE_STATUS, "001002003-0-0-0-0-0000000")
        .finish();
}

// A scrambled 44-byte answer of a P2Pd server.
Bytes serverAnswer(uint8_t opcode, uint8_t sequence, const std::map<size_t, Bytes>& fields) {
    // The keys of the map are offsets in the unscrambled message. Nothing checks them, so offset
    // plus length has to stay within the message; the client id at 30 ends at 34. Scrambling comes
    // last, as fields copied in afterwards would be garbled when the receiver unscrambles the
    // message.
    Bytes m = ws::test::ControlMessageHead(0x5D, sequence, opcode, 1, ROLE_P2PD);
    for (const auto& [at, value] : fields)
        std::copy(value.begin(), value.end(), m.begin() + static_cast<long>(at));
    EncryptPkt(m);
    return m;
}

// Most significant byte first, as the messages carry their numbers: 0x7F000001 becomes 127, 0, 0,
// 1.
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Bytes be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The defaults describe a camera that may be opened: identifier 001002003, registered, seen
// recently and not refused. A test changes just the field it is about.
struct LocateAnswer {
    std::array<uint8_t, 3> camId{0, 1, 2};
    uint32_t camAddress = 0x7F000001;
    uint32_t age = 5;
    uint8_t nat = 3;
    uint8_t flags = 0;  // bit 0 UPnP, bits 1-4 not-allowed reason
    uint8_t flagByte = 0;
};

// The sequence must be the one of the request (its byte 2) for the answer to be matched. The byte
// after the NAT type is the model, fixed at 7, which later shows up in the window and in failed
// replies.
Bytes locateAnswer(uint8_t sequence, const LocateAnswer& a) {
    return serverAnswer(201, sequence,
                        {{6, Bytes(a.camId.begin(), a.camId.end())},
                         {9, be32(a.camAddress)},
                         {16, be32(a.age)},
                         {24, {a.nat, 7, a.flags, 0x21}},
                         {32, {a.flagByte}}});
}

// Runs the client step by step on the test's own thread: play() hands in a viewer request,
// deliver() feeds waiting datagrams to the receive path, and after() moves the clock and runs one
// timer pass. Sockets of the fixture play the P2Pd server and the viewer, and atServer() and
// toViewer() read what the client sent them. The client's state is global, so it is reset before
// and after a test.
class ChannelSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server ports are fixed numbers, 53 and 123 among them, which the host may already
        // use; hence a network of its own before anything is bound.
        WS_USE_PRIVATE_NETWORK();
        ws::platform::setClock(&clock_);
        if (std::getenv("WS_OVRAC_LOG"))
            SetLogConfig({LOG_TO_CONSOLE, 0xFFFFFFFF}, "/tmp");
        // The reset precedes all the settings below, which it would otherwise wipe. The fallback
        // address in turn has to be in place before the server list is built from the
        // configuration.
        ResetClientState();
        g_client.conf.p2pdServers[0].fallbackAddress = "127.0.0.1";
        InitP2PdServerList();
        for (uint16_t port : kP2PdPorts) {
            auto s = UdpSocket::bound({kServerAddress, port});
            ASSERT_TRUE(s) << port;
            servers_[port] = std::move(*s);
        }
        link_ = ws::test::ViewerLinkRecord();
        viewer_ = bound();
        auto out = UdpSocket::open();
        ASSERT_TRUE(out);
        g_client.sockfd2ap = std::move(*out);
        g_client.viewerAddress = viewer_.localEndpoint();
        g_client.viewerRegistered = true;
        g_client.OSR_listenPort = viewer_.localEndpoint().port;
        // WAN information (learning the address, predicting the media port) comes from here.
        SetP2PdWorkingPort(kWanInfoPort);
        wanInfo_ = std::make_unique<ws::test::WanInfoResponder>(kServerAddress, kWanInfoPort,
                                                                kTestWanAddress);
    }
    // Also runs when SetUp stopped half way, so it must cope with a responder that was not
    // created. The clock is taken out because it is a member and would leave a dangling pointer
    // behind once the fixture is destroyed.
    void TearDown() override {
        wanInfo_.reset();
        SetP2PdWorkingPort(0);
        ResetClientState();
        P2PdServers() = {};
        ws::platform::setClock(nullptr);
    }
    // Port 0 lets the system choose a free one. A function that returns a value cannot use ASSERT,
    // so a failure is recorded and an unopened socket is returned.
    static UdpSocket bound(uint32_t address = kServerAddress) {
        auto s = UdpSocket::bound({address, 0});
        EXPECT_TRUE(s);
        return s ? std::move(*s) : UdpSocket();
    }

    void play() {
        const Bytes datagram = playRequest(kWindow);
        rxMsg msg;
        ASSERT_EQ(ParseRxInternalMsg(msg, datagram), 0);
        ProcessRxInternalMsg(link_, msg, datagram, viewer_.localEndpoint());
    }
    // Hands every datagram waiting on Ovrac's channel records to the receive path.
    void deliver() {
        // Handling a datagram can make the client open further sockets or draw another answer, so
        // the table is walked up to three times. The first round waits up to 20 ms per socket for
        // loopback delivery and the later ones just poll. These are real milliseconds; the manual
        // clock stands still.
        Bytes buffer(8192);
        for (int round = 0; round < 3; ++round) {
            bool any = false;
            for (auto& s : g_sockInfo) {
                if (!s.inUse() || !s.sock.isOpen() || s.direction != DIR_P2P)
                    continue;
                // The record is tested again before each read, because the datagram just handled
                // may have closed the channel and freed it.
                while (s.inUse() && s.sock.waitReadable(round == 0 ? 20 : 0) > 0) {
                    auto got = s.sock.receiveFrom(buffer);
                    if (!got)
                        break;
                    any = true;
                    ReceiveChannelDatagram(s, std::span(buffer.data(), got->size), got->source);
                }
            }
            if (!any && round > 0)
                break;
        }
    }
    // One timer pass after the clock moved on by ms.
    void after(uint64_t ms) {
        // However large the step, it is followed by a single pass, so a jump over several
        // deadlines does not replay them one by one. Tests that count resends advance one interval
        // at a time.
        clock_.advance(ms);
        RetransmitCheck();
    }
    // Every message that reached the server's port, unscrambled.
    std::vector<Bytes> atServer(uint16_t port, Ipv4Endpoint* from = nullptr) {
        // Reading empties the port: a second call returns just what came since, which is how the
        // tests show that nothing more was sent. The port must be one of kP2PdPorts, as the map's
        // subscript would otherwise add an unopened socket. With several messages, from ends up as
        // the source of the last.
        std::vector<Bytes> out;
        Bytes buffer(2048);
        while (auto got = servers_[port].receiveFrom(buffer, 50)) {
            Bytes m(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
            EXPECT_EQ(DecryptPkt(m), 0);
            if (from)
                *from = got->source;
            out.push_back(m);
        }
        return out;
    }
    std::optional<Bytes> toViewer(int timeoutMs = 200) {
        return ws::test::ReceiveDatagram(viewer_, timeoutMs);
    }
    // Runs a PLAY up to the locate and answers it; the locate request's source.
    Ipv4Endpoint locateAnswered(const LocateAnswer& a) {
        // The answer borrows the sequence of the request that was actually sent. If no request
        // came, the result is an empty endpoint and the expectation above has already failed the
        // test.
        play();
        Ipv4Endpoint ovrac;
        const auto asked = atServer(27540, &ovrac);
        EXPECT_EQ(asked.size(), 1u);
        if (asked.empty())
            return ovrac;
        servers_[27540].sendTo(locateAnswer(asked[0][2], a), ovrac);
        deliver();
        // The answer alone does not end the locate: the client holds on for other servers until
        // the first wait is over.
        after(kLocateFirstWaitMs);  // the only server answered: the locate ends
        return ovrac;
    }

    // With no UDP path left the P2Pd server is asked for a relay (HTTP_TUNNEL_REQ_OP);
    // nobody answers it here: the viewer's next message once the request ran out of sends.
    std::optional<Bytes> toViewerAfterUnansweredRelayRequest() {
        // Looks before moving the clock, so a message already waiting is returned without spending
        // a send. One pass more than there are sends lets the last one time out as well.
        for (int send = 0; send <= kRequestSends; ++send) {
            if (auto m = toViewer(20))
                return m;
            after(kRelayRequestWaitMs);
        }
        return toViewer();
    }

    ManualClock clock_{1000000, 1700000000000};
    std::unique_ptr<ws::test::WanInfoResponder> wanInfo_;
    // The server's sockets by port number, so a test can answer from the port that was asked or,
    // on purpose, from another.
    std::map<uint16_t, UdpSocket> servers_;
    // Not owned: it is a record of the client's own table, which windows refer to by its index.
    SockInfo* link_ = nullptr;
    UdpSocket viewer_;
};

TEST(CameraIdentifier, ConvertsBothWays) {
    struct Case {
        const char* text;
        std::array<uint8_t, 3> bytes;
        const char* back;
    };
    // Each group of three digits is stored as its value minus one in a single byte. So 001 becomes
    // 0 and 256 becomes 255, while 000 wraps to 255 and 257 wraps to 0. Those two come back as 256
    // and 001, which is why the last rows do not return their own text.
    const Case cases[] = {
        {"001002003", {0, 1, 2}, "001002003"},
        {"256001010", {255, 0, 9}, "256001010"},
        {"000000000", {255, 255, 255}, "256256256"},
        {"257001001", {0, 0, 0}, "001001001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertIPCID(c.text), c.bytes) << c.text;
        EXPECT_EQ(ConvertIPCID(std::span<const uint8_t, 3>(c.bytes)), c.back) << c.text;
    }
}

TEST(P2PdPorts, MoveInTheirFallbackOrder) {
    // 0 means the port was moved on, -1 that 53 was the end of the order, and -2 that the port is
    // not in the order at all.
    const std::pair<uint16_t, int> cases[] = {{27540, 0}, {123, 0}, {161, 0}, {53, -1}, {80, -2}};
    const std::map<uint16_t, uint16_t> next = {{27540, 123}, {123, 161}, {161, 53}};
    for (const auto& [port, rc] : cases) {
        SockInfo s;
        s.peer = {kServerAddress, port};
        EXPECT_EQ(Move2NextP2PdPort(s), rc) << port;
        // On failure the port must be left as it was. The lookup is evaluated for successful rows
        // alone; at() would throw for 53 and 80.
        EXPECT_EQ(s.peer.port, rc == 0 ? next.at(port) : port);
    }
}

TEST_F(ChannelSetup, AnUnansweredLocateWalksThePortsThenFailsThePlay) {
    play();
    const auto first = atServer(27540);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].size(), 44u);
    EXPECT_EQ(first[0][3], NB_LOCATE_OP);
    EXPECT_EQ(first[0][4], 2);
    // The identifier 001002003 in its stored form, each group less one.
    EXPECT_EQ(Bytes(first[0].begin() + 6, first[0].begin() + 9), (Bytes{0, 1, 2}));
    struct Step {
        uint64_t waitMs;
        uint16_t port;
    };
    // The wait doubles with each port, 250, 500 and 1000 ms, and the last port gets 2000 ms, so
    // the locate is given up after 3750 ms.
    const Step steps[] = {{250, 123}, {500, 161}, {1000, 53}};
    for (const auto& step : steps) {
        // One millisecond short of the deadline nothing may go out; the next millisecond triggers
        // the try. This pins the wait exactly instead of giving just an upper bound.
        after(step.waitMs - 1);
        EXPECT_TRUE(atServer(step.port).empty()) << step.port << ": too early";
        after(1);
        const auto tries = atServer(step.port);
        ASSERT_EQ(tries.size(), 2u) << step.port;  // each try goes out twice
        EXPECT_EQ(tries[0], first[0]);             // the same message, unchanged
    }
    // Having tried the last port is not yet a failure; its own wait has to pass first.
    EXPECT_FALSE(toViewer(50));
    after(2000);
    EXPECT_EQ(toViewerAfterUnansweredRelayRequest(), failedPlay(kWindow, 3));
    // Here the offline status follows the failed reply. When a server's answer rules the camera
    // out, as in the next test, it comes before the reply.
    EXPECT_EQ(toViewer(), offlineStatus());
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

TEST_F(ChannelSetup, TheLocateAnswerDecidesWhetherTheChannelOpens) {
    struct Case {
        const char* name;
        LocateAnswer answer;
        std::optional<uint8_t> failedReason;  // none: the port information is asked
        bool offline;
        uint8_t model;  // in the failed reply: known once a server held the camera
    };
    // Every variant below differs from the fresh answer in one field, so the outcome can be put
    // down to that field.
    LocateAnswer fresh;
    LocateAnswer stale;
    // Age 5 is accepted and 41 is too old; the row does not pin the exact limit between them.
    stale.age = 41;
    LocateAnswer notRegistered;
    // A zero identifier in the answer means that the server does not hold the camera. No model is
    // learnt then, so the failed reply shows model 0.
    notRegistered.camId = {0, 0, 0};
    LocateAnswer refused;
    // The reason sits in bits 1 to 4, so reason 2 is written as 4. The viewer is told 13, not the
    // server's own number.
    refused.flags = 2 << 1;
    LocateAnswer flagged;
    flagged.flagByte = 1;
    LocateAnswer noAddress;
    noAddress.camAddress = 0;
    const Case cases[] = {
        {"fresh", fresh, std::nullopt, false, 7},      {"stale", stale, 3, true, 7},
        {"not registered", notRegistered, 3, true, 0}, {"not allowed", refused, 13, false, 7},
        {"refusal flag", flagged, 15, false, 7},       {"no camera address", noAddress, 3, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        locateAnswered(c.answer);
        if (!c.failedReason) {
            const auto asked = atServer(27540);
            ASSERT_EQ(asked.size(), 1u);
            const Bytes& m = asked[0];
            EXPECT_EQ(m.size(), kPortInfoMsgLength);
            EXPECT_EQ(m[3], PORT_INFO_REQ_OP);
            // The window's viewer id travels as the client id. The server's answer has to repeat
            // it, so it ties the answer to this window.
            EXPECT_EQ(Bytes(m.begin() + 30, m.begin() + 34),
                      Bytes(g_windowInfo[kWindow].viewerId.begin(),
                            g_windowInfo[kWindow].viewerId.end()));
            EXPECT_EQ(m[38], 17);
            // The announced port has to be the one the media socket is really bound to, as the
            // camera will send there. The range checked spans 8000 ports, 3250 to 11249.
            const uint16_t mediaPort = static_cast<uint16_t>((m[13] << 8) | m[14]);
            EXPECT_GE(mediaPort, 3250);
            EXPECT_LE(mediaPort, 11249);
            const SockInfo* media = WindowSockInfo(kWindow, VIDEO_MEDIA_SOCK);
            ASSERT_NE(media, nullptr);
            EXPECT_EQ(media->sock.localEndpoint().port, mediaPort);
            // The prediction: the WAN address and the port the server saw the media socket
            // send from (no NAT type known yet: 0, step 0).
            EXPECT_EQ(Bytes(m.begin() + 15, m.begin() + 19), be32(kTestWanAddress));
            EXPECT_EQ(Bytes(m.begin() + 19, m.begin() + 21), be16(mediaPort));
            EXPECT_EQ(m[27], 0);
            EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 30), be16(0));
            // The media channel waits for the camera's TRY from the moment the request goes out,
            // before the server has answered.
            EXPECT_EQ(media->state, STATE_WAIT_TRY);
            EXPECT_EQ(g_windowInfo[kWindow].modelId, 7);
            EXPECT_EQ(toViewer()->at(5), OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP);  // "1"
        } else {
            if (c.offline) {  // reported before the request fails
                EXPECT_EQ(toViewer(), offlineStatus());
            }
            EXPECT_EQ(toViewer(), failedPlay(kWindow, *c.failedReason, c.model));
            EXPECT_FALSE(g_windowInfo[kWindow].inUse());
        }
        // Nothing may follow: one request gets one reply, or just the online status while the
        // channel is still being opened.
        EXPECT_FALSE(toViewer(20));
        // The rows share one window, so the successful one must be closed before the next PLAY.
        CloseWindowInfo(kWindow);
    }
}

TEST_F(ChannelSetup, ACameraTheLanSearchFoundIsReachedAtItsAddress) {
    // Enters the camera as a LAN search would have; model 9 differs from the 7 of the server
    // answers, so the checks show where the model came from.
    LocatedCamera found;
    found.address = kServerAddress;
    found.camId = {0, 1, 2};
    found.modelId = 9;
    AddCamIDToCheckList(found);
    auto camera = UdpSocket::bound({kServerAddress, kCameraLanPort});
    ASSERT_TRUE(camera);
    struct Case {
        const char* name;
        bool lanAddressGiven;  // variable 11, equal to the cached address
        uint8_t opcode;        // what the camera's LAN port receives
        size_t length;
    };
    // The two rows differ in variable 11 alone. Both must end at the camera's LAN port, but with
    // different messages, told apart by opcode and length.
    const Case cases[] = {
        {"the same LAN address: the model id is asked", true, 16, 112},
        {"no LAN address given: the channel opens at the cached address", false, PORT_INFO_REQ_OP,
         kPortInfoMsgLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBuilder m(OVRA_MSG_PLAY_REQ);
        m.byteVar(OVRA_VAR_CHANNEL, kWindow)
            .textVar(OVRA_VAR_CAMID, "001002003")
            .textVar(OVRA_VAR_PASSWORD, "pw");
        if (c.lanAddressGiven)
            m.raw4Var(OVRA_VAR_LAN_ADDRESS, std::array<uint8_t, 4>{127, 0, 0, 1});
        const Bytes datagram = m.finish();
        rxMsg msg;
        ASSERT_EQ(ParseRxInternalMsg(msg, datagram), 0);
        ProcessRxInternalMsg(link_, msg, datagram, viewer_.localEndpoint());
        EXPECT_EQ(g_windowInfo[kWindow].modelId, 9) << "from the cache";
        Bytes buffer(512);
        auto got = camera->receiveFrom(buffer, 500);
        ASSERT_TRUE(got);
        Bytes q(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
        ASSERT_EQ(DecryptPkt(q), 0);
        EXPECT_EQ(q[3], c.opcode);
        EXPECT_EQ(q.size(), c.length);
        for (uint16_t port : kP2PdPorts)
            EXPECT_TRUE(atServer(port).empty()) << "no P2Pd server is asked";
        CloseWindowInfo(kWindow);
        // Repeated sends of this row may still be queued and would be taken for the first message
        // of the next.
        while (camera->receiveFrom(buffer, 20)) {
        }
    }
}

TEST_F(ChannelSetup, AnswersFromAnAddressThatWasNotAskedAreIgnored) {
    play();
    Ipv4Endpoint ovrac;
    const auto asked = atServer(27540, &ovrac);
    ASSERT_EQ(asked.size(), 1u);
    auto stranger = UdpSocket::bound({kStrangerAddress, 27540});
    ASSERT_TRUE(stranger);
    stranger->sendTo(locateAnswer(asked[0][2], {}), ovrac);
    // From the asked address but not from a P2Pd port.
    UdpSocket otherPort = bound();
    otherPort.sendTo(locateAnswer(asked[0][2], {}), ovrac);
    deliver();
    // Dropped means without trace: no answer is counted and the server is not marked as working.
    // The waits then run out as if nobody had replied.
    EXPECT_EQ(g_windowInfo[kWindow].locate.answers, 0);
    EXPECT_TRUE(P2PdServers().working.empty());
    for (uint64_t ms : {250, 500, 1000, 2000})
        after(ms);
    EXPECT_EQ(toViewerAfterUnansweredRelayRequest(), failedPlay(kWindow, 3));
}

TEST_F(ChannelSetup, ThePortInformationAnswerAimsTheMediaChannel) {
    struct Case {
        const char* name;
        uint8_t ownNat, camNat;
        bool sameWan;
        std::optional<uint8_t> opcode;  // of the answer; default 5
        std::optional<uint8_t> failedReason;
    };
    // With two symmetric NATs no direct path is tried, so the viewer hears reason 3 after the
    // relay request has gone unanswered. A refusal by the server, opcode 6, gives reason 7 at
    // once.
    const Case cases[] = {
        {"over the WAN address", 3, 3, false, std::nullopt, std::nullopt},
        {"same WAN address: the LAN address", 3, 3, true, std::nullopt, std::nullopt},
        {"both symmetric: only a relay", 4, 4, false, std::nullopt, 3},
        {"refused by the server", 3, 3, false, 6, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two sockets stand for the camera's LAN and WAN side, so the test can see which one the
        // client aims at and that the other stays silent.
        UdpSocket camLan = bound();
        UdpSocket camWan = bound();
        g_client.natType = c.ownNat;
        locateAnswered({});
        ASSERT_TRUE(toViewer());  // online status
        Ipv4Endpoint ovrac;
        const auto asked = atServer(27540, &ovrac);
        ASSERT_EQ(asked.size(), 1u);
        const Bytes& request = asked[0];
        // The channel learnt this host's WAN address from the P2Pd server first.
        const uint32_t wanAddress = c.sameWan ? kTestWanAddress : kServerAddress;
        const Bytes answer =
            serverAnswer(c.opcode.value_or(PORT_INFO_RESP_OP), request[2],
                         {{9, be32(kServerAddress)},
                          {13, be16(camLan.localEndpoint().port)},
                          {15, be32(wanAddress)},
                          {19, be16(camWan.localEndpoint().port)},
                          {27, {c.camNat}},
                          {30, Bytes(request.begin() + 30, request.begin() + 34)}});
        // A copy from another port, and one with another client id, change nothing.
        Bytes wrongId = answer;
        // A field can be changed only in the unscrambled message, so the copy is unscrambled,
        // altered in one byte of the client id and scrambled again.
        ASSERT_EQ(DecryptPkt(wrongId), 0);
        wrongId[31] ^= 0xFF;
        EncryptPkt(wrongId);
        servers_[123].sendTo(answer, ovrac);
        servers_[27540].sendTo(wrongId, ovrac);
        deliver();
        // Still waiting for the port information, so neither wrong answer was taken and the
        // genuine one below can be.
        ASSERT_EQ(WindowSockInfo(kWindow, VIDEO_P2PD_SOCK)->state, STATE_PORT_INFO);
        servers_[27540].sendTo(answer, ovrac);
        deliver();
        if (c.failedReason == 3) {
            EXPECT_EQ(toViewerAfterUnansweredRelayRequest(), failedPlay(kWindow, 3, 7));
            EXPECT_EQ(toViewer(), offlineStatus());
            EXPECT_FALSE(g_windowInfo[kWindow].inUse());
        } else if (c.failedReason) {
            EXPECT_EQ(toViewer(), failedPlay(kWindow, *c.failedReason, 7));
            EXPECT_FALSE(g_windowInfo[kWindow].inUse());
        } else {
            UdpSocket& camera = c.sameWan ? camLan : camWan;
            UdpSocket& other = c.sameWan ? camWan : camLan;
            Bytes buffer(256);
            // The TRY is sent twice, so losing one datagram does not cost the set-up.
            for (int copy = 0; copy < 2; ++copy) {
                auto got = camera.receiveFrom(buffer, 200);
                ASSERT_TRUE(got);
                Bytes m(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
                ASSERT_EQ(DecryptPkt(m), 0);
                EXPECT_EQ(m[3], TRY_OP);
            }
            EXPECT_FALSE(other.receiveFrom(buffer, 20));
            EXPECT_EQ(WindowSockInfo(kWindow, VIDEO_P2PD_SOCK)->state, STATE_IDLE);
        }
        CloseWindowInfo(kWindow);
        // The WAN address and NAT type outlive the window. Back to unknown, they are learnt afresh
        // by the next row.
        g_client.natType = -1;
        g_client.wanIp = 0;
    }
}

TEST_F(ChannelSetup, AnUnansweredPortInformationGetsOneMoreTryThenFailsThePlay) {
    locateAnswered({});
    ASSERT_TRUE(toViewer());
    std::set<Bytes> clientIds;
    int requests = 0;
    // The bound of 12 passes keeps the test finite should the window not close; normally the loop
    // ends when it does.
    for (int second = 0; second < 12 && g_windowInfo[kWindow].inUse(); ++second) {
        for (const Bytes& m : atServer(27540)) {
            EXPECT_EQ(m[3], PORT_INFO_REQ_OP);
            clientIds.insert(Bytes(m.begin() + 30, m.begin() + 34));
            ++requests;
        }
        after(kResendIntervalMs);
    }
    EXPECT_EQ(requests, 8);  // 3 sends and 1 more, twice
    // The second attempt uses a new client id, so a late answer to the first cannot be taken for
    // its own.
    EXPECT_EQ(clientIds.size(), 2u);
    std::optional<Bytes> reply;
    // Online status messages may come first and are skipped. The loop also ends when nothing
    // arrives, and the comparison below then fails.
    while ((reply = toViewerAfterUnansweredRelayRequest()) && (*reply)[5] != OVRA_MSG_PLAY_REP) {
    }
    EXPECT_EQ(reply, failedPlay(kWindow, 3, 7));
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

TEST_F(ChannelSetup, ACameraThatNeverSendsItsTryGetsTwoMoreUdpSetUps) {
    UdpSocket camera = bound();
    locateAnswered({});
    std::set<Bytes> clientIds;
    for (int second = 0; second < 30 && g_windowInfo[kWindow].inUse(); ++second) {
        Ipv4Endpoint ovrac;
        for (const Bytes& m : atServer(27540, &ovrac)) {
            // Once the UDP attempts are used up, other requests arrive at this port too; answering
            // those would change the outcome.
            if (m[3] != PORT_INFO_REQ_OP)
                continue;
            clientIds.insert(Bytes(m.begin() + 30, m.begin() + 34));
            // The port information succeeds each time, so what times out is the wait for the
            // camera's TRY. The answer repeats the sequence and client id of the very request it
            // belongs to.
            servers_[27540].sendTo(serverAnswer(PORT_INFO_RESP_OP, m[2],
                                                {{15, be32(kServerAddress)},
                                                 {19, be16(camera.localEndpoint().port)},
                                                 {27, {3}},
                                                 {30, Bytes(m.begin() + 30, m.begin() + 34)}}),
                                   ovrac);
            deliver();
        }
        after(kResendIntervalMs);
    }
    // One id per set-up: the first and two more.
    EXPECT_EQ(clientIds.size(), 3u);
    std::optional<Bytes> reply;
    while ((reply = toViewerAfterUnansweredRelayRequest()) && (*reply)[5] != OVRA_MSG_PLAY_REP) {
    }
    EXPECT_EQ(reply, failedPlay(kWindow, 3, 7));
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

// A window whose video comes through Ovrac and whose control channel keeps it alive.
class PlayingWindow : public ChannelSetup {
  protected:
    void SetUp() override {
        ChannelSetup::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be looked for here before the missing sockets are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        windowInfo& w = ws::test::ViewerWindow(kWindow, link_, viewer_.localEndpoint());
        // Two different ids, one per channel: the video record takes the viewer id, the control
        // record the other.
        w.viewerId = {1, 2, 3, 4};
        w.osr_id = {5, 6, 7, 8};
        w.locate.p2pdAddress = kServerAddress;
        w.locate.p2pdPort = 27540;
        w.robustReceiveInUse = true;
        w.flags = WIN_ROBUST;
        g_client.udpConnection2P2PdOk = 3;
        // Has to be bound before the records are made, as they take their peer address from it.
        camera_ = bound();
        video_ = record(VIDEO_MEDIA_SOCK, CH_VIDEO, w.viewerId, STATE_MEDIA);
        // A fixed stream port, so a test can tell whether the viewer's port survived a reconnect.
        ASSERT_TRUE(MediaForwarderOf(kWindow)->open({kServerAddress, 45678}));
        control_ = record(CONTROL_MEDIA_SOCK, CH_CONTROL, w.osr_id, STATE_KEEP_ALIVE);
        // Gives the control record the keep-alive message that the timer pass sends again at each
        // interval.
        BuildP2PMsgHeader(*control_, KEEP_ALIVE_REQ_OP, w.camId, w.viewerId);
    }
    SockInfo* record(WindowSock slot, uint8_t chType, const std::array<uint8_t, 4>& id,
                     uint8_t state) {
        // Builds a record as an opened channel would leave it and links it to the window by its
        // index. Without that link the timer pass would treat it as left over and free it.
        SockInfo* s = GetFreeSockInfo("playing");
        s->direction = DIR_P2P;
        s->sockfd_type = SOCK_MEDIA;
        s->sock = bound();
        s->state = state;
        s->ch_type = chType;
        s->osr_id = id;
        s->peer = camera_.localEndpoint();
        g_windowInfo[kWindow].sockInfos[slot] = IndexOfSockInfo(s);
        return s;
    }
    int keepAlivesAtCamera() {
        int n = 0;
        Bytes buffer(256);
        // Counts and empties the socket at once, so each call covers the sends since the last;
        // messages with another opcode are passed over.
        while (auto got = camera_.receiveFrom(buffer, 20)) {
            Bytes m(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
            if (DecryptPkt(m) == 0 && m[3] == KEEP_ALIVE_REQ_OP)
                ++n;
        }
        return n;
    }

    UdpSocket camera_;
    SockInfo* video_ = nullptr;
    SockInfo* control_ = nullptr;
};

TEST_F(PlayingWindow, KeepAlivesGoOutUntilTheirSendsRunOutThenTheVideoReconnectsQuietly) {
    video_->rec.bytesWritten = 1234;  // a recording runs on the video
    video_->recordingFlags = 1;
    int sent = 0;
    for (int i = 0; i < 10; ++i) {
        // One interval per pass, as a larger step would still give a single keep-alive.
        after(kResendIntervalMs);
        sent += keepAlivesAtCamera();
    }
    EXPECT_EQ(sent, 10);
    // While sends remain, the loss is not acted upon and no server is asked.
    EXPECT_TRUE(atServer(27540).empty());
    after(kResendIntervalMs);  // out of sends
    windowInfo& w = g_windowInfo[kWindow];
    EXPECT_TRUE(w.inUse());
    // The window stays open and is merely marked, so the viewer does not have to ask for the video
    // again.
    EXPECT_TRUE(w.flags & WIN_RECONNECTING);
    EXPECT_EQ(MediaStreamPort(kWindow), 45678);  // the viewer keeps its stream port
    const auto asked = atServer(27540);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0][3], PORT_INFO_REQ_OP);
    EXPECT_EQ(Bytes(asked[0].begin() + 30, asked[0].begin() + 34),
              Bytes(w.viewerId.begin(), w.viewerId.end()));
    EXPECT_NE(w.viewerId, (std::array<uint8_t, 4>{1, 2, 3, 4}));  // a new channel id
    // Looked up anew, as the new channel need not use the record that video_ points to.
    const SockInfo* video = WindowSockInfo(kWindow, VIDEO_MEDIA_SOCK);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->rec.bytesWritten, 1234u);  // the recording goes on with the new channel
    EXPECT_EQ(video->recordingFlags, 1);
    const auto status = toViewer();  // the camera is reachable; no new PLAY reply
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)[5], OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP);
    EXPECT_FALSE(toViewer(20));
}

TEST_F(PlayingWindow, AKeepAliveLossWhileReconnectingClosesTheWindow) {
    // The window is put in the middle of a reconnect with no sends left, so a single pass reaches
    // the decision. A second loss must close it; starting over each time could go on without end.
    g_windowInfo[kWindow].flags |= WIN_RECONNECTING;
    control_->resendCount = 0;
    after(kResendIntervalMs);
    EXPECT_EQ(
        toViewer(),
        MessageBuilder(OVRA_MSG_CLOSE_CHANNEL_IND).byteVar(OVRA_VAR_CHANNEL, kWindow).finish());
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

TEST_F(ChannelSetup, SettingsRequestsThatTimeOutGetTheirFailureReplies) {
    struct Case {
        uint8_t state;
        uint8_t replyType;
        uint8_t reason;
    };
    // Requests that write a setting fail with reason 4 and those that read one with reason 5. The
    // reason follows from the record's state, while the reply type is the one stored in the
    // window.
    const Case cases[] = {
        {STATE_SET_SETTINGS, 0x0E, 4},      {STATE_GET_SETTINGS, 0x0C, 5},
        {STATE_GET_NIGHT_MODE, 0x28, 5},    {STATE_SET_NIGHT_MODE, 0x2A, 4},
        {STATE_SET_3GPP, 0x2E, 4},          {STATE_GET_3GPP, 0x2C, 5},
        {STATE_ANY_SETTINGS_READ, 0x5F, 5}, {STATE_ANY_SETTINGS_WRITE, 0x5D, 4},
    };
    for (const auto& c : cases) {
        windowInfo& w = g_windowInfo[kSettingsWindow];
        w.viewerSock = IndexOfSockInfo(link_);
        w.viewerAddress = viewer_.localEndpoint();
        w.pendingReplyType = c.replyType;
        // A fresh record has not been given any sends, so the first pass already finds it timed
        // out.
        SockInfo* s = GetFreeSockInfo("settings");
        s->direction = DIR_P2P;
        s->sockfd_type = SOCK_P2PD;
        s->state = c.state;
        w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(s);
        after(kResendIntervalMs);
        EXPECT_EQ(toViewer(), MessageBuilder(c.replyType)
                                  .byteVar(OVRA_VAR_CHANNEL, kSettingsWindow)
                                  .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
                                  .byteVar(OVRA_VAR_FAILED_REASON, c.reason)
                                  .finish())
            << int(c.state);
        // The window is released after the reply, which also lets the next row fill the same one
        // again.
        EXPECT_FALSE(w.inUse());
    }
}

TEST_F(ChannelSetup, RecordsWithoutAHandledTimeOutDoNotComeBackEveryPass) {
    windowInfo& w = g_windowInfo[kWindow];
    w.viewerSock = IndexOfSockInfo(link_);
    // Of the three records, this one is linked to the window and waits for nothing, so a pass must
    // leave it alone.
    SockInfo* idle = GetFreeSockInfo("idle");
    idle->direction = DIR_P2P;
    idle->sockfd_type = SOCK_P2PD;
    idle->state = STATE_IDLE;
    w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(idle);
    SockInfo* unknown = GetFreeSockInfo("unknown");
    unknown->direction = DIR_P2P;
    unknown->sockfd_type = SOCK_P2PD;
    unknown->state = STATE_SETTINGS_VARIANT;
    w.sockInfos[CONTROL_P2PD_SOCK] = IndexOfSockInfo(unknown);
    // Deliberately not entered in any window's slots, so its time-out has no window to act on.
    SockInfo* orphan = GetFreeSockInfo("orphan");
    orphan->direction = DIR_P2P;
    orphan->sockfd_type = SOCK_MEDIA;
    orphan->state = STATE_KEEP_ALIVE;
    after(kResendIntervalMs);
    EXPECT_TRUE(idle->inUse());
    EXPECT_FALSE(unknown->inUse());  // freed instead of logged on every pass
    EXPECT_FALSE(orphan->inUse());   // its window is gone
    // Freeing one of its records must not take the window down with it.
    EXPECT_TRUE(w.inUse());
}

}  // namespace
