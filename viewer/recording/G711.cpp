/*
 * Expands A-law bytes to linear samples by arithmetic, without a lookup table.
 */
#include "viewer/recording/G711.h"

namespace ws::recording {

int16_t AlawToLinear(uint8_t alaw) {
    const int a = alaw ^ 0x55;
    const int exponent = (a >> 4) & 0x07;
    int magnitude = (a & 0x0F) << 4;
    if (exponent == 0) {
        magnitude += 8;
    } else {
        // For 0xAA, a is 0xFF, exponent 7 and magnitude 240, giving (240 + 264) << 6 = 32256.
        magnitude = (magnitude + 0x108) << (exponent - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

void AlawToLinear(const uint8_t* in, size_t count, int16_t* out) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = AlawToLinear(in[i]);
    }
}

}  // namespace ws::recording
