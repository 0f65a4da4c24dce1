/*
 * Keeps the viewer's settings in one process-wide object: cameras, recording schedules, motion
 * recording and mail recipients. InitDataFolder fills in the folders and the settings file name;
 * Load calls LoadINIConfig and, the first time, copies part of working into editCopy. The resets
 * change working and leave editCopy alone. Channel and slot numbers are checked before they index
 * an array, so a bad one gives a neutral answer or changes nothing. The HTTP MJPEG stream count
 * stands apart: it is read and changed under the settings lock.
 */
#include "viewer/shell/CameraConfig.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/DataProtection.h"
#include "platform/Paths.h"
#include "viewer/shell/ModelKinds.h"

namespace {

bool isChannel(int channel) {
    return channel >= 0 && channel < CameraConfig::kChannels;
}
bool isSlot(int slot) {
    return slot >= 0 && slot < CameraConfig::kScheduleSlots;
}

// Two folders on one drive: absolute paths on one filesystem; other texts (a drive
// letter of an older file, "C:\\...") by their first character.
bool sameDrive(std::string_view a, std::string_view b) {
    // A folder that is not set shares a drive with nothing, so two empty folders do not clash.
    if (a.empty() || b.empty()) {
        return false;
    }
    if (a.front() == '/' && b.front() == '/') {
        return ws::platform::sameFilesystem(std::string(a), std::string(b));
    }
    if (a.front() == '/' || b.front() == '/') {
        return false;
    }
    return a.front() == b.front();
}

}  // namespace

CameraConfig& cameraConfig() {
    // Created at the first call and never deleted, so destructors of other static objects can
    // still use it while the process exits.
    static CameraConfig* const instance = new CameraConfig();
    return *instance;
}

// Bound during static initialisation, whose order between source files is not fixed; initialisers
// of statics elsewhere need cameraConfig() instead.
CameraConfig& m_CameraConfig = cameraConfig();

std::string_view CameraConfig::ProtectedPasswordMarker() {
    return ws::platform::DataProtection::kMarker;
}

CameraConfig::CameraConfig() = default;
CameraConfig::~CameraConfig() = default;

const CameraEntry* CameraConfig::entry(int channel) const {
    // Null for a channel out of range, so callers have to test the pointer.
    return isChannel(channel) ? &working.cameras[static_cast<size_t>(channel)] : nullptr;
}

CameraEntry* CameraConfig::entry(int channel) {
    return isChannel(channel) ? &working.cameras[static_cast<size_t>(channel)] : nullptr;
}

int CameraConfig::cameraType(int channel) const {
    const CameraEntry* camera = entry(channel);
    // An unknown channel gives the type -1, and the model queries below pass that on to model_kind
    // like any other type.
    return camera ? camera->cam_type.load() : -1;
}

bool CameraConfig::InitDataFolder() {
    namespace fs = std::filesystem;
    const fs::path documents = ws::platform::documentsFolder();
    working.documentsPath = documents.string();
    ::mkdir((documents / "Data").c_str(), 0755);

    // With the error code the call does not throw; if the current folder can't be read, both paths
    // keep their earlier values. Started in /opt/viewer/bin, the program sets both to /opt/viewer.
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (!ec) {
        const std::string parent = current.parent_path().string();
        working.snapshotPaths[0] = parent;
        working.rec_path[0] = parent;
    }

    // mkdir makes one level only, so the parent has to come first. The results are not checked; a
    // folder that already exists simply makes the call fail.
    const fs::path settingsFolder = ws::platform::appDataFolder() / "PELMOR Wardenscope";
    ::mkdir(settingsFolder.parent_path().c_str(), 0700);
    ::mkdir(settingsFolder.c_str(), 0700);
    working.m_strFileName = (settingsFolder / "rivud.ini").string();

    // Runs last, so that the setup finds the paths and the settings file name already filled in.
    // It has to be registered before InitDataFolder is called.
    if (recordingSpaceSetup_) {
        recordingSpaceSetup_(*this);
    }
    return true;
}

void CameraConfig::SetRecordingSpaceSetup(RecordingSpaceSetup setup) {
    recordingSpaceSetup_ = std::move(setup);
}

void CameraConfig::Load() {
    LoadINIConfig();
    // Only the first load fills the edit copy; a later one refreshes working and leaves the values
    // in editCopy as they are.
    if (loaded != 1) {
        SyncSavedCopy();
    }
    loaded = 1;
}

void CameraConfig::SyncSavedCopy() {
    // The copy is made field by field, so a new setting reaches editCopy only when a line is added
    // here. Schedules and mail recipients are not among the copied fields.
    ConfigBlock& copy = editCopy;
    copy.snapshotPaths[0] = working.snapshotPaths[0];
    copy.rec_path = working.rec_path;
    copy.theme = working.theme;
    for (size_t i = 0; i < 6; ++i) {
        copy.recordSpace[i] = working.recordSpace[i];
    }
    copy.perfileSize = working.perfileSize;
    copy.rec_cycle = working.rec_cycle;
    copy.scan_time = working.scan_time;
    copy.ctrl_panel_x = working.ctrl_panel_x;
    copy.ctrl_panel_y = working.ctrl_panel_y;
    copy.viewer_window_x = working.viewer_window_x;
    copy.viewer_window_y = working.viewer_window_y;
    copy.viewer_division = working.viewer_division;
    copy.cycle_recording_time_threshold = working.cycle_recording_time_threshold;
    copy.documentsPath = working.documentsPath;
    copy.m_strFileName = working.m_strFileName;
    for (size_t channel = 0; channel < kChannels; ++channel) {
        const CameraEntry& from = working.cameras[channel];
        CameraEntry& to = copy.cameras[channel];
        to.cam_name = from.cam_name;
        to.cam_ip = from.cam_ip;
        to.cam_hostname = from.cam_hostname;
        to.cam_port = from.cam_port;
        to.cam_model = from.cam_model;
        // cam_type is atomic: this is a load followed by a store, not one atomic step across both
        // entries.
        to.cam_type = from.cam_type;
        to.cam_login = from.cam_login;
        to.cam_passwd = from.cam_passwd;
        to.cam_mute = from.cam_mute;
        to.cam_video_only = from.cam_video_only;
        to.cam_webport = from.cam_webport;
        to.KX7752_DualMode = from.KX7752_DualMode;
        to.Nyx_Enable = from.Nyx_Enable;
        to.Nyx_CameraID = from.Nyx_CameraID;
        to.Nyx_Password = from.Nyx_Password;
        to.QX_Enable = from.QX_Enable;
        to.QX_CameraID = from.QX_CameraID;
        to.QX_Password = from.QX_Password;
        copy.motion[channel] = working.motion[channel];
    }
}

// The order of the tests sets the priority: relay, then QX, then direct. A channel with complete
// relay settings and a complete direct address therefore counts as relay. An enabled service that
// lacks its ID or password is passed over, and the next test decides.
int CameraConfig::CameraEntryConnectionKind(const CameraArray& cameras, int channel) {
    if (!isChannel(channel)) {
        return ws::kKindNone;
    }
    const CameraEntry& camera = cameras[static_cast<size_t>(channel)];
    if (camera.Nyx_Enable != 0 && !camera.Nyx_CameraID.empty() && !camera.Nyx_Password.empty()) {
        return ws::kKindRelay;
    }
    if (camera.QX_Enable != 0 && !camera.QX_CameraID.empty() && !camera.QX_Password.empty()) {
        return ws::kKindQx;
    }
    // A direct camera needs each of these fields; with a web port of 0, for example, the channel
    // ends as kKindNone even if the rest is filled in.
    if (!camera.cam_name.empty() && !camera.cam_ip.empty() && !camera.cam_login.empty() &&
        !camera.cam_passwd.empty() && camera.cam_webport != 0) {
        return ws::kKindDirect;
    }
    return ws::kKindNone;
}

int CameraConfig::GetConnectionKind(int channel) const {
    return CameraEntryConnectionKind(working.cameras, channel);
}

int CameraConfig::IsCameraConfigured(int channel) const {
    return isChannel(channel) && GetConnectionKind(channel) != ws::kKindNone ? 1 : 0;
}

bool CameraConfig::IsRtspPanTiltModel(int channel) const {
    return model_kind::isRtspPanTilt(cameraType(channel));
}
bool CameraConfig::IsRtspFixedModel(int channel) const {
    return model_kind::isRtspFixed(cameraType(channel));
}
bool CameraConfig::IsOldAvControlModel(int channel) const {
    return model_kind::isOldAvControl(cameraType(channel));
}
bool CameraConfig::IsSilentModel(int channel) const {
    return model_kind::isSilent(cameraType(channel));
}
bool CameraConfig::IsPtzPanelModel(int channel) const {
    return model_kind::isPtzPanel(cameraType(channel));
}
bool CameraConfig::IsHttpMjpegOnlyModel(int channel) const {
    return model_kind::isHttpMjpegOnly(cameraType(channel));
}
bool CameraConfig::IsMpeg4Model(int channel) const {
    return model_kind::isMpeg4(cameraType(channel));
}
bool CameraConfig::SupportsAudio(int channel) const {
    return model_kind::supportsAudio(cameraType(channel));
}
bool CameraConfig::SupportsPanTilt(int channel) const {
    return model_kind::supportsPanTilt(cameraType(channel));
}
bool CameraConfig::SupportsZoom(int channel) const {
    return model_kind::supportsZoom(cameraType(channel));
}

bool CameraConfig::IsScheduleSlotEmpty(int slot) const {
    if (!isSlot(slot)) {
        // A bad slot number counts as not empty, so it is not mistaken for a usable slot.
        return false;
    }
    const ScheduleEntry& s = working.schedules[static_cast<size_t>(slot)];
    // rec_camid and recording are not looked at: a slot that holds nothing but these two is still
    // empty.
    return s.rec_mode == 0 && s.begin() == ScheduleDateTime{} && s.end() == ScheduleDateTime{} &&
           s.rec_dow == 0 && s.rec_dom == 0;
}

void CameraConfig::ClearScheduleSlot(int slot) {
    if (!isSlot(slot)) {
        return;
    }
    ScheduleEntry& s = working.schedules[static_cast<size_t>(slot)];
    // The whole entry is overwritten below, so the recording flag is saved first and put back;
    // clearing the schedule does not alter it.
    const uint8_t recording = s.recording;
    s = ScheduleEntry{};
    // -1 is no valid channel, so searches for a real camera pass over this slot.
    s.rec_camid = -1;
    s.recording = recording;
}

int CameraConfig::ClearSchedulesOfCamera(int channel) {
    for (int slot = 0; slot < kScheduleSlots; ++slot) {
        if (working.schedules[static_cast<size_t>(slot)].rec_camid == channel) {
            ClearScheduleSlot(slot);
        }
    }
    return 0;
}

// Matches the text exactly as OneTimeScheduleText builds it, so a change of that format also
// changes what is found here. With duplicates the lowest slot wins; -1 means no match.
int CameraConfig::FindOneTimeScheduleByText(std::string_view text, int channel) const {
    for (int slot = 0; slot < kScheduleSlots; ++slot) {
        const ScheduleEntry& s = working.schedules[static_cast<size_t>(slot)];
        if (s.rec_mode == kScheduleOneTime && s.rec_camid == channel &&
            !IsScheduleSlotEmpty(slot) && OneTimeScheduleText(s) == text) {
            return slot;
        }
    }
    return -1;
}

int CameraConfig::FindWeeklyScheduleByText(std::string_view text, int channel) const {
    for (int slot = 0; slot < kScheduleSlots; ++slot) {
        const ScheduleEntry& s = working.schedules[static_cast<size_t>(slot)];
        if (s.rec_mode == kScheduleWeekly && s.rec_camid == channel && !IsScheduleSlotEmpty(slot) &&
            WeeklyScheduleText(s) == text) {
            return slot;
        }
    }
    return -1;
}

// Looks for a clash and a free slot in a single pass. The result -1 means either an overlap with a
// one-time schedule of this channel or no free slot; callers can't tell which. Weekly schedules
// and those of other channels are not compared.
int CameraConfig::FindFreeOneTimeSlot(const ScheduleDateTime& begin, const ScheduleDateTime& end,
                                      int channel,
                                      const std::optional<ScheduleRange>& openingRange) const {
    int firstFree = -1;
    for (int slot = 0; slot < kScheduleSlots; ++slot) {
        const ScheduleEntry& s = working.schedules[static_cast<size_t>(slot)];
        if (s.rec_mode == kScheduleOneTime && s.rec_camid == channel) {
            const ScheduleDateTime slotBegin = s.begin();
            const ScheduleDateTime slotEnd = s.end();
            const bool underEdit =
                openingRange && slotBegin == openingRange->begin && slotEnd == openingRange->end;
            // The entry being edited would otherwise clash with its own old range. It is not
            // offered as a free slot either.
            if (underEdit) {
                continue;
            }
            // Against a slot from 10:00 to 12:00, the first test catches 11:00 to 13:00, the
            // second 9:00 to 11:00 and the third 9:00 to 13:00. Both ends are inclusive, so a
            // range that begins at 12:00 sharp also clashes.
            const bool overlaps = (slotBegin <= begin && begin <= slotEnd) ||
                                  (slotBegin <= end && end <= slotEnd) ||
                                  (begin <= slotBegin && slotEnd <= end);
            if (overlaps) {
                return -1;
            }
            continue;
        }
        const bool free = s.rec_mode == kScheduleNone && s.rec_beg_date_y == 0 &&
                          s.rec_beg_date_m == 0 && s.rec_beg_date_d == 0 && s.rec_end_date_y == 0 &&
                          s.rec_end_date_m == 0 && s.rec_end_date_d == 0 && s.rec_dow == 0 &&
                          s.rec_dom == 0 && s.rec_beg_hour == 0 && s.rec_beg_min == 0 &&
                          s.rec_end_hour == 0 && s.rec_end_min == 0;
        // The lowest free slot is remembered, but the loop goes on because a later slot may still
        // overlap.
        if (free && firstFree < 0) {
            firstFree = slot;
        }
    }
    return firstFree;
}

// Emptying the name, address and login ends a direct connection, though the web port becomes 80.
// The Nyx and QX settings stay, so the channel can still count as configured until
// ClearNyxSettings and ClearQxSettings have run.
void CameraConfig::ResetCameraEntry(int channel) {
    CameraEntry* camera = entry(channel);
    if (!camera) {
        return;
    }
    camera->cam_name = "";
    camera->cam_ip = "";
    camera->cam_hostname = "";
    camera->cam_login = "";
    camera->cam_passwd = "";
    camera->cam_port = 80;
    camera->cam_webport = 80;
    camera->cam_model = 0;
    camera->cam_type = 0;
    camera->KX7752_DualMode = -1;
}

int CameraConfig::ResetAudioOptions(int channel) {
    if (CameraEntry* camera = entry(channel)) {
        camera->cam_mute = 1;
        camera->cam_video_only = 0;
    }
    return 0;
}

// Returns 0 for a bad channel too, so the result does not show whether anything was reset.
int CameraConfig::ResetMotionRecordEntry(int channel) {
    if (isChannel(channel)) {
        MotionRecordEntry& motion = working.motion[static_cast<size_t>(channel)];
        motion.EnableMotionRecord = 0;
        motion.MotionRecordSecond = 10;
        motion.InvokeAlarm = 0;
        motion.InvokeMail = 0;
    }
    return 0;
}

int CameraConfig::ClearNyxSettings(int channel) {
    if (CameraEntry* camera = entry(channel)) {
        // Without these values the relay test in CameraEntryConnectionKind fails, and the QX or
        // direct settings decide the channel's kind.
        camera->Nyx_Enable = 0;
        camera->Nyx_CameraID = "";
        camera->Nyx_Password = "";
    }
    return 0;
}

int CameraConfig::ClearQxSettings(int channel) {
    if (CameraEntry* camera = entry(channel)) {
        camera->QX_Enable = 0;
        camera->QX_CameraID = "";
        camera->QX_Password = "";
    }
    return 0;
}

// Gives -2 if the address is already listed, -1 if the list is full, otherwise the highest free
// slot, as the search runs downwards. An empty address equals an unused slot and so gives -2 while
// one is left.
int CameraConfig::FindFreeRecipientSlot(std::string_view address) const {
    if (FindRecipient(address) >= 0) {
        return -2;
    }
    for (int slot = ConfigBlock::kRecipients - 1; slot >= 0; --slot) {
        if (working.RecipientMailAddress[static_cast<size_t>(slot)].empty()) {
            return slot;
        }
    }
    return -1;
}

int CameraConfig::FindRecipient(std::string_view address) const {
    for (int slot = ConfigBlock::kRecipients - 1; slot >= 0; --slot) {
        if (working.RecipientMailAddress[static_cast<size_t>(slot)] == address) {
            return slot;
        }
    }
    return -1;
}

// Returns 1 when no two folders share a drive, 0 otherwise. "C:\\a", "D:\\b" and "C:\\c" give 0
// through the first and third; with the third empty the result is 1.
int CameraConfig::CheckRecordPathDrives(std::string_view first, std::string_view second,
                                        std::string_view third) {
    const std::string_view folders[] = {first, second, third};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = i + 1; j < 3; ++j) {
            if (sameDrive(folders[i], folders[j])) {
                return 0;
            }
        }
    }
    return 1;
}

// The value may be out of date once the lock is released; to test a limit and count a stream
// together, use TryRaiseHttpMjpegStreamCount.
int CameraConfig::HttpMjpegStreamCount() const {
    std::lock_guard guard(settingsLock());
    return httpMjpegStreamCount_;
}

bool CameraConfig::TryRaiseHttpMjpegStreamCount(int limit) {
    std::lock_guard guard(settingsLock());
    // Test and increment share one lock, so with a limit of 4 and a count of 3 only one of two
    // threads gets the last place.
    if (httpMjpegStreamCount_ >= limit) {
        return false;
    }
    ++httpMjpegStreamCount_;
    return true;
}

// Counts a stream without a limit, so the total may pass the one given to
// TryRaiseHttpMjpegStreamCount, whose >= test still refuses then.
void CameraConfig::RaiseHttpMjpegStreamCount() {
    std::lock_guard guard(settingsLock());
    ++httpMjpegStreamCount_;
}

void CameraConfig::LowerHttpMjpegStreamCount() {
    std::lock_guard guard(settingsLock());
    // The count stops at zero; a negative one would let more streams through than the limit
    // allows.
    if (httpMjpegStreamCount_ > 0) {
        --httpMjpegStreamCount_;
    }
}
