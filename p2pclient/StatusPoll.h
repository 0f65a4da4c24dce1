#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UdpSocket.h"

// The cameras' online status poll: the identifiers the viewer asked about wait in a check
// list; a worker thread asks the P2Pd servers for each (a blocking locate) and reports each
// camera's status to the viewer: "1" reachable, "2" reachable only through a relay, "0"
// offline.
namespace ws::ovrac {

class HttpTunnel;

inline constexpr uint32_t kStatusMaxAgeSec = 40;

// What a blocking locate learnt of a camera.
struct CameraStatusInfo {
    platform::Ipv4Endpoint p2pd;  // the server that holds the camera
    uint32_t updateAge = 0;       // seconds, of the freshest registration
    uint8_t natType = 0;
    uint8_t modelId = 0;
    uint8_t upnp = 0;
    uint8_t functionVersion = 0;
    uint32_t camAddress = 0;
    std::array<uint8_t, 7> features{};
};

// Results of LocateP2PdForSpecificCamID.
enum : int {
    STATUS_LOCATE_FOUND = 0,
    STATUS_LOCATE_NO_SERVER = -1,
    STATUS_LOCATE_STALE = -99,
    STATUS_LOCATE_NOT_REGISTERED = -78,
    STATUS_LOCATE_NO_ANSWER = -77,
};

// The blocking locate of one identifier against servers (host order), from socket: every
// server not yet answered is asked twice on each P2Pd port in turn, with waits of 250 ms,
// 500 ms, then 1 s, 2 s. Returns one of the results above; info is filled when found.
int LocateP2PdForSpecificCamID(std::span<const uint8_t, 3> identifier, CameraStatusInfo& info,
                               const platform::UdpSocket& socket,
                               const std::vector<uint32_t>& servers);

// Adds an identifier to the check list unless the poll runs (then the request adds nothing).
void AddCamID2CheckList(std::span<const uint8_t, 3> identifier);
// Starts the poll thread unless it runs.
void StartStatusPoll();
// Ends the poll thread (at exit).
void StopStatusPoll();

// One locate through an open HTTP tunnel to a P2Pd server (named by serverText in the log):
// the 44-byte locate with id at 20, answers read for up to 2 s. 0 (found, info filled), -99
// (registered but stale), -78 (not registered) or -3 (no answer).
int LocateCamIDOverTunnel(HttpTunnel& tunnel, std::span<const uint8_t, 3> identifier,
                          CameraStatusInfo& info, std::span<const uint8_t, 4> id,
                          const std::string& serverText);

}  // namespace ws::ovrac
