#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// Ovrac's recorder: the forwarded frames of a window go into media files (".crf") with a
// key-frame index (".rfd") beside each, one folder per day under the window's recording
// folder, in segments of at most 300,000 ms of stream time or 0xC800000 bytes.
namespace ws::ovrac {

struct SockInfo;

inline constexpr uint32_t kSegmentMs = 300000;
inline constexpr uint64_t kSegmentBytes = 0xC800000;
inline constexpr uint8_t kKeyFrameMark = 1;
inline constexpr uint8_t kUnknownFrameMark = 255;
inline constexpr uint8_t kMotionRecordingKind = 1;

// Record2File's results.
enum : int {
    REC_INDEXED = 0,
    REC_NOT_INDEXED = 1,
    REC_NO_INDEX = -1,
    REC_NOT_ALLOWED = -2,
    REC_NO_WINDOW = -3,
    REC_NO_FOLDER = -4,
    REC_NO_FILE = -5,
    REC_MAY_NOT_OPEN = -6,
    REC_NOT_KEY_FRAME = -7,
};

// The size above which a segment without timestamps is split (tests shorten it).
void SetSegmentByteLimit(uint64_t bytes);

// Prepares a recording on the record: -1 when recording is not allowed, else 0.
int StartRecording(SockInfo& sockInfo);
// Appends a frame (keyMark 1 key frame, 0 other, 255 unknown); see the results above.
int Record2File(SockInfo& sockInfo, std::span<const uint8_t> frame, uint8_t keyMark,
                uint32_t frameNo, bool mayOpen, uint32_t timestampMs, bool indexed);
// Closes the segment and opens the next: 0, -1 folder failure, -2 file failure, -3 recording
// no longer allowed (in every failure the recording ends).
int SplitReocrdingFile(SockInfo& sockInfo, uint32_t timestampMs);
// Ends the window's recording.
void StopRecording(int window);

// Keeps a frame for motion pre-recording: 0, -2 a frame that is not a key frame while the
// buffer is empty, -1 without a window.
int PutFrameIntoMotionBuf(SockInfo& sockInfo, std::span<const uint8_t> frame, uint8_t keyMark,
                          uint32_t frameNo, uint32_t timestampMs);
// Starts a motion recording from the pre-record buffer: 0 or a Record2File failure.
int MotionBuf2File(SockInfo& sockInfo);
// The camera reported motion on a window: an armed motion recording starts from the
// pre-record buffer (unless it runs) and goes on until 10 s after the last report.
void MotionEventFromCamera(int window);
inline constexpr uint64_t kMotionHoldMs = 10000;
// Ends the motion recording of a window (0 to 15).
void FinalizeMotionRecording(int window);
// Leaves motion mode.
void StopMotionRecording(SockInfo* sockInfo, int window);
// Empties the window's pre-record buffer.
void InitMotionBuffer(int window);
// 1 the folder exists, 2 it was created, 0 it does not exist and may not be created, -2
// creating it failed. One level only.
int CreateRootPath(const std::filesystem::path& folder, bool create);

// What the media path knows of a forwarded frame.
struct ForwardedFrameInfo {
    bool keyFrame = false;
    uint32_t frameNo = 0;
    uint32_t timestampMs = 0;
};
// The recorder's share of forwarding a frame of a window: into the motion pre-record buffer,
// a motion recording or an ordinary recording, as the window's state says. info is null for
// raw media (no frame node).
void RecordForwardedFrame(SockInfo& sockInfo, int window, std::span<const uint8_t> data,
                          const ForwardedFrameInfo* info);

// Ends the recording a record holds, with trailer and index (the record is being freed).
void EndRecordOfSockInfo(SockInfo& sockInfo);
// Finishes motion recordings whose stop time has passed (recording status 61 to the viewer).
void MotionRecordingTimeUp();
// At PLAY success: starts the recording of a window that records while playing.
void StartRecordingOnPlay(SockInfo& sockInfo, int window);
// The viewer's recording switch (0x39) for a playing window.
void RecordingSwitchRequest(int window, bool on, const std::string& recordingPath);
// The recorder's share of the viewer's motion recording request (0x1C) for a playing window:
// 0 done (the camera is then told, opcode 131), 1 ignored (the window records while
// playing), -1 refused while recording is not allowed (reply 0x1D with code 1), -2 no record
// carries the window's control messages.
int MotionRecordingRequest(int window, bool on, const std::string& recordingPath);
// The viewer's cyclic settings (0x3B): stored, then a pass runs at once on the manager's
// thread. An empty path is ignored.
void CyclicSettingsRequest(const std::string& root, uint32_t reserveMb, uint8_t action);

}  // namespace ws::ovrac
