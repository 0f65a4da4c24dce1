/*
 * Bridges the settings store and the recording code. The settings functions copy stored values
 * into plain structs, so the recording code works on a snapshot taken at the call. In the other
 * direction, space figures go from RecordSpace into the working block, through a callback that the
 * configuration object holds. The schedule source reads the working block's slots and frees them
 * through the configuration object.
 */
#include "viewer/recording/RecordingConfig.h"

namespace ws::recording {

RecordSpaceSettings RecordSpaceSettingsFrom(const ConfigBlock& block) {
    RecordSpaceSettings s;
    for (size_t i = 0; i < s.recordFolders.size(); ++i) {
        s.recordFolders[i] = block.rec_path[i].get();
    }
    s.perFileSizeMb = block.perfileSize.load();
    s.recCycle = block.rec_cycle.load();
    s.thresholdDays = block.cycle_recording_time_threshold.load();
    s.documentsFolder = block.documentsPath.get();
    return s;
}

MotionSettings MotionSettingsFrom(const ConfigBlock& block, int channel) {
    const MotionRecordEntry& m = block.motion.at(static_cast<size_t>(channel));
    return {m.MotionRecordSecond.load(), m.InvokeAlarm.load() != 0, m.InvokeMail.load() != 0};
}

CameraTraits CameraTraitsFrom(const CameraConfig& config, int channel, bool rtsp, int width,
                              int height) {
    CameraTraits t;
    t.connectionKind = config.GetConnectionKind(channel);
    t.isMpeg4Model = config.IsMpeg4Model(channel);
    t.supportsAudio = config.SupportsAudio(channel);
    t.dualMode = config.working.cameras.at(static_cast<size_t>(channel)).KX7752_DualMode.load();
    t.rtsp = rtsp;
    t.width = width;
    t.height = height;
    return t;
}

void PublishRecordSpaceFigures(ConfigBlock& block, const RecordSpace& space) {
    const UsableSpace usable = space.lastUsableSpace();
    const std::array<int64_t, 3> recorded = space.lastRecordFilesMb();
    // One index serves three runs of figures, so the constants of each run must stay consecutive
    // in folder order. Usable space is written twice, to its own run and to the copy run.
    for (size_t i = 0; i < 3; ++i) {
        block.recordSpace[ConfigBlock::kUsableFolder1 + i] = usable.perFolderMb[i];
        block.recordSpace[ConfigBlock::kUsableCopyFolder1 + i] = usable.perFolderMb[i];
        block.recordSpace[ConfigBlock::kRecordedFolder1 + i] = recorded[i];
    }
    block.recordSpace[ConfigBlock::kTotalUsable] = usable.totalMb;
    // The recorded total is summed here from the three folders, whereas the usable total is taken
    // as RecordSpace computed it.
    block.recordSpace[ConfigBlock::kRecordedTotal] = recorded[0] + recorded[1] + recorded[2];
}

void InstallRecordingSpaceSetup(CameraConfig& config, RecordSpace& space) {
    config.SetRecordingSpaceSetup([&space](CameraConfig& c) {
        // Both measurements must come before publishing, because PublishRecordSpaceFigures
        // measures nothing and only copies the last results. The lambda holds space by reference.
        space.RefreshFreeSpace();
        space.GetRecordFilesSize();
        PublishRecordSpaceFigures(c.working, space);
    });
}

std::array<ScheduleSlot, kScheduleSlots> ConfigScheduleSource::scheduleSlots() const {
    std::array<ScheduleSlot, kScheduleSlots> out{};
    // Slot i of the result is entry i of the store, so an index found here can be passed to
    // clearSlotAndSave.
    for (size_t i = 0; i < out.size(); ++i) {
        const ScheduleEntry& e = config_.working.schedules[i];
        ScheduleSlot& s = out[i];
        s.camId = e.rec_camid;
        s.mode = e.rec_mode;
        s.beginYear = e.rec_beg_date_y, s.beginMonth = e.rec_beg_date_m;
        s.beginDay = e.rec_beg_date_d;
        s.endYear = e.rec_end_date_y, s.endMonth = e.rec_end_date_m, s.endDay = e.rec_end_date_d;
        s.dowMask = e.rec_dow;
        s.beginHour = e.rec_beg_hour, s.beginMinute = e.rec_beg_min, s.beginSecond = e.rec_beg_sec;
        s.endHour = e.rec_end_hour, s.endMinute = e.rec_end_min, s.endSecond = e.rec_end_sec;
    }
    return out;
}

void ConfigScheduleSource::clearSlotAndSave(int slot) {
    // The slot is cleared before the save, so that the file is written from the changed settings.
    config_.ClearScheduleSlot(slot);
    config_.SaveINIConfig();
}

}  // namespace ws::recording
