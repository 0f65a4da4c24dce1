/*
 * Brings the process up and takes it down again. OvracMain loads the settings into the shared
 * g_client record, lets the command line set the viewer's port and address, and then puts signal
 * handling, a PID file and the worker threads in place around StartP2Pc. That call runs the main
 * loop, and its result becomes the exit code. Failures on the way, such as no network interface,
 * no PID file or a thread that did not start, are logged and do not stop the start.
 */
#include "p2pclient/OvracStartup.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/CyclicDiskManager.h"
#include "p2pclient/HttpTunnelThread.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracConf.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracMainLoop.h"
#include "p2pclient/UpnpPortMapping.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"

namespace ws::ovrac {

namespace {

constexpr long kMinViewerPort = 1025;
constexpr long kMaxViewerPort = 65534;

// Runs in signal context for both SIGTERM and SIGINT, so whatever is added here must be
// async-signal-safe.
void onTerminate(int) {
    RequestTermination();
}

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    struct sigaction ignore {};
    // With SIGPIPE ignored, writing to a connection that the peer has closed fails with an error
    // instead of ending the process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Started by the viewer, Ovrac ends with it: a killed viewer sends no close request, and
    // an Ovrac left behind holds the link port that the next viewer's Ovrac needs.
    if (platform::terminateWithParentProgram("wardenscope"))
        LogMsgIf(LOG_STARTUP, "\n Ovrac ends with its viewer\n");
}

void logP2PdStaticAddresses() {
    const auto& servers = g_client.conf.p2pdServers;
    for (size_t i = 0; i < servers.size(); ++i) {
        const auto address = platform::Ipv4Endpoint::parse(servers[i].fallbackAddress, 0);
        // An address that does not parse is logged as 0x0.
        LogMsgIf(LOG_INFO, "\n p2pd_static_ip[%d] = 0x%x", static_cast<int>(i),
                 address ? address->address : 0u);
    }
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    if (argc >= 2 && argv[1]) {
        // strtol stops at the first character that is not a digit and gives 0 when there is no
        // number, so "7000x" selects 7000, while "abc" and "80" fall below the range and leave
        // 6038.
        const long port = std::strtol(argv[1], nullptr, 10);
        if (port >= kMinViewerPort && port <= kMaxViewerPort) {
            line.viewerPort = static_cast<uint16_t>(port);
        }
    }
    if (argc == 3 && argv[2]) {
        const std::string address = argv[2];
        if (address.size() <= kMaxApIpChars && platform::Ipv4Endpoint::parse(address, 0)) {
            line.viewerAddress = address;
        }
    }
    return line;
}

int OvracMain(int argc, const char* const* argv) {
    ReadDebugConf();
    const auto home = platform::ovracHomeFolder();
    g_client.conf = LoadOvracConf(home / "ovrac.conf");
    logP2PdStaticAddresses();
    InitP2PdServerList();
    LogMsgIf(LOG_INFO, "\n Ovrac - Windows SDK v3.0.7-20110324, %d ch, TS over %s, Forced: %d\n",
             16, "UDP", 0);

    const CommandLine line = ParseCommandLine(argc, argv);
    g_client.OSR_listenPort = line.viewerPort;
    g_client.apIP_str = line.viewerAddress;
    if (argc == 3)
        LogMsgIf(LOG_INFO, "\n apIP_str1 = %s\n", g_client.apIP_str.c_str());

    // Without an interface yet Ovrac still runs: the interface watch keeps looking.
    if (g_client.localIp == 0 && g_client.broadcastIp == 0 && CheckNewNic() <= 0)
        LogMsgIf(LOG_STARTUP, "\n Get local IP failed\n");
    StartStunListThread();

    installSignalHandlers();
    // The optional lives until OvracMain returns, so the PID file object outlasts the main loop
    // and the stopping of the threads.
    std::optional<platform::PidFile> pidFile;
    if (const auto path = platform::pidFilePath("Ovrac_1"))
        pidFile = platform::PidFile::create(*path);
    if (!pidFile)
        LogMsgIf(LOG_STARTUP, "\n Err - cannot write the PID file\n");

    if (!StartUPnPThread())
        LogMsgIf(LOG_STARTUP, "\n Err - the UPnP thread did not start\n");
    if (!StartHttpTunnelThread())
        LogMsgIf(LOG_STARTUP, "\n Err - the HTTP tunnel thread did not start\n");
    StartCyclicRecordingThread();
    const int rc = StartP2Pc();
    // The threads are stopped in the reverse order of their start, and the stop calls also run
    // when a start was logged as failed.
    StopCyclicRecordingThread();
    StopHttpTunnelThread();
    StopUPnPThread();
    return rc;
}

}  // namespace ws::ovrac
