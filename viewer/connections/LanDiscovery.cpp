/*
 * Finds devices on the local network by UDP broadcast and keeps a table of them keyed by MAC
 * address. Start empties the table, starts the receiver thread and broadcasts device requests. The
 * thread passes each datagram to Dispatch: a device reply creates or refreshes an entry and
 * triggers address requests, and the address reply then fills in the ports. tableLock_ guards the
 * table, since the thread writes it while Devices and Count read it. Stop, which the destructor
 * also calls, clears runFlag_ and joins the thread.
 */
#include "viewer/connections/LanDiscovery.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/ByteReader.h"
#include "viewer/shell/DebugTrace.h"

namespace ws {

namespace {

constexpr std::size_t kHeadBytes = 10;  // MAC, direction, type, two unexamined bytes
constexpr std::size_t kDeviceInfoBytes = 66;
constexpr std::size_t kAddressInfoBytes = 388;
constexpr std::size_t kMaxCompressedBytes = 512;
constexpr std::size_t kNameBytes = 32;
constexpr uint8_t kReply = 1;
constexpr uint8_t kDeviceRecordKind = 5;

// Payload offsets of a device-information reply.
constexpr std::size_t kAddressOffset = 32;
constexpr std::size_t kBrandOffset = 56;
constexpr std::size_t kRecordKindOffset = 58;
constexpr std::size_t kModelOffset = 59;
constexpr std::size_t kDeviceByteOffset = 60;
constexpr std::size_t kPoeOffset = 65;
// Payload offsets of an address reply.
constexpr std::size_t kSecondPortOffset = 76;
constexpr std::size_t kWebPortOffset = 78;
constexpr std::size_t kAddressByteOffset = 80;

// A reply as the receiver holds it: a zeroed buffer of the largest reply with the
// datagram at its start, so that every field read stays inside it.
struct ReplyBuffer {
    std::array<uint8_t, LanDiscovery::kMaxReplyBytes> bytes{};
    std::size_t length = 0;

    // Longer datagrams are cut to the buffer. length keeps the number of bytes taken, so callers
    // can tell received bytes from the zero fill.
    explicit ReplyBuffer(std::span<const uint8_t> datagram)
        : length(std::min(datagram.size(), bytes.size())) {
        std::copy_n(datagram.begin(), length, bytes.begin());
    }
    uint8_t direction() const { return bytes[6]; }
    uint8_t type() const { return bytes[7]; }
    std::span<const uint8_t> payload() const {
        return std::span<const uint8_t>(bytes).subspan(kHeadBytes);
    }
    MacAddress mac() const {
        MacAddress mac{};
        std::copy_n(bytes.begin(), mac.size(), mac.begin());
        return mac;
    }
};

std::size_t NeededPayload(uint8_t type) {
    return type == LanDiscovery::kTypeDevice ? kDeviceInfoBytes : kAddressInfoBytes;
}

// A payload marked AC ED is a zlib stream whose 78 9C head was replaced. On success the
// first bytes of what it inflates to take the payload's place.
void InflateMarkedPayload(ReplyBuffer& reply) {
    if (reply.length < kHeadBytes + 2 || reply.bytes[kHeadBytes] != 0xAC ||
        reply.bytes[kHeadBytes + 1] != 0xED) {
        return;
    }
    // Works on a copy, because the two head bytes are changed and a failed inflation must leave
    // the reply as it came. Payload beyond 512 bytes is not taken.
    std::array<uint8_t, kMaxCompressedBytes> compressed{};
    const std::size_t compressedLength = std::min(reply.length - kHeadBytes, compressed.size());
    std::copy_n(reply.bytes.begin() + kHeadBytes, compressedLength, compressed.begin());
    compressed[0] = 0x78;
    compressed[1] = 0x9C;
    std::array<uint8_t, LanDiscovery::kMaxReplyBytes> inflated{};
    uLongf inflatedLength = inflated.size();
    if (uncompress(inflated.data(), &inflatedLength, compressed.data(), compressedLength) != Z_OK) {
        return;  // taken as received
    }
    const std::size_t take = NeededPayload(reply.type());
    std::copy_n(inflated.begin(), take, reply.bytes.begin() + kHeadBytes);
    // The length only grows. A 40-byte device reply that inflates to 66 bytes or more ends at 10 +
    // 66 = 76, just what ParseDeviceInfo asks for; one that inflates to 50 ends at 60 and is
    // refused there.
    reply.length = std::max(reply.length, kHeadBytes + std::min<std::size_t>(take, inflatedLength));
}

std::string DeviceName(std::span<const uint8_t> payload) {
    const auto field = payload.first(kNameBytes);
    // A name that fills all 32 bytes has no zero; find then returns the end and the whole field is
    // used.
    const auto end = std::find(field.begin(), field.end(), 0);
    std::string name(field.begin(), end);
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

// The model code as the device's power-over-Ethernet variant makes it.
uint8_t RemapModel(uint8_t model, uint8_t poe) {
    // This is one lookup, not a chain: with poe 0, model 21 becomes 22 and is not mapped on to 23.
    // With poe 1 the same 21 becomes 24.
    switch (poe) {
        case 0:
            switch (model) {
                case 21:
                    return 22;
                case 22:
                    return 23;
                case 23:
                    return 25;
                case 24:
                    return 26;
                default:
                    return model;  // 19 and 20 stay
            }
        case 1:
            switch (model) {
                case 19:
                    return 21;
                case 21:
                    return 24;
                case 23:
                    return 27;
                default:
                    DebugTraceFormat("LAN search: PoE model code %d kept\r\n", model);
                    return model;
            }
        case 2:
            return model;
        default:
            DebugTraceFormat("LAN search: unknown PoE value %d\r\n", poe);
            return model;
    }
}

uint16_t BigEndian16(std::span<const uint8_t> bytes, std::size_t offset) {
    ByteReader reader(bytes.subspan(offset, 2));
    uint16_t value = 0;
    reader.be16(value);
    return value;
}

}  // namespace

std::string DiscoveredDevice::AddressText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    return text;
}

LanDiscovery::LanDiscovery(MessageBoxService* messageBoxes, Options options)
    : messageBoxes_(messageBoxes), options_(options) {}

LanDiscovery::~LanDiscovery() {
    Stop();
}

int LanDiscovery::Start() {
    // The previous thread has to be joined first: assigning to a joinable std::thread ends the
    // program, and the old thread could still add to the cleared table.
    Stop();
    {
        std::lock_guard lock(tableLock_);
        devices_.clear();
    }
    // Set before the thread starts, since its loop ends as soon as the flag is not 1.
    runFlag_ = 1;
    try {
        thread_ = std::thread([this] { UDPServerThreadProc(); });
    } catch (const std::system_error&) {
        runFlag_ = 0;
        DebugTrace("Create UDPServer Thread Failed.");
        return 0;
    }
    // Sent on the calling thread, which sleeps searchPause after each of the three sends, so Start
    // returns only after them. The 1 returned means the thread was created, not that its socket
    // opened.
    BroadcastSearch(3);
    return 1;
}

void LanDiscovery::Stop() {
    runFlag_ = 0;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::array<uint8_t, LanDiscovery::kPacketBytes> LanDiscovery::BuildPacket(uint8_t type,
                                                                          const MacAddress& mac) {
    std::array<uint8_t, kPacketBytes> packet{};
    std::copy(mac.begin(), mac.end(), packet.begin());
    packet[6] = 0;  // a request
    packet[7] = type;
    packet[8] = 0xFF;
    // The complement is computed as an int, so the cast keeps its low eight bits: type 3 gives
    // 0xFC.
    packet[9] = static_cast<uint8_t>(~type);
    return packet;
}

int LanDiscovery::BroadcastSearch(int sends) {
    // Uses a socket of its own, so a search does not depend on the receiver's socket_. The result
    // is 0 only when the setup fails; the outcome of the sends is not reported.
    auto socket = platform::UdpSocket::open();
    if (!socket || !socket->setNonBlocking(true) || !socket->setBroadcast(true)) {
        return 0;
    }
    MacAddress everyone;
    everyone.fill(0xFF);
    const auto packet = BuildPacket(kTypeDevice, everyone);
    const platform::Ipv4Endpoint to{options_.broadcastAddress, options_.port};
    for (int i = 0; i < sends; ++i) {
        socket->sendTo(packet, to);
        std::this_thread::sleep_for(options_.searchPause);
    }
    return 1;
}

int LanDiscovery::SendAck(int type, const MacAddress& mac) {
    if ((type != kTypeAddress && type != kTypeDevice) || !socket_.isOpen()) {
        return 0;
    }
    const auto packet = BuildPacket(static_cast<uint8_t>(type), mac);
    return socket_.sendTo(packet, {options_.broadcastAddress, options_.port}) ==
                   static_cast<long>(packet.size())
               ? 1
               : 0;
}

void LanDiscovery::Dispatch(std::span<const uint8_t> datagram) {
    ReplyBuffer reply(datagram);
    if (reply.length < kHeadBytes || reply.direction() != kReply ||
        (reply.type() != kTypeDevice && reply.type() != kTypeAddress)) {
        return;
    }
    InflateMarkedPayload(reply);
    const std::span<const uint8_t> taken(reply.bytes.data(), reply.length);
    if (reply.type() == kTypeDevice) {
        // The result is also 1 for a known device and for a full table, so address requests follow
        // every accepted device reply, not only those from new devices.
        if (ParseDeviceInfo(taken) == 1) {
            for (int i = 0; i < 3; ++i) {
                SendAck(kTypeAddress, reply.mac());
            }
        }
        return;
    }
    UpdateAddress(taken);
}

int LanDiscovery::ParseDeviceInfo(std::span<const uint8_t> datagram) {
    const ReplyBuffer reply(datagram);
    const auto payload = reply.payload();
    // The minimum of 10 + 66 = 76 bytes covers payload offset 65, the highest one read below.
    if (reply.length < kHeadBytes + kDeviceInfoBytes || reply.direction() != kReply ||
        reply.type() != kTypeDevice || payload[kRecordKindOffset] != kDeviceRecordKind) {
        return 0;
    }
    const MacAddress mac = reply.mac();
    std::lock_guard lock(tableLock_);
    auto device = std::find_if(devices_.begin(), devices_.end(),
                               [&](const DiscoveredDevice& d) { return d.mac == mac; });
    if (device == devices_.end()) {
        if (static_cast<int>(devices_.size()) >= kMaxDevices) {
            return 1;  // the table is full: further devices are not recorded
        }
        devices_.push_back({});
        // push_back may move the storage and invalidate the iterator, so it is taken anew from the
        // end.
        device = devices_.end() - 1;
        device->mac = mac;
    }
    // A repeated reply overwrites these fields in place, while the ports from an earlier address
    // reply stay.
    device->name = DeviceName(payload);
    std::copy_n(payload.begin() + kAddressOffset, device->address.size(), device->address.begin());
    device->brand = payload[kBrandOffset];
    device->deviceByte = payload[kDeviceByteOffset];
    device->modelKind = RemapModel(payload[kModelOffset], payload[kPoeOffset]);
    return 1;
}

void LanDiscovery::UpdateAddress(std::span<const uint8_t> datagram) {
    const ReplyBuffer reply(datagram);
    // The last field read ends at byte 10 + 80 + 1 = 91. A reply whose MAC is not in the table
    // changes nothing, so the device reply has to come first.
    if (reply.length < kHeadBytes + kAddressByteOffset + 1) {
        return;
    }
    const auto payload = reply.payload();
    const MacAddress mac = reply.mac();
    std::lock_guard lock(tableLock_);
    for (DiscoveredDevice& device : devices_) {
        if (device.mac == mac) {
            device.secondPort = BigEndian16(payload, kSecondPortOffset);
            device.webPort = BigEndian16(payload, kWebPortOffset);
            device.addressByte = payload[kAddressByteOffset];
        }
    }
}

std::vector<DiscoveredDevice> LanDiscovery::Devices() const {
    // The copy is made under the lock, so the caller can walk it while the receiver thread goes
    // on.
    std::lock_guard lock(tableLock_);
    return devices_;
}

int LanDiscovery::Count() const {
    std::lock_guard lock(tableLock_);
    return static_cast<int>(devices_.size());
}

void LanDiscovery::Message(const std::string& text) const {
    if (messageBoxes_ != nullptr) {
        messageBoxes_->show(text, {}, MessageBoxButtons::Ok);
    }
}

bool LanDiscovery::OpenReceiveSocket() {
    auto socket = platform::UdpSocket::open();
    if (!socket) {
        Message("Socket Error, Error Code = " + std::to_string(errno));
        return false;
    }
    // This has to come before bind to take effect. A failure here is only reported, while a
    // failure in the later steps ends the thread.
    if (!socket->setReuseAddress(true)) {
        Message("Set Reuse ERROR!");
    }
    if (!socket->bind({0, options_.port})) {
        Message("Socket Error, Error Code = " + std::to_string(errno));
        return false;
    }
    if (!socket->setNonBlocking(true)) {
        Message("IO CTL ERROR!");
        return false;
    }
    if (!socket->setBroadcast(true)) {
        Message("Set Socket Option ERROR!");
        return false;
    }
    // Handed over last, so SendAck's isOpen check fails until the socket is fully set up.
    socket_ = std::move(*socket);
    return true;
}

void LanDiscovery::UDPServerThreadProc() {
    if (!OpenReceiveSocket()) {
        return;
    }
    std::array<uint8_t, kMaxReplyBytes> buffer{};
    // The flag is read between receives, so Stop's join waits for the receive or Dispatch in
    // progress.
    while (runFlag_ == 1) {
        const auto received =
            socket_.receiveFrom(buffer, static_cast<int>(options_.receivePoll.count()));
        if (received) {
            Dispatch(std::span<const uint8_t>(buffer.data(), received->size));
        }
    }
    socket_.close();
}

LanDiscovery& TheLanDiscovery() {
    // Built on the first call and destroyed at normal program exit, where the destructor joins a
    // receiver that is still running.
    static LanDiscovery discovery;
    return discovery;
}

}  // namespace ws
