// AVI write throughput of the recorder's writer beside dd writing the same number of bytes
// to the same folder, both flushed to the disk. Prints the ratio at the end.
// The folder is $WS_BENCH_DIR, else the temporary folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "viewer/recording/AviWriter.h"

namespace {

using ws::recording::AviWriter;
using ws::recording::FourCC;

constexpr size_t kFrameBytes = 100 * 1024;  // a large JPEG
// One iteration moves 640 x 102400 = 65,536,000 bytes. Both benchmarks take their sizes from these
// two constants, which keeps their rates comparable.
constexpr int kFrames = 640;                // 64 MiB per run

std::filesystem::path BenchFolder() {
    const char* dir = std::getenv("WS_BENCH_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// The name keeps the two benchmarks apart and the process id keeps apart runs that share the
// folder.
std::filesystem::path Target(const char* name) {
    return BenchFolder() / (std::string(name) + "-" + std::to_string(::getpid()) + ".bin");
}

// Opens the file afresh because the writer has already closed its own descriptor; fdatasync covers
// the file's unwritten data whichever descriptor wrote it. If the open fails, nothing is flushed.
void FlushToDisk(const std::filesystem::path& file) {
    const ws::platform::FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (opened.isOpen()) {
        ::fdatasync(opened.get());
    }
}

void BM_AviWriter(benchmark::State& state) {
    const std::vector<uint8_t> frame(kFrameBytes, 0x5A);
    const std::filesystem::path file = Target("avi");
    for (auto _ : state) {
        // Every iteration starts without a file, so blocks left by the previous one are not
        // overwritten in place.
        std::filesystem::remove(file);
        AviWriter writer;
        if (!writer.create(file, {FourCC("MJPG"), 640, 480}, std::nullopt)) {
            state.SkipWithError(writer.lastError().c_str());
            return;
        }
        for (int i = 0; i < kFrames; ++i) {
            writer.writeVideo(frame.data(), frame.size(), true);
        }
        // Closing comes before the flush so that whatever it writes to the file is flushed, and
        // timed, too.
        writer.close(ws::recording::MeasuredRatePatch(kFrames, 64));
        FlushToDisk(file);
    }
    std::filesystem::remove(file);
    // Counts frame data only, not what the container adds.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes) * kFrames);
}
// Real time is needed on both sides: waiting for the disk uses little CPU, and dd's work happens
// in another process.
BENCHMARK(BM_AviWriter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DdSameBytes(benchmark::State& state) {
    const std::filesystem::path file = Target("dd");
    // conv=fdatasync makes dd flush before it exits, the counterpart of FlushToDisk. The quotes
    // let the folder's name contain spaces.
    const std::string command = "dd if=/dev/zero of='" + file.string() +
                                "' bs=" + std::to_string(kFrameBytes) +
                                " count=" + std::to_string(kFrames) + " conv=fdatasync status=none";
    for (auto _ : state) {
        // The time includes starting the shell and dd.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            return;
        }
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes) * kFrames);
}
BENCHMARK(BM_DdSameBytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Keeps each benchmark's bytes per second for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                rates[run.benchmark_name()] = it->second.value;
            }
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double avi = 0, dd = 0;
    for (const auto& [name, rate] : reporter.rates) {
        // Matched by prefix because the library appends the settings to the name, as in
        // BM_AviWriter/iterations:5/real_time.
        if (name.rfind("BM_AviWriter", 0) == 0) {
            avi = rate;
        } else if (name.rfind("BM_DdSameBytes", 0) == 0) {
            dd = rate;
        }
    }
    // A rate stays 0 if its benchmark was filtered out, and then no ratio is printed. Above 1, the
    // AVI writer was the faster.
    if (avi > 0 && dd > 0) {
        std::printf("AVI writer %.1f MB/s, dd %.1f MB/s, ratio %.2f\n", avi / 1e6, dd / 1e6,
                    avi / dd);
    }
    benchmark::Shutdown();
    return 0;
}
