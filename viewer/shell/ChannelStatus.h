#pragma once

namespace ws {

// A channel's status, as its tile shows it and as stream threads report it.
enum ChannelStatus : int {
    kStatusNoSignal = 5,
    kStatusConnecting = 10,
    kStatusDisconnected = 20,
    kStatusConnected = 30,
    kStatusRecording = 35,  // connected, and a recorder of the channel writes
};

// How a camera is reached; computed from its settings, never stored.
enum ConnectionKind : int {
    kKindDirect = 0,
    kKindQx = 1,     // through Ovrac, by camera identifier
    kKindNone = 2,   // the tile is not configured
    kKindRelay = 3,  // through the relay server ("Nyx_" settings)
};

}  // namespace ws
