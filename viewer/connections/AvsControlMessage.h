#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ws {

// The message of the A/V control port: 415 bytes, or 418 for the older models
// (the same fields up to offset 346, user name and password three bytes later).
// The uint16 and uint32 fields are big-endian on the wire.
struct AvsControlMessage {
    enum class Variant { Standard, Old };  // 415 and 418 bytes
    static constexpr std::size_t kStandardSize = 415;
    static constexpr std::size_t kOldSize = 418;
    static constexpr std::size_t kTrailerSize = 4;  // read after each reply and ignored
    static constexpr std::size_t kNameFieldSize = 12;

    static constexpr uint8_t kLogin = 1;
    static constexpr uint8_t kDataPortKey = 4;
    static constexpr uint8_t AVS_MSG_ACK = 8;
    static constexpr uint8_t AVS_MSG_ADMIN_ACK = 12;

    uint8_t type = 0;
    uint8_t key = 0;
    // Bytes 2 to 5 as they travel; see the two address builders below.
    std::array<uint8_t, 4> addressField{};
    uint16_t port = 0;
    std::array<uint16_t, 4> wordsAt8{};
    std::array<uint16_t, 4> wordsAt17{};
    uint32_t valueAt25 = 0;
    std::array<std::array<uint16_t, 6>, 4> groups{};
    std::string user;      // at most 12 bytes are sent
    std::string password;  // at most 12 bytes are sent

    static std::size_t SizeOf(Variant variant) {
        return variant == Variant::Old ? kOldSize : kStandardSize;
    }
    // Camera address a1.a2.a3.a4 as the data-port key request carries it: a2 a1 a4 a3.
    static std::array<uint8_t, 4> DataPortKeyAddress(const std::array<uint8_t, 4>& dotted);
    // The same address as the login request carries it: a3 a4 a1 a2.
    static std::array<uint8_t, 4> LoginAddress(const std::array<uint8_t, 4>& dotted);

    std::vector<uint8_t> Encode(Variant variant) const;
    // nullopt unless exactly SizeOf(variant) bytes are given.
    static std::optional<AvsControlMessage> Decode(std::span<const uint8_t> bytes, Variant variant);
};

}  // namespace ws
