/*
 * Takes the media frames forwarded for a window and writes them into segment files, with a
 * key-frame index beside a segment when the window carries the key-frame flag.
 * RecordForwardedFrame is where frames come in: it passes them to the motion pre-record buffer or
 * to Record2File, which opens, fills and splits segments. A record's rfd_buf says that a recording
 * is prepared, and an open av_file that a segment has begun; StartRecording creates the first, an
 * accepted frame brings the second. A failed open, split or write in Record2File frees rfd_buf,
 * which ends that recording. Closing needs the window's path and segment names, so these may
 * change only afterwards.
 */
#include "p2pclient/OvracRecording.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/InternalMsg.h"
#include "p2pclient/CyclicDiskManager.h"
#include "p2pclient/MediaIndexFile.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "platform/Clock.h"

namespace ws::ovrac {

namespace {

constexpr uint8_t kRecordOnPlay = 0x01;  // windowInfo::flags2
constexpr uint8_t kKeyFrameIndication = WIN_PLAYOUT;
// The bits of recordingFlags that StopMotionRecording clears when a window leaves motion mode.
constexpr uint8_t kMotionBits = 0x1F;
// Index offsets are 32-bit: a segment is split at a key frame before they could overflow.
constexpr uint64_t kOffsetSplitBytes = 0xF0000000;
// Names tried when a segment's name is taken (the next seconds).
constexpr int kNameTries = 60;
constexpr mode_t kFolderMode = 0700;

// Applies only to segments without timestamps; those with timestamps are split by kSegmentMs or at
// kOffsetSplitBytes.
uint64_t g_segmentBytes = kSegmentBytes;  // tests shorten it

// A wall clock before 1970 is negative and would turn into a huge unsigned value, so it counts as
// 0.
uint32_t nowSec() {
    return static_cast<uint32_t>(std::max<int64_t>(0, platform::clock().wallSeconds()));
}

int64_t nowMs() {
    return platform::clock().wallMs();
}

// Null when the record belongs to no window; callers then cannot open a segment or write an index.
windowInfo* windowOfRecord(const SockInfo& s) {
    const int window = FindWindowNo(&s, nullptr);
    return window < 0 ? nullptr : &g_windowInfo[static_cast<size_t>(window)];
}

bool hasIndication(const windowInfo* w) {
    return w && (w->flags & kKeyFrameIndication) != 0;
}

uint32_t recordingType(const SockInfo& s) {
    return s.recordingFlags & REC_KIND_MASK;
}

bool motionArmed(const SockInfo& s) {
    return (s.recordingFlags & REC_MOTION_ARMED) != 0;
}

bool motionTriggered(const SockInfo& s) {
    return (s.recordingFlags & REC_MOTION_RUNNING) != 0;
}

// The window's recording folder: an absolute path without "." or ".." components.
std::optional<std::filesystem::path> recordingRoot(const windowInfo& w) {
    // A relative path is refused because it would depend on the working directory of the process.
    // The check runs on the path without its root, component by component, so "/rec/../x" fails at
    // its second part.
    const std::filesystem::path root(w.recordingPath);
    if (w.recordingPath.empty() || !root.is_absolute())
        return std::nullopt;
    for (const auto& part : root.relative_path()) {
        if (part == "." || part == "..")
            return std::nullopt;
    }
    return root;
}

// Once made, the buffer stays with the window; later code empties it with Init instead of freeing
// it.
MotionPreRecordBuffer& motionBufferOf(windowInfo& w) {
    if (!w.rec.motionBuffer)
        w.rec.motionBuffer = std::make_unique<MotionPreRecordBuffer>();
    return *w.rec.motionBuffer;
}

// Replaces an index still held, so an open segment must be closed before. firstKeyTimestamp is
// left as it is, because the first frame or buffered group of the segment sets it.
void freshIndex(SockInfo& s) {
    s.rec.rfd_buf = std::make_unique<RfdIndex>();
    s.rec.bytesWritten = 0;
    s.rec.started = false;
    s.rec.lastIndexedFrameNo = 0;
}

// Creates the folders and the media file of a segment that starts at startSec: 0, -4 or -5.
int openSegment(SockInfo& s, windowInfo& w, uint32_t startSec) {
    // CreateRootPath makes one level at a time, so the root comes before the day folder and the
    // root's own parent must already exist.
    const auto root = recordingRoot(w);
    if (!root || CreateRootPath(*root, true) < 1)
        return REC_NO_FOLDER;
    const std::string day = DayFolderName(LocalTime(startSec));
    const std::filesystem::path dayFolder = *root / day;
    if (CreateRootPath(dayFolder, true) < 1)
        return REC_NO_FOLDER;
    // Only the name moves on, not the index's start time: if 10:00:00 is taken, 10:00:01 is tried
    // next. An error other than an existing file ends the search, since another name would not
    // cure it.
    for (int bump = 0; bump < kNameTries; ++bump) {
        const std::string name = TimeName(LocalTime(startSec + static_cast<uint32_t>(bump)));
        auto file = RecordingFile::Create(dayFolder / MediaFileName(name));
        if (file) {
            s.rec.av_file = std::move(*file);
            s.rec.bytesWritten = 0;
            // closeSegment builds the index file's path from these two names, so a segment has to
            // be closed before the next one is opened.
            w.rec.dayName = day;
            w.rec.timeName = name;
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Err - failed to open recording file in %s, errno = %d\n",
             dayFolder.c_str(), errno);
    return REC_NO_FILE;
}

// The index goes beside the media file, its name made from the same time name plus duration and
// kind. A failure is only logged and leaves the media file as it is.
void writeIndexFile(const SockInfo& s, const windowInfo& w, uint32_t durationSec, const char* who) {
    const auto root = recordingRoot(w);
    if (!root || !s.rec.rfd_buf)
        return;
    const auto bytes = EncodeRfd(*s.rec.rfd_buf, (s.recordingFlags & REC_STREAM_KIND) != 0);
    const auto path =
        *root / w.rec.dayName / IndexFileName(w.rec.timeName, durationSec, recordingType(s));
    if (!WriteNewFile(path, bytes))
        LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Failed to open file for rfd file, %s()\n", who);
}

// Closes the open media file with its trailer and, with the key-frame indication, writes
// its index (only with a duration of at least 1 when requireDuration).
void closeSegment(SockInfo& s, const windowInfo* w, uint32_t durationSec, bool requireDuration,
                  const char* who) {
    // Makes a second close harmless: with no open file, neither trailer nor index is written
    // again.
    if (!s.rec.av_file.isOpen())
        return;
    const auto trailer = EncodeCrfTrailer(durationSec, recordingType(s));
    // A failed close is logged but does not stop the index from being written.
    if (!s.rec.av_file.Close(trailer))
        LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Err - %s, closing the recording file failed\n", who);
    if (!hasIndication(w))
        return;
    if (requireDuration && durationSec < 1) {
        LogMsgIf(LOG_CYCLIC, "\n %s, duration is 0!!\n", who);
        return;
    }
    writeIndexFile(s, *w, durationSec, who);
}

// Whole wall-clock seconds from the segment's start to its last write: start 1000 and last write
// 1042 give 42. If the clock was set back to 990 meanwhile, the result is 0 instead of a wrapped
// number.
uint32_t recordedDuration(const SockInfo& s) {
    if (!s.rec.rfd_buf)
        return 0;
    const RfdIndex& idx = *s.rec.rfd_buf;
    return idx.lastWriteSec > idx.startSec ? idx.lastWriteSec - idx.startSec : 0;
}

// Closes the record's segment and frees its index buffer.
void endRecording(SockInfo& s, const windowInfo* w, const char* who) {
    // The duration and the index file both come from rfd_buf, so the segment is closed before the
    // buffer is freed. The window's recording flag is left to the caller.
    closeSegment(s, w, recordedDuration(s), true, who);
    s.rec.rfd_buf.reset();
    s.rec.bytesWritten = 0;
    s.rec.started = false;
}

// Unsigned subtraction keeps the result right when the 32-bit timestamp wraps: from 4294967000 to
// 299704 it gives 300000, and the split is due. With both values 0 the difference stays 0 and time
// never splits the segment.
bool timeSplitDue(const SockInfo& s, uint32_t timestampMs) {
    return static_cast<uint32_t>(timestampMs - s.rec.firstKeyTimestamp) >= kSegmentMs;
}

bool sizeSplitDue(const SockInfo& s, uint32_t timestampMs, size_t length) {
    // Counts the incoming frame too, so that its end offset still fits into 32 bits.
    if (s.rec.bytesWritten + length > kOffsetSplitBytes)
        return true;
    // Looks at the bytes already written, so a segment can exceed the limit by the last frame
    // added.
    return timestampMs == 0 && s.rec.firstKeyTimestamp == 0 && s.rec.bytesWritten > g_segmentBytes;
}

// Writes frame bytes; a short write ends the recording with what was written (-5).
int writeFrame(SockInfo& s, std::span<const uint8_t> frame) {
    const size_t written = s.rec.av_file.Write(frame);
    s.rec.bytesWritten += written;
    if (written == frame.size())
        return 0;
    LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Error! wrote %d bytes only! we want to write %d bytes\n",
             static_cast<int>(written), static_cast<int>(frame.size()));
    // The part that was written is already counted; the segment still gets its trailer and the
    // index is freed, so callers must not touch rfd_buf after a negative result.
    endRecording(s, windowOfRecord(s), "Record2File");
    return REC_NO_FILE;
}

// Maps a failed split to Record2File's results.
int splitFailure(int rc) {
    // The default case stands for -3, recording no longer allowed.
    switch (rc) {
        case -1:
            return REC_NO_FOLDER;
        case -2:
            return REC_NO_FILE;
        default:
            return REC_NOT_ALLOWED;
    }
}

// Writes a frame to an open segment and keeps the index in step. Key frames get an entry with time
// and byte range; other frames are written without one and belong to the key frame before them.
int appendIndexed(SockInfo& s, std::span<const uint8_t> frame, uint8_t keyMark, uint32_t frameNo,
                  uint32_t timestampMs) {
    const bool key = keyMark == kKeyFrameMark;
    if (key && s.rec.rfd_buf->startSec == 0)
        s.rec.rfd_buf->startSec = nowSec();
    // A key frame can arrive in several pieces with the same frame number. Splitting between them
    // would tear the frame across two files, so a further piece never triggers a split.
    const bool secondPiece = !s.rec.rfd_buf->entries.empty() && frameNo == s.rec.lastIndexedFrameNo;
    // Splits happen only in front of a key frame, so the new segment starts with one and can be
    // decoded from its beginning. A full index forces a split as well.
    if (key && !secondPiece && !s.rec.rfd_buf->entries.empty() &&
        (timeSplitDue(s, timestampMs) || sizeSplitDue(s, timestampMs, frame.size()) ||
         s.rec.rfd_buf->full())) {
        const int rc = SplitReocrdingFile(s, timestampMs);
        if (rc < 0)
            return splitFailure(rc);
    }
    RfdIndex& idx = *s.rec.rfd_buf;
    // Read after the split, which sets bytesWritten back to 0 for the new file.
    const auto start = static_cast<uint32_t>(s.rec.bytesWritten);
    const auto end = static_cast<uint32_t>(s.rec.bytesWritten + frame.size());
    if (idx.entries.empty()) {
        if (!key) {
            LogMsgIf(LOG_CYCLIC, "\n discard P frame!\n");
            return REC_NOT_KEY_FRAME;
        }
        s.rec.firstKeyTimestamp = timestampMs;
        // The first entry's time is measured by the wall clock from startSec: start 1000 s and now
        // 1000250 ms give 250. The clamp covers a clock that is behind the start, as can happen
        // after a split that took its start from stream time.
        const int64_t sinceStart = nowMs() - int64_t{idx.startSec} * 1000;
        idx.entries.push_back(
            {static_cast<uint32_t>(std::clamp<int64_t>(sinceStart, 0, UINT32_MAX)), start, end});
        s.rec.lastIndexedFrameNo = frameNo;
    } else if (key && frameNo == s.rec.lastIndexedFrameNo) {
        // A further piece widens the last entry: a range of 0 to 1000 becomes 0 to 1400 after 400
        // more bytes.
        idx.entries.back().end += static_cast<uint32_t>(frame.size());
    } else if (key) {
        // Later entries are timed by the stream: a first key frame at 5000 and this one at 7000
        // give 2000.
        idx.entries.push_back({timestampMs - s.rec.firstKeyTimestamp, start, end});
        s.rec.lastIndexedFrameNo = frameNo;
    }
    // Set before the write, because a short write ends the recording, which uses this value for
    // the duration and then frees the index that idx refers to.
    idx.lastWriteSec = nowSec();
    const int rc = writeFrame(s, frame);
    return rc < 0 ? rc : REC_INDEXED;
}

// Appends data whose frame borders are unknown, so a split may come before any chunk. Frames from
// RecordForwardedFrame have timestamp 0 here, which leaves the size limits to decide.
int appendUnindexed(SockInfo& s, std::span<const uint8_t> frame, uint32_t timestampMs) {
    if (s.rec.started &&
        (timeSplitDue(s, timestampMs) || sizeSplitDue(s, timestampMs, frame.size()))) {
        LogMsgIf(LOG_CYCLIC,
                 "\n gonna split file, time_stamp = %u, firstIFrameTimeStamp = %u, %u\n",
                 timestampMs, s.rec.firstKeyTimestamp, kSegmentMs);
        const int rc = SplitReocrdingFile(s, timestampMs);
        if (rc < 0)
            return splitFailure(rc);
    }
    // True for the first frame and again after a split, which clears the mark; the frame at hand
    // then sets the new segment's time base.
    if (!s.rec.started) {
        s.rec.started = true;
        s.rec.firstKeyTimestamp = timestampMs;
    }
    // The index gets no entries on this path, but its start and last write time still give the
    // recording's duration.
    s.rec.rfd_buf->lastWriteSec = nowSec();
    const int rc = writeFrame(s, frame);
    return rc < 0 ? rc : REC_NOT_INDEXED;
}

// The record that carries a viewer window's motion recording.
SockInfo* motionRecordOf(int window) {
    if (window < 0 || window >= static_cast<int>(kViewerWindows))
        return nullptr;
    return FindSockInfoForControlMsg(window);
}

// Ends a triggered motion recording on a record.
void finalizeMotionOn(SockInfo& s, windowInfo& w) {
    // The armed bit stays set, so the next report from the camera can start another recording. The
    // segment is closed first, while its flags are still untouched.
    endRecording(s, &w, "FinalizeMotionRecording");
    s.recordingFlags &= static_cast<uint8_t>(~REC_MOTION_RUNNING);
    s.motionDeadlineMs = 0;
    // Unindexed segments are split by size only while this is 0.
    if (!hasIndication(&w))
        s.rec.firstKeyTimestamp = 0;
    if (w.rec.motionBuffer)
        w.rec.motionBuffer->Init();
}

}  // namespace

void SetSegmentByteLimit(uint64_t bytes) {
    g_segmentBytes = bytes;
}

int CreateRootPath(const std::filesystem::path& folder, bool create) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 1;
        LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Failed to create rootPath, errno = %d\n", ENOTDIR);
        return -2;
    }
    if (!create)
        return 0;
    // mkdir does not create parents. If the folder appears between stat and mkdir, the call fails
    // and the result is -2.
    if (::mkdir(folder.c_str(), kFolderMode) == 0)
        return 2;
    LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Failed to create rootPath, errno = %d\n", errno);
    return -2;
}

// Opens no file: it sets up an empty index, and the first accepted frame creates the segment. The
// time spent waiting for that frame is therefore not part of the recording.
int StartRecording(SockInfo& s) {
    if (!IsRecordingAllowed()) {
        LogMsgIf(LOG_CYCLIC, "\n No more space for recording. StartRecording()\n");
        return -1;
    }
    windowInfo* w = windowOfRecord(s);
    // A segment still open is finished with its trailer, since a fresh index would lose its start
    // time.
    if (s.rec.av_file.isOpen()) {
        LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Err - How come? sockInfo->av_file is not NULL!\n");
        endRecording(s, w, "StartRecording");
    }
    freshIndex(s);
    if (w)
        w->rec.recording = true;
    return 0;
}

int Record2File(SockInfo& s, std::span<const uint8_t> frame, uint8_t keyMark, uint32_t frameNo,
                bool mayOpen, uint32_t timestampMs, bool indexed) {
    if (!s.rec.rfd_buf) {
        LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Error!! Record2File, p_rfd is NULL!\n");
        return REC_NO_INDEX;
    }
    if (!s.rec.av_file.isOpen()) {
        // Free space is asked for when a file is to be opened, here and at a split, not for frames
        // added to an open segment.
        if (!IsRecordingAllowed()) {
            LogMsgIf(LOG_CYCLIC, "\n No more space for recording. Record2File()\n");
            return REC_NOT_ALLOWED;
        }
        windowInfo* w = windowOfRecord(s);
        if (!w)
            return REC_NO_WINDOW;
        if (!mayOpen)
            return REC_MAY_NOT_OPEN;
        // Without this check an indexed segment would start with frames that cannot be decoded.
        if (indexed && keyMark != kKeyFrameMark) {
            LogMsgIf(LOG_CYCLIC, "\n discard P frame!\n");
            return REC_NOT_KEY_FRAME;
        }
        s.rec.rfd_buf->startSec = nowSec();
        const int rc = openSegment(s, *w, s.rec.rfd_buf->startSec);
        if (rc < 0) {
            // Dropping the index keeps an ordinary recording from trying to open a file again at
            // each following frame.
            s.rec.rfd_buf.reset();
            return rc;
        }
    }
    if (indexed)
        return appendIndexed(s, frame, keyMark, frameNo, timestampMs);
    return appendUnindexed(s, frame, timestampMs);
}

int SplitReocrdingFile(SockInfo& s, uint32_t timestampMs) {
    if (!s.rec.rfd_buf)
        return -3;
    windowInfo* w = windowOfRecord(s);
    RfdIndex& idx = *s.rec.rfd_buf;
    // Without timestamps the segment's length is taken from the wall clock, so the next
    // segment never gets the name of the one just closed.
    const bool bySize = timestampMs == 0 && s.rec.firstKeyTimestamp == 0;
    const uint32_t now = nowSec();
    // Stream time is cut to whole seconds: first key frame 1000 and timestamp 301500 give 300500
    // ms, so 300.
    const uint32_t duration =
        bySize ? (now > idx.startSec ? now - idx.startSec : 0)
               : static_cast<uint32_t>(timestampMs - s.rec.firstKeyTimestamp) / 1000;
    // Passing false writes the index even when the duration is 0, unlike at the end of a
    // recording.
    closeSegment(s, w, duration, false, "SplitReocrdingFile");
    if (!IsRecordingAllowed()) {
        LogMsgIf(LOG_CYCLIC, "\n No more space for recording. SplitReocrdingFile()\n");
        s.rec.rfd_buf.reset();
        return -3;
    }
    // With timestamps the next segment starts where the last one ended in stream time, whatever
    // the wall clock says: start 1000 and duration 300 give 1300.
    const uint32_t nextStart = bySize ? now : idx.startSec + duration;
    // Emptied in place, so rfd_buf stays valid for the caller, which goes on writing after a
    // successful split.
    idx = RfdIndex{};
    idx.startSec = nextStart;
    s.rec.started = false;
    s.rec.bytesWritten = 0;
    const int rc = w ? openSegment(s, *w, nextStart) : REC_NO_FOLDER;
    if (rc == REC_NO_FOLDER) {
        LogMsgIf(LOG_ERROR | LOG_CYCLIC,
                 "\n Err - StartRecording, failed to create folder for recording!\n");
        s.rec.rfd_buf.reset();
        return -1;
    }
    if (rc < 0) {
        LogMsgIf(LOG_ERROR | LOG_CYCLIC, "\n Failed to open recording file\n");
        s.rec.rfd_buf.reset();
        return -2;
    }
    return 0;
}

void StopRecording(int window) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (!w.rec.recording)
        return;
    w.rec.recording = false;
    for (const WindowSock slot :
         {VIDEO_MEDIA_SOCK, VIDEO_P2PD_SOCK, CONTROL_MEDIA_SOCK, CONTROL_P2PD_SOCK}) {
        SockInfo* s = WindowSockInfo(window, slot);
        // An armed motion recording is ended by StopMotionRecording or its deadline, not here.
        if (!s || motionArmed(*s))
            continue;
        if (s->rec.av_file.isOpen() || s->rec.rfd_buf)
            endRecording(*s, &w, "StopRecording");
    }
    // Cleared last, because writing the index during endRecording still needs the path.
    w.recordingPath.clear();
}

int PutFrameIntoMotionBuf(SockInfo& s, std::span<const uint8_t> frame, uint8_t keyMark,
                          uint32_t frameNo, uint32_t timestampMs) {
    windowInfo* w = windowOfRecord(s);
    if (!w)
        return -1;
    // Wall time and stream time are both kept: MotionBuf2File later dates the segment by the first
    // and times the index entries by the second.
    return motionBufferOf(*w).Put(frame, keyMark, frameNo, platform::clock().wallSeconds(),
                                  timestampMs);
}

// Turns the buffered groups into the start of a new segment, leaving file and index in the state
// that appendIndexed continues from when live frames follow.
int MotionBuf2File(SockInfo& s) {
    windowInfo* w = windowOfRecord(s);
    if (!w)
        return REC_NO_WINDOW;
    if (s.rec.av_file.isOpen())
        endRecording(s, w, "MotionBuf2File");
    freshIndex(s);
    MotionPreRecordBuffer& buffer = motionBufferOf(*w);
    const int first = buffer.ChooseFirstGroup(platform::clock().wallSeconds());
    if (first < 0) {
        buffer.Init();
        return 0;  // the next key frame opens the media file
    }
    if (!IsRecordingAllowed()) {
        LogMsgIf(LOG_CYCLIC, "\n No more space for recording. MotionBuf2File()\n");
        s.rec.rfd_buf.reset();
        buffer.Init();
        return REC_NOT_ALLOWED;
    }
    const auto& group = buffer.slot(first);
    RfdIndex& idx = *s.rec.rfd_buf;
    // The segment is dated by when its first buffered group came in, so its start lies before the
    // motion report.
    idx.startSec = static_cast<uint32_t>(std::max<int64_t>(0, group.wallSec));
    s.rec.firstKeyTimestamp = group.timestampMs;
    const int rc = openSegment(s, *w, idx.startSec);
    if (rc < 0) {
        s.rec.rfd_buf.reset();
        buffer.Init();
        return rc;
    }
    // Entry times count from the first group, which gets 0; with groups at 8000 and 10000 the
    // second gets 2000.
    for (const auto& g : buffer.GroupsFrom(first)) {
        const auto start = static_cast<uint32_t>(s.rec.bytesWritten);
        size_t written = 0;
        for (const auto& piece : g.pieces)
            written += s.rec.av_file.Write(piece);
        s.rec.bytesWritten += written;
        if (written != g.size()) {
            LogMsgIf(LOG_ERROR | LOG_CYCLIC,
                     "\n Error! MotionBuf2File - wrote %d bytes only! we want to write %d bytes\n",
                     static_cast<int>(written), static_cast<int>(g.size()));
        }
        // The end is taken from the bytes really written, so the ranges match the file even after
        // a short write.
        idx.entries.push_back({g.timestampMs - s.rec.firstKeyTimestamp, start,
                               static_cast<uint32_t>(s.rec.bytesWritten)});
        s.rec.lastIndexedFrameNo = g.frameNo;
    }
    idx.lastWriteSec = nowSec();
    // group and the pieces belong to the buffer, so it may be emptied only after the copy.
    buffer.Init();
    return 0;
}

void MotionEventFromCamera(int window) {
    SockInfo* s = motionRecordOf(window);
    if (!s || !motionArmed(*s))
        return;
    // Only the first report empties the pre-record buffer into a file; further ones merely move
    // the deadline.
    if (!motionTriggered(*s)) {
        if (const int rc = MotionBuf2File(*s); rc < 0)
            LogMsgIf(LOG_CYCLIC, "\n [%d] motion recording not started (%d)\n", window, rc);
    }
    s->recordingFlags |= REC_MOTION_RUNNING;
    // A report at 5000 ms sets the end to 15000, and another at 12000 moves it to 22000.
    s->motionDeadlineMs = GetMonotonicMs() + kMotionHoldMs;
}

void FinalizeMotionRecording(int window) {
    SockInfo* s = motionRecordOf(window);
    if (!s)
        return;
    finalizeMotionOn(*s, g_windowInfo[static_cast<size_t>(window)]);
}

void StopMotionRecording(SockInfo* s, int window) {
    if (window < 0 || window >= static_cast<int>(kViewerWindows))
        return;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    SockInfo* control = motionRecordOf(window);
    // With the key-frame flag the motion recording lies on the control record, otherwise the
    // record passed in is finished.
    if (hasIndication(&w)) {
        if (control && motionTriggered(*control) && control->motionDeadlineMs != 0)
            finalizeMotionOn(*control, w);
    } else if (s && motionTriggered(*s) && s->motionDeadlineMs != 0) {
        finalizeMotionOn(*s, w);
    }
    // Cleared after the segment is closed, since its trailer and index name take the kind from
    // recordingFlags.
    if (control) {
        control->recordingFlags &= static_cast<uint8_t>(~kMotionBits);
        control->motionDeadlineMs = 0;
    }
    InitMotionBuffer(window);
}

void InitMotionBuffer(int window) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (w.rec.motionBuffer)
        w.rec.motionBuffer->Init();
}

void RecordForwardedFrame(SockInfo& s, int window, std::span<const uint8_t> data,
                          const ForwardedFrameInfo* info) {
    if (window < 0 || window >= static_cast<int>(kWindowCount) || data.empty())
        return;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    SockInfo* motion = motionRecordOf(window);
    if (info && hasIndication(&w)) {
        const uint8_t mark = info->keyFrame ? kKeyFrameMark : 0;
        // An armed motion record takes the frames in place of the record they arrived on.
        SockInfo& rec = motion && motionArmed(*motion) ? *motion : s;
        if (motionArmed(rec) && !motionTriggered(rec)) {
            PutFrameIntoMotionBuf(rec, data, mark, info->frameNo, info->timestampMs);
        } else if (!rec.rec.av_file.isOpen()) {
            // Waits for a key frame to open the file; others are dropped until then.
            if (info->keyFrame && rec.rec.rfd_buf)
                Record2File(rec, data, mark, info->frameNo, true, info->timestampMs, true);
        } else if (rec.rec.rfd_buf) {
            Record2File(rec, data, mark, info->frameNo, false, info->timestampMs, true);
        }
        return;
    }
    // Without frame details or the key-frame flag nothing is pre-recorded: data is written only
    // once motion is reported, without an index entry.
    if (motion && motionArmed(*motion) && motionTriggered(*motion)) {
        if (!motion->rec.rfd_buf)
            freshIndex(*motion);
        Record2File(*motion, data, kUnknownFrameMark, 0, true, 0, false);
    } else if (s.rec.rfd_buf) {
        Record2File(s, data, kUnknownFrameMark, 0, true, 0, false);
    }
}

void EndRecordOfSockInfo(SockInfo& s) {
    if (!s.rec.av_file.isOpen() && !s.rec.rfd_buf)
        return;
    windowInfo* w = windowOfRecord(s);
    // Without a window the media file still gets its trailer, but no index is written.
    if (!w && s.rec.av_file.isOpen())
        LogMsgIf(LOG_ERROR, "\n Err - FreeSockInfo, window_no < 0\n");
    endRecording(s, w, "FreeSockInfo");
    // The flag stands for the ordinary recording, so a record armed for motion leaves it alone.
    if (w && !motionArmed(s))
        w->rec.recording = false;
}

void MotionRecordingTimeUp() {
    const uint64_t now = GetMonotonicMs();
    for (int window = 0; window < static_cast<int>(kViewerWindows); ++window) {
        if (!g_windowInfo[static_cast<size_t>(window)].inUse())
            continue;
        SockInfo* s = motionRecordOf(window);
        // A deadline of 0 means that none is set.
        if (!s || !motionTriggered(*s) || s->motionDeadlineMs == 0 || now < s->motionDeadlineMs)
            continue;
        FinalizeMotionRecording(window);
        SendRecordingStatus2OSR(window, ovra::OVRA_MSG_RECORDING_STATUS2_IND, 0);
    }
}

void StartRecordingOnPlay(SockInfo& s, int window) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (!(w.flags2 & kRecordOnPlay))
        return;
    if (w.recordingPath.empty()) {
        LogMsgIf(LOG_ERROR, "\n Err !!!! [%d] wRecordingPath len is < 0", window);
        return;
    }
    if (!s.rec.av_file.isOpen())
        StartRecording(s);
}

void RecordingSwitchRequest(int window, bool on, const std::string& recordingPath) {
    SockInfo* s = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    if (!s)
        s = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    if (!s || window >= static_cast<int>(kViewerWindows)) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - ProcessRxInternalMsg, try to configure recording, but no sockinfo is "
                 "available!\n");
        return;
    }
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    // Motion mode must end before the path below is replaced, so its index lands beside its media
    // file; while armed, it would also draw frames away from the ordinary recording.
    if (on) {
        if (SockInfo* motion = motionRecordOf(window); motion && motionArmed(*motion))
            StopMotionRecording(motion, window);
    }
    // Switching on during a recording changes nothing, not even the path.
    if (s->rec.av_file.isOpen()) {
        if (!on)
            StopRecording(window);
        return;
    }
    if (!on) {
        StopRecording(window);
        return;
    }
    w.flags2 |= kRecordOnPlay;
    s->recordingFlags &= static_cast<uint8_t>(~REC_KIND_MASK);
    w.recordingPath = recordingPath;
    StartRecording(*s);
}

int MotionRecordingRequest(int window, bool on, const std::string& recordingPath) {
    SockInfo* motion = motionRecordOf(window);
    if (!motion)
        return -2;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (w.flags2 & kRecordOnPlay)
        return 1;
    // Only arming needs space; disarming works without it.
    if (on && !IsRecordingAllowed())
        return -1;
    if (!on && motionArmed(*motion))
        StopMotionRecording(motion, window);
    InitMotionBuffer(window);
    if (on) {
        // Replaces the kind and keeps the other bits. No file is opened until the camera reports
        // motion.
        motion->recordingFlags = static_cast<uint8_t>((motion->recordingFlags & ~REC_KIND_MASK) |
                                                      REC_MOTION_ARMED | kMotionRecordingKind);
        w.recordingPath = recordingPath;
    } else {
        motion->recordingFlags &= static_cast<uint8_t>(~REC_MOTION_ARMED);
    }
    return 0;
}

void CyclicSettingsRequest(const std::string& root, uint32_t reserveMb, uint8_t action) {
    if (root.empty())
        return;
    if (DiskManager().SetSettings(root, reserveMb, action))
        DiskManager().Wake();
}

void StopAllRecordings(bool force) {
    if (!force && IsRecordingAllowed())
        return;
    for (int window = 0; window < static_cast<int>(kViewerWindows); ++window) {
        windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
        if (!w.inUse())
            continue;
        bool wasRecording = false;
        if (SockInfo* motion = motionRecordOf(window); motion && motionArmed(*motion)) {
            // Read before StopMotionRecording, which clears the state it depends on.
            wasRecording = motionTriggered(*motion) || motion->rec.av_file.isOpen();
            StopMotionRecording(motion, window);
        }
        if (w.rec.recording) {
            wasRecording = true;
            StopRecording(window);
        }
        // Told only when something stopped: this runs on every pass while space is short.
        if (wasRecording)
            SendRecordingStatus2OSR(window, ovra::OVRA_MSG_RECORDING_STATUS_IND, 0);
    }
}

}  // namespace ws::ovrac
