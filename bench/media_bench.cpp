// Receive-to-back-buffer cost per frame (decode, convert, overlays) beside ffmpeg's own
// decoding of the same stream in the same run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/connections/DecoderFixtures.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/ChannelControl.h"
#include "viewer/shell/TileServices.h"
#include "viewer/shell/gui/CViewerElement.h"

namespace {

constexpr int kFrames = 150;
// ffmpeg decodes the stream this many times over, so that its start-up cost fades.
constexpr int kReferenceLoops = 10;

struct Stream {
    std::string name;
    std::string path;
    int width;
    int height;
    enum Kind { Mjpeg, Mpeg4, H264 } kind;
    std::vector<std::vector<uint8_t>> packets;
    double ffmpegMicrosPerFrame = 0;
};

// Overlays on (clock and recording marker), no snapshots.
class BenchControl : public ws::ChannelControl {
  public:
    int Status() const override { return ws::kStatusRecording; }
    void SetStatus(int) override {}
    int Kind() const override { return ws::kKindDirect; }
    ws::TileMenuState MenuState() const override { return {}; }
    void ConnectDirect() override {}
    void ConnectQx() override {}
    void StartRelayThread() override {}
    void DropConnection() override {}
    void ClearConnectNeeded() override {}
    bool StopChannel() override { return false; }
    void ResetConnectInfo() override {}
    void WaitThreadEnd() override {}
    void ClearDisconnectNeeded() override {}
    bool TakeReconnectNeeded() override { return false; }
    void ResetCameraSettings() override {}
    void StartManualRecord() override {}
    void StopManualRecord() override {}
    bool ClickSuppressed() const override { return false; }
    bool SupportsPanTilt() const override { return false; }
    bool SupportsZoom() const override { return false; }
    void SendPanTilt(const std::string&) override {}
    bool CameraAddressConfigured() const override { return true; }
    bool AnyRecorderRecording() const override { return true; }
    bool ShowsClock() const override { return true; }
    bool TakeSnapshotRequest() override { return false; }
    std::string CameraName() const override { return "bench"; }
};

class BenchServices : public ws::TileServices {
  public:
    std::string Text(const std::string&, const std::string&) const override { return ""; }
    void ShowMessage(const std::string&) override {}
    std::optional<std::string> RecordPath() const override { return std::nullopt; }
    bool ChannelScanRunning() const override { return false; }
    void Trace(const std::string&) override {}
};

// ffmpeg's single-threaded decoding time per frame, from its -benchmark line, over the
// stream repeated kReferenceLoops times (raw streams join end to end).
double FfmpegMicrosPerFrame(const Stream& s) {
    const std::string repeated = s.path + ".repeated";
    {
        const auto bytes = ws::test::ReadFile(s.path);
        std::ofstream out(repeated, std::ios::binary);
        for (int i = 0; i < kReferenceLoops; ++i) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    const std::string out =
        ws::test::Capture("(ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + repeated +
                          "' -f null - 2>&1)");
    std::smatch m;
    static const std::regex rtime("rtime=([0-9.]+)s");
    if (!std::regex_search(out, m, rtime)) {
        return 0;
    }
    return std::stod(m[1].str()) * 1e6 / static_cast<double>(s.packets.size() * kReferenceLoops);
}

std::vector<Stream>& Streams() {
    static ws::test::TempDir dir;
    static std::vector<Stream> streams = [] {
        std::vector<Stream> list = {
            {"MJPEG_640x480", dir.file("s.mjpeg"), 640, 480, Stream::Mjpeg, {}},
            {"H264_1280x720", dir.file("s.h264"), 1280, 720, Stream::H264, {}},
            {"MPEG4_640x480", dir.file("s.m4v"), 640, 480, Stream::Mpeg4, {}},
        };
        for (Stream& s : list) {
            const std::string options = s.kind == Stream::Mjpeg   ? ws::test::MjpegOptions()
                                        : s.kind == Stream::Mpeg4 ? ws::test::Mpeg4Options()
                                                                  : ws::test::H264Options(false);
            ws::test::MakeStream(s.path, s.width, s.height, kFrames, options);
            s.packets = ws::test::ReadPackets(s.path);
        }
        return list;
    }();
    return streams;
}

struct Pipeline {
    explicit Pipeline(const Stream& s) : tile(0, nullptr), channel(Services()) {
        tile.SetServices(&services);
        tile.SetChannelControl(&control);
        tile.InitRenderer();
        channel.SetPictureOutput(&tile);
        channel.OpenMjpegDecoder();
        if (s.kind == Stream::H264) {
            channel.OpenH264Decoder(s.width, s.height);
        }
    }
    static ws::MediaChannelServices Services() {
        ws::MediaChannelServices services;
        services.messageBox = [](const std::string&) {};
        services.exitProgram = [](int) {};
        return services;
    }
    void Feed(const Stream& s, const std::vector<uint8_t>& p) {
        switch (s.kind) {
            case Stream::Mjpeg:
                channel.DecodeMjpegAndDraw(p.data(), p.size(), 0);
                break;
            case Stream::Mpeg4:
                channel.DecodeMpeg4(p.data(), p.size(), s.width, s.height, 0, 0);
                break;
            case Stream::H264:
                channel.DecodeH264(p.data(), p.size(), s.width, s.height, 0, 0);
                break;
        }
    }
    BenchServices services;
    BenchControl control;
    CViewerElement tile;
    ws::MediaChannel channel;
};

void ReceiveToBackBuffer(benchmark::State& state, std::size_t index) {
    Stream& s = Streams().at(index);
    if (s.packets.empty()) {
        state.SkipWithError("stream could not be made");
        return;
    }
    if (s.ffmpegMicrosPerFrame == 0) {
        s.ffmpegMicrosPerFrame = FfmpegMicrosPerFrame(s);
    }
    Pipeline pipeline(s);
    std::size_t frames = 0;
    for (auto _ : state) {
        pipeline.Feed(s, s.packets[frames % s.packets.size()]);
        ++frames;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["us_per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ffmpeg_us_per_frame"] = s.ffmpegMicrosPerFrame;
}

// Time per frame over whole passes of the stream, with or without the tile.
double MicrosPerFrame(const Stream& s, bool draw) {
    Pipeline pipeline(s);
    if (!draw) {
        pipeline.channel.SetPictureOutput(nullptr);
    }
    for (const auto& p : s.packets) {  // warm-up
        pipeline.Feed(s, p);
    }
    constexpr int kRounds = 4;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& p : s.packets) {
            pipeline.Feed(s, p);
        }
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
               .count() /
           static_cast<double>(kRounds * s.packets.size());
}

// The ratio needs both numbers of the same run: printed after the table.
void PrintRatios() {
    std::printf("\nreceive-to-back-buffer against ffmpeg -f null (single thread, same machine):\n");
    for (Stream& s : Streams()) {
        if (s.packets.empty()) {
            continue;
        }
        if (s.ffmpegMicrosPerFrame == 0) {
            s.ffmpegMicrosPerFrame = FfmpegMicrosPerFrame(s);
        }
        const double ours = MicrosPerFrame(s, true);
        const double decodeOnly = MicrosPerFrame(s, false);
        std::printf(
            "  %-14s ours %8.1f us/frame (decode alone %8.1f)   ffmpeg %8.1f us/frame   "
            "ratio %.2f\n",
            s.name.c_str(), ours, decodeOnly, s.ffmpegMicrosPerFrame,
            s.ffmpegMicrosPerFrame > 0 ? ours / s.ffmpegMicrosPerFrame : 0.0);
    }
}

void FrameRingPushPop(benchmark::State& state) {
    ws::MediaChannel channel;
    std::vector<uint8_t> frame(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> out;
    int32_t w = 0;
    int32_t h = 0;
    for (auto _ : state) {
        channel.PushVideo(frame.data(), frame.size(), 640, 480);
        channel.PopVideo(out, w, h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(FrameRingPushPop)->Arg(50 * 1024)->Arg(200 * 1024)->Arg(1900 * 1024);

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication app(argc, argv);
    for (std::size_t i = 0; i < Streams().size(); ++i) {
        benchmark::RegisterBenchmark(("ReceiveToBackBuffer/" + Streams()[i].name).c_str(),
                                     ReceiveToBackBuffer, i)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
