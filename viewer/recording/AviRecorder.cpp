/*
 * Runs one channel's recording from the creation of its AVI file to the closing. start and stop
 * change the state under mutex_ and report to the environment after releasing it, while the write
 * calls hold the same lock from check to write. createFile, refreshHeadersEverySecond, writeAlaw
 * and writeGsm take no lock themselves and rely on the caller holding it. Video must begin with a
 * key frame; sound is cut or packed by codec, and an incomplete block waits for the next call.
 */
#include "viewer/recording/AviRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ws::recording {

namespace {

constexpr size_t kAlawBlock = 160;
constexpr size_t kGsmFrame = 33;
// How many later seconds a new file's name may take when the start second is taken.
constexpr int kNameAttempts = 60;

}  // namespace

std::string RecordEventLine(std::time_t when, int channel, bool start, RecordKind kind) {
    std::tm t{};
    localtime_r(&when, &t);
    char line[96];
    // Months and channels count from zero, so channel 0 is shown as "Camera 01".
    std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d, Camera %02d, %s %s", t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, channel + 1, start ? "Start" : "Stop",
                  std::string(KindWord(kind)).c_str());
    return line;
}

AviRecorder::AviRecorder(int channel, RecordKind kind, RecorderEnvironment& env)
    : channel_(channel), kind_(kind), env_(env) {}

AviRecorder::~AviRecorder() {
    // Closes a file still being written and does nothing when idle. stop calls env_, so the
    // environment must outlive the recorder.
    stop(kind_);
}

AudioCodec AviRecorder::audioCodec() const {
    std::lock_guard lock(mutex_);
    return audioCodec_;
}

int64_t AviRecorder::frameCount() const {
    std::lock_guard lock(mutex_);
    return writer_.videoFrames();
}

std::filesystem::path AviRecorder::currentFile() const {
    std::lock_guard lock(mutex_);
    return currentFile_;
}

std::filesystem::path AviRecorder::lastFile() const {
    std::lock_guard lock(mutex_);
    return lastFile_;
}

void AviRecorder::startFailed(bool noFolder) {
    // A schedule start without a folder fails silently, and one whose file can't be created shows
    // the path error. Manual and motion recorders show the same message for both causes.
    if (kind_ == RecordKind::Schedule) {
        if (!noFolder) {
            env_.showMessage("ErrorMessage", "Path_Error");
        }
        return;
    }
    env_.showMessage("MessageBox", "Message_RecordingSpaceFull");
}

// Creates the file exclusively; when the name of this second is taken, the next free second
// is used (and becomes the start time), so an existing recording is never replaced.
bool AviRecorder::createFile(const std::filesystem::path& folder, const RecordingFormats& formats) {
    const std::filesystem::path cameraFolder = CameraRecordFolder(folder, channel_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::filesystem::path path = cameraFolder / RecordFileName(kind_, startTime_);
        if (writer_.create(path, formats.video, formats.audio)) {
            currentFile_ = path;
            lastFile_ = path;
            return true;
        }
        // Depends on errno as writer_.create left it. Only a taken name is cured by moving on a
        // second: if 12:00:05 exists, 12:00:06 is tried. Other errors end the search.
        if (errno != EEXIST) {
            return false;
        }
        ++startTime_;
    }
    return false;
}

bool AviRecorder::start(RecordKind kind) {
    // Each recorder serves one kind, so StartManualRecord on a schedule recorder returns false and
    // changes nothing.
    if (kind != kind_) {
        return false;
    }
    const RecordingFormats formats = ChooseFormats(kind_, env_.cameraTraits(channel_));
    {
        std::lock_guard lock(mutex_);
        if (recording_) {
            return true;
        }
        videoBytes_ = 0;
        startTime_ = env_.now();
    }
    const std::optional<std::filesystem::path> folder = env_.recordFolder();
    if (!folder) {
        startFailed(true);
        return false;
    }
    std::time_t started = 0;
    bool created = false;
    {
        std::lock_guard lock(mutex_);
        // The lock was free during the folder search, so another thread may have started this
        // recorder meanwhile; its file is kept and the call counts as a success.
        if (recording_) {
            return true;
        }
        created = createFile(*folder, formats);
        if (created) {
            audioCodec_ = formats.audioCodec;
            keyFrameSeen_ = false;
            alawPending_.clear();
            gsmPacker_.reset();
            // Copied for the event line, which is posted after the lock is released; createFile
            // may have moved the start time on.
            started = startTime_;
            headersRefreshedAt_ = startTime_;
            recording_ = true;
        } else {
            currentFile_.clear();
        }
    }
    if (!created) {
        startFailed(false);  // a message box: never under the writers' lock
        return false;
    }
    env_.postEventLine(RecordEventLine(started, channel_, true, kind_));
    env_.recordingStateChanged(channel_, kind_, true);
    return true;
}

void AviRecorder::stop(RecordKind kind) {
    if (kind != kind_) {
        return;
    }
    std::time_t stopTime;
    {
        std::lock_guard lock(mutex_);
        // A second stop returns here, so each recording gets one "Stop" line.
        if (!recording_) {
            return;
        }
        recording_ = false;
        stopTime = env_.now();
        // A failed patch leaves the nominal rate; the stop still completes.
        writer_.close(MeasuredRatePatch(writer_.videoFrames(), stopTime - startTime_));
        currentFile_.clear();
        keyFrameSeen_ = false;
        // Sound short of a full block is dropped, not padded: at most 159 A-law bytes, or a GSM
        // frame without its partner.
        alawPending_.clear();
        gsmPacker_.reset();
        videoBytes_ = 0;
    }
    env_.postEventLine(RecordEventLine(stopTime, channel_, false, kind_));
    env_.recordingStateChanged(channel_, kind_, false);
}

bool AviRecorder::WriteVideoFrame(const uint8_t* data, size_t size, bool keyFrame) {
    std::lock_guard lock(mutex_);
    if (!recording_ || !env_.recordingAllowed()) {
        return false;
    }
    // Frames before the first key frame depend on pictures that the file doesn't hold.
    if (!keyFrameSeen_ && !keyFrame) {
        return false;
    }
    if (!writer_.writeVideo(data, size, keyFrame)) {
        return false;
    }
    // Set only after a successful write: if the first key frame fails, the file keeps waiting for
    // another, and GSM and MPEG sound wait with it.
    keyFrameSeen_ = true;
    videoBytes_ += static_cast<int64_t>(size);
    refreshHeadersEverySecond();
    return true;
}

// Once a second the headers get the frame count and the rate so far, so that the file of a
// program that was killed while recording tells how long it is.
void AviRecorder::refreshHeadersEverySecond() {
    const std::time_t now = env_.now();
    // Compares for inequality, so many frames within one second cost one refresh, and a clock set
    // back also triggers one.
    if (now == headersRefreshedAt_) {
        return;
    }
    headersRefreshedAt_ = now;
    writer_.refreshHeaders(MeasuredRatePatch(writer_.videoFrames(), now - startTime_));
}

bool AviRecorder::WriteAudio(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    if (!recording_ || !env_.recordingAllowed() || !writer_.hasAudio()) {
        return false;
    }
    switch (audioCodec_) {
        case AudioCodec::Alaw:
            return writeAlaw(data, size);
        case AudioCodec::Gsm:
            // The key-frame test comes first so that early sound never enters the packer, where it
            // would be paired with a later frame.
            return keyFrameSeen_ && writeGsm(data, size);
        case AudioCodec::Mpeg:
            return keyFrameSeen_ && writer_.writeAudio(data, size);
        case AudioCodec::None:
            break;
    }
    return false;
}

bool AviRecorder::writeAlaw(const uint8_t* data, size_t size) {
    bool ok = true;
    size_t used = 0;
    if (!alawPending_.empty()) {
        // With 100 bytes pending and 300 new ones, 60 complete the first block, 160 form the
        // second and the last 80 stay pending.
        used = std::min(size, kAlawBlock - alawPending_.size());
        alawPending_.insert(alawPending_.end(), data, data + used);
        if (alawPending_.size() == kAlawBlock) {
            ok = writer_.writeAudio(alawPending_.data(), kAlawBlock);
            alawPending_.clear();
        }
    }
    while (ok && size - used >= kAlawBlock) {
        ok = writer_.writeAudio(data + used, kAlawBlock);
        used += kAlawBlock;
    }
    // Bytes are left over only when the pending buffer is empty, so assign overwrites nothing.
    // After a failed write the rest of the input is dropped.
    if (ok && used < size) {
        alawPending_.assign(data + used, data + size);
    }
    return ok;
}

bool AviRecorder::writeGsm(const uint8_t* data, size_t size) {
    // A size that isn't a multiple of 33 is refused whole, because the frame borders would be
    // unknown.
    bool ok = size % kGsmFrame == 0;
    for (size_t at = 0; ok && at + kGsmFrame <= size; at += kGsmFrame) {
        GsmFrame frame;
        std::copy(data + at, data + at + kGsmFrame, frame.begin());
        // The packer returns a block only when a pair is complete, so true can also mean that a
        // frame is held for the next call.
        if (const std::optional<GsmBlock> block = gsmPacker_.add(frame)) {
            ok = writer_.writeAudio(block->data(), block->size());
        }
    }
    return ok;
}

}  // namespace ws::recording
