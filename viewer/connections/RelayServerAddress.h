#pragma once

#include <filesystem>
#include <string>

namespace ws::connections {

// Where the relay service's server is: a host name and the address used when the name
// cannot be resolved. Both are settings of "rivud.ini", section "RelayService", keys
// "HostName" and "FallbackAddress"; the program has no built-in value.
struct RelayServiceSettings {
    std::string hostName;
    std::string fallbackAddress;
};

RelayServiceSettings ReadRelayServiceSettings(const std::filesystem::path& iniFile);

// The first IPv4 address of the host name as dotted text, else the fallback address.
std::string ResolveRelayServer(const RelayServiceSettings& settings);

}  // namespace ws::connections
