#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/SoundDevice.h"
#include "viewer/core/RecordingWindow.h"
#include "viewer/core/ViewerRecorderEnvironment.h"
#include "viewer/recording/AlarmSound.h"
#include "viewer/recording/AudioOutput.h"
#include "viewer/recording/ChannelAudioSource.h"
#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordSpaceWatcher.h"
#include "viewer/recording/RecordingConfig.h"
#include "viewer/recording/RecordingHub.h"
#include "viewer/shell/ConfigBlock.h"

namespace ws::core {

// The viewer's recording side: the recorders of the sixteen channels with their manual,
// schedule and motion threads, the recording-space account and its watcher, the channels'
// sound outputs and the motion alarm. Lives as long as the main window.
class ViewerRecording {
  public:
    ViewerRecording(RecordingWindow& window, MessageBoxService& messageBoxes);
    ~ViewerRecording();
    ViewerRecording(const ViewerRecording&) = delete;
    ViewerRecording& operator=(const ViewerRecording&) = delete;

    // Step 5 of the data-folder set-up; before CameraConfig::InitDataFolder.
    void InstallSpaceSetup();
    // Creates the sixteen sound outputs on the platform device; false when there is no
    // sound card (the outputs then record the camera sound without playing it).
    bool CreateAudioOutputs();
    // Starts RecordSpaceThreadProc (after the password prompt).
    void StartSpaceWatcher();
    bool SpaceWatcherRunning() const { return watcher_ != nullptr; }
    int SpaceWatcherPasses() const { return watcher_ ? watcher_->passes() : 0; }
    bool RecordingAllowed() const { return allowed_.get(); }

    // The stream threads' schedule recording of a channel (ScheduleRecordThreadProc).
    void StartScheduleThread(int channel);
    void StopScheduleThread(int channel);

    // The camera's motion signal on a channel whose motion recording is switched on.
    bool OnMotionSignal(int channel);

    // A stream thread's frame, written into every recorder of the channel that records.
    void RecordVideoFrame(int channel, const uint8_t* data, size_t size, bool keyFrame);
    // A camera's MPEG audio packet, written into the channel's schedule and manual
    // recorders that record.
    void RecordAudioPacket(int channel, const uint8_t* data, size_t size);
    // Decoded 32 kHz mono sound of the QX data thread, on the channel's sound output.
    void PlayPcm32k(int channel, const int16_t* samples, size_t count);
    // The channel's sound thread on its sound output: GSM (AudioThreadProc) for the A/V
    // cameras, A-law (AlawAudioThreadProc) for the RTSP cameras. One runs at a time.
    enum class SoundCodec { Gsm, Alaw };
    void StartAudioThread(int channel, SoundCodec codec = SoundCodec::Gsm);
    void StopAudioThread(int channel);

    ws::recording::RecordingHub& Hub() { return hub_; }
    ws::recording::RecordSpace& Space() { return space_; }
    ViewerRecorderEnvironment& Environment() { return env_; }
    ws::recording::AudioOutput* Audio(int channel) const;

    // Program exit: the schedule threads, every recording (files finalised) and the
    // watcher stop; the sound outputs close.
    void Stop();

  private:
    ws::recording::RecordingThreadContext threadContext(int channel);
    void playAlarm();

    RecordingWindow& window_;
    ws::recording::StatvfsDiskInfo disk_;
    ws::recording::RecordingAllowedFlag allowed_;
    ViewerRecorderEnvironment env_;
    ws::recording::RecordingHub hub_;
    ws::recording::RecordSpace space_;
    ws::recording::ConfigScheduleSource schedules_;
    ws::platform::AlsaSoundDeviceFactory sound_;
    ws::recording::AlarmSound alarm_;
    std::unique_ptr<ws::recording::RecordSpaceWatcher> watcher_;
    std::array<std::unique_ptr<ws::recording::ScheduleRecordThread>, ConfigBlock::kChannels>
        schedule_;
    std::array<std::unique_ptr<ws::recording::ChannelAudioSource>, ConfigBlock::kChannels>
        audioSources_;
    std::array<std::unique_ptr<ws::recording::AudioOutput>, ConfigBlock::kChannels> audio_;
    struct AudioThread {
        std::atomic<bool> run{false};
        std::thread thread;
    };
    std::array<AudioThread, ConfigBlock::kChannels> audioThreads_;
    mutable std::mutex audioMutex_;     // the sound thread slots
    mutable std::mutex scheduleMutex_;  // the schedule thread slots
    std::atomic<bool> stopped_{false};
};

}  // namespace ws::core
