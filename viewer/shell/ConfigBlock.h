#pragma once

#include <array>
#include <cstdint>

#include "viewer/shell/CameraEntry.h"
#include "viewer/shell/MotionRecordEntry.h"
#include "viewer/shell/ScheduleEntry.h"
#include "viewer/shell/SharedValue.h"

// One complete set of settings: the working block in force, or the edit copy of the
// camera configuration dialogs. Fields named as their INI keys are stored.
struct ConfigBlock {
    static constexpr int kChannels = 16;
    static constexpr int kScheduleSlots = 32;
    static constexpr int kRecipients = 16;
    static constexpr int kFolders = 3;
    static constexpr int kRecordSpaceFigures = 16;

    // Places in recordSpace (MB), worked by the recording-space account.
    enum RecordSpaceFigure : int {
        kUsableFolder1 = 0,  // usable space of folders 1 to 3; the first is "MaxDiskSpace"
        kMaxRecordingSpace = 3,
        kUsableCopyFolder1 = 4,  // the copy of the three kept for the general options page
        kTotalUsable = 7,
        kRecordedFolder1 = 8,  // size of the recordings in folders 1 to 3
        kRecordedTotal = 11,
    };

    std::array<CameraEntry, kChannels> cameras;
    std::array<ScheduleEntry, kScheduleSlots> schedules;
    std::array<MotionRecordEntry, kChannels> motion;
    std::array<SharedText, kFolders> snapshotPaths;  // only the first is stored ("snap_path1")
    std::array<SharedText, kFolders> rec_path;       // empty = folder not set
    SharedText theme;
    std::array<SharedNumber<int64_t>, kRecordSpaceFigures> recordSpace;
    SharedNumber<int> perfileSize;  // largest AVI file in MB
    SharedNumber<int> rec_cycle;
    SharedNumber<int> scan_time;  // channel scan period in seconds
    SharedNumber<int> ctrl_panel_x;
    SharedNumber<int> ctrl_panel_y;
    SharedNumber<int> viewer_window_x;
    SharedNumber<int> viewer_window_y;
    SharedText documentsPath;  // the user's documents folder
    SharedText m_strFileName;  // full path of the INI file
    SharedText MailSubject;
    std::array<SharedText, kRecipients> RecipientMailAddress;  // empty = free slot
    SharedText SenderMailAddress;
    SharedText SMTPServer;
    SharedNumber<int> SMTPServerPort;
    SharedNumber<int> SMTPAuth;
    SharedText SMTPAccount;
    SharedText SMTPPassword;
    SharedNumber<int> EnableSecurity;
    SharedText SurveillancePassword;  // MD5 digest, 32 lower-case hexadecimal digits
    SharedNumber<int> viewer_division;
    SharedNumber<int> cycle_recording_time_threshold;  // days: 0, 7, 14, 30, 90 or 180
    // The login that taking over a camera found on the local network fills in
    // ("default_cam_login", "default_cam_passwd" of "Global"; the password is protected).
    static constexpr const char* kDefaultCameraLogin = "admin";
    static constexpr const char* kDefaultCameraPassword = "7095";
    SharedText defaultCameraLogin{kDefaultCameraLogin};
    SharedText defaultCameraPassword{kDefaultCameraPassword};
};
