#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "viewer/recording/AudioOutput.h"
#include "viewer/recording/AviRecorder.h"
#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordingThreads.h"

namespace ws::recording {

// The sixteen channels' recorders and manual recording threads: what Start Record, Stop
// Record and the space watcher act on. The stream threads write through recorders(ch).
class RecordingHub : public RecordingControl {
  public:
    static constexpr int kChannels = 16;

    RecordingHub(RecorderEnvironment& env, RecordingThreadContext context);
    // The motion event's alarm sound and e-mail; set before the first motion signal. The
    // mail hook runs on the motion thread and should hand the mail on rather than wait.
    void setMotionHooks(MotionRecordThread::Hook playAlarm, MotionRecordThread::MailHook mail);
    // Told (on the stopping thread) when stopAllManualRecordings ended manual recordings, as
    // the space checks do: the record buttons must follow. Set before the watcher starts.
    void setManualRecordingsStoppedHook(std::function<void()> hook);
    ~RecordingHub() override;

    ChannelRecorders recorders(int channel);
    AviRecorder& manual(int channel) { return *channels_.at(static_cast<size_t>(channel)).manual; }
    AviRecorder& schedule(int channel) {
        return *channels_.at(static_cast<size_t>(channel)).schedule;
    }
    MotionAviRecorder& motion(int channel) {
        return *channels_.at(static_cast<size_t>(channel)).motion;
    }

    // Start Record for one channel: runs its manual recording thread (one at a time).
    void startManualRecording(int channel);
    // Stop Record for one channel: ends the thread, which closes the file.
    void stopManualRecording(int channel);
    bool manualThreadRunning(int channel) const;
    // Start Record (WardenscopeDlg::OnStartRecord): checks that recording is allowed and that
    // a recording folder with a "Data" folder exists (else the message of the case), then
    // starts manual recording on every connected channel not recording by hand yet.
    // Returns the number of channels started; the record buttons swap when it is above 0.
    int StartRecord(const std::function<bool(int)>& channelConnected);

    // The camera's motion signal: starts one motion event unless one runs on the channel.
    bool OnMotionSignal(int channel, const MotionSettings& settings);
    bool IsMotionRecordThreadActive(int channel) const;

    // RecordingControl: Stop Record on every channel, StopRecordScheduleAVI, and the files
    // that cyclic deletion must leave alone.
    void stopAllManualRecordings() override;
    void stopAllScheduleRecordings() override;
    bool isCurrentRecording(const std::string& path) const override;

    // True while any recorder of the channel writes (the tile shows status 35).
    bool channelRecording(int channel) const;
    // True while any channel records by hand (the record buttons stay swapped).
    bool anyManualRecording() const;
    // Stops every recording and thread, finalising the files (program exit).
    void stopEverything();

  private:
    struct Channel {
        std::unique_ptr<AviRecorder> manual;
        std::unique_ptr<AviRecorder> schedule;
        std::unique_ptr<MotionAviRecorder> motion;
        std::unique_ptr<ManualRecordThread> manualThread;
        std::unique_ptr<MotionRecordThread> motionThread;
        // Set by Start Record, taken by stopAllManualRecordings: a manual thread that ended
        // on its own (no file could be started on a full disk) still counts as stopped there.
        std::atomic<bool> manualStarted{false};
    };
    RecorderEnvironment& env_;
    RecordingThreadContext context_;
    MotionRecordThread::Hook playAlarm_;
    MotionRecordThread::MailHook sendMail_;
    std::function<void()> manualStopped_;
    std::array<Channel, kChannels> channels_;
};

}  // namespace ws::recording
