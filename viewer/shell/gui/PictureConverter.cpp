#include "viewer/shell/gui/PictureConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace ws {
namespace {

// The full-range JPEG formats as their plain layout; the range is set separately.
AVPixelFormat LayoutOf(int format, bool& fullRange) {
    fullRange = false;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
            return static_cast<AVPixelFormat>(format);
        default:
            return AV_PIX_FMT_NONE;
    }
}

}  // namespace

PictureConverter::~PictureConverter() {
    sws_freeContext(context_);
}

bool PictureConverter::IsJpegFormat(int pixelFormat) {
    return pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P;
}

bool PictureConverter::IsDecodedFormat(int pixelFormat) {
    return pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUV420P;
}

bool PictureConverter::Convert(const PicturePlanes& picture, int width, int height, int pixelFormat,
                               uint8_t* destination, int destinationStride) {
    bool fullRange = false;
    const AVPixelFormat layout = LayoutOf(pixelFormat, fullRange);
    if (layout == AV_PIX_FMT_NONE || width <= 0 || height <= 0 || destination == nullptr ||
        destinationStride < width * 4) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (picture.data[i] == nullptr || picture.lineSize[i] <= 0) {
            return false;
        }
    }
    const int chromaWidth = layout == AV_PIX_FMT_YUV444P ? width : (width + 1) / 2;
    if (picture.lineSize[0] < width || picture.lineSize[1] < chromaWidth ||
        picture.lineSize[2] < chromaWidth) {
        return false;
    }
    if (context_ == nullptr || width != width_ || height != height_ || pixelFormat != format_) {
        context_ =
            sws_getCachedContext(context_, width, height, layout, width, height, AV_PIX_FMT_RGB32,
                                 SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (context_ == nullptr) {
            return false;
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(context_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                                 1 << 16, 1 << 16);
        width_ = width;
        height_ = height;
        format_ = pixelFormat;
    }
    uint8_t* const targets[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {destinationStride, 0, 0, 0};
    return sws_scale(context_, picture.data, picture.lineSize, 0, height, targets, strides) ==
           height;
}

}  // namespace ws
