// The converter reads only inside the decoder's planes, at every line step a target size
// gives.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "viewer/shell/gui/PictureConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ws {
namespace {

// A plane whose last line ends a little before an inaccessible page: reading a line past
// the plane faults. The slack covers the few bytes that a vector load may take past the
// last pixel, as decoders' own buffers allow.
class GuardedPlane {
  public:
    // Counted into the plane's bytes and filled with its value, so a load that runs into the slack
    // sees the same colour as the picture.
    static constexpr std::size_t kSlack = 64;

    // Rounds the bytes up to whole pages and adds one page as the guard. With 4096-byte pages a
    // 640x480 plane needs 307200 + 64 = 307264 bytes, hence 76 pages plus the guard, and data_
    // starts 311296 - 307264 = 4032 bytes into the mapping.
    GuardedPlane(int lineSize, int lines, uint8_t value) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = static_cast<std::size_t>(lineSize) * lines + kSlack;
        const std::size_t pages = (bytes + page - 1) / page;
        size_ = (pages + 1) * page;
        void* mapped =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure both pointers stay null: data() returns null and the destructor has nothing
        // to unmap.
        if (mapped == MAP_FAILED) {
            return;
        }
        base_ = static_cast<uint8_t*>(mapped);
        mprotect(base_ + pages * page, page, PROT_NONE);
        // Placed from the end, not from the start, so that the slack's last byte touches the guard
        // page. The plane's start is therefore usually not page-aligned.
        data_ = base_ + pages * page - bytes;
        std::memset(data_, value, bytes);
    }
    ~GuardedPlane() {
        // size_ is set before the mapping is tried, so only base_ tells whether there is something
        // to release.
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
    }
    // A copy would unmap the same pages a second time.
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;
    const uint8_t* data() const { return data_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// `step` is the expected line step. In the cases below it is the whole quotient of the two heights
// and at least 1: 1080 / 480 gives 2, 723 / 51 gives 14, and enlarging 240 to 1024 gives 1.
struct StepCase {
    int width;
    int height;
    int format;
    int targetWidth;
    int targetHeight;
    int step;
};

class ConverterSteps : public ::testing::TestWithParam<StepCase> {};

// Two kinds of failure show here: a read beyond a plane's slack hits the guard page and faults,
// while a target pixel left out or taken from elsewhere breaks the grey check at the end.
TEST_P(ConverterSteps, ReadsOnlyThePicturesLines) {
    const StepCase c = GetParam();
    // Of the formats used here only YUVJ422P has a chroma line for each luma line; the 4:2:0 ones
    // share one between two.
    const bool halfHeightChroma = c.format != AV_PIX_FMT_YUVJ422P;
    // Odd sizes round up, since the last column or line still needs a chroma sample: a width of 7
    // gives 4 samples, a height of 723 gives 362 lines.
    const int chromaWidth = (c.width + 1) / 2;
    const int chromaLines = halfHeightChroma ? (c.height + 1) / 2 : c.height;
    GuardedPlane luma(c.width, c.height, 200);
    GuardedPlane blue(chromaWidth, chromaLines, 128);
    GuardedPlane red(chromaWidth, chromaLines, 128);
    ASSERT_NE(luma.data(), nullptr);
    const PicturePlanes planes{{luma.data(), blue.data(), red.data()},
                               {c.width, chromaWidth, chromaWidth}};

    EXPECT_EQ(PictureConverter::LineStep(c.height, c.targetHeight), c.step);
    // Starts at zero, so a pixel that is never written fails the brightness check.
    std::vector<uint32_t> target(static_cast<std::size_t>(c.targetWidth) * c.targetHeight, 0);
    PictureConverter converter;
    ASSERT_TRUE(converter.Convert(planes, c.width, c.height, c.format,
                                  reinterpret_cast<uint8_t*>(target.data()), c.targetWidth * 4,
                                  c.targetWidth, c.targetHeight));
    // A light grey everywhere: every target line was written from the picture.
    for (const uint32_t pixel : target) {
        // Chroma of 128 is neutral, so blue and green must be equal. Luma 200 becomes about 214 in
        // limited range, (200 - 16) * 255 / 219, and stays 200 in full range; both lie well above
        // 150.
        ASSERT_GT(pixel & 0xFF, 150U);
        ASSERT_EQ(pixel & 0xFF, (pixel >> 8) & 0xFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConverterSteps,
                         ::testing::Values(StepCase{640, 480, AV_PIX_FMT_YUV420P, 160, 120, 4},
                                           StepCase{1280, 720, AV_PIX_FMT_YUV420P, 160, 120, 6},
                                           StepCase{1920, 1080, AV_PIX_FMT_YUV420P, 160, 120, 9},
                                           StepCase{1920, 1080, AV_PIX_FMT_YUV420P, 640, 480, 2},
                                           StepCase{1280, 721, AV_PIX_FMT_YUV420P, 213, 160, 4},
                                           StepCase{1281, 723, AV_PIX_FMT_YUVJ420P, 100, 51, 14},
                                           StepCase{641, 481, AV_PIX_FMT_YUVJ422P, 160, 120, 4},
                                           StepCase{640, 480, AV_PIX_FMT_YUVJ422P, 640, 160, 3},
                                           StepCase{1280, 720, AV_PIX_FMT_YUV420P, 640, 480, 1},
                                           StepCase{320, 240, AV_PIX_FMT_YUV420P, 1280, 1024, 1},
                                           StepCase{7, 5, AV_PIX_FMT_YUV420P, 3, 1, 5},
                                           StepCase{641, 481, AV_PIX_FMT_YUVJ420P, 641, 481, 1},
                                           StepCase{37, 5, AV_PIX_FMT_YUV420P, 37, 5, 1},
                                           StepCase{640, 480, AV_PIX_FMT_YUVJ422P, 640, 480, 1}));

// Starts from one bad value, corrects it to get an accepted call, then spoils one thing at a time,
// so that each refusal can be put down to its cause.
TEST(PictureConverter, RefusesWhatItCannotRead) {
    // One buffer serves as all three planes; chroma needs only 32 x 32 bytes of it.
    std::vector<uint8_t> plane(64 * 64, 128);
    PicturePlanes planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = plane.data();
        // Enough for chroma, (64 + 1) / 2 = 32, but half of what a luma line of 64 pixels takes.
        planes.lineSize[i] = 32;
    }
    std::vector<uint32_t> target(64 * 64);
    auto* out = reinterpret_cast<uint8_t*>(target.data());
    PictureConverter converter;
    EXPECT_TRUE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 256, 64, 64) == false)
        << "a luma line shorter than the width";
    planes.lineSize[0] = 64;
    EXPECT_TRUE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 256, 64, 64));
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_RGB24, out, 256, 64, 64));
    // A target line of 64 pixels at four bytes each needs 256 bytes; 255 is one too few.
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 255, 64, 64));
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 256, 0, 64));
    // The line sizes are still good here, so the missing blue plane is what must be refused, this
    // time with a scaled target.
    planes.data[1] = nullptr;
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 256, 32, 32));
}

}  // namespace
}  // namespace ws

namespace ws {
namespace {

// A picture of width x height with its planes filled by `value(plane, x, y)`.
struct TestPicture {
    // The planes are packed without padding, each line size being the plane's width. `planes`
    // points into this object's own vectors, so it must not outlive the picture, and a copy's
    // `planes` would still point into the original.
    template <typename Value>
    TestPicture(int width, int height, bool halfHeightChroma, Value value) {
        const int chromaWidth = (width + 1) / 2;
        const int chromaLines = halfHeightChroma ? (height + 1) / 2 : height;
        const int widths[3] = {width, chromaWidth, chromaWidth};
        const int lines[3] = {height, chromaLines, chromaLines};
        for (int plane = 0; plane < 3; ++plane) {
            data[plane].resize(static_cast<std::size_t>(widths[plane]) * lines[plane]);
            for (int y = 0; y < lines[plane]; ++y) {
                for (int x = 0; x < widths[plane]; ++x) {
                    data[plane][static_cast<std::size_t>(y) * widths[plane] + x] =
                        value(plane, x, y);
                }
            }
            planes.data[plane] = data[plane].data();
            planes.lineSize[plane] = widths[plane];
        }
    }
    std::vector<uint8_t> data[3];
    PicturePlanes planes;
};

// A hash of the position instead of a random generator: the same picture comes out in every run,
// so a failure can be repeated. The multiplications wrap as unsigned arithmetic, and the top byte
// of the product is the sample.
uint8_t Noise(int plane, int x, int y) {
    uint32_t state = static_cast<uint32_t>(plane * 7919 + y * 104729 + x) * 2654435761U;
    state ^= state >> 15;
    return static_cast<uint8_t>(state * 2246822519U >> 24);
}

// Largest difference of a colour channel between two RGB32 pictures, and the mean one.
std::pair<int, double> Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int largest = 0;
    double total = 0;
    // Both pictures must have the same size and at least one pixel. Shifts 0, 8 and 16 pick blue,
    // green and red; the top byte is left out, so opacity has to be checked separately.
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int difference = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                            static_cast<int>((b[i] >> shift) & 0xFF));
            largest = std::max(largest, difference);
            total += difference;
        }
    }
    return {largest, total / static_cast<double>(a.size() * 3)};
}

// BT.601 in floating point, each pixel from the chroma samples of its own block.
std::vector<uint32_t> Bt601(const PicturePlanes& p, int width, int height, int chromaShift,
                            bool fullRange) {
    // Factors of luma, red from V, green from U and V, blue from U.
    const double k[5] = {fullRange ? 1.0 : 255.0 / 219.0, fullRange ? 1.402 : 1.596,
                         fullRange ? 0.344136 : 0.3918, fullRange ? 0.714136 : 0.8130,
                         fullRange ? 1.772 : 2.0172};
    // Limited range puts black at 16 and white at 235: (235 - 16) * 255 / 219 = 255.
    const int black = fullRange ? 0 : 16;
    std::vector<uint32_t> out(static_cast<std::size_t>(width) * height);
    // Rounds before clamping, since strong chroma can push a channel below 0 or above 255.
    const auto channel = [](double v) {
        return static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double l = k[0] * (p.data[0][y * p.lineSize[0] + x] - black);
            const int c = (y >> chromaShift) * p.lineSize[1] + x / 2;
            const double u = p.data[1][c] - 128;
            const double v = p.data[2][c] - 128;
            // Packed as 0xFFRRGGBB. In limited range, luma 200 with neutral chroma gives
            // 0xFFD6D6D6.
            out[static_cast<std::size_t>(y) * width + x] =
                0xFF000000U | channel(l + k[1] * v) << 16 | channel(l - k[2] * u - k[3] * v) << 8 |
                channel(l + k[4] * u);
        }
    }
    return out;
}

// The vector conversion against BT.601 on noise, at every width up to two steps and a tail:
// the tail's one-pixel arithmetic and the sixteen-pixel steps agree with the formula.
TEST(YuvToRgb, GivesBt601ColoursAtEveryWidth) {
    // Convert is called directly below, without PictureConverter choosing a path, so the test
    // itself must ask whether the processor can run it.
    if (!YuvToRgb::Available()) {
        GTEST_SKIP() << "no AVX2";
    }
    for (const int chromaShift : {1, 0}) {
        for (const bool fullRange : {false, true}) {
            // Forty is two steps of sixteen and a tail of eight. Widths under sixteen are all
            // tail, and odd ones end on a chroma sample that serves a single pixel.
            for (int width = 1; width <= 40; ++width) {
                const int height = 5;
                const TestPicture picture(width, height, chromaShift == 1, Noise);
                std::vector<uint32_t> out(static_cast<std::size_t>(width) * height, 0);
                YuvToRgb::Convert(picture.planes, width, height, chromaShift, fullRange,
                                  reinterpret_cast<uint8_t*>(out.data()), width * 4);
                const auto [largest, mean] =
                    Difference(out, Bt601(picture.planes, width, height, chromaShift, fullRange));
                // The two limits catch different faults: being off by one on every channel would
                // pass the limit of 2, but its mean of 1 fails the one below.
                EXPECT_LE(largest, 2) << width << " shift " << chromaShift << " full " << fullRange;
                EXPECT_LT(mean, 0.6) << width;
                // Difference ignores the top byte. As the buffer starts at zero, this also finds
                // pixels that were never written.
                for (const uint32_t pixel : out) {
                    ASSERT_EQ(pixel >> 24, 0xFFU) << "opaque";
                }
            }
        }
    }
}

struct PathCase {
    int width;
    int height;
    int format;
    int targetWidth;
    int targetHeight;
};

class VectorPath : public ::testing::TestWithParam<PathCase> {};

// With the vector path the tile gets swscale's picture: the same colours, range, place and
// scale, at the picture's size and scaled through the planes (on a picture smooth enough
// that the two ways of filtering chroma give the same).
TEST_P(VectorPath, MatchesSwscale) {
    if (!YuvToRgb::Available()) {
        GTEST_SKIP() << "no AVX2";
    }
    const PathCase c = GetParam();
    // Gives each plane a slope of its own, so that swapped planes or axes show: luma rises with x
    // from 16, U rises with y from 64, V falls along both from 200. The values stay inside a byte,
    // so the cast cuts nothing off.
    const auto smooth = [&c](int plane, int x, int y) {
        // Chroma positions are turned back into luma positions, so that all three slopes span the
        // whole picture. YUVJ422P halves only the width, hence y is not doubled for it.
        const int sx = plane == 0 ? x : x * 2;
        const int sy = plane == 0 || c.format == AV_PIX_FMT_YUVJ422P ? y : y * 2;
        const int values[3] = {16 + 219 * sx / c.width, 64 + 128 * sy / c.height,
                               200 - 140 * (sx + sy) / (c.width + c.height)};
        return static_cast<uint8_t>(values[plane]);
    };
    const TestPicture picture(c.width, c.height, c.format != AV_PIX_FMT_YUVJ422P, smooth);
    // Each path gets its own converter and a zeroed target, so nothing carries over from one to
    // the other. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a
    // value.
    const auto convert = [&](bool vector) {
        std::vector<uint32_t> out(static_cast<std::size_t>(c.targetWidth) * c.targetHeight, 0);
        PictureConverter converter(vector);
        EXPECT_TRUE(converter.Convert(picture.planes, c.width, c.height, c.format,
                                      reinterpret_cast<uint8_t*>(out.data()), c.targetWidth * 4,
                                      c.targetWidth, c.targetHeight));
        return out;
    };
    const auto [largest, mean] = Difference(convert(true), convert(false));
    // The two scale chroma at slightly different places: a few steps at most. A wrong plane,
    // line size or range is off by tens.
    EXPECT_LE(largest, 8);
    EXPECT_LT(mean, 1.5);
}

// The first four cases keep the picture's size, the next four reduce it, and the last one enlarges
// it.
INSTANTIATE_TEST_SUITE_P(Sizes, VectorPath,
                         ::testing::Values(PathCase{640, 480, AV_PIX_FMT_YUV420P, 640, 480},
                                           PathCase{640, 480, AV_PIX_FMT_YUVJ420P, 640, 480},
                                           PathCase{640, 480, AV_PIX_FMT_YUVJ422P, 640, 480},
                                           PathCase{641, 481, AV_PIX_FMT_YUV420P, 641, 481},
                                           PathCase{640, 480, AV_PIX_FMT_YUV420P, 160, 120},
                                           PathCase{1280, 720, AV_PIX_FMT_YUV420P, 640, 480},
                                           PathCase{1920, 1080, AV_PIX_FMT_YUVJ420P, 640, 480},
                                           PathCase{640, 480, AV_PIX_FMT_YUVJ422P, 213, 160},
                                           PathCase{320, 240, AV_PIX_FMT_YUVJ420P, 1280, 1024}));

}  // namespace
}  // namespace ws
