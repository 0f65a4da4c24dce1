/*
 * Checks how default gateways are read from the text of a route table and how one local address is
 * chosen among several interfaces. Both functions work on values passed in, so the results do not
 * depend on the network of the machine that runs the tests. The choice is tested as a table of
 * interface lists, each with the expected result code and index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2pclient/NetworkInterfaces.h"

namespace {

using namespace ws::ovrac;

TEST(NetworkInterfaces, DefaultGatewaysFromTheRouteTable) {
    // Gateways are hex words in little-endian memory order, so 0101A8C0 becomes 0xC0A80101. The
    // second row has a destination other than zero and the last a gateway that is not hex, so only
    // two of the four rows count.
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t01E7E70A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "bad\t00000000\tzz\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    const auto gateways = ParseDefaultGateways(table);
    ASSERT_EQ(gateways.size(), 2u);
    EXPECT_EQ(gateways[0].interfaceName, "eth0");
    EXPECT_EQ(gateways[0].gateway, 0xC0A80101u);  // 192.168.1.1
    EXPECT_EQ(gateways[1].interfaceName, "wlan0");
    EXPECT_EQ(gateways[1].gateway, 0x0AE7E701u);  // 10.231.231.1
}

NetworkInterface nic(uint32_t address, uint32_t gateway = 0, uint32_t mask = 0xFFFFFF00u) {
    NetworkInterface n;
    n.address = address;
    n.mask = mask;
    n.subnet = address & mask;
    n.broadcast = n.subnet | ~mask;
    n.gateway = gateway;
    return n;
}

struct ChoiceCase {
    // Also used as the test's name suffix, so it must be unique and hold only characters that
    // GoogleTest allows there.
    const char* name;
    std::vector<NetworkInterface> interfaces;
    // With 0 there is no probed address and the interfaces are ranked; any other value must match
    // an interface, or the result is {-1, -1} with no fallback to ranking.
    uint32_t probed;
    // The result is 0 for a probe match, 1 for a public address, 2 for a private one, 3 for
    // link-local and -1 for none; the index is the position in the list.
    BestIpChoice expected;
};

class ChooseBestIPTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseBestIPTable, Picks) {
    const BestIpChoice got = ChooseBestIP(GetParam().interfaces, GetParam().probed);
    EXPECT_EQ(got.result, GetParam().expected.result);
    EXPECT_EQ(got.index, GetParam().expected.index);
}

constexpr uint32_t kPrivateA = 0x0AE70101u;  // 10.231.1.1
constexpr uint32_t kPrivateB = 0xC0A80105u;  // 192.168.1.5
constexpr uint32_t kLinkLocal = 0xA9FE0102u;
constexpr uint32_t kPublic = 0xC6336401u;  // 198.51.100.1
constexpr uint32_t kMulticast = 0xE0000001u;

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseBestIPTable,
    ::testing::Values(
        ChoiceCase{"ProbeMatchesAnInterface", {nic(kPrivateA), nic(kPrivateB)}, kPrivateB, {0, 1}},
        ChoiceCase{"ProbeMatchesNone", {nic(kPrivateA)}, kPublic, {-1, -1}},
        ChoiceCase{"PublicBeatsPrivate", {nic(kPrivateA, 1), nic(kPublic)}, 0, {1, 1}},
        ChoiceCase{"PrivateWithGatewayReplacesOneWithout",
                   {nic(kPrivateA), nic(kPrivateB, 0xC0A80101u)},
                   0,
                   {2, 1}},
        ChoiceCase{"FirstPrivateKeptWhenBothHaveGateways",
                   {nic(kPrivateA, 1), nic(kPrivateB, 2)},
                   0,
                   {2, 0}},
        ChoiceCase{"LinkLocalLast", {nic(kLinkLocal), nic(kPrivateA)}, 0, {2, 1}},
        ChoiceCase{"OnlyLinkLocal", {nic(kLinkLocal)}, 0, {3, 0}},
        ChoiceCase{"MulticastNeverTaken", {nic(kMulticast)}, 0, {-1, -1}},
        ChoiceCase{"Nothing", {}, 0, {-1, -1}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
