/*
 * Keeps port mappings on the gateway through a small request and answer protocol between two
 * loopback sockets. SendUPnPRequest encodes a request and waits; serve, on the UPnP thread,
 * decodes it, runs the matching gateway call and sends the request back with its result. A
 * discovery must have found a gateway before a mapping call can succeed; until then those calls
 * return 0. The gateway is shared state under one mutex, while the requesting socket and its
 * sequence number have no lock, so requests must come from one thread at a time.
 */
#include "p2pclient/UpnpPortMapping.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "platform/UdpSocket.h"
#include "platform/WorkerThread.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using platform::UdpSocket;

constexpr int kDiscoverDelayMs = 1500;
constexpr int kDiscoverSliceMs = 100;
constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint16_t kSsdpPort = 1900;
constexpr int kThreadWaitMs = 2000;
constexpr int kSendBuffer = 32768;
// Bounds the waits for one answer by number as well as by time, because each foreign or outdated
// datagram ends a wait early.
constexpr int kMaxWaits = 20;
constexpr int kWaitSliceMs = 1000;
constexpr int kMapFirstLimitMs = 2000;
constexpr int kMapSecondLimitMs = 1000;
constexpr int kRediscoverLimitMs = 500;
constexpr int kDeleteLimitMs = 2000;
constexpr size_t kDatagramLimit = 512;

const char* protocolText(uint8_t protocol) {
    return protocol == kUpnpTcp ? "TCP" : "UDP";
}

// The gateway of the last discovery that found one. SOAP calls hold the lock.
struct Gateway {
    std::mutex mutex;
    // True while urls holds strings that miniupnpc allocated; the mapping calls read urls, data
    // and lanAddress only when it is set.
    bool kept = false;
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};

    // Frees the URLs at most once per discovery, since kept is cleared with them. The caller holds
    // the mutex.
    void forget() {
        if (kept)
            FreeUPNPUrls(&urls);
        kept = false;
    }
};

Gateway& gateway() {
    static Gateway g;
    return g;
}

platform::WorkerThread& upnpThread() {
    static platform::WorkerThread t;
    return t;
}

// Handles one request at a time, so a long discovery holds up the requests behind it, which wait
// in the socket. The receive timeout lets an idle thread notice a stop request within about a
// second.
void serve(UdpSocket& sock) {
    std::array<uint8_t, kDatagramLimit> buffer{};
    while (!upnpThread().stopRequested()) {
        const auto got = sock.receiveFrom(buffer, kWaitSliceMs);
        if (!got)
            continue;
        auto request = DecodeUpnpRequest(std::span(buffer).first(got->size));
        if (!request)
            continue;
        // Ports travel as 32-bit fields, of which the low 16 bits are used here.
        const auto external = static_cast<uint16_t>(request->externalPort);
        int result = 0;
        switch (request->code) {
            case UPNP_DISCOVER:
                result = UPnPDiscoverIGD(DefaultGatewayText());
                break;
            case UPNP_LIST_MAPPINGS:
                // An empty description matches no entry, so this call logs the table and deletes
                // nothing.
                upnp_device_clear_specified_mappings({});
                result = 1;
                break;
            case UPNP_ADD_MAPPING:
                result = uPnPAddPortMapping(external, static_cast<uint16_t>(request->internalPort),
                                            request->description, request->protocol);
                break;
            case UPNP_DELETE_MAPPING:
                result = uPnPDelPortMapping(external, request->protocol);
                break;
            case UPNP_CLEAR_BY_DESCRIPTION:
                // The result is 1 whatever number was deleted, even 0 without a gateway; the count
                // does not reach the requester.
                upnp_device_clear_specified_mappings(request->description);
                result = 1;
                break;
            default:
                // The requester then runs into its time limit and gets a negative result.
                continue;  // no answer
        }
        request->result = static_cast<uint8_t>(result);
        // The answer is the decoded request itself, so code and sequence come back unchanged,
        // which is how the requester recognises it.
        sock.sendTo(EncodeUpnpRequest(*request), got->source);
    }
}

std::atomic<bool> g_cancelled{false};  // for good: the process is ending

// The "location" header of an SSDP answer; empty when it has none.
std::string locationOf(std::string_view answer) {
    for (size_t at = 0; at < answer.size();) {
        // A last line without a line end runs to the end of the text: find gives npos, min cuts it
        // to the size, and the step of 2 past it ends the loop.
        const size_t end = std::min(answer.find("\r\n", at), answer.size());
        const std::string_view line = answer.substr(at, end - at);
        at = end + 2;
        constexpr std::string_view kName = "location:";
        // Skips lines too short to hold the name and at least one character of value, which also
        // keeps the substr calls below in range.
        if (line.size() <= kName.size())
            continue;
        std::string name(line.substr(0, kName.size()));
        // Header names are compared in lower case because devices write LOCATION, Location or
        // location.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name != kName)
            continue;
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        return std::string(value);
    }
    return {};
}

// SSDP search, aimed at the default gateway (the multicast group without one), for each
// search target in turn until a device answers: its description's location, or empty.
std::string discoverLocation(const std::string& gatewayText) {
    static const char* const kTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                           "urn:schemas-upnp-org:service:WANIPConnection:1",
                                           "urn:schemas-upnp-org:service:WANPPPConnection:1",
                                           "upnp:rootdevice"};
    // Port 0 lets the system choose a free port; the devices answer to the port the search came
    // from.
    auto sock = UdpSocket::bound({0, 0});
    if (!sock) {
        LogMsgIf(LOG_UPNP, "UPnP - Socket error: %s, %d", "bind", errno);
        return {};
    }
    in_addr gatewayAddress{};
    // inet_pton stores network order, while the endpoint takes host order like kSsdpGroup, hence
    // ntohl. Text that is no IPv4 address, an empty one included, selects the group.
    const uint32_t target = inet_pton(AF_INET, gatewayText.c_str(), &gatewayAddress) == 1
                                ? ntohl(gatewayAddress.s_addr)
                                : kSsdpGroup;
    std::array<uint8_t, 1536> buffer{};
    for (const char* st : kTargets) {
        const std::string search =
            std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ") + st +
            "\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n";
        if (sock->sendTo(std::span(reinterpret_cast<const uint8_t*>(search.data()), search.size()),
                         {target, kSsdpPort}) < 0) {
            LogMsgIf(LOG_UPNP, "UPnP - Socket error: %s, %d", "sendto", errno);
            return {};
        }
        // Counts rounds rather than measured time: at most 15 rounds of up to 100 ms for each
        // target, so four silent targets take about 6 seconds. An answer without a location uses
        // up a round too. After a cancellation the remaining searches are sent without waiting.
        for (int waited = 0; waited < kDiscoverDelayMs && !g_cancelled;
             waited += kDiscoverSliceMs) {
            const auto got = sock->receiveFrom(buffer, kDiscoverSliceMs);
            if (!got)
                continue;
            const std::string location = locationOf(
                std::string_view(reinterpret_cast<const char*>(buffer.data()), got->size));
            // The first answer with a location wins; whether it names the search target is not
            // compared.
            if (!location.empty())
                return location;
        }
    }
    return {};
}

// The socket is opened on first use and then kept, so answers keep arriving on the one fixed port.
// After a failed bind nothing is kept and the next request tries again.
UdpSocket* requester() {
    static std::optional<UdpSocket> sock;
    if (!sock) {
        sock = UdpSocket::bound(Ipv4Endpoint::loopback(kUpnpRequesterPort));
        if (!sock) {
            LogMsgIf(LOG_UPNP | LOG_ERROR,
                     "!!!!!!! ERROR -- miniupnp Can not open call port(%d) !!!!!!!!",
                     kUpnpRequesterPort);
            sock.reset();
            return nullptr;
        }
        sock->setSendBuffer(kSendBuffer);
    }
    return &*sock;
}

}  // namespace

std::array<uint8_t, kUpnpRequestLength> EncodeUpnpRequest(const UpnpRequest& r) {
    ByteWriter w(kUpnpRequestLength);
    // The field order is the wire format and must match DecodeUpnpRequest: 4 + 4 + 8 + 16 + 1 + 3
    // = 36 bytes.
    w.le32(kUpnpMagic).u8(0).u8(r.sequence).u8(r.code).u8(r.result);
    w.le32(r.externalPort).le32(r.internalPort);
    std::array<uint8_t, kUpnpDescriptionLength> text{};
    // One byte less than the field is copied, so the text keeps its terminating zero. Add and
    // clear requests both pass through here, so a description of 20 characters is cut to the same
    // 15 in both and still matches.
    std::copy_n(r.description.begin(), std::min(r.description.size(), kUpnpDescriptionLength - 1),
                text.begin());
    w.bytes(text.data(), text.size()).u8(r.protocol).zeros(3);
    std::array<uint8_t, kUpnpRequestLength> out{};
    std::copy_n(w.data().begin(), kUpnpRequestLength, out.begin());
    return out;
}

std::optional<UpnpRequest> DecodeUpnpRequest(std::span<const uint8_t> datagram) {
    ByteReader r(datagram);
    uint32_t magic = 0;
    uint8_t zero = 0;
    UpnpRequest q;
    std::array<char, kUpnpDescriptionLength> text{};
    // The reads run from left to right in wire order, so the conditions cannot be reordered. Bytes
    // after the 36th are accepted and ignored.
    if (datagram.size() < kUpnpRequestLength || !r.le32(magic) || magic != kUpnpMagic ||
        !r.u8(zero) || !r.u8(q.sequence) || !r.u8(q.code) || !r.u8(q.result) ||
        !r.le32(q.externalPort) || !r.le32(q.internalPort) || !r.bytes(text.data(), text.size()) ||
        !r.u8(q.protocol)) {
        return std::nullopt;
    }
    // strnlen stops at the field's end, so a description that fills all 16 bytes without a zero is
    // not read past.
    q.description.assign(text.data(), strnlen(text.data(), text.size()));
    return q;
}

int UPnPDiscoverIGD(const std::string& gatewayText) {
    // The search runs before the lock is taken, so the seconds it may last do not block other
    // users of the gateway. When it finds nothing, the gateway kept earlier stays in use.
    const std::string location = discoverLocation(gatewayText);
    if (location.empty()) {
        LogMsgIf(LOG_UPNP, "UPnP - no device answered the discovery (gateway %s)",
                 gatewayText.c_str());
        return 0;
    }
    Gateway& g = gateway();
    std::lock_guard lock(g.mutex);
    // The old URLs must be freed before the next call writes new pointers over them. From here on
    // a failure leaves no gateway at all.
    g.forget();
    const int found =
        UPNP_GetIGDFromUrl(location.c_str(), &g.urls, &g.data, g.lanAddress, sizeof g.lanAddress);
    LogMsgIf(LOG_UPNP, "UPNP_GetValidIGD() ret=%d, contrlURL=%s", found,
             found != 0 ? g.urls.controlURL : "");
    g.kept = found != 0;
    return g.kept ? 1 : 0;
}

void CancelUPnPDiscovery() {
    g_cancelled = true;
}

int uPnPAddPortMapping(uint16_t externalPort, uint16_t internalPort, const std::string& description,
                       uint8_t protocol) {
    Gateway& g = gateway();
    // Held through the SOAP call, because StopUPnPThread frees the same URLs under this lock.
    std::lock_guard lock(g.mutex);
    if (!g.kept)
        return 0;
    const std::string external = std::to_string(externalPort);
    const std::string internal = std::to_string(internalPort);
    LogMsgIf(LOG_UPNP, "uPnPAddPortMapping(%s, %s)", external.c_str(), internal.c_str());
    // The mapping leads to lanAddress, this host's own address as found by the discovery. The
    // lease "0" asks for a mapping without expiry, so it stays on the gateway until it is deleted.
    const int rc = UPNP_AddPortMapping(g.urls.controlURL, g.data.first.servicetype,
                                       external.c_str(), internal.c_str(), g.lanAddress,
                                       description.c_str(), protocolText(protocol), nullptr, "0");
    if (rc != UPNPCOMMAND_SUCCESS) {
        LogMsgIf(LOG_UPNP, "uPnPAddPortMapping#1(%s, %s) failed %d", external.c_str(),
                 internal.c_str(), rc);
        return 0;
    }
    return 1;
}

int uPnPDelPortMapping(uint16_t externalPort, uint8_t protocol) {
    Gateway& g = gateway();
    std::lock_guard lock(g.mutex);
    if (!g.kept)
        return 0;
    const std::string external = std::to_string(externalPort);
    LogMsgIf(LOG_UPNP, "uPnPDelPortMapping(%s)", external.c_str());
    // A mapping is identified by external port and protocol together, so the protocol must be the
    // one it was added with.
    const int rc = UPNP_DeletePortMapping(g.urls.controlURL, g.data.first.servicetype,
                                          external.c_str(), protocolText(protocol), nullptr);
    if (rc != UPNPCOMMAND_SUCCESS) {
        LogMsgIf(LOG_UPNP, "uPnPDelPortMapping(%s) failed %d", external.c_str(), rc);
        return 0;
    }
    return 1;
}

int upnp_device_clear_specified_mappings(const std::string& description) {
    Gateway& g = gateway();
    std::lock_guard lock(g.mutex);
    if (!g.kept)
        return 0;
    int deleted = 0;
    // The table's size is not asked for: the loop ends at the first index the gateway returns no
    // entry for, or at any other failed call.
    for (int index = 0;; ++index) {
        // miniupnpc fills these buffers without being told their lengths, so they must not be made
        // smaller; 6 bytes, for example, hold "65535" and its zero.
        char ext[6] = {}, client[16] = {}, in[6] = {}, proto[4] = {}, desc[80] = {},
             enabled[4] = {}, remote[64] = {}, duration[16] = {};
        const std::string at = std::to_string(index);
        if (UPNP_GetGenericPortMappingEntry(g.urls.controlURL, g.data.first.servicetype, at.c_str(),
                                            ext, client, in, proto, desc, enabled, remote,
                                            duration) != UPNPCOMMAND_SUCCESS)
            break;
        LogMsgIf(LOG_UPNP, "%2d %s %5s->%s:%-5s '%s'", index, proto, ext, client, in, desc);
        if (description.empty() || description != desc)
            continue;
        const bool ok = UPNP_DeletePortMapping(g.urls.controlURL, g.data.first.servicetype, ext,
                                               proto, nullptr) == UPNPCOMMAND_SUCCESS;
        LogMsgIf(LOG_UPNP, ok ? "Del %s ok" : "Del %s failed", ext);
        if (ok) {
            ++deleted;
            // After entry 3 is deleted, the former entry 4 is at index 3, and the loop's increment
            // leads back to it. A failed deletion leaves the index alone, so the loop moves on
            // instead of retrying forever.
            --index;  // the table moved up
        }
    }
    return deleted;
}

bool StartUPnPThread() {
    if (upnpThread().running())
        return false;
    // Bound before the thread starts, so that a port in use is reported to the caller and requests
    // sent right after the start already wait in the socket.
    auto sock = UdpSocket::bound(Ipv4Endpoint::loopback(kUpnpThreadPort));
    if (!sock) {
        LogMsgIf(LOG_UPNP | LOG_ERROR,
                 "!!!!!!! ERROR -- miniupnp Can not open internal port(%d) ^^^^^^^^",
                 kUpnpThreadPort);
        return false;
    }
    sock->setSendBuffer(kSendBuffer);
    // The closure owns the socket through the shared pointer, so it stays open after this function
    // returns.
    return upnpThread().start([s = std::make_shared<UdpSocket>(std::move(*sock))] { serve(*s); });
}

// The cancellation comes first, so that a discovery under way gives up at its next slice instead
// of using up the wait. It is never reset: a discovery started afterwards finds no gateway.
void StopUPnPThread() {
    CancelUPnPDiscovery();
    upnpThread().requestStop();
    // Allows 2000 + 1500 = 3500 ms.
    upnpThread().waitFor(kThreadWaitMs + kDiscoverDelayMs);
    // If a SOAP call is still running after that, the lock waits for it, so the URLs are not freed
    // while in use.
    std::lock_guard lock(gateway().mutex);
    gateway().forget();
}

// Blocks the calling thread until the answer arrives or a limit is reached.
int SendUPnPRequest(uint8_t code, uint16_t externalPort, uint16_t internalPort,
                    const std::string& description, int limitMs, uint8_t protocol) {
    static uint8_t sequence = 0;
    UdpSocket* sock = requester();
    if (!sock)
        return 0;
    UpnpRequest request;
    // Wraps from 255 to 0. Each request gets a new number, so a late answer to an earlier one that
    // timed out is not taken for this one's.
    request.sequence = ++sequence;
    request.code = code;
    request.externalPort = externalPort;
    request.internalPort = internalPort;
    request.description = description;
    request.protocol = protocol;
    LogMsgIf(LOG_UPNP, "upnp send msg %d", code);
    sock->sendTo(EncodeUpnpRequest(request), Ipv4Endpoint::loopback(kUpnpThreadPort));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::array<uint8_t, kDatagramLimit> buffer{};
    for (int waits = 0; waits < kMaxWaits; ++waits) {
        // The remaining time is worked out anew for each wait, so datagrams that are dropped do
        // not extend the limit. With 2000 ms and no answer, two waits of about 1000 ms pass before
        // -1 is returned.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            LogMsgIf(LOG_UPNP, "uPnP request %d failed, timeout!!", code);
            return -1;
        }
        const auto got =
            sock->receiveFrom(buffer, static_cast<int>(std::min<long>(left, kWaitSliceMs)));
        if (!got || got->source.port != kUpnpThreadPort)
            continue;
        const auto answer = DecodeUpnpRequest(std::span(buffer).first(got->size));
        if (answer && answer->code == code && answer->sequence == request.sequence)
            return answer->result;
    }
    LogMsgIf(LOG_UPNP, "uPnP request %d failed, over 20 times!!", code);
    return -2;
}

// Leaves externalPort untouched unless it returns 1. Two refusals can block the caller for up to
// about 3 seconds.
int MapMediaPort(uint16_t localPort, uint16_t& externalPort, const std::string& description,
                 uint8_t protocol) {
    // Port 65535 has no higher port to try, and 65535 - localPort below would be a division by
    // zero.
    if (localPort == 0 || localPort == 65535)
        return 0;
    int rc = SendUPnPRequest(UPNP_ADD_MAPPING, localPort, localPort, description, kMapFirstLimitMs,
                             protocol);
    if (rc == 1) {
        externalPort = localPort;
        return 1;
    }
    if (rc == 0) {
        // The remainder keeps the sum at 65534 or less, so it fits 16 bits: from port 50000, a
        // random 20000 gives 20000 % 15535 = 4465 and so port 54465. A remainder of 0 asks for the
        // same port again.
        const auto higher = static_cast<uint16_t>(localPort + RandomU16() % (65535 - localPort));
        rc = SendUPnPRequest(UPNP_ADD_MAPPING, higher, localPort, description, kMapSecondLimitMs,
                             protocol);
        if (rc == 1)
            externalPort = higher;
        return rc;
    }
    // Only a negative result gets here. The new discovery is for later calls: its own result is
    // ignored, and it may go on in the thread after the 500 ms, its late answer being dropped by
    // sequence number. The caller still gets the first request's result.
    SendUPnPRequest(UPNP_DISCOVER, 0, 0, {}, kRediscoverLimitMs, protocol);
    return rc;
}

int RequestUPnPDelete(uint16_t externalPort, uint8_t protocol) {
    // The internal port stays 0 because the thread does not use it for a deletion.
    return SendUPnPRequest(UPNP_DELETE_MAPPING, externalPort, 0, {}, kDeleteLimitMs, protocol);
}

void ReleasePortMapping(uint16_t& externalPort) {
    if (externalPort == 0)
        return;
    const int rc = RequestUPnPDelete(externalPort, kUpnpUdp);
    LogMsgIf(LOG_UPNP, "UPnP mapping %d deleted: %d", externalPort, rc);
    // Cleared even when the deletion failed, so a second call does nothing and a failed deletion
    // is not repeated.
    externalPort = 0;
}

}  // namespace ws::ovrac
