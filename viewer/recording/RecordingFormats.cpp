/*
 * Decides what goes into a recording and what it is called. ChooseFormats takes the kind of
 * recording and the camera's traits, picks a video code and an audio codec independently of each
 * other, and then expands the codec into the numbers of an AVI stream header. The folder and
 * file-name functions fix the layout on disk, which the recording search relies on to find files
 * and read their start times.
 */
#include "viewer/recording/RecordingFormats.h"

#include <cstdio>

#include "viewer/shell/ChannelStatus.h"

namespace ws::recording {

namespace {

uint32_t CodeByDualMode(int dualMode) {
    switch (dualMode) {
        case 0:
            return FourCC("MJPG");
        case 1:
            return FourCC("XVID");
        // Also catches -1, the value CameraTraits holds until a dual mode is set.
        default:
            return FourCC("H264");
    }
}

uint32_t VideoCode(RecordKind kind, const CameraTraits& c) {
    // The connection kind outranks the camera model for manual and schedule files, but a motion
    // file goes by the model alone. A relay camera with an MPEG-4 model and dual mode 1 thus gives
    // MJPG by hand and XVID on motion.
    if (kind != RecordKind::Motion) {
        if (c.connectionKind == ws::kKindRelay) {
            return FourCC("MJPG");
        }
        if (c.connectionKind == ws::kKindQx) {
            return FourCC("XVID");
        }
    }
    return c.isMpeg4Model ? CodeByDualMode(c.dualMode) : FourCC("MJPG");
}

AudioCodec AudioCodecFor(RecordKind kind, const CameraTraits& c) {
    const AudioCodec cameraSound = c.rtsp ? AudioCodec::Alaw : AudioCodec::Gsm;
    if (kind == RecordKind::Motion) {
        // Motion sound depends on the model, not on supportsAudio, which counts only for manual
        // and schedule files on the remaining connection kinds.
        return c.isMpeg4Model ? cameraSound : AudioCodec::None;
    }
    if (c.connectionKind == ws::kKindRelay) {
        return AudioCodec::None;
    }
    if (c.connectionKind == ws::kKindQx) {
        return AudioCodec::Mpeg;
    }
    return c.supportsAudio ? cameraSound : AudioCodec::None;
}

}  // namespace

std::string_view KindWord(RecordKind kind) {
    switch (kind) {
        case RecordKind::Manual:
            return "Manual";
        case RecordKind::Schedule:
            return "Schedule";
        case RecordKind::Motion:
            return "Motion";
    }
    return "";
}

AviAudioFormat AudioFormatFor(AudioCodec codec) {
    AviAudioFormat a;
    switch (codec) {
        case AudioCodec::Mpeg:
            // Byte-counted: one AVI sample is one byte, so a packet's byte count is its
            // sample count and the duration follows from 8000 bytes per second.
            a.formatTag = 0x0050;
            a.samplesPerSec = 32000;
            a.avgBytesPerSec = 8000;
            a.blockAlign = 1;
            a.bitsPerSample = 16;
            a.formatLength = 18;
            a.handler = FourCC("MP2A");
            a.scale = 1;
            a.rate = 8000;
            a.sampleSize = 1;
            break;
        case AudioCodec::Gsm:
            a.formatTag = 0x0031;
            a.samplesPerSec = 8000;
            // A block of 65 bytes holds 320 samples, so 8000 samples per second make 25 blocks, or
            // 1625 bytes. Rate over scale, 1625 / 65, gives the same 25 blocks per second.
            a.avgBytesPerSec = 1625;
            a.blockAlign = 65;
            a.bitsPerSample = 0;
            a.extraSize = 2;
            a.samplesPerBlock = 320;
            a.formatLength = 20;
            a.scale = 65;
            a.rate = 1625;
            a.sampleSize = 65;
            break;
        case AudioCodec::Alaw:
            a.formatTag = 0x0006;
            a.samplesPerSec = 8000;
            a.avgBytesPerSec = 8000;
            a.blockAlign = 160;
            // The bits of a whole block: 160 bytes x 8. Rate over scale is 8000 / 160, or 50
            // blocks per second.
            a.bitsPerSample = 1280;
            a.extraSize = 0;
            a.samplesPerBlock = 160;
            a.formatLength = 20;
            a.scale = 160;
            a.rate = 8000;
            a.sampleSize = 160;
            break;
        case AudioCodec::None:
            break;
    }
    return a;
}

RecordingFormats ChooseFormats(RecordKind kind, const CameraTraits& camera) {
    RecordingFormats f;
    f.video.fourcc = VideoCode(kind, camera);
    f.video.width = camera.width;
    f.video.height = camera.height;
    f.audioCodec = AudioCodecFor(kind, camera);
    // A silent recording leaves audio empty, so no zeroed format is passed on as if it described a
    // stream.
    if (f.audioCodec != AudioCodec::None) {
        f.audio = AudioFormatFor(f.audioCodec);
    }
    return f;
}

std::filesystem::path CameraRecordFolder(const std::filesystem::path& recordFolder, int channel) {
    return recordFolder / "Data" / "Record" / ("Camera " + std::to_string(channel + 1));
}

std::string RecordFileName(RecordKind kind, std::time_t startTime) {
    std::tm t{};
    localtime_r(&startTime, &t);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so March (2) prints as 03. Zero padding and the
    // year-first order let names of one kind sort by their time fields as plain text.
    std::snprintf(name, sizeof name, "_%d-%02d-%02d_%02d-%02d-%02d.avi", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(KindWord(kind)) + name;
}

}  // namespace ws::recording
