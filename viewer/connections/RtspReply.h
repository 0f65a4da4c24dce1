#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ws {

// What the RTSP client takes from one reply head (the lines up to the blank line).
struct RtspReplyHead {
    static constexpr std::size_t kMaxBodyLength = 65536;
    bool ok = false;                     // status line "RTSP/1.0 200 ..."
    std::optional<std::string> session;  // the rest of the "Session:" line, parameters included
    std::size_t contentLength = 0;
    bool lengthValid = true;  // false for a Content-Length that is not a number or too large
};

// Header names are matched without case; a line ends at CR LF or LF.
RtspReplyHead ParseRtspReplyHead(std::string_view head);

// The value of the first header line of that name (without case), trimmed.
std::optional<std::string> FindHeaderValue(std::string_view head, std::string_view name);

// Base64 as the cameras write their parameter sets: every character outside the standard
// alphabet ('=' included) is skipped. decodedLength always receives the full decoded
// length; the result is true when it fits in output (null output: false, length only).
bool DecodeBase64(std::string_view text, uint8_t* output, std::size_t capacity,
                  std::size_t& decodedLength);

// The H.264 parameter sets of an SDP body's "sprop-parameter-sets=" attribute.
struct H264ParameterSets {
    static constexpr std::size_t kCapacity = 128;
    std::string spsText;
    std::string ppsText;
    std::array<uint8_t, kCapacity> sps{};
    std::array<uint8_t, kCapacity> pps{};
    std::size_t spsLength = 0;  // 0 when absent or larger than the capacity
    std::size_t ppsLength = 0;
};

// Empty sets when the attribute is missing.
H264ParameterSets ParseSpropParameterSets(std::string_view sdp);

}  // namespace ws
