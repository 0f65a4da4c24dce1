#pragma once

// Whether a UDP port is bound, read from the kernel's table, so that the check never takes
// the port from a program that is about to bind it (as a probing bind() could).

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace wstest {

// True while a UDP socket in the network namespace of the process (0: this one) is bound
// to the port, on any address.
inline bool UdpPortBound(uint16_t port, pid_t process = 0) {
    const std::string who = process > 0 ? std::to_string(process) : std::string("self");
    std::ifstream table("/proc/" + who + "/net/udp");
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::string line;
    std::getline(table, line);  // the head line
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace wstest
