#include "viewer/shell/gui/PictureConverter.h"

#include <algorithm>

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

int PictureConverter::LineStep(int height, int targetHeight) {
    if (height <= 0 || targetHeight <= 0) {
        return 1;
    }
    return std::max(1, height / targetHeight);
}

bool PictureConverter::Prepare(int width, int readHeight, int pixelFormat, int targetWidth,
                               int targetHeight, bool shrinks) {
    if (context_ != nullptr && width == width_ && readHeight == readHeight_ &&
        pixelFormat == format_ && targetWidth == targetWidth_ && targetHeight == targetHeight_ &&
        shrinks == shrinks_) {
        return true;
    }
    bool fullRange = false;
    const AVPixelFormat layout = LayoutOf(pixelFormat, fullRange);
    sws_freeContext(context_);
    context_ =
        sws_getContext(width, readHeight, layout, targetWidth, targetHeight, AV_PIX_FMT_RGB32,
                       shrinks ? SWS_AREA : SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context_ == nullptr) {
        format_ = -1;
        return false;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(context_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
    width_ = width;
    readHeight_ = readHeight;
    format_ = pixelFormat;
    targetWidth_ = targetWidth;
    targetHeight_ = targetHeight;
    shrinks_ = shrinks;
    ++contextsMade_;
    return true;
}

bool PictureConverter::Convert(const PicturePlanes& picture, int width, int height, int pixelFormat,
                               uint8_t* destination, int destinationStride, int targetWidth,
                               int targetHeight) {
    bool fullRange = false;
    const AVPixelFormat layout = LayoutOf(pixelFormat, fullRange);
    if (layout == AV_PIX_FMT_NONE || width <= 0 || height <= 0 || targetWidth <= 0 ||
        targetHeight <= 0 || destination == nullptr || destinationStride < targetWidth * 4) {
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
    // Reading every step-th line of each plane keeps chroma with its luma: read chroma line i
    // is picture chroma line i x step, the one of picture line 2i x step, which is read luma
    // line 2i, as 4:2:0 pairs them. The last line read is below the picture's height.
    const int step = LineStep(height, targetHeight);
    const int readHeight = height / step;
    const bool shrinks = targetWidth < width || targetHeight < height;
    if (!Prepare(width, readHeight, pixelFormat, targetWidth, targetHeight, shrinks)) {
        return false;
    }
    const int lineSizes[4] = {picture.lineSize[0] * step, picture.lineSize[1] * step,
                              picture.lineSize[2] * step, 0};
    uint8_t* const targets[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {destinationStride, 0, 0, 0};
    return sws_scale(context_, picture.data, lineSizes, 0, readHeight, targets, strides) ==
           targetHeight;
}

}  // namespace ws
