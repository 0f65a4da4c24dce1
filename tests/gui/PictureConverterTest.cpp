// The converter reads only inside the decoder's planes, at every line step a target size
// gives.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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
    static constexpr std::size_t kSlack = 64;

    GuardedPlane(int lineSize, int lines, uint8_t value) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = static_cast<std::size_t>(lineSize) * lines + kSlack;
        const std::size_t pages = (bytes + page - 1) / page;
        size_ = (pages + 1) * page;
        void* mapped =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        base_ = static_cast<uint8_t*>(mapped);
        mprotect(base_ + pages * page, page, PROT_NONE);
        data_ = base_ + pages * page - bytes;
        std::memset(data_, value, bytes);
    }
    ~GuardedPlane() {
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
    }
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;
    const uint8_t* data() const { return data_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct StepCase {
    int width;
    int height;
    int format;
    int targetWidth;
    int targetHeight;
    int step;
};

class ConverterSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(ConverterSteps, ReadsOnlyThePicturesLines) {
    const StepCase c = GetParam();
    const bool halfHeightChroma = c.format != AV_PIX_FMT_YUVJ422P;
    const int chromaWidth = (c.width + 1) / 2;
    const int chromaLines = halfHeightChroma ? (c.height + 1) / 2 : c.height;
    GuardedPlane luma(c.width, c.height, 200);
    GuardedPlane blue(chromaWidth, chromaLines, 128);
    GuardedPlane red(chromaWidth, chromaLines, 128);
    ASSERT_NE(luma.data(), nullptr);
    const PicturePlanes planes{{luma.data(), blue.data(), red.data()},
                               {c.width, chromaWidth, chromaWidth}};

    EXPECT_EQ(PictureConverter::LineStep(c.height, c.targetHeight), c.step);
    std::vector<uint32_t> target(static_cast<std::size_t>(c.targetWidth) * c.targetHeight, 0);
    PictureConverter converter;
    ASSERT_TRUE(converter.Convert(planes, c.width, c.height, c.format,
                                  reinterpret_cast<uint8_t*>(target.data()), c.targetWidth * 4,
                                  c.targetWidth, c.targetHeight));
    // A light grey everywhere: every target line was written from the picture.
    for (const uint32_t pixel : target) {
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
                                           StepCase{7, 5, AV_PIX_FMT_YUV420P, 3, 1, 5}));

TEST(PictureConverter, RefusesWhatItCannotRead) {
    std::vector<uint8_t> plane(64 * 64, 128);
    PicturePlanes planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = plane.data();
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
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 255, 64, 64));
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 256, 0, 64));
    planes.data[1] = nullptr;
    EXPECT_FALSE(converter.Convert(planes, 64, 64, AV_PIX_FMT_YUV420P, out, 256, 32, 32));
}

}  // namespace
}  // namespace ws
