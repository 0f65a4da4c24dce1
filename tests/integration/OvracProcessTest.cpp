/*
 * Tests the life of Ovrac_1 from outside: how it starts, picks and publishes its link port,
 * registers a viewer, logs, and ends. The fixture gives each test fresh home and runtime folders
 * and points the environment at them, and the test then spawns the process and talks to it over
 * loopback UDP. Most tests repeat the registration until it is answered, since a datagram sent
 * before the port is bound is lost, and finish with a close request that must give exit code 240.
 * The last tests drive the same process through the viewer's own OvraLink.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/LinkPortFile.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "tests/integration/OvracNetns.h"
#include "tests/support/UdpPorts.h"
#include "viewer/connections/OvraLink.h"

namespace {

using namespace ws::ovra;
using ws::connections::CloseOldOvracOptions;
using ws::connections::CloseOldOvracResult;
using ws::connections::OvraLink;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
const fs::path kOvrac = fs::path(WS_BIN_DIR) / "Ovrac_1";

// Tells Ovrac which port the viewer listens on, as a 16-bit big-endian value: 6038 goes out as the
// bytes 0x17 0x96.
Bytes registrationFor(uint16_t port) {
    return MessageBuilder(OVRA_MSG_SYN_REQ).be16Var(OVRA_VAR_LISTEN_PORT, port).finish();
}
Bytes closeRequest() {
    return MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish();
}

// A file that cannot be opened gives an empty string. Reading to the end of the stream also suits
// /proc files, whose reported size is 0.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test runs Ovrac_1 in a network namespace of its own, with its own folders.
class OvracProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        home_ = makeTempDir("ovrachome");
        runtime_ = makeTempDir("ovracrun");
        // The process finds its folders through these two variables, so they have to be set before
        // start().
        setenv("OSTREL_HOME", home_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        // Still running here means that a test stopped early at a failed assertion. The process is
        // killed before its folders are removed.
        if (ovrac_ && !ovrac_->exitCode()) {
            kill(ovrac_->pid(), SIGKILL);
            ovrac_->waitFor(kWaitMs);
        }
        std::error_code ec;
        if (!home_.empty())
            fs::remove_all(home_, ec);
        if (!runtime_.empty())
            fs::remove_all(runtime_, ec);
    }
    static fs::path makeTempDir(const std::string& name) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        return mkdtemp(pattern.data());
    }
    // Has to come before start(), so that the process finds the log settings when it comes up.
    void writeDebugConf(const std::string& text) { std::ofstream(home_ / "debug.conf") << text; }
    void start(std::vector<std::string> args = {}) {
        // The program's own path goes in front as argv[0], so a test lists just the real
        // arguments.
        args.insert(args.begin(), kOvrac.string());
        ovrac_ = ChildProcess::spawn(kOvrac, args);
        ASSERT_TRUE(ovrac_);
    }
    // Sends the registration from viewer until Ovrac answers on linkPort.
    std::optional<Bytes> registerWith(UdpSocket& viewer, uint16_t linkPort) {
        // At most 100 rounds, each waiting up to 100 ms for the answer, which makes 10 seconds in
        // all.
        for (int i = 0; i < kWaitMs / 100; ++i) {
            viewer.sendTo(registrationFor(viewer.localEndpoint().port),
                          Ipv4Endpoint::loopback(linkPort));
            if (auto r = receive(viewer, 100))
                return r;
            // If the process has already ended no answer can come, so the wait is cut short.
            if (ovrac_->waitFor(0))
                return std::nullopt;
        }
        return std::nullopt;
    }
    // Returns one datagram cut to its real size, or nothing when the time runs out; the sender is
    // filled in only when a datagram arrived.
    static std::optional<Bytes> receive(UdpSocket& s, int timeoutMs, Ipv4Endpoint* from = nullptr) {
        Bytes buffer(8192);
        auto got = s.receiveFrom(buffer, timeoutMs);
        if (!got)
            return std::nullopt;
        if (from)
            *from = got->source;
        buffer.resize(got->size);
        return buffer;
    }
    // Port 0 lets the system choose a free one. If binding fails, the test is marked as failed and
    // gets an unbound socket.
    static UdpSocket viewerSocket(uint16_t port = 6038) {
        auto s = UdpSocket::bound(Ipv4Endpoint::loopback(port));
        EXPECT_TRUE(s);
        return s ? std::move(*s) : UdpSocket();
    }

    fs::path home_;
    fs::path runtime_;
    std::optional<ChildProcess> ovrac_;
};

TEST_F(OvracProcess, RegistersAndEndsWithExitCode240OnTheCloseRequest) {
    UdpSocket viewer = viewerSocket();
    start();
    const auto ack = registerWith(viewer, 6037);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, MessageBuilder(OVRA_MSG_SYN_REP).finish());
    const fs::path pidFile = runtime_ / "Ovrac_1.pid";
    EXPECT_EQ(ws::platform::readPidFile(pidFile), ovrac_->pid());

    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
    Ipv4Endpoint from;
    const auto reply = receive(viewer, kWaitMs, &from);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, MessageBuilder(OVRA_MSG_CLOSE_REP).byteVar(1, 0).byteVar(9, 0).finish());
    // The reply has to come from the link port itself, not from some other socket of the process.
    EXPECT_EQ(from, Ipv4Endpoint::loopback(6037));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    EXPECT_FALSE(fs::exists(pidFile));
    EXPECT_TRUE(UdpSocket::bound(Ipv4Endpoint::loopback(6037)));  // its sockets are closed
}

// The local UDP endpoints of this network namespace (address, port).
std::vector<Ipv4Endpoint> udpSockets() {
    std::vector<Ipv4Endpoint> out;
    std::istringstream table(readFile("/proc/net/udp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned index = 0, address = 0, port = 0;
        // The address and port are in hexadecimal. A line that does not yield all three fields is
        // passed over.
        if (std::sscanf(line.c_str(), " %u: %8X:%4X", &index, &address, &port) == 3) {
            out.push_back({ntohl(address), static_cast<uint16_t>(port)});
        }
    }
    return out;
}

// Ovrac names its link ports for the viewer that started it, in a file that only its user
// can have written, and holds no socket on all addresses while no server is configured.
TEST_F(OvracProcess, NamesItsLinkPortsAndListensOnThisHostOnly) {
    // Occupying the first port makes Ovrac move to another, so the port file has to name the one
    // really in use and not just the usual one.
    auto squatter = UdpSocket::bound(Ipv4Endpoint::loopback(6037));
    ASSERT_TRUE(squatter);
    UdpSocket viewer = viewerSocket();
    start();
    const fs::path portFile = runtime_ / "Ovrac_1.port";
    std::optional<ws::platform::LinkPorts> ports;
    // The file appears some time after the spawn, so it is polled every 20 ms for up to 10
    // seconds.
    for (int i = 0; i < kWaitMs / 20 && !ports; ++i) {
        ports = ws::platform::readLinkPortFile(portFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->pid, ovrac_->pid());
    EXPECT_EQ(ports->link, 6137);  // 6037 was taken
    EXPECT_NE(ports->reply, 0);
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link in this place would not pass on the mode
    // of its target.
    ASSERT_EQ(lstat(portFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An answer on the published port proves that the file names a socket that is really served.
    ASSERT_TRUE(registerWith(viewer, ports->link));
    // Only the cameras' start-up notices are heard from the network (they are broadcast to
    // port 11109 of every host); without an interface there is no LAN search socket.
    for (const Ipv4Endpoint& socket : udpSockets()) {
        if (socket.port == 11109)
            EXPECT_EQ(socket.address, 0u);
        else
            EXPECT_EQ(socket.address, Ipv4Endpoint::kLoopback) << "port " << socket.port;
    }
    const auto all = udpSockets();
    // The reply port from the file must also be a bound loopback socket, not merely a number other
    // than zero.
    EXPECT_NE(std::find(all.begin(), all.end(), Ipv4Endpoint::loopback(ports->reply)), all.end());

    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(ports->link));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    EXPECT_FALSE(fs::exists(portFile));
}

// Settings files that cannot be read count as missing: Ovrac starts and links all the same.
TEST_F(OvracProcess, StartsWhenItsConfigurationFilesCannotBeRead) {
    // A directory under the file's name cannot be read as a file even by root, whom permission
    // bits would not stop.
    fs::create_directory(home_ / "ovrac.conf");
    fs::create_directory(home_ / "debug.conf");
    UdpSocket viewer = viewerSocket();
    start();
    ASSERT_TRUE(registerWith(viewer, 6037));
    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
}

TEST_F(OvracProcess, SigtermEndsItLikeTheCloseRequest) {
    UdpSocket viewer = viewerSocket();
    start();
    ASSERT_TRUE(registerWith(viewer, 6037));
    kill(ovrac_->pid(), SIGTERM);
    // Dying from the signal itself would not give 240, so this shows that SIGTERM is handled and
    // leads to the ordinary end.
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    EXPECT_TRUE(UdpSocket::bound(Ipv4Endpoint::loopback(6037)));
}

TEST_F(OvracProcess, TakesTheNextFreeLinkPortHundredApart) {
    auto taken1 = UdpSocket::bound(Ipv4Endpoint::loopback(6037));
    auto taken2 = UdpSocket::bound(Ipv4Endpoint::loopback(6137));
    ASSERT_TRUE(taken1 && taken2);
    UdpSocket viewer = viewerSocket();
    start();
    // With 6037 and 6137 taken, the third candidate is 6237.
    ASSERT_TRUE(registerWith(viewer, 6237));
    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(6237));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
}

TEST_F(OvracProcess, EndsWithExitCode5WhenAllElevenLinkPortsAreTaken) {
    std::vector<UdpSocket> taken;
    // Eleven ports, from 6037 in steps of 100 up to 6037 + 10 * 100 = 7037.
    for (uint16_t port = 6037; port <= 7037; port += 100) {
        auto s = UdpSocket::bound(Ipv4Endpoint::loopback(port));
        ASSERT_TRUE(s);
        // The sockets are kept in the vector because each port would be free again as soon as its
        // socket was destroyed.
        taken.push_back(std::move(*s));
    }
    start();
    // Nothing is sent to the process: it has to give up by itself, with a code other than the 240
    // of an ordinary end.
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 5);
}

TEST_F(OvracProcess, DropsMalformedDatagramsAndKeepsRunning) {
    writeDebugConf("LogMsgDestination:2;LogMsgLevel:0x4;");
    UdpSocket viewer = viewerSocket();
    start();
    ASSERT_TRUE(registerWith(viewer, 6037));
    // In the 12-byte messages the length field should be 8, the bytes that follow it; two entries
    // claim 9 and 7 instead. Another gives its variable 5 value bytes although 4 remain. The two
    // built messages are well formed but name the channels 16 and 255, and the last entry is
    // simply far too long.
    const std::vector<Bytes> malformed = {
        {0xAB},
        {0xAB, 0xCE, 0x00, 0x08, 0x01, 0xF0, 0x01, 0x01, 0x00, 0xFE, 0x01, 0x00},
        {0xAB, 0xCD, 0x00, 0x09, 0x01, 0xF0, 0x01, 0x01, 0x00, 0xFE, 0x01, 0x00},
        {0xAB, 0xCD, 0x00, 0x07, 0x01, 0xF0, 0x01, 0x01, 0x00, 0xFE, 0x01, 0x00},
        {0xAB, 0xCD, 0x00, 0x08, 0x02, 0xF0, 0x01, 0x01, 0x00, 0xFE, 0x01, 0x00},
        {0xAB, 0xCD, 0x00, 0x08, 0x01, 0xF0, 0x01, 0x05, 0x00, 0xFE, 0x01, 0x00},
        MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(1, 16).finish(),
        MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(1, 255).finish(),
        Bytes(9000, 0xAB),
    };
    for (const Bytes& b : malformed)
        viewer.sendTo(b, Ipv4Endpoint::loopback(6037));
    EXPECT_FALSE(receive(viewer, 500));  // never answered
    // Several entries are damaged close requests, so a process that had accepted one of them would
    // have ended by now.
    EXPECT_FALSE(ovrac_->waitFor(0));
    // Being alive is not enough: a new registration shows that the link still works after the bad
    // input.
    ASSERT_TRUE(registerWith(viewer, 6037));
    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    // Collected after the process has ended, when nothing more can be added to the log.
    std::string log;
    for (const auto& e : fs::recursive_directory_iterator(home_ / "log")) {
        if (e.is_regular_file())
            log += readFile(e.path());
    }
    EXPECT_NE(log.find("Incorrect Magic ID = 0xab 0xce"), std::string::npos);
    EXPECT_NE(log.find("fetch variables failed"), std::string::npos);
}

TEST_F(OvracProcess, IgnoresADatagramFromANonLoopbackAddress) {
    writeDebugConf("LogMsgDestination:2;LogMsgLevel:0x8;");
    // A veth pair inside this test's own namespace gives a local non-loopback address.
    if (std::system("ip link add ovt0 type veth peer name ovt1 >/dev/null 2>&1 && "
                    "ip addr add 10.231.7.1/24 dev ovt0 && ip link set ovt0 up && "
                    "ip link set ovt1 up") != 0) {
        WS_SKIP_UNLESS_CI("cannot create a veth pair");
    }
    auto foreign = UdpSocket::bound({0x0AE70701, 0});  // 10.231.7.1
    ASSERT_TRUE(foreign);
    UdpSocket viewer = viewerSocket();
    start();
    ASSERT_TRUE(registerWith(viewer, 6037));
    // Both datagrams are well formed and differ from the viewer's own in the source address alone,
    // so that must be the reason for dropping them.
    foreign->sendTo(registrationFor(6038), Ipv4Endpoint::loopback(6037));
    foreign->sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
    EXPECT_FALSE(receive(*foreign, 500));
    // Had the foreign close request been obeyed, the process would have ended.
    EXPECT_FALSE(ovrac_->waitFor(0));
    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    std::string log;
    for (const auto& e : fs::recursive_directory_iterator(home_ / "log"))
        log += readFile(e.path());
    EXPECT_NE(log.find("Drop datagram from 0xae70701"), std::string::npos);
}

TEST_F(OvracProcess, TheCommandLineNamesTheViewerPort) {
    struct Case {
        std::vector<std::string> args;
        uint16_t statusPort;
    };
    // "1024" and "abc" are not taken as a viewer port and leave the default 6038, while 31000 is
    // used. The second argument of the last case does not change the port.
    const Case cases[] = {
        {{}, 6038},
        {{"1024"}, 6038},
        {{"abc"}, 6038},
        {{"31000"}, 31000},
        {{"31000", "1234567890123456"}, 31000},
    };
    for (const auto& c : cases) {
        // Unasked messages (the offline status after a failed PLAY) go to the viewer port.
        UdpSocket statusSink = viewerSocket(c.statusPort);
        // The requests come from a separate socket that does not register. A status on the sink
        // can therefore be owed only to the port from the command line or the default.
        UdpSocket requester = viewerSocket(0);
        start(c.args);
        Bytes play =
            MessageBuilder(OVRA_MSG_PLAY_REQ).byteVar(1, 0).textVar(2, "001002003").finish();
        std::optional<Bytes> status;
        // The first requests may be sent before the process listens, so the PLAY is repeated until
        // the status arrives, for at most 100 rounds.
        for (int i = 0; i < 100 && !status; ++i) {
            requester.sendTo(play, Ipv4Endpoint::loopback(6037));
            status = receive(statusSink, 100);
        }
        ASSERT_TRUE(status) << c.statusPort;
        // The message type is the sixth byte, right in front of the variables.
        EXPECT_EQ((*status)[5], OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP);
        requester.sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
        // The process has to be gone before the next case starts, because every case expects the
        // link port 6037.
        EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    }
}

TEST_F(OvracProcess, LogsByClassIntoHourlyFilesAndNeverAPassword) {
    writeDebugConf("LogMsgDestination:2;LogMsgLevel:0x20040;");  // information and packet dumps
    UdpSocket viewer = viewerSocket();
    start();
    ASSERT_TRUE(registerWith(viewer, 6037));
    viewer.sendTo(MessageBuilder(OVRA_MSG_PLAY_REQ)
                      .byteVar(1, 1)
                      .textVar(2, "001002003")
                      .textVar(3, "Pa55word")
                      .finish(),
                  Ipv4Endpoint::loopback(6037));
    // The close request waits until something has come back, so that the PLAY is handled before
    // the process ends.
    ASSERT_TRUE(receive(viewer, kWaitMs));
    viewer.sendTo(closeRequest(), Ipv4Endpoint::loopback(6037));
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);

    // The log of an hour lies in a folder named after the day: at 14:30 on 1 January 2026 it is
    // log/20260101/2026010114.log, in local time.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16], hour[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    std::strftime(hour, sizeof hour, "%Y%m%d%H.log", &tm);
    int dumps = 0;
    std::string everything;
    for (const auto& e : fs::recursive_directory_iterator(home_ / "log")) {
        if (!e.is_regular_file())
            continue;
        const std::string content = readFile(e.path());
        everything += content;
        // Checked in each file, the packet dumps included, since a dump of the PLAY message is
        // where the password could most easily turn up.
        EXPECT_EQ(content.find("Pa55word"), std::string::npos) << e.path();
        if (e.path().extension() == ".pkt") {
            ++dumps;
            // Dumps must be readable and writable by their owner alone, mode 0600.
            EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_EQ(dumps, 3);  // registration, PLAY, close
    const std::string log = readFile(home_ / "log" / day / hour);
    EXPECT_NE(log.find("RECVD OSR SYN, OSR listening on port 6038"), std::string::npos);
    EXPECT_EQ(log.find("Recvd Ostrel msg type"), std::string::npos);  // class 0x10 is off
    // The camera id travelled in the same PLAY as the password. Finding it shows that the message
    // was logged and that the password was left out on purpose.
    EXPECT_NE(everything.find("001002003"), std::string::npos);
}

TEST_F(OvracProcess, TheViewerLinkRegistersAndClosesOvrac) {
    start();
    // Connect is called once below, without a loop that repeats it, so the link port has to be
    // bound first.
    for (int waited = 0; waited < kWaitMs && !wstest::UdpPortBound(6037); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    OvraLink link;
    link.Init();
    link.Connect("127.0.0.1", 6037);
    EXPECT_TRUE(link.registered());
    EXPECT_EQ(link.boundPort(), 6038);
    EXPECT_GT(link.SendCLOSE(0), 0);
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    link.CloseSocket();
}

TEST_F(OvracProcess, CloseOldOvracUsesTheCloseRequestFirst) {
    UdpSocket viewer = viewerSocket();
    start();
    ASSERT_TRUE(registerWith(viewer, 6037));
    CloseOldOvracOptions options;
    options.ovracExe = kOvrac;
    options.portFile = runtime_ / "Ovrac_1.port";
    options.pidFile = runtime_ / "Ovrac_1.pid";
    // SIGTERM would give exit code 240 as well, so it is this result that tells a close by request
    // from one by signal.
    EXPECT_EQ(OvraLink::CloseOldOvrac(options), CloseOldOvracResult::Closed);
    EXPECT_EQ(ovrac_->waitFor(kWaitMs), 240);
    // With the process gone, a second call has nothing left to close and must report that instead
    // of an error.
    EXPECT_EQ(OvraLink::CloseOldOvrac(options), CloseOldOvracResult::NotRunning);
}

TEST_F(OvracProcess, CloseOldOvracSignalsOnlyAVerifiedProcess) {
    // /bin/sleep may be a symbolic link, while a running process is known by the resolved path of
    // its program.
    const fs::path sleepExe = fs::canonical("/bin/sleep");
    auto other = ChildProcess::spawn(sleepExe, {"sleep", "60"});
    ASSERT_TRUE(other);
    // Right after the spawn the child may not have changed into sleep yet. Going on too early
    // would make the later check of its program fail.
    for (int i = 0; i < 200 && !ws::platform::isProcessOf(other->pid(), sleepExe); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const fs::path pidFile = runtime_ / "Ovrac_1.pid";
    std::ofstream(pidFile) << other->pid() << "\n";
    fs::permissions(pidFile, fs::perms::owner_read | fs::perms::owner_write);
    CloseOldOvracOptions options;
    options.pidFile = pidFile;
    // sleep does not answer a close request, so a short wait is enough before the signal.
    options.closeWaitMs = 300;
    options.terminateWaitMs = kWaitMs;
    // The PID file names a process that is not Ovrac_1: it is left alone.
    options.ovracExe = kOvrac;
    EXPECT_EQ(OvraLink::CloseOldOvrac(options), CloseOldOvracResult::NotRunning);
    // Still running, so no signal was sent on the word of the PID file alone.
    EXPECT_FALSE(other->waitFor(0));
    // A verified process that ignores the close request gets SIGTERM.
    options.ovracExe = sleepExe;
    EXPECT_EQ(OvraLink::CloseOldOvrac(options), CloseOldOvracResult::Terminated);
    // sleep does not handle the signal, so it dies from it and the code is 128 + 15 = 143.
    EXPECT_EQ(other->waitFor(kWaitMs), 128 + SIGTERM);
}

}  // namespace
