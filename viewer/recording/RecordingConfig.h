#pragma once

#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordingThreads.h"
#include "viewer/shell/CameraConfig.h"

namespace ws::recording {

// The recording settings of the settings store, as the recording code reads them.
RecordSpaceSettings RecordSpaceSettingsFrom(const ConfigBlock& block);
MotionSettings MotionSettingsFrom(const ConfigBlock& block, int channel);
CameraTraits CameraTraitsFrom(const CameraConfig& config, int channel, bool rtsp, int width,
                              int height);

// Writes the last computed usable space and recording sizes into the block's figures.
void PublishRecordSpaceFigures(ConfigBlock& block, const RecordSpace& space);

// Installs step 5 of CameraConfig::InitDataFolder: the usable space and the size of the
// recordings, published into the working block. space must outlive config's use of it.
void InstallRecordingSpaceSetup(CameraConfig& config, RecordSpace& space);

// The settings store's 32 schedule slots; freeing a slot writes the settings file.
class ConfigScheduleSource : public ScheduleSource {
  public:
    explicit ConfigScheduleSource(CameraConfig& config) : config_(config) {}
    std::array<ScheduleSlot, kScheduleSlots> scheduleSlots() const override;
    void clearSlotAndSave(int slot) override;

  private:
    CameraConfig& config_;
};

}  // namespace ws::recording
