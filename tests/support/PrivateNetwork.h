#pragma once

// A network namespace of the test's own, so that the ports it binds, releases and binds again
// (6037, 6038, a restarted server's port, a port that must stay refused) are the test's
// alone while CTest runs other tests beside it.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileDescriptor.h"
#include "tests/support/Prerequisite.h"

namespace ws::test {

// Moves this test process into a network namespace of its own with loopback up. Only
// inside scripts/isolated, which is where programs that may send are allowed to run.
// Threads and processes started afterwards share it. Returns an empty text on success,
// else why not.
inline std::string enterPrivateNetns() {
    if (const char* isolated = std::getenv("WS_ISOLATED");
        !isolated || std::string(isolated) != "1") {
        return "not inside scripts/isolated";
    }
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    const platform::FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control.isOpen())
        return "socket";
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(control.get(), SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ioctl(control.get(), SIOCSIFFLAGS, &ifr) == 0;
    return ok ? std::string() : "cannot bring loopback up";
}

}  // namespace ws::test

// Enters the test's own network namespace, or ends the test: skipped, or failed in CI.
#define WS_USE_PRIVATE_NETWORK()                                                   \
    do {                                                                           \
        if (const std::string why = ::ws::test::enterPrivateNetns(); !why.empty()) \
            WS_SKIP_UNLESS_CI(why);                                                \
    } while (false)
