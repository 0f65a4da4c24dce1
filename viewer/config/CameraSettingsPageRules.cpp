/*
 * Decides whether a typed camera entry is acceptable, cleans entries, and commits the edit copy to
 * the working block. ApplyCameraSettings is the main path: for each channel it normalises the
 * edited entry, compares it with the working one to get the change flags, and only then copies the
 * fields across. The rest are steps on single entries or typed text, and take everything they need
 * as arguments.
 */
#include "viewer/config/CameraSettingsPageRules.h"

#include <arpa/inet.h>

#include <charconv>

#include "platform/TextEncoding.h"
#include "viewer/connections/LanDiscovery.h"
#include "viewer/shell/ModelKinds.h"

namespace ws::config {

namespace {

// Accepts four decimal parts only, so "192.168.1" and host names both fail.
bool isDottedIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Name, host name, cam_type and cam_model are not compared, so changing just those does not count
// as a change of the connection.
bool directFieldsDiffer(const CameraEntry& a, const CameraEntry& b) {
    return !(a.cam_ip == b.cam_ip) || a.cam_webport != b.cam_webport ||
           !(a.cam_login == b.cam_login) || !(a.cam_passwd == b.cam_passwd) ||
           a.KX7752_DualMode != b.KX7752_DualMode;
}

bool remoteFieldsDiffer(const CameraEntry& a, const CameraEntry& b) {
    return a.Nyx_Enable != b.Nyx_Enable || !(a.Nyx_CameraID == b.Nyx_CameraID) ||
           !(a.Nyx_Password == b.Nyx_Password) || a.QX_Enable != b.QX_Enable ||
           !(a.QX_CameraID == b.QX_CameraID) || !(a.QX_Password == b.QX_Password);
}

// CameraEntryConnectionKind takes a whole camera array and an index, so a lone entry is put into
// slot 0 of a temporary array.
int connectionKindOf(const CameraEntry& camera) {
    CameraConfig::CameraArray one;
    one[0] = camera;
    return CameraConfig::CameraEntryConnectionKind(one, 0);
}

// Copies field by field; fields not listed, such as cam_port and reconnectFlag, keep the value the
// target already has.
void copyEditedFields(CameraEntry& to, const CameraEntry& from) {
    to.Nyx_Enable = from.Nyx_Enable.load();
    to.Nyx_CameraID = from.Nyx_CameraID.get();
    to.Nyx_Password = from.Nyx_Password.get();
    to.QX_Enable = from.QX_Enable.load();
    to.QX_CameraID = from.QX_CameraID.get();
    to.QX_Password = from.QX_Password.get();
    to.cam_name = from.cam_name.get();
    to.cam_hostname = from.cam_hostname.get();
    to.cam_ip = from.cam_ip.get();
    to.cam_webport = from.cam_webport.load();
    to.cam_type = from.cam_type.load();
    to.cam_model = from.cam_model.load();
    to.cam_login = from.cam_login.get();
    to.cam_passwd = from.cam_passwd.get();
    to.KX7752_DualMode = from.KX7752_DualMode.load();
}

}  // namespace

// Brand 29 is tested first and overrides the kind: kind 20 normally gives 3, but 0 with that
// brand. Kinds outside the ranges, such as 34, give 0 too.
int VideoFormatEntryCount(int modelKind, int brand) {
    if (brand == 29) {
        return 0;
    }
    if (model_kind::inRange(modelKind, 19, 33) || model_kind::inRange(modelKind, 36, 44)) {
        return 3;
    }
    if (model_kind::inRange(modelKind, 11, 18)) {
        return 2;
    }
    return 0;
}

std::string StoredAddress(std::string_view typed) {
    const auto first = typed.find_first_not_of(" \t");
    // Text of blanks only has no first character to keep; returning here also keeps npos out of
    // the length arithmetic below.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = typed.find_last_not_of(" \t");
    return std::string(typed.substr(first, last - first + 1));
}

int ParseWebPort(std::string_view text) {
    const std::string trimmed = StoredAddress(text);
    long value = -1;
    const char* end = trimmed.data() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
    // The number must use up the whole trimmed text, so "80a" gives -1. The upper bound is wider
    // than a port: "70000" comes back as 70000, and the caller has to check the port range.
    if (trimmed.empty() || error != std::errc() || stop != end || value < 0 || value > 0xFFFFFF) {
        return -1;
    }
    return static_cast<int>(value);
}

// The order of the checks decides which message appears when several fields are wrong. The
// returned views refer to string literals, so they stay valid after the call.
std::string_view ManualEntryError(const ManualCameraFields& fields, int connectionKind) {
    const std::string address = StoredAddress(fields.address);
    if (connectionKind == ws::kKindQx || connectionKind == ws::kKindRelay || address.empty()) {
        return {};
    }
    if (fields.name.empty()) {
        return "Message_CameraName_Format_Wrong";
    }
    // The connection threads reach a camera by its dotted IPv4 address only.
    if (!isDottedIpv4(address)) {
        return "Message_IPAddress_Format_Wrong";
    }
    const int port = ParseWebPort(fields.webPort);
    // One test refuses text that is no number (-1), a typed 0 and numbers such as 70000.
    if (port < 1 || port > 65535) {
        return "Message_WebPortError";
    }
    if (fields.login.empty()) {
        return "Message_Username_Format_Wrong";
    }
    if (fields.password.empty()) {
        return "Message_Password_Format_Wrong";
    }
    return {};
}

// Running this twice gives the same result as once, which matters because the apply step
// normalises an entry that DecideChangeFlags normalises again in its own copy. With both modes
// off, the direct fields stay as they are.
void NormaliseRemoteAccess(CameraEntry& camera) {
    if (camera.Nyx_Enable == 0) {
        camera.Nyx_CameraID = "";
        camera.Nyx_Password = "";
    }
    if (camera.QX_Enable == 0) {
        camera.QX_CameraID = "";
        camera.QX_Password = "";
    }
    if (camera.Nyx_Enable != 0 || camera.QX_Enable != 0) {
        camera.cam_name = "";
        camera.cam_ip = "";
        camera.cam_hostname = "";
        camera.cam_login = "";
        camera.cam_passwd = "";
        camera.cam_port = 80;
        camera.cam_webport = 80;
        camera.cam_model = 0;
        camera.cam_type = 0;
        camera.KX7752_DualMode = -1;
    }
}

// Typical results: none to direct raises connect; direct to none raises reset; a direct camera
// whose web port goes from 80 to 8080 raises disconnect and reconnect; an unchanged entry raises
// nothing.
ChangeFlags DecideChangeFlags(const CameraEntry& working, const CameraEntry& edited) {
    ChangeFlags flags;
    const int oldKind = connectionKindOf(working);
    const int newKind = connectionKindOf(edited);
    // Fields the normalisation drops (a stale identifier of a mode that is off) are no
    // change of the connection.
    CameraEntry before = working;
    // This also blanks the old direct fields if a remote mode was on, so a switch to a direct
    // address compares the new address with an empty one and counts as a change.
    NormaliseRemoteAccess(before);
    CameraEntry after = edited;
    NormaliseRemoteAccess(after);
    // Without a previous connection there is nothing to stop or compare, so connect is the one
    // flag that can be raised here.
    if (oldKind == ws::kKindNone) {
        flags.connect = newKind != ws::kKindNone ? 1 : 0;
        return flags;
    }
    bool changed = false;
    if (newKind == ws::kKindNone) {
        flags.reset = 1;
    } else if (newKind == ws::kKindDirect) {
        changed = directFieldsDiffer(before, after);
    } else {
        changed = remoteFieldsDiffer(before, after);
    }
    if (changed) {
        flags.disconnect = 1;
        flags.reconnect = 1;
    }
    return flags;
}

ChannelActions ApplyCameraSettings(CameraConfig& config) {
    ChannelActions actions;
    for (int channel = 0; channel < CameraConfig::kChannels; ++channel) {
        const auto index = static_cast<size_t>(channel);
        CameraEntry& working = config.working.cameras[index];
        CameraEntry& edited = config.editCopy.cameras[index];
        // A reconnect still pending from an earlier change is dropped.
        working.reconnectFlag = 0;
        // Normalised first, so that the flags follow the entry that will be in force.
        NormaliseRemoteAccess(edited);
        // Must come before the copy: afterwards both entries hold the same edited values and no
        // difference would be found.
        const ChangeFlags flags = DecideChangeFlags(working, edited);
        copyEditedFields(working, edited);
        if (working.Nyx_Enable == 0) {
            config.ClearNyxSettings(channel);
        }
        if (working.QX_Enable == 0) {
            config.ClearQxSettings(channel);
        }
        if (working.Nyx_Enable != 0 || working.QX_Enable != 0) {
            config.ResetCameraEntry(channel);
        }
        // A channel without flags has still been copied; a plain rename of a direct camera takes
        // effect this way without a tile action.
        if (flags != ChangeFlags{}) {
            actions.push_back({channel, flags});
        }
    }
    return actions;
}

int StoredModelKind(int reportedCode) {
    // Reported code 40 is stored as 23; codes outside the range pass through unchanged.
    return model_kind::inRange(reportedCode, 36, 44) ? reportedCode - 17 : reportedCode;
}

std::string DiscoveredNameText(std::string_view raw) {
    const std::string text = platform::utf8FromMixedCp1252(raw);
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Every byte of a multi-byte UTF-8 character is 0x80 or higher, so this filter cannot cut
        // one apart.
        if (byte >= 0x20 && byte != 0x7F) {
            shown.push_back(c);
        }
    }
    return shown;
}

// The entry's remote mode fields are left alone. If a mode is still on, the next normalisation
// clears the address taken over here.
void TakeDiscoveredDevice(CameraEntry& camera, const DiscoveredDevice& device,
                          const std::string& defaultLogin, const std::string& defaultPassword) {
    const std::string address = device.AddressText();
    camera.cam_name = DiscoveredNameText(device.name);
    camera.cam_hostname = address;
    camera.cam_ip = address;
    camera.cam_webport = device.webPort == 0 ? uint16_t{80} : device.webPort;
    // The field names mislead: cam_type holds the model kind and cam_model holds the brand.
    camera.cam_type = StoredModelKind(device.modelKind);
    camera.cam_model = device.brand;
    camera.cam_login = defaultLogin;
    camera.cam_passwd = defaultPassword;
    camera.KX7752_DualMode = 0;
}

// Touches neither the remote mode fields nor cam_port.
void ClearManualSettings(CameraEntry& camera) {
    camera.cam_name = "";
    camera.cam_hostname = "";
    camera.cam_ip = "";
    camera.cam_login = "";
    camera.cam_passwd = "";
    camera.cam_webport = 80;
    camera.cam_model = 0;
    camera.cam_type = 0;
    camera.KX7752_DualMode = -1;
}

}  // namespace ws::config
