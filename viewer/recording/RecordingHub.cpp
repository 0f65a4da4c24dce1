#include "viewer/recording/RecordingHub.h"

namespace ws::recording {

RecordingHub::RecordingHub(RecorderEnvironment& env, RecordingThreadContext context)
    : context_(std::move(context)) {
    for (int ch = 0; ch < kChannels; ++ch) {
        Channel& c = channels_[static_cast<size_t>(ch)];
        c.manual = std::make_unique<AviRecorder>(ch, RecordKind::Manual, env);
        c.schedule = std::make_unique<AviRecorder>(ch, RecordKind::Schedule, env);
        c.motion = std::make_unique<MotionAviRecorder>(ch, env);
    }
}

RecordingHub::~RecordingHub() {
    stopEverything();
}

ChannelRecorders RecordingHub::recorders(int channel) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    return {c.schedule.get(), c.manual.get(), c.motion.get()};
}

void RecordingHub::startManualRecording(int channel) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    if (c.manualThread && c.manualThread->running()) {
        return;
    }
    c.manualThread = std::make_unique<ManualRecordThread>(*c.manual, context_);
    c.manualThread->start();
}

void RecordingHub::stopManualRecording(int channel) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    if (c.manualThread) {
        c.manualThread->stop();
    }
    c.manual->StopManualRecord();
}

bool RecordingHub::manualThreadRunning(int channel) const {
    const Channel& c = channels_.at(static_cast<size_t>(channel));
    return c.manualThread && c.manualThread->running();
}

void RecordingHub::stopAllManualRecordings() {
    for (int ch = 0; ch < kChannels; ++ch) {
        stopManualRecording(ch);
    }
}

void RecordingHub::stopAllScheduleRecordings() {
    for (Channel& c : channels_) {
        c.schedule->StopScheduleRecord();
    }
}

bool RecordingHub::isCurrentRecording(const std::string& path) const {
    for (const Channel& c : channels_) {
        if (c.manual->currentFile().string() == path ||
            c.schedule->currentFile().string() == path) {
            return true;
        }
    }
    return false;
}

bool RecordingHub::channelRecording(int channel) const {
    const Channel& c = channels_.at(static_cast<size_t>(channel));
    return c.manual->isRecording() || c.schedule->isRecording() || c.motion->isRecording();
}

bool RecordingHub::anyManualRecording() const {
    for (const Channel& c : channels_) {
        if (c.manual->isRecording()) {
            return true;
        }
    }
    return false;
}

void RecordingHub::stopEverything() {
    stopAllManualRecordings();
    stopAllScheduleRecordings();
    for (Channel& c : channels_) {
        c.motion->StopMotionRecord();
    }
}

}  // namespace ws::recording
