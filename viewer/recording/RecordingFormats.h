#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/recording/AviWriter.h"

namespace ws::recording {

enum class RecordKind { Manual, Schedule, Motion };

// "Manual", "Schedule" or "Motion": the kind word of file names and event lines.
std::string_view KindWord(RecordKind kind);

enum class AudioCodec { None, Mpeg, Gsm, Alaw };

// What the recorders need to know of a channel's camera when a file starts.
struct CameraTraits {
    int connectionKind = 0;      // 1 QX, 3 Nyx, others direct
    bool isMpeg4Model = false;   // CameraConfig::IsMpeg4Model
    bool supportsAudio = false;  // CameraConfig::SupportsAudio
    int dualMode = -1;           // KX7752_DualMode
    bool rtsp = false;           // the channel streams by RTSP: its sound is A-law
    int width = 0;
    int height = 0;
};

struct RecordingFormats {
    AviVideoFormat video;
    AudioCodec audioCodec = AudioCodec::None;
    std::optional<AviAudioFormat> audio;
};

RecordingFormats ChooseFormats(RecordKind kind, const CameraTraits& camera);
AviAudioFormat AudioFormatFor(AudioCodec codec);

// <folder>/Data/Record/Camera <channel+1>
std::filesystem::path CameraRecordFolder(const std::filesystem::path& recordFolder, int channel);
// <Kind>_YYYY-MM-DD_hh-mm-ss.avi from the local time of startTime.
std::string RecordFileName(RecordKind kind, std::time_t startTime);

}  // namespace ws::recording
