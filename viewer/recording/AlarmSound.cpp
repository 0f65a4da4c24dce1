/*
 * Turns a RIFF WAVE file into 16-bit samples and plays them on a separate thread. play reads and
 * parses the file on the caller's thread, so an unreadable file is reported at once, and only then
 * moves the samples into the player thread. The atomic playing_ flag admits one sound at a time:
 * the thread clears it as its last step, and the next play or the destructor joins that thread.
 */
#include "viewer/recording/AlarmSound.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "common/ByteReader.h"
#include "platform/Paths.h"

namespace ws::recording {

namespace {

constexpr uint16_t kWavePcm = 1;

std::optional<WavSound> ParseFormatAndData(ByteReader& r) {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    while (r.remaining() >= 8) {
        std::string id;
        uint32_t size = 0;
        r.text(id, 4);
        r.le32(size);
        if (id == "fmt ") {
            uint32_t byteRate = 0;
            uint16_t align = 0;
            std::span<const uint8_t> rest;
            // The size test comes first because size - 16 would wrap around for a shorter chunk.
            // Chunks are padded to an even length: size 18 leaves 2 extra bytes to pass over, size
            // 17 leaves 1 plus 1 of padding.
            if (size < 16 || !r.le16(format) || !r.le16(channels) || !r.le32(rate) ||
                !r.le32(byteRate) || !r.le16(align) || !r.le16(bits) ||
                !r.view(rest, size - 16 + (size & 1))) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (id == "data") {
            // The samples can't be interpreted without the format, so a data chunk that comes
            // before "fmt " is refused.
            if (!haveFormat || format != kWavePcm || channels == 0 || rate == 0 ||
                (bits != 8 && bits != 16)) {
                return std::nullopt;
            }
            std::span<const uint8_t> data;
            // A length that runs past the end of the file is cut to the bytes present, so a
            // truncated file still gives its sound.
            if (!r.view(data, std::min<size_t>(size, r.remaining()))) {
                return std::nullopt;
            }
            WavSound sound{rate, channels, {}};
            if (bits == 16) {
                for (size_t i = 0; i + 1 < data.size(); i += 2) {
                    sound.samples.push_back(static_cast<int16_t>(data[i] | data[i + 1] << 8));
                }
            } else {
                for (uint8_t b : data) {
                    // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and
                    // 255 becomes 32512.
                    sound.samples.push_back(static_cast<int16_t>((b - 128) << 8));
                }
            }
            return sound;
        } else if (!r.skip(size + (size & 1))) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<WavSound> ParseWav(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    std::string riff, wave;
    uint32_t size = 0;
    if (!r.text(riff, 4) || !r.le32(size) || !r.text(wave, 4) || riff != "RIFF" || wave != "WAVE") {
        return std::nullopt;
    }
    return ParseFormatAndData(r);
}

std::optional<WavSound> ReadWavFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return ParseWav(bytes);
}

std::filesystem::path AlarmSound::defaultFile() {
    return platform::programFolder() / "Sound" / "ding.wav";
}

AlarmSound::~AlarmSound() {
    wait();
}

void AlarmSound::wait() {
    if (player_.joinable()) {
        player_.join();
    }
}

bool AlarmSound::play(const std::filesystem::path& file) {
    std::optional<WavSound> sound = ReadWavFile(file);
    if (!sound) {
        return false;
    }
    if (playing_.exchange(true)) {
        return true;  // the alarm is sounding already
    }
    // The former thread has cleared the flag but is still joinable, and assigning over a joinable
    // std::thread would end the program.
    wait();
    player_ = std::thread([this, s = std::move(*sound)] {
        std::unique_ptr<platform::SoundDevice> device = devices_.create();
        if (device && device->open(s.rate, s.channels)) {
            size_t frames = s.samples.size() / s.channels;
            const int16_t* at = s.samples.data();
            // Bounded: the sound's own length plus a second.
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(1000 + frames * 1000 / s.rate);
            while (frames > 0 && std::chrono::steady_clock::now() < deadline) {
                const long n = device->write(at, frames);
                if (n < 0) {
                    break;
                }
                if (n == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                at += static_cast<size_t>(n) * s.channels;
                frames -= static_cast<size_t>(n);
            }
            // Written frames may still be queued, so the device is closed only once they have
            // played or the deadline has passed.
            while (device->queuedFrames() > 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            device->close();
        }
        playing_ = false;
    });
    return true;
}

}  // namespace ws::recording
