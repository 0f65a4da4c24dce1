// The skin files the main window loads, and the alarm sound.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBin(WS_BIN_DIR);

struct Face {
    int image;
    int width;
    int height;
};

// Image numbers and sizes of the main window's tool buttons.
const Face kFaces[] = {
    {45, 38, 36}, {34, 73, 75}, {39, 84, 31}, {50, 84, 32}, {37, 84, 31}, {49, 84, 32},
    {6, 64, 54},  {9, 64, 55},  {11, 64, 58}, {13, 64, 56}, {16, 64, 55}, {7, 64, 54},
    {10, 65, 55}, {12, 65, 58}, {14, 65, 56}, {17, 65, 55}, {22, 36, 37}, {20, 36, 37},
    {26, 37, 38}, {27, 41, 38}, {28, 39, 38}, {30, 37, 41}, {31, 41, 41}, {32, 39, 41},
    {41, 37, 38}, {42, 41, 38}, {43, 39, 38},
};

// A missing or unreadable file gives a null image rather than an error, so callers check isNull
// before they use the size.
QImage load(const std::string& name) {
    QImage image;
    image.load(QString::fromStdString((kBin / "Image" / name).string()), "BMP");
    return image;
}

TEST(SkinTest, BackgroundSetsTheWindowSize) {
    const QImage background = load("bg_PELMOR.bmp");
    ASSERT_FALSE(background.isNull());
    EXPECT_EQ(background.width(), 1024);
    EXPECT_EQ(background.height(), 768);
}

TEST(SkinTest, EveryButtonHasThreeDistinctFacesOfItsSize) {
    for (const Face& face : kFaces) {
        // Numbers are padded to two digits, so 6 becomes "06.bmp"; with the final zero that takes
        // seven of the eight bytes.
        char number[8];
        std::snprintf(number, sizeof number, "%02d.bmp", face.image);
        std::vector<QImage> looks;
        for (const char* prefix : {"MOVE_", "OFF_", "ON_"}) {
            const QImage image = load(prefix + std::string(number));
            ASSERT_FALSE(image.isNull()) << prefix << number;
            EXPECT_EQ(image.width(), face.width) << prefix << number;
            EXPECT_EQ(image.height(), face.height) << prefix << number;
            looks.push_back(image);
        }
        // looks is in prefix order, MOVE_, OFF_, ON_, so the OFF_ face is compared with each of
        // the other two.
        EXPECT_NE(looks[0], looks[1]) << number;
        EXPECT_NE(looks[1], looks[2]) << number;
    }
}

// Reads a little-endian number by starting at its highest byte: 01 00 gives 0, then 0 << 8 | 1 =
// 1. at() throws past the end, so a short file fails the test instead of being read out of bounds.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | b.at(at + static_cast<size_t>(i));
    }
    return value;
}

TEST(SkinTest, AlarmSoundIsPcmWave) {
    std::ifstream in(kBin / "Sound" / "ding.wav", std::ios::binary);
    const std::vector<uint8_t> wav((std::istreambuf_iterator<char>(in)), {});
    // Makes sure that the fixed offsets below exist and that at least one byte of sound follows
    // the 44-byte header.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out the tag and the size field itself, hence 8 less than the file.
    EXPECT_EQ(le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(wav, 20, 2), 1u);   // PCM
    EXPECT_EQ(le(wav, 22, 2), 1u);   // mono
    EXPECT_EQ(le(wav, 34, 2), 16u);  // bits
    // The tag is at 36 only when the format chunk has 16 bytes and no other chunk comes before the
    // sound.
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le(wav, 40, 4), wav.size() - 44);
    // Milliseconds are bytes * 1000 / (2 bytes a sample * rate): at 8000 Hz, 1600 bytes give
    // exactly 100, which is not yet enough. The ull factors keep the product from overflowing 32
    // bits.
    EXPECT_GT(le(wav, 40, 4) * 1000ull / (2ull * le(wav, 24, 4)), 100u);  // at least 0.1 s
}

}  // namespace
