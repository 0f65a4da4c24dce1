#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/ConfigBlock.h"

namespace ws::platform {
class DataProtection;
class IniFile;
}  // namespace ws::platform
template <typename Record>
struct SettingKey;

// The one settings object of the viewer: every setting of the sixteen channels and of
// the program, read whole from "rivud.ini" at start and written back whole.
//
// Threads share the working block: numbers are atomic words, texts are replaced and
// copied under the settings lock (SharedValue.h). Operations act on the working block
// unless they say otherwise; a channel is 0 to 15, a schedule slot 0 to 31 (a value
// outside makes an operation do nothing and answer 0 or -1).
class CameraConfig {
  public:
    static constexpr int kChannels = ConfigBlock::kChannels;
    static constexpr int kScheduleSlots = ConfigBlock::kScheduleSlots;
    static constexpr int kHttpMjpegStreamLimit = 8;
    // Name of the per-user key file of the protected passwords, beside the INI file.
    static constexpr std::string_view kKeyFileName = "rivud.key";
    // The marker of a protected password in the INI file.
    static std::string_view ProtectedPasswordMarker();

    using CameraArray = std::array<CameraEntry, kChannels>;
    // Step 5 of InitDataFolder: computes the recording-space figures and the size of the
    // recorded files. The recording subsystem sets it before InitDataFolder runs.
    using RecordingSpaceSetup = std::function<void(CameraConfig&)>;

    CameraConfig();
    ~CameraConfig();
    CameraConfig(const CameraConfig&) = delete;
    CameraConfig& operator=(const CameraConfig&) = delete;

    ConfigBlock editCopy;      // what the camera configuration dialogs edit
    SharedNumber<int> loaded;  // 0 until the first Load, then 1
    ConfigBlock working;       // the settings in force

    // Start-up, file and copies.
    bool InitDataFolder();
    void Load();
    int LoadINIConfig();
    void SaveINIConfig();
    void SyncSavedCopy();
    void SetRecordingSpaceSetup(RecordingSpaceSetup setup);
    // True when the last LoadINIConfig read a password in clear; the next save stores it
    // protected.
    bool HadClearPasswords() const { return hadClearPasswords_; }
    // Why the settings file that the last LoadINIConfig found could not be read (a folder,
    // no permission, a link to nothing, bytes that are no text); empty when it was read or
    // is missing. Such a file is kept as it is: SaveINIConfig writes nothing over it.
    std::string UnreadableSettingsFile() const;

    // Connection kind (ws::ConnectionKind) of a camera.
    int GetConnectionKind(int channel) const;
    static int CameraEntryConnectionKind(const CameraArray& cameras, int channel);
    int IsCameraConfigured(int channel) const;

    // Model-kind tests on the working entry's cam_type.
    bool IsRtspPanTiltModel(int channel) const;
    bool IsRtspFixedModel(int channel) const;
    bool IsOldAvControlModel(int channel) const;
    bool IsSilentModel(int channel) const;
    bool IsPtzPanelModel(int channel) const;
    bool IsHttpMjpegOnlyModel(int channel) const;
    bool IsMpeg4Model(int channel) const;
    bool SupportsAudio(int channel) const;
    bool SupportsPanTilt(int channel) const;
    bool SupportsZoom(int channel) const;

    // Schedule slots.
    bool IsScheduleSlotEmpty(int slot) const;
    void ClearScheduleSlot(int slot);
    int ClearSchedulesOfCamera(int channel);
    int FindOneTimeScheduleByText(std::string_view text, int channel) const;
    int FindWeeklyScheduleByText(std::string_view text, int channel) const;
    struct ScheduleRange {
        ScheduleDateTime begin;
        ScheduleDateTime end;
    };
    // A free slot for a new one-time schedule of the channel, or -1 on an overlap with
    // another of its one-time schedules or when no slot is free. The opening range of the
    // one-time dialog names the entry under edit, which is passed over.
    int FindFreeOneTimeSlot(const ScheduleDateTime& begin, const ScheduleDateTime& end, int channel,
                            const std::optional<ScheduleRange>& openingRange = std::nullopt) const;

    // Camera entry resets.
    void ResetCameraEntry(int channel);
    int ResetAudioOptions(int channel);
    int ResetMotionRecordEntry(int channel);
    int ClearNyxSettings(int channel);
    int ClearQxSettings(int channel);

    // Mail recipients: -2 when listed already, else the highest-numbered empty slot, -1
    // when all are used.
    int FindFreeRecipientSlot(std::string_view address) const;
    int FindRecipient(std::string_view address) const;

    // 0 when two non-empty folders share a drive: for absolute paths the same filesystem,
    // for texts with a drive letter ("C:\...") the same first character.
    static int CheckRecordPathDrives(std::string_view first, std::string_view second,
                                     std::string_view third);

    // The count of running HTTP MJPEG streams, under the settings lock.
    int HttpMjpegStreamCount() const;
    // Raises the count when it is below limit, in one step; false when it is not.
    bool TryRaiseHttpMjpegStreamCount(int limit = kHttpMjpegStreamLimit);
    void RaiseHttpMjpegStreamCount();
    // Lowers the count when it is above 0.
    void LowerHttpMjpegStreamCount();

  private:
    const CameraEntry* entry(int channel) const;
    CameraEntry* entry(int channel);
    int cameraType(int channel) const;
    // The settings file as it is on disk, or nullopt (and the reason kept) when a file is
    // there that cannot be read.
    std::optional<ws::platform::IniFile> readSettingsFile(const std::string& fileName);
    ws::platform::DataProtection& protection();
    std::string readPassword(const ws::platform::IniFile& ini, std::string_view section,
                             std::string_view key);
    void writePassword(ws::platform::IniFile& ini, std::string_view section, std::string_view key,
                       const std::string& password);
    // Reads or writes one record's keys of a table; number names the copy of a numbered
    // section.
    template <typename Record>
    void readKeys(const ws::platform::IniFile& ini, std::span<const SettingKey<Record>> keys,
                  std::optional<size_t> number, Record& record);
    template <typename Record>
    void writeKeys(ws::platform::IniFile& ini, std::span<const SettingKey<Record>> keys,
                   std::optional<size_t> number, Record& record);

    int httpMjpegStreamCount_ = 0;  // guarded by settingsLock()
    RecordingSpaceSetup recordingSpaceSetup_;
    bool hadClearPasswords_ = false;
    mutable std::mutex unreadableMutex_;
    std::string unreadableFile_;  // guarded by unreadableMutex_
    std::mutex saveMutex_;
    std::mutex protectionMutex_;
    std::unique_ptr<ws::platform::DataProtection> protection_;
    std::string protectionKeyFile_;
};

// The viewer's settings; built on first use and never destroyed, so that threads still
// running while the process ends find it intact. Code that runs during static
// initialisation uses cameraConfig(); m_CameraConfig names the same object afterwards.
CameraConfig& cameraConfig();
extern CameraConfig& m_CameraConfig;
