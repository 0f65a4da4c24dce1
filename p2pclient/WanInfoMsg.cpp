/*
 * Builds the scrambled WAN-information and STUN-list requests and reads their answers. Both
 * requests share buildRequest and differ only in opcode and length. Both parsers check the size
 * first, then unscramble the caller's buffer in place and compare header fields before reading the
 * payload, so a datagram can be parsed only once.
 */
#include "p2pclient/WanInfoMsg.h"

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "p2pclient/P2PMsg.h"

namespace ws::ovrac {

namespace {

constexpr size_t kOffWanAddress = 6;
constexpr size_t kOffListCount = 6;
constexpr size_t kOffListAddresses = 7;

std::vector<uint8_t> buildRequest(uint8_t key, uint8_t sequence, uint8_t opcode, size_t length) {
    P2PMsgHeader h;
    h.key = key;
    h.length = static_cast<uint8_t>(length);
    h.sequence = sequence;
    h.opcode = opcode;
    h.version = kOvracVersion;
    h.role = ROLE_OVRAC;
    // Bytes 6 on are zero: the header's identifier and osr_id fields stay empty.
    ByteWriter w(length);
    w.bytes(WriteP2PMsgHeader(h));
    // The padding brings the message to its full length before EncryptPkt sees it. The length must
    // not be below the header's size, since the subtraction is unsigned, and must fit the header's
    // one length byte, as 28 and 52 do.
    w.zeros(length - w.size());
    std::vector<uint8_t> msg = w.take();
    EncryptPkt(msg);
    return msg;
}

}  // namespace

std::vector<uint8_t> BuildWanInfoRequest(uint8_t key, uint8_t sequence) {
    return buildRequest(key, sequence, WAN_INFO_REQ_OP, kWanInfoMsgLength);
}

std::vector<uint8_t> BuildStunListRequest(uint8_t key, uint8_t sequence) {
    return buildRequest(key, sequence, STUN_LIST_REQ_OP, kStunListMsgLength);
}

std::optional<platform::Ipv4Endpoint> ParseWanInfoReply(std::span<uint8_t> datagram,
                                                        uint8_t sequence) {
    if (datagram.size() < kOffWanAddress + 6 + kTrailerLength || DecryptPkt(datagram) != 0)
        return std::nullopt;
    const auto h = ReadP2PMsgHeader(datagram);
    if (!h || h->sequence != sequence || h->opcode != WAN_INFO_RESP_OP || h->role != ROLE_P2PD)
        return std::nullopt;
    ByteReader r(datagram);
    r.skip(kOffWanAddress);
    platform::Ipv4Endpoint wan;
    r.be32(wan.address);
    r.be16(wan.port);
    if (r.failed())
        return std::nullopt;
    return wan;
}

std::optional<std::vector<uint32_t>> ParseStunListReply(std::span<uint8_t> datagram) {
    if (datagram.size() < kHeaderLength + kTrailerLength || DecryptPkt(datagram) != 0)
        return std::nullopt;
    const auto h = ReadP2PMsgHeader(datagram);
    if (!h || h->opcode != STUN_LIST_RESP_OP)
        return std::nullopt;
    // The trailer is cut off so that its bytes can't be taken for an address.
    ByteReader r(datagram.first(datagram.size() - kTrailerLength));
    r.skip(kOffListCount);
    uint8_t count = 0;
    r.u8(count);
    std::vector<uint32_t> addresses;
    // The list ends at the sender's count, at the cap or at the last whole address: a count of 5
    // with 10 bytes left gives two addresses.
    for (uint32_t a = 0; addresses.size() < count && addresses.size() < kMaxListedStunServers &&
                         r.remaining() >= 4 && r.be32(a);) {
        addresses.push_back(a);
    }
    return addresses;
}

}  // namespace ws::ovrac
