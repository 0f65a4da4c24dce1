/*
 * Rewrites a GSM frame in place by reading each parameter from a copy with one bit order and
 * writing it back with the other. A shared width table drives both sides, so reader and writer
 * stay in step.
 */
#include "viewer/connections/GsmFrameRepack.h"

#include <array>
#include <cstring>

namespace ws {
namespace {

constexpr int kParameterCount = 76;

// Bit widths of the parameters in their standard order.
constexpr std::array<int, kParameterCount> ParameterWidths() {
    // Fills 8 + 4 x 17 = 76 entries, in sum 36 + 4 x 56 = 260 bits. As kWidths is constexpr,
    // running past the array would fail to compile.
    std::array<int, kParameterCount> widths{};
    constexpr int larc[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    int n = 0;
    for (int w : larc) {
        widths[n++] = w;
    }
    for (int sub = 0; sub < 4; ++sub) {
        widths[n++] = 7;  // Nc
        widths[n++] = 2;  // bc
        widths[n++] = 2;  // Mc
        widths[n++] = 6;  // xmaxc
        for (int i = 0; i < 13; ++i) {
            widths[n++] = 3;  // xMc
        }
    }
    return widths;
}

constexpr auto kWidths = ParameterWidths();

class MsbFirstReader {
  public:
    explicit MsbFirstReader(const uint8_t* bytes) : bytes_(bytes) {}
    unsigned Read(int width) {
        unsigned value = 0;
        for (int i = 0; i < width; ++i, ++bit_) {
            const unsigned b = (bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1U;
            value = (value << 1) | b;
        }
        return value;
    }
    void Skip(int bits) { bit_ += bits; }

  private:
    const uint8_t* bytes_;
    int bit_ = 0;
};

class LsbFirstWriter {
  public:
    explicit LsbFirstWriter(uint8_t* bytes) : bytes_(bytes) {}
    void Write(unsigned value, int width) {
        for (int i = 0; i < width; ++i, ++bit_) {
            if ((value >> i) & 1U) {
                // Only one bits are written, so the target has to be zeroed beforehand. The first
                // parameter, 6 bits wide, fills bits 0 to 5 of byte 0, and the next one starts at
                // bit 6.
                bytes_[bit_ / 8] = static_cast<uint8_t>(bytes_[bit_ / 8] | (1U << (bit_ % 8)));
            }
        }
    }

  private:
    uint8_t* bytes_;
    int bit_ = 0;
};

}  // namespace

void GsmFrameRepack(uint8_t* frame) {
    if (frame == nullptr) {
        return;
    }
    uint8_t source[kGsmFrameBytes];
    std::memcpy(source, frame, sizeof source);
    std::memset(frame, 0, kGsmFrameBytes);
    MsbFirstReader reader(source);
    reader.Skip(4);  // signature
    LsbFirstWriter writer(frame);
    for (int width : kWidths) {
        writer.Write(reader.Read(width), width);
    }
}

}  // namespace ws
