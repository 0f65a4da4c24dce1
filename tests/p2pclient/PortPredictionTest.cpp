/*
 * Checks how a table of observed ports becomes a port prediction, and how a prediction is laid out
 * in a message. Each case builds its table by hand, with zero standing for a server that gave no
 * answer, and compares the whole result at once: class, port and step. The cases share no state
 * and open no sockets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2pclient/PortPrediction.h"

namespace {

using namespace ws::ovrac;

constexpr uint16_t kMediaPort = 5000;

// The length of p alone sets the number of servers. Shorter columns are padded, Q and R with zeros
// and the local ports with 20000, 20002, 20004 and so on; entries beyond p are ignored.
WanPortTable table(std::vector<uint16_t> p, std::vector<uint16_t> q = {},
                   std::vector<uint16_t> r = {}, std::vector<uint16_t> local = {}) {
    WanPortTable t;
    t.servers = p.size();
    for (size_t i = 0; i < p.size(); ++i) {
        t.P[i] = p[i];
        t.Q[i] = i < q.size() ? q[i] : 0;
        t.R[i] = i < r.size() ? r[i] : 0;
        t.testLocalPorts[i] = i < local.size() ? local[i] : static_cast<uint16_t>(20000 + 2 * i);
    }
    return t;
}

struct PredictionCase {
    const char* name;
    WanPortTable ports;
    PortPrediction expected;
};

class PredictWanPortTable : public ::testing::TestWithParam<PredictionCase> {};

TEST_P(PredictWanPortTable, Classifies) {
    EXPECT_EQ(PredictWanPort(GetParam().ports, kMediaPort), GetParam().expected);
}

// Some values worked out: 40000, 0, 40010 rises by 10 over two places, a step of 5, and the empty
// last slot counts too, so the guess is two steps on at 40020. 60000, 62000, 64000 would lead to
// 66000, above the largest port, so the last port comes back with step 1. In TwoClusters the pairs
// average 30005 and 30995, hence the 990.
INSTANTIATE_TEST_SUITE_P(
    Rules, PredictWanPortTable,
    ::testing::Values(
        PredictionCase{"RisingByTwo", table({40000, 40002, 40004}), {NAT_RISING, 40006, 2}},
        PredictionCase{
            "RisingPastMissingAnswers", table({40000, 0, 40010, 0}), {NAT_RISING, 40020, 5}},
        PredictionCase{"RisingPredictionAlreadySeen",
                       table({40000, 40002, 40004}, {40006, 0, 0}),
                       {NAT_RISING, 40007, 2}},
        PredictionCase{"FallingByThree", table({40009, 40006, 40003}), {NAT_FALLING, 40000, 3}},
        PredictionCase{"FallingBelowRangeIsUnpredictable",
                       table({3000, 2000, 1100}),
                       {NAT_UNPREDICTABLE, 1100, 1}},
        PredictionCase{"RisingPastTopIsUnpredictable",
                       table({60000, 62000, 64000}),
                       {NAT_UNPREDICTABLE, 64000, 1}},
        PredictionCase{"SameMapping",
                       table({50000, 50000, 50000}, {50000, 50000, 50000}),
                       {NAT_SAME_MAPPING, 50000, 0}},
        PredictionCase{"SameMappingWithoutSecondPort",
                       table({50000, 50000, 50000}),
                       {NAT_SAME_MAPPING, 50000, 0}},
        PredictionCase{"PortByDestination",
                       table({50000, 50000, 50000}, {50010, 50010, 50010}),
                       {NAT_PORT_BY_DEST, kMediaPort + 1024, 0}},
        PredictionCase{"SecondPortsDisagree",
                       table({50000, 50000, 50000}, {50000, 50010, 0}),
                       {NAT_PORT_BY_DEST, kMediaPort + 1024, 0}},
        PredictionCase{"LocalPortKept",
                       table({30010, 30000, 30020}, {}, {20000, 20002, 20004}),
                       {NAT_LOCAL_PORT, 0, 0}},
        PredictionCase{
            "RisingWithEqualNeighbours", table({30000, 30000, 30001}), {NAT_RISING, 30001, 1}},
        PredictionCase{
            "FallingWithEqualNeighbours", table({30005, 30005, 30001}), {NAT_FALLING, 30001, 1}},
        PredictionCase{"SmallSpreadWithoutOrder",
                       table({30000, 30040, 30010, 30030}),
                       {NAT_UNPREDICTABLE, 30030, 1}},
        PredictionCase{
            "TwoClusters", table({30000, 31000, 30010, 30990}), {NAT_TWO_CLUSTERS, 30005, 990}},
        PredictionCase{"NoAnswers", table({0, 0, 0}), {NAT_UNPREDICTABLE, 0, 0}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PortPrediction, WritesTheFieldsBigEndian) {
    std::vector<uint8_t> msg(44, 0xee);
    // The address takes bytes 15 to 18 and the port 19 and 20, while the 0xee fill shows that byte
    // 21 stays untouched. The step ends in byte 29, so a 29-byte message is one byte short and is
    // refused.
    ASSERT_TRUE(WritePortPrediction(msg, 0xC0000201u, {NAT_RISING, 0x9c46, 2}));
    EXPECT_EQ(std::vector<uint8_t>(msg.begin() + 15, msg.begin() + 21),
              (std::vector<uint8_t>{192, 0, 2, 1, 0x9c, 0x46}));
    EXPECT_EQ(msg[27], 1);
    EXPECT_EQ(msg[28], 0);
    EXPECT_EQ(msg[29], 2);
    EXPECT_EQ(msg[21], 0xee);
    std::vector<uint8_t> shortMsg(29);
    EXPECT_FALSE(WritePortPrediction(shortMsg, 1, {}));
}

}  // namespace
