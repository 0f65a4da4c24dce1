/*
 * Owns the recorders of all channels and the threads that drive manual and motion recording. The
 * recorders exist from construction on, while a thread object appears only when a channel first
 * needs one. Start requests pass the space and folder checks before any thread is made; motion
 * signals go straight to the channel's motion thread. The space checks reach the same channels
 * through the RecordingControl methods, and destruction stops everything before the members go.
 */
#include "viewer/recording/RecordingHub.h"

namespace ws::recording {

RecordingHub::RecordingHub(RecorderEnvironment& env, RecordingThreadContext context)
    : env_(env), context_(std::move(context)) {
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

void RecordingHub::setMotionHooks(MotionRecordThread::Hook playAlarm,
                                  MotionRecordThread::MailHook mail) {
    playAlarm_ = std::move(playAlarm);
    sendMail_ = std::move(mail);
}

int RecordingHub::StartRecord(const std::function<bool(int)>& channelConnected) {
    if (!context_.recordingAllowed()) {
        context_.showMessage("MessageBox", "Message_RecordingSpaceFull");
        return 0;
    }
    const std::optional<std::filesystem::path> folder = env_.recordFolder();
    if (!folder) {
        context_.showMessage("MessageBox", "Message_RecordingSpaceFull");
        return 0;
    }
    std::error_code ec;
    // The error_code overload makes an unreachable path count as no directory instead of throwing.
    if (!std::filesystem::is_directory(*folder / "Data", ec)) {
        context_.showMessage("ErrorMessage", "Path_Error");
        return 0;
    }
    int started = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        // Both tests are needed: a thread may run without its recorder having a file open, and the
        // recorder may be writing without a manual thread. Either way the channel is left alone
        // and not counted.
        if (channelConnected(ch) && !manual(ch).isRecording() && !manualThreadRunning(ch)) {
            startManualRecording(ch);
            ++started;
        }
    }
    return started;
}

bool RecordingHub::OnMotionSignal(int channel, const MotionSettings& settings) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    // Built at the first signal, with the hooks held at that moment, and kept for later events.
    // That is why setMotionHooks must come first.
    if (!c.motionThread) {
        c.motionThread = std::make_unique<MotionRecordThread>(
            *c.motion, context_, [this] { return env_.recordFolder(); }, playAlarm_, sendMail_);
    }
    return c.motionThread->startEvent(settings);
}

bool RecordingHub::IsMotionRecordThreadActive(int channel) const {
    const Channel& c = channels_.at(static_cast<size_t>(channel));
    return c.motionThread && c.motionThread->IsMotionRecordThreadActive();
}

ChannelRecorders RecordingHub::recorders(int channel) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    return {c.schedule.get(), c.manual.get(), c.motion.get()};
}

void RecordingHub::startManualRecording(int channel) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    // A running thread is kept; one that has finished is replaced by a new object below.
    if (c.manualThread && c.manualThread->running()) {
        return;
    }
    c.manualThread = std::make_unique<ManualRecordThread>(*c.manual, context_);
    // Marked before the thread starts, so a thread that ends at once has still left its mark for
    // stopAllManualRecordings.
    c.manualStarted = true;
    c.manualThread->start();
}

void RecordingHub::stopManualRecording(int channel) {
    Channel& c = channels_.at(static_cast<size_t>(channel));
    if (c.manualThread) {
        c.manualThread->stop();
    }
    // Reached even without a thread object, so a recorder started in another way is stopped too.
    c.manual->StopManualRecord();
}

bool RecordingHub::manualThreadRunning(int channel) const {
    const Channel& c = channels_.at(static_cast<size_t>(channel));
    return c.manualThread && c.manualThread->running();
}

void RecordingHub::setManualRecordingsStoppedHook(std::function<void()> hook) {
    manualStopped_ = std::move(hook);
}

void RecordingHub::stopAllManualRecordings() {
    bool stopped = false;
    for (int ch = 0; ch < kChannels; ++ch) {
        const bool started = channels_[static_cast<size_t>(ch)].manualStarted.exchange(false);
        // The state is read before the stop, which ends the very activity tested for. The trailing
        // stopped carries earlier channels forward: if only channel 2 was recording, the result
        // stays true through channel 15.
        stopped = started || manualThreadRunning(ch) || manual(ch).isRecording() || stopped;
        stopManualRecording(ch);
    }
    // Called once after the loop, not per channel, and skipped when nothing had been started or
    // was recording.
    if (stopped && manualStopped_) {
        manualStopped_();
    }
}

void RecordingHub::stopAllScheduleRecordings() {
    for (Channel& c : channels_) {
        c.schedule->StopScheduleRecord();
    }
}

bool RecordingHub::isCurrentRecording(const std::string& path) const {
    for (const Channel& c : channels_) {
        // Paths are compared as text, so the caller must spell the path as the recorder does.
        // Motion files are not looked at, as cyclic deletion takes only manual and schedule
        // recordings.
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
        if (c.motionThread) {
            // As with manual recording, the thread is stopped before its recorder.
            c.motionThread->stop();
        }
        c.motion->StopMotionRecord();
    }
}

}  // namespace ws::recording
