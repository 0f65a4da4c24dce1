// Ovrac's own LAN search and the cameras' start-up notices, through the real Ovrac_1: the
// cameras (tests/peers/lan_camera_sim.py --ovrac) live in a second namespace joined to this
// one by two veth pairs, one subnet each, so that the search goes out on every interface.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/Process.h"
#include "tests/integration/OvracNetns.h"
#include "tests/integration/OvracRun.h"

namespace {

using namespace ws::ovra;
using ws::platform::ChildProcess;
using ws::test::OvracRun;
using ws::test::WaitFor;
namespace fs = std::filesystem;

// Every text variable 12 of a link message.
std::vector<std::string> Results(const std::vector<uint8_t>& m) {
    // The variables begin at offset 6, behind the message header. Each is one id byte, one length
    // byte and then that many value bytes.
    std::vector<std::string> out;
    for (size_t i = 6; i + 2 <= m.size();) {
        const uint8_t id = m[i], length = m[i + 1];
        // A length that points past the end of the message stops the walk, and the entries
        // collected so far are still returned.
        if (id == OVRA_VAR_END || i + 2 + length > m.size())
            break;
        if (id == OVRA_VAR_SEARCH_RESULT)
            out.emplace_back(m.begin() + static_cast<long>(i) + 2,
                             m.begin() + static_cast<long>(i) + 2 + length);
        // A variable at offset 6 with a 3-byte value takes 5 bytes, so the next one starts at
        // offset 11.
        i += 2 + length;
    }
    // Answers can come in any order. Sorting puts the lowest camera id first, so that a test can
    // address an entry by its index.
    std::sort(out.begin(), out.end());
    return out;
}

class OvracLanSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = ws::test::enterPrivateNetns(); !why.empty())
            GTEST_SKIP() << why;
        // unshare replaces itself with sleep, so the pid stays the same and names the new
        // namespace for as long as the sleep lasts, 600 seconds at most.
        holder_ =
            ChildProcess::spawn("/usr/bin/unshare", {"unshare", "--net", "--", "sleep", "600"});
        ASSERT_TRUE(holder_);
        const std::string pid = std::to_string(holder_->pid());
        // The spawn returns before unshare has done its work. Until the two namespace links
        // differ, the pid still stands for this namespace, and the interfaces moved below would
        // stay here.
        ASSERT_TRUE(WaitFor([&] { return namespaceOf(pid) != namespaceOf("self"); }));
        const std::string in = "nsenter --net=/proc/" + pid + "/ns/net ";
        // The commands are joined by && so that the first failure gives a non-zero status. The far
        // ends ols1 and ols3 have to be moved before nsenter can give them their addresses,
        // because they are created on this side.
        ASSERT_EQ(
            std::system(("ip link add ols0 type veth peer name ols1 && "
                         "ip link add ols2 type veth peer name ols3 && "
                         "ip link set ols1 netns " +
                         pid + " && ip link set ols3 netns " + pid +
                         " && ip addr add 10.231.9.1/24 dev ols0 && ip link set ols0 up && "
                         "ip addr add 10.231.10.1/24 dev ols2 && ip link set ols2 up && "
                         "ip route add default dev ols0 && " +
                         in + "ip link set lo up && " + in +
                         "ip addr add 10.231.9.2/24 dev ols1 && " + in + "ip link set ols1 up && " +
                         in + "ip addr add 10.231.10.2/24 dev ols3 && " + in +
                         "ip link set ols3 up && " + in + "ip route add default dev ols1")
                            .c_str()),
            0);
        namespace_ = "/proc/" + pid + "/ns/net";
    }
    void TearDown() override {
        // The simulators end before the process that holds their namespace. Pointers to the
        // optionals let one loop serve all three, and it passes over those that were not started
        // or have already ended.
        for (auto* p : {&camera_, &cameras_, &holder_}) {
            if (*p && !(*p)->exitCode()) {
                ::kill((*p)->pid(), SIGTERM);
                (*p)->waitFor(5000);
            }
        }
    }
    // The link reads like net:[4026532000], and two processes share a network namespace when their
    // texts are equal.
    static std::string namespaceOf(const std::string& pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + pid + "/ns/net", ec).string();
    }
    bool startCameras(const fs::path& log, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"nsenter",          "--net=" + namespace_,
                                         "/usr/bin/python3", WS_PEERS_DIR "/lan_camera_sim.py",
                                         "--ovrac",          "--log",
                                         log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        cameras_ = ChildProcess::spawn("/usr/bin/nsenter", args);
        // The simulator's log file appearing is taken as the sign that it is up, so a search sent
        // after this returns can be answered.
        return cameras_ && WaitFor([&] { return fs::exists(log); });
    }

    // The P2P camera of the found identifier, on port 11110 of both its addresses.
    bool startWiFiCamera(const fs::path& faults) {
        // The count after --expect-settings matches the three Wi-Fi requests of the test that uses
        // this camera: a write, a read and a write with a wrong password.
        const std::vector<std::string> args = {"nsenter",
                                               "--net=" + namespace_,
                                               "/usr/bin/python3",
                                               WS_PEERS_DIR "/p2p_camera_sim.py",
                                               "--bind",
                                               "0.0.0.0:11110",
                                               "--admin-password",
                                               "Adm1n",
                                               "--expect-settings",
                                               "3",
                                               "--faults",
                                               faults.string(),
                                               "--idle",
                                               "60"};
        camera_ = ChildProcess::spawn("/usr/bin/nsenter", args);
        // True means no more than that the process was spawned; unlike startCameras, this does not
        // wait for a sign of life.
        return camera_.has_value();
    }

    std::string namespace_;
    std::optional<ChildProcess> holder_, cameras_, camera_;
};

TEST_F(OvracLanSearch, CamerasOnEveryInterfaceAreFoundAndForgedAnswersDropped) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    const fs::path log = run.home() / "cameras.log";
    // The cameras have to be up before the search goes out, since the test sends it just once.
    ASSERT_TRUE(startCameras(
        log,
        {"--camera", "id=001002003,model=7,name=SimCam,web=8080,mode=1,version=51,usage=2",
         "--camera", "id=002003004,model=9,name=,web=0,mode=2,version=34,usage=0", "--hostile"}));
    ASSERT_TRUE(run.startOvrac(false));
    run.send(MessageBuilder(OVRA_MSG_ATUO_SEARCH_REQ).finish());
    const auto reply = run.next(OVRA_MSG_ATUO_SEARCH_REP);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ws::test::VariablesOf(*reply)[OVRA_VAR_RESPONSE_CODE], std::vector<uint8_t>{0});
    // One entry per camera, whichever interface answered last; no forged one.
    const auto found = Results(*reply);
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    EXPECT_EQ(found[0].substr(0, 10), "001002003-");
    // Behind the id and the part left unchecked come name, web, mode, model, version and usage.
    // The order differs from the simulator's arguments: model=7 with mode=1 shows up as 1-7.
    EXPECT_NE(found[0].find("-SimCam-8080-1-7-51-2"), std::string::npos) << found[0];
    EXPECT_EQ(found[1].substr(0, 10), "002003004-");
    // This camera was given an empty name and web=0. The expected entry has UnknownModel and port
    // 80 in their place, while mode 2, model 9, version 34 and usage 0 come through unchanged.
    EXPECT_NE(found[1].find("-UnknownModel-80-2-9-34-0"), std::string::npos) << found[1];
    // The search went out on both interfaces, with each one's mask.
    const std::string searches = ws::test::ReadText(log);
    // The simulator's log shows who searched. Both addresses are needed here because one interface
    // alone would be enough to find the two cameras.
    EXPECT_NE(searches.find("ovrac-search 10.231.9.1 255.255.255.0"), std::string::npos)
        << searches;
    EXPECT_NE(searches.find("ovrac-search 10.231.10.1 255.255.255.0"), std::string::npos)
        << searches;
    EXPECT_EQ(run.closeOvrac(), 240);
}

// No search is requested here: the entries come from what the simulator sends unasked, and each
// has to be passed on to the viewer as an indication.
TEST_F(OvracLanSearch, StartUpNoticesReachTheViewerAndBadOnesDoNot) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    const fs::path log = run.home() / "cameras.log";
    ASSERT_TRUE(startCameras(
        log, {"--camera", "id=001002003,model=7,name=SimCam,web=8080,mode=1,version=51,usage=2",
              "--hostile", "--notify", "0.2"}));
    ASSERT_TRUE(run.startOvrac(false));
    // Notices come every 0.2 s; a few of them, each alone in its message.
    for (int i = 0; i < 3; ++i) {
        const auto notice = run.next(OVRA_MSG_CAMERA_STARTUP_IND);
        ASSERT_TRUE(notice);
        const auto texts = Results(*notice);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].substr(0, 10), "001002003-") << texts[0];
        EXPECT_NE(texts[0].find("-SimCam-8080-1-7"), std::string::npos) << texts[0];
        // Neither id belongs to the one camera configured above, so finding either would mean that
        // a forged notice had got through.
        EXPECT_EQ(texts[0].find("777777777"), std::string::npos);
        EXPECT_EQ(texts[0].find("666666666"), std::string::npos);
    }
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracLanSearch, WiFiSettingsOfAFoundCameraAreWrittenAndReadBack) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    const fs::path log = run.home() / "cameras.log";
    ASSERT_TRUE(startCameras(
        log, {"--camera", "id=001002003,model=7,name=SimCam,web=8080,mode=1,version=51,usage=2"}));
    ASSERT_TRUE(startWiFiCamera(run.home() / "faults.txt"));
    ASSERT_TRUE(run.startOvrac(false));
    // The Wi-Fi requests below name the camera by its id and carry no address, so the search has
    // to come first.
    run.send(MessageBuilder(OVRA_MSG_ATUO_SEARCH_REQ).finish());
    ASSERT_TRUE(run.next(OVRA_MSG_ATUO_SEARCH_REP));
    // Sends one Wi-Fi request and returns the variables of its reply. Without a reply the map is
    // empty, so the comparisons that follow fail on empty values instead of reading a missing
    // message.
    auto wifi = [&](uint8_t type, const std::string& adminPassword, bool settings) {
        MessageBuilder m(type);
        m.byteVar(OVRA_VAR_CHANNEL, 0)
            .textVar(OVRA_VAR_CAMID, "001002003")
            .textVar(OVRA_VAR_ADMIN_USER, "admin")
            .textVar(OVRA_VAR_ADMIN_PASSWORD, adminPassword);
        if (settings) {
            // Variables 89, 90, 92 and 93 get the values 1 to 4, so that two of them swapped on
            // the way would show when they are read back.
            m.byteVar(89, 1).byteVar(90, 2).textVar(91, "HomeNet").byteVar(92, 3).byteVar(93, 4);
            m.textVar(94, "key-12345").byteVar(95, 1).textVar(96, "a long passphrase");
        }
        run.send(m.finish());
        // The reply's type is the request's type plus one, for the read as well as for the write.
        const auto reply = run.next(static_cast<uint8_t>(type + 1));
        EXPECT_TRUE(reply);
        return reply ? ws::test::VariablesOf(*reply) : std::map<uint8_t, std::vector<uint8_t>>{};
    };
    using Bytes = std::vector<uint8_t>;
    auto text = [](const char* t) { return Bytes(t, t + std::char_traits<char>::length(t)); };
    auto vars = wifi(OVRA_MSG_WIFI_WRITE_REQ, "Adm1n", true);
    // The request went out with channel 0, but the reply carries 16.
    EXPECT_EQ(vars[OVRA_VAR_CHANNEL], Bytes{16});
    EXPECT_EQ(vars[OVRA_VAR_CAMID], text("001002003"));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    // This request carries no settings, so the values compared below cannot be an echo of it.
    vars = wifi(OVRA_MSG_WIFI_READ_REQ, "Adm1n", false);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    EXPECT_EQ(vars[89], Bytes{1});
    EXPECT_EQ(vars[90], Bytes{2});
    EXPECT_EQ(vars[91], text("HomeNet"));
    EXPECT_EQ(vars[92], Bytes{3});
    EXPECT_EQ(vars[93], Bytes{4});
    EXPECT_EQ(vars[94], text("key-12345"));
    EXPECT_EQ(vars[95], Bytes{1});
    EXPECT_EQ(vars[96], text("a long passphrase"));
    vars = wifi(OVRA_MSG_WIFI_WRITE_REQ, "wrong", true);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{21}) << "the camera refused the write";
    // The simulator has to end by itself once its expected requests are through. Exit code 0 means
    // it found no fault; otherwise its fault file is printed.
    ASSERT_TRUE(camera_->waitFor(ws::test::kOvracPatienceMs));
    EXPECT_EQ(camera_->exitCode(), 0) << ws::test::ReadText(run.home() / "faults.txt");
    // Read after all three requests, so that the search for the key, the passphrase and the
    // password covers the refused write too.
    const std::string ovracLog = run.log();
    for (const char* secret : {"key-12345", "a long passphrase", "Adm1n"})
        EXPECT_EQ(ovracLog.find(secret), std::string::npos) << secret << " in the log";
    EXPECT_EQ(run.closeOvrac(), 240);
}

}  // namespace
