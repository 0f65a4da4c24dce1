#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ws::platform {

// A PCM output for 16-bit signed native-endian samples. Writes never block: what does not
// fit is dropped by the caller's choice.
class SoundDevice {
  public:
    virtual ~SoundDevice() = default;
    virtual bool open(unsigned rate, unsigned channels) = 0;
    virtual bool isOpen() const = 0;
    // Queues up to frames frames; returns the number taken (0 when the queue is full),
    // or -1 on a device error.
    virtual long write(const int16_t* samples, size_t frames) = 0;
    // Frames queued and not yet played.
    virtual long queuedFrames() = 0;
    // Drops what is queued; the device stays open.
    virtual void stop() = 0;
    virtual void close() = 0;
};

// ALSA playback on a named PCM ("default", "null", or one of a test's own configuration).
class AlsaSoundDevice : public SoundDevice {
  public:
    explicit AlsaSoundDevice(std::string pcmName = "default", unsigned latencyUs = 400000);
    ~AlsaSoundDevice() override;
    bool open(unsigned rate, unsigned channels) override;
    bool isOpen() const override { return pcm_ != nullptr; }
    long write(const int16_t* samples, size_t frames) override;
    long queuedFrames() override;
    void stop() override;
    void close() override;
    const std::string& lastError() const { return lastError_; }

  private:
    std::string name_;
    unsigned latencyUs_;
    void* pcm_ = nullptr;  // snd_pcm_t
    unsigned channels_ = 1;
    std::string lastError_;
};

// Keeps everything written, for tests; plays in no time, so nothing stays queued.
class MemorySoundSink : public SoundDevice {
  public:
    bool open(unsigned rate, unsigned channels) override;
    bool isOpen() const override;
    long write(const int16_t* samples, size_t frames) override;
    long queuedFrames() override { return 0; }
    void stop() override;
    void close() override;

    std::vector<int16_t> samples() const;
    unsigned rate() const;
    int stops() const;

  private:
    mutable std::mutex mutex_;
    bool open_ = false;
    unsigned rate_ = 0;
    unsigned channels_ = 1;
    int stops_ = 0;
    std::vector<int16_t> samples_;
};

// Makes the devices of a channel's sound output: a null result or a device that does not
// open is the "no sound card" case.
class SoundDeviceFactory {
  public:
    virtual ~SoundDeviceFactory() = default;
    virtual std::unique_ptr<SoundDevice> create() = 0;
};

class AlsaSoundDeviceFactory : public SoundDeviceFactory {
  public:
    explicit AlsaSoundDeviceFactory(std::string pcmName = "default") : name_(std::move(pcmName)) {}
    std::unique_ptr<SoundDevice> create() override {
        return std::make_unique<AlsaSoundDevice>(name_);
    }

  private:
    std::string name_;
};

// True when the named PCM opens for 8 kHz mono playback (the start-up sound card check).
bool SoundCardPresent(const std::string& pcmName = "default");

}  // namespace ws::platform
