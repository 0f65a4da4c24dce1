#pragma once

#include <cstdint>
#include <memory>

#include "viewer/shell/TilePictureOutput.h"
#include "viewer/shell/gui/AreaShrink.h"
#include "viewer/shell/gui/YuvToRgb.h"

struct SwsContext;

namespace ws {

// Converts one YUV picture into 32-bit RGB (QImage::Format_RGB32 layout) at any target size,
// straight into the caller's buffer. The set-up is cached and only made again when the
// picture's size or format or the target size change, so a stream of one size shown at one
// size allocates nothing per picture.
//
// With AVX2, YuvToRgb does the conversion to RGB: of the picture itself at its own size, and
// otherwise of YUV planes of the target's size that the picture is scaled into first
// (swscale's scaled output to RGB is plain C, and costs more than both steps together). A
// picture two or four times as wide as the target, and at least as high, is shrunk into them
// by AreaShrink (at about a quarter of swscale's cost), any other by swscale. The planes are
// kept with the set-up. Without AVX2 (and for 4:4:4) one swscale call scales and converts.
//
// In swscale, same size and larger targets use fast bilinear scaling. Smaller targets use the
// area filter: fast bilinear places its samples off the centre of what a target pixel covers
// once it shrinks more than a little (colour fringes at every edge). A target at most half the
// picture's height reads every k-th line only (k = picture height / target height, through
// the line sizes), so the lines that the target has no room for are not scaled across first:
// that alone costs as much as the rest of the conversion.
class PictureConverter {
  public:
    // `vectorPath` false: swscale alone, as without AVX2 (tests compare the two).
    explicit PictureConverter(bool vectorPath = YuvToRgb::Available()) : vectorPath_(vectorPath) {}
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

    // Conversions set up so far (a new size or format sets one up).
    int ContextsMade() const { return contextsMade_; }

  private:
    // How a set-up converts.
    enum class Path {
        Direct,        // YuvToRgb at the picture's size
        ShrinkPlanes,  // AreaShrink into planes_, then YuvToRgb
        ToPlanes,      // swscale into planes_, then YuvToRgb
        Swscale,       // swscale alone
    };
    struct Setup {
        int width = 0;
        int readHeight = 0;
        int format = -1;
        int targetWidth = 0;
        int targetHeight = 0;
        bool shrinks = false;
        Path path = Path::Swscale;
        bool operator==(const Setup&) const = default;
    };
    // The tile-sized YUV 4:2:0 planes that the ToPlanes path scales into.
    struct Planes {
        std::unique_ptr<uint8_t, void (*)(void*)> memory{nullptr, nullptr};
        uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
        int lineSize[4] = {0, 0, 0, 0};
    };
    bool Prepare(const Setup& setup);
    Path PathFor(int layout, int width, int readHeight, int targetWidth, int targetHeight) const;
    bool MakePlanes(int width, int height);

    bool vectorPath_;
    SwsContext* context_ = nullptr;
    Setup setup_;
    bool prepared_ = false;
    Planes planes_;
    AreaShrink lumaShrink_;
    AreaShrink chromaShrink_;
    int contextsMade_ = 0;
};

}  // namespace ws
