#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/SoundDevice.h"
#include "viewer/recording/AviRecorder.h"

namespace ws::recording {

// The channel's side of the audio threads.
class AudioChannelSource {
  public:
    virtual ~AudioChannelSource() = default;
    // Moves the oldest frame of the channel's audio ring into frame (copied out under the
    // channel's lock, so that recording and decoding never hold it). False when empty.
    virtual bool popAudioFrame(std::vector<uint8_t>& frame) = 0;
    virtual bool connected() const = 0;
    virtual bool muted() const = 0;      // cam_mute
    virtual bool videoOnly() const = 0;  // cam_video_only
    // The main window shows this channel alone and it is the selected one.
    virtual bool heard() const = 0;
};

struct ChannelRecorders {
    AviRecorder* schedule = nullptr;
    AviRecorder* manual = nullptr;
    MotionAviRecorder* motion = nullptr;
};

// One channel's sound: takes the camera's A-law or GSM frames, writes them into the
// channel's running recordings (unless video-only), and plays them while the channel is
// heard and not muted. Without a sound device it records all the same.
class AudioOutput {
  public:
    static constexpr unsigned kSampleRate = 8000;
    static constexpr size_t kGsmFrameBytes = 33;
    static constexpr size_t kGsmFrameSamples = 160;
    // Sound is held back until this much is decoded (the whole 400 ms buffer), and playback
    // stops after more than this many empty 10 ms polls.
    static constexpr size_t kRefillSamples = 3200;
    static constexpr int kEmptyPollLimit = 30;

    AudioOutput(int channel, AudioChannelSource& source, ChannelRecorders recorders,
                platform::SoundDeviceFactory* devices);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // One pass of each thread: takes every frame the ring holds. Returns the frames taken.
    int alawPass();
    int gsmPass();
    // The thread bodies: passes until run turns false, sleeping 10 ms when the ring is empty.
    void AlawAudioThreadProc(const std::atomic<bool>& run);
    void AudioThreadProc(const std::atomic<bool>& run);

    // 32 kHz mono PCM that the QX data thread decoded; played only while heard.
    bool PlayPcm32k(const int16_t* samples, size_t count);

    bool playing() const { return playing_; }
    // False once a device failed to open ("no sound card").
    bool soundAvailable() const { return soundAvailable_.load(); }

  private:
    class GsmDecoder;

    bool wantsPlayback() const;
    platform::SoundDevice* playbackDevice(std::unique_ptr<platform::SoundDevice>& device,
                                          unsigned rate);
    void stopPlayback();
    void playGsm(const int16_t* pcm, size_t count);
    void recordGsm(const std::vector<uint8_t>& frame);

    const int channel_;
    AudioChannelSource& source_;
    ChannelRecorders recorders_;
    platform::SoundDeviceFactory* devices_;

    std::unique_ptr<platform::SoundDevice> device_;     // 8 kHz, the audio threads
    std::unique_ptr<platform::SoundDevice> pcmDevice_;  // 32 kHz, the QX data thread
    std::unique_ptr<GsmDecoder> decoder_;
    std::atomic<bool> soundAvailable_{true};
    bool playing_ = false;
    int emptyPolls_ = 0;
    std::vector<int16_t> refill_;
    std::vector<uint8_t> frame_;
    std::vector<int16_t> pcm_;
};

}  // namespace ws::recording
