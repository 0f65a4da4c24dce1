#pragma once

// Shared fixtures of the recording tests: a fake recorder environment, media made by ffmpeg
// and read back packet by packet with libavformat, and ffprobe output as key/value pairs.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Pipe.h"
#include "viewer/recording/AviRecorder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ws::recording::test {

inline std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    const int rc = ::pclose(pipe);
    if (status) {
        *status = rc;
    }
    return out;
}

inline std::string Quote(const std::filesystem::path& p) {
    std::string q = "'";
    for (char c : p.string()) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// What a forked child reported: its exit code (-1 when it did not exit) and what it wrote.
struct ChildReport {
    int exitCode = -1;
    std::string text;
};

// Runs body in a forked child, for what must not touch the test process (its limits, its
// mounts); body writes its report to the descriptor it is given and may end with _exit.
inline ChildReport RunInChild(const std::function<void(int report)>& body) {
    ChildReport result;
    auto report = ws::test::OpenPipe(0);
    if (!report) {
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        report->readEnd.reset();
        body(report->writeEnd.get());
        ::_exit(0);
    }
    report->writeEnd.reset();
    char buffer[256];
    ssize_t n;
    while (child > 0 && (n = ::read(report->readEnd.get(), buffer, sizeof buffer)) > 0) {
        result.text.append(buffer, static_cast<size_t>(n));
    }
    report->readEnd.reset();
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// A fresh folder under the test temp dir, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-rec-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Makes "Data/Record/Camera 1..16" under a recording folder.
inline void MakeCameraFolders(const std::filesystem::path& root) {
    for (int ch = 0; ch < 16; ++ch) {
        std::filesystem::create_directories(CameraRecordFolder(root, ch));
    }
}

struct Packet {
    std::vector<uint8_t> data;
    bool key = false;
};

// Reads every packet of a media file (elementary streams through their parsers).
inline std::vector<Packet> ReadPackets(const std::filesystem::path& file, const char* format) {
    std::vector<Packet> packets;
    AVFormatContext* ctx = nullptr;
    const AVInputFormat* in = format ? av_find_input_format(format) : nullptr;
    if (avformat_open_input(&ctx, file.c_str(), in, nullptr) != 0) {
        return packets;
    }
    avformat_find_stream_info(ctx, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) == 0) {
        packets.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size),
                           (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return packets;
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ffprobe -of flat output: "streams.stream.0.codec_name" -> "mjpeg".
inline std::map<std::string, std::string> Probe(const std::filesystem::path& file,
                                                const std::string& extra = "") {
    std::map<std::string, std::string> values;
    const std::string out = RunCommand("ffprobe -v error -show_streams -show_format " + extra +
                                       " -of flat " + Quote(file) + " 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            values[line.substr(0, eq)] = value;
        }
        at = end + 1;
    }
    return values;
}

// Decodes every stream; returns ffmpeg's error output (empty when clean).
inline std::string DecodeErrors(const std::filesystem::path& file) {
    return RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null - 2>&1");
}

class FakeEnvironment : public RecorderEnvironment {
  public:
    CameraTraits cameraTraits(int) const override {
        std::lock_guard lock(mutex_);
        return traits;
    }
    std::optional<std::filesystem::path> recordFolder() override {
        std::lock_guard lock(mutex_);
        return folder;
    }
    bool recordingAllowed() const override { return allowed.load(); }
    std::time_t now() const override { return clock.load(); }
    void postEventLine(std::string line) override {
        std::lock_guard lock(mutex_);
        events.push_back(std::move(line));
    }
    void showMessage(std::string section, std::string key) override {
        std::lock_guard lock(mutex_);
        messages.push_back(section + "/" + key);
    }
    void recordingStateChanged(int channel, RecordKind, bool recording) override {
        std::lock_guard lock(mutex_);
        changes.push_back({channel, recording});
    }

    size_t messageCount() const {
        std::lock_guard lock(mutex_);
        return messages.size();
    }
    std::vector<std::string> takeMessages() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages, {});
    }

    mutable std::mutex mutex_;
    CameraTraits traits;
    std::optional<std::filesystem::path> folder;
    std::atomic<bool> allowed{true};
    std::atomic<std::time_t> clock{1300953900};  // 2011-03-24 08:05:00 UTC
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<std::pair<int, bool>> changes;
};

// A fixture recording into a fresh folder with its camera folders, in UTC, through a fake
// environment with the given camera traits.
class RecordingFolderTest : public ::testing::Test {
  protected:
    explicit RecordingFolderTest(CameraTraits traits) : traits_(traits) {}
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        MakeCameraFolders(root.path());
        env.folder = root.path();
        env.traits = traits_;
    }
    // The names of the files in a channel's record folder, sorted.
    std::vector<std::filesystem::path> files(int channel) const {
        std::vector<std::filesystem::path> out;
        for (const auto& e :
             std::filesystem::directory_iterator(CameraRecordFolder(root.path(), channel))) {
            out.push_back(e.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempFolder root;
    FakeEnvironment env;

  private:
    CameraTraits traits_;
};

}  // namespace ws::recording::test
