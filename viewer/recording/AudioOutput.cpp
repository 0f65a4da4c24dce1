/*
 * Empties a channel's audio ring, hands the frames to the recorders and, while the channel is
 * heard, decodes them for the sound device. Each thread body repeats its pass, alawPass or
 * gsmPass, and both passes share device_, frame_ and pcm_ without a lock, so one object can run
 * just one of them at a time. PlayPcm32k serves another thread and keeps to pcmDevice_;
 * soundAvailable_, which both sides use, is atomic.
 */
#include "viewer/recording/AudioOutput.h"

#include <chrono>
#include <thread>

#include "viewer/recording/G711.h"

extern "C" {
#include <gsm.h>
}

namespace ws::recording {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Writes what the device takes now; the rest is dropped (the device holds 400 ms).
void WriteAvailable(platform::SoundDevice& device, const int16_t* pcm, size_t count) {
    while (count > 0) {
        const long taken = device.write(pcm, count);
        // Zero or an error ends the write without waiting, so a full device doesn't delay the
        // recording of the next frames.
        if (taken <= 0) {
            return;
        }
        pcm += taken;
        count -= static_cast<size_t>(taken);
    }
}

}  // namespace

// Holds one libgsm state for the whole stream, because GSM 06.10 decodes each frame with the help
// of the ones before it.
class AudioOutput::GsmDecoder {
  public:
    GsmDecoder() : state_(gsm_create()) {}
    ~GsmDecoder() { gsm_destroy(state_); }
    GsmDecoder(const GsmDecoder&) = delete;
    GsmDecoder& operator=(const GsmDecoder&) = delete;
    bool decode(const uint8_t* frame, int16_t* out) {
        // A state that could not be created makes every decode return false; recording goes on,
        // since it uses the undecoded frames.
        return state_ && gsm_decode(state_, const_cast<gsm_byte*>(frame), out) == 0;
    }

  private:
    gsm state_;
};

AudioOutput::AudioOutput(int channel, AudioChannelSource& source, ChannelRecorders recorders,
                         platform::SoundDeviceFactory* devices)
    : channel_(channel),
      source_(source),
      recorders_(recorders),
      devices_(devices),
      decoder_(std::make_unique<GsmDecoder>()) {}

// Defined here because the unique_ptr can delete GsmDecoder only where that class is complete.
AudioOutput::~AudioOutput() = default;

bool AudioOutput::wantsPlayback() const {
    return source_.connected() && !source_.muted() && source_.heard();
}

platform::SoundDevice* AudioOutput::playbackDevice(std::unique_ptr<platform::SoundDevice>& device,
                                                   unsigned rate) {
    // Opens the device on first use and keeps it in the caller's own pointer. One failed open
    // clears soundAvailable_ for the 8 kHz and the 32 kHz output alike, and no later call tries
    // again.
    if (device && device->isOpen()) {
        return device.get();
    }
    if (!devices_ || !soundAvailable_) {
        return nullptr;
    }
    device = devices_->create();
    if (!device || !device->open(rate, 1)) {
        device.reset();
        soundAvailable_ = false;
        return nullptr;
    }
    return device.get();
}

void AudioOutput::stopPlayback() {
    if (playing_ && device_) {
        device_->stop();
    }
    playing_ = false;
    refill_.clear();
}

int AudioOutput::alawPass() {
    int taken = 0;
    const bool play = wantsPlayback();
    // Frames are taken even when nobody listens, since the recorders need them and the ring has to
    // be emptied.
    while (source_.popAudioFrame(frame_)) {
        ++taken;
        if (!source_.videoOnly()) {
            for (AviRecorder* r : {recorders_.schedule, recorders_.manual}) {
                if (r) {
                    r->WriteAudio(frame_.data(), frame_.size());
                }
            }
        }
        if (play) {
            if (platform::SoundDevice* device = playbackDevice(device_, kSampleRate)) {
                // A-law holds one sample per byte, so the PCM count equals the frame's byte count.
                pcm_.resize(frame_.size());
                AlawToLinear(frame_.data(), frame_.size(), pcm_.data());
                WriteAvailable(*device, pcm_.data(), pcm_.size());
                playing_ = true;
            }
        }
    }
    if (!play && device_) {
        device_->close();
        device_.reset();
        playing_ = false;
    }
    return taken;
}

void AudioOutput::recordGsm(const std::vector<uint8_t>& frame) {
    if (source_.videoOnly()) {
        return;
    }
    AviRecorder* const order[] = {recorders_.schedule, recorders_.motion, recorders_.manual};
    for (AviRecorder* r : order) {
        if (r) {
            r->WriteAudio(frame.data(), frame.size());
        }
    }
}

void AudioOutput::playGsm(const int16_t* pcm, size_t count) {
    platform::SoundDevice* device = playbackDevice(device_, kSampleRate);
    if (!device) {
        return;
    }
    if (playing_) {
        WriteAvailable(*device, pcm, count);
        return;
    }
    // A stopped output starts again only with a whole buffer of sound.
    refill_.insert(refill_.end(), pcm, pcm + count);
    // 3200 samples are 20 frames of 160, or 400 ms at 8000 Hz; the twentieth frame starts the
    // output.
    if (refill_.size() >= kRefillSamples) {
        WriteAvailable(*device, refill_.data(), refill_.size());
        refill_.clear();
        playing_ = true;
    }
}

int AudioOutput::gsmPass() {
    int taken = 0;
    const bool play = wantsPlayback();
    if (!play) {
        stopPlayback();
    }
    pcm_.resize(kGsmFrameSamples);
    while (source_.popAudioFrame(frame_)) {
        ++taken;
        // The decoder reads exactly 33 bytes, so a frame of another size is neither recorded nor
        // played, yet still counts as taken.
        if (frame_.size() != kGsmFrameBytes) {
            continue;
        }
        recordGsm(frame_);
        if (play && decoder_->decode(frame_.data(), pcm_.data())) {
            playGsm(pcm_.data(), kGsmFrameSamples);
        }
    }
    if (taken > 0) {
        // Any frame restarts the count. The 31st empty poll in a row, after roughly 310 ms, stops
        // the output, and the next sound must fill the refill buffer again.
        emptyPolls_ = 0;
    } else if (play && (playing_ || !refill_.empty()) && ++emptyPolls_ > kEmptyPollLimit) {
        stopPlayback();
        emptyPolls_ = 0;
    }
    return taken;
}

void AudioOutput::AlawAudioThreadProc(const std::atomic<bool>& run) {
    while (run) {
        if (alawPass() == 0) {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    if (device_) {
        device_->close();
        device_.reset();
    }
}

void AudioOutput::AudioThreadProc(const std::atomic<bool>& run) {
    while (run) {
        if (gsmPass() == 0) {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    stopPlayback();
    if (device_) {
        device_->close();
        device_.reset();
    }
}

// Played without the refill step. Once the channel is no longer heard, the next call closes the
// device. True means a device was open, not that it took every sample.
bool AudioOutput::PlayPcm32k(const int16_t* samples, size_t count) {
    if (!wantsPlayback()) {
        if (pcmDevice_) {
            pcmDevice_->close();
            pcmDevice_.reset();
        }
        return false;
    }
    platform::SoundDevice* device = playbackDevice(pcmDevice_, 32000);
    if (!device) {
        return false;
    }
    WriteAvailable(*device, samples, count);
    return true;
}

}  // namespace ws::recording
