#pragma once

// ffmpeg sending the stream that Ovrac forwards to the viewer: an MPEG transport stream in
// datagrams of 1316 bytes to 127.0.0.1:<port>, in real time, with test video and a 440 Hz
// tone as MPEG audio layer II. Killed and reaped by its PID when the object goes.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/FfmpegMjpegServer.h"
#include "tests/support/SpawnedProcess.h"

namespace ws::test {

class QxStreamSource {
  public:
    // The ffmpeg command line of such a source: MPEG-TS datagrams to 127.0.0.1:port with
    // MP2 sound; videoCodec "mpeg4" or "libx264".
    static std::vector<std::string> Arguments(uint16_t port, const std::string& videoCodec) {
        return wstest::FfmpegLiveSource(
            "testsrc2=size=320x240:rate=15",
            {"-re",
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
             "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"});
    }

    QxStreamSource(uint16_t port, const std::string& videoCodec)
        : process_(Arguments(port, videoCodec)) {}

    bool Running() const { return process_.Running(); }
    void Stop() { process_.Stop(); }

  private:
    wstest::SpawnedProcess process_;
};

}  // namespace ws::test
