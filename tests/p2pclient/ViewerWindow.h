#pragma once
// A window that a viewer plays in, for the tests that drive one record of it.
#include "p2pclient/OvracCore.h"
#include "platform/UdpSocket.h"
#include "tests/p2pclient/LoopbackSockets.h"

namespace ws::test {

// Window number `window` of camera 7 8 9, whose replies (and the registered viewer
// address's) go to `viewer`; Ovrac's own link socket is bound on loopback.
inline ovrac::windowInfo& SetUpViewerWindow(int window, const platform::UdpSocket& viewer) {
    ovrac::g_client.sockfd2ap = BoundLoopback();
    ovrac::g_client.viewerAddress = viewer.localEndpoint();
    ovrac::windowInfo& w = ovrac::g_windowInfo[static_cast<size_t>(window)];
    w.viewerSock = 0;
    w.viewerAddress = viewer.localEndpoint();
    w.windowNo = window;
    w.camId = {7, 8, 9};
    return w;
}

}  // namespace ws::test
