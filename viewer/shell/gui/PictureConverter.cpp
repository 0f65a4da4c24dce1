/*
 * Turns a planar YUV picture into 32-bit RGB by one of four paths. Convert checks the input, works
 * out which lines to read and asks PathFor for the path, then Prepare builds or reuses what that
 * path needs, and only then are pixels touched. The swscale context, the planes and the two
 * shrinkers all belong to the one cached set-up, so calls on the same converter must not overlap.
 * The path is part of the cache key and must therefore be chosen before Prepare.
 */
#include "viewer/shell/gui/PictureConverter.h"

#include <algorithm>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace ws {
namespace {

// The full-range JPEG formats as their plain layout; the range is set separately.
AVPixelFormat LayoutOf(int format, bool& fullRange) {
    // Written on every route, so the caller's flag is defined even when the format is refused with
    // AV_PIX_FMT_NONE.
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
    // sws_freeContext accepts null, which is what the Direct and ShrinkPlanes paths leave here.
    // The planes free themselves through their av_free deleter.
    sws_freeContext(context_);
}

// Narrower than what Convert takes: YUVJ444P converts too but is not counted here.
bool PictureConverter::IsJpegFormat(int pixelFormat) {
    return pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P;
}

bool PictureConverter::IsDecodedFormat(int pixelFormat) {
    return pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUV420P;
}

int PictureConverter::LineStep(int height, int targetHeight) {
    // The result is at least 1 for any input, so a caller can divide by it.
    if (height <= 0 || targetHeight <= 0) {
        return 1;
    }
    // 1080 lines shown 270 high give 4, shown 400 high give 2. Shown 1200 high the division gives
    // 0, which is raised to 1.
    return std::max(1, height / targetHeight);
}

bool PictureConverter::MakePlanes(int width, int height) {
    // Rounds up to a multiple of 64: a width of 355 gives lines of 384 bytes, and its 178 chroma
    // samples give 192.
    const auto aligned = [](int bytes) { return (bytes + 63) & ~63; };
    const int lumaLine = aligned(width);
    const int chromaLine = aligned((width + 1) / 2);
    const std::size_t lumaBytes = static_cast<std::size_t>(lumaLine) * height;
    // Chroma is rounded up in both directions, so the last column and line of an odd size still
    // have their sample.
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaLine) * ((height + 1) / 2);
    // All three planes lie in one block, which replaces and frees the previous one. If the
    // allocation fails, the data pointers are stale, but prepared_ is already false, so no later
    // Convert uses them before new planes are made.
    planes_.memory = {static_cast<uint8_t*>(av_malloc(lumaBytes + 2 * chromaBytes + 64)), av_free};
    uint8_t* base = planes_.memory.get();
    if (base == nullptr) {
        return false;
    }
    planes_.data[0] = base;
    planes_.data[1] = base + lumaBytes;
    planes_.data[2] = base + lumaBytes + chromaBytes;
    planes_.lineSize[0] = lumaLine;
    planes_.lineSize[1] = chromaLine;
    planes_.lineSize[2] = chromaLine;
    return true;
}

PictureConverter::Path PictureConverter::PathFor(int layout, int width, int readHeight,
                                                 int targetWidth, int targetHeight) const {
    // 4:4:4 must leave here, because the planes of the later paths are 4:2:0.
    if (!vectorPath_ || layout == AV_PIX_FMT_YUV444P) {
        return Path::Swscale;
    }
    // Compared with the lines read, not the picture's height: 1280x720 shown at 1280x360 reads
    // every second line and is then already at the target's size.
    if (targetWidth == width && targetHeight == readHeight) {
        return Path::Direct;
    }
    // Luma and chroma widths are asked separately because rounding can break the ratio: 1282 to
    // 641 is exactly two, but its chroma goes from 641 to 321.
    if (readHeight >= targetHeight && AreaShrink::Handles(width, targetWidth) &&
        AreaShrink::Handles((width + 1) / 2, (targetWidth + 1) / 2)) {
        return Path::ShrinkPlanes;
    }
    return Path::ToPlanes;
}

bool PictureConverter::Prepare(const Setup& setup) {
    // The key holds the original format, so YUVJ420P and YUV420P are different set-ups although
    // their layout is the same. The range is fixed in the swscale context and must not be carried
    // over.
    if (prepared_ && setup == setup_) {
        return true;
    }
    // Cleared before anything is torn down, so after a failure the next call tries again even with
    // an equal set-up.
    prepared_ = false;
    sws_freeContext(context_);
    context_ = nullptr;
    bool fullRange = false;
    const AVPixelFormat layout = LayoutOf(setup.format, fullRange);
    const int flags = setup.shrinks ? SWS_AREA : SWS_FAST_BILINEAR;
    if (setup.path == Path::ShrinkPlanes) {
        // The source chroma has all the lines in 4:2:2 and half in 4:2:0, but the result has half
        // in both cases. For 360 lines read and a target of 180, that is 360 to 90 or 180 to 90.
        const int chromaLines =
            layout == AV_PIX_FMT_YUV420P ? (setup.readHeight + 1) / 2 : setup.readHeight;
        if (!MakePlanes(setup.targetWidth, setup.targetHeight) ||
            !lumaShrink_.Prepare(setup.width, setup.readHeight, setup.targetWidth,
                                 setup.targetHeight) ||
            !chromaShrink_.Prepare((setup.width + 1) / 2, chromaLines, (setup.targetWidth + 1) / 2,
                                   (setup.targetHeight + 1) / 2)) {
            return false;
        }
    } else if (setup.path == Path::ToPlanes) {
        // Planar to planar of one range: swscale only scales.
        if (!MakePlanes(setup.targetWidth, setup.targetHeight)) {
            return false;
        }
        context_ = sws_getContext(setup.width, setup.readHeight, layout, setup.targetWidth,
                                  setup.targetHeight, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr,
                                  nullptr);
    } else if (setup.path == Path::Swscale) {
        context_ =
            sws_getContext(setup.width, setup.readHeight, layout, setup.targetWidth,
                           setup.targetHeight, AV_PIX_FMT_RGB32, flags, nullptr, nullptr, nullptr);
        if (context_ != nullptr) {
            // The context was made with the plain layout, which has lost the range, so the range
            // is given here: 1 for the YUVJ formats, and full range for the RGB side. In 16.16
            // fixed point 1 << 16 is 1.0, which leaves contrast and saturation unchanged.
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(context_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                                     1 << 16, 1 << 16);
        }
    }
    // The other two paths work without a context, so null is no failure for them.
    if ((setup.path == Path::ToPlanes || setup.path == Path::Swscale) && context_ == nullptr) {
        return false;
    }
    setup_ = setup;
    prepared_ = true;
    // Counts every path, including those that make no swscale context.
    ++contextsMade_;
    return true;
}

bool PictureConverter::Convert(const PicturePlanes& picture, int width, int height, int pixelFormat,
                               uint8_t* destination, int destinationStride, int targetWidth,
                               int targetHeight) {
    bool fullRange = false;
    const AVPixelFormat layout = LayoutOf(pixelFormat, fullRange);
    // The stride is in bytes, four for each pixel: a target 320 wide needs at least 1280.
    if (layout == AV_PIX_FMT_NONE || width <= 0 || height <= 0 || targetWidth <= 0 ||
        targetHeight <= 0 || destination == nullptr || destinationStride < targetWidth * 4) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // Negative line sizes, as used for pictures stored bottom-up, are refused too.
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
    // The step is at most the height, so at least one line remains. 1080 lines shown 400 high are
    // read as 540, while 719 shown 360 high keep step 1 and all 719.
    const int readHeight = height / step;
    const bool shrinks = targetWidth < width || targetHeight < height;
    const Path path = PathFor(layout, width, readHeight, targetWidth, targetHeight);
    if (!Prepare(Setup{width, readHeight, pixelFormat, targetWidth, targetHeight, shrinks, path})) {
        return false;
    }
    // A longer line size skips lines without copying: 1920 with step 2 becomes 3840, which lands
    // on every second line.
    const int lineSizes[4] = {picture.lineSize[0] * step, picture.lineSize[1] * step,
                              picture.lineSize[2] * step, 0};
    if (path == Path::Direct) {
        const PicturePlanes lines{{picture.data[0], picture.data[1], picture.data[2]},
                                  {lineSizes[0], lineSizes[1], lineSizes[2]}};
        // The fourth argument is 1 for 4:2:0, where two luma lines share a chroma line, and 0 for
        // 4:2:2.
        YuvToRgb::Convert(lines, width, readHeight, layout == AV_PIX_FMT_YUV420P ? 1 : 0, fullRange,
                          destination, destinationStride);
        return true;
    }
    if (path == Path::ShrinkPlanes || path == Path::ToPlanes) {
        if (path == Path::ShrinkPlanes) {
            lumaShrink_.Shrink(picture.data[0], lineSizes[0], planes_.data[0], planes_.lineSize[0]);
            chromaShrink_.Shrink(picture.data[1], lineSizes[1], planes_.data[1],
                                 planes_.lineSize[1]);
            chromaShrink_.Shrink(picture.data[2], lineSizes[2], planes_.data[2],
                                 planes_.lineSize[2]);
        } else if (sws_scale(context_, picture.data, lineSizes, 0, readHeight, planes_.data,
                             planes_.lineSize) != targetHeight) {
            // swscale returns the number of lines it wrote, and anything but the full target
            // height counts as failure.
            return false;
        }
        const PicturePlanes scaled{{planes_.data[0], planes_.data[1], planes_.data[2]},
                                   {planes_.lineSize[0], planes_.lineSize[1], planes_.lineSize[2]}};
        // The planes are 4:2:0 whatever the picture was, hence the fixed 1. Scaling has not
        // changed the range, so the picture's own flag still applies.
        YuvToRgb::Convert(scaled, targetWidth, targetHeight, 1, fullRange, destination,
                          destinationStride);
        return true;
    }
    // Packed RGB fills one plane only, but swscale takes arrays of four.
    uint8_t* const targets[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {destinationStride, 0, 0, 0};
    return sws_scale(context_, picture.data, lineSizes, 0, readHeight, targets, strides) ==
           targetHeight;
}

}  // namespace ws
