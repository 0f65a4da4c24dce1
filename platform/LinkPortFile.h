#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/Process.h"

namespace ws::platform {

// The file in which Ovrac names its end of the local link, so that the viewer that started
// it speaks to it and to nothing else that holds a link port: one line "<pid> <link port>
// <reply port>" in the user's private runtime folder (a file of mode 0600 that only its
// user can have written). The reply port is the local port of the socket that Ovrac's
// unasked messages leave from (0 when they leave from the link port).
struct LinkPorts {
    pid_t pid = 0;
    uint16_t link = 0;
    uint16_t reply = 0;
};

// "<private runtime folder>/Ovrac_1.port"; nullopt without such a folder.
std::optional<std::filesystem::path> linkPortFilePath();
// Names this process and its ports; the file goes with the returned object.
std::optional<PidFile> writeLinkPortFile(const std::filesystem::path& path, uint16_t link,
                                         uint16_t reply);
// The ports of a file of this user that no one else can have written; nullopt when it is
// missing, foreign or malformed.
std::optional<LinkPorts> readLinkPortFile(const std::filesystem::path& path);

}  // namespace ws::platform
