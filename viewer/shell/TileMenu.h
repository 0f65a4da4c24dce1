#pragma once

#include <optional>
#include <string>
#include <vector>

#include "viewer/shell/ChannelControl.h"

namespace ws {

// Command identifiers of the tile's context menu.
enum TileCommand : int {
    kCommandConfigureCamera = 32786,
    kCommandConnect = 32778,
    kCommandDisconnect = 32776,
    kCommandReset = 32772,
    kCommandStartRecord = 1076,
    kCommandStopRecord = 1078,
    kCommandSeparator = 0,
};

struct TileMenuItem {
    int command;
    const char* textKey;  // key in section "ViewerElementMenu"; null for a separator
};

// The menu for a channel's state; no value when no menu is shown.
std::optional<std::vector<TileMenuItem>> BuildTileMenu(const TileMenuState& state);

// Click-to-pan: the zone of (x, y) in thirds of a width x height tile, as a direction
// word ("upleft" ... "downright"); empty for the centre.
std::string PanDirection(int x, int y, int width, int height);

}  // namespace ws
