// The LAN search on a network of the test's own: this process in one namespace, the
// simulated cameras in another, joined by a veth pair whose ends carry the broadcasts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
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

#include "OvracNetns.h"
#include "platform/Process.h"
#include "viewer/connections/LanDiscovery.h"

namespace ws {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

// Polls about every 20 ms. The limit counts the sleeps and not the time spent in the condition, so
// a slow condition stretches the real wait.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the last sleep, so a condition met during it still counts. With a limit
    // of 0 this is the single check.
    return condition();
}

// A file that cannot be opened gives no lines. A last line still being written is returned as far
// as it goes, so callers that poll must read again.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Compares whole lines, so a text that is merely the beginning of a longer line does not count.
int Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// The network is held by a sleeping process: the cameras join its namespace, and stopping and
// replacing them leaves the namespace and its addresses in place.
class LanDiscoveryNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come first, because the ip commands below add an interface and a default route to
        // whatever network this process is in.
        WS_USE_PRIVATE_NETWORK();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ws-lan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // unshare replaces itself with sleep, so the process id stays the same and
        // /proc/<pid>/ns/net names the new namespace. The 600 seconds bound how long it lingers if
        // the test process dies.
        holder_ =
            ChildProcess::spawn("/usr/bin/unshare", {"unshare", "--net", "--", "sleep", "600"});
        ASSERT_TRUE(holder_);
        const std::string pid = std::to_string(holder_->pid());
        // spawn can return before unshare has switched. Until then the id still leads to this
        // process's own namespace, and lds1 would be moved nowhere.
        ASSERT_TRUE(WaitUntil([&] { return NamespaceOf(pid) != NamespaceOf("self"); }));
        // nsenter covers a single command, so the prefix is repeated after each && that continues
        // on the cameras' side.
        const std::string inCameras = "nsenter --net=/proc/" + pid + "/ns/net ";
        // Each side's default route is its veth end, where the limited broadcast goes.
        ASSERT_EQ(
            std::system(("ip link add lds0 type veth peer name lds1 && "
                         "ip link set lds1 netns " +
                         pid +
                         " && ip addr add 10.231.9.1/24 dev lds0 && ip link set lds0 up && "
                         "ip route add default dev lds0 && " +
                         inCameras + "ip link set lo up && " + inCameras +
                         "ip addr add 10.231.9.2/24 dev lds1 && " + inCameras +
                         "ip link set lds1 up && " + inCameras + "ip route add default dev lds1")
                            .c_str()),
            0);
        camerasNamespace_ = "/proc/" + pid + "/ns/net";
    }

    // Also runs after SetUp has failed part way, hence the checks for processes that were not
    // started. The cameras go before the holder of their network.
    void TearDown() override {
        if (cameras_) {
            ::kill(cameras_->pid(), SIGTERM);
            // Waiting lets the simulator finish with its log before the folder is removed.
            cameras_->waitFor(5000);
        }
        if (holder_) {
            ::kill(holder_->pid(), SIGTERM);
            holder_->waitFor(5000);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The link's text identifies the namespace, so two processes share a network when their texts
    // are equal.
    static std::string NamespaceOf(const std::string& pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + pid + "/ns/net", ec).string();
    }

    // The simulator has bound its port once its log exists.
    void StartCameras(const std::vector<std::string>& devices,
                      const std::string& logName = "cameras.log") {
        // Set before log() is used, since the path is built from it. A second start within a test
        // needs a new name: the old log would satisfy the wait below before the new simulator
        // listens.
        logName_ = logName;
        std::vector<std::string> args{"nsenter",
                                      "--net=" + camerasNamespace_,
                                      "/usr/bin/python3",
                                      std::string(WS_PEERS_DIR) + "/lan_camera_sim.py",
                                      "--log",
                                      log().string()};
        for (const std::string& device : devices) {
            args.insert(args.end(), {"--device", device});
        }
        cameras_ = ChildProcess::spawn("/usr/bin/nsenter", args);
        ASSERT_TRUE(cameras_);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(log()); })) << "the cameras listen";
    }

    fs::path log() const { return folder_ / logName_; }

    fs::path folder_;
    std::string logName_ = "cameras.log";
    std::string camerasNamespace_;
    std::optional<ChildProcess> holder_;
    std::optional<ChildProcess> cameras_;
};

TEST_F(LanDiscoveryNetwork, CamerasThatAnswerAreListedAndAcknowledged) {
    StartCameras(
        {"mac=00:1a:2b:3c:4d:01,name=Hall,ip=10.231.9.2,model=21,poe=0,brand=3,"
         "second=8000,web=8081,answers=2",
         "mac=00:1a:2b:3c:4d:02,name=Yard,ip=10.231.9.3,model=19,poe=1,brand=5,"
         "second=9000,web=0,compressed=1"});
    // Declared before the discovery, which keeps a pointer to it, and so destroyed after it.
    HeadlessMessageBoxService boxes;
    LanDiscovery discovery(&boxes);
    ASSERT_EQ(discovery.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto devices = discovery.Devices();
        // Both address replies arrived (the cameras answer in no fixed order).
        return devices.size() == 2 && devices[0].secondPort != 0 && devices[1].secondPort != 0;
    })) << discovery.Count()
        << " devices";
    discovery.Stop();
    EXPECT_FALSE(discovery.Running());
    EXPECT_TRUE(boxes.texts().empty());

    auto devices = discovery.Devices();
    // Sorted by name because the order of the list depends on who answered first.
    std::sort(devices.begin(), devices.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(devices[0].name, "Hall");
    EXPECT_EQ(devices[0].AddressText(), "10.231.9.2");
    // The model number is mapped, not copied: 21 becomes kind 22 here, and the yard camera's 19
    // becomes 21.
    EXPECT_EQ(devices[0].modelKind, 22);
    EXPECT_EQ(devices[0].brand, 3);
    EXPECT_EQ(devices[0].secondPort, 8000);
    EXPECT_EQ(devices[0].webPort, 8081);
    EXPECT_EQ(devices[1].name, "Yard");
    EXPECT_EQ(devices[1].AddressText(), "10.231.9.3");
    EXPECT_EQ(devices[1].modelKind, 21);
    EXPECT_EQ(devices[1].secondPort, 9000);
    EXPECT_EQ(devices[1].webPort, 0);

    // Three searches; every device reply taken is acknowledged three times.
    std::vector<std::string> heard;
    // The result is ignored on purpose: after a timeout the checks below report which count is
    // off. Waiting for multiples of 3 avoids reading the log in the middle of a group of
    // acknowledgements.
    WaitUntil([&] {
        heard = Lines(log());
        return Count(heard, "search") == 3 && Count(heard, "ack 00:1a:2b:3c:4d:01 2") % 3 == 0 &&
               Count(heard, "ack 00:1a:2b:3c:4d:02 2") % 3 == 0;
    });
    EXPECT_EQ(Count(heard, "search"), 3);
    for (const char* ack : {"ack 00:1a:2b:3c:4d:01 2", "ack 00:1a:2b:3c:4d:02 2"}) {
        SCOPED_TRACE(ack);
        const int acks = Count(heard, ack);
        // Needed beside the remainder check, since a count of 0 is a multiple of 3 as well.
        EXPECT_GE(acks, 3);
        EXPECT_EQ(acks % 3, 0);
    }
    // The hall camera is set to answers=2, so 3 searches bring at most 6 replies, and 3
    // acknowledgements for each make 18.
    EXPECT_LE(Count(heard, "ack 00:1a:2b:3c:4d:01 2"), 3 * 3 * 2);

    // A new search lists only what answers to it: the yard camera alone, once its address
    // reply is in.
    ::kill(cameras_->pid(), SIGTERM);
    // The old simulator must be gone before the next one binds the same port in the same
    // namespace.
    ASSERT_TRUE(cameras_->waitFor(5000));
    cameras_.reset();
    StartCameras({"mac=00:1a:2b:3c:4d:02,name=Yard,ip=10.231.9.3,model=19,poe=1,brand=5,"
                  "second=9000,web=0,compressed=1"},
                 "yard.log");
    // The same object is started again on purpose: Hall is still in its list from the first search
    // and must disappear.
    ASSERT_EQ(discovery.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto listed = discovery.Devices();
        return !listed.empty() && listed[0].secondPort != 0;
    }));
    discovery.Stop();
    const auto listed = discovery.Devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Yard");
}

TEST_F(LanDiscoveryNetwork, ATakenPortIsShownAndTheSearchEndsEmpty) {
    auto taken = platform::UdpSocket::bound({0, LanDiscovery::kPort});  // no address reuse
    ASSERT_TRUE(taken);
    HeadlessMessageBoxService boxes;
    LanDiscovery discovery(&boxes);
    // Start reports success even though the port is taken; the failure shows up later, as a
    // message box.
    ASSERT_EQ(discovery.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts().empty(); }));
    discovery.Stop();
    const std::vector<std::string> shown = boxes.texts();
    // Exactly one box: the three searches must not each report the same failure.
    ASSERT_EQ(shown.size(), 1u);
    // Just the beginning is compared, as the error number after it comes from the system.
    EXPECT_TRUE(shown[0].starts_with("Socket Error, Error Code = ")) << shown[0];
    EXPECT_EQ(discovery.Count(), 0);
}

}  // namespace
}  // namespace ws
