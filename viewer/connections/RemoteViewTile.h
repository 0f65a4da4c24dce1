#pragma once

#include <functional>
#include <string>

namespace ws::connections {

// What the remote view thread of a relay channel needs of its tile.
struct RemoteViewTile {
    // Takes the pending pan/tilt command (empty when none).
    std::function<std::string()> takeCommand;
    // Puts back a command whose request failed (kept unless another one came meanwhile).
    std::function<void(const std::string&)> keepCommand;
};

}  // namespace ws::connections
