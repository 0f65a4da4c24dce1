#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "viewer/shell/CameraConfig.h"

namespace ws {
struct DiscoveredDevice;
}

// The rules of the camera settings page that need no widgets: what the format box offers,
// which typed entries are refused, how a camera found on the network is taken over, and
// the apply step that moves the edit copy into the working block and raises the change
// flags of every channel.
namespace ws::config {

// Entries of the video format box for a model kind and brand: 3 (MJPEG, MPEG4, H.264),
// 2 (MJPEG, MPEG4) or 0 (the box is hidden).
int VideoFormatEntryCount(int modelKind, int brand);

// The manual section as typed on the page.
struct ManualCameraFields {
    std::string name;
    std::string address;
    std::string webPort;  // the edit's text
    std::string login;
    std::string password;
};

// The address as it is stored: the typed text without surrounding blanks.
std::string StoredAddress(std::string_view typed);
// The web port the text names, or -1 when it names no number.
int ParseWebPort(std::string_view text);

// The key (section "AdvanceConfigSetting") of the first check the fields fail, or an empty
// view when they pass. An empty address is never checked (the channel is not configured).
// A remote mode that is complete (connection kind 1 or 3) skips the checks.
std::string_view ManualEntryError(const ManualCameraFields& fields, int connectionKind);

// The four change flags of one channel.
struct ChangeFlags {
    int disconnect = 0;
    int reconnect = 0;
    int connect = 0;
    int reset = 0;
    bool operator==(const ChangeFlags&) const = default;
};

// A camera reached through a remote mode keeps no direct-address settings, and a mode that
// is off keeps no identifier or password.
void NormaliseRemoteAccess(CameraEntry& camera);
// What the apply step raises for a channel whose working entry is working and whose
// edited (normalised) entry is edited.
ChangeFlags DecideChangeFlags(const CameraEntry& working, const CameraEntry& edited);
// What a commit asks of one channel's tile.
struct ChannelAction {
    int channel = 0;
    ChangeFlags change;
    bool operator==(const ChannelAction&) const = default;
};
using ChannelActions = std::vector<ChannelAction>;

// The apply step for all sixteen channels: normalises the edit copy and copies the edited
// camera fields into the working block. Returns, in channel order, the actions of the
// channels that raise a change flag.
ChannelActions ApplyCameraSettings(CameraConfig& config);

// Takes a camera found on the local network over into an entry.
void TakeDiscoveredDevice(CameraEntry& camera, const DiscoveredDevice& device,
                          const std::string& defaultLogin, const std::string& defaultPassword);
// The stored model kind of a reported model code: 36 to 44 become 19 to 27.
int StoredModelKind(int reportedCode);
// A name from the network as text to show and store: read as CP1252 where it is not
// UTF-8, control characters dropped.
std::string DiscoveredNameText(std::string_view raw);

// Clears the manual section of an entry (the page's Reset button).
void ClearManualSettings(CameraEntry& camera);

}  // namespace ws::config
