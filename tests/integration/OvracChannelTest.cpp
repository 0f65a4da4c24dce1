// The real Ovrac_1 in a network namespace of its own, with its ovrac.conf naming a simulated
// P2Pd server on loopback that holds one simulated camera: a viewer PLAY locates the camera,
// opens its channel and logs in; silent peers are retried and given up.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "tests/integration/OvracNetns.h"

namespace {

using namespace ws::ovra;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
constexpr int kPatienceMs = 60000;  // an upper bound on a loaded machine, not a speed check
const fs::path kOvrac = fs::path(WS_BIN_DIR) / "Ovrac_1";

// The variables of a link message by id (the last of each id).
std::map<uint8_t, Bytes> variablesOf(const Bytes& m) {
    std::map<uint8_t, Bytes> out;
    for (size_t i = 6; i + 2 <= m.size();) {
        const uint8_t id = m[i], length = m[i + 1];
        if (id == 0xFE || i + 2 + length > m.size())
            break;
        out[id] = Bytes(m.begin() + static_cast<long>(i) + 2,
                        m.begin() + static_cast<long>(i) + 2 + length);
        i += 2 + length;
    }
    return out;
}

class OvracChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        home_ = makeTempDir("ovracchan");
        setenv("OSTREL_HOME", home_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
        std::ofstream(home_ / "ovrac.conf") << "[P2Pd]\nAddress1=127.0.0.1\n";
        std::ofstream(home_ / "debug.conf") << "LogMsgDestination:2;LogMsgLevel:0x1C;";
        auto v = UdpSocket::bound(Ipv4Endpoint::loopback(6038));
        ASSERT_TRUE(v);
        viewer_ = std::move(*v);
    }
    void TearDown() override {
        for (auto* p : {&ovrac_, &sim_}) {
            if (*p && !(*p)->exitCode()) {
                kill((*p)->pid(), SIGKILL);
                (*p)->waitFor(kWaitMs);
            }
        }
        std::error_code ec;
        if (!home_.empty())
            fs::remove_all(home_, ec);
    }
    static fs::path makeTempDir(const std::string& name) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        return mkdtemp(pattern.data());
    }
    void startSim(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", WS_PEERS_DIR "/p2pd_sim.py", "--report",
                                   (home_ / "report.txt").string(), "--idle", "30"});
        fs::remove(home_ / "report.txt");
        auto child = ChildProcess::spawn("/usr/bin/python3", args);
        ASSERT_TRUE(child);
        sim_ = std::move(*child);
        // The server opens its report once its ports are bound.
        for (int i = 0; i < kWaitMs / 20 && !fs::exists(home_ / "report.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(home_ / "report.txt"));
    }
    void startOvrac() {
        auto child = ChildProcess::spawn(kOvrac, {kOvrac.string()});
        ASSERT_TRUE(child);
        ovrac_ = std::move(*child);
        for (int i = 0; i < kWaitMs / 100; ++i) {
            viewer_.sendTo(
                MessageBuilder(OVRA_MSG_SYN_REQ).be16Var(OVRA_VAR_LISTEN_PORT, 6038).finish(),
                Ipv4Endpoint::loopback(6037));
            if (auto r = receive(100); r && (*r)[5] == OVRA_MSG_SYN_REP)
                return;
        }
        FAIL() << "Ovrac did not answer the registration";
    }
    std::optional<Bytes> receive(int timeoutMs) {
        Bytes buffer(8192);
        auto got = viewer_.receiveFrom(buffer, timeoutMs);
        if (!got)
            return std::nullopt;
        buffer.resize(got->size);
        return buffer;
    }
    void send(const Bytes& m) { viewer_.sendTo(m, Ipv4Endpoint::loopback(6037)); }
    void play(const std::string& password) {
        send(MessageBuilder(OVRA_MSG_PLAY_REQ)
                 .byteVar(OVRA_VAR_CHANNEL, 0)
                 .textVar(OVRA_VAR_CAMID, "001002003")
                 .textVar(OVRA_VAR_PASSWORD, password)
                 .finish());
    }
    // The next message of that type; the online statuses met on the way are kept.
    std::optional<Bytes> next(uint8_t type) {
        for (int waited = 0; waited < kPatienceMs; waited += 500) {
            auto m = receive(500);
            if (!m)
                continue;
            if ((*m)[5] == type)
                return m;
            if ((*m)[5] == OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP)
                statuses_.push_back(variablesOf(*m)[OVRA_VAR_CAMID_ONLINE_STATUS]);
        }
        return std::nullopt;
    }
    // What the P2Pd server received: "<port> <opcode>" per message.
    std::vector<std::pair<int, int>> report() {
        std::ifstream in(home_ / "report.txt");
        std::vector<std::pair<int, int>> out;
        int port = 0, opcode = 0;
        while (in >> port >> opcode)
            out.emplace_back(port, opcode);
        return out;
    }
    std::string log() {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(home_ / "log", ec)) {
            if (e.is_regular_file()) {
                std::ifstream in(e.path());
                std::stringstream s;
                s << in.rdbuf();
                all += s.str();
            }
        }
        return all;
    }
    void closeOvrac() {
        send(MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
        EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    }

    fs::path home_;
    UdpSocket viewer_;
    std::optional<ChildProcess> ovrac_;
    std::optional<ChildProcess> sim_;
    std::vector<Bytes> statuses_;
};

TEST_F(OvracChannel, PlayReachesTheCameraThroughItsP2PdServer) {
    struct Case {
        const char* name;
        std::vector<std::string> camera;
        uint16_t firstPort, lastPort;  // of the stream port in the PLAY reply
        bool stopEndsIt;               // the camera hears the stop over a control channel
    };
    const Case cases[] = {
        {"classic camera, media through Ovrac", {"--version", "0x21"}, 40000, 59999, true},
        {"classic camera streaming to the viewer",
         {"--version", "0x21", "--robust", "0"},
         3250,
         11249,
         true},
        {"fast camera", {"--version", "0x22", "--end-on-play"}, 40000, 59999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--password", "s3cret"};
        args.insert(args.end(), c.camera.begin(), c.camera.end());
        startSim(args);
        startOvrac();
        play("s3cret");
        const auto reply = next(OVRA_MSG_PLAY_REP);
        ASSERT_TRUE(reply);
        auto vars = variablesOf(*reply);
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_EQ(vars[OVRA_VAR_IPCAM_MODEL_ID], Bytes{7});
        ASSERT_EQ(vars[OVRA_VAR_STREAM_PORT].size(), 2u);
        const int port = (vars[OVRA_VAR_STREAM_PORT][0] << 8) | vars[OVRA_VAR_STREAM_PORT][1];
        EXPECT_GE(port, c.firstPort);
        EXPECT_LE(port, c.lastPort);
        EXPECT_TRUE(vars.count(OVRA_VAR_CAMERA_TIME));
        if (c.stopEndsIt) {
            // Stop once the control channel that carries it is up.
            for (int waited = 0; waited < kPatienceMs; waited += 100) {
                if (log().find("is established for window 0") != std::string::npos)
                    break;
                receive(100);
            }
            send(MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
            EXPECT_TRUE(next(OVRA_MSG_STOP_REP));
        }
        EXPECT_EQ(sim_->waitFor(kPatienceMs), 0);  // every message passed the camera's checks
        closeOvrac();
        const auto seen = report();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), std::make_pair(27540, 200));  // the locate came first
        EXPECT_EQ(log().find("s3cret"), std::string::npos);
        statuses_.clear();
    }
}

TEST_F(OvracChannel, ARefusedPasswordFailsThePlay) {
    startSim({"--password", "right", "--expect-refusal"});
    startOvrac();
    play("wrong");
    const auto reply = next(OVRA_MSG_PLAY_REP);
    ASSERT_TRUE(reply);
    EXPECT_EQ(variablesOf(*reply)[OVRA_VAR_FAILED_REASON], Bytes{1});
    closeOvrac();
}

TEST_F(OvracChannel, SilentPeersAreRetriedThenThePlayFails) {
    struct Case {
        const char* name;
        const char* knob;
        std::vector<std::pair<int, int>> expected;  // what the server receives, in order
        bool offline;
    };
    const std::pair<int, int> locate27540{27540, 200}, portInfo{27540, 4};
    const Case cases[] = {
        {"silent server",
         "--silent",
         {locate27540, {123, 200}, {123, 200}, {161, 200}, {161, 200}, {53, 200}, {53, 200}},
         true},
        {"port information never answered",
         "--no-port-info",
         {locate27540, portInfo, portInfo, portInfo, portInfo, portInfo, portInfo, portInfo,
          portInfo},
         false},
        {"camera never sends its TRY_OP",
         "--camera-silent",
         {locate27540, portInfo, portInfo, portInfo},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSim({c.knob, "--expect-no-camera", "--idle", "3"});
        startOvrac();
        play("pw");
        const auto reply = next(OVRA_MSG_PLAY_REP);
        ASSERT_TRUE(reply);
        EXPECT_EQ(variablesOf(*reply)[OVRA_VAR_FAILED_REASON], Bytes{3});
        const Bytes offline = {'0', '0', '1', '0', '0', '2', '0', '0', '3', '-', '0'};
        if (c.offline) {
            const auto status = next(OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP);
            ASSERT_TRUE(status);
            const Bytes text = variablesOf(*status)[OVRA_VAR_CAMID_ONLINE_STATUS];
            EXPECT_EQ(Bytes(text.begin(), text.begin() + 11), offline);
        }
        EXPECT_EQ(sim_->waitFor(kPatienceMs), 0);
        EXPECT_EQ(report(), c.expected);
        closeOvrac();
    }
}

}  // namespace
