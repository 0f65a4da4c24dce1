#pragma once

// Simulated direct cameras for a run of the real program, on fixed ports of the run's own
// network namespace: the configuration interface and command port of camera_sim.py, and
// for the HTTP-MJPEG-only kind the stream server mjpeg_camera.py behind it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gui/MainWindowHarness.h"

namespace wstest {

inline constexpr int kCameraWebPort = 8080;
inline constexpr int kCameraCommandPort = 4321;
inline constexpr int kCameraStreamPort = 8095;
inline constexpr int kCameraControlPort = 8099;

// mjpeg_camera.py with four test pictures, turning hostile after three parts as breakMode
// says ("huge", "drip"; empty: it streams on). Its log, or empty when it did not start.
inline std::filesystem::path StartMjpegStreamServer(ViewerRun& run, const std::string& breakMode) {
    namespace fs = std::filesystem;
    const fs::path jpegs = run.root() / "jpegs";
    fs::create_directories(jpegs);
    const std::string make =
        "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=160x120 "
        "-frames:v 4 '" +
        (jpegs / "p%02d.jpg").string() + "'";
    if (std::system(make.c_str()) != 0) {
        return {};
    }
    std::vector<std::string> arguments{
        "/usr/bin/python3", std::string(WS_PEERS_DIR) + "/mjpeg_camera.py",
        "--jpeg-dir",       jpegs.string(),
        "--port",           std::to_string(kCameraStreamPort),
        "--user",           "admin",
        "--password",       "pw"};
    if (!breakMode.empty()) {
        arguments.insert(arguments.end(), {"--break-after", "3", "--break", breakMode});
    }
    const fs::path log = run.root() / "stream.log";
    if (run.startPeer(arguments, log) <= 0 ||
        !WaitUntil([&] { return CountLines(log, "PORT") == 1; }, 20000)) {
        return {};
    }
    return log;
}

// Channel 0 of the settings file: a direct camera of the model kind on this host.
inline void WriteDirectCamera(ViewerRun& run, int kind, int streamMode) {
    std::filesystem::create_directories(run.settingsFile().parent_path());
    std::ofstream(run.settingsFile(), std::ios::binary)
        << "[cam0]\r\ncam_name=Camera\r\ncam_ip=127.0.0.1\r\ncam_port=" << kCameraCommandPort
        << "\r\ncam_webport=" << kCameraWebPort << "\r\ncam_type=" << kind
        << "\r\ncam_login=admin\r\ncam_passwd=pw\r\nKX7752_DualMode=" << streamMode << "\r\n";
}

// camera_sim.py as camera "cam" of the model kind (34 relays the stream server; more options
// such as "rtsp_port=N" may follow), its control port on kCameraControlPort, and channel 0
// set to it; false when it did not start.
inline bool StartDirectCamera(ViewerRun& run, int kind, int streamMode,
                              const std::string& moreOptions = {}) {
    namespace fs = std::filesystem;
    const fs::path ports = run.root() / "camera-ports.json";
    std::string options = "name=cam,kind=" + std::to_string(kind) +
                          ",port=" + std::to_string(kCameraCommandPort) +
                          ",web=" + std::to_string(kCameraWebPort) + ",user=admin,password=pw";
    if (kind == 34) {
        options += ",stream_port=" + std::to_string(kCameraStreamPort);
    }
    if (!moreOptions.empty()) {
        options += "," + moreOptions;
    }
    if (run.startPeer({"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/camera_sim.py",
                       "--control-port", std::to_string(kCameraControlPort), "--ports-file",
                       ports.string(), "--camera", options},
                      run.root() / "camera-sim.log") <= 0 ||
        !WaitUntil([&] { return fs::exists(ports); }, 60000)) {
        return false;
    }
    WriteDirectCamera(run, kind, streamMode);
    return true;
}

}  // namespace wstest
