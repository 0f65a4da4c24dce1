/*
 * Turns camera replies into numbers and texts without keeping any state. Replies come in two
 * forms: key=value lines, searched by key, and XML, where MsxmlValueLookup is given a path of
 * element names. Both end in the same trimming and decimal reading. The parsers write their
 * outputs only after every needed value has passed, except ParseRtspInfo, which takes over fields
 * one by one, and ParseAnonymousLogin, which sets its flag in any case.
 */
#include "viewer/connections/CameraCgiReplies.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <vector>

#include "viewer/connections/MsxmlValueLookup.h"

namespace ws::cgi {

namespace {

// Applied in two ways: a longer firmware version is cut to 128 characters, while a longer RTSP
// value is refused.
constexpr std::size_t kMaxTextValue = 128;

// The result points into the caller's text and must not outlive it. Trimming also removes the CR
// that a CR LF line end leaves behind.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// A leading signed decimal, as atoi reads it; nullopt when no digit comes first.
std::optional<long> LeadingDecimal(std::string_view text) {
    // Whatever follows the digits is ignored: "25 fps" gives 25 and "-12x" gives -12, while "x12"
    // gives nothing.
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        // Tested before each further digit, so the largest result is 1000000009, which fits a
        // 32-bit long and the callers' casts to int. Longer numbers count as unreadable instead of
        // overflowing.
        if (value > 100000000) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// A missing value is out of range too, so callers may dereference the optional once this returned
// true.
bool InRange(const std::optional<long>& value, long low, long high) {
    return value && *value >= low && *value <= high;
}

// The value after key up to the next line feed (trimmed); nullopt when the key or,
// with needLineEnd, its line end is missing. 'from' moves past the value.
std::optional<std::string_view> ValueAfter(std::string_view reply, std::string_view key,
                                           std::size_t& from, bool needLineEnd) {
    // The key may stand anywhere in a line, so a prefix such as "root." before it does not matter.
    const std::size_t at = reply.find(key, from);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = at + key.size();
    std::size_t end = reply.find('\n', start);
    if (end == std::string_view::npos) {
        if (needLineEnd) {
            return std::nullopt;
        }
        end = reply.size();
    }
    // Changed only on success; after a miss the caller can search for another key from the same
    // place.
    from = end;
    return Trim(reply.substr(start, end - start));
}

bool IsSafeRequestText(std::string_view text) {
    if (text.empty() || text.size() > kMaxTextValue) {
        return false;
    }
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Spaces, CR and LF are refused, so an accepted value cannot break up a request line it is
        // put into. A port range such as "5000-5010" passes because '-' is in the list.
        if (!std::isalnum(u) && std::string_view("-._~/").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string Lookup(std::string_view xml, const std::vector<std::string>& path) {
    std::string text;
    // The lookup's own result is not used; callers judge by the text, and an empty one yields no
    // number. The trimmed view is copied because it points into the local text.
    MsxmlValueLookup(xml, static_cast<int>(path.size()), path, text);
    return std::string(Trim(text));
}

}  // namespace

int ParsePrivateVideoPort(std::string_view reply, int& port) {
    std::size_t from = 0;
    // No line end is required, so a reply that stops right after the number is still accepted.
    const auto value = ValueAfter(reply, "System.PrivateVideoPort=", from, false);
    if (!value) {
        return -2;
    }
    const auto number = LeadingDecimal(*value);
    if (!InRange(number, 1, 65535)) {
        return -2;
    }
    port = static_cast<int>(*number);
    return 0;
}

// Each search starts where the previous value ended, so Version, ModelID and VendorID must come in
// this order, each closed by a line feed. A reply in another order, or cut off inside the last
// line, gives -2.
int ParseFirmwareInfo(std::string_view reply, std::string& version, int& modelId, int& vendorId) {
    std::size_t from = 0;
    const auto versionText = ValueAfter(reply, "Properties.Firmware.Version=", from, true);
    if (!versionText) {
        return -2;
    }
    const auto model = ValueAfter(reply, "Properties.Firmware.ModelID=", from, true);
    if (!model) {
        return -2;
    }
    const auto vendor = ValueAfter(reply, "Properties.Firmware.VendorID=", from, true);
    if (!vendor) {
        return -2;
    }
    const auto modelNumber = LeadingDecimal(*model);
    const auto vendorNumber = LeadingDecimal(*vendor);
    if (!modelNumber || !vendorNumber) {
        return -2;
    }
    version = std::string(versionText->substr(0, kMaxTextValue));
    modelId = static_cast<int>(*modelNumber);
    vendorId = static_cast<int>(*vendorNumber);
    return 0;
}

// Reads the limit after the first '=' and the current count after the next '=' beyond that line,
// whatever key stands there: "Properties.VideoServer.MaxUsers=10", a line feed and then "name=3"
// give 10 and 3. A reply with only the first line gives -2.
int ParseMaxUsers(std::string_view reply, int& limit, int& current) {
    const std::size_t key = reply.find("Properties.VideoServer.MaxUsers");
    if (key == std::string_view::npos) {
        return -2;
    }
    const std::size_t firstEquals = reply.find('=', key);
    if (firstEquals == std::string_view::npos) {
        return -2;
    }
    const std::size_t lineEnd = reply.find('\n', firstEquals);
    const auto limitNumber = LeadingDecimal(reply.substr(firstEquals + 1));
    std::optional<long> currentNumber;
    if (lineEnd != std::string_view::npos) {
        const std::size_t secondEquals = reply.find('=', lineEnd);
        if (secondEquals != std::string_view::npos) {
            currentNumber = LeadingDecimal(reply.substr(secondEquals + 1));
        }
    }
    if (!InRange(limitNumber, 0, 1000000) || !InRange(currentNumber, 0, 1000000)) {
        return -2;
    }
    limit = static_cast<int>(*limitNumber);
    current = static_cast<int>(*currentNumber);
    return 0;
}

int ParseImageResolution(std::string_view reply, std::string_view profile, int& width,
                         int& height) {
    // The reply's key starts with "root.", which the group name in the request does not have.
    const std::string key = "root.Image." + std::string(profile) + ".Appearance.Resolution";
    const std::size_t at = reply.find(key);
    if (at == std::string_view::npos) {
        return -1;
    }
    const std::size_t equals = reply.find('=', at);
    if (equals == std::string_view::npos) {
        return -1;
    }
    const std::size_t cross = reply.find('x', equals);
    if (cross == std::string_view::npos) {
        return -1;
    }
    // For "=640x480" the '=' is at 0 and the 'x' at 4, so the width text is the 3 characters
    // "640". Only a lower-case 'x' separates the sides.
    const auto w = LeadingDecimal(reply.substr(equals + 1, cross - equals - 1));
    const auto h = LeadingDecimal(reply.substr(cross + 1));
    if (!InRange(w, 1, kMaxPictureSide) || !InRange(h, 1, kMaxPictureSide)) {
        return -1;
    }
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return 0;
}

int ParseRtspInfo(std::string_view reply, RtspInfo& info) {
    std::size_t from = 0;
    const auto enable = ValueAfter(reply, "Network.RTSP.Enable=", from, true);
    if (!enable) {
        return -2;
    }
    // The Enable line must be there, but a value that is not a number merely counts as 0 and the
    // other fields are still read.
    info.enabled = static_cast<int>(LeadingDecimal(*enable).value_or(0));
    struct Field {
        std::string_view key;
        std::string* target;
        bool numeric;
    };
    const Field fields[] = {
        {"Network.RTSP.Port=", &info.port, true},
        {"Network.RTSP.Path=", &info.path, false},
        {"Network.RTSP.H264Path=", &info.h264Path, false},
        {"Network.RTSP.UDPPort=", &info.udpPortRange, false},
    };
    for (const Field& field : fields) {
        // Works on a copy, so a missing or refused field does not move the search on. If Path is
        // refused, H264Path is still searched from the end of Port; a key that stands before the
        // last accepted one is not found.
        std::size_t at = from;
        const auto value = ValueAfter(reply, field.key, at, false);
        if (!value || !IsSafeRequestText(*value)) {
            continue;
        }
        if (field.numeric && !InRange(LeadingDecimal(*value), 1, 65535)) {
            continue;
        }
        *field.target = std::string(*value);
        from = at;
    }
    return 1;
}

int ParseAnonymousLogin(std::string_view xml, int& flag) {
    flag = static_cast<int>(LeadingDecimal(Lookup(xml, {"root", "anonymousLogin"})).value_or(0));
    // A missing element, an unreadable number and a real 0 all give -2, so 0 as a result means
    // that the flag is nonzero.
    return flag != 0 ? 0 : -2;
}

int ParseAnonymousFirmwareInfo(std::string_view xml, std::string& version, int& modelId,
                               int& vendorId) {
    const std::string versionText = Lookup(xml, {"root", "SystemInfo", "Firmware", "Version"});
    if (versionText.empty()) {
        return -2;
    }
    // Zero stands for a missing id and is refused, whereas ParseFirmwareInfo accepts an id of 0.
    const long model =
        LeadingDecimal(Lookup(xml, {"root", "SystemInfo", "Firmware", "modelID"})).value_or(0);
    if (model == 0) {
        return -2;
    }
    const long vendor =
        LeadingDecimal(Lookup(xml, {"root", "SystemInfo", "Firmware", "vendorID"})).value_or(0);
    if (vendor == 0) {
        return -2;
    }
    version = versionText.substr(0, kMaxTextValue);
    modelId = static_cast<int>(model);
    vendorId = static_cast<int>(vendor);
    return 0;
}

int ParseMjpegResolution(std::string_view xml, bool fromAnonymousPage, int& width, int& height) {
    std::vector<std::string> path = {"Video", "MJPEG"};
    if (fromAnonymousPage) {
        // The anonymous page has one more level: root/Video/MJPEG/width instead of
        // Video/MJPEG/width.
        path.insert(path.begin(), "root");
    }
    auto side = [&](const char* name) {
        // Each call extends its own copy; appending to the shared path would make the second
        // lookup end in width/height.
        std::vector<std::string> full = path;
        full.emplace_back(name);
        return LeadingDecimal(Lookup(xml, full));
    };
    const auto w = side("width");
    const auto h = side("height");
    if (!InRange(w, 1, kMaxPictureSide) || !InRange(h, 1, kMaxPictureSide)) {
        return -2;
    }
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return 0;
}

}  // namespace ws::cgi
