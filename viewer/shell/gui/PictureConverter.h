#pragma once

#include <cstdint>

#include "viewer/shell/TilePictureOutput.h"

struct SwsContext;

namespace ws {

// Converts one YUV picture into 32-bit RGB (QImage::Format_RGB32 layout) at any target size
// with one swscale call, straight into the caller's buffer. The context is cached and only
// rebuilt when the picture's size or format or the target size change, so a stream of one
// size shown at one size allocates nothing per picture.
//
// Same size and larger targets use fast bilinear scaling. Smaller targets use the area
// filter: fast bilinear places its samples off the centre of what a target pixel covers once
// it shrinks more than a little (colour fringes at every edge). A target at most half the
// picture's height reads every k-th line only (k = picture height / target height, through
// the line sizes), so the lines that the target has no room for are not scaled across first:
// that alone costs as much as the rest of the conversion.
class PictureConverter {
  public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // False when the format is not a planar 8-bit YUV format, the planes are missing or
    // shorter than the width, or a size is not positive.
    bool Convert(const PicturePlanes& picture, int width, int height, int pixelFormat,
                 uint8_t* destination, int destinationStride, int targetWidth, int targetHeight);
    // At the picture's own size.
    bool Convert(const PicturePlanes& picture, int width, int height, int pixelFormat,
                 uint8_t* destination, int destinationStride) {
        return Convert(picture, width, height, pixelFormat, destination, destinationStride, width,
                       height);
    }

    // Every how many lines the conversion reads for a picture of `height` shown `targetHeight`
    // lines high.
    static int LineStep(int height, int targetHeight);

    static bool IsJpegFormat(int pixelFormat);     // YUVJ420P, YUVJ422P
    static bool IsDecodedFormat(int pixelFormat);  // YUVJ420P, YUV420P

    // Contexts made so far (a new size or format makes one).
    int ContextsMade() const { return contextsMade_; }

  private:
    bool Prepare(int width, int readHeight, int pixelFormat, int targetWidth, int targetHeight,
                 bool shrinks);

    SwsContext* context_ = nullptr;
    int width_ = 0;
    int readHeight_ = 0;
    int format_ = -1;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
    bool shrinks_ = false;
    int contextsMade_ = 0;
};

}  // namespace ws
