#pragma once

// ffmpeg sending the stream that Ovrac forwards to the viewer: an MPEG transport stream in
// datagrams of 1316 bytes to 127.0.0.1:<port>, in real time, with test video and a 440 Hz
// tone as MPEG audio layer II. Killed and reaped by its PID when the object goes.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace ws::test {

class QxStreamSource {
  public:
    // The ffmpeg command line of such a source: MPEG-TS datagrams to 127.0.0.1:port with
    // MP2 sound; videoCodec "mpeg4" or "libx264".
    static std::vector<std::string> Arguments(uint16_t port, const std::string& videoCodec) {
        return {"/usr/bin/ffmpeg",
                "-nostdin",
                "-v",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=320x240:rate=15",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=32000",
                "-t",
                "300",
                "-c:v",
                videoCodec,
                "-g",
                "15",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "mp2",
                "-ac",
                "1",
                "-b:a",
                "64k",
                "-f",
                "mpegts",
                "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"};
    }

    QxStreamSource(uint16_t port, const std::string& videoCodec) {
        std::vector<std::string> args = Arguments(port, videoCodec);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~QxStreamSource() { Stop(); }
    QxStreamSource(const QxStreamSource&) = delete;
    QxStreamSource& operator=(const QxStreamSource&) = delete;

    bool Running() const { return pid_ > 0; }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace ws::test
