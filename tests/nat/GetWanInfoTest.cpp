// GetWanInfo against a simulated P2Pd server on loopback, in this test's own namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "tests/integration/OvracNetns.h"

namespace {

using namespace ws::ovrac;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
namespace fs = std::filesystem;

// Checks how the client learns its WAN address, its STUN server list and the media port it
// announces, using a Python simulator as the P2Pd server. The fixture moves the test into a
// private network, resets the client state and points the first P2Pd server at loopback; a test
// then starts the simulator in some mode and calls the client code. Results come back as return
// codes, in a message buffer or in process-wide state such as g_client and StunServers(). Since
// that state outlives a test, the teardown resets it after stopping the simulator.
constexpr int kWaitMs = 2000;

// Pairs a simulator mode with the return code GetWanInfo must give for it; 0 is success.
struct WanCase {
    const char* mode;
    int expectedCode;
};

class P2PdSimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        ResetClientState();
        g_client.conf.p2pdServers[0].fallbackAddress = "127.0.0.1";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // literal.
        std::string pattern = "/tmp/wansim-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        // A test can fail before the simulator was started, so sim_ is tested first, and a process
        // that has already exited gets no signal.
        if (sim_ && !sim_->exitCode()) {
            ::kill(sim_->pid(), SIGTERM);
            sim_->waitFor(5000);
        }
        ResetClientState();
        SetP2PdWorkingPort(0);
        std::error_code ec;
        // The error code overload keeps a failed clean-up from throwing out of the teardown.
        fs::remove_all(folder_, ec);
    }
    // Starts the peer and waits until it creates the ready file, looking every 20 ms for up to 20
    // s. Requests sent before the peer has its sockets open could be lost, so tests call this
    // before any client code.
    void startSimulator(const std::string& mode, const std::string& list = "") {
        const fs::path ready = folder_ / "ready";
        sim_ = ChildProcess::spawn("/usr/bin/python3",
                                   {"python3", std::string(WS_PEERS_DIR) + "/p2pd_wan_sim.py",
                                    "--mode", mode, "--ready", ready.string(), "--list", list});
        ASSERT_TRUE(sim_);
        for (int waited = 0; waited < 20000 && !fs::exists(ready); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(ready));
    }

    // New for each test, so a ready file left by an earlier simulator can't end the wait too soon.
    fs::path folder_;
    std::optional<ChildProcess> sim_;
};

class GetWanInfoFromP2Pd : public P2PdSimulatorTest,
                           public ::testing::WithParamInterface<WanCase> {};

// In "spoof-first" mode the client must pass over the forged answer and still take the right one.
// Loopback translates nothing, so the address the server sees is the socket's own endpoint, which
// gives the exact expected value.
TEST_P(GetWanInfoFromP2Pd, Answers) {
    startSimulator(GetParam().mode);
    auto socket = UdpSocket::bound({Ipv4Endpoint::kLoopback, 0});
    ASSERT_TRUE(socket);
    Ipv4Endpoint wan;
    EXPECT_EQ(GetWanInfo(wan, 0, &*socket, true, kWaitMs), GetParam().expectedCode);
    if (GetParam().expectedCode == 0) {
        EXPECT_EQ(wan, socket->localEndpoint()) << "what the server saw, not a forged answer";
        EXPECT_EQ(g_client.udpConnection2P2PdOk, 3);
    }
}

// An answer of zero and no answer at all have separate codes, -5 and -4. Test names can't contain
// a hyphen, so "spoof-first" becomes "spooffirst".
INSTANTIATE_TEST_SUITE_P(Modes, GetWanInfoFromP2Pd,
                         ::testing::Values(WanCase{"good", 0}, WanCase{"spoof-first", 0},
                                           WanCase{"zero", -5}, WanCase{"silent", -4}),
                         [](const auto& testCase) {
                             std::string name = testCase.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

// The STUN server list thread takes the list only from the server it asked.
class StunListFromP2Pd : public P2PdSimulatorTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(StunListFromP2Pd, ThreadTakesTheServersList) {
    startSimulator(GetParam(), "10.231.50.1,10.231.50.2");
    // The list is shared by the whole process, so it is emptied before the thread starts and again
    // at the end.
    StunServers().clear();
    StartStunListThread();
    bool listed = false;
    for (int waited = 0; waited < 20000 && !listed; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        listed = StunServers().fromP2Pd();
    }
    // The threads are stopped before the fatal check, so a failure there doesn't leave them
    // running into the next test.
    StopNatThreads();
    ASSERT_TRUE(listed);
    // The addresses are in host order: 0x0AE73201 is 0A.E7.32.01, or 10.231.50.1. The list given
    // to the simulator names no ports, and 3478 is the standard STUN port.
    const std::vector<StunServer> expected = {{{0x0AE73201u, 3478}}, {{0x0AE73202u, 3478}}};
    EXPECT_EQ(StunServers().snapshot(), expected);
    EXPECT_EQ(g_client.upnpAvailable, 0) << "UPnP is not offered";
    StunServers().clear();
}

INSTANTIATE_TEST_SUITE_P(Modes, StunListFromP2Pd, ::testing::Values("good", "spoof-first"),
                         [](const auto& testCase) {
                             std::string name = testCase.param;
                             std::erase(name, '-');
                             return name;
                         });

struct MediaPredictionCase {
    const char* name;
    int32_t natType;
    // Added to the local port in the test, since on loopback the server sees that same port.
    int portAfterWan;  // predicted port - the port the server saw; -1: the local port
    uint8_t typeByte;
    uint16_t step;
};

class MediaPortPrediction : public P2PdSimulatorTest,
                            public ::testing::WithParamInterface<MediaPredictionCase> {};

TEST_P(MediaPortPrediction, FillsTheChannelMessage) {
    startSimulator("good");
    SetP2PdWorkingPort(27540);
    g_client.natType = GetParam().natType;
    g_client.wanIp = htonl(0xC0000205u);  // 192.0.2.5
    auto media = UdpSocket::bound({Ipv4Endpoint::kLoopback, 0});
    ASSERT_TRUE(media);
    const uint16_t local = media->localEndpoint().port;
    std::vector<uint8_t> msg(44, 0);
    ASSERT_EQ(predict_wan_port_for_known_nat_type(msg, *media, local, false), 0);
    // With local port 40000, the Rising case expects 40001 and the other three expect 40000.
    const uint16_t expectedPort = static_cast<uint16_t>(
        GetParam().portAfterWan < 0 ? local : local + GetParam().portAfterWan);
    EXPECT_EQ(std::vector<uint8_t>(msg.begin() + 15, msg.begin() + 19),
              (std::vector<uint8_t>{192, 0, 2, 5}));
    // The port is stored high byte first: 40001 is 0x9C41, so byte 19 is 0x9C and byte 20 is 0x41.
    // The step in bytes 28 and 29 is read the same way.
    EXPECT_EQ(msg[19] << 8 | msg[20], expectedPort);
    EXPECT_EQ(msg[27], GetParam().typeByte);
    EXPECT_EQ(msg[28] << 8 | msg[29], GetParam().step);
}

// SameMapping and LocalPort expect equal ports because nothing is translated on loopback; the type
// byte, 3 or 6, is what tells them apart here.
INSTANTIATE_TEST_SUITE_P(
    Types, MediaPortPrediction,
    ::testing::Values(MediaPredictionCase{"Rising", NAT_RISING, 1, 1, 1},
                      MediaPredictionCase{"SameMapping", NAT_SAME_MAPPING, 0, 3, 0},
                      MediaPredictionCase{"LocalPort", NAT_LOCAL_PORT, -1, 6, 0},
                      MediaPredictionCase{"UnknownSendsType0", NAT_UNKNOWN, 0, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Needs no simulator, as both calls are refused for lack of a destination. The last argument
// selects which precondition is met first: a port known to answer, or a configured server.
TEST(GetWanInfo, RefusesWithoutAServerOrAnAnsweringPort) {
    ResetClientState();
    SetP2PdWorkingPort(0);
    Ipv4Endpoint wan;
    EXPECT_EQ(GetWanInfo(wan, 0, nullptr, false), -1) << "no P2Pd port known to answer";
    EXPECT_EQ(GetWanInfo(wan, 0, nullptr, true), -3) << "no P2Pd server set";
}

}  // namespace
