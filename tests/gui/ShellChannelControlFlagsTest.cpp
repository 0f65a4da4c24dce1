// The change flags of a channel as the tile's channel control consumes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/gui/ShellChannelControl.h"
#include "viewer/shell/gui/WardenscopeDlg.h"
#include "viewer/shell/gui/WindowMessageHub.h"

namespace {

// Creates the QApplication on the first call and hands back the same one afterwards. argc, name
// and argv are static because QApplication keeps references to them for as long as it exists, and
// it is never deleted, so it lasts until the process ends.
QApplication& app() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) {
        // Qt picks its platform when the QApplication is constructed, so the variable has to be
        // set before that line.
        if (!std::getenv("DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

class ShellChannelControlFlagsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        camera().cam_name = "Gate";
        camera().cam_ip = "192.0.2.5";
        camera().cam_login = "operator";
        camera().cam_passwd = "pw";
        camera().cam_webport = 80;
    }
    // m_CameraConfig is shared by the whole process. Without this, the flags, the remote IDs and
    // the schedule entry one test sets would still be there for the next.
    void TearDown() override {
        camera() = CameraEntry{};
        m_CameraConfig.ClearSchedulesOfCamera(kChannel);
    }
    static CameraEntry& camera() { return m_CameraConfig.working.cameras[kChannel]; }

    static constexpr int kChannel = 6;
    ws::gui::WindowMessageHub hub_;
};

// For a channel with only an address, StopChannel itself reads and clears the mark: reconnectFlag
// 1 gives true and becomes 0, so the second call gives false.
TEST_F(ShellChannelControlFlagsTest, AStoppedDirectChannelTakesItsPendingReconnectOnce) {
    WardenscopeDlg window(hub_);
    ws::gui::ShellChannelControl control(kChannel, window);
    camera().reconnectFlag = 1;
    EXPECT_TRUE(control.StopChannel());
    EXPECT_EQ(camera().reconnectFlag, 0);
    EXPECT_FALSE(control.StopChannel());
}

// With the QX fields filled in, StopChannel answers false and leaves reconnectFlag at 1.
// TakeReconnectNeeded then reads and clears it, which is why its second call is false.
TEST_F(ShellChannelControlFlagsTest, ARemoteChannelLeavesTheReconnectToTheTile) {
    WardenscopeDlg window(hub_);
    ws::gui::ShellChannelControl control(kChannel, window);
    camera().QX_Enable = 1;
    camera().QX_CameraID = "001002003";
    camera().QX_Password = "pw";
    camera().reconnectFlag = 1;
    EXPECT_FALSE(control.StopChannel());
    EXPECT_TRUE(control.TakeReconnectNeeded());
    EXPECT_FALSE(control.TakeReconnectNeeded());
}

TEST_F(ShellChannelControlFlagsTest, TheTileClearsTheMarksItActsOn) {
    WardenscopeDlg window(hub_);
    ws::gui::ShellChannelControl control(kChannel, window);
    camera().disconnectFlag = 1;
    camera().connectFlag = 1;
    control.ClearDisconnectNeeded();
    control.ClearConnectNeeded();
    EXPECT_EQ(camera().disconnectFlag, 0);
    EXPECT_EQ(camera().connectFlag, 0);
}

TEST_F(ShellChannelControlFlagsTest, AResetEmptiesEverySettingOfTheCamera) {
    WardenscopeDlg window(hub_);
    ws::gui::ShellChannelControl control(kChannel, window);
    camera().resetFlag = 1;
    camera().Nyx_CameraID = "nyx-1";
    camera().QX_CameraID = "001002003";
    // Both values are the opposite of what the reset must leave (mute 1, video only 0), so the
    // checks cannot pass on untouched fields.
    camera().cam_mute = 0;
    camera().cam_video_only = 1;
    m_CameraConfig.working.motion[kChannel].EnableMotionRecord = 1;
    // A schedule entry belongs to a camera through rec_camid, not through its index: slot 30 holds
    // an entry of channel 6, and the reset has to find it and set its rec_camid to -1.
    ScheduleEntry& slot = m_CameraConfig.working.schedules[30];
    slot.rec_camid = kChannel;
    slot.rec_mode = 2;
    slot.rec_dow = 2;
    control.ResetCameraSettings();
    EXPECT_EQ(camera().resetFlag, 0);
    EXPECT_TRUE(camera().cam_ip.empty());
    EXPECT_TRUE(camera().Nyx_CameraID.empty());
    EXPECT_TRUE(camera().QX_CameraID.empty());
    EXPECT_EQ(camera().cam_mute, 1);
    EXPECT_EQ(camera().cam_video_only, 0);
    EXPECT_EQ(m_CameraConfig.working.motion[kChannel].EnableMotionRecord, 0);
    EXPECT_EQ(m_CameraConfig.working.schedules[30].rec_camid, -1);
}

}  // namespace
