#pragma once

#include <cstdint>

#include "viewer/shell/TilePictureOutput.h"

namespace ws {

// Planar 8-bit YUV with half-width chroma (4:2:0 or 4:2:2), ITU-R BT.601, to 32-bit RGB
// (QImage::Format_RGB32 layout) at the same size, sixteen pixels a step with AVX2: about
// half the instructions of swscale's unscaled SSSE3 conversion.
//
// The arithmetic is 16-bit fixed point with six fractional bits; the columns after the last
// whole step take the same arithmetic one pixel at a time, so the result does not depend on
// the width. Reads only inside the planes: `width` luma and (width + 1) / 2 chroma bytes a
// line.
class YuvToRgb {
  public:
    // The processor runs AVX2.
    static bool Available();

    // `chromaShift` 1: a chroma line serves two picture lines (4:2:0); 0: one (4:2:2).
    // `fullRange`: Y and chroma span 0-255 (the JPEG formats), else 16-235 and 16-240.
    // Needs Available().
    static void Convert(const PicturePlanes& picture, int width, int height, int chromaShift,
                        bool fullRange, uint8_t* destination, int destinationStride);
};

}  // namespace ws
