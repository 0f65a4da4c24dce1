/*
 * Drives the audio page and the motion recording page through their controls, as a user would, and
 * checks what reaches the settings. There are two sets of settings: a click writes to the edit
 * copy at once, and OnApply carries the edit copy over to the working settings for all channels.
 * The tests fill both sets first, then build a page, move it to a channel and compare. Which
 * controls are enabled follows the working camera, while the values shown come from the edit copy.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>

#include "RecordingPagesTestSupport.h"
#include "viewer/config/CAdvanceConfigAV.h"
#include "viewer/config/CMotionRecordPrivate.h"

namespace {

using namespace recording_pages_test;

// The way a camera is reached. With None, SetCamera fills in nothing but the model, which leaves
// the channel without a configured camera.
enum class Reach { Direct, Qx, Nyx, None };

class AudioMotionPagesTest : public RecordingPagesTest {
  protected:
    // The working entry (the settings in force) of a channel reached this way.
    void SetCamera(int channel, Reach reach, int modelKind) {
        // Writes to the working settings and not to the edit copy, because the pages decide from
        // the camera in force what can be changed. The branches only add fields, so a second call
        // with another reach would leave the first one's fields in place.
        CameraEntry& camera = config_->working.cameras[static_cast<size_t>(channel)];
        camera.cam_type = modelKind;
        if (reach == Reach::Direct) {
            camera.cam_name = "Gate";
            camera.cam_ip = "127.0.0.1";
            camera.cam_login = "admin";
            camera.cam_passwd = "secret";
            camera.cam_webport = 80;
        }
        if (reach == Reach::Qx) {
            camera.QX_Enable = 1;
            camera.QX_CameraID = "001002003";
            camera.QX_Password = "secret";
        }
        if (reach == Reach::Nyx) {
            camera.Nyx_Enable = 1;
            camera.Nyx_CameraID = "NYX1";
            camera.Nyx_Password = "secret";
        }
    }

    // The entry that a click on the audio page changes; tests also write here to prepare the
    // values a page will show.
    CameraEntry& EditCamera(int channel) {
        return config_->editCopy.cameras[static_cast<size_t>(channel)];
    }
    MotionRecordEntry& EditMotion(int channel) {
        return config_->editCopy.motion[static_cast<size_t>(channel)];
    }
    MotionRecordEntry& WorkingMotion(int channel) {
        return config_->working.motion[static_cast<size_t>(channel)];
    }

    static void ShowChannel(ConfigureCamerasPage& page, int channel) {
        // Moves through the page's own channel change, so the controls are loaded again as they
        // are for a user.
        EXPECT_TRUE(page.MoveToChannel(channel));
    }

    // Picks an entry of a drop-down list with the keyboard, as a user does.
    static void ChooseSeconds(QComboBox* box, const QString& text) {
        // findText gives -1 for a missing text. The ASSERT then leaves only this helper, and the
        // calling test goes on with the failure recorded.
        const int wanted = box->findText(text);
        ASSERT_GE(wanted, 0);
        // With nothing selected the index is -1; Home first puts the list on an entry, so the
        // arrow keys have a place to start from.
        if (box->currentIndex() < 0) {
            PressKey(box, Qt::Key_Home);
        }
        // At most one of the two loops runs, depending on which side of the wanted entry the list
        // stands.
        while (box->currentIndex() < wanted) {
            PressKey(box, Qt::Key_Down);
        }
        while (box->currentIndex() > wanted) {
            PressKey(box, Qt::Key_Up);
        }
    }
};

// One camera and the state its two boxes should have. Being enabled and showing values are
// separate, since a disabled box can still show the stored setting.
struct AudioCase {
    const char* name;
    Reach reach;
    int modelKind;
    bool enabled;
    bool showsValues;  // the boxes show the edit copy's values
};

// The direct rows differ in the model, so there the model decides. The qx and nyx rows use model
// 12, which has enabled boxes when reached directly, so there the reach decides.
const AudioCase kAudioCases[] = {
    {"direct_with_sound_12", Reach::Direct, 12, true, true},
    {"direct_with_sound_20", Reach::Direct, 20, true, true},
    {"direct_with_sound_44", Reach::Direct, 44, true, true},
    {"direct_silent_17", Reach::Direct, 17, false, false},
    {"direct_silent_18", Reach::Direct, 18, false, false},
    {"direct_jpeg_pull_9", Reach::Direct, 9, false, false},
    {"direct_mjpeg_only_34", Reach::Direct, 34, false, false},
    {"qx", Reach::Qx, 12, false, true},
    {"nyx", Reach::Nyx, 12, false, false},
};

// GoogleTest finds this overload through the namespace of its argument and prints the row's name
// in place of raw bytes.
void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioPageTest : public AudioMotionPagesTest,
                      public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioPageTest, BoxesFollowTheCameraInForce) {
    const AudioCase& c = GetParam();
    SetCamera(4, Reach::Direct, 12);  // shown first, with values that differ
    EditCamera(4).cam_mute = 0;
    EditCamera(4).cam_video_only = 0;
    SetCamera(5, c.reach, c.modelKind);
    // The opposite of channel 4's values: boxes that were not loaded again on the move would stay
    // unchecked and be noticed.
    EditCamera(5).cam_mute = 1;
    EditCamera(5).cam_video_only = 1;
    CAdvanceConfigAV page(Context());
    ShowChannel(page, 4);
    ShowChannel(page, 5);
    QCheckBox* mute = Control<QCheckBox>(page, "1142");
    QCheckBox* videoOnly = Control<QCheckBox>(page, "1143");
    EXPECT_EQ(mute->isEnabled(), c.enabled);
    EXPECT_EQ(videoOnly->isEnabled(), c.enabled);
    // The rows with false here leave the check marks untested; only the enabled state counts for
    // them.
    if (c.showsValues) {
        EXPECT_TRUE(mute->isChecked());
        EXPECT_TRUE(videoOnly->isChecked());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioPageTest, ::testing::ValuesIn(kAudioCases), CaseName());

// Follows two changes on two channels up to the apply. Before it, only the edit copy may differ;
// after it, all channels must agree, including channel 9, which the page never showed.
TEST_F(AudioMotionPagesTest, AudioClicksWriteTheEditCopyAndApplyCopiesAllChannels) {
    for (int channel = 0; channel < CameraConfig::kChannels; ++channel) {
        EditCamera(channel).cam_mute = 1;  // as read from a file without the key
        config_->working.cameras[static_cast<size_t>(channel)].cam_mute = 1;
    }
    SetCamera(2, Reach::Direct, 20);
    SetCamera(3, Reach::Direct, 20);
    EditCamera(9).cam_mute = 0;  // edited on another channel earlier
    EditCamera(9).cam_video_only = 1;
    CAdvanceConfigAV page(Context());
    EXPECT_EQ(Control<QGroupBox>(page, "1245")->title().toStdString(),
              English("AdvanceConfigAV", "Static_Audio"));
    ShowChannel(page, 2);
    ASSERT_TRUE(Control<QCheckBox>(page, "1142")->isChecked());  // the default: muted
    // The box starts checked, so one click takes cam_mute from 1 to 0.
    Control<QCheckBox>(page, "1142")->click();
    // The move to another channel happens without an apply, and the change to channel 2 has to
    // survive it in the edit copy.
    ShowChannel(page, 3);
    Control<QCheckBox>(page, "1143")->click();
    EXPECT_EQ(EditCamera(2).cam_mute, 0);
    EXPECT_EQ(EditCamera(3).cam_video_only, 1);
    EXPECT_EQ(config_->working.cameras[2].cam_mute, 1);  // not in force before the apply
    EXPECT_EQ(config_->working.cameras[3].cam_video_only, 0);

    EXPECT_TRUE(page.OnApply());
    for (int channel = 0; channel < CameraConfig::kChannels; ++channel) {
        EXPECT_EQ(config_->working.cameras[channel].cam_mute, EditCamera(channel).cam_mute)
            << channel;
        EXPECT_EQ(config_->working.cameras[channel].cam_video_only,
                  EditCamera(channel).cam_video_only)
            << channel;
    }
    EXPECT_EQ(config_->working.cameras[2].cam_mute, 0);
    EXPECT_EQ(config_->working.cameras[9].cam_video_only, 1);
    // Channel 4 was neither shown nor edited, so the copy must leave its 1 in place.
    EXPECT_EQ(config_->working.cameras[4].cam_mute, 1);
}

// One camera with its enable flag, and which controls should then be usable: the two radio
// buttons, and the details below them.
struct MotionCase {
    const char* name;
    Reach reach;
    int enable;
    bool radiosEnabled;
    bool detailsEnabled;
};

// The details need both usable radio buttons and a flag of 1. A channel without a camera behaves
// like a direct one, while the qx and nyx rows lock everything whatever the flag says.
const MotionCase kMotionCases[] = {
    {"direct_on", Reach::Direct, 1, true, true},     {"direct_off", Reach::Direct, 0, true, false},
    {"unconfigured_on", Reach::None, 1, true, true}, {"qx_on", Reach::Qx, 1, false, false},
    {"nyx_on", Reach::Nyx, 1, false, false},         {"nyx_off", Reach::Nyx, 0, false, false},
};

void PrintTo(const MotionCase& c, std::ostream* os) {
    *os << c.name;
}

class MotionPageTest : public AudioMotionPagesTest,
                       public ::testing::WithParamInterface<MotionCase> {};

TEST_P(MotionPageTest, ControlsFollowTheCameraAndTheEnableFlag) {
    const MotionCase& c = GetParam();
    SetCamera(6, c.reach, 20);
    EditMotion(6).EnableMotionRecord = c.enable;
    EditMotion(6).MotionRecordSecond = 20;
    EditMotion(6).InvokeAlarm = 1;
    CMotionRecordPrivate page(Context());
    ShowChannel(page, 6);
    // Exactly one of the two radio buttons is checked, also where both are disabled.
    EXPECT_EQ(Control<QRadioButton>(page, "1191")->isChecked(), c.enable == 1);
    EXPECT_EQ(Control<QRadioButton>(page, "1192")->isChecked(), c.enable != 1);
    EXPECT_EQ(Control<QRadioButton>(page, "1191")->isEnabled(), c.radiosEnabled);
    EXPECT_EQ(Control<QRadioButton>(page, "1192")->isEnabled(), c.radiosEnabled);
    // 1198 is the list of recording lengths, 1196 the alarm box and 1197 the mail box.
    for (const char* id : {"1198", "1196", "1197"}) {
        EXPECT_EQ(Control<QWidget>(page, id)->isEnabled(), c.detailsEnabled) << id;
    }
    // Checked for every row, so disabled controls must show the stored values as well.
    EXPECT_EQ(Control<QComboBox>(page, "1198")->currentText(), "20");
    EXPECT_TRUE(Control<QCheckBox>(page, "1196")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(page, "1197")->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Cases, MotionPageTest, ::testing::ValuesIn(kMotionCases), CaseName());

TEST_F(AudioMotionPagesTest, MotionEnablingOnTheRadioEnablesTheDetailsAndWritesTheEditCopy) {
    SetCamera(1, Reach::Direct, 20);
    EditMotion(1).EnableMotionRecord = 0;
    CMotionRecordPrivate page(Context());
    ShowChannel(page, 1);
    // Makes sure that the details start out disabled; otherwise the click below would prove
    // nothing.
    ASSERT_FALSE(Control<QComboBox>(page, "1198")->isEnabled());
    Control<QRadioButton>(page, "1191")->click();
    EXPECT_EQ(EditMotion(1).EnableMotionRecord, 1);
    for (const char* id : {"1198", "1196", "1197"}) {
        EXPECT_TRUE(Control<QWidget>(page, id)->isEnabled()) << id;
    }
    Control<QRadioButton>(page, "1192")->click();
    EXPECT_EQ(EditMotion(1).EnableMotionRecord, 0);
    EXPECT_FALSE(Control<QCheckBox>(page, "1196")->isEnabled());
    EXPECT_EQ(WorkingMotion(1).EnableMotionRecord, 0);
}

TEST_F(AudioMotionPagesTest, MotionChoicesApplyForTheirChannelAndTheRestIsCopiedUnchanged) {
    for (int channel = 0; channel < CameraConfig::kChannels; ++channel) {
        SetCamera(channel, Reach::Direct, 20);
        // The values in order: the enable flag, the length in seconds, the alarm flag and the mail
        // flag. Edit copy and working entry start out equal, so a later difference comes from this
        // test's own changes.
        EditMotion(channel) = {1, 10, 0, 0};
        WorkingMotion(channel) = EditMotion(channel);
    }
    EditMotion(12) = {0, 60, 1, 1};  // edited earlier in this dialog
    CMotionRecordPrivate page(Context());
    ShowChannel(page, 3);
    ChooseSeconds(Control<QComboBox>(page, "1198"), "30");
    Control<QCheckBox>(page, "1197")->click();
    EXPECT_EQ(EditMotion(3).MotionRecordSecond, 30);
    EXPECT_EQ(EditMotion(3).InvokeMail, 1);
    // The choice is in the edit copy already, but the working length stays at 10 until the apply.
    EXPECT_EQ(WorkingMotion(3).MotionRecordSecond, 10);

    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(WorkingMotion(3).MotionRecordSecond, 30);
    EXPECT_EQ(WorkingMotion(3).InvokeMail, 1);
    EXPECT_EQ(WorkingMotion(3).EnableMotionRecord, 1);
    // Channel 12 was changed in the edit copy only and never shown, yet the apply has to bring its
    // values over too.
    EXPECT_EQ(WorkingMotion(12).EnableMotionRecord, 0);
    EXPECT_EQ(WorkingMotion(12).MotionRecordSecond, 60);
    EXPECT_EQ(WorkingMotion(12).InvokeAlarm, 1);
    for (int channel : {0, 2, 4, 15}) {
        EXPECT_EQ(WorkingMotion(channel).MotionRecordSecond, 10) << channel;
        EXPECT_EQ(WorkingMotion(channel).InvokeMail, 0) << channel;
    }
}

TEST_F(AudioMotionPagesTest, AnUnlistedLengthSelectsNothingAndIsKeptUntilTheUserPicksOne) {
    SetCamera(2, Reach::Direct, 20);
    SetCamera(7, Reach::Direct, 20);
    EditMotion(2) = {1, 30, 0, 0};
    EditMotion(7) = {1, 45, 0, 0};  // edited by hand in the file
    CMotionRecordPrivate page(Context());
    // Channel 2 goes first because its 30 selects an entry; a selection left over from it would
    // show up below in place of -1.
    ShowChannel(page, 2);
    ShowChannel(page, 7);
    QComboBox* seconds = Control<QComboBox>(page, "1198");
    EXPECT_EQ(seconds->currentIndex(), -1);
    // An apply with nothing selected must keep the stored 45 and not replace it with a value taken
    // from the empty selection.
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(WorkingMotion(7).MotionRecordSecond, 45);
    EXPECT_EQ(WorkingMotion(2).MotionRecordSecond, 30);

    // Starts from index -1, so ChooseSeconds presses Home first. The second apply shows that the
    // same page can be applied again after a further change.
    ChooseSeconds(seconds, "60");
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(WorkingMotion(7).MotionRecordSecond, 60);
}

TEST_F(AudioMotionPagesTest, ARemoteCameraIsAppliedWithItsValuesUnchanged) {
    SetCamera(8, Reach::Qx, 20);
    // The two entries differ in all four fields, so each check below can hold only if that field
    // was copied. The controls of this camera are disabled, but the apply still covers it.
    EditMotion(8) = {0, 20, 1, 0};
    WorkingMotion(8) = {1, 60, 0, 1};
    CMotionRecordPrivate page(Context());
    ShowChannel(page, 8);
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(WorkingMotion(8).EnableMotionRecord, 0);
    EXPECT_EQ(WorkingMotion(8).MotionRecordSecond, 20);
    EXPECT_EQ(WorkingMotion(8).InvokeAlarm, 1);
    EXPECT_EQ(WorkingMotion(8).InvokeMail, 0);
}

TEST_F(AudioMotionPagesTest, WithoutAnApplyTheSettingsInForceStayAsTheyWere) {
    SetCamera(0, Reach::Direct, 20);
    config_->working.cameras[0].cam_mute = 1;
    EditCamera(0).cam_mute = 1;
    WorkingMotion(0) = {0, 10, 0, 0};
    EditMotion(0) = WorkingMotion(0);
    {
        // Both pages live only in this block and are destroyed with changes pending, so the checks
        // after it also show that closing a page applies nothing.
        CMotionRecordPrivate motion(Context());
        CAdvanceConfigAV audio(Context());
        ShowChannel(motion, 0);
        ShowChannel(audio, 0);
        Control<QRadioButton>(motion, "1191")->click();
        ChooseSeconds(Control<QComboBox>(motion, "1198"), "60");
        Control<QCheckBox>(audio, "1142")->click();
    }
    EXPECT_EQ(WorkingMotion(0).EnableMotionRecord, 0);
    EXPECT_EQ(WorkingMotion(0).MotionRecordSecond, 10);
    EXPECT_EQ(config_->working.cameras[0].cam_mute, 1);
}

TEST_F(AudioMotionPagesTest, AChannelOutsideTheSixteenIsIgnored) {
    CAdvanceConfigAV audio(Context());
    CMotionRecordPrivate motion(Context());
    // Starts from 7 so that a refused index can be told apart from a reset to 0.
    audio.setChannelIndex(7);
    motion.setChannelIndex(7);
    // The nearest values on either side of the valid range 0 to 15.
    for (int channel : {-1, 16}) {
        audio.setChannelIndex(channel);
        motion.setChannelIndex(channel);
    }
    EXPECT_EQ(audio.channelIndex(), 7);
    EXPECT_EQ(motion.channelIndex(), 7);
    // Loading and applying must still work after the refused calls, with channel 7 as the current
    // one.
    audio.LoadCamera();
    motion.LoadCamera();
    EXPECT_TRUE(audio.OnApply());
    EXPECT_TRUE(motion.OnApply());
}

}  // namespace
