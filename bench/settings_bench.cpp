// Settings file: parsing, writing and the whole load and save of a full "rivud.ini".
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/IniFile.h"
#include "tests/support/TestFolder.h"
#include "viewer/shell/CameraConfig.h"

namespace {

namespace fs = std::filesystem;

// Gives every channel its own name, address and login, so the file has its full set of filled
// entries.
void fillCameras(CameraConfig& config) {
    for (size_t channel = 0; channel < CameraConfig::kChannels; ++channel) {
        CameraEntry& camera = config.working.cameras[channel];
        camera.cam_name = "Camera " + std::to_string(channel);
        camera.cam_ip = "192.0.2." + std::to_string(channel + 1);
        camera.cam_login = "admin";
        camera.cam_passwd = "password" + std::to_string(channel);
    }
}

// Leaves the written file in the folder as well as returning its text; BM_LoadINIConfig uses only
// the file. The cameras are filled after Load, just before the save.
std::string fullFileText(const wstest::TestFolder& folder) {
    CameraConfig config;
    config.working.m_strFileName = (folder.path() / "rivud.ini").string();
    config.Load();
    fillCameras(config);
    config.SaveINIConfig();
    return ws::platform::IniFile::load(folder.path() / "rivud.ini").serialize();
}

void BM_IniParse(benchmark::State& state) {
    const wstest::TestFolder folder("ws-bench");
    // The text is made ahead of the loop, so the timing covers parsing from memory without any
    // file access.
    const std::string text = fullFileText(folder);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ws::platform::IniFile::parse(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IniParse);

void BM_LoadINIConfig(benchmark::State& state) {
    const wstest::TestFolder folder("ws-bench");
    fullFileText(folder);
    // This is not the object that wrote the file. It is reused by all passes, so from the second
    // pass on the settings are loaded over those already read.
    CameraConfig config;
    config.working.m_strFileName = (folder.path() / "rivud.ini").string();
    for (auto _ : state) {
        config.LoadINIConfig();
    }
}
BENCHMARK(BM_LoadINIConfig)->Unit(benchmark::kMillisecond);

void BM_SaveINIConfig(benchmark::State& state) {
    const wstest::TestFolder folder("ws-bench");
    CameraConfig config;
    config.working.m_strFileName = (folder.path() / "rivud.ini").string();
    config.Load();
    fillCameras(config);
    // Load and fill are done once outside the loop; each pass saves the same values to the same
    // file name.
    for (auto _ : state) {
        config.SaveINIConfig();
    }
}
BENCHMARK(BM_SaveINIConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
