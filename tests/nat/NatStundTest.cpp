// The NAT test against stund: the client in this test's own namespace, the STUN servers in
// a second one, and, for the NAT case, a masquerading router namespace between them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/StunMsg.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "tests/integration/OvracNetns.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
namespace fs = std::filesystem;

// Each wait of the NAT test; generous, so that a loaded machine loses no answer.
constexpr int kWaitMs = 2000;
// The tests are skipped, or handled as the CI macro decides, when this program isn't installed.
const char* const kStund = "/usr/sbin/stund";

// mkdtemp fills in the pattern in place and returns a pointer into it; the conversion to
// std::string copies the path before the local buffer goes away.
std::string mkdtempIn(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    return ::mkdtemp(pattern.data());
}

// Everything Ovrac logged under its home folder.
std::string logOf(const fs::path& home) {
    std::string all;
    std::error_code ec;
    // With the error code, a log folder that doesn't exist yet gives an empty result instead of an
    // exception, which matters because this is polled while Ovrac is still starting. Files come in
    // no fixed order, so callers should search the text and not rely on its sequence.
    for (const auto& entry : fs::recursive_directory_iterator(home / "log", ec)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// Tests the condition before the first sleep and once more after the last one. The limit counts
// sleeps and not the time spent in the condition: at the default there are 1000 rounds, and a
// condition that itself takes 200 ms stretches 20 s to about 220 s.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Gives the address in host order, which is why the tests apply ntohl to the g_client fields
// before comparing. The text must be a valid address, as the parse result is used unchecked.
uint32_t addressOf(const std::string& text) {
    return Ipv4Endpoint::parse(text, 0)->address;
}

// Four STUN server addresses: two stund instances, each on a primary and an alternate one.
const std::vector<std::string> kServerAddresses = {"10.231.42.11", "10.231.42.12", "10.231.42.13",
                                                   "10.231.42.14"};

// Builds the network a test needs out of namespaces and veth pairs. The test process is the
// client; other namespaces are reached by putting an nsenter prefix before a command. The order is
// fixed: links first, then startStund, which probes the servers across those links, then
// learnLocalAddress, which reads the finished interfaces.
class NatAgainstStund : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first, so that the links and routes added later land in a private namespace and
        // not in the machine's own network.
        WS_USE_PRIVATE_NETWORK();
        if (!fs::exists(kStund))
            WS_SKIP_UNLESS_CI("stund is not installed (scripts/install-deps)");
        ResetClientState();
        ResetInterfaceState();
        StunServers().clear();
        servers_ = makeNamespace();
        ASSERT_FALSE(servers_.empty());
    }

    // Ending the holder and stund processes also removes their namespaces, as a network namespace
    // goes away with its last user and takes its veth ends along.
    void TearDown() override {
        for (auto& p : processes_) {
            if (!p.exitCode()) {
                ::kill(p.pid(), SIGTERM);
                p.waitFor(5000);
            }
        }
        ResetClientState();
        ResetInterfaceState();
        StunServers().clear();
    }

    // A network namespace held by a sleeping process; its "nsenter" prefix.
    std::string makeNamespace() {
        // unshare replaces itself with sleep, so the pid of the child stays the pid of the holder,
        // and its /proc entry leads to the new namespace.
        auto holder =
            ChildProcess::spawn("/usr/bin/unshare", {"unshare", "--net", "--", "sleep", "600"});
        if (!holder)
            return {};
        // Read before the process object is moved into the list.
        const std::string pid = std::to_string(holder->pid());
        processes_.push_back(std::move(*holder));
        // Just after the spawn the child is still in the test's namespace. Entering it too early
        // would run the commands on the client's own network, so this waits until the two links
        // differ.
        const bool moved = WaitUntil([&] { return namespaceOf(pid) != namespaceOf("self"); });
        if (!moved)
            return {};
        // The trailing space lets a command be appended directly. An empty prefix means the test's
        // own namespace, but as a return value of this method it means failure.
        const std::string prefix = "nsenter --net=/proc/" + pid + "/ns/net ";
        // The loopback interface of a new namespace starts out down.
        return run(prefix + "ip link set lo up") ? prefix : std::string();
    }

    // The link target contains the namespace's number, so equal texts mean the same namespace.
    static std::string namespaceOf(const std::string& pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + pid + "/ns/net", ec).string();
    }

    // Goes through the shell, so quoting and && work. An nsenter prefix covers just the first
    // command of such a chain, which is why router commands are run one at a time.
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    // The server namespace gets the four STUN addresses on its end of a veth pair.
    void linkServers(const std::string& from, const std::string& fromAddress,
                     const std::string& ifName) {
        const std::string peer = ifName + "s";
        ASSERT_TRUE(run(from + "ip link add " + ifName + " type veth peer name " + peer));
        // The peer end is moved before it gets its addresses, because an interface loses its IP
        // settings when it changes namespace.
        ASSERT_TRUE(run(from + "ip link set " + peer + " netns " + pidOf(servers_)));
        ASSERT_TRUE(run(from + "ip addr add " + fromAddress + "/24 dev " + ifName));
        ASSERT_TRUE(run(from + "ip link set " + ifName + " up"));
        for (const std::string& a : kServerAddresses)
            ASSERT_TRUE(run(servers_ + "ip addr add " + a + "/24 dev " + peer));
        ASSERT_TRUE(run(servers_ + "ip link set " + peer + " up"));
    }

    static std::string pidOf(const std::string& nsenterPrefix) {
        // The 6 is the length of "/proc/": from "nsenter --net=/proc/1234/ns/net " this cuts out
        // "1234".
        const size_t begin = nsenterPrefix.find("/proc/") + 6;
        return nsenterPrefix.substr(begin, nsenterPrefix.find("/ns/") - begin);
    }

    // Needs the link to the servers to be up, because the probes below are sent from the test's
    // namespace.
    void startStund() {
        // Steps by two, so the first instance gets addresses 11 and 12 and the second 13 and 14,
        // each as primary and alternate.
        for (size_t k = 0; k + 1 < kServerAddresses.size(); k += 2) {
            const std::string ns = "--net=/proc/" + pidOf(servers_) + "/ns/net";
            auto p = ChildProcess::spawn(
                "/usr/bin/nsenter",
                {"nsenter", ns, kStund, "-h", kServerAddresses[k], "-a", kServerAddresses[k + 1]});
            ASSERT_TRUE(p);
            processes_.push_back(std::move(*p));
        }
        // Four addresses with two ports make eight endpoints, and all must answer before the test
        // goes on; otherwise a slow start would look like a NAT that drops packets.
        for (const std::string& a : kServerAddresses) {
            for (uint16_t port : {uint16_t{3478}, uint16_t{3479}}) {
                ASSERT_TRUE(WaitUntil([&] {
                    return answers({addressOf(a), port});
                })) << a
                    << ":" << port << " answers";
            }
        }
        g_client.conf.stunServers = kServerAddresses;
    }

    // One binding request from a fresh socket gets a binding response.
    static bool answers(const Ipv4Endpoint& server) {
        // A new socket for each probe means that a late answer to an earlier probe isn't taken for
        // this one.
        auto s = UdpSocket::bound({0, 0});
        if (!s)
            return false;
        s->sendTo(BuildStunBindingRequest(NewStunTransactionId()), server);
        std::array<uint8_t, 600> buffer{};
        const auto got = s->receiveFrom(buffer, 200);
        return got && ParseStunMsg(std::span(buffer.data(), got->size)).has_value();
    }

    // Reads the interfaces and picks the local address, as the interface watch does.
    void learnLocalAddress() { ASSERT_GT(CheckNewNic(), 0); }

    // Client 10.231.41.2 -> router 10.231.41.1 | masquerade as 10.231.42.1 -> servers.
    void buildMasqueradingRouter() {
        // The router needs a namespace of its own, since the address rewriting has to happen
        // between client and servers.
        const std::string router = makeNamespace();
        ASSERT_FALSE(router.empty());
        ASSERT_TRUE(run("ip link add natc type veth peer name natr"));
        ASSERT_TRUE(run("ip link set natr netns " + pidOf(router)));
        ASSERT_TRUE(run("ip addr add 10.231.41.2/24 dev natc && ip link set natc up"));
        // Possible only once natc is up with its address, because the gateway must be reachable on
        // a connected network.
        ASSERT_TRUE(run("ip route add default via 10.231.41.1"));
        ASSERT_TRUE(run(router + "ip addr add 10.231.41.1/24 dev natr"));
        ASSERT_TRUE(run(router + "ip link set natr up"));
        linkServers(router, "10.231.42.1", "natw");
        // Forwarding is a setting of each namespace and has to be turned on in the router's.
        ASSERT_TRUE(run(router + "sysctl -w net.ipv4.ip_forward=1"));
        ASSERT_TRUE(run(router + "nft add table ip nat"));
        // The single quotes keep the shell from treating the semicolon as the end of the command.
        ASSERT_TRUE(run(
            router + "nft add chain ip nat post '{ type nat hook postrouting priority 100 ; }'"));
        ASSERT_TRUE(run(router + "nft add rule ip nat post oifname natw masquerade"));
    }

    std::string servers_;
    // Holds both namespace holders and stund instances for the teardown to end.
    std::vector<ChildProcess> processes_;
};

// Client and servers share one network, so the address the servers report equals the local one,
// and that is what marks the absence of NAT.
TEST_F(NatAgainstStund, OpenNetworkIsNoNat) {
    linkServers("", "10.231.42.1", "nat0");
    // Must precede learnLocalAddress, as the gateway is checked after it. One of the server
    // addresses serves as gateway.
    ASSERT_TRUE(run("ip route add default via 10.231.42.11"));
    startStund();
    learnLocalAddress();
    EXPECT_EQ(ntohl(g_client.localIp), addressOf("10.231.42.1"));
    EXPECT_EQ(DefaultGatewayText(), "10.231.42.11");

    NatTestReport report;
    EXPECT_EQ(GetNatType({kWaitMs}, &report), NAT_NONE_OR_UPNP);
    ASSERT_TRUE(report.wanAddress);
    EXPECT_EQ(report.wanAddress->address, addressOf("10.231.42.1"));
    EXPECT_EQ(ntohl(g_client.wanIp), addressOf("10.231.42.1"));
    EXPECT_EQ(report.answersAtFirstPort, kServerAddresses.size());
    for (size_t i = 0; i < kServerAddresses.size(); ++i) {
        EXPECT_NE(report.ports.Q[i], 0) << "server " << i << " answered at its second port";
    }
    for (size_t i = 0; i < kServerAddresses.size(); ++i) {
        // Without translation the port a server sees is the one the socket is bound to.
        EXPECT_EQ(report.ports.R[i], report.ports.testLocalPorts[i]) << "test socket " << i;
    }
    // Now that the WAN address is the local one, the next test sends nothing.
    EXPECT_EQ(GetNatType({kWaitMs}), NAT_NONE_OR_UPNP);
}

// The router gives the client's socket one outside port whichever server it talks to, so the four
// reported ports must agree, while the WAN address differs from the local one.
TEST_F(NatAgainstStund, MasqueradeKeepsOneMapping) {
    buildMasqueradingRouter();
    startStund();
    learnLocalAddress();
    EXPECT_EQ(ntohl(g_client.localIp), addressOf("10.231.41.2"));

    NatTestReport report;
    EXPECT_EQ(GetNatType({kWaitMs}, &report), NAT_SAME_MAPPING);
    ASSERT_TRUE(report.wanAddress);
    EXPECT_EQ(report.wanAddress->address, addressOf("10.231.42.1")) << "the router's address";
    EXPECT_EQ(ntohl(g_client.wanIp), addressOf("10.231.42.1"));
    EXPECT_EQ(report.answersAtFirstPort, kServerAddresses.size());
    // Checked on its own because four zeros, meaning no answers, would also pass the comparison
    // below.
    EXPECT_NE(report.ports.P[0], 0);
    for (size_t i = 1; i < kServerAddresses.size(); ++i)
        EXPECT_EQ(report.ports.P[i], report.ports.P[0]);
}

// Uses the same router as the test before, where four answers give NAT_SAME_MAPPING; here two
// answers must not be enough for that conclusion, though they do yield the WAN address.
TEST_F(NatAgainstStund, FewerThanThreeAnswersIsUnpredictable) {
    buildMasqueradingRouter();
    startStund();
    learnLocalAddress();
    // Only the first two servers are asked.
    g_client.conf.stunServers = {kServerAddresses[0], kServerAddresses[1]};
    NatTestReport report;
    EXPECT_EQ(GetNatType({kWaitMs}, &report), NAT_UNPREDICTABLE);
    EXPECT_EQ(report.answersAtFirstPort, 2u);
    ASSERT_TRUE(report.wanAddress) << "the WAN address is still learned";
    EXPECT_EQ(report.wanAddress->address, addressOf("10.231.42.1"));
}

// Ovrac itself: its interface watch runs the NAT test at start and logs the result.
TEST_F(NatAgainstStund, OvracLearnsItsNatTypeAtStart) {
    buildMasqueradingRouter();
    startStund();
    const fs::path home = fs::path(mkdtempIn("ovracnat"));
    const fs::path runtime = fs::path(mkdtempIn("ovracnatrun"));
    // Set before the spawn so that Ovrac inherits them. It also inherits this namespace and so
    // sits behind the router.
    setenv("OSTREL_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before Ovrac starts.
    std::ofstream(home / "debug.conf") << "LogMsgDestination:2;LogMsgLevel:0x40;";
    std::ofstream conf(home / "ovrac.conf");
    conf << "[STUN]\n";
    for (size_t i = 0; i < kServerAddresses.size(); ++i)
        conf << "Server" << i + 1 << "=" << kServerAddresses[i] << "\n";
    // Closed here so that the whole server list is on disk when Ovrac reads it.
    conf.close();

    const fs::path ovrac = fs::path(WS_BIN_DIR) / "Ovrac_1";
    auto process = ChildProcess::spawn(ovrac, {ovrac.string()});
    ASSERT_TRUE(process);
    // The outcome is kept and checked later, so that a failure doesn't skip shutting Ovrac down or
    // removing the folders.
    const bool learned = WaitUntil(
        [&] { return logOf(home).find("updated nat type = 3") != std::string::npos; }, 60000);
    auto link = UdpSocket::bound({Ipv4Endpoint::kLoopback, 0});
    ASSERT_TRUE(link);
    link->sendTo(MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish(),
                 Ipv4Endpoint::loopback(6037));
    // Ovrac gets 20 s to act on the close request before it is killed; in that case the code stays
    // empty and the comparison with 240 fails.
    const auto code = process->waitFor(20000);
    if (!code)
        ::kill(process->pid(), SIGKILL);
    // Read after the process has ended, so its last lines are included, and before the folder is
    // deleted.
    const std::string log = logOf(home);
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(runtime, ec);
    EXPECT_TRUE(learned) << log;
    EXPECT_NE(log.find("Updated local_ip = 0x229e70a"), std::string::npos)
        << "10.231.41.2 in network order";
    EXPECT_EQ(code, std::optional<int>(240));
}

}  // namespace
