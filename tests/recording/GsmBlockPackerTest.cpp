#include <gtest/gtest.h>

#include <random>

#include "viewer/recording/GsmBlockPacker.h"

extern "C" {
#include <gsm.h>
}

namespace ws::recording {
namespace {

// Encodes the same sound with libgsm in its standard and in its WAV49 framing: the standard
// frames, packed by GsmBlockPacker, must give libgsm's 65-byte blocks byte for byte.
TEST(AudioGsmBlockTest, PackedBlocksEqualLibgsmWav49) {
    gsm standard = gsm_create();
    gsm wav49 = gsm_create();
    int one = 1;
    gsm_option(wav49, GSM_OPT_WAV49, &one);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    GsmBlockPacker packer;
    for (int pair = 0; pair < 50; ++pair) {
        gsm_signal pcm[2][160];
        for (auto& half : pcm) {
            for (auto& s : half) {
                s = static_cast<gsm_signal>(sample(random));
            }
        }
        GsmFrame frames[2];
        uint8_t expected[65];
        gsm_encode(standard, pcm[0], frames[0].data());
        gsm_encode(standard, pcm[1], frames[1].data());
        gsm_encode(wav49, pcm[0], expected);
        gsm_encode(wav49, pcm[1], expected + 32);
        EXPECT_FALSE(packer.add(frames[0]));
        EXPECT_EQ(packer.state(), 33);
        const auto block = packer.add(frames[1]);
        ASSERT_TRUE(block);
        EXPECT_EQ(packer.state(), 0);
        EXPECT_TRUE(std::equal(block->begin(), block->end(), expected)) << "pair " << pair;
    }
    gsm_destroy(standard);
    gsm_destroy(wav49);
}

TEST(AudioGsmBlockTest, AllOnesFrame) {
    GsmFrame ones;
    ones.fill(0xFF);
    GsmBlockPacker packer;
    packer.add(ones);
    const auto block = packer.add(ones);
    ASSERT_TRUE(block);
    const uint8_t* packed = block->data();
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(packed[i], 0xFF);
    }
    EXPECT_EQ(packed[32], 0xFF);  // the second frame's first bits fill the top half
    for (size_t i = 33; i < 65; ++i) {
        EXPECT_EQ(packed[i], 0xFF);
    }
}

}  // namespace
}  // namespace ws::recording
