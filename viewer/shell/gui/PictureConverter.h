#pragma once

#include <cstdint>

#include "viewer/shell/TilePictureOutput.h"

struct SwsContext;

namespace ws {

// Converts one YUV picture at its own size into 32-bit RGB (QImage::Format_RGB32 layout)
// with swscale. The context is cached and only rebuilt when size or format change, so a
// stream of one size allocates nothing per picture.
class PictureConverter {
  public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // False when the format is not a planar 8-bit YUV format or the planes are missing.
    bool Convert(const PicturePlanes& picture, int width, int height, int pixelFormat,
                 uint8_t* destination, int destinationStride);

    static bool IsJpegFormat(int pixelFormat);     // YUVJ420P, YUVJ422P
    static bool IsDecodedFormat(int pixelFormat);  // YUVJ420P, YUV420P

  private:
    SwsContext* context_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
};

}  // namespace ws
