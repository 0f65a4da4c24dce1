// The relay client's exchange with the simulated relay server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/relay/RelayTestSupport.h"
#include "viewer/connections/RelayClient.h"

namespace {

using namespace relay_test;
using ws::connections::RelayClient;
using ws::connections::RelayTimings;
using ws::connections::TcpouEngine;

// Turns two hex digits at a time into a byte; a single digit left at the end is dropped, and
// std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The script lists the server's answers in order, separated by commas. Each "pending" makes the
// client ask again, so "pending,pending,found" takes three 1030 messages, while silence or a
// refusal ends the query after one.
struct QueryCase {
    const char* script;
    bool found;
    int locates;  // 1030 messages the server saw
};

class RelayQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(RelayQuery, FollowsTheServersAnswers) {
    const QueryCase& c = GetParam();
    Peer server("relay_server_sim.py",
                {"--device-ip", "127.0.0.1", "--device-port", "4321", "--script", c.script});
    ASSERT_TRUE(server.Ready());
    const int port = std::stoi(server.ReadyText());

    TcpouEngine engine;
    RelayTimings timings;
    timings.serverPort = static_cast<uint16_t>(port);
    // The wait for one answer is far shorter than the deadline, so the silent script ends on the
    // missing answer and not on the 20 seconds.
    timings.answerWaitMs = 1500;
    timings.queryDeadlineMs = 20000;
    RelayClient client(engine, timings);
    client.setTrace([](const std::string&) {});
    auto socket = UdpSocket::open();
    ASSERT_TRUE(socket);

    uint32_t own = 0;
    const auto device = client.RelayQueryDevice(*socket, "127.0.0.1", "123456789", &own);
    EXPECT_EQ(device.has_value(), c.found);
    if (c.found) {
        EXPECT_EQ(*device, (Ipv4Endpoint{Ipv4Endpoint::kLoopback, 4321}))
            << "only the server's own answer names the device";
    }
    // The client's own address is filled in even when no device was found.
    EXPECT_EQ(own, Ipv4Endpoint::kLoopback);

    // The server logs from another process and may lag behind the client's return, hence the wait.
    // The extra 1 is the 3000 message sent first, so three locates mean four lines; the exact
    // check then catches a surplus message.
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(server.Log().size()) >= 1 + c.locates; }));
    const auto log = server.Log();
    ASSERT_EQ(static_cast<int>(log.size()), 1 + c.locates);
    const std::string query = Unhex(log[0].substr(log[0].find(' ') + 1));
    // The 3000 message is expected to stop after 36 bytes, without the final ">" that the 1030
    // message carries.
    EXPECT_EQ(query, "0<param><code value=\"3000\" /></param");
    EXPECT_EQ(query.size(), 36u);
    const std::string locate = Unhex(log[1].substr(log[1].find(' ') + 1));
    EXPECT_EQ(locate,
              "0<param><code value=\"1030\" /><id value=\"123456789\" /><lanip "
              "value=\"127.0.0.1\" /><lanport value=\"" +
                  std::to_string(socket->localEndpoint().port) + "\" /></param>");
}

INSTANTIATE_TEST_SUITE_P(Scripts, RelayQuery,
                         ::testing::Values(QueryCase{"found", true, 1},
                                           QueryCase{"pending,pending,found", true, 3},
                                           QueryCase{"foreign", true, 1},
                                           QueryCase{"refuse", false, 1},
                                           QueryCase{"silent", false, 1}));

// Every answer is "pending", so no single wait runs out and the 300 ms deadline has to end the
// query. An address that cannot be parsed gives no device either.
TEST(RelayQueryLimits, EndsAtTheDeadlineWhileTheServerKeepsTheQueryOpen) {
    Peer server("relay_server_sim.py", {"--script", "pending"});
    ASSERT_TRUE(server.Ready());
    TcpouEngine engine;
    RelayTimings timings;
    timings.serverPort = static_cast<uint16_t>(std::stoi(server.ReadyText()));
    timings.queryDeadlineMs = 300;
    RelayClient client(engine, timings);
    client.setTrace([](const std::string&) {});
    auto socket = UdpSocket::open();
    ASSERT_TRUE(socket);
    EXPECT_FALSE(client.RelayQueryDevice(*socket, "127.0.0.1", "1"));
    EXPECT_FALSE(client.RelayQueryDevice(*socket, "not an address", "1"));
}

}  // namespace
