/*
 * Writes and reads the one-line record of a process id and its two ports, leaving the id and the
 * file's lifetime to the pid file functions.
 */
#include "platform/LinkPortFile.h"

#include <cstdio>
#include <string>

#include "platform/Paths.h"

namespace ws::platform {

std::optional<std::filesystem::path> linkPortFilePath() {
    return runtimeFile("Ovrac_1.port");
}

std::optional<PidFile> writeLinkPortFile(const std::filesystem::path& path, uint16_t link,
                                         uint16_t reply) {
    return PidFile::create(path, std::to_string(link) + " " + std::to_string(reply));
}

std::optional<LinkPorts> readLinkPortFile(const std::filesystem::path& path) {
    std::string rest;
    const auto pid = readPidFile(path, &rest);
    if (!pid)
        return std::nullopt;
    unsigned link = 0;
    unsigned reply = 0;
    char end = 0;
    // The third conversion must be the line break, so a cut-off line or trailing text fails. The
    // ranges are checked before narrowing, as 65537 would otherwise become 1; only reply may be 0.
    if (std::sscanf(rest.c_str(), " %u %u%c", &link, &reply, &end) != 3 || end != '\n' ||
        link == 0 || link > 65535 || reply > 65535)
        return std::nullopt;
    return LinkPorts{*pid, static_cast<uint16_t>(link), static_cast<uint16_t>(reply)};
}

}  // namespace ws::platform
