#pragma once

#include <cstddef>
#include <cstdint>

namespace ws::recording {

// ITU-T G.711 A-law to 16-bit linear.
int16_t AlawToLinear(uint8_t alaw);
void AlawToLinear(const uint8_t* in, size_t count, int16_t* out);

}  // namespace ws::recording
