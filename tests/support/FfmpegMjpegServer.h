#pragma once

// ffmpeg serving a multipart MJPEG stream at "/mjpg/video.mjpg" for one client, as a
// camera's HTTP stream; killed and reaped when the object goes. Also the command line of
// ffmpeg playing a live test source, which other peers start from.

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/SpawnedProcess.h"

namespace wstest {

// ffmpeg's command line that reports only errors and reads the lavfi source in real time,
// then the rest of the arguments.
inline std::vector<std::string> FfmpegLiveSource(const std::string& source,
                                                 std::vector<std::string> rest) {
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-v",  "error", "-re", "-f",
                                     "lavfi",           "-i",       source};
    args.insert(args.end(), std::make_move_iterator(rest.begin()),
                std::make_move_iterator(rest.end()));
    return args;
}

class FfmpegMjpegServer {
  public:
    // The ffmpeg command line of such a server at the port: pictures of the size, rate
    // (pictures a second) and JPEG quality scale (2 best, 31 worst).
    static std::vector<std::string> Arguments(uint16_t port, const std::string& size = "320x240",
                                              int rate = 10, int quality = 5) {
        return FfmpegLiveSource(
            "testsrc2=size=" + size + ":rate=" + std::to_string(rate),
            {"-c:v", "mjpeg", "-q:v", std::to_string(quality), "-f", "mpjpeg", "-listen", "1",
             "http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg"});
    }

    explicit FfmpegMjpegServer(uint16_t port) : process_(Arguments(port)) {}

  private:
    SpawnedProcess process_;
};

}  // namespace wstest
