/*
 * Picks the commands of a tile's context menu from the channel's status, kind and thread states,
 * and maps a click to one of nine pan zones. The status first selects the connected or the
 * not-connected rules; within each, the order of the tests decides. The functions keep no state,
 * so the caller passes a fresh state for each menu.
 */
#include "viewer/shell/TileMenu.h"

namespace ws {
namespace {

const TileMenuItem kConfigure{kCommandConfigureCamera, "Menu_ConfigureCamera"};
const TileMenuItem kConnect{kCommandConnect, "Menu_Connect"};
const TileMenuItem kDisconnect{kCommandDisconnect, "Menu_Disconnect"};
const TileMenuItem kReset{kCommandReset, "Menu_Reset"};
const TileMenuItem kSeparator{kCommandSeparator, nullptr};
const TileMenuItem kStartRecord{kCommandStartRecord, "Menu_Start_Record"};
const TileMenuItem kStopRecord{kCommandStopRecord, "Menu_Stop_Record"};

using Menu = std::optional<std::vector<TileMenuItem>>;

Menu ConnectedMenu(const TileMenuState& s) {
    const TileMenuItem record = s.manualRecording ? kStopRecord : kStartRecord;
    const bool forwarded = s.kind == kKindQx || s.kind == kKindRelay;
    if (s.kind == kKindDirect && s.dualModeInvalid) {
        return std::nullopt;  // no data thread belongs to that stream mode
    }
    if (s.dataThread == ThreadState::Running) {
        return std::vector<TileMenuItem>{kConfigure, kDisconnect, kReset, kSeparator, record};
    }
    // An ended data thread offers Connect in place of Disconnect. For forwarded kinds an absent
    // thread counts the same; for the others it falls through to the rules below.
    if (s.dataThread == ThreadState::Ended || (forwarded && s.dataThread == ThreadState::Absent)) {
        return std::vector<TileMenuItem>{kConfigure, kConnect, kReset, kSeparator, record};
    }
    if (forwarded) {
        return std::nullopt;  // data thread present, its state unreadable
    }
    // Reached with the data thread neither running nor ended; a marked reconnect can then only be
    // called off.
    if (s.kind == kKindDirect) {
        if (s.autoReconnectMark && IsReadable(s.connectThread)) {
            return std::vector<TileMenuItem>{kDisconnect};
        }
        return std::nullopt;
    }
    return std::vector<TileMenuItem>{kConfigure};
}

// While a readable waiting thread exists, Disconnect is the sole choice, so a second connect
// cannot be started from the menu.
Menu NotConnectedMenu(const TileMenuState& s) {
    if (!s.cameraConfigured || s.kind == kKindNone) {
        return std::vector<TileMenuItem>{kConfigure};
    }
    if (s.kind == kKindRelay || s.kind == kKindQx) {
        if (IsReadable(s.waitingThread)) {
            return std::vector<TileMenuItem>{kDisconnect};
        }
        return std::vector<TileMenuItem>{kConfigure, kConnect, kReset};
    }
    switch (s.waitingThread) {
        case ThreadState::Absent:
            return std::vector<TileMenuItem>{kConfigure, kConnect, kReset};
        case ThreadState::Running:
        case ThreadState::Ended:
            return std::vector<TileMenuItem>{kDisconnect};
        // Leaves the switch for the configure-only menu below.
        case ThreadState::Unreadable:
            break;
    }
    return std::vector<TileMenuItem>{kConfigure};
}

}  // namespace

std::optional<std::vector<TileMenuItem>> BuildTileMenu(const TileMenuState& state) {
    const bool connected = state.status == kStatusConnected || state.status == kStatusRecording;
    return connected ? ConnectedMenu(state) : NotConnectedMenu(state);
}

std::string PanDirection(int x, int y, int width, int height) {
    // Integer thirds: for width 100, x up to 33 is left, 66 and above is right, 34 to 65 is the
    // middle. Points outside the tile count to the nearest edge zone.
    const int column = x <= width / 3 ? 0 : (x >= 2 * width / 3 ? 2 : 1);
    const int row = y <= height / 3 ? 0 : (y >= 2 * height / 3 ? 2 : 1);
    static const char* const kDirections[3][3] = {
        {"upleft", "up", "upright"}, {"left", "", "right"}, {"downleft", "down", "downright"}};
    return kDirections[row][column];
}

}  // namespace ws
