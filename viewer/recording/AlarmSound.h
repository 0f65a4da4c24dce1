#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SoundDevice.h"

namespace ws::recording {

struct WavSound {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a RIFF WAVE file of 8- or 16-bit PCM; nullopt for anything else.
std::optional<WavSound> ReadWavFile(const std::filesystem::path& file);
std::optional<WavSound> ParseWav(const std::vector<uint8_t>& bytes);

// The motion alarm ("Sound/ding.wav" of the program folder), played without blocking the
// caller. A sound still playing is not started again.
class AlarmSound {
  public:
    explicit AlarmSound(platform::SoundDeviceFactory& devices) : devices_(devices) {}
    ~AlarmSound();
    AlarmSound(const AlarmSound&) = delete;
    AlarmSound& operator=(const AlarmSound&) = delete;

    // False when the file cannot be read ("Play Sound Error"); true when it plays.
    bool play(const std::filesystem::path& file);
    // The program's own alarm file.
    static std::filesystem::path defaultFile();
    void wait();

  private:
    platform::SoundDeviceFactory& devices_;
    std::thread player_;
    std::atomic<bool> playing_{false};
};

}  // namespace ws::recording
