#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/OvracNetns.h"
#include "viewer/connections/OvraLink.h"

namespace {

using namespace ws::ovra;
using ws::connections::OvraLink;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

OvraLink::Timing fastTiming() {
    OvraLink::Timing t;
    t.synWaitMs = 200;
    t.receiveWaitMs = 2000;
    return t;
}

// A stand-in for Ovrac on an ephemeral loopback port that records what it receives.
class FakeOvrac {
  public:
    FakeOvrac() : sock_(*UdpSocket::bound(Ipv4Endpoint::loopback(0))) {}
    uint16_t port() const { return sock_.localEndpoint().port; }
    std::optional<std::pair<Bytes, Ipv4Endpoint>> receive(int timeoutMs = 2000) {
        Bytes buffer(2048);
        auto got = sock_.receiveFrom(buffer, timeoutMs);
        if (!got)
            return std::nullopt;
        buffer.resize(got->size);
        return std::make_pair(buffer, got->source);
    }
    void send(const Bytes& b, const Ipv4Endpoint& to) { sock_.sendTo(b, to); }

  private:
    UdpSocket sock_;
};

// Nothing came before a STOP that the link sends now: the datagrams of one socket arrive in
// order, so whatever the link had sent before would be received first.
void expectNextIsStop(FakeOvrac& ovrac, OvraLink& link, int channel) {
    ASSERT_GT(link.SendSTOP(channel), 0);
    const auto next = ovrac.receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first, MessageBuilder(0x09).byteVar(1, static_cast<uint8_t>(channel)).finish());
}

Bytes playReply(uint8_t channel, uint8_t code, uint16_t port) {
    MessageBuilder m(OVRA_MSG_PLAY_REP);
    m.byteVar(OVRA_VAR_CHANNEL, channel).byteVar(OVRA_VAR_IPCAM_MODEL_ID, 7);
    m.byteVar(OVRA_VAR_RESPONSE_CODE, code).textVar(OVRA_VAR_CAMID, "123456789");
    if (code == 0) {
        m.be16Var(OVRA_VAR_STREAM_PORT, port).textVar(OVRA_VAR_CAMERA_TIME, "2011-3-24-8-5-0");
    } else {
        m.byteVar(OVRA_VAR_FAILED_REASON, 3);
    }
    return m.finish();
}

TEST(OvraLinkTable, AppliesRepliesAndIndications) {
    OvraLink link;
    link.Init();
    std::vector<int> closed;
    link.setChannelClosedHandler([&](int ch) { closed.push_back(ch); });
    const Ipv4Endpoint ovrac = Ipv4Endpoint::loopback(6037);
    auto apply = [&](const Bytes& b) { return link.HandleDatagram(b, ovrac); };

    ASSERT_EQ(link.SetChannelCamera(2, "123456789", "pw"), 1);
    EXPECT_EQ(link.SetChannelCamera(2, "123456789", "pw"), 0);  // busy
    EXPECT_EQ(link.SetChannelCamera(16, "1", "p"), 0);
    EXPECT_EQ(link.SetChannelCamera(3, "123456789012", "p"), 0);  // longer than 11
    EXPECT_EQ(link.channelStatus(2), OvraLink::kPlayRequested);

    EXPECT_TRUE(apply(playReply(2, 0, 40123)));
    EXPECT_EQ(link.channelStatus(2), 0);
    EXPECT_EQ(link.channelStreamPort(2), 40123);

    // An idle entry takes no port; a port of the wrong length is ignored.
    EXPECT_TRUE(apply(playReply(5, 0, 40200)));
    EXPECT_EQ(link.channelStreamPort(5), 0);
    EXPECT_EQ(link.channelStatus(5), OvraLink::OVRA_NO_CONNECT_STATUS);
    EXPECT_TRUE(apply(MessageBuilder(OVRA_MSG_PLAY_REP)
                          .byteVar(OVRA_VAR_CHANNEL, 2)
                          .rawVar(OVRA_VAR_STREAM_PORT, 3, Bytes{1, 2, 3})
                          .finish()));
    EXPECT_EQ(link.channelStreamPort(2), 40123);
    // Channel 200 selects no entry.
    EXPECT_TRUE(apply(playReply(200, 9, 0)));
    EXPECT_EQ(link.channelStatus(2), 0);

    // Close indication: nothing for an idle channel, reset for a busy one.
    EXPECT_TRUE(apply(MessageBuilder(OVRA_MSG_CLOSE_CHANNEL_IND).byteVar(1, 5).finish()));
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(apply(MessageBuilder(OVRA_MSG_CLOSE_CHANNEL_IND).byteVar(1, 2).finish()));
    EXPECT_EQ(closed, std::vector<int>{2});
    EXPECT_EQ(link.channelStatus(2), OvraLink::OVRA_NO_CONNECT_STATUS);

    // A refusal keeps the response code.
    ASSERT_EQ(link.SetChannelCamera(4, "123456789", ""), 1);
    EXPECT_TRUE(apply(playReply(4, 1, 0)));
    EXPECT_EQ(link.channelStatus(4), 1);
    EXPECT_EQ(link.ResetChannelInfo(4), 1);
    EXPECT_EQ(link.channel(4).password, "");
}

TEST(OvraLinkTable, DropsMalformedAndForeignDatagrams) {
    OvraLink link;
    link.Init();
    ASSERT_EQ(link.SetChannelCamera(1, "123456789", "pw"), 1);
    Bytes good = playReply(1, 0, 41000);
    Bytes longer = good;
    longer[3] = static_cast<uint8_t>(longer[3] + 1);  // length larger than the datagram
    Bytes badVersion = good;
    badVersion[4] = 2;
    Bytes past = good;
    past[7] = 200;  // the first variable runs past the end
    for (const Bytes& b : {longer, badVersion, past, Bytes{0xAB, 0xCD}}) {
        EXPECT_FALSE(link.HandleDatagram(b, Ipv4Endpoint::loopback(6037)));
    }
    EXPECT_FALSE(link.HandleDatagram(good, {0x0A000001, 6037}));
    EXPECT_EQ(link.channelStatus(1), OvraLink::kPlayRequested);
    // FetchVariable alone stops at a variable that runs past its region.
    link.FetchVariable(OVRA_MSG_PLAY_REP, Bytes{1, 1, 1, 9, 5, 0});
    EXPECT_EQ(link.channelStatus(1), OvraLink::kPlayRequested);
}

// The link trusts one Ovrac: its link port and its port of unasked messages; and a stream
// port only for the channel that asked, while its PLAY is open.
TEST(OvraLinkTable, TakesDatagramsFromOvracsPortsAndStreamPortsOnlyForAnOpenPlay) {
    FakeOvrac ovrac;
    FakeOvrac unasked;
    OvraLink link(fastTiming());
    link.Init();
    link.Connect("127.0.0.1", ovrac.port(), unasked.port());
    ASSERT_EQ(link.SetChannelCamera(1, "123456789", "pw"), 1);
    ASSERT_EQ(link.SetChannelCamera(2, "123456789", "pw"), 1);
    const Ipv4Endpoint fromOvrac = Ipv4Endpoint::loopback(ovrac.port());

    struct Case {
        const char* name;
        Ipv4Endpoint source;
        Bytes datagram;
        bool taken;
    };
    const Case cases[] = {
        {"another local port", Ipv4Endpoint::loopback(6037), playReply(1, 0, 41000), false},
        {"Ovrac's address, another port",
         Ipv4Endpoint::loopback(static_cast<uint16_t>(ovrac.port() + 1)), playReply(1, 0, 41000),
         false},
        {"another loopback address", {0x7F000002, ovrac.port()}, playReply(1, 0, 41000), false},
        {"a stream port in another type", fromOvrac,
         MessageBuilder(OVRA_MSG_STOP_REP)
             .byteVar(1, 1)
             .be16Var(OVRA_VAR_STREAM_PORT, 41001)
             .finish(),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link.HandleDatagram(c.datagram, c.source), c.taken) << c.name;
        EXPECT_EQ(link.channelStreamPort(1), 0) << c.name;
        EXPECT_EQ(link.channelStatus(1), OvraLink::kPlayRequested) << c.name;
    }
    EXPECT_TRUE(link.HandleDatagram(playReply(1, 0, 41002), fromOvrac));
    EXPECT_EQ(link.channelStreamPort(1), 41002);
    EXPECT_TRUE(
        link.HandleDatagram(MessageBuilder(OVRA_MSG_CLOSE_CHANNEL_IND).byteVar(1, 2).finish(),
                            Ipv4Endpoint::loopback(unasked.port())));
    EXPECT_EQ(link.channelStatus(2), OvraLink::OVRA_NO_CONNECT_STATUS);

    // Once the connect thread has taken the port, a later reply cannot change it.
    link.ClosePlayRequest(1);
    EXPECT_TRUE(link.HandleDatagram(playReply(1, 0, 41003), fromOvrac));
    EXPECT_EQ(link.channelStreamPort(1), 41002);
    link.CloseSocket();
}

// Once the Ovrac spoken to has ended, its port may belong to anyone: nothing goes there.
// Once the Ovrac spoken to has ended, nothing is sent, and every busy channel is closed as
// if Ovrac had closed it (its tile resets), the idle ones are left alone.
TEST(OvraLinkRequests, NothingIsSentAndBusyChannelsCloseOnceTheOvracSpokenToHasEnded) {
    FakeOvrac ovrac;
    std::atomic<bool> running{true};
    OvraLink::Timing timing = fastTiming();
    timing.receiveWaitMs = 100;
    OvraLink link(timing);
    link.setPeerCheck([&] { return running.load(); });
    std::mutex closedMutex;
    std::vector<int> closed;
    link.setChannelClosedHandler([&](int ch) {
        std::lock_guard lock(closedMutex);
        closed.push_back(ch);
    });
    const auto closedNow = [&] {
        std::lock_guard lock(closedMutex);
        return closed;
    };
    link.Init();
    link.Connect("127.0.0.1", ovrac.port());
    ASSERT_TRUE(ovrac.receive());  // the registration
    while (ovrac.receive(300)) {
    }
    ASSERT_EQ(link.SetChannelCamera(0, "123456789", "pw"), 1);
    ASSERT_EQ(link.SetChannelCamera(5, "987654321", "pw"), 1);
    ovrac.send(playReply(5, 0, 41000), Ipv4Endpoint::loopback(link.boundPort()));
    for (int waited = 0; waited < 100 && link.channelStatus(5) != 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(link.channelStatus(5), 0);  // playing
    EXPECT_TRUE(closedNow().empty());
    running = false;
    EXPECT_EQ(link.SendPLAY(0), -1);
    EXPECT_EQ(link.SendCLOSE(0), -1);
    EXPECT_FALSE(ovrac.receive(300));
    for (int waited = 0; waited < 100 && closedNow().size() < 2; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(closedNow(), (std::vector<int>{0, 5}));
    EXPECT_EQ(link.channelStatus(0), OvraLink::OVRA_NO_CONNECT_STATUS);
    EXPECT_EQ(link.channelStatus(5), OvraLink::OVRA_NO_CONNECT_STATUS);
    EXPECT_EQ(link.channelStatus(1), OvraLink::OVRA_NO_CONNECT_STATUS);
    // A connect afterwards is closed as well, so its tile does not wait for a reply.
    ASSERT_EQ(link.SetChannelCamera(1, "123456789", "pw"), 1);
    for (int waited = 0; waited < 100 && closedNow().size() < 3; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(closedNow(), (std::vector<int>{0, 5, 1}));
    link.CloseSocket();
}

TEST(OvraLinkRequests, SendsTheRequestsOfTheViewer) {
    FakeOvrac ovrac;
    OvraLink::Timing timing = fastTiming();
    timing.receiveWaitMs = 120000;  // far beyond any delay of a loaded machine
    OvraLink link(timing);
    link.Init();
    link.Connect("127.0.0.1", ovrac.port());
    auto syn = ovrac.receive();
    ASSERT_TRUE(syn);
    const uint16_t bound = link.boundPort();
    ASSERT_NE(bound, 0);
    EXPECT_EQ((syn->second), Ipv4Endpoint::loopback(bound));
    EXPECT_EQ(syn->first, MessageBuilder(OVRA_MSG_SYN_REQ).be16Var(13, bound).finish());
    // Unanswered: three tries in all (Connect returns after the last), and the receive
    // thread runs anyway.
    EXPECT_TRUE(ovrac.receive());
    EXPECT_TRUE(ovrac.receive());
    expectNextIsStop(ovrac, link, 0);
    EXPECT_FALSE(link.registered());
    EXPECT_TRUE(link.receiving());

    ASSERT_EQ(link.SetChannelCamera(3, "123456789", "pw"), 1);
    EXPECT_GT(link.SendPLAY(3), 0);
    EXPECT_EQ(ovrac.receive()->first, MessageBuilder(OVRA_MSG_PLAY_REQ)
                                          .byteVar(1, 3)
                                          .textVar(2, "123456789")
                                          .textVar(3, "pw")
                                          .finish());
    EXPECT_GT(link.SendMotorUp(0), 0);
    EXPECT_EQ(ovrac.receive()->first,
              MessageBuilder(0x20).byteVar(1, 0).byteVar(41, 6).byteVar(42, 1).finish());
    EXPECT_GT(link.SendSTOP(2), 0);
    EXPECT_EQ(ovrac.receive()->first, MessageBuilder(0x09).byteVar(1, 2).finish());
    EXPECT_GT(link.SendCLOSE(0), 0);
    EXPECT_EQ(ovrac.receive()->first, MessageBuilder(0xF0).byteVar(1, 0).finish());
    EXPECT_EQ(link.SendSTOP(16), 0);
    EXPECT_EQ(link.SendMotorLeft(-1), 0);
    expectNextIsStop(ovrac, link, 1);

    // The receive thread applies what Ovrac sends.
    ovrac.send(playReply(3, 0, 45000), Ipv4Endpoint::loopback(bound));
    for (int i = 0; i < 200 && link.channelStreamPort(3) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(link.channelStreamPort(3), 45000);

    // Closing wakes the blocked receive, long before its two-minute wait ends.
    const auto start = std::chrono::steady_clock::now();
    link.CloseSocket();
    EXPECT_FALSE(link.receiving());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(link.SendSTOP(1), -1);
}

TEST(OvraLinkRequests, RegistrationSucceedsOnTheReplyAndRetriesOnAnotherType) {
    FakeOvrac ovrac;
    std::thread answer([&] {
        auto first = ovrac.receive();
        if (!first)
            return;
        ovrac.send(MessageBuilder(OVRA_MSG_PLAY_REP).finish(), first->second);  // wrong type
        auto second = ovrac.receive();
        if (second)
            ovrac.send(MessageBuilder(OVRA_MSG_SYN_REP).finish(), second->second);
    });
    OvraLink link(fastTiming());
    link.Init();
    link.Connect("127.0.0.1", ovrac.port());
    answer.join();
    EXPECT_TRUE(link.registered());
    EXPECT_FALSE(ovrac.receive(300));  // no third attempt
}

TEST(OvraLinkBind, SkipsTakenPortsInStepsOfOneHundred) {
    WS_USE_PRIVATE_NETWORK();
    auto taken1 = UdpSocket::bound(Ipv4Endpoint::loopback(6038));
    auto taken2 = UdpSocket::bound(Ipv4Endpoint::loopback(6138));
    ASSERT_TRUE(taken1 && taken2);
    FakeOvrac ovrac;
    OvraLink link(fastTiming());
    link.Init();
    link.Connect("127.0.0.1", ovrac.port());
    EXPECT_EQ(link.boundPort(), 6238);
    auto syn = ovrac.receive();
    ASSERT_TRUE(syn);
    EXPECT_EQ(syn->first, (Bytes{0xAB, 0xCD, 0x00, 0x09, 0x01, 0x01, 0x0D, 0x02, 0x18, 0x5E, 0xFE,
                                 0x01, 0x00}));
}

}  // namespace
