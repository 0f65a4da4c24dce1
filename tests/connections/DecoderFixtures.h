/*
 * Makes short test clips by running the ffmpeg program, then reads them back in two forms: demuxed
 * packets to feed a decoder, and ffmpeg's raw frames to compare its output with. A test creates a
 * TempDir, has MakeStream write a file in it with one of the option strings, and passes that path
 * to the readers. The TempDir must outlive these calls, as its destructor deletes the files.
 * Failures come back as false or as empty results, not as exceptions, so callers have to check for
 * them.
 */
#pragma once

// Streams made by ffmpeg for the decoder and picture tests, and readers for them.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ws::test {

// Owns one directory for the length of a scope. Copying is disabled because two owners would
// delete the same directory.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-media-XXXXXX").string();
        // mkdtemp replaces the six X's in the string itself, so it needs a writable buffer. The
        // path is set just on success; when it stays empty, the destructor removes nothing.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        // With an error code, remove_all reports a failed deletion instead of throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// True just when the shell reports exit status 0, so a missing program counts as a failure too.
inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a command.
inline std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        // Lines longer than 255 characters arrive in pieces and are joined again here. If the
        // command can't be started, the result is empty.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    return out;
}

// A test picture stream of `frames` frames; `codec` holds ffmpeg's output options.
inline bool MakeStream(const std::string& out, int width, int height, int frames,
                       const std::string& codec) {
    // The shell splits this string at spaces, so the output path must not contain any. At 25
    // frames a second, 50 frames make a clip of two seconds. An existing file is overwritten.
    return Run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=" + std::to_string(width) +
               "x" + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " " +
               codec + " " + out);
}

// The yuvj420p format is full range, so compare luma from this stream with fullRange set.
inline std::string MjpegOptions() {
    return "-c:v mjpeg -pix_fmt yuvj420p -q:v 3 -f mjpeg";
}
inline std::string Mpeg4Options() {
    return "-c:v mpeg4 -g 12 -bf 0 -q:v 4 -f m4v";
}
// With B-frames, packets are stored in decoding order, which differs from display order. Without
// them, the two orders agree.
inline std::string H264Options(bool bFrames) {
    return std::string("-c:v libx264 -preset veryfast -g 12 -pix_fmt yuv420p ") +
           (bFrames ? "-bf 2" : "-bf 0") + " -f h264";
}

// The stream's packets as the demuxer splits them (one picture or access unit each).
inline std::vector<std::vector<uint8_t>> ReadPackets(const std::string& path) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* input = nullptr;
    // On failure the library leaves no open context, so there is nothing to close before
    // returning.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) {
        return packets;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) == 0) {
        // The bytes are copied because the unref that follows releases the packet's buffer for the
        // next read.
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ffmpeg's own decoding of the stream into raw frames of `pixFmt`.
inline std::vector<std::vector<uint8_t>> ReferenceFrames(const std::string& stream,
                                                         const std::string& pixFmt,
                                                         std::size_t frameBytes,
                                                         const TempDir& dir) {
    // The pixel format in the name keeps two formats apart in one directory. A second stream in
    // the same format overwrites the first, which does no harm as the frames are already in
    // memory.
    const std::string raw = dir.file("reference-" + pixFmt + ".raw");
    std::vector<std::vector<uint8_t>> frames;
    if (!Run("ffmpeg -nostdin -y -v error -i " + stream + " -pix_fmt " + pixFmt + " -f rawvideo " +
             raw)) {
        return frames;
    }
    const auto bytes = ReadFile(raw);
    // The test for a size above 0 prevents an endless loop. An incomplete last frame is dropped:
    // 250 bytes at 100 a frame give two frames.
    for (std::size_t at = 0; frameBytes > 0 && at + frameBytes <= bytes.size(); at += frameBytes) {
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    return frames;
}

// The luma planes of ffmpeg's own decoding of the stream, untouched by any conversion.
inline std::vector<std::vector<uint8_t>> ReferenceLuma(const std::string& stream, int width,
                                                       int height, const TempDir& dir,
                                                       bool fullRange = false) {
    const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // In 4:4:4 the three planes have equal size and luma comes first, so cutting a frame to a
    // third leaves just luma. At 320 x 240 that is 76,800 of 230,400 bytes. The range must match
    // the stream's, or ffmpeg would rescale the luma values.
    auto frames = ReferenceFrames(stream, fullRange ? "yuvj444p" : "yuv444p", luma * 3, dir);
    for (auto& frame : frames) {
        frame.resize(luma);
    }
    return frames;
}

}  // namespace ws::test
