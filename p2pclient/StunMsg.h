#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/UdpSocket.h"

// Classic STUN (RFC 3489) messages, binding only. All fields are big-endian:
//   type (2) | length of the attributes (2) | transaction id (16) | attributes
//   attribute: type (2) | length (2) | value
//   address value: 0 (1) | family (1, 1 = IPv4) | port (2) | address (4)
namespace ws::ovrac {

inline constexpr size_t kStunHeaderLength = 20;
inline constexpr size_t kStunTransactionIdLength = 16;

enum StunMsgType : uint16_t {
    STUN_BINDING_REQUEST = 0x0001,
    STUN_SHARED_SECRET_REQUEST = 0x0002,
    STUN_BINDING_RESPONSE = 0x0101,
    STUN_SHARED_SECRET_RESPONSE = 0x0102,
    STUN_BINDING_ERROR_RESPONSE = 0x0111,
    STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
};

enum StunAttribute : uint16_t {
    STUN_MAPPED_ADDRESS = 0x0001,
    STUN_SOURCE_ADDRESS = 0x0004,
    STUN_CHANGED_ADDRESS = 0x0005,
    STUN_MESSAGE_INTEGRITY = 0x0008,
    STUN_ERROR_CODE = 0x0009,
    STUN_UNKNOWN_ATTRIBUTES = 0x000A,
    STUN_REFLECTED_FROM = 0x000B,
    STUN_FIRST_OPTIONAL = 0x8000,
};

using StunTransactionId = std::array<uint8_t, kStunTransactionIdLength>;

// What a parsed message carries. Addresses are in host byte order.
struct StunMessage {
    uint16_t type = 0;
    StunTransactionId transactionId{};
    std::optional<platform::Ipv4Endpoint> mappedAddress;
    std::optional<platform::Ipv4Endpoint> sourceAddress;
    std::optional<platform::Ipv4Endpoint> changedAddress;
    std::optional<platform::Ipv4Endpoint> reflectedFrom;
    int errorCode = 0;  // class x 100 + number, from ERROR-CODE
    std::string errorReason;
    std::vector<uint16_t> unknownAttributes;
};

// A fresh transaction id from getrandom().
StunTransactionId NewStunTransactionId();

// The 20-byte Binding Request: type 0x0001, length 0, the transaction id, no attributes.
std::vector<uint8_t> BuildStunBindingRequest(const StunTransactionId& transactionId);

// Parses a received datagram. nullopt, with the reason in *why when given (and logged),
// when the message is shorter than 20 bytes, of another type, its length field plus 20
// differs from the datagram length, the datagram length is not a multiple of 4, an
// attribute runs past the end, an address attribute is not 8 bytes of family 1, an error
// attribute is malformed. Attributes from 0x8000 up and MESSAGE-INTEGRITY are skipped; an
// unknown attribute below 0x8000 ends the parse, keeping what was read before it.
std::optional<StunMessage> ParseStunMsg(std::span<const uint8_t> datagram,
                                        std::string* why = nullptr);

// ERROR-CODE value: at least 8 bytes (0, 0, class, number, reason), reason length a
// multiple of 4 and below 256. false when malformed.
bool parse_stun_error(std::span<const uint8_t> value, StunMessage& out);

}  // namespace ws::ovrac
