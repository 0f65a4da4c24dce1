// A relay channel end to end: the simulated relay server names the simulated camera, whose
// TCP is the kernel's inside a network of the test's own; pictures reach a counting tile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/connections/RecordedChannelEvents.h"
#include "tests/relay/RelayTestSupport.h"
#include "tests/support/Prerequisite.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/RelayClient.h"
#include "viewer/connections/RelayServerAddress.h"
#include "viewer/connections/RemoteViewThread.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {
namespace {

using namespace relay_test;
using connections::RelayClient;
using connections::RelayTimings;
using connections::RemoteViewSettings;
using connections::RemoteViewThread;
using connections::RemoteViewTile;
using connections::RemoteViewTimings;
using connections::TcpouEngine;

// Counts what the channel reports. The channel's thread writes the counters while the test reads
// them, hence the atomics.
class RecordingEvents : public ws::test::RecordedChannelEvents {
  public:
    void RecordVideoFrame(const uint8_t*, std::size_t, bool keyFrame) override {
        ++frames;
        keys += keyFrame ? 1 : 0;
    }
    void StartScheduleRecording() override { ++scheduleStarts; }
    void StopScheduleRecording() override { ++scheduleStops; }

    // Compares only the end of a line, so the test does not depend on what stands before ", Camera
    // 03". Lines() is the base class's method here, not the file reader of the same name in
    // relay_test.
    std::vector<std::string> LinesEnding(const std::string& what) const {
        std::vector<std::string> found;
        for (const auto& line : Lines()) {
            if (line.size() >= what.size() && line.ends_with(what)) {
                found.push_back(line);
            }
        }
        return found;
    }

    std::atomic<int> frames{0};
    std::atomic<int> keys{0};
    std::atomic<int> scheduleStarts{0};
    std::atomic<int> scheduleStops{0};
};

// Draws nothing and reports success, so the counters alone show which drawing route the channel
// took.
class CountingTile : public TilePictureOutput {
  public:
    bool UsesDirectDraw() const override { return true; }  // the relay path draws GDI anyway
    DrawResult DrawJpegPicture(int, int, int, const PicturePlanes&, int, int) override {
        ++directDraw;
        return DrawResult::Drawn;
    }
    DrawResult DrawJpegPictureGdi(int width, int, int, const PicturePlanes&, int, int) override {
        // The width is stored before the counter goes up, so a test that has seen the count can
        // rely on the width.
        lastWidth = width;
        ++gdi;
        return DrawResult::Drawn;
    }
    DrawResult DrawPicture(int, int, int, int, const PicturePlanes&, int) override {
        return DrawResult::Drawn;
    }
    DrawResult DrawPictureGdi(int, int, int, int, const PicturePlanes&, int) override {
        return DrawResult::Drawn;
    }
    int SaveSnapshot(const uint8_t* jpeg, std::size_t length) override {
        // The length is checked before the first two bytes are read; FF D8 is the marker every
        // JPEG starts with. The result is stored before the count that the test waits for.
        snapshotStartsJpeg = length > 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
        ++snapshots;
        return 0;
    }
    void SetCaptionFromWorker(const std::string&) override {}
    void PostRepaint() override {}

    std::atomic<int> gdi{0};
    std::atomic<int> directDraw{0};
    std::atomic<int> lastWidth{0};
    std::atomic<int> snapshots{0};
    std::atomic<bool> snapshotStartsJpeg{false};
};

// The camera as configured and as it answers.
struct CameraCase {
    // The two sizes and the device password go to the camera simulator, the configured password to
    // the viewer.
    const char* name;
    const char* configuredPassword;
    const char* devicePassword;
    int firstSize;
    int addressSize;
    bool shows;  // false: the password check fails
};

// A relay client with an engine of its own, asking the server peer that printed its port.
struct QuietRelayClient {
    // The server must be ready before this is built, because its port is read from the ready file
    // and std::stoi throws on an empty text.
    explicit QuietRelayClient(const Peer& server) : client(engine, TimingsFor(server)) {
        client.setTrace([](const std::string&) {});
    }
    static RelayTimings TimingsFor(const Peer& server) {
        RelayTimings timings;
        timings.serverPort = static_cast<uint16_t>(std::stoi(server.ReadyText()));
        return timings;
    }
    // Declared before the client, which is built on it, so the engine is constructed first and
    // destroyed last.
    TcpouEngine engine;
    RelayClient client;
};

class RelayChannel : public ::testing::Test {
  protected:
    // Runs the body on a thread of its own that has entered a private network.
    void InPrivateNetwork(const std::function<void(int tun)>& body) {
        // The network change holds for one thread and is not undone, so a worker takes it and
        // later tests stay in the normal network. Threads and child processes started by the body
        // inherit the private one. Both variables are read only after the join, and a failed
        // ASSERT in the body leaves just the body.
        std::string why;
        bool skipped = false;
        std::thread worker([&] {
            const platform::FileDescriptor tun = EnterPrivateNetwork(why);
            if (!tun.isOpen()) {
                skipped = true;
                return;
            }
            body(tun.get());
        });
        worker.join();
        if (skipped) {
            WS_SKIP_UNLESS_CI(why);
        }
    }

    // Prepares the decoder and the link before BindChannel ties them to the session. The camera's
    // own address stays empty, so that the relay has to supply one.
    void Bind() {
        CameraEntry& entry = config_.working.cameras[kChannel];
        entry.cam_ip = "";
        media_.SetPictureOutput(&tile_);
        media_.SetChannelIndex(kChannel);
        media_.OpenMjpegDecoder();
        link_.Init(kChannel);
        session_.BindChannel(kChannel, config_, link_, media_, events_, &tile_);
    }

    // Counted from zero: channel 2 appears as "3" in captions and as "Camera 03" in log lines.
    static constexpr int kChannel = 2;
    CameraConfig config_;
    CameraLink link_;
    RecordingEvents events_;
    CountingTile tile_;
    MediaChannel media_;
    AvsObject session_;
    // Guards command_, which the test and the view's hooks both change.
    std::mutex commandLock_;
    std::string command_;
    std::atomic<int> commandsTaken_{0};
};

class RemoteViewPath : public RelayChannel, public ::testing::WithParamInterface<CameraCase> {};

// A refused attempt is followed by the next one only when the attempt spacing has passed
// since the refused one began.
TEST_F(RelayChannel, TriesAgainAfterTheAttemptSpacing) {
    Peer server("relay_server_sim.py", {"--script", "refuse"});
    ASSERT_TRUE(server.Ready());
    QuietRelayClient relay(server);
    RelayClient& client = relay.client;
    Bind();
    // Time moves only through advance(), so the 30 seconds of spacing cost no real waiting.
    ws::platform::ManualClock clock(1000);
    RemoteViewTimings spacing;
    spacing.attemptSpacingMs = 30000;
    RemoteViewThread view(client, session_, RemoteViewTile{}, spacing, clock);
    RemoteViewSettings settings;
    settings.serverAddress = "127.0.0.1";
    settings.cameraId = "1";
    settings.password = "pw";
    ASSERT_TRUE(view.Start(std::move(settings)));

    // Works on a copy of the server's log, where messages stand as hex, and counts the lines with
    // the hex text of the locate message, one for each attempt.
    const auto locates = [&] {
        const auto log = server.Log();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find("3c636f64652076616c75653d223130333022") != std::string::npos;
        });
    };
    ASSERT_TRUE(WaitUntil([&] { return locates() == 1; }));
    // Status 10 goes with the connecting caption; the tests also see 30 while pictures arrive and
    // 20 once the channel has ended.
    EXPECT_EQ(session_.status.load(), 10);
    EXPECT_EQ(events_.Captions().back(), "3 Message_Connecting");
    // The attempt began at 1000, so the next is due at 31000. This step stops at 30999, and the
    // single millisecond added further down releases it.
    clock.advance(29999);
    // The thread looks at the time twice more: had it taken 29999 ms as the spacing, its
    // Reconnect line would be written between the two looks.
    const uint64_t looked = clock.monotonicReads();
    ASSERT_TRUE(WaitUntil([&] { return clock.monotonicReads() >= looked + 2; }));
    EXPECT_EQ(locates(), 1) << "no attempt before the spacing has passed";
    EXPECT_TRUE(events_.LinesEnding(", Camera 03, Reconnect...").empty());
    clock.advance(1);
    ASSERT_TRUE(WaitUntil([&] { return locates() == 2; }));
    EXPECT_EQ(events_.LinesEnding(", Camera 03, Reconnect...").size(), 1u);

    // Stop ends a thread that would otherwise go on trying; being stopped must not be taken for a
    // password error.
    view.Stop();
    EXPECT_FALSE(view.EndedOnPasswordError());
    EXPECT_EQ(session_.status.load(), 20);
    EXPECT_EQ(events_.Captions().back(), "3 Message_Disconnected");
}

TEST_P(RemoteViewPath, ShowsTheCameraOrEndsOnItsPassword) {
    const CameraCase& c = GetParam();
    InPrivateNetwork([&](int tun) {
        NatTunBridge bridge(tun);
        Peer device("relay_device_sim.py",
                    {"--password", c.devicePassword, "--first-size", std::to_string(c.firstSize),
                     "--address-size", std::to_string(c.addressSize)});
        ASSERT_TRUE(device.Ready());
        Peer server("relay_server_sim.py",
                    {"--device-ip", "127.0.0.1", "--device-port",
                     std::to_string(bridge.endpoint().port), "--script", "found"});
        ASSERT_TRUE(server.Ready());

        QuietRelayClient relay(server);
        RelayClient& client = relay.client;
        Bind();
        command_ = "up";  // queued while the link is down
        // The first hook hands over the queued command and leaves the queue empty in one locked
        // step, so a command cannot be taken twice.
        RemoteViewTile hooks{[this] {
                                 std::lock_guard<std::mutex> guard(commandLock_);
                                 if (!command_.empty()) {
                                     ++commandsTaken_;
                                 }
                                 return std::exchange(command_, std::string());
                             },
                             [this](const std::string& kept) {
                                 // A command handed back is kept only if no newer one has been
                                 // queued meanwhile; the newer one wins.
                                 std::lock_guard<std::mutex> guard(commandLock_);
                                 if (command_.empty()) {
                                     command_ = kept;
                                 }
                             }};
        RemoteViewThread view(client, session_, hooks);
        RemoteViewSettings settings;
        settings.cameraId = "123456789";
        settings.password = c.configuredPassword;
        settings.resolveServer = [] {  // no host name: the fallback address
            return connections::ResolveRelayServer({"", "127.0.0.1"});
        };
        ASSERT_TRUE(view.Start(std::move(settings)));

        if (!c.shows) {
            // Unlike a refused attempt, a failed password check is not retried: the thread ends
            // without Stop being called.
            ASSERT_TRUE(WaitUntil([&] { return !view.Running(); })) << "the thread ends by itself";
            EXPECT_TRUE(view.EndedOnPasswordError());
            EXPECT_EQ(session_.status.load(), 20);
            EXPECT_EQ(events_.Captions().back(), "3 Message_PasswordError");
            EXPECT_EQ(events_.LinesEnding(", Camera 03, Disconnected").size(), 1u);
            EXPECT_EQ(tile_.gdi.load(), 0);
            EXPECT_FALSE(client.RelayIsConnected(kChannel));
            return;
        }

        // The later checks read values that exist only once pictures have been drawn, so this wait
        // comes first.
        ASSERT_TRUE(WaitUntil([&] { return tile_.gdi >= 3; })) << "pictures reach the tile";
        EXPECT_EQ(session_.status.load(), 30);
        // The tile offers direct draw, yet the count must stay at zero because the relay path
        // draws through GDI.
        EXPECT_EQ(tile_.directDraw.load(), 0);
        EXPECT_EQ(tile_.lastWidth.load(), 160);
        EXPECT_EQ(session_.width.load(), 160);
        EXPECT_EQ(session_.height.load(), 120);
        EXPECT_GE(events_.frames.load(), 3);
        EXPECT_EQ(events_.frames.load(), events_.keys.load()) << "every picture is a key frame";
        EXPECT_EQ(events_.scheduleStarts.load(), 1);

        // A snapshot is requested by setting the field, and the channel sets it back to 0 when it
        // serves the request.
        session_.snapshotRequest = 1;
        ASSERT_TRUE(WaitUntil([&] { return tile_.snapshots >= 1; }));
        EXPECT_TRUE(tile_.snapshotStartsJpeg);
        EXPECT_EQ(session_.snapshotRequest.load(), 0);

        // "up" was queued before Start, so finding it in the camera's log shows that it survived
        // the time without a link.
        ASSERT_TRUE(WaitUntil([&] {
            const auto log = device.Log();
            return std::count(log.begin(), log.end(), "url /camera-cgi/com/ptz.cgi?move=up") == 1;
        })) << "the command queued before the link was up is sent once";
        {
            // The lock is released before the wait below; the hook needs it to take the command,
            // so holding it on would keep the command from being sent.
            std::lock_guard<std::mutex> guard(commandLock_);
            command_ = "downleft";
        }
        ASSERT_TRUE(WaitUntil([&] {
            const auto log = device.Log();
            return std::count(log.begin(), log.end(),
                              "url /camera-cgi/com/ptz.cgi?move=downleft") == 1;
        }));
        const auto log = device.Log();
        // Guards the three index reads below, which fix the order of the camera's first requests.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], "media 4");
        EXPECT_EQ(log[1], "search 4");
        EXPECT_EQ(log[2], "search 2");

        view.Stop();
        EXPECT_FALSE(view.Running());
        EXPECT_FALSE(view.EndedOnPasswordError());
        EXPECT_EQ(session_.status.load(), 20);
        EXPECT_EQ(events_.Captions().back(), "3 Message_Disconnected");
        // Exactly one line and one schedule stop, matching the single start, show that the channel
        // is shut down once.
        EXPECT_EQ(events_.LinesEnding(", Camera 03, Disconnected").size(), 1u);
        EXPECT_EQ(events_.scheduleStops.load(), 1);
        EXPECT_FALSE(client.RelayIsConnected(kChannel));
    });
}

// A first answer of 75 instead of 76, or a second of 398, between the accepted 397 and 429, ends
// in the same password error as a wrong password. "secre" against "secret" shows that a matching
// beginning is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cameras, RemoteViewPath,
    ::testing::Values(CameraCase{"ShortAddressAnswer", "secret", "secret", 76, 397, true},
                      CameraCase{"LongAddressAnswer", "secret", "secret", 76, 429, true},
                      CameraCase{"WrongPassword", "secret", "other", 76, 397, false},
                      CameraCase{"PasswordPrefixOnly", "secre", "secret", 76, 397, false},
                      CameraCase{"FirstAnswerTooShort", "secret", "secret", 75, 397, false},
                      CameraCase{"SecondAnswerOddSize", "secret", "secret", 76, 398, false}),
    [](const ::testing::TestParamInfo<CameraCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ws
