#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/recording/AviWriter.h"
#include "viewer/recording/GsmBlockPacker.h"
#include "viewer/recording/RecordingFormats.h"

namespace ws::recording {

// What a recorder needs of the rest of the viewer. The shell implements it; tests fake it.
// Every call may come from any recording, stream or user-interface thread.
class RecorderEnvironment {
  public:
    virtual ~RecorderEnvironment() = default;
    virtual CameraTraits cameraTraits(int channel) const = 0;
    // The first recording folder with usable space (CameraConfig::GetRecordPath).
    virtual std::optional<std::filesystem::path> recordFolder() = 0;
    // The recording-allowed flag of the space watcher.
    virtual bool recordingAllowed() const = 0;
    virtual std::time_t now() const = 0;
    // A new first row of the event list.
    virtual void postEventLine(std::string line) = 0;
    // A message box with a language text (section, key).
    virtual void showMessage(std::string section, std::string key) = 0;
    // A recorder of the channel started or stopped: the tile's status (35 while any of the
    // channel's recorders records, else 30) and the record buttons follow from it.
    virtual void recordingStateChanged(int channel, RecordKind kind, bool recording) = 0;
};

// "%02d/%02d %02d:%02d:%02d, Camera %02d, <Start|Stop> <Kind>" in local time.
std::string RecordEventLine(std::time_t when, int channel, bool start, RecordKind kind);

// One channel's manual or schedule recorder: owns the AVI file while recording.
// The stream and audio threads call WriteVideoFrame / WriteAudio; start and stop may run on
// any thread. One lock covers the check and the write, so a stop never races a write.
class AviRecorder {
  public:
    AviRecorder(int channel, RecordKind kind, RecorderEnvironment& env);
    virtual ~AviRecorder();
    AviRecorder(const AviRecorder&) = delete;
    AviRecorder& operator=(const AviRecorder&) = delete;

    bool StartManualRecord() { return start(RecordKind::Manual); }
    void StopManualRecord() { stop(RecordKind::Manual); }
    bool StartScheduleRecord() { return start(RecordKind::Schedule); }
    void StopScheduleRecord() { stop(RecordKind::Schedule); }

    // Appends one video frame. Compressed video starts at a key frame (every JPEG is one).
    // False when nothing was written (idle, not allowed, waiting for a key frame, error).
    bool WriteVideoFrame(const uint8_t* data, size_t size, bool keyFrame);
    // Appends camera sound in the stream's codec: A-law bytes (cut into 160-byte blocks),
    // standard 33-byte GSM 06.10 frames (packed two per 65-byte block), or one MPEG audio
    // packet; GSM and MPEG sound only once a video key frame is in the file.
    bool WriteAudio(const uint8_t* data, size_t size);

    bool isRecording() const { return recording_.load(); }
    int channel() const { return channel_; }
    RecordKind kind() const { return kind_; }
    AudioCodec audioCodec() const;
    // Bytes of video in the current file (AVIWriteSummary / ManualAVIWriteSummary).
    int64_t videoBytes() const { return videoBytes_.load(); }
    int64_t frameCount() const;
    // The full path of the file being written; empty while idle.
    std::filesystem::path currentFile() const;
    // The last file started (kept after stop).
    std::filesystem::path lastFile() const;

  protected:
    bool start(RecordKind kind);
    void stop(RecordKind kind);

  private:
    bool createFile(const std::filesystem::path& folder, const RecordingFormats& formats);
    void startFailed(bool noFolder);
    void refreshHeadersEverySecond();
    bool writeAlaw(const uint8_t* data, size_t size);
    bool writeGsm(const uint8_t* data, size_t size);

    const int channel_;
    const RecordKind kind_;
    RecorderEnvironment& env_;

    mutable std::mutex mutex_;
    std::atomic<bool> recording_{false};
    std::atomic<int64_t> videoBytes_{0};
    AviWriter writer_;
    AudioCodec audioCodec_ = AudioCodec::None;
    std::time_t startTime_ = 0;
    std::time_t headersRefreshedAt_ = 0;
    bool keyFrameSeen_ = false;
    std::vector<uint8_t> alawPending_;
    GsmBlockPacker gsmPacker_;
    std::filesystem::path currentFile_;
    std::filesystem::path lastFile_;
};

// The motion recorder: the same file handling under the kind word "Motion"; its file path
// stays readable after stop for the motion e-mail.
class MotionAviRecorder : public AviRecorder {
  public:
    MotionAviRecorder(int channel, RecorderEnvironment& env)
        : AviRecorder(channel, RecordKind::Motion, env) {}

    bool StartMotionRecord() { return start(RecordKind::Motion); }
    void StopMotionRecord() { stop(RecordKind::Motion); }
    std::filesystem::path filePath() const { return lastFile(); }
};

}  // namespace ws::recording
