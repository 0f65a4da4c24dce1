// The eight HTTP MJPEG sessions that may run at once.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "viewer/connections/HttpCameraStream.h"
#include "viewer/shell/CameraConfig.h"

namespace ws {
namespace {

// The count lives in the config, and a slot gives its place back when it is destroyed.
TEST(MjpegSessionSlot, NoNinthSessionAndEverySlotComesBack) {
    CameraConfig config;
    std::vector<HttpMjpegSessionSlot> slots;
    for (int i = 0; i < 8; ++i) {
        auto slot = HttpMjpegSessionSlot::Take(config);
        ASSERT_TRUE(slot) << i;
        // The moved-from slot dies at the end of each pass, and the vector moves its slots as it
        // grows; neither may lower the count.
        slots.push_back(std::move(*slot));
    }
    // The refused ninth request must leave the count at 8.
    EXPECT_FALSE(HttpMjpegSessionSlot::Take(config));
    EXPECT_EQ(config.HttpMjpegStreamCount(), 8);
    slots.pop_back();
    EXPECT_EQ(config.HttpMjpegStreamCount(), 7);
    {
        auto again = HttpMjpegSessionSlot::Take(config);  // a moved-from slot gives nothing back
        ASSERT_TRUE(again);
        auto moved = std::move(*again);
        EXPECT_EQ(config.HttpMjpegStreamCount(), 8);
    }
    // Both again and moved have ended here, yet the count falls by one only, from 8 to 7.
    EXPECT_EQ(config.HttpMjpegStreamCount(), 7);
    slots.clear();
    EXPECT_EQ(config.HttpMjpegStreamCount(), 0);
}

TEST(MjpegSessionSlot, RequestsCarryTheLoginOrAnonymousBasic) {
    HttpCameraAddress camera{"cam", 80, "root", "p\xC3\xA4ss", false};  // UTF-8 bytes all encoded
    // The login with its colon is 10 bytes, three groups of three and one left over, hence the two
    // padding signs.
    EXPECT_EQ(MakeBasicAuth("root", "p\xC3\xA4ss"), "cm9vdDpww6Rzcw==");
    EXPECT_EQ(MjpegRequest(camera),
              "GET /mjpg/video.mjpg HTTP/1.1\r\nAuthorization: Basic cm9vdDpww6Rzcw==\r\n\r\n");
    EXPECT_EQ(GsmAudioRequest(camera),
              "GET /camera-cgi/audio/receive.cgi HTTP/1.1\r\nAuthorization: Basic "
              "cm9vdDpww6Rzcw==\r\n\r\n");
    // The user and password stay set, so the flag alone must keep them out of the request.
    camera.anonymous = true;
    EXPECT_EQ(MjpegRequest(camera),
              "GET /mjpg/video.mjpg HTTP/1.1\r\nAuthorization: Basic\r\n\r\n");
    // The colon stays even when the password is empty.
    EXPECT_EQ(MakeBasicAuth("a", ""), "YTo=");
}

}  // namespace
}  // namespace ws
