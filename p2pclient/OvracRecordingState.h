#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "p2pclient/MediaIndexFile.h"
#include "p2pclient/MotionPreRecordBuffer.h"
#include "p2pclient/RecordingFile.h"

namespace ws::ovrac {

// The recording fields of a socket record.
struct RecordingState {
    RecordingFile av_file;              // the open media file
    std::unique_ptr<RfdIndex> rfd_buf;  // the index buffer; null while none
    uint64_t bytesWritten = 0;          // into the open media file
    uint32_t firstKeyTimestamp = 0;     // ms, of the segment's first key frame
    uint32_t lastIndexedFrameNo = 0;
    bool started = false;  // a segment without index entries has begun

    bool hasIndex() const { return rfd_buf != nullptr; }
};

// The recording fields of a window.
struct WindowRecording {
    bool recording = false;  // recording is on for this window
    std::string dayName;     // of the current segment
    std::string timeName;
    std::unique_ptr<MotionPreRecordBuffer> motionBuffer;  // made when first needed
};

}  // namespace ws::ovrac
