#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ws {

// The 32-byte video parameter block of the JPEG-pull command protocol. Width and
// height are kept in host order; the other 28 bytes travel as received.
struct VideoParameterBlock {
    uint16_t width = 0;
    uint16_t height = 0;
    std::array<uint8_t, 28> rest{};

    bool operator==(const VideoParameterBlock&) const = default;
};

// The 120-byte message of the command connection (big-endian on the wire).
struct AvsCommandMessage {
    static constexpr std::size_t kSize = 120;
    static constexpr std::size_t kLoginAreaSize = 36;
    static constexpr uint32_t kLogin = 1;
    static constexpr uint32_t kFrameRequest = 14;
    static constexpr uint32_t kLoginRefused = 99;

    uint32_t type = 0;
    std::array<uint8_t, kLoginAreaSize> loginArea{};
    VideoParameterBlock video;
    int8_t modelKind = 0;   // login reply only
    int8_t vendorCode = 0;  // login reply only

    // User name cut to 35 bytes, one zero byte, then as much of the password as fits.
    static std::array<uint8_t, kLoginAreaSize> MakeLoginArea(std::string_view user,
                                                             std::string_view password);
    // Splits a login area back into user name and password (each up to its zero byte).
    static void SplitLoginArea(const std::array<uint8_t, kLoginAreaSize>& area, std::string& user,
                               std::string& password);

    std::vector<uint8_t> Encode() const;
    // nullopt unless exactly kSize bytes are given.
    static std::optional<AvsCommandMessage> Decode(std::span<const uint8_t> bytes);
};

}  // namespace ws
