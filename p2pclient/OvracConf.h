#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ws::ovrac {

// One P2Pd server: its host name and the fall-back address used when the name does
// not resolve. Either may be empty.
struct P2PdServerSetting {
    std::string hostName;
    std::string fallbackAddress;
};

// The network settings of "ovrac.conf" (beside "debug.conf"). Nothing is built in: a
// missing file or key means no server, so Ovrac then sends nothing to any server.
//   [P2Pd]    Server1..Server3=<host name>   Address1..Address3=<dotted quad>
//   [STUN]    Server1..Server8=<host>[:<port>]
//   [Network] PublicProbeAddress=<dotted quad used to find the outgoing interface>
//   [Requests] UpgradeStatusIntervalMs=<ms between upgrade status requests, 100 to 60000>
//              CameraRequestSends=<sends of a settings request before it fails, 1 to 10>
//              PlaybackCommandSends=<sends of a playback command, 1 to 90>
//              PlaybackIdleMs=<ms a playback waits for the viewer before it ends, 100 to 60000>
struct OvracConf {
    static constexpr size_t kP2PdServers = 3;
    static constexpr size_t kStunServers = 8;

    std::array<P2PdServerSetting, kP2PdServers> p2pdServers;
    std::vector<std::string> stunServers;
    std::string publicProbeAddress;
    int upgradeStatusIntervalMs = 3000;
    int cameraRequestSends = 10;
    int playbackCommandSends = 90;  // sends of a playback command the camera does not answer
    int playbackIdleMs = 60000;     // the playback deadline
};

OvracConf ParseOvracConf(std::string_view text);
// Reads the file; a missing or unreadable file gives empty settings.
OvracConf LoadOvracConf(const std::filesystem::path& path);

}  // namespace ws::ovrac
