// CameraLink's command and A/V control protocols against the camera simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CameraSimulator.h"
#include "tests/support/ThreadWait.h"
#include "viewer/connections/AvsDataPacketHeader.h"
#include "viewer/connections/AvsFrameHeader.h"
#include "viewer/connections/CameraLink.h"

namespace ws {
namespace {

using std::chrono::milliseconds;
using Variant = AvsControlMessage::Variant;

// The pull camera is used for the command protocol, av and old for the A/V control protocol in its
// two message variants. The simulator is shared by the suite, while each test gets a new link_ and
// boxes_, so connection state and box texts start fresh. Faults live in the simulator, so TearDown
// clears them on all three cameras.
class CameraLinkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        simulator_ = std::make_unique<test::CameraSimulator>(std::vector<std::string>{
            "name=pull,kind=3,vendor=2,password=pw",
            "name=av,kind=11,password=pw",
            "name=old,kind=15,user=viewer,password=pw",
        });
        ASSERT_TRUE(simulator_->Running());
    }
    static void TearDownTestSuite() { simulator_.reset(); }

    void SetUp() override {
        link_.Init(0);
        link_.SetMessageBoxes(&boxes_);
        CameraLinkTimeouts timeouts;
        // Commands get a short limit and A/V a long one, which AvControlFailures lowers for a
        // single exchange and then restores.
        timeouts.commandReceive = milliseconds(1500);
        timeouts.avReceive = milliseconds(30000);
        link_.SetTimeouts(timeouts);
    }
    void TearDown() override {
        for (const char* camera : {"pull", "av", "old"}) {
            simulator_->Command(std::string("clear ") + camera);
        }
    }

    static uint16_t Port(const std::string& camera) {
        return static_cast<uint16_t>(simulator_->At(camera).port);
    }

    // Logs in on the pull camera.
    void LogIn() {
        std::string dotted;
        // A failed ASSERT leaves only LogIn; the failure is recorded and the calling test goes on.
        ASSERT_EQ(link_.ConnectControlPort("localhost", Port("pull"), dotted), 1);
        CommandLoginReply reply;
        ASSERT_EQ(link_.Login("admin", "pw", reply), 1);
    }

    // One frame request as the pull thread makes it.
    long RequestFrame(AvsFrameHeader& header, std::vector<uint8_t>& picture) {
        // Held from the request to the last picture byte, so no other user of the lock can slip a
        // message into the exchange or take part of the reply.
        std::lock_guard lock(link_.CommandLock());
        AvsCommandMessage request;
        request.type = AvsCommandMessage::kFrameRequest;
        const std::vector<uint8_t> bytes = request.Encode();
        // A frame request has to encode to 120 bytes and go out whole; any other count ends with
        // -1.
        if (tcp_send(link_.ControlSocket(), bytes.data(), static_cast<long>(bytes.size())) != 120) {
            return -1;
        }
        std::array<uint8_t, AvsFrameHeader::kSize> head{};
        const long got = tcp_recv(link_.ControlSocket(), head.data(), 28, milliseconds(1500));
        // The receive's own result is passed on, so callers can tell a time-out (-1) from a closed
        // connection (0).
        if (got != 28) {
            return got;
        }
        header = *AvsFrameHeader::Decode(head);
        // The header gives the picture's length, so the second receive asks for just that many
        // bytes and leaves the stream at the next reply.
        picture.resize(header.pictureLength);
        return tcp_recv(link_.ControlSocket(), picture.data(), static_cast<long>(picture.size()),
                        milliseconds(1500));
    }

    static std::unique_ptr<test::CameraSimulator> simulator_;
    CameraLink link_;
    HeadlessMessageBoxService boxes_;
};

std::unique_ptr<test::CameraSimulator> CameraLinkTest::simulator_;

TEST_F(CameraLinkTest, CommandLoginAndFrames) {
    std::string dotted;
    ASSERT_EQ(link_.ConnectControlPort("localhost", Port("pull"), dotted), 1);
    EXPECT_EQ(dotted, "127.0.0.1");
    EXPECT_EQ(link_.connected, 1);

    CommandLoginReply reply;
    EXPECT_EQ(link_.Login("admin", "wrong", reply), 0);
    EXPECT_EQ(reply.video.width, 320) << "the block arrives even with a refusal";
    // Emptied so that the values below must come from the accepted login, not the refused one
    // before it on the same connection.
    reply = {};
    ASSERT_EQ(link_.Login("admin", "pw", reply), 1);
    EXPECT_EQ(reply.video.width, 320);
    EXPECT_EQ(reply.video.height, 240);
    EXPECT_EQ(reply.video.rest[0], 1);
    EXPECT_EQ(reply.modelKind, 3);
    EXPECT_EQ(reply.vendorCode, 2);

    for (int i = 0; i < 3; ++i) {
        AvsFrameHeader header;
        std::vector<uint8_t> picture;
        ASSERT_GT(RequestFrame(header, picture), 0);
        EXPECT_EQ(header.width, 320);
        ASSERT_GE(picture.size(), 4u);
        // FF D8 opens a JPEG and FF D9 closes it, so these four bytes show that the announced
        // length spans the picture from start to end. The size check above keeps the indexing in
        // range.
        EXPECT_EQ(picture[0], 0xFF);
        EXPECT_EQ(picture[1], 0xD8);
        EXPECT_EQ(picture[picture.size() - 2], 0xFF);
        EXPECT_EQ(picture[picture.size() - 1], 0xD9);
    }
    // The simulator counts a picture once it has sent it: wait for the last count.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Bounded at 10 seconds, so a count that stays too low fails the check below rather than
    // hanging the test.
    while (simulator_->Stat("pull", "frames") < 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(simulator_->Stat("pull", "frames"), 3);
}

TEST_F(CameraLinkTest, CommandConnectFailures) {
    std::string dotted = "unchanged";
    EXPECT_EQ(link_.ConnectControlPort("", Port("pull"), dotted), -1);
    EXPECT_EQ(link_.ConnectControlPort("127.0.0.1", 1, dotted), -1);
    EXPECT_EQ(link_.connected, 0);
    // An empty host and a refused port fail without a box; only the failed name lookup below
    // brings one up.
    EXPECT_TRUE(boxes_.texts().empty());
    // The .invalid domain is reserved and does not resolve, so the lookup fails. The second try
    // checks that the box is not repeated.
    EXPECT_EQ(link_.ConnectControlPort("no-such-camera.invalid", Port("pull"), dotted), -1);
    EXPECT_EQ(link_.ConnectControlPort("no-such-camera.invalid", Port("pull"), dotted), -1);
    EXPECT_EQ(boxes_.texts(), std::vector<std::string>{"gethostbyname error"})
        << "one box per outage";
    EXPECT_EQ(dotted, "unchanged");
    CommandLoginReply reply;
    EXPECT_EQ(link_.Login("admin", "pw", reply), 0);
}

TEST_F(CameraLinkTest, BrokenFramesEndTheReceive) {
    LogIn();
    AvsFrameHeader header;
    std::vector<uint8_t> picture;
    ASSERT_EQ(simulator_->Command("fault pull slow 1"), "ok");
    EXPECT_EQ(RequestFrame(header, picture), -1) << "a silent camera times out";

    // Connects anew, because a late answer to the timed-out request on the old connection could be
    // taken for this reply.
    LogIn();
    ASSERT_EQ(simulator_->Command("fault pull close-mid-frame 1"), "ok");
    EXPECT_EQ(RequestFrame(header, picture), 0) << "a closed connection reads as 0";
}

TEST_F(CameraLinkTest, ShutdownWakesABlockedReceive) {
    LogIn();
    std::atomic<long> result{1};
    std::atomic<pid_t> readerId{0};
    std::thread reader([&] {
        readerId = wstest::CurrentThreadId();
        std::array<uint8_t, 28> head{};
        // Nothing was requested, so no picture is due. The 60-second limit is longer than the 30
        // seconds allowed below, so a pass cannot come from the receive timing out.
        result = tcp_recv(link_.ControlSocket(), head.data(), 28, milliseconds(60000));
    });
    // Shutdown must hit a thread already blocked in the receive; calling it earlier would test a
    // different case.
    ASSERT_TRUE(wstest::WaitUntilThreadSleeps(readerId)) << "the receive never blocked";
    const auto start = std::chrono::steady_clock::now();
    link_.Shutdown();
    reader.join();
    EXPECT_LE(result, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(CameraLinkTest, AvControlKeyLoginAndData) {
    struct Case {
        const char* camera;
        Variant variant;
        const char* user;
        uint8_t administrator;
    };
    for (const Case& c :
         {Case{"av", Variant::Standard, "admin", 1}, Case{"old", Variant::Old, "viewer", 0}}) {
        SCOPED_TRACE(c.camera);
        ASSERT_EQ(link_.SendDataPortKey(Port(c.camera), "127.0.0.1", c.variant), 1);
        EXPECT_EQ(link_.connected, 1);
        EXPECT_EQ(link_.AvControlPort(), Port(c.camera));
        // The refused login leaves the exchange usable: the right password follows without another
        // SendDataPortKey.
        EXPECT_EQ(link_.LoginAVControl(c.user, "wrong", c.variant), 0);
        ASSERT_EQ(link_.LoginAVControl(c.user, "pw", c.variant), 1);
        EXPECT_EQ(link_.administrator, c.administrator);

        ASSERT_EQ(link_.Create_TCP_Data_Connection(Port(c.camera) + 1, "127.0.0.1"), 1);
        std::set<uint8_t> kinds;
        std::vector<uint8_t> payload(AvsDataPacketHeader::kSize);
        // Runs until three different kinds have come; repeats do not grow the set. A short receive
        // fails an ASSERT, which leaves the test and so ends the loop.
        while (kinds.size() < 3) {
            std::array<uint8_t, AvsDataPacketHeader::kSize> head{};
            ASSERT_EQ(link_.RecvExact(link_.DataSocket(), head.data(), 28), 28);
            const auto header = AvsDataPacketHeader::Decode(head);
            ASSERT_TRUE(header);
            // Checked before the resize, so a misread header cannot cause a huge allocation.
            ASSERT_LE(header->payloadLength, 1966080u);
            // The payload is read although its content is not checked, because the next header
            // starts right after it.
            payload.resize(header->payloadLength);
            ASSERT_EQ(link_.RecvExact(link_.DataSocket(), payload.data(),
                                      static_cast<long>(payload.size())),
                      static_cast<long>(payload.size()));
            kinds.insert(header->kind);
        }
        link_.CloseDataSocket();
        EXPECT_EQ(link_.connected, 0);
    }
}

TEST_F(CameraLinkTest, AvControlFailures) {
    EXPECT_EQ(link_.LoginAVControl("admin", "pw"), 0) << "login without a key request";
    // A camera of the other message size never completes the exchange.
    CameraLinkTimeouts quick = link_.Timeouts();
    // The wrong variant fails only when the time runs out, so the limit is cut to 500 ms. It goes
    // back to 30 seconds afterwards: the next case must end within 20 seconds, so a pass there
    // cannot be a time-out.
    quick.avReceive = milliseconds(500);
    link_.SetTimeouts(quick);
    EXPECT_EQ(link_.SendDataPortKey(Port("old"), "127.0.0.1", Variant::Standard), 0);
    quick.avReceive = milliseconds(30000);
    link_.SetTimeouts(quick);

    ASSERT_EQ(simulator_->Command("fault av close-mid-frame 1"), "ok");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_.SendDataPortKey(Port("av"), "127.0.0.1"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(20000))
        << "a connection closed mid-reply fails at once";

    EXPECT_EQ(link_.SendDataPortKey(Port("av"), "no-such-camera.invalid"), 0);
    // Exactly one text is expected: the two failed exchanges before this one reached a camera and
    // must not have raised a box.
    EXPECT_EQ(boxes_.texts(),
              std::vector<std::string>{"Can't create connection to IPCam AV ControlPort "
                                       "no-such-camera.invalid:" +
                                       std::to_string(Port("av"))});
    EXPECT_EQ(link_.Create_TCP_Data_Connection(1, "127.0.0.1"), 0);
}

}  // namespace
}  // namespace ws
