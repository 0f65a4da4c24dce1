// Decode-to-back-buffer cost per frame (decode, conversion to the tile's size, overlays) in
// the sixteen-tile layout and the single view, beside ffmpeg's own decoding of the same
// stream (-threads 1 -f null), measured in the same run.
//
// The table at the end compares CPU time, not wall time, so that other work on the machine
// weighs less: ours is the drawing thread's CPU time over whole passes of the stream; ffmpeg's
// is its user + system time for the stream repeated kLongLoops times less that for
// kShortLoops times, which leaves out its start-up and probing. Each figure is the best of
// kRounds rounds that alternate between ffmpeg and ours; the spread of the ratio over the
// rounds is printed beside it.
//
// `media_bench --instructions` counts instructions instead, under callgrind, which the load
// of the machine does not change: ours inside the measured passes only, ffmpeg's as the
// difference between decoding the stream twice and once.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/connections/DecoderFixtures.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/ChannelControl.h"
#include "viewer/shell/TileServices.h"
#include "viewer/shell/gui/CViewerElement.h"
#include "viewer/shell/gui/TileLayout.h"

namespace {

constexpr int kFrames = 150;
constexpr int kShortLoops = 2;
constexpr int kLongLoops = 6;
constexpr int kOurPasses = 4;
constexpr int kRounds = 3;

struct Stream {
    std::string name;
    std::string path;
    int width;
    int height;
    enum Kind { Mjpeg, Mpeg4, H264 } kind;
    std::vector<std::vector<uint8_t>> packets;
};

// Where the tile is, or no tile at all (decoding alone).
enum class View { DecodeAlone, SixteenTiles, SingleView };

ws::gui::TileRect TileOf(View view) {
    return ws::gui::LayoutRects(view == View::SixteenTiles ? 16 : 1, ws::gui::kVideoAreaWidth,
                                ws::gui::kVideoAreaHeight)
        .at(0);
}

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
    bool StopChannel() override { return false; }
    void ResetConnectInfo() override {}
    void WaitThreadEnd() override {}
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

// The decoders' message boxes, answered and dropped (the stderr default would time them).
class DiscardedMessages : public ws::MessageBoxService {
  public:
    ws::MessageBoxAnswer show(std::string_view, std::string_view, ws::MessageBoxButtons) override {
        return ws::MessageBoxAnswer::Ok;
    }
    void post(std::string_view, std::string_view) override {}
};

double ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The stream written `loops` times end to end (raw streams join that way).
std::string Repeated(const Stream& s, int loops) {
    std::string path = s.path + ".x" + std::to_string(loops);
    std::ifstream exists(path);
    if (!exists) {
        const auto bytes = ws::test::ReadFile(s.path);
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < loops; ++i) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    return path;
}

// ffmpeg's user + system seconds for decoding a file single-threaded into the null muxer.
double FfmpegCpuSeconds(const std::string& file) {
    const std::string out = ws::test::Capture(
        "(ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + file + "' -f null - 2>&1)");
    static const std::regex times("utime=([0-9.]+)s stime=([0-9.]+)s");
    std::smatch m;
    if (!std::regex_search(out, m, times)) {
        return -1;
    }
    return std::stod(m[1].str()) + std::stod(m[2].str());
}

// ffmpeg's steady-state CPU time per frame.
double FfmpegMicrosPerFrame(const Stream& s) {
    const double shortRun = FfmpegCpuSeconds(Repeated(s, kShortLoops));
    const double longRun = FfmpegCpuSeconds(Repeated(s, kLongLoops));
    if (shortRun < 0 || longRun < 0) {
        return 0;
    }
    const auto frames = static_cast<double>(s.packets.size()) * (kLongLoops - kShortLoops);
    return (longRun - shortRun) * 1e6 / frames;
}

// The streams, without their files.
std::vector<Stream>& StreamList() {
    static ws::test::TempDir dir;
    static std::vector<Stream> streams = {
        {"MJPEG_640x480", dir.file("vga.mjpeg"), 640, 480, Stream::Mjpeg, {}},
        {"MPEG4_640x480", dir.file("vga.m4v"), 640, 480, Stream::Mpeg4, {}},
        {"H264_1280x720", dir.file("hd.h264"), 1280, 720, Stream::H264, {}},
        {"H264_1920x1080", dir.file("fullhd.h264"), 1920, 1080, Stream::H264, {}},
    };
    return streams;
}

// The streams, made by ffmpeg on first use.
std::vector<Stream>& Streams() {
    static const bool made = [] {
        for (Stream& s : StreamList()) {
            const std::string options = s.kind == Stream::Mjpeg   ? ws::test::MjpegOptions()
                                        : s.kind == Stream::Mpeg4 ? ws::test::Mpeg4Options()
                                                                  : ws::test::H264Options(false);
            ws::test::MakeStream(s.path, s.width, s.height, kFrames, options);
            s.packets = ws::test::ReadPackets(s.path);
        }
        return true;
    }();
    (void)made;
    return StreamList();
}

// A channel's decoders drawing into a tile placed as the view places it.
struct Pipeline {
    Pipeline(const Stream& s, View view) : stream(s), tile(0, nullptr), channel(Services()) {
        tile.SetServices(&services);
        tile.SetChannelControl(&control);
        tile.InitRenderer();
        // A clock that stands still: its text is drawn once, not once a second of however
        // long a pass takes (under callgrind, fifty times as long).
        tile.Renderer().SetClock([] { return std::time_t{1300000000}; });
        if (view != View::DecodeAlone) {
            const ws::gui::TileRect r = TileOf(view);
            tile.MoveTile(r.left, r.top, r.right, r.bottom);
            channel.SetPictureOutput(&tile);
        }
        channel.OpenMjpegDecoder();
        if (s.kind == Stream::H264) {
            channel.OpenH264Decoder(s.width, s.height);
        }
    }
    static ws::MediaChannelServices Services() {
        static DiscardedMessages discarded;
        ws::MediaChannelServices services;
        services.messageBoxes = &discarded;
        services.exitProgram = [](int) {};
        return services;
    }
    void Feed(const std::vector<uint8_t>& p) {
        switch (stream.kind) {
            case Stream::Mjpeg:
                if (channel.DecodeMjpeg(p.data(), p.size())) {
                    channel.DrawMjpegPicture(0);
                }
                break;
            case Stream::Mpeg4:
                channel.DecodeMpeg4(p.data(), p.size(), stream.width, stream.height, 0, 0);
                break;
            case Stream::H264:
                channel.DecodeH264(p.data(), p.size(), stream.width, stream.height, 0, 0);
                break;
        }
    }
    void Pass() {
        for (const auto& p : stream.packets) {
            Feed(p);
        }
    }
    const Stream& stream;
    BenchServices services;
    BenchControl control;
    CViewerElement tile;
    ws::MediaChannel channel;
};

// The passes that callgrind counts (--toggle-collect names this function).
__attribute__((noinline)) void MeasuredPasses(Pipeline& pipeline, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
        pipeline.Pass();
    }
}

// Our CPU time per frame over whole passes, after one pass to warm up.
double OurMicrosPerFrame(const Stream& s, View view) {
    Pipeline pipeline(s, view);
    pipeline.Pass();
    const double start = ThreadCpuMicros();
    MeasuredPasses(pipeline, kOurPasses);
    return (ThreadCpuMicros() - start) / static_cast<double>(kOurPasses * s.packets.size());
}

void DecodeToBackBuffer(benchmark::State& state, std::size_t index, View view) {
    Stream& s = Streams().at(index);
    if (s.packets.empty()) {
        state.SkipWithError("stream could not be made");
        return;
    }
    Pipeline pipeline(s, view);
    std::size_t frames = 0;
    for (auto _ : state) {
        pipeline.Feed(s.packets[frames % s.packets.size()]);
        ++frames;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

struct Figures {
    std::vector<double> ffmpeg;
    std::vector<double> alone;
    std::vector<double> sixteen;
    std::vector<double> single;
};

double Best(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Lowest and highest ratio of ours to ffmpeg's over the rounds.
std::pair<double, double> Spread(const std::vector<double>& ours,
                                 const std::vector<double>& ffmpeg) {
    double low = 1e9;
    double high = 0;
    for (std::size_t i = 0; i < ours.size() && i < ffmpeg.size(); ++i) {
        if (ffmpeg[i] > 0) {
            low = std::min(low, ours[i] / ffmpeg[i]);
            high = std::max(high, ours[i] / ffmpeg[i]);
        }
    }
    return {low, high};
}

void PrintComparison() {
    std::vector<Figures> figures(Streams().size());
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < Streams().size(); ++i) {
            const Stream& s = Streams()[i];
            if (s.packets.empty()) {
                continue;
            }
            figures[i].ffmpeg.push_back(FfmpegMicrosPerFrame(s));
            figures[i].alone.push_back(OurMicrosPerFrame(s, View::DecodeAlone));
            figures[i].sixteen.push_back(OurMicrosPerFrame(s, View::SixteenTiles));
            figures[i].single.push_back(OurMicrosPerFrame(s, View::SingleView));
        }
    }
    const ws::gui::TileRect small = TileOf(View::SixteenTiles);
    const ws::gui::TileRect large = TileOf(View::SingleView);
    std::printf(
        "\nCPU per frame against ffmpeg -threads 1 -f null of the same stream (best of %d "
        "rounds; ratio spread over the rounds):\n",
        kRounds);
    std::printf("  %-15s %10s %12s   %-28s %-28s\n", "stream", "ffmpeg us", "decode us",
                ("16 tiles (" + std::to_string(small.width()) + "x" +
                 std::to_string(small.height()) + ") us, ratio")
                    .c_str(),
                ("single view (" + std::to_string(large.width()) + "x" +
                 std::to_string(large.height()) + ") us, ratio")
                    .c_str());
    for (std::size_t i = 0; i < Streams().size(); ++i) {
        const Figures& f = figures[i];
        const double reference = Best(f.ffmpeg);
        if (reference <= 0) {
            std::printf("  %-15s no reference figure\n", Streams()[i].name.c_str());
            continue;
        }
        const auto [sixteenLow, sixteenHigh] = Spread(f.sixteen, f.ffmpeg);
        const auto [singleLow, singleHigh] = Spread(f.single, f.ffmpeg);
        std::printf(
            "  %-15s %10.1f %7.1f %.2fx   %8.1f %.2fx (%.2f-%.2f)    %8.1f %.2fx (%.2f-%.2f)\n",
            Streams()[i].name.c_str(), reference, Best(f.alone), Best(f.alone) / reference,
            Best(f.sixteen), Best(f.sixteen) / reference, sixteenLow, sixteenHigh, Best(f.single),
            Best(f.single) / reference, singleLow, singleHigh);
    }
}

// ---------------------------------------------------------------- instruction counts

constexpr int kCountedPasses = 1;

const char* ViewName(View view) {
    switch (view) {
        case View::DecodeAlone:
            return "alone";
        case View::SixteenTiles:
            return "sixteen";
        case View::SingleView:
            return "single";
    }
    return "";
}

// The number callgrind prints as "Collected : N" for a command, or -1.
double CallgrindInstructions(const std::string& command) {
    const std::string out = ws::test::Capture(
        "(valgrind --tool=callgrind --callgrind-out-file=/dev/null " + command + " 2>&1)");
    static const std::regex collected("Collected : ([0-9]+)");
    std::smatch m;
    return std::regex_search(out, m, collected) ? std::stod(m[1].str()) : -1;
}

std::string Self() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "media_bench";
}

// Our instructions per frame: this program run again to do the passes of one stream and view.
double OurInstructionsPerFrame(std::size_t index, View view) {
    const Stream& s = Streams()[index];
    const double total = CallgrindInstructions("--toggle-collect='*MeasuredPasses*' '" + Self() +
                                               "' --measure-pass '" + s.path + "' " +
                                               std::to_string(index) + " " + ViewName(view));
    return total / static_cast<double>(kCountedPasses * s.packets.size());
}

double FfmpegInstructionsPerFrame(const Stream& s) {
    const auto count = [&s](int loops) {
        return CallgrindInstructions("ffmpeg -nostdin -hide_banner -v error -threads 1 -i '" +
                                     Repeated(s, loops) + "' -f null -");
    };
    const double once = count(1);
    const double twice = count(2);
    return once < 0 || twice < 0 ? 0 : (twice - once) / static_cast<double>(s.packets.size());
}

void PrintInstructionComparison() {
    std::printf(
        "\nInstructions per frame (callgrind) against ffmpeg -threads 1 -f null of the same "
        "stream:\n");
    std::printf("  %-15s %12s %12s %8s %12s %8s %12s %8s\n", "stream", "ffmpeg", "decode", "ratio",
                "16 tiles", "ratio", "single view", "ratio");
    for (std::size_t i = 0; i < Streams().size(); ++i) {
        const Stream& s = Streams()[i];
        const double reference = FfmpegInstructionsPerFrame(s);
        if (s.packets.empty() || reference <= 0) {
            std::printf("  %-15s no figure\n", s.name.c_str());
            continue;
        }
        const double alone = OurInstructionsPerFrame(i, View::DecodeAlone);
        const double sixteen = OurInstructionsPerFrame(i, View::SixteenTiles);
        const double single = OurInstructionsPerFrame(i, View::SingleView);
        std::printf("  %-15s %12.0f %12.0f %7.3fx %12.0f %7.3fx %12.0f %7.3fx\n", s.name.c_str(),
                    reference, alone, alone / reference, sixteen, sixteen / reference, single,
                    single / reference);
    }
}

// The child of OurInstructionsPerFrame: one warm-up pass, then the counted passes.
int MeasurePass(const std::string& path, std::size_t index, const std::string& viewName) {
    Stream& s = StreamList().at(index);
    s.path = path;
    s.packets = ws::test::ReadPackets(path);
    const View view = viewName == "sixteen"  ? View::SixteenTiles
                      : viewName == "single" ? View::SingleView
                                             : View::DecodeAlone;
    Pipeline pipeline(s, view);
    pipeline.Pass();
    MeasuredPasses(pipeline, kCountedPasses);
    return 0;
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
    if (argc == 5 && std::strcmp(argv[1], "--measure-pass") == 0) {
        return MeasurePass(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--instructions") == 0) {
        PrintInstructionComparison();
        return 0;
    }
    for (std::size_t i = 0; i < Streams().size(); ++i) {
        for (const auto& [view, name] : {std::pair{View::SixteenTiles, "SixteenTiles"},
                                         std::pair{View::SingleView, "SingleView"}}) {
            benchmark::RegisterBenchmark(
                ("DecodeToBackBuffer/" + Streams()[i].name + "/" + name).c_str(),
                DecodeToBackBuffer, i, view)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (std::getenv("WS_BENCH_NO_COMPARISON") == nullptr) {
        PrintComparison();
    }
    benchmark::Shutdown();
    return 0;
}
