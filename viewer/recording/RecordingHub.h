#pragma once

#include <array>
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
    };
    RecordingThreadContext context_;
    std::array<Channel, kChannels> channels_;
};

}  // namespace ws::recording
