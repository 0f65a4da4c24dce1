// The real Ovrac_1 reaching a camera through the HTTP tunnel: the camera and this test's host
// sit behind symmetric NATs (every flow gets a port of its own), so no UDP path can be
// punched; the simulated P2Pd server assigns the simulated relay (its own namespace on the
// internet), and the channel's messages and media go through it over two HTTP connections.
//
//   camera - router A (symmetric) - internet: P2Pd, stund; relay 10.231.53.2 (TCP 8000)
//          - router B (symmetric) - this host (Ovrac and the viewer)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/connections/DecoderFixtures.h"
#include "tests/integration/CameraMedia.h"
#include "tests/integration/OvracRun.h"
#include "tests/nat/TwoNatLab.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::StreamPort;
using ws::test::TempFolder;
using ws::test::TextsOf;
using ws::test::TwoNatLab;
using ws::test::VariablesOf;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const kStund = "/usr/sbin/stund";
// The address has to stay in step with the 53 given to addServerNamespace in SetUp, because the
// relay binds to it and both the P2Pd server and the camera are told it as plain text.
const std::string kRelay = "10.231.53.2";

// SetUp makes what lasts for the whole test: the networks, the relay's namespace and the media
// file. start then launches the programs, and each test plays, checks and shuts down in its own
// order. The OvracRun belongs to the test body, so the helpers take it as an argument and derive
// their file paths from its home folder.
class OvracThroughTunnel : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        if (!fs::exists(kStund))
            WS_SKIP_UNLESS_CI("stund is not installed (scripts/install-deps)");
        // build answers with a failure text, so an empty string means success. The true selects
        // the symmetric routers; the test that calls build without it expects NAT type 3 to be
        // logged, while start below waits for type 4.
        const std::string failed = homes_.build(kStund, true);
        ASSERT_TRUE(failed.empty()) << failed;
        relayNs_ = homes_.addServerNamespace(53);
        ASSERT_FALSE(relayNs_.empty());
        // The media has to exist before start runs, since its path goes on the camera's command
        // line. An ASSERT that fails in SetUp keeps the test body from running at all.
        media_ = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", 2);
        ASSERT_FALSE(media_.empty());
    }

    // The relay (with a fault, or none), the P2Pd server that assigns it and the camera
    // registered with both; Ovrac started once it knows its NAT is symmetric.
    // The relay serves TCP on relayPort; the P2Pd server always names port 8000.
    void start(OvracRun& run, const std::string& fault, const std::string& relayPort = "8000",
               const std::vector<std::string>& moreCameraArgs = {}) {
        std::vector<std::string> relay = {"/usr/bin/python3",
                                          WS_PEERS_DIR "/tunnel_relay_sim.py",
                                          "--host",
                                          kRelay,
                                          "--ports",
                                          relayPort,
                                          "--udp",
                                          kRelay + ":27600",
                                          "--report",
                                          (run.home() / "relay-report").string(),
                                          "--faults",
                                          faults(run).string(),
                                          "--idle",
                                          "30"};
        // Only the run without a fault checks the relay's exit code, and that check needs a relay
        // that ends by itself. A relay with a fault gets no --once, and the lab's destructor stops
        // it if it is still running.
        if (fault.empty())
            relay.push_back("--once");  // it ends with the tunnel
        else
            relay.insert(relay.end(), {"--fault", fault, "--fault-after", "10"});
        // The programs start in the order of their dependence: relay, P2Pd server, camera, Ovrac.
        // The lab owns the child processes in a deque, so relay_ stays valid when the camera is
        // added behind it.
        relay_ = homes_.lab().spawnIn(relayNs_, relay);
        ASSERT_NE(relay_, nullptr);
        ASSERT_TRUE(run.startSim({"--host", TwoNatLab::kP2Pd, "--remote-camera", "--relay",
                                  kRelay + ":8000", "--faults", faults(run).string()},
                                 homes_.inInternet()));
        // Port 0 in --bind leaves the choice of the local port to the system. --nat 4 makes the
        // camera state the same NAT type that Ovrac finds for its own side. --start-on names the
        // file whose creation releases the media, which lets a test connect its viewer first.
        std::vector<std::string> cameraArgs = {"/usr/bin/python3",
                                               WS_PEERS_DIR "/p2p_camera_sim.py",
                                               "--bind",
                                               "10.231.61.2:0",
                                               "--p2pd",
                                               TwoNatLab::kP2Pd + ":27540",
                                               "--relay",
                                               kRelay + ":27600",
                                               "--password",
                                               "pw",
                                               "--nat",
                                               "4",
                                               "--media",
                                               media_.string(),
                                               "--fps",
                                               "50",
                                               "--start-on",
                                               go(run).string(),
                                               "--faults",
                                               faults(run).string(),
                                               "--idle",
                                               "30"};
        cameraArgs.insert(cameraArgs.end(), moreCameraArgs.begin(), moreCameraArgs.end());
        camera_ = homes_.lab().spawnIn(homes_.camera(), cameraArgs);
        ASSERT_NE(camera_, nullptr);
        // The P2Pd server's report gains the pair (27540, 50) when the camera registers. Ovrac is
        // held back until then, so no play can ask for a camera that the server does not know yet.
        ASSERT_TRUE(ws::test::WaitFor([&] {
            const auto seen = run.report();
            return std::find(seen.begin(), seen.end(), std::make_pair(27540, 50)) != seen.end();
        })) << ws::test::ReadText(faults(run));
        ASSERT_TRUE(run.startOvrac());
        // Ovrac learns its NAT type in the background after it starts. Waiting for the log line
        // makes sure that a play begins with the symmetric type already known, and shows that the
        // routers really behave as symmetric ones.
        ASSERT_TRUE(ws::test::WaitFor([&] { return run.hasLogged("updated nat type = 4"); }))
            << run.log();
    }
    // The stream at the viewer's port is the camera's, byte for byte, and ffprobe reads it.
    static void expectWholeStream(OvracRun& run, StreamPort& viewer, const Bytes& sent) {
        // Waiting ends when as many bytes as were sent have arrived, or at the time limit. The
        // comparison covers length and content together, so a short, reordered or altered stream
        // fails here, with the received count in the message.
        viewer.receiveUntil(sent.size(), 10000);
        EXPECT_TRUE(viewer.bytes() == sent)
            << viewer.bytes().size() << " of " << sent.size() << run.log();
        const fs::path received = run.home() / "received.ts";
        // The stream object is a temporary that is destroyed at the end of this statement, which
        // flushes and closes the file. ffprobe below therefore reads the complete recording; a
        // named stream would still be open and might hold back its last bytes.
        std::ofstream(received, std::ios::binary)
            .write(reinterpret_cast<const char*>(viewer.bytes().data()),
                   static_cast<std::streamsize>(viewer.bytes().size()));
        // With csv=p=0 ffprobe prints the bare values without a section name, so the video stream
        // gives "mpeg4,320,240". The text is searched for, not compared, because a line end
        // follows it.
        EXPECT_NE(ws::test::Capture("ffprobe -v error -select_streams v -show_entries "
                                    "stream=codec_name,width,height -of csv=p=0 " +
                                    received.string())
                      .find("mpeg4,320,240"),
                  std::string::npos);
    }
    // The relay, the P2Pd server and the camera are all given this one file, so a failure message
    // that prints it shows the complaints of all three.
    static fs::path faults(const OvracRun& run) { return run.home() / "faults.txt"; }
    static fs::path go(const OvracRun& run) { return run.home() / "go"; }
    static std::string relayReport(const OvracRun& run) {
        return ws::test::ReadText(run.home() / "relay-report");
    }

    TwoNatLab homes_;
    std::string relayNs_;
    TempFolder folder_{"ovractunnel"};
    fs::path media_;
    // Both pointers refer to processes that homes_ owns; they are null until start has run and
    // must not be deleted here.
    ws::platform::ChildProcess* relay_ = nullptr;
    ws::platform::ChildProcess* camera_ = nullptr;
};

// The relay's port: the one assigned, or 80 when it refuses 8000.
class OvracThroughTunnelAt : public OvracThroughTunnel,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(OvracThroughTunnelAt, ThePlayGoesThroughTheRelayAndTheStreamArrivesWhole) {
    const Bytes sent = ws::test::ReadBytes(media_);
    OvracRun run(TwoNatLab::kP2Pd, TwoNatLab::stunConf());
    ASSERT_TRUE(run.linkReady());
    // With "80" the relay listens on port 80 alone while the P2Pd server still names 8000. The
    // play can then succeed only if Ovrac turns to the other port after the assigned one refuses
    // it.
    start(run, "", GetParam());
    run.play("pw");
    const uint16_t port = run.playedPort();
    ASSERT_NE(port, 0) << ws::test::ReadText(faults(run)) << run.log();
    // The relay's report is read just once below, as a snapshot, so this wait has to come first:
    // when the play is logged as complete, the requests that opened the channels have already
    // passed the relay.
    EXPECT_TRUE(ws::test::WaitFor([&] { return run.hasLogged("(Tunnel) PLAY OK!!! YES~~"); }))
        << run.log();
    // Both channels went through the one tunnel: the video's requests as 0x02 (the relay
    // connect as 0x08), the control channel's as 0x09.
    const std::string report = relayReport(run);
    EXPECT_NE(report.find("request 0x08 37"), std::string::npos) << report;
    EXPECT_NE(report.find("request 0x02 110"), std::string::npos) << report;
    EXPECT_NE(report.find("request 0x09 109"), std::string::npos) << report;
    StreamPort viewer(port);
    ASSERT_TRUE(viewer.ok());
    // The go file is made only after the viewer has connected. Were the media released earlier,
    // the first bytes could pass before anyone listens, and the byte for byte comparison would
    // fail.
    std::ofstream(go(run)) << "go";
    expectWholeStream(run, viewer, sent);
    run.request(OVRA_MSG_STOP_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(camera_->waitFor(ws::test::kOvracPatienceMs), 0) << ws::test::ReadText(faults(run));
    EXPECT_EQ(run.closeOvrac(), 240);
    // The relay was started with --once and ends with its tunnel, so its exit is awaited last,
    // after the channel is stopped and Ovrac is closed.
    EXPECT_EQ(relay_->waitFor(ws::test::kOvracPatienceMs), 0) << ws::test::ReadText(faults(run));
}

INSTANTIATE_TEST_SUITE_P(Relays, OvracThroughTunnelAt, ::testing::Values("8000", "80"),
                         [](const auto& testCase) { return std::string("Port") + testCase.param; });

// A fast-connect camera's stored recording played through the relay: the file list, the
// file itself at the viewer's stream port (read by ffprobe), and the stop.
TEST_F(OvracThroughTunnel, AStoredRecordingPlaysThroughTheRelay) {
    // The copy has the same bytes as media_ under a name of its own, and that name is what the
    // file list has to return and the playback request has to ask for.
    const fs::path stored = folder_.path() / "20261219-101500.ts";
    fs::copy_file(media_, stored);
    OvracRun run(TwoNatLab::kP2Pd, TwoNatLab::stunConf());
    ASSERT_TRUE(run.linkReady());
    start(run, "", "8000",
          {"--version", "0x22", "--stored", stored.string(), "--camera-report",
           (run.home() / "camera-report").string()});
    // No play comes before this request, so it has to carry the camera's identifier and password
    // itself.
    run.send(MessageBuilder(OVRA_MSG_PLAYBACK_LIST_REQ)
                 .byteVar(OVRA_VAR_CHANNEL, 0)
                 .textVar(OVRA_VAR_CAMID, "001002003")
                 .textVar(OVRA_VAR_PASSWORD, "pw")
                 .byteVar(OVRA_VAR_PLAYBACK_TYPE, 0)
                 .finish());
    std::string list;
    // The list may come in several replies, which are joined until one has a non-zero end mark. A
    // reply without that variable also ends the loop, since the map then yields an empty value,
    // which differs from Bytes{0}. The bound of 16 keeps a list that never ends from holding the
    // test.
    for (int pieces = 0; pieces < 16; ++pieces) {
        const auto reply = run.next(OVRA_MSG_PLAYBACK_LIST_REP, 30000);
        ASSERT_TRUE(reply) << ws::test::ReadText(faults(run)) << run.log();
        auto vars = ws::test::VariablesOf(*reply);
        ASSERT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0}) << run.log();
        list.append(vars[OVRA_VAR_FILE_LIST].begin(), vars[OVRA_VAR_FILE_LIST].end());
        if (vars[OVRA_VAR_FILE_LIST_END] != Bytes{0})
            break;
    }
    // The text may be closed by a zero byte, so only what stands before the first one is compared;
    // without one, find gives npos and substr takes it all. Equality with one name and one newline
    // also proves that nothing else is listed.
    EXPECT_EQ(list.substr(0, list.find('\0')), stored.filename().string() + "\n");

    run.request(OVRA_MSG_PLAYBACK_PLAY_REQ, 0, [&](MessageBuilder& m) {
        m.textVar(OVRA_VAR_FILE_NAME, stored.filename().string());
    });
    const auto played = run.next(OVRA_MSG_PLAYBACK_PLAY_REP);
    ASSERT_TRUE(played) << run.log();
    auto vars = ws::test::VariablesOf(*played);
    ASSERT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    const Bytes& port = vars[OVRA_VAR_STREAM_PORT];
    ASSERT_EQ(port.size(), 2u);
    // The port comes as two bytes, high byte first: 0x9C 0x40 gives 0x9C40, which is 40000. The
    // size check above keeps both index reads within the value.
    StreamPort viewer(static_cast<uint16_t>((port[0] << 8) | port[1]));
    ASSERT_TRUE(viewer.ok());
    std::ofstream(go(run)) << "go";
    const Bytes sent = ws::test::ReadBytes(stored);
    expectWholeStream(run, viewer, sent);
    EXPECT_TRUE(run.next(0x54)) << "the end of the file";

    run.request(OVRA_MSG_PLAYBACK_STOP_REQ);
    // The stop is confirmed from the camera's side: its report is polled until the entry appears,
    // and only then is the channel itself stopped, so that the closing channel cannot overtake the
    // playback stop.
    const fs::path cameraReport = run.home() / "camera-report";
    EXPECT_TRUE(ws::test::WaitFor([&] {
        return ws::test::ReadText(cameraReport).find("playback 161") != std::string::npos;
    })) << ws::test::ReadText(cameraReport);
    run.request(OVRA_MSG_STOP_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(camera_->waitFor(ws::test::kOvracPatienceMs), 0) << ws::test::ReadText(faults(run));
    EXPECT_EQ(run.closeOvrac(), 240);
}

// A fast-connect camera of an RS485 model through the relay: the settings it sends at play,
// a write that the camera's change notice and a read return, and a patrol command with its
// reply.
TEST_F(OvracThroughTunnel, RS485DataGoesThroughTheRelay) {
    OvracRun run(TwoNatLab::kP2Pd, TwoNatLab::stunConf());
    ASSERT_TRUE(run.linkReady());
    const fs::path cameraReport = run.home() / "camera-report";
    start(run, "", "8000",
          {"--version", "0x22", "--model", "10", "--camera-report", cameraReport.string()});
    run.play("pw");
    ASSERT_NE(run.playedPort(), 0) << ws::test::ReadText(faults(run)) << run.log();
    constexpr uint8_t kVarPatrolSpeed = 44, kVarPatrolCommand = 50, kVarPreset = 77;
    auto settings = run.next(OVRA_MSG_RS485_SETTINGS_IND);
    ASSERT_TRUE(settings) << ws::test::ReadText(faults(run)) << run.log();
    // The preset variable occurs more than once in the message. TextsOf returns every occurrence
    // in order, whereas the map from VariablesOf has room for one value per variable.
    EXPECT_EQ(TextsOf(*settings, kVarPreset), (std::vector<std::string>{"0-home", "1-door"}));

    run.request(OVRA_MSG_RS485_SET_SETTINGS_REQ, 0, [](MessageBuilder& m) {
        m.byteVar(kVarPatrolSpeed, 5).textVar(OVRA_VAR_RS485_PATROL_SEQUENCE, "23-102");
    });
    const auto written = run.next(OVRA_MSG_RS485_SET_SETTINGS_REP);
    ASSERT_TRUE(written) << run.log();
    EXPECT_EQ(VariablesOf(*written)[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    // The camera's change notice makes Ovrac read the settings anew.
    settings = run.next(OVRA_MSG_RS485_SETTINGS_IND);
    ASSERT_TRUE(settings) << run.log();
    EXPECT_EQ(TextsOf(*settings, OVRA_VAR_RS485_PATROL_SEQUENCE),
              (std::vector<std::string>{"23-102"}));
    // The indication above came unasked; this is an explicit read of the same settings. It also
    // checks the patrol speed, so both values of the single write are seen to come back from the
    // camera.
    run.request(OVRA_MSG_RS485_GET_SETTINGS_REQ);
    settings = run.next(OVRA_MSG_RS485_GET_SETTINGS_REP);
    ASSERT_TRUE(settings) << run.log();
    EXPECT_EQ(VariablesOf(*settings)[kVarPatrolSpeed], Bytes{5});
    EXPECT_EQ(TextsOf(*settings, OVRA_VAR_RS485_PATROL_SEQUENCE),
              (std::vector<std::string>{"23-102"}));

    run.request(OVRA_MSG_PATROL_SET_REQ, 0,
                [](MessageBuilder& m) { m.byteVar(kVarPatrolCommand, 2); });
    const auto patrol = run.next(OVRA_MSG_PATROL_SET_REP);
    ASSERT_TRUE(patrol) << run.log();
    auto vars = VariablesOf(*patrol);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    EXPECT_EQ(vars[kVarPatrolCommand], Bytes{2});
    const std::string report = ws::test::ReadText(cameraReport);
    EXPECT_NE(report.find("rs485 96 0 3 0"), std::string::npos) << report;
    EXPECT_NE(report.find("rs485 94 14 0 0"), std::string::npos) << report;

    run.request(OVRA_MSG_STOP_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(camera_->waitFor(ws::test::kOvracPatienceMs), 0) << ws::test::ReadText(faults(run));
    EXPECT_EQ(run.closeOvrac(), 240);
}

// One way for the relay to fail: name becomes the suffix of the test's name, so it must be unique
// and made of letters, digits or underscores, and fault is passed to the relay as its --fault
// argument.
struct RelayFault {
    const char* name;
    const char* fault;
    bool beforePlay;  // the PLAY fails (reason 3); else the playing window is closed
};

class OvracRelayFaults : public OvracThroughTunnel,
                         public ::testing::WithParamInterface<RelayFault> {};

TEST_P(OvracRelayFaults, EndTheChannelAsTheViewerIsTold) {
    const RelayFault& c = GetParam();
    OvracRun run(TwoNatLab::kP2Pd, TwoNatLab::stunConf());
    ASSERT_TRUE(run.linkReady());
    start(run, c.fault);
    // No viewer connects in this test and no bytes are compared, so the media may be released
    // before the play. When the play is to fail, there is no stream to release.
    if (!c.beforePlay)
        std::ofstream(go(run)) << "go";
    run.play("pw");
    const auto reply = run.next(OVRA_MSG_PLAY_REP, 30000);
    ASSERT_TRUE(reply) << run.log();
    auto vars = ws::test::VariablesOf(*reply);
    if (c.beforePlay) {
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
        EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{3}) << run.log();
    } else {
        // This is an ASSERT because a refused play opens no window, and waiting for its close
        // message would then only run into the time limit.
        ASSERT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0}) << run.log();
        EXPECT_TRUE(run.next(OVRA_MSG_CLOSE_CHANNEL_IND, 20000)) << run.log();
        // The tunnel thread's close message ends the window as the camera's close would.
        EXPECT_TRUE(run.hasLogged("Disconnect window 0 by IP Cam close_op")) << run.log();
    }
    // The expected value is the same as after an undisturbed play: losing the relay may end the
    // channel but must not change how Ovrac itself shuts down.
    EXPECT_EQ(run.closeOvrac(), 240);
}

// For example, the row with "truncate" starts the relay with --fault truncate --fault-after 10,
// expects response code 0 to the play and then the close message. The row with "silent" expects
// response code 1 with reason 3 and no window to close.
const RelayFault kRelayFaults[] = {
    {"Silent", "silent", true},
    {"WrongSession", "wrong-session", true},
    {"RefusedGet", "http-403", true},
    {"TruncatedRequest", "truncate", false},
    {"OverLongRequest", "overlong", false},
};

INSTANTIATE_TEST_SUITE_P(Relays, OvracRelayFaults, ::testing::ValuesIn(kRelayFaults),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
