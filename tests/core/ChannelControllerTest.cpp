// The change flags of a channel as the tile's channel control consumes them.
#include <gtest/gtest.h>

#include "tests/core/FakeChannelWindow.h"
#include "viewer/core/ChannelController.h"
#include "viewer/shell/CameraConfig.h"

namespace {

using ws::core::ChannelController;

class ChannelControllerTest : public ::testing::Test {
  protected:
    // Fills in a camera with a direct address; the tests add the flags and remote IDs they are
    // about.
    void SetUp() override {
        camera().cam_name = "Gate";
        camera().cam_ip = "192.0.2.5";
        camera().cam_login = "operator";
        camera().cam_passwd = "pw";
        camera().cam_webport = 80;
    }
    void TearDown() override {
        // m_CameraConfig outlives the fixture, so the entry and its schedules are put back here,
        // or the next test would start with this one's flags.
        camera() = CameraEntry{};
        m_CameraConfig.ClearSchedulesOfCamera(kChannel);
    }
    static CameraEntry& camera() { return m_CameraConfig.working.cameras[kChannel]; }

    static constexpr int kChannel = 6;
    ws::core::testing::FakeChannelWindow window_;
};

TEST_F(ChannelControllerTest, AStoppedDirectChannelTakesItsPendingReconnectOnce) {
    ChannelController control(kChannel, window_);
    camera().reconnectFlag = 1;
    // The first stop reports the pending reconnect and clears the flag; the second finds 0 and
    // reports nothing.
    EXPECT_TRUE(control.StopChannel());
    EXPECT_EQ(camera().reconnectFlag, 0);
    EXPECT_FALSE(control.StopChannel());
}

TEST_F(ChannelControllerTest, ARemoteChannelLeavesTheReconnectToTheTile) {
    ChannelController control(kChannel, window_);
    camera().QX_Enable = 1;
    camera().QX_CameraID = "001002003";
    camera().QX_Password = "pw";
    camera().reconnectFlag = 1;
    // With QX_Enable set, StopChannel answers false and leaves the flag standing.
    // TakeReconnectNeeded then hands it over once, as its second call shows.
    EXPECT_FALSE(control.StopChannel());
    EXPECT_TRUE(control.TakeReconnectNeeded());
    EXPECT_FALSE(control.TakeReconnectNeeded());
}

TEST_F(ChannelControllerTest, AResetEmptiesEverySettingOfTheCamera) {
    ChannelController control(kChannel, window_);
    camera().Nyx_CameraID = "nyx-1";
    camera().QX_CameraID = "001002003";
    // Mute and video-only are set to the opposite of what a reset leaves (1 and 0), so a reset
    // that skipped them would show.
    camera().cam_mute = 0;
    camera().cam_video_only = 1;
    m_CameraConfig.working.motion[kChannel].EnableMotionRecord = 1;
    ScheduleEntry& slot = m_CameraConfig.working.schedules[30];
    // rec_camid ties the slot to the camera. A freed slot holds -1, because 0 is itself a camera
    // index.
    slot.rec_camid = kChannel;
    slot.rec_mode = 2;
    slot.rec_dow = 2;
    control.ResetCameraSettings();
    EXPECT_TRUE(camera().cam_ip.empty());
    EXPECT_TRUE(camera().Nyx_CameraID.empty());
    EXPECT_TRUE(camera().QX_CameraID.empty());
    EXPECT_EQ(camera().cam_mute, 1);
    EXPECT_EQ(camera().cam_video_only, 0);
    EXPECT_EQ(m_CameraConfig.working.motion[kChannel].EnableMotionRecord, 0);
    EXPECT_EQ(m_CameraConfig.working.schedules[30].rec_camid, -1);
}

}  // namespace
