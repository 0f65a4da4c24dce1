/*
 * Builds STUN Binding Requests and turns received datagrams into StunMessage records. ParseStunMsg
 * first checks the sizes and the type, then walks the attributes, passing each known one to
 * parseAttribute, which stores it, skips it or returns the reason it is bad. Such a reason ends
 * the parse through reject, so a caller gets either a message or nullopt. Nothing is kept between
 * calls.
 */
#include "p2pclient/StunMsg.h"

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

namespace {

constexpr size_t kAddressValueLength = 8;
constexpr uint8_t kFamilyIpv4 = 1;
constexpr size_t kMinErrorCodeLength = 8;
constexpr size_t kErrorCodeHeadLength = 4;
constexpr size_t kMaxErrorReasonLength = 256;
// Together with the multiple-of-four check this lets through at most 40 bytes, which is 20
// attribute types.
constexpr size_t kMaxUnknownAttributesLength = 41;

bool isAcceptedType(uint16_t type) {
    switch (type) {
        case STUN_BINDING_REQUEST:
        case STUN_SHARED_SECRET_REQUEST:
        case STUN_BINDING_RESPONSE:
        case STUN_SHARED_SECRET_RESPONSE:
        case STUN_BINDING_ERROR_RESPONSE:
        case STUN_SHARED_SECRET_ERROR_RESPONSE:
            return true;
        default:
            return false;
    }
}

std::optional<StunMessage> reject(std::string* why, const std::string& reason) {
    LogMsgIf(LOG_PROTOCOL, "\n %s\n", reason.c_str());
    if (why)
        *why = reason;
    return std::nullopt;
}

// An address attribute's value; an empty text on success, else why not.
std::string readAddress(std::span<const uint8_t> value, platform::Ipv4Endpoint& out) {
    // The size check comes first so that the reads below cannot run short, which is why their
    // results are not tested. out is written only once the family has passed.
    if (value.size() != kAddressValueLength)
        return "Mapped address len != 8";
    ByteReader r(value);
    uint8_t pad = 0, family = 0;
    r.u8(pad);
    r.u8(family);
    if (family != kFamilyIpv4)
        return "We don't support address faily = " + std::to_string(family);
    r.be16(out.port);
    r.be32(out.address);
    return {};
}

bool parseUnknownAttributes(std::span<const uint8_t> value, StunMessage& out) {
    if (value.size() % 4 != 0 || value.size() > kMaxUnknownAttributesLength)
        return false;
    ByteReader r(value);
    // The loop ends when the reader has no two bytes left. An empty value passes and adds nothing;
    // four bytes add two types.
    for (uint16_t type = 0; r.be16(type);)
        out.unknownAttributes.push_back(type);
    return true;
}

std::optional<platform::Ipv4Endpoint>* addressSlot(uint16_t type, StunMessage& msg) {
    switch (type) {
        case STUN_MAPPED_ADDRESS:
            return &msg.mappedAddress;
        case STUN_SOURCE_ADDRESS:
            return &msg.sourceAddress;
        case STUN_CHANGED_ADDRESS:
            return &msg.changedAddress;
        case STUN_REFLECTED_FROM:
            return &msg.reflectedFrom;
        default:
            return nullptr;
    }
}

// Everything from 0x8000 up counts as known, so parseAttribute gets to skip it and the walk goes
// on; an unlisted type below that stops the walk.
bool isKnown(uint16_t type) {
    return type == STUN_MAPPED_ADDRESS || type == STUN_SOURCE_ADDRESS ||
           type == STUN_CHANGED_ADDRESS || type == STUN_MESSAGE_INTEGRITY ||
           type == STUN_ERROR_CODE || type == STUN_UNKNOWN_ATTRIBUTES ||
           type == STUN_REFLECTED_FROM || type >= STUN_FIRST_OPTIONAL;
}

// One attribute; an empty text when it was taken or skipped, else why the message is bad.
std::string parseAttribute(uint16_t type, std::span<const uint8_t> value, StunMessage& msg) {
    if (auto* slot = addressSlot(type, msg)) {
        platform::Ipv4Endpoint address;
        std::string bad = readAddress(value, address);
        // A bad value leaves the slot as it was. When an attribute comes twice, the later one
        // replaces the earlier.
        if (bad.empty())
            *slot = address;
        return bad;
    }
    switch (type) {
        case STUN_MESSAGE_INTEGRITY:
            return {};
        case STUN_ERROR_CODE:
            return parse_stun_error(value, msg) ? std::string() : "parse_stun_error failed";
        case STUN_UNKNOWN_ATTRIBUTES:
            return parseUnknownAttributes(value, msg) ? std::string()
                                                      : "bad UNKNOWN-ATTRIBUTES length";
        default:
            return {};
    }
}

}  // namespace

StunTransactionId NewStunTransactionId() {
    StunTransactionId id{};
    RandomBytes(id.data(), id.size());
    return id;
}

std::vector<uint8_t> BuildStunBindingRequest(const StunTransactionId& transactionId) {
    ByteWriter w(kStunHeaderLength);
    w.be16(STUN_BINDING_REQUEST).be16(0).bytes(transactionId.data(), transactionId.size());
    return w.take();
}

bool parse_stun_error(std::span<const uint8_t> value, StunMessage& out) {
    if (value.size() < kMinErrorCodeLength)
        return false;
    // Cannot wrap below zero, as at least 8 bytes are present. The longest reason accepted is 252
    // bytes, the last multiple of 4 below 256.
    const size_t reasonLength = value.size() - kErrorCodeHeadLength;
    if (reasonLength % 4 != 0 || reasonLength >= kMaxErrorReasonLength)
        return false;
    ByteReader r(value);
    uint16_t zero = 0;
    uint8_t errorClass = 0, number = 0;
    r.be16(zero);
    r.u8(errorClass);
    r.u8(number);
    // Only the low three bits of the class count: class 4 with number 20 gives 420.
    out.errorCode = (errorClass & 0x7) * 100 + number;
    r.text(out.errorReason, reasonLength);
    while (!out.errorReason.empty() && out.errorReason.back() == '\0')
        out.errorReason.pop_back();
    return !r.failed();
}

std::optional<StunMessage> ParseStunMsg(std::span<const uint8_t> datagram, std::string* why) {
    if (datagram.size() < kStunHeaderLength)
        return reject(why, "stun message shorter than its header");
    if (datagram.size() % 4 != 0)
        return reject(why, "Error .. should be divided by 4");
    ByteReader r(datagram);
    StunMessage msg;
    uint16_t length = 0;
    r.be16(msg.type);
    r.be16(length);
    r.bytes(msg.transactionId.data(), msg.transactionId.size());
    if (!isAcceptedType(msg.type))
        return reject(why, "unknown stun message type " + std::to_string(msg.type));
    // The length field leaves out the header: one address attribute takes 4 + 8 bytes, so the
    // field says 12 and the datagram must be 32 bytes long.
    if (size_t{length} + kStunHeaderLength != datagram.size())
        return reject(why, "stun length field does not match the datagram");
    while (!r.atEnd()) {
        uint16_t type = 0, valueLength = 0;
        std::span<const uint8_t> value;
        // No padding is skipped after a value, so its length alone decides where the next
        // attribute starts.
        if (!r.be16(type) || !r.be16(valueLength) || !r.view(value, valueLength))
            return reject(why, "stun attribute runs past the end");
        if (!isKnown(type)) {
            // A newer mandatory attribute ends the parse; what came before it stands.
            LogMsgIf(LOG_PROTOCOL, "\n Mandatory attribute! BUG ~ (0x%x)\n", type);
            break;
        }
        if (std::string bad = parseAttribute(type, value, msg); !bad.empty())
            return reject(why, bad);
    }
    return msg;
}

}  // namespace ws::ovrac
