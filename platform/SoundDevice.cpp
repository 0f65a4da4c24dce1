/*
 * Plays 16-bit samples through ALSA without blocking, and offers a sink in memory that records the
 * same calls. A device must be opened before write takes anything. The sink guards its state with
 * a mutex, so one thread can inspect it while another writes; the ALSA device has no lock of its
 * own, so calls on one object must not overlap.
 */
#include "platform/SoundDevice.h"

#include <alsa/asoundlib.h>

namespace ws::platform {

namespace {

snd_pcm_t* Pcm(void* p) {
    return static_cast<snd_pcm_t*>(p);
}

}  // namespace

AlsaSoundDevice::AlsaSoundDevice(std::string pcmName, unsigned latencyUs)
    : name_(std::move(pcmName)), latencyUs_(latencyUs) {}

AlsaSoundDevice::~AlsaSoundDevice() {
    close();
}

bool AlsaSoundDevice::open(unsigned rate, unsigned channels) {
    close();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        lastError_ = snd_strerror(rc);
        return false;
    }
    // The 1 lets ALSA resample when the hardware lacks the rate; the latency is in microseconds,
    // so 400000 is 0.4 s.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate,
                            1, latencyUs_);
    if (rc < 0) {
        lastError_ = snd_strerror(rc);
        snd_pcm_close(pcm);
        return false;
    }
    // Set only once the parameters are accepted, so isOpen never reports a half-configured device.
    pcm_ = pcm;
    channels_ = channels;
    return true;
}

// Counts frames, not samples: 160 stereo frames read 320 values. The result may be less than
// frames, and the rest is left to the caller. If the retry fails too but can be recovered, the
// result is 0, as for a full queue.
long AlsaSoundDevice::write(const int16_t* samples, size_t frames) {
    if (!pcm_) {
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const snd_pcm_sframes_t n = snd_pcm_writei(Pcm(pcm_), samples, frames);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (n == -EAGAIN) {
            return 0;
        }
        // An underrun or a suspend: recover once and retry.
        if (snd_pcm_recover(Pcm(pcm_), static_cast<int>(n), 1) < 0) {
            lastError_ = snd_strerror(static_cast<int>(n));
            return -1;
        }
    }
    return 0;
}

long AlsaSoundDevice::queuedFrames() {
    if (!pcm_) {
        return 0;
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(Pcm(pcm_), &delay) < 0 || delay < 0) {
        return 0;
    }
    return static_cast<long>(delay);
}

void AlsaSoundDevice::stop() {
    if (pcm_) {
        snd_pcm_drop(Pcm(pcm_));
        // Dropping leaves the PCM stopped; it must be prepared before it takes samples again.
        snd_pcm_prepare(Pcm(pcm_));
    }
}

void AlsaSoundDevice::close() {
    if (pcm_) {
        snd_pcm_drop(Pcm(pcm_));
        snd_pcm_close(Pcm(pcm_));
        pcm_ = nullptr;
    }
}

// Keeps samples_ and stops_, so the record runs on across several openings.
bool MemorySoundSink::open(unsigned rate, unsigned channels) {
    std::lock_guard lock(mutex_);
    open_ = true;
    rate_ = rate;
    channels_ = channels;
    return true;
}

bool MemorySoundSink::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

long MemorySoundSink::write(const int16_t* samples, size_t frames) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return -1;
    }
    samples_.insert(samples_.end(), samples, samples + frames * channels_);
    return static_cast<long>(frames);
}

void MemorySoundSink::stop() {
    std::lock_guard lock(mutex_);
    ++stops_;
}

void MemorySoundSink::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

std::vector<int16_t> MemorySoundSink::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

unsigned MemorySoundSink::rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

int MemorySoundSink::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

// The local device closes again on return, so the check does not keep the sound card occupied.
bool SoundCardPresent(const std::string& pcmName) {
    AlsaSoundDevice device(pcmName);
    return device.open(8000, 1);
}

}  // namespace ws::platform
