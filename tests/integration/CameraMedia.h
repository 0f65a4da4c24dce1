#pragma once

// Media for the simulated P2P camera and what arrives at the viewer's stream port: an
// ffmpeg-made MPEG transport stream (MPEG-4 or H.264 video with MPEG audio layer II), a
// socket standing for the viewer's stream port, and ffprobe's count of the video frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/UdpSocket.h"

namespace ws::test {

// A transport stream of seconds at 25 frames a second, a key frame every second; videoCodec
// "mpeg4" or "libx264". Empty when ffmpeg failed.
inline std::filesystem::path MakeCameraMedia(const std::filesystem::path& folder,
                                             const std::string& videoCodec, int seconds) {
    const std::filesystem::path out = folder / (videoCodec + ".ts");
    const std::string command =
        "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
        "-i sine=frequency=440:sample_rate=32000 -t " +
        std::to_string(seconds) + " -c:v " + videoCodec +
        " -g 25 -pix_fmt yuv420p -c:a mp2 -ac 1 -b:a 64k -f mpegts '" + out.string() + "'";
    return std::system(command.c_str()) == 0 ? out : std::filesystem::path();
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// The video frames ffprobe decodes in a transport stream file; -1 when it fails.
inline int CountVideoFrames(const std::filesystem::path& ts) {
    const std::string command =
        "/usr/bin/ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 -f mpegts '" +
        ts.string() + "'";
    FILE* probe = popen(command.c_str(), "r");
    if (!probe)
        return -1;
    // Everything is read before the pipe closes: ffprobe writes the count more than once.
    int frames = -1;
    char line[64] = {};
    while (fgets(line, sizeof line, probe) != nullptr) {
        if (frames < 0 && line[0] >= '0' && line[0] <= '9')
            frames = std::atoi(line);
    }
    return pclose(probe) == 0 ? frames : -1;
}

// The viewer's stream port: every datagram that arrives, in order.
class StreamPort {
  public:
    explicit StreamPort(uint16_t port) {
        auto s = platform::UdpSocket::bound(platform::Ipv4Endpoint::loopback(port));
        if (s) {
            s->setReceiveBuffer(8 << 20);
            sock_ = std::move(*s);
        }
    }
    bool ok() const { return sock_.isOpen(); }
    // Receives until bytes() reaches size or nothing came for quietMs.
    void receiveUntil(size_t size, int quietMs) {
        std::vector<uint8_t> buffer(65536);
        while (bytes_.size() < size) {
            auto got = sock_.receiveFrom(buffer, quietMs);
            if (!got)
                return;
            take(buffer, got->size);
        }
    }
    // Takes what is waiting now, without waiting; the number of datagrams.
    size_t drain() {
        std::vector<uint8_t> buffer(65536);
        size_t n = 0;
        while (auto got = sock_.receiveFrom(buffer)) {
            take(buffer, got->size);
            ++n;
        }
        return n;
    }
    // Waits up to timeoutMs for one datagram.
    bool anyWithin(int timeoutMs) {
        std::vector<uint8_t> buffer(65536);
        auto got = sock_.receiveFrom(buffer, timeoutMs);
        if (got)
            take(buffer, got->size);
        return got.has_value();
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t largestDatagram() const { return largest_; }
    bool allWholeStreamPackets() const { return whole_; }

  private:
    void take(const std::vector<uint8_t>& buffer, size_t size) {
        bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + static_cast<long>(size));
        largest_ = std::max(largest_, size);
        whole_ = whole_ && size % 188 == 0 && size > 0 && buffer[0] == 0x47;
    }

    platform::UdpSocket sock_;
    std::vector<uint8_t> bytes_;
    size_t largest_ = 0;
    bool whole_ = true;
};

}  // namespace ws::test
