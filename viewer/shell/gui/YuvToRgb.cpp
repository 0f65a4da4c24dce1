/*
 * Converts planar YUV pictures to 32-bit RGB in 16-bit fixed point. Convert() walks the picture by
 * chroma line and gives ConvertLines() one or two luma lines at a time; that runs sixteen pixels a
 * step with AVX2 and leaves the remaining columns to ConvertPixels(). Both paths use the same
 * multipliers, rounding and saturation, so a change to one must be made in the other or a seam
 * appears at the right edge. Available() has to be true before Convert() is called.
 */
#include "viewer/shell/gui/YuvToRgb.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace ws {
namespace {

// BT.601 factors: swscale's table for limited range; full range spreads chroma over 255
// steps instead of 224.
constexpr double kLumaLimited = 255.0 / 219.0;
constexpr double kRedFromV = 104597.0 / 65536.0;
constexpr double kBlueFromU = 132201.0 / 65536.0;
constexpr double kGreenFromU = 25675.0 / 65536.0;
constexpr double kGreenFromV = 53279.0 / 65536.0;
constexpr double kFullRangeChroma = 224.0 / 255.0;

// Adding 0.5 before the truncation rounds to nearest only for factors that are not negative, which
// is why the green factors are kept positive and subtracted later. The result must also fit 16
// bits: blue's 2.017 would be 33050 in Q14, beyond 32767, but is 16525 in Q13.
constexpr int16_t Fixed(double factor, int fractionBits) {
    return static_cast<int16_t>(factor * (1 << fractionBits) + 0.5);
}

// Multipliers for a rounding multiply-high (a x b + 2^14) >> 15: luma enters as Y << 7 with
// its factor in Q14, chroma as (C - 128) << 8 with its factors in Q13; both come out in
// units of 1/64.
struct Coefficients {
    int16_t luma;
    int16_t lumaOffset;  // the black level removed, and a half for the final rounding
    int16_t redFromV;
    int16_t greenFromU;
    int16_t greenFromV;
    int16_t blueFromU;
};

// For limited range the luma factor becomes 19077 and the offset 32 - 1192 = -1160. Y = 16 then
// gives 1192 - 1160 = 32, which shifts down to 0, and Y = 235 gives 17512 - 1160 = 16352, which
// shifts down to 255. Full range has no black level, so its offset is just the rounding half, 32.
constexpr Coefficients Make(bool fullRange) {
    const double luma = fullRange ? 1.0 : kLumaLimited;
    const double chroma = fullRange ? kFullRangeChroma : 1.0;
    const int black = fullRange ? 0 : 16;
    return Coefficients{Fixed(luma, 14),
                        static_cast<int16_t>(32 - static_cast<int>(black * luma * 64 + 0.5)),
                        Fixed(kRedFromV * chroma, 13),
                        Fixed(kGreenFromU * chroma, 13),
                        Fixed(kGreenFromV * chroma, 13),
                        Fixed(kBlueFromU * chroma, 13)};
}

constexpr Coefficients kLimited = Make(false);
constexpr Coefficients kFull = Make(true);

// ---------------------------------------------------------------- one pixel at a time

int MultiplyHigh(int value, int factor) {
    return (value * factor + 0x4000) >> 15;
}

// Stands in for the saturating 16-bit adds and subtracts of the vector path.
int Saturate16(int value) {
    return std::clamp(value, -32768, 32767);
}

// Drops the 1/64 units; the half needed for rounding is already in lumaOffset. The clamp does what
// the unsigned pack does in StorePixels().
uint32_t Channel(int value) {
    return static_cast<uint32_t>(std::clamp(value >> 6, 0, 255));
}

// Handles columns from (included) to to (excluded); an empty range writes nothing. Two
// neighbouring pixels share a chroma sample, so an odd width needs (width + 1) / 2 samples in each
// chroma line.
void ConvertPixels(const uint8_t* luma, const uint8_t* blue, const uint8_t* red, uint32_t* out,
                   int from, int to, const Coefficients& k) {
    for (int x = from; x < to; ++x) {
        const int u = (blue[x >> 1] - 128) * 256;
        const int v = (red[x >> 1] - 128) * 256;
        const int y = Saturate16(MultiplyHigh(luma[x] << 7, k.luma) + k.lumaOffset);
        const int r = Saturate16(y + MultiplyHigh(v, k.redFromV));
        const int g = Saturate16(
            y - Saturate16(MultiplyHigh(u, k.greenFromU) + MultiplyHigh(v, k.greenFromV)));
        const int b = Saturate16(y + MultiplyHigh(u, k.blueFromU));
        out[x] = 0xFF000000U | Channel(r) << 16 | Channel(g) << 8 | Channel(b);
    }
}

// ---------------------------------------------------------------- sixteen pixels a step

#define WS_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The coefficients in every 16-bit lane, loaded once a line pair.
struct Factors {
    __m256i luma;
    __m256i lumaOffset;
    __m256i redFromV;
    __m256i greenFromU;
    __m256i greenFromV;
    __m256i blueFromU;
};

WS_AVX2 Factors Broadcast(const Coefficients& k) {
    return Factors{_mm256_set1_epi16(k.luma),       _mm256_set1_epi16(k.lumaOffset),
                   _mm256_set1_epi16(k.redFromV),   _mm256_set1_epi16(k.greenFromU),
                   _mm256_set1_epi16(k.greenFromV), _mm256_set1_epi16(k.blueFromU)};
}

// What the chroma adds to red and blue and takes from green, in units of 1/64. It does not depend
// on luma, so one set serves both lines of a pair.
struct Terms {
    __m256i red;
    __m256i green;
    __m256i blue;
};

// Eight chroma samples, each for two pixels, as (C - 128) << 8.
WS_AVX2 __m256i LoadChroma(const uint8_t* samples) {
    __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples));
    // Flipping the top bit subtracts 128 as a signed byte: 200 becomes 72, and 100 becomes 0xE4,
    // which is -28.
    c = _mm_xor_si128(c, _mm_set1_epi8(static_cast<char>(0x80)));
    c = _mm_unpacklo_epi8(c, c);
    // The shift moves the byte into the high half of its lane, so its top bit becomes the sign and
    // zero extension is enough: 0xE4 turns into 0xE400, which is -28 * 256.
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(c), 8);
}

WS_AVX2 Terms ChromaTerms(const uint8_t* blue, const uint8_t* red, const Factors& f) {
    const __m256i u = LoadChroma(blue);
    const __m256i v = LoadChroma(red);
    return Terms{_mm256_mulhrs_epi16(v, f.redFromV),
                 _mm256_adds_epi16(_mm256_mulhrs_epi16(u, f.greenFromU),
                                   _mm256_mulhrs_epi16(v, f.greenFromV)),
                 _mm256_mulhrs_epi16(u, f.blueFromU)};
}

// Reads 16 luma bytes and writes 16 pixels, 64 bytes; neither pointer needs alignment.
WS_AVX2 void StorePixels(const uint8_t* luma, const Terms& t, const Factors& f, uint32_t* out) {
    __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
    y = _mm256_adds_epi16(_mm256_mulhrs_epi16(_mm256_slli_epi16(y, 7), f.luma), f.lumaOffset);
    // The add has to saturate: bright luma with strong chroma can pass 32767, and a wrapped sum
    // would turn negative and come out as 0 instead of 255.
    const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(y, t.red), 6);
    const __m256i g = _mm256_srai_epi16(_mm256_subs_epi16(y, t.green), 6);
    const __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(y, t.blue), 6);
    // Each 128-bit lane holds eight pixels: interleave them as B, G, R, A bytes.
    const __m256i blueRed = _mm256_packus_epi16(b, r);
    // Packing clamps each value to 0..255; the constant 255 makes every pixel opaque.
    const __m256i greenAlpha = _mm256_packus_epi16(g, _mm256_set1_epi16(255));
    const __m256i blueGreen = _mm256_unpacklo_epi8(blueRed, greenAlpha);
    const __m256i redAlpha = _mm256_unpackhi_epi8(blueRed, greenAlpha);
    const __m256i first = _mm256_unpacklo_epi16(blueGreen, redAlpha);   // pixels 0-3, 8-11
    const __m256i second = _mm256_unpackhi_epi16(blueGreen, redAlpha);  // pixels 4-7, 12-15
    auto* target = reinterpret_cast<__m256i*>(out);
    // The unpacks work within 128-bit lanes, so the pixels are out of order until here: 0x20 joins
    // the two low lanes into pixels 0-7, 0x31 the two high lanes into 8-15.
    _mm256_storeu_si256(target, _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(target + 1, _mm256_permute2x128_si256(first, second, 0x31));
}

#undef WS_AVX2

// One or two picture lines (second null: one) that share their chroma lines.
__attribute__((target("avx2"))) void ConvertLines(const uint8_t* luma, const uint8_t* secondLuma,
                                                  const uint8_t* blue, const uint8_t* red,
                                                  uint32_t* out, uint32_t* secondOut, int width,
                                                  const Coefficients& k) {
    const Factors f = Broadcast(k);
    // Rounds down to a multiple of 16: a width of 360 gives 352 columns by vector and 8 by
    // ConvertPixels(), so no vector load or store goes past the width.
    const int whole = width & ~15;
    if (secondLuma != nullptr) {
        for (int x = 0; x < whole; x += 16) {
            const Terms terms = ChromaTerms(blue + x / 2, red + x / 2, f);
            StorePixels(luma + x, terms, f, out + x);
            StorePixels(secondLuma + x, terms, f, secondOut + x);
        }
        ConvertPixels(secondLuma, blue, red, secondOut, whole, width, k);
    } else {
        for (int x = 0; x < whole; x += 16) {
            StorePixels(luma + x, ChromaTerms(blue + x / 2, red + x / 2, f), f, out + x);
        }
    }
    ConvertPixels(luma, blue, red, out, whole, width, k);
}

}  // namespace

bool YuvToRgb::Available() {
    // The processor is asked once and the answer kept. ConvertLines() is built with AVX2
    // instructions and would fault on a processor without them.
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

void YuvToRgb::Convert(const PicturePlanes& picture, int width, int height, int chromaShift,
                       bool fullRange, uint8_t* destination, int destinationStride) {
    const Coefficients& k = fullRange ? kFull : kLimited;
    // The stride is widened before the multiplication so that a large offset cannot overflow int;
    // a negative stride steps backwards through memory.
    const auto line = [](const uint8_t* plane, int lineSize, int index) {
        return plane + static_cast<std::ptrdiff_t>(lineSize) * index;
    };
    const auto outLine = [&](int index) {
        return reinterpret_cast<uint32_t*>(destination +
                                           static_cast<std::ptrdiff_t>(destinationStride) * index);
    };
    // With a chromaShift of 1 two picture lines share a chroma line; otherwise each line is
    // converted by itself.
    const int linesPerChroma = chromaShift == 1 ? 2 : 1;
    for (int y = 0; y < height; y += linesPerChroma) {
        const int chroma = y >> chromaShift;
        const bool pair = linesPerChroma == 2 && y + 1 < height;
        ConvertLines(line(picture.data[0], picture.lineSize[0], y),
                     pair ? line(picture.data[0], picture.lineSize[0], y + 1) : nullptr,
                     line(picture.data[1], picture.lineSize[1], chroma),
                     line(picture.data[2], picture.lineSize[2], chroma), outLine(y),
                     pair ? outLine(y + 1) : nullptr, width, k);
    }
}

}  // namespace ws
