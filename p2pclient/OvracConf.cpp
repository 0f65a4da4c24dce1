/*
 * Turns INI-style settings text into an OvracConf. LoadOvracConf reads the file and passes its
 * bytes to ParseOvracConf, which tracks the current section and hands each key and value to apply.
 * Section and key names are matched in lower case while values keep their spelling. Unknown names
 * and unusable numbers are skipped without an error, so the affected fields keep their defaults.
 */
#include "p2pclient/OvracConf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/Files.h"

namespace ws::ovrac {

namespace {

std::string trim(std::string_view s) {
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "server2" with prefix "server" -> 2; 0 when the key is not prefix + one digit.
size_t indexedKey(const std::string& key, std::string_view prefix) {
    // Exactly one character may follow the prefix, so "server10" is refused. "server0" also ends
    // as 0, the same as no match.
    if (key.size() != prefix.size() + 1 || key.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const char d = key.back();
    return (d >= '1' && d <= '9') ? static_cast<size_t>(d - '0') : 0;
}

// A whole decimal number from low to high into out; anything else leaves out as it was.
void numberIn(const std::string& value, long low, long high, int& out) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // "90s" fails because *end is 's', and a number too large for long is clamped by strtol and
    // then fails the range. For empty text *end is already the terminator, hence the separate
    // check.
    if (!value.empty() && end && *end == '\0' && n >= low && n <= high)
        out = static_cast<int>(n);
}

void apply(OvracConf& conf, const std::string& section, const std::string& key,
           const std::string& value) {
    if (section == "p2pd") {
        // The digit picks the slot here, so line order does not matter and a repeated key
        // overwrites the earlier value.
        if (size_t i = indexedKey(key, "server"); i >= 1 && i <= OvracConf::kP2PdServers) {
            conf.p2pdServers[i - 1].hostName = value;
        } else if (size_t j = indexedKey(key, "address"); j >= 1 && j <= OvracConf::kP2PdServers) {
            conf.p2pdServers[j - 1].fallbackAddress = value;
        }
    } else if (section == "stun") {
        // Unlike the P2Pd slots, the digit only has to be valid: names are appended in file order,
        // so server3 written before server1 comes first. Repeated keys add further entries until
        // the list is full.
        if (indexedKey(key, "server") != 0 && !value.empty() &&
            conf.stunServers.size() < OvracConf::kStunServers) {
            conf.stunServers.push_back(value);
        }
    } else if (section == "network" && key == "publicprobeaddress") {
        conf.publicProbeAddress = value;
    } else if (section == "requests" && key == "upgradestatusintervalms") {
        numberIn(value, 100, 60000, conf.upgradeStatusIntervalMs);
    } else if (section == "requests" && key == "camerarequestsends") {
        numberIn(value, 1, 10, conf.cameraRequestSends);
    } else if (section == "requests" && key == "playbackcommandsends") {
        numberIn(value, 1, 90, conf.playbackCommandSends);
    } else if (section == "requests" && key == "playbackidlems") {
        numberIn(value, 100, 60000, conf.playbackIdleMs);
    }
}

}  // namespace

OvracConf ParseOvracConf(std::string_view text) {
    OvracConf conf;
    std::istringstream in{std::string(text)};
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[') {
            const size_t close = t.find(']');
            // For "[STUN]" close is 5, and substr(1, 4) gives "STUN", stored as "stun". Without a
            // closing bracket the section becomes empty, and the keys below it are ignored until
            // the next header.
            section = close == std::string::npos ? "" : lower(trim(t.substr(1, close - 1)));
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them. A ';' or '#' after
        // the value is kept as part of it.
        const size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        apply(conf, section, lower(trim(t.substr(0, eq))), trim(t.substr(eq + 1)));
    }
    return conf;
}

OvracConf LoadOvracConf(const std::filesystem::path& path) {
    // A file that cannot be read (a folder, no permission, a FIFO) counts as missing.
    const platform::FileContent content = platform::readWholeFile(path);
    // Gives the same result as parsing empty text, so callers cannot tell an unreadable file from
    // an empty one.
    if (content.status != platform::FileStatus::Read)
        return {};
    return ParseOvracConf(content.bytes);
}

}  // namespace ws::ovrac
