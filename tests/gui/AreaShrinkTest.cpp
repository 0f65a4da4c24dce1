// AreaShrink gives each target pixel the mean of the source area it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "viewer/shell/gui/AreaShrink.h"
#include "viewer/shell/gui/YuvToRgb.h"

namespace ws {
namespace {

struct ShrinkCase {
    int sourceWidth;
    int sourceLines;
    int targetWidth;
    int targetLines;
};

// A repeatable picture whose neighbours differ, so a pixel taken from the wrong place changes the
// mean. For (2, 3): 74 + 303 + 6 * 11 = 443, and the low byte is 187.
uint8_t Pattern(int x, int y) {
    return static_cast<uint8_t>((x * 37 + y * 101 + (x * y) % 13 * 11) & 0xFF);
}

// The mean of the source over target pixel (x, y), in floating point.
double AreaMean(const ShrinkCase& c, int x, int y) {
    const double top = static_cast<double>(y) * c.sourceLines / c.targetLines;
    const double bottom = static_cast<double>(y + 1) * c.sourceLines / c.targetLines;
    // Across, the ratio is a whole number in all the sizes tested, so only lines need partial
    // weights.
    const int factor = c.sourceWidth / c.targetWidth;
    double sum = 0;
    for (int line = static_cast<int>(top); line < c.sourceLines && line < bottom; ++line) {
        const double covered = std::min<double>(bottom, line + 1) - std::max<double>(top, line);
        for (int m = 0; m < factor; ++m) {
            sum += covered * Pattern(x * factor + m, line);
        }
    }
    // The weights add up to the span's height times factor, which makes the sum a mean.
    return sum / ((bottom - top) * factor);
}

class AreaShrinkSizes : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(AreaShrinkSizes, EveryPixelIsTheMeanOfItsArea) {
    if (!YuvToRgb::Available()) {
        GTEST_SKIP() << "no AVX2";
    }
    const ShrinkCase c = GetParam();
    // Strides differ from the widths and from one another, so code that steps by a width instead
    // of a stride lands on the wrong pixels.
    const int sourceStride = c.sourceWidth + 5;
    const int targetStride = c.targetWidth + 3;
    std::vector<uint8_t> source(static_cast<std::size_t>(sourceStride) * c.sourceLines);
    for (int y = 0; y < c.sourceLines; ++y) {
        for (int x = 0; x < c.sourceWidth; ++x) {
            source[static_cast<std::size_t>(y) * sourceStride + x] = Pattern(x, y);
        }
    }
    // The filler marks bytes not written; the three at the end of each line must still hold it
    // after shrinking.
    std::vector<uint8_t> target(static_cast<std::size_t>(targetStride) * c.targetLines, 0xEE);
    AreaShrink shrink;
    ASSERT_TRUE(shrink.Prepare(c.sourceWidth, c.sourceLines, c.targetWidth, c.targetLines));
    for (int pass = 0; pass < 2; ++pass) {  // the second from the kept set-up
        shrink.Shrink(source.data(), sourceStride, target.data(), targetStride);
        for (int y = 0; y < c.targetLines; ++y) {
            for (int x = 0; x < c.targetWidth; ++x) {
                const int got = target[static_cast<std::size_t>(y) * targetStride + x];
                // One level of tolerance allows for rounding to whole values, as the reference is
                // a floating-point mean.
                ASSERT_LE(std::abs(got - AreaMean(c, x, y)), 1.0) << x << "," << y;
            }
            for (int x = c.targetWidth; x < targetStride; ++x) {
                ASSERT_EQ(target[static_cast<std::size_t>(y) * targetStride + x], 0xEE)
                    << "written past the line";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AreaShrinkSizes,
                         ::testing::Values(ShrinkCase{1280, 720, 640, 480},  // 2 across, 1.5 down
                                           ShrinkCase{640, 120, 160, 120},   // 4 across, 1 down
                                           ShrinkCase{74, 9, 37, 5},         // tails of a step
                                           ShrinkCase{84, 30, 21, 11},
                                           ShrinkCase{320, 480, 160, 120},  // 4 down
                                           ShrinkCase{2, 7, 1, 1}));

TEST(AreaShrink, RefusesWhatItDoesNotShrink) {
    AreaShrink shrink;
    // 1920 / 640 is 3, which is refused though it divides evenly; 641 is no multiple of 320. Twice
    // across, 1280 to 640, is accepted.
    EXPECT_FALSE(AreaShrink::Handles(1920, 640)) << "three across";
    EXPECT_FALSE(AreaShrink::Handles(641, 320));
    EXPECT_FALSE(AreaShrink::Handles(640, 0));
    EXPECT_TRUE(AreaShrink::Handles(1280, 640));
    EXPECT_FALSE(shrink.Prepare(640, 100, 320, 120)) << "more lines than the source";
    // No target lines is refused at set-up, before a ratio of lines is needed.
    EXPECT_FALSE(shrink.Prepare(640, 100, 320, 0));
}

}  // namespace
}  // namespace ws
