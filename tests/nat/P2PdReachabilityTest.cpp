// Which P2Pd servers and ports answer: the reachability check against WAN-information
// responders on some of the P2Pd ports, in this test's own namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/p2pclient/WanInfoResponder.h"

namespace {

using namespace ws::ovrac;
using ws::platform::Ipv4Endpoint;

// The tests run the real check against loopback and read what it leaves in process-wide state. The
// check itself sets the working port and g_client, while the server lists change only when
// TakeP2PdReachability is called after it. The fixture clears all three around each test, so no
// result carries over.
constexpr uint32_t kServer = Ipv4Endpoint::kLoopback;

class P2PdReachability : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        ResetClientState();
        SetP2PdWorkingPort(0);
        P2PdServers() = {};
        // Set after the resets, which would otherwise clear it; loopback is where the test's
        // responder listens.
        g_client.conf.p2pdServers[0].fallbackAddress = "127.0.0.1";
    }
    void TearDown() override {
        ResetClientState();
        SetP2PdWorkingPort(0);
        P2PdServers() = {};
    }
};

TEST_F(P2PdReachability, ThePortThatAnswersBecomesTheWorkingPort) {
    // Only 161 answers: 27540, 123 and 53 are silent.
    ws::test::WanInfoResponder on161(kServer, 161);
    ASSERT_TRUE(on161.ok());
    ASSERT_EQ(ConnectionBetweenP2PcAndP2PdCheck(1000), 0);
    EXPECT_EQ(P2PdWorkingPort(), 161);
    EXPECT_EQ(g_client.udpConnection2P2PdOk, 3);
    // wanIp is kept in network byte order and kServer in host order, hence the ntohl.
    EXPECT_EQ(ntohl(g_client.wanIp), kServer) << "the address the server saw";
    EXPECT_TRUE(P2PdServers().workingPorts.empty()) << "the main thread takes the result";
    TakeP2PdReachability();
    EXPECT_EQ(P2PdServers().workingPorts, (std::vector<uint16_t>{161}));
    EXPECT_EQ(P2PdServers().working, (std::vector<uint32_t>{kServer}));
    EXPECT_EQ(P2PdServersToTry(), (std::vector<uint32_t>{kServer}));
}

TEST_F(P2PdReachability, NoAnswerLeavesEverythingUnknown) {
    EXPECT_EQ(ConnectionBetweenP2PcAndP2PdCheck(200), -1);
    EXPECT_EQ(P2PdWorkingPort(), 0);
    EXPECT_EQ(g_client.udpConnection2P2PdOk, -1);
    // Taking the result of a failed check must add no port either.
    TakeP2PdReachability();
    EXPECT_TRUE(P2PdServers().workingPorts.empty());
}

}  // namespace
