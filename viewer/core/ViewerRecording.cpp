/*
 * Ties the recorders, their threads, the space account and the sound outputs to the window and the
 * global settings. Stream threads push frames, sound packets and motion signals in; these go to
 * the hub's recorders or to a channel's sound output. What the threads need to know goes the other
 * way, through closures that read the settings and session status at the moment of asking. Once
 * stopped_ is set, the entry points that start threads or take in stream data turn calls away, and
 * Stop then ends what is already running.
 */
#include "viewer/core/ViewerRecording.h"

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/DebugTrace.h"

namespace ws::core {

namespace {

bool validChannel(int channel) {
    return channel >= 0 && channel < ConfigBlock::kChannels;
}

const CameraEntry& camera(int channel) {
    return m_CameraConfig.working.cameras.at(static_cast<size_t>(channel));
}

}  // namespace

// Members are built in the order the header declares them, and that order matters: env_ takes
// allowed_, hub_ takes env_, space_ takes disk_ and hub_, and alarm_ takes sound_.
// threadContext(-1) runs before space_ exists, which works because it only makes closures and
// calls none of them.
ViewerRecording::ViewerRecording(RecordingWindow& window, MessageBoxService& messageBoxes)
    : window_(window),
      env_(window, messageBoxes, allowed_),
      hub_(env_, threadContext(-1)),
      space_([] { return ws::recording::RecordSpaceSettingsFrom(m_CameraConfig.working); }, disk_,
             hub_, [] { return std::time(nullptr); }),
      schedules_(m_CameraConfig),
      alarm_(sound_) {
    // The space account needs the hub and the hub needs the environment, so the environment can
    // learn of the account and of the hub's recorders only here, once all three exist.
    env_.setRecordSpace(&space_);
    env_.setChannelRecording([this](int channel) { return hub_.channelRecording(channel); });
    hub_.setMotionHooks([this] { playAlarm(); },
                        [this](const std::filesystem::path& file) {
                            DebugTrace("Invoke Send Motion Mail\r\n");
                            window_.SendMotionMail(file.string());
                        });
    hub_.setManualRecordingsStoppedHook(
        [&window = window_] { window.PostManualRecordingsStopped(); });
}

ViewerRecording::~ViewerRecording() {
    // Destroying a std::thread that is still joinable terminates the program, so the sound threads
    // must be joined before the members go.
    Stop();
}

// The closures capture this, so a context must not outlive this object. The channel is captured by
// value; -1 stands for a thread tied to no single channel, for which channelConnected answers
// true.
ws::recording::RecordingThreadContext ViewerRecording::threadContext(int channel) {
    ws::recording::RecordingThreadContext context;
    context.recordingAllowed = [this] { return allowed_.get(); };
    context.channelConnected = [this, channel] {
        if (!validChannel(channel)) {
            return true;  // the manual and motion threads do not ask
        }
        // The session is looked up again on each call, so a disconnect shows at the next question.
        // Recording counts as connected, since recordingStateChanged swaps one status for the
        // other while the camera stays linked.
        const ws::AvsObject* session = window_.session(channel);
        const int status = session ? session->status.load() : 0;
        return status == kStatusConnected || status == kStatusRecording;
    };
    context.perFileSizeMb = [] { return int64_t{m_CameraConfig.working.perfileSize.load()}; };
    context.now = [] { return std::time(nullptr); };
    context.showMessage = [this](std::string section, std::string key) {
        env_.showMessage(std::move(section), std::move(key));
    };
    return context;
}

void ViewerRecording::InstallSpaceSetup() {
    ws::recording::InstallRecordingSpaceSetup(m_CameraConfig, space_);
}

// Needs the window's media channels to exist already: a channel without one gets no output, and
// Audio then returns nullptr for it.
bool ViewerRecording::CreateAudioOutputs() {
    const bool soundCard = ws::platform::SoundCardPresent();
    for (int channel = 0; channel < ConfigBlock::kChannels; ++channel) {
        const auto index = static_cast<size_t>(channel);
        ws::MediaChannel* media = window_.mediaChannel(channel);
        if (media == nullptr) {
            continue;
        }
        ws::recording::ChannelAudioSource::Flags flags;
        // Borrows the recording threads' own test, so sound and recording agree on what connected
        // means.
        flags.connected = threadContext(channel).channelConnected;
        flags.muted = [channel] { return camera(channel).cam_mute.load() != 0; };
        flags.videoOnly = [channel] { return camera(channel).cam_video_only.load() != 0; };
        flags.heard = [this, channel] { return window_.ShowsChannelAlone(channel); };
        audioSources_[index] =
            std::make_unique<ws::recording::ChannelAudioSource>(*media, std::move(flags));
        // A null device factory stands for the missing sound card; the output is still made, as it
        // also feeds the channel's recorders.
        audio_[index] = std::make_unique<ws::recording::AudioOutput>(
            channel, *audioSources_[index], hub_.recorders(channel), soundCard ? &sound_ : nullptr);
    }
    return soundCard;
}

ws::recording::AudioOutput* ViewerRecording::Audio(int channel) const {
    return validChannel(channel) ? audio_[static_cast<size_t>(channel)].get() : nullptr;
}

// A second call does nothing. Stop leaves watcher_ set, so a watcher that was stopped is not
// started again either.
void ViewerRecording::StartSpaceWatcher() {
    if (watcher_) {
        return;
    }
    watcher_ = std::make_unique<ws::recording::RecordSpaceWatcher>(
        space_, [] { return m_CameraConfig.working.rec_cycle.load(); }, allowed_,
        [this] { env_.showMessage("MessageBox", "Message_RecordingSpaceFull"); });
    watcher_->start();
}

void ViewerRecording::StartScheduleThread(int channel) {
    if (!validChannel(channel) || stopped_) {
        return;
    }
    std::lock_guard lock(scheduleMutex_);
    auto& thread = schedule_[static_cast<size_t>(channel)];
    // The thread object is made on first use and stays in its slot after StopScheduleThread, so a
    // later start reuses it. One already running is left alone.
    if (!thread) {
        thread = std::make_unique<ws::recording::ScheduleRecordThread>(
            channel, hub_.schedule(channel), schedules_, threadContext(channel));
    }
    if (!thread->running()) {
        thread->start();
    }
}

void ViewerRecording::StopScheduleThread(int channel) {
    if (validChannel(channel)) {
        std::lock_guard lock(scheduleMutex_);
        if (auto& thread = schedule_[static_cast<size_t>(channel)]) {
            thread->stop();
        }
    }
}

bool ViewerRecording::OnMotionSignal(int channel) {
    if (!validChannel(channel) || stopped_) {
        return false;
    }
    const ConfigBlock& block = m_CameraConfig.working;
    if (block.motion.at(static_cast<size_t>(channel)).EnableMotionRecord.load() == 0) {
        return false;
    }
    // The settings are taken afresh for each signal, so a change applies from the next one; past
    // the checks, the result is the hub's own answer.
    return hub_.OnMotionSignal(channel, ws::recording::MotionSettingsFrom(block, channel));
}

void ViewerRecording::RecordVideoFrame(int channel, const uint8_t* data, size_t size,
                                       bool keyFrame) {
    if (!validChannel(channel) || stopped_) {
        return;
    }
    const ws::recording::ChannelRecorders recorders = hub_.recorders(channel);
    // One frame may go into up to three files, for example when a manual recording overlaps a
    // scheduled one. The cast brings the motion recorder to the base type, as the braced list
    // needs a single element type.
    for (ws::recording::AviRecorder* recorder :
         {recorders.schedule, static_cast<ws::recording::AviRecorder*>(recorders.motion),
          recorders.manual}) {
        if (recorder != nullptr && recorder->isRecording()) {
            recorder->WriteVideoFrame(data, size, keyFrame);
        }
    }
}

void ViewerRecording::RecordAudioPacket(int channel, const uint8_t* data, size_t size) {
    if (!validChannel(channel) || stopped_) {
        return;
    }
    const ws::recording::ChannelRecorders recorders = hub_.recorders(channel);
    // The motion recorder is left out, so these packets reach the schedule and manual files alone.
    for (ws::recording::AviRecorder* recorder : {recorders.schedule, recorders.manual}) {
        if (recorder != nullptr && recorder->isRecording()) {
            recorder->WriteAudio(data, size);
        }
    }
}

void ViewerRecording::PlayPcm32k(int channel, const int16_t* samples, size_t count) {
    if (ws::recording::AudioOutput* output = Audio(channel); output != nullptr && !stopped_) {
        output->PlayPcm32k(samples, count);
    }
}

void ViewerRecording::StartAudioThread(int channel, SoundCodec codec) {
    ws::recording::AudioOutput* output = Audio(channel);
    if (output == nullptr || stopped_) {
        return;
    }
    std::lock_guard lock(audioMutex_);
    AudioThread& slot = audioThreads_[static_cast<size_t>(channel)];
    // A joinable slot with run set is a live thread, and it is kept even if the caller asks for
    // the other codec. With run cleared it must be joined first, because assigning over a joinable
    // std::thread terminates the program.
    if (slot.thread.joinable()) {
        if (slot.run) {
            return;
        }
        slot.thread.join();
    }
    // Raised before the thread starts, so that the sound loop does not find it false and end at
    // once. The lambda may hold slot by reference because the array is a member and its elements
    // do not move.
    slot.run = true;
    slot.thread = std::thread([output, &slot, codec] {
        if (codec == SoundCodec::Alaw) {
            output->AlawAudioThreadProc(slot.run);
        } else {
            output->AudioThreadProc(slot.run);
        }
    });
}

void ViewerRecording::StopAudioThread(int channel) {
    if (!validChannel(channel)) {
        return;
    }
    std::lock_guard lock(audioMutex_);
    AudioThread& slot = audioThreads_[static_cast<size_t>(channel)];
    // The flag handed to the sound loop has to drop before the join, which would otherwise wait on
    // a loop that was not told to end.
    slot.run = false;
    if (slot.thread.joinable()) {
        slot.thread.join();
    }
}

void ViewerRecording::playAlarm() {
    DebugTrace("PlaySound\r\n");
    DebugTrace(alarm_.play(ws::recording::AlarmSound::defaultFile()) ? "Play Sound OK"
                                                                     : "Play Sound Error");
}

void ViewerRecording::Stop() {
    // The exchange lets only the first call through, so the destructor may follow an explicit
    // Stop. Setting the flag first also keeps new threads from being requested while the old ones
    // are ended.
    if (stopped_.exchange(true)) {
        return;
    }
    for (int channel = 0; channel < ConfigBlock::kChannels; ++channel) {
        StopScheduleThread(channel);
        StopAudioThread(channel);
    }
    // The schedule threads work on the hub's recorders, so they are stopped before it. The alarm
    // is waited for last, since the hub's motion hook is what starts it.
    hub_.stopEverything();
    if (watcher_) {
        watcher_->stop();
    }
    alarm_.wait();
}

}  // namespace ws::core
