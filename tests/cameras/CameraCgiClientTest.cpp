// The camera HTTP configuration client against the camera simulator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CameraSimulator.h"
#include "platform/TcpSocket.h"
#include "viewer/connections/CameraCgiClient.h"
#include "viewer/connections/PanTiltCommands.h"

namespace ws {
namespace {

using std::chrono::milliseconds;

// One simulator serves the whole suite with two cameras that differ in how they ask for the login,
// so a test can run the same checks over both. Faults set on it would outlast a test, which is why
// TearDown clears both cameras. boxes_ is shared as well and is not emptied between tests, so a
// test that compares box texts exactly needs a service of its own.
class CameraCgiClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Only digest sets anonymous=1, which the anonymous-page test relies on. It names no
        // picture size, yet the query test expects 320 by 240 from both cameras.
        simulator_ = std::make_unique<test::CameraSimulator>(std::vector<std::string>{
            "name=basic,kind=3,vendor=2,password=pw,width=320,height=240",
            "name=digest,kind=12,vendor=5,password=pw,auth=digest,anonymous=1",
        });
        ASSERT_TRUE(simulator_->Running());
    }
    static void TearDownTestSuite() { simulator_.reset(); }
    void TearDown() override {
        simulator_->Command("clear basic");
        simulator_->Command("clear digest");
    }

    static CameraCgiClient Client(const std::string& camera, const std::string& password = "pw",
                                  CameraCgiTimeouts timeouts = {}) {
        // The web field is the port for HTTP requests, apart from the video port kept in the port
        // field. The client is given the address of boxes_, which as a static member outlives it.
        return CameraCgiClient({"127.0.0.1", simulator_->At(camera).web, "admin", password},
                               timeouts, &boxes_);
    }

    static std::unique_ptr<test::CameraSimulator> simulator_;
    static HeadlessMessageBoxService boxes_;
};

std::unique_ptr<test::CameraSimulator> CameraCgiClientTest::simulator_;
HeadlessMessageBoxService CameraCgiClientTest::boxes_;

TEST_F(CameraCgiClientTest, QueriesAnswerWithTheCamerasValues) {
    for (const char* camera : {"basic", "digest"}) {
        SCOPED_TRACE(camera);
        const CameraCgiClient client = Client(camera);
        int port = 0;
        EXPECT_EQ(client.GetPrivateVideoPort(port), 0);
        // The answer is the video port, not the HTTP port the query went to.
        EXPECT_EQ(port, simulator_->At(camera).port);

        std::string version;
        // Starting at -1 lets the comparison below catch a query that answers 0 without storing
        // the model.
        int model = -1;
        int vendor = -1;
        EXPECT_EQ(client.GetFimrwareInfo(version, model, vendor), 0);
        EXPECT_EQ(model, simulator_->At(camera).kind);
        EXPECT_EQ(version, "2.1.7");

        int limit = -1;
        int current = -1;
        EXPECT_EQ(client.GetMaxUsers(limit, current), 0);
        EXPECT_EQ(limit, 10);
        EXPECT_EQ(current, 0);

        int width = 0;
        int height = 0;
        EXPECT_EQ(client.GetImageResolution(width, height), 0);
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);
        EXPECT_EQ(client.GetImageI2Resolution(width, height), 0);
        EXPECT_EQ(client.GetMJPEGResolution(width, height, false), 0);
        EXPECT_EQ(client.GetMJPEGResolution(width, height, true), 0);
        EXPECT_EQ(width, 320);

        cgi::RtspInfo rtsp;
        // Success is 1 here, while the other queries in this test answer 0.
        EXPECT_EQ(client.GetRTSPInfo(rtsp), 1);
        EXPECT_EQ(rtsp.enabled, 0);
        EXPECT_EQ(rtsp.path, "ipcam.sdp");
    }
}

TEST_F(CameraCgiClientTest, AnonymousPageNeedsNoLogin) {
    // The password is wrong on purpose: had these pages needed the login, the calls would fail.
    const CameraCgiClient anonymous = Client("digest", "not-the-password");
    int flag = -1;
    EXPECT_EQ(anonymous.GetAnonymousLogin(flag), 0);
    EXPECT_EQ(flag, 1);
    std::string version;
    int model = 0;
    int vendor = 0;
    EXPECT_EQ(anonymous.GetAnonymousFimrwareInfo(version, model, vendor), 0);
    EXPECT_EQ(model, 12);
    EXPECT_EQ(vendor, 5);

    // basic lacks anonymous=1, so the answer is -2. The flag must also be written as 0, replacing
    // the 1 left by the digest camera.
    EXPECT_EQ(Client("basic").GetAnonymousLogin(flag), -2);
    EXPECT_EQ(flag, 0);
}

TEST_F(CameraCgiClientTest, RefusedLoginIsAReplyWithoutTheKey) {
    for (const char* camera : {"basic", "digest"}) {
        SCOPED_TRACE(camera);
        const CameraCgiClient client = Client(camera, "wrong");
        int port = 0;
        // A refusal is still an HTTP reply, so the answer is the -2 of a missing value and not the
        // -1 of a failed request.
        EXPECT_EQ(client.GetPrivateVideoPort(port), -2);
        int width = 0;
        int height = 0;
        EXPECT_EQ(client.GetMJPEGResolution(width, height, false), -2);
        std::string version;
        int model = 0;
        int vendor = 0;
        EXPECT_EQ(client.GetFimrwareInfo(version, model, vendor), -2);
    }
}

TEST_F(CameraCgiClientTest, CredentialsFollowTheChallenge) {
    // The simulator's count runs on across requests, so only the difference is compared.
    const int before = simulator_->Stat("basic", "http");
    int port = 0;
    ASSERT_EQ(Client("basic").GetPrivateVideoPort(port), 0);
    // One request without credentials, answered by the challenge, then one with them.
    EXPECT_EQ(simulator_->Stat("basic", "http") - before, 2);
}

TEST_F(CameraCgiClientTest, MissingKeyAndGarbage) {
    const CameraCgiClient client = Client("basic");
    int port = 0;
    ASSERT_EQ(simulator_->Command("fault basic missing-key 0"), "ok");
    EXPECT_EQ(client.GetPrivateVideoPort(port), -2);
    ASSERT_EQ(simulator_->Command("fault basic garbage 0"), "ok");
    EXPECT_EQ(client.GetPrivateVideoPort(port), -2);
    int width = 0;
    int height = 0;
    // The same garbage gives -1 here but -2 for the port query, so the two codes do not mean the
    // same for every query.
    EXPECT_EQ(client.GetImageResolution(width, height), -1);
}

TEST_F(CameraCgiClientTest, FailedRequestsAnswerMinusOne) {
    CameraCgiTimeouts shortTimeouts;
    // Cuts the client's total limit to 800 ms, so the slow camera fails the request without a long
    // wait.
    shortTimeouts.total = milliseconds(800);
    ASSERT_EQ(simulator_->Command("fault basic slow 0"), "ok");
    std::string reply;
    EXPECT_EQ(Client("basic", "pw", shortTimeouts)
                  .HTTP_CGI_doRequest(CameraCgiClient::kAnonymousPath, reply),
              -1);
    // Cleared here because the host checks below use this camera's port, and a remaining slow
    // fault could produce the same -1.
    simulator_->Command("clear basic");

    // A port nobody listens on.
    ASSERT_FALSE(platform::TcpSocket::CanConnect("127.0.0.1", 1, milliseconds(1000)));
    const CameraCgiClient closed({"127.0.0.1", 1, "admin", "pw"});
    int port = 0;
    EXPECT_FALSE(closed.CheckConnection());
    EXPECT_EQ(closed.GetPrivateVideoPort(port), -1);
    int width = 0;
    int height = 0;
    // A local service starts empty, so the comparison shows that one failed query leaves exactly
    // one text.
    HeadlessMessageBoxService boxes;
    const CameraCgiClient closedWithBox({"127.0.0.1", 1, "admin", "pw"}, {}, &boxes);
    EXPECT_EQ(closedWithBox.GetMJPEGResolution(width, height, false), -1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"HTTP_CGI_doRequest failed"});

    // Host texts that would change the URL are refused before anything is sent.
    for (const char* host : {"127.0.0.1/x", "user@127.0.0.1", "127.0.0.1#", "", "a b"}) {
        const CameraCgiClient odd({host, simulator_->At("basic").web, "admin", "pw"});
        EXPECT_EQ(odd.HTTP_CGI_doRequest(CameraCgiClient::kAnonymousPath, reply), -1) << host;
    }
}

// The pad's POST and the tile's GET reach the camera's pan/tilt interface with its login,
// whichever way the camera asks for it; a wrong password sends nothing through.
TEST_F(CameraCgiClientTest, PanTiltCommandsReachTheCameraWithItsLogin) {
    for (const char* camera : {"basic", "digest"}) {
        SCOPED_TRACE(camera);
        const CameraHttpTarget target{"127.0.0.1", simulator_->At(camera).web, "admin", "pw"};
        PostPanTiltCommand(target, "move=upleft&ptspeed=18");
        GetPanTiltCommand(target, "move=down&ptspeed=18");
        // zoom=2 goes out with a wrong password and must be absent from the list below, while
        // zoom=0 after it shows that a refusal does not block later commands.
        PostPanTiltCommand({"127.0.0.1", simulator_->At(camera).web, "admin", "wrong"}, "zoom=2");
        PostPanTiltCommand(target, "zoom=0");
        const std::string stats = simulator_->Command(std::string("stats ") + camera);
        // Matches the list from bracket to bracket, so an extra, missing or reordered command
        // fails. The stats are read without waiting, so each command has to be recorded by the
        // time its call returns.
        EXPECT_NE(
            stats.find(R"("ptz": ["move=upleft&ptspeed=18", "move=down&ptspeed=18", "zoom=0"])"),
            std::string::npos)
            << stats;
    }
}

}  // namespace
}  // namespace ws
