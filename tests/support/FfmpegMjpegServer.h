#pragma once

// ffmpeg serving a multipart MJPEG stream at "/mjpg/video.mjpg" for one client, as a
// camera's HTTP stream; killed and reaped when the object goes.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace wstest {

class FfmpegMjpegServer {
  public:
    // The ffmpeg command line of such a server at the port: pictures of the size, rate
    // (pictures a second) and JPEG quality scale (2 best, 31 worst).
    static std::vector<std::string> Arguments(uint16_t port, const std::string& size = "320x240",
                                              int rate = 10, int quality = 5) {
        return {"/usr/bin/ffmpeg",
                "-nostdin",
                "-v",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=" + size + ":rate=" + std::to_string(rate),
                "-c:v",
                "mjpeg",
                "-q:v",
                std::to_string(quality),
                "-f",
                "mpjpeg",
                "-listen",
                "1",
                "http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg"};
    }

    explicit FfmpegMjpegServer(uint16_t port) {
        std::vector<std::string> args = Arguments(port);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~FfmpegMjpegServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    FfmpegMjpegServer(const FfmpegMjpegServer&) = delete;
    FfmpegMjpegServer& operator=(const FfmpegMjpegServer&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace wstest
