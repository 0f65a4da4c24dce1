/*
 * Covers the client's shared bookkeeping and its start-up input: the pool of socket records, the
 * windows that refer to them, the media port counter, the command line and the configuration text.
 * Records and windows live in global state and refer to each other by index, so freeing one side
 * has to update the other. The two parsers are tested without that state, mainly for falling back
 * to defaults on bad input.
 */
#include <gtest/gtest.h>

#include <set>

#include "p2pclient/OvracConf.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStartup.h"

namespace {

using namespace ws::ovrac;

// The pool, windows and client are globals shared by the whole test program, so they are reset on
// both sides of each test.
class OvracCore : public ::testing::Test {
  protected:
    void SetUp() override { ResetClientState(); }
    void TearDown() override { ResetClientState(); }
};

TEST_F(OvracCore, SocketRecordsAreTakenLowestFirstUntilThePoolIsEmpty) {
    std::vector<SockInfo*> taken;
    for (size_t i = 0; i < kSockInfoCount; ++i) {
        SockInfo* s = GetFreeSockInfo("test");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(IndexOfSockInfo(s), static_cast<int>(i));
        taken.push_back(s);
    }
    EXPECT_EQ(GetFreeSockInfo("one too many"), nullptr);
    // Copied before the free, because the same record is handed out again and its field then holds
    // the new value.
    const uint32_t generation = taken[5]->generation;
    FreeSockInfo(taken[5]);
    SockInfo* again = GetFreeSockInfo("again");
    EXPECT_EQ(again, taken[5]);
    // The pointer is the same after reuse, so only the generation tells an old holder that the
    // record now serves someone else.
    EXPECT_NE(again->generation, generation);
}

TEST_F(OvracCore, FreeingARecordClearsTheWindowsThatReferToIt) {
    SockInfo* s = GetFreeSockInfo("video");
    g_windowInfo[3].viewerSock = 0;
    g_windowInfo[3].sockInfos[1] = IndexOfSockInfo(s);
    const uint8_t id[4] = {1, 2, 3, 4};
    g_windowInfo[7].viewerSock = 0;
    std::copy(id, id + 4, g_windowInfo[7].osr_id.begin());
    EXPECT_EQ(FindWindowNo(s, id), 3);  // a record match comes first
    EXPECT_EQ(FindWindowNo(nullptr, id), 7);
    const uint8_t zero[4] = {};
    // An all-zero id counts as no id and matches no window.
    EXPECT_EQ(FindWindowNo(nullptr, zero), -1);
    FreeSockInfo(s);
    // Freeing the record clears only the reference; the window itself stays in use until it is
    // closed below.
    EXPECT_EQ(g_windowInfo[3].sockInfos[1], windowInfo::kNone);
    EXPECT_FALSE(CloseWindowInfo(28));
    EXPECT_TRUE(CloseWindowInfo(3));
    EXPECT_FALSE(g_windowInfo[3].inUse());
}

TEST_F(OvracCore, MediaPortsStayInTheirRangeAndAvoidTheLinkPorts) {
    // The counter stands on the last port of the range, so the next call has to start again inside
    // it. Only the range is checked, not which port comes first.
    g_client.mediaPortCounter = 11249;
    const uint16_t restart = GetNextMediaPort();
    EXPECT_GE(restart, 3250);
    EXPECT_LE(restart, 11249);
    g_client.mediaPortCounter = 6036;
    EXPECT_EQ(GetNextMediaPort(), 6039);  // 6037 and 6038 are the link's
    // 6137 and 6138 are skipped in the same way, which makes 6139 the next port.
    g_client.mediaPortCounter = 6136;
    EXPECT_EQ(GetNextMediaPort(), 6139);
    // Starts below the range, so even the first port must be brought into it. The 20000 calls are
    // more than twice the 8000 ports from 3250 to 11249, so wrapping is covered too.
    g_client.mediaPortCounter = 0;
    for (int i = 0; i < 20000; ++i) {
        const uint16_t p = GetNextMediaPort();
        ASSERT_GE(p, 3250);
        ASSERT_LE(p, 11249);
        ASSERT_FALSE(IsReservedPort(p));
    }
}

TEST(OvracCommandLine, KeepsTheDefaultsForBadArguments) {
    struct Case {
        std::vector<const char*> args;
        uint16_t port;
        const char* address;
    };
    // Ports from 1025 to 65534 are taken, and text after the digits is ignored, so "7000x" gives
    // 7000. A negative or huge number must not wrap into the valid range. A bad address, or one
    // argument too many, leaves the address at its default but keeps the valid port.
    const Case cases[] = {
        {{"Ovrac_1"}, 6038, "127.0.0.1"},
        {{"Ovrac_1", "1025"}, 1025, "127.0.0.1"},
        {{"Ovrac_1", "65534"}, 65534, "127.0.0.1"},
        {{"Ovrac_1", "1024"}, 6038, "127.0.0.1"},
        {{"Ovrac_1", "65535"}, 6038, "127.0.0.1"},
        {{"Ovrac_1", "-7000"}, 6038, "127.0.0.1"},
        {{"Ovrac_1", "abc"}, 6038, "127.0.0.1"},
        {{"Ovrac_1", "7000x"}, 7000, "127.0.0.1"},
        {{"Ovrac_1", "99999999999999999999"}, 6038, "127.0.0.1"},
        {{"Ovrac_1", "7000", "127.0.0.2"}, 7000, "127.0.0.2"},
        {{"Ovrac_1", "7000", "1234567890123456"}, 7000, "127.0.0.1"},
        {{"Ovrac_1", "7000", "not.an.address"}, 7000, "127.0.0.1"},
        {{"Ovrac_1", "7000", "127.0.0.2", "extra"}, 7000, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(line.viewerPort, c.port) << c.args.size() << " " << c.args.back();
        EXPECT_EQ(line.viewerAddress, c.address) << c.args.back();
    }
}

TEST(OvracConf, ReadsServersWithoutAnyBuiltInDefault) {
    EXPECT_TRUE(ParseOvracConf("").stunServers.empty());
    EXPECT_TRUE(ParseOvracConf("").p2pdServers[0].hostName.empty());
    // Keys match in either case and spaces around the equals sign are dropped. Server numbers map
    // to positions from 0, so Server3 lands in element 2, and the fourth is ignored.
    const OvracConf conf = ParseOvracConf(
        "; comment\n[P2PD]\nserver1 = p2pd.test\nAddress1=10.1.2.3\nServer3=third.test\n"
        "Server4=ignored\n[STUN]\nServer1=stun.test:3478\nServer2=\n[Network]\n"
        "PublicProbeAddress=10.9.9.9\n");
    EXPECT_EQ(conf.p2pdServers[0].hostName, "p2pd.test");
    EXPECT_EQ(conf.p2pdServers[0].fallbackAddress, "10.1.2.3");
    EXPECT_EQ(conf.p2pdServers[2].hostName, "third.test");
    // The empty Server2 adds no element to the list.
    EXPECT_EQ(conf.stunServers, std::vector<std::string>{"stun.test:3478"});
    EXPECT_EQ(conf.publicProbeAddress, "10.9.9.9");
}

TEST(OvracConf, RequestTimingsOnlyWithinTheirRanges) {
    const OvracConf defaults = ParseOvracConf("");
    EXPECT_EQ(defaults.upgradeStatusIntervalMs, 3000);
    EXPECT_EQ(defaults.cameraRequestSends, 10);
    EXPECT_EQ(ParseOvracConf("[Requests]\nUpgradeStatusIntervalMs=100\nCameraRequestSends=2\n")
                  .cameraRequestSends,
              2);
    EXPECT_EQ(defaults.playbackIdleMs, 60000);
    EXPECT_EQ(ParseOvracConf("[Requests]\nPlaybackIdleMs=100\n").playbackIdleMs, 100);
    // The same text goes to all three keys. 11 is one above the most sends allowed and also too
    // short for both times, and "2x" is refused as a whole rather than read as 2.
    for (const char* bad : {"0", "11", "2x", "", "-3"}) {
        const OvracConf conf = ParseOvracConf(std::string("[Requests]\nCameraRequestSends=") + bad +
                                              "\n" + "UpgradeStatusIntervalMs=" + bad + "\n" +
                                              "PlaybackIdleMs=" + bad + "\n");
        EXPECT_EQ(conf.cameraRequestSends, 10) << bad;
        EXPECT_EQ(conf.upgradeStatusIntervalMs, 3000) << bad;
        EXPECT_EQ(conf.playbackIdleMs, 60000) << bad;
    }
}

}  // namespace
