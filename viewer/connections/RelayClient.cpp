/*
 * Opens links to devices with the help of a server and carries requests over them. For each slot,
 * RelayOpen asks the server over UDP where the device is, then has the engine run a command and a
 * data connection over that same socket. RelayConnect wraps it: it empties the slot first and
 * closes it again on failure. Snapshot, pan/tilt and device info need a connected slot and share
 * RelayRequest, which writes the request on the command connection and reads a length header and
 * body from the data connection. Those exchanges must not overlap on one slot, as answers are
 * matched to requests by order alone.
 */
#include "viewer/connections/RelayClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "viewer/connections/LanDiscovery.h"
#include "viewer/connections/RelayMessages.h"

namespace ws::connections {

namespace {

using platform::Ipv4Endpoint;
using platform::UdpSocket;

constexpr std::size_t kMaxDatagram = 65535;
constexpr std::size_t kMaxServerText = 15;
constexpr std::size_t kMaxDeviceText = 32;
constexpr std::size_t kMaxPasswordText = 63;
constexpr std::size_t kFirstInfoBytes = 76;
constexpr std::size_t kShortAddressInfoBytes = 397;
constexpr std::size_t kLongAddressInfoBytes = 429;
// From either offset 64 bytes are left to the end of the answer (397 - 333 and 429 - 365), which
// is room for 63 characters and a zero. kMaxPasswordText cuts the caller's password to the same
// length.
constexpr std::size_t kShortPasswordAt = 333;
constexpr std::size_t kLongPasswordAt = 365;

// A view, not a copy: the text has to outlive its use, so callers keep composed messages in a
// local string.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The zero-terminated text at the offset, bounded by the answer.
std::string_view TextAt(std::span<const uint8_t> answer, std::size_t offset) {
    // An offset at or past the end gives an empty text. A text without a zero ends with the
    // answer.
    if (offset >= answer.size()) {
        return {};
    }
    const auto* begin = reinterpret_cast<const char*>(answer.data() + offset);
    const std::size_t room = answer.size() - offset;
    std::size_t length = 0;
    while (length < room && begin[length] != '\0') {
        ++length;
    }
    return {begin, length};
}

// Compares in a time that does not depend on where the texts differ.
bool SameText(std::string_view a, std::string_view b) {
    // A different length is noted at once, but the loop still runs over the longer text with 0 for
    // missing characters. Differences are gathered with OR, and there is no early exit.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference = static_cast<unsigned char>(difference | (x ^ y));
    }
    return difference == 0;
}

void Wipe(std::vector<uint8_t>& buffer) {
    // The writes go through a volatile pointer, because the compiler may drop plain writes to
    // memory that is about to be freed.
    volatile uint8_t* p = buffer.data();
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        p[i] = 0;
    }
}

}  // namespace

RelayClient::RelayClient(TcpouEngine& engine, RelayTimings timings, const platform::Clock& clock)
    : engine_(engine), timings_(timings), clock_(clock) {}

RelayClient::~RelayClient() {
    for (int slot = 0; slot < kSlots; ++slot) {
        // A slot can hold a socket without being marked connected, when an open went only part of
        // the way; it is closed too.
        if (links_[slot].socket || links_[slot].connected) {
            RelayClose(slot);
        }
    }
}

RelayClient& RelayClient::instance() {
    static RelayClient client;
    return client;
}

RelayLink* RelayClient::linkAt(int slot) {
    // An index outside the table gives null, which lets the public calls accept any slot number.
    return slot >= 0 && slot < kSlots ? &links_[slot] : nullptr;
}

const RelayLink* RelayClient::linkAt(int slot) const {
    return slot >= 0 && slot < kSlots ? &links_[slot] : nullptr;
}

void RelayClient::trace(const std::string& line) const {
    if (trace_) {
        trace_(line);
    } else {
        std::fputs(line.c_str(), stdout);
    }
}

// Finds which of this host's addresses is used towards the server; 0 when that cannot be told. It
// uses a socket of its own, because connecting the caller's would limit that one to the server's
// datagrams.
uint32_t RelayClient::GetLocalAddress(const Ipv4Endpoint& server) {
    auto socket = UdpSocket::open();
    if (!socket) {
        return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    to.sin_addr.s_addr = htonl(server.address);
    // Connecting a UDP socket sends nothing. It makes the system choose a route, and with it the
    // local address that getsockname then reports.
    if (::connect(socket->fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohl(local.sin_addr.s_addr);
}

void RelayClient::RelayDrain(UdpSocket& socket) {
    std::array<uint8_t, 2048> scratch{};
    while (socket.receiveFrom(scratch)) {
    }
}

std::optional<Ipv4Endpoint> RelayClient::RelayQueryDevice(UdpSocket& socket,
                                                          std::string_view serverAddress,
                                                          std::string_view deviceId,
                                                          uint32_t* ownAddressOut) {
    const auto failed = [] {
        std::fputs("query timed out\n", stderr);
        return std::optional<Ipv4Endpoint>();
    };
    // One limit for the whole query. It is looked at after a datagram has come in, so the query
    // can run over by up to about one answer wait.
    const uint64_t deadline =
        clock_.monotonicMs() + static_cast<uint64_t>(timings_.queryDeadlineMs);
    const auto server = Ipv4Endpoint::parse(serverAddress, timings_.serverPort);
    if (!server) {
        return failed();
    }
    const Ipv4Endpoint own{GetLocalAddress(*server), 0};
    if (ownAddressOut != nullptr) {
        *ownAddressOut = own.address;
    }

    const std::string query = relay_message::Query();
    socket.sendTo(Bytes(query), *server);
    // The trace leaves out the message's first character, which is sent all the same.
    trace("send XML:" + query.substr(1) + "\n");
    // Read after the first send, since an unbound UDP socket gets its local port by sending.
    // Without a port the Locate message could not be composed.
    const uint16_t ownPort = socket.localEndpoint().port;
    if (ownPort == 0) {
        return std::nullopt;
    }
    trace("my ip:" + own.addressText() + " port=" + std::to_string(ownPort) + "\n");

    std::vector<uint8_t> datagram(kMaxDatagram + 1);
    // Each round sends Locate and waits for the server's answer. An answer that settles nothing
    // leads to another round until the deadline; silence for one answer wait ends the query
    // without another try.
    for (;;) {
        const std::string locate = relay_message::Locate(deviceId, own.addressText(), ownPort);
        if (socket.sendTo(Bytes(locate), *server) < static_cast<long>(locate.size())) {
            return failed();
        }
        trace("send XML:" + locate.substr(1) + "\n");

        std::optional<platform::Received> got;
        for (;;) {
            got =
                socket.receiveFrom(std::span(datagram).first(kMaxDatagram), timings_.answerWaitMs);
            if (!got) {
                return failed();
            }
            if (got->source == *server) {
                break;
            }
            // Another sender: ignored, and the wait begins again while there is time.
            if (clock_.monotonicMs() >= deadline) {
                return failed();
            }
        }
        const std::string_view text(reinterpret_cast<const char*>(datagram.data()), got->size);
        trace("recvfrom ok:" + std::to_string(got->size) + " " + got->source.addressText() + " " +
              server->addressText() + "\n");
        trace("recv XML:" + std::string(text) + "\n");

        // A fresh reply for each round, so no field of an earlier answer is left in it.
        RelayReply reply;
        ParseRelayReply(text, reply);
        if (reply.code == relay_message::kFound) {
            // Tested on the full number, before the cast cuts it to 16 bits: 65616 would turn into
            // port 80. An unusable address or port does not end the query; the server is asked
            // again.
            const bool portValid = reply.port > 0 && reply.port <= 65535;
            if (auto device = Ipv4Endpoint::parse(reply.address, static_cast<uint16_t>(reply.port));
                device && portValid) {
                trace("device on:" + device->addressText() + "  " + std::to_string(device->port) +
                      "\n");
                return device;
            }
        } else if (reply.code == relay_message::kRefused) {
            return failed();
        }
        if (clock_.monotonicMs() >= deadline) {
            return failed();
        }
    }
}

// Returns at the step that failed and leaves what is already open in the link. RelayConnect relies
// on this and closes the slot then.
int RelayClient::RelayOpen(int slot) {
    RelayLink* link = linkAt(slot);
    if (link == nullptr) {
        return kNoSocket;
    }
    link->socket = UdpSocket::open();
    if (!link->socket) {
        return kNoSocket;
    }
    // The query uses the link's own socket, because Locate reports that socket's port, and the
    // engine's connections later run over the same one.
    auto device =
        RelayQueryDevice(*link->socket, link->serverAddress, link->deviceId, &link->ownAddress);
    if (!device) {
        return kQueryFailed;
    }
    link->ownPort = link->socket->localEndpoint().port;
    // Late answers of the server may still be queued. They are thrown away before the engine takes
    // over the socket, so that it does not read them as its own traffic.
    RelayDrain(*link->socket);
    // The engine gets a pointer to the socket held in the link, so the socket must stay in place
    // until tcpou_exit_mu.
    if (engine_.tcpou_init_mu(slot, &*link->socket, link->ownAddress) != 0) {
        return kNoUnit;
    }
    // Applied to each handle before it listens or connects, so that the open timeout already
    // covers those steps.
    const auto setTimeouts = [this](int handle) {
        for (int option : {TcpouEngine::TCPOU_WRITE_TIMEOUT, TcpouEngine::TCPOU_READ_TIMEOUT,
                           TcpouEngine::TCPOU_OPEN_TIMEOUT}) {
            engine_.tcpou_setopt(handle, option, timings_.engineTimeoutMs);
        }
    };

    // The data connection listens before the command connection opens: a device may
    // connect back as soon as the command connection is there, and the engine refuses a
    // connection to a port that nobody listens on yet.
    link->dataHandle = engine_.tcpou_socket_mu(slot, nullptr);
    if (link->dataHandle < 0) {
        return kNoDataHandle;
    }
    setTimeouts(link->dataHandle);
    if (engine_.tcpou_set_addr(link->dataHandle, {0, kDataPort}) != 0) {
        return kDataAddressFailed;
    }
    if (engine_.tcpou_listen_mu(slot, link->dataHandle) != 0) {
        return kListenFailed;
    }

    // This handle is given the device's endpoint as the server reported it. The data handle got
    // none, since there the device is the one to connect.
    link->commandHandle = engine_.tcpou_socket_mu(slot, &*device);
    if (link->commandHandle < 0) {
        return kNoCommandHandle;
    }
    setTimeouts(link->commandHandle);
    if (engine_.tcpou_connect_mu(slot, link->commandHandle, {device->address, kCommandPort}) != 0) {
        return kCommandNotEstablished;
    }
    const std::string media = relay_message::Media(relay_message::kMediaSnapshots);
    // Sent before the accept, which waits for the device to connect back. The write's result is
    // not looked at here; the link counts as open once the accept succeeds.
    engine_.tcpou_write_mu(slot, link->commandHandle, Bytes(media));

    if (engine_.tcpou_accept_mu(slot, link->dataHandle, nullptr) != 0) {
        return kNoConnectBack;
    }
    return kOpened;
}

int RelayClient::RelayConnect(int slot, std::string_view serverAddress, std::string_view deviceId) {
    // Closing first empties the slot and also checks its number: a slot outside the table returns
    // here, so the index below is in range.
    const int closed = RelayClose(slot);
    if (closed != 0) {
        return closed;
    }
    RelayLink& link = links_[slot];
    // Longer texts are cut, not refused: 15 characters for the server and 32 for the device. They
    // are stored after the close, which clears both.
    link.serverAddress = std::string(serverAddress.substr(0, kMaxServerText));
    link.deviceId = std::string(deviceId.substr(0, kMaxDeviceText));
    const int result = RelayOpen(slot);
    if (result >= 0) {
        // Set after the last step, so the requests that test it are turned away while the link is
        // still being opened.
        link.connected = true;
    } else {
        // Releases whatever the failed open had reached; the result still names the step that
        // failed.
        RelayClose(slot);
    }
    return result;
}

// May be called on a slot that is already closed or half open: handles that were not opened are
// skipped, and the result is 0.
int RelayClient::RelayClose(int slot) {
    RelayLink* link = linkAt(slot);
    if (link == nullptr) {
        return -1;
    }
    link->connected = false;
    for (int* handle : {&link->dataHandle, &link->commandHandle}) {
        if (*handle != TcpouEngine::kNoHandle) {
            engine_.tcpou_close_mu(slot, *handle);
            *handle = TcpouEngine::kNoHandle;
        }
    }
    // The unit lets go of the socket before it is closed.
    engine_.tcpou_exit_mu(slot);
    link->socket.reset();
    link->serverAddress.clear();
    link->deviceId.clear();
    link->ownAddress = 0;
    link->ownPort = 0;
    return 0;
}

bool RelayClient::RelayIsConnected(int slot) const {
    const RelayLink* link = linkAt(slot);
    return link != nullptr && link->connected;
}

// A read may give fewer bytes than asked for, so it is repeated until the buffer is full. On
// false, the buffer may be partly filled.
bool RelayClient::readAll(int slot, int handle, std::span<uint8_t> buffer) {
    std::size_t have = 0;
    while (have < buffer.size()) {
        const long n = engine_.tcpou_read_mu(slot, handle, buffer.subspan(have));
        if (n <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the length the device announced, which can be more than the buffer holds or than really
// came; received tells how many bytes were stored. Results from -1 to -6 name the step that
// failed, from a missing link (-1) to an incomplete header (-6).
long RelayClient::RelayRequest(int slot, int code, std::span<const uint8_t> payload,
                               std::span<uint8_t> buffer, std::size_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    RelayLink* link = linkAt(slot);
    if (link == nullptr || link->commandHandle < 0 || link->dataHandle < 0) {
        return -1;
    }
    if (payload.empty() || buffer.empty()) {
        return -2;
    }
    std::string message;
    // The two kinds carry their payload differently: a URL travels inside the command message,
    // while a body is announced there and then written to the data connection.
    if (code == relay_message::kUrl) {
        message = relay_message::Url(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    } else if (code == relay_message::kBody) {
        message = relay_message::Body();
    } else {
        return -3;
    }
    if (engine_.tcpou_write_mu(slot, link->commandHandle, Bytes(message)) !=
        static_cast<long>(message.size())) {
        return -4;
    }
    if (code == relay_message::kBody && engine_.tcpou_write_mu(slot, link->dataHandle, payload) !=
                                            static_cast<long>(payload.size())) {
        return -5;
    }

    // The header may come in more than one piece.
    std::array<uint8_t, kHeaderBytes> header{};
    if (!readAll(slot, link->dataHandle, header)) {
        return -6;
    }
    // The length comes with the lowest byte first: 4C 00 00 00 is 76. Each byte is widened before
    // its shift, because 0x80 or more shifted by 24 would not fit an int.
    const uint32_t announced =
        static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
        static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;

    std::size_t have = 0;
    const std::size_t wanted = std::min<std::size_t>(announced, buffer.size());
    bool broken = false;
    while (have < wanted) {
        const long n =
            engine_.tcpou_read_mu(slot, link->dataHandle, buffer.subspan(have, wanted - have));
        if (n <= 0) {
            // The announced length is returned even so; a received count below what was expected
            // is how the caller notices the break.
            broken = true;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    if (received != nullptr) {
        *received = have;
    }
    // The rest of a body larger than the buffer is read and dropped.
    std::array<uint8_t, 4096> scratch{};
    // With 10000 bytes announced and a buffer of 4096, the remaining 5904 are read here. Left on
    // the connection, they would be taken for the next answer's header. After a broken read there
    // is nothing more to wait for.
    std::size_t rest = broken ? 0 : announced - have;
    while (rest > 0) {
        const long n = engine_.tcpou_read_mu(
            slot, link->dataHandle, std::span(scratch).first(std::min(rest, scratch.size())));
        if (n <= 0) {
            break;
        }
        rest -= static_cast<std::size_t>(n);
    }
    return static_cast<long>(announced);
}

long RelayClient::RelayGetSnapshot(int slot, std::span<uint8_t> buffer, std::size_t* received) {
    // The result can be larger than the buffer, in which case the picture is cut; comparing it
    // with received shows that.
    if (!RelayIsConnected(slot) || buffer.empty()) {
        return -1;
    }
    return RelayRequest(slot, relay_message::kUrl, Bytes("/snapshot.jpg"), buffer, received);
}

long RelayClient::RelaySendPtz(int slot, std::string_view direction) {
    if (!RelayIsConnected(slot) || direction.empty()) {
        return -1;
    }
    const std::string path = "/camera-cgi/com/ptz.cgi?move=" + std::string(direction);
    // The answer's content is not used, but it has to be read so that the next request starts at
    // its own header.
    std::array<uint8_t, kPtzAnswerBytes> answer{};
    return RelayRequest(slot, relay_message::kUrl, Bytes(path), answer);
}

// Checks a password against the device in two exchanges: the first answer supplies the hardware
// address that the second request must carry, and the second holds the password. Returns 0 when
// they match.
int RelayClient::RelayGetDeviceInfo(int slot, std::string_view password) {
    if (!RelayIsConnected(slot) || password.empty()) {
        return -1;
    }
    std::vector<uint8_t> answer(kDeviceInfoBytes);
    // Wipes the buffer on each way out of the function, as the second answer contains the
    // password. Declared after the buffer, so it is destroyed while the buffer still exists.
    struct WipeAtEnd {
        std::vector<uint8_t>& buffer;
        ~WipeAtEnd() { Wipe(buffer); }
    } wipe{answer};

    MacAddress everyone;
    // The device's address is not known yet, so the first packet goes to the all-FF broadcast
    // address.
    everyone.fill(0xFF);
    std::size_t received = 0;
    const auto search = LanDiscovery::BuildPacket(LanDiscovery::kTypeDevice, everyone);
    long n = RelayRequest(slot, relay_message::kBody, search, answer, &received);
    if (n < 0) {
        return kLinkFailed;
    }
    // The announced size is judged before the received one: an unexpected size means another kind
    // of answer, while the right size with too few bytes means the link broke.
    if (n != static_cast<long>(kFirstInfoBytes)) {
        return kFirstAnswerSize;
    }
    if (received != kFirstInfoBytes) {
        return kLinkFailed;
    }
    MacAddress mac;
    // Copied out now, because the second request overwrites the same buffer.
    std::copy_n(answer.begin(), mac.size(), mac.begin());

    const auto address = LanDiscovery::BuildPacket(LanDiscovery::kTypeAddress, mac);
    n = RelayRequest(slot, relay_message::kBody, address, answer, &received);
    if (n < 0) {
        return kLinkFailed;
    }
    // The size of the answer tells its layout: 397 bytes put the password at 333, 429 bytes at
    // 365, and another size is refused.
    std::size_t offset = 0;
    if (n == static_cast<long>(kShortAddressInfoBytes)) {
        offset = kShortPasswordAt;
    } else if (n == static_cast<long>(kLongAddressInfoBytes)) {
        offset = kLongPasswordAt;
    } else {
        return kSecondAnswerSize;
    }
    // After a short read, the bytes past received could still be those of the first answer, so
    // nothing is compared.
    if (received != static_cast<std::size_t>(n)) {
        return kLinkFailed;
    }
    const std::string_view reported = TextAt(std::span(answer).first(received), offset);
    // A password of 70 characters is compared by its first 63.
    return SameText(password.substr(0, kMaxPasswordText), reported) ? 0 : kPasswordDiffers;
}

}  // namespace ws::connections
