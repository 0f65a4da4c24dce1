#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The request framing inside both HTTP connections of a tunnel:
//   code (1) | length (2, big-endian) | data (length bytes, at most 2048)
// Codes with bit 6 (0x40) set are one byte: no length, no data.
namespace ws::ovrac {

enum TunnelRequestCode : uint8_t {
    TUNNEL_OPEN = 0x01,
    TUNNEL_DATA = 0x02,
    TUNNEL_PADDING = 0x03,
    TUNNEL_ERROR = 0x04,
    TUNNEL_DATA_VIDEO = 0x08,
    TUNNEL_DATA_CONTROL = 0x09,  // the control channel
    TUNNEL_PAD1 = 0x45,
    TUNNEL_CLOSE = 0x46,
    TUNNEL_DISCONNECT = 0x47,
};

inline constexpr size_t kTunnelMaxData = 2048;
inline constexpr uint8_t kTunnelNoLengthBit = 0x40;

inline constexpr bool TunnelCodeHasLength(uint8_t code) {
    return (code & kTunnelNoLengthBit) == 0;
}

// One request's bytes; empty when data is longer than 2048 bytes or a code without a length
// is given data.
std::vector<uint8_t> EncodeTunnelRequest(uint8_t code, std::span<const uint8_t> data = {});

// Reads the requests a relay sends, from bytes as they arrive (one at a time or many).
// Opening and padding requests (0x01, 0x03, 0x45) are skipped; a data request (0x02, 0x08,
// 0x09) is handed out whole; an error, close or disconnect (0x04, 0x46, 0x47), a length above
// 2048 or an unknown code ends the reading for good.
class TunnelRequestReader {
  public:
    enum class Event {
        NeedMore,     // every byte given was taken, no data request completed
        Data,         // a data request completed: code() and data()
        Closed,       // 0x04, 0x46 or 0x47
        TooLong,      // a length above 2048: length()
        UnknownCode,  // code()
    };

    // Takes bytes up to and including the end of the next event; consumed tells how many
    // were taken. After an event other than NeedMore and Data nothing more is taken.
    Event feed(std::span<const uint8_t> bytes, size_t& consumed);

    uint8_t code() const { return code_; }
    uint16_t length() const { return length_; }
    std::span<const uint8_t> data() const { return std::span(data_).first(received_); }
    bool ended() const { return ended_; }

  private:
    enum class Phase { Code, LengthHigh, LengthLow, Data };

    Event completeRequest();

    Phase phase_ = Phase::Code;
    uint8_t code_ = 0;
    uint16_t length_ = 0;
    size_t received_ = 0;
    bool ended_ = false;
    std::array<uint8_t, kTunnelMaxData> data_{};
};

}  // namespace ws::ovrac
