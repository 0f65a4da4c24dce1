/*
 * Checks that GsmFrameRepack turns a standard 33-byte GSM frame, in place, into the bit order of
 * WAVE blocks. Two hand-made frames pin down the edges, and libgsm, encoding the same samples in
 * both formats, supplies the reference for real parameters.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "viewer/connections/GsmFrameRepack.h"

extern "C" {
#include <gsm.h>
}

namespace ws {
namespace {

TEST(GsmFrameRepack, AllOnesBecomes32BytesOf0xFFAnd0x0F) {
    std::array<uint8_t, kGsmFrameBytes> frame;
    frame.fill(0xFF);
    GsmFrameRepack(frame.data());
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(frame[static_cast<std::size_t>(i)], 0xFF) << i;
    }
    // The four signature bits are dropped, leaving 260 bits: 32 full bytes and the low four bits
    // of the last one.
    EXPECT_EQ(frame[32], 0x0F);
}

TEST(GsmFrameRepack, SignatureAloneGivesZeros) {
    std::array<uint8_t, kGsmFrameBytes> frame{};
    frame[0] = 0xD0;
    GsmFrameRepack(frame.data());
    for (uint8_t b : frame) {
        EXPECT_EQ(b, 0);
    }
}

// libgsm's own WAVE-block packing of the same parameters is the reference: the first
// frame of a 65-byte block is 32 bytes and the low half of byte 32.
TEST(GsmFrameRepack, MatchesLibgsmWaveBlockPacking) {
    for (int tone : {0, 440, 1000, 3100}) {
        gsm standard = gsm_create();
        gsm wave = gsm_create();
        int one = 1;
        gsm_option(wave, GSM_OPT_WAV49, &one);
        std::array<gsm_signal, 320> pcm{};
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const double t = static_cast<double>(i) / 8000.0;
            // The added offset runs from -1000 to 999, so even tone 0 gives varied parameters, and
            // the sum stays within 16 bits.
            pcm[i] = static_cast<gsm_signal>(9000.0 * std::sin(2 * M_PI * tone * t) +
                                             (static_cast<int>(i * 7919) % 2000) - 1000);
        }
        std::array<uint8_t, kGsmFrameBytes> frame{};
        gsm_encode(standard, pcm.data(), frame.data());
        std::array<uint8_t, kGsmMsBlockBytes> block{};
        gsm_encode(wave, pcm.data(), block.data());
        // In this mode libgsm holds back the first frame's last four bits until the second call,
        // which writes them into byte 32 beside the second frame's first bits; hence the mask
        // below.
        gsm_encode(wave, pcm.data() + 160, block.data() + 32);
        GsmFrameRepack(frame.data());
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(frame[static_cast<std::size_t>(i)], block[static_cast<std::size_t>(i)])
                << "tone " << tone << " byte " << i;
        }
        EXPECT_EQ(frame[32], block[32] & 0x0F) << "tone " << tone;
        EXPECT_EQ(frame[32] & 0xF0, 0);
        gsm_destroy(standard);
        gsm_destroy(wave);
    }
}

}  // namespace
}  // namespace ws
