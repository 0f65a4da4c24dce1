/*
 * Reads the relay server's settings from the ini file and turns them into one address text,
 * preferring a fresh name lookup and using the configured address whenever that gives nothing.
 */
#include "viewer/connections/RelayServerAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/IniFile.h"

namespace ws::connections {

RelayServiceSettings ReadRelayServiceSettings(const std::filesystem::path& iniFile) {
    const platform::IniFile ini = platform::IniFile::load(iniFile);
    return {ini.getString("RelayService", "HostName"),
            ini.getString("RelayService", "FallbackAddress")};
}

std::string ResolveRelayServer(const RelayServiceSettings& settings) {
    if (settings.hostName.empty()) {
        return settings.fallbackAddress;
    }
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(settings.hostName.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return settings.fallbackAddress;
    }
    // Holds 15 characters and the terminator, the longest dotted IPv4 text.
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    // The text was copied out before the list was freed, so nothing here points into it.
    return ok ? std::string(text) : settings.fallbackAddress;
}

}  // namespace ws::connections
