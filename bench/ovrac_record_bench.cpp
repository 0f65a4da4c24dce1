// Ovrac's recorder (Record2File with its key-frame index) beside a plain buffered fwrite of
// the same frames into the same folder. The folder is $WS_BENCH_DIR, else the temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracRecording.h"

namespace {

using namespace ws::ovrac;
namespace fs = std::filesystem;

// Each frame is 26320 bytes, which is 20 blocks of 1316, and a block is seven 188-byte transport
// stream packets.
constexpr size_t kFrameBytes = 20 * 1316;  // a 4 Mbit/s stream at 25 frames per second
constexpr int kFrames = 1250;              // 32 MiB per run
constexpr int kGop = 25;

// The process id keeps runs going on at the same time apart. Both benchmarks of one process share
// the folder, so each removes it when its loop is done.
fs::path benchFolder() {
    const char* dir = std::getenv("WS_BENCH_DIR");
    return (dir ? fs::path(dir) : fs::temp_directory_path()) /
           ("ovrac-record-" + std::to_string(::getpid()));
}

void BM_Record2File(benchmark::State& state) {
    const std::vector<uint8_t> frame(kFrameBytes, 0x47);
    const fs::path folder = benchFolder();
    ResetClientState();
    SockInfo* media = GetFreeSockInfo("bench");
    windowInfo& w = g_windowInfo[0];
    // One socket record stands for both the viewer and the video media socket of window 0, so the
    // frames handed in below and the StopRecording(0) call concern the same window.
    w.viewerSock = IndexOfSockInfo(media);
    w.sockInfos[VIDEO_MEDIA_SOCK] = IndexOfSockInfo(media);
    w.flags |= WIN_PLAYOUT;
    for (auto _ : state) {
        // Every pass begins without the files of the pass before. The removal, StartRecording and
        // StopRecording are all inside the timed loop, so their cost counts along with the frames.
        fs::remove_all(folder);
        w.recordingPath = folder.string();
        if (StartRecording(*media) != 0) {
            state.SkipWithError("recording not allowed");
            return;
        }
        for (int i = 0; i < kFrames; ++i) {
            // Frames 0, 25, 50 and so on are key frames, 50 in a run. Frame numbers go from 1 to
            // 1250 and times step by 40 ms, so the last frame carries 49960.
            const bool key = i % kGop == 0;
            Record2File(*media, frame, key ? 1 : 0, static_cast<uint32_t>(i + 1), key,
                        static_cast<uint32_t>(i * 40), true);
        }
        StopRecording(0);
    }
    ResetClientState();
    fs::remove_all(folder);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes) * kFrames);
}
BENCHMARK(BM_Record2File)->Unit(benchmark::kMillisecond);

void BM_PlainFwrite(benchmark::State& state) {
    const std::vector<uint8_t> frame(kFrameBytes, 0x47);
    const fs::path folder = benchFolder();
    fs::create_directories(folder);
    const fs::path file = folder / "plain.bin";
    for (auto _ : state) {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) {
            state.SkipWithError("cannot open");
            return;
        }
        // The buffer has to be set after the open and before the first write. At 256 KiB it holds
        // just under ten frames, so most fwrite calls only copy memory.
        std::setvbuf(out, nullptr, _IOFBF, 256 * 1024);
        for (int i = 0; i < kFrames; ++i)
            std::fwrite(frame.data(), 1, frame.size(), out);
        // Closing flushes what is still buffered, so it belongs to the measured time.
        std::fclose(out);
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes) * kFrames);
}
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
