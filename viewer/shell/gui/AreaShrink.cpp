/*
 * Shrinks a plane of 8-bit samples by area averaging, by 2 or 4 across and by any ratio of at
 * least one down. Prepare works out which source lines each target line covers and with what
 * fixed-point weights, and sizes the buffers; it must succeed before Shrink is called. Shrink adds
 * up neighbouring columns into 16-bit lines, keeps these in a ring because adjacent target lines
 * can share a source line, and combines them by weight. The buffers belong to the object, so one
 * object serves one Shrink at a time.
 */
#include "viewer/shell/gui/AreaShrink.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace ws {
namespace {

// Fraction bits of the weights. One target line's weights add up to 16384 / factor, which fits
// int16_t as the multiply-add instructions need.
constexpr int kWeightBits = 14;

// Sums of `factor` neighbouring source pixels for target columns [from, to).
void SumAcross(const uint8_t* source, int factor, int16_t* sums, int from, int to) {
    for (int x = from; x < to; ++x) {
        int sum = 0;
        for (int m = 0; m < factor; ++m) {
            sum += source[x * factor + m];
        }
        sums[x] = static_cast<int16_t>(sum);
    }
}

// Gives the same sums as SumAcross, sixteen columns a step, and needs a processor with AVX2. The
// factor must be 2 or 4: anything but 2 is summed as 4.
__attribute__((target("avx2"))) void SumAcrossVector(const uint8_t* source, int factor,
                                                     int16_t* sums, int width) {
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    // Rounded down to a multiple of 16: of 360 columns, 352 go through the vector loop and the
    // last 8 through SumAcross.
    const int whole = width & ~15;
    for (int x = 0; x < whole; x += 16) {
        const auto* in = reinterpret_cast<const __m256i*>(source + x * factor);
        __m256i out;
        if (factor == 2) {
            // The source must be the first operand, which is taken as unsigned. A pair adds up to
            // at most 510, so the saturating add never cuts it.
            out = _mm256_maddubs_epi16(_mm256_loadu_si256(in), ones8);
        } else {
            // Pairs, then pairs of pairs as 32-bit sums, back to 16 bits in column order.
            const __m256i first =
                _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(in), ones8), ones16);
            const __m256i second =
                _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(in + 1), ones8), ones16);
            // The pack works within each 128-bit half and leaves the quarters as first, second,
            // first, second; 0xD8 swaps the middle two back into column order.
            out = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x), out);
    }
    SumAcross(source, factor, sums, whole, width);
}

// One target line from the summed lines of its taps: sum of weight x line, rounded.
void WeighDown(const int16_t* const* lines, const int16_t* weights, int count, uint8_t* target,
               int from, int to) {
    for (int x = from; x < to; ++x) {
        // Starting at half a unit makes the shift round to nearest. A plain area of 100 at factor
        // 2 has sums of 200 and weights totalling 8192: 1638400 + 8192, shifted by 14, is 100.
        int sum = 1 << (kWeightBits - 1);
        for (int i = 0; i < count; ++i) {
            sum += weights[i] * lines[i][x];
        }
        target[x] = static_cast<uint8_t>(std::clamp(sum >> kWeightBits, 0, 255));
    }
}

constexpr int kMostPairs = 4;

// Sixteen columns a step of WeighDown, the lines taken in `Pairs` pairs: two lines' values
// side by side, multiplied by their two weights and added in 32 bits.
template <int Pairs>
__attribute__((target("avx2"))) void WeighDownPairs(const int16_t* const* lines,
                                                    const int16_t* weights, uint8_t* target,
                                                    int whole) {
    __m256i pairWeights[Pairs];
    for (int p = 0; p < Pairs; ++p) {
        // The first weight goes into the low half, matching the unpack order of a and b. Going
        // through uint16_t keeps a negative weight's sign bits out of the other half.
        const uint32_t both = static_cast<uint16_t>(weights[2 * p]) |
                              static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * p + 1]))
                                  << 16;
        pairWeights[p] = _mm256_set1_epi32(static_cast<int>(both));
    }
    const __m256i half = _mm256_set1_epi32(1 << (kWeightBits - 1));
    for (int x = 0; x < whole; x += 16) {
        __m256i low = half;
        __m256i high = half;
        for (int p = 0; p < Pairs; ++p) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * p] + x));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * p + 1] + x));
            low = _mm256_add_epi32(low,
                                   _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairWeights[p]));
            high = _mm256_add_epi32(high,
                                    _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairWeights[p]));
        }
        // Unpacking and this pack both work within 128-bit halves, so the columns come out in
        // order again without a permute.
        const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(low, kWeightBits),
                                                 _mm256_srai_epi32(high, kWeightBits));
        // Narrowing clamps to 0..255 as the scalar form does. Each half yields eight bytes, twice;
        // the permute brings the two different groups together in the low 128 bits that are
        // stored.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm256_castsi256_si128(bytes));
    }
}

// WeighDown for `count` lines, an even number (the caller pads with a line of zeros of
// weight 0).
void WeighDownVector(const int16_t* const* lines, const int16_t* weights, int count,
                     uint8_t* target, int width) {
    const int whole = width & ~15;
    // The pair count is a template argument, so two to eight lines each get a loop of fixed
    // length; more lines take the scalar path with the same result.
    switch (count / 2) {
        case 1:
            WeighDownPairs<1>(lines, weights, target, whole);
            break;
        case 2:
            WeighDownPairs<2>(lines, weights, target, whole);
            break;
        case 3:
            WeighDownPairs<3>(lines, weights, target, whole);
            break;
        case kMostPairs:
            WeighDownPairs<kMostPairs>(lines, weights, target, whole);
            break;
        default:
            WeighDown(lines, weights, count, target, 0, whole);
            break;
    }
    WeighDown(lines, weights, count, target, whole, width);
}

}  // namespace

bool AreaShrink::Handles(int sourceWidth, int targetWidth) {
    return targetWidth > 0 && (sourceWidth == targetWidth * 2 || sourceWidth == targetWidth * 4);
}

// The checks come before any member changes, so a refused size leaves the earlier preparation
// usable.
bool AreaShrink::Prepare(int sourceWidth, int sourceLines, int targetWidth, int targetLines) {
    if (!Handles(sourceWidth, targetWidth) || targetLines <= 0 || sourceLines < targetLines) {
        return false;
    }
    sourceWidth_ = sourceWidth;
    targetWidth_ = targetWidth;
    factor_ = sourceWidth / targetWidth;
    firstTap_.clear();
    taps_.clear();
    ringSize_ = 0;
    // Target line j covers source lines [j S / T, (j + 1) S / T): in units of 1 / T of a source
    // line, [j S, (j + 1) S), of which source line i holds [i T, (i + 1) T).
    const int64_t s = sourceLines;
    const int64_t t = targetLines;
    // The division by the column factor is folded into the weights, since SumAcross only adds: for
    // factor 2 they total 8192, not 16384.
    const int total = (1 << kWeightBits) / factor_;
    for (int64_t j = 0; j < t; ++j) {
        firstTap_.push_back(static_cast<int>(taps_.size()));
        const int64_t top = j * s;
        const int64_t bottom = (j + 1) * s;
        int given = 0;
        std::size_t largest = taps_.size();
        for (int64_t i = top / t; i * t < bottom; ++i) {
            const int64_t covered = std::min(bottom, (i + 1) * t) - std::max(top, i * t);
            const auto weight = static_cast<int16_t>((covered * total * 2 + s) / (s * 2));
            // An index equal to the size means this target line has no tap yet, so its first tap
            // is taken whatever its weight.
            if (largest == taps_.size() || weight > taps_[largest].weight) {
                largest = taps_.size();
            }
            taps_.push_back(Tap{static_cast<int>(i), weight});
            given += weight;
        }
        // The weights add up to exactly one: a plain area stays its value.
        taps_[largest].weight = static_cast<int16_t>(taps_[largest].weight + total - given);
        // The ring must hold the most taps of one target line, all of which are in use together.
        ringSize_ = std::max(ringSize_, static_cast<int>(taps_.size()) - firstTap_.back());
    }
    // End mark: the taps of line j run from firstTap_[j] up to firstTap_[j + 1], for the last line
    // too.
    firstTap_.push_back(static_cast<int>(taps_.size()));
    ringStride_ = (targetWidth + 15) & ~15;
    // The summed lines and, after them, a line of zeros that pads an odd number of taps.
    ring_.assign(static_cast<std::size_t>(ringStride_) * (ringSize_ + 1), 0);
    ringLines_.assign(static_cast<std::size_t>(ringSize_), -1);
    tapLines_.assign(static_cast<std::size_t>(ringSize_ + 1), nullptr);
    tapWeights_.assign(static_cast<std::size_t>(ringSize_ + 1), 0);
    return true;
}

// Sums a source line only when its slot holds another one. The taps of a target line are
// consecutive source lines, at most ringSize_ of them, so they never share a slot; the pointer
// holds until a later line takes the slot.
const int16_t* AreaShrink::SummedLine(const uint8_t* source, int sourceStride, int line) {
    const int slot = line % ringSize_;
    int16_t* sums = ring_.data() + static_cast<std::ptrdiff_t>(slot) * ringStride_;
    if (ringLines_[static_cast<std::size_t>(slot)] != line) {
        SumAcrossVector(source + static_cast<std::ptrdiff_t>(line) * sourceStride, factor_, sums,
                        targetWidth_);
        ringLines_[static_cast<std::size_t>(slot)] = line;
    }
    return sums;
}

void AreaShrink::Shrink(const uint8_t* source, int sourceStride, uint8_t* target,
                        int targetStride) {
    // Line numbers repeat from picture to picture, so without this reset the sums of the previous
    // picture would be reused.
    std::fill(ringLines_.begin(), ringLines_.end(), -1);
    std::vector<const int16_t*>& lines = tapLines_;
    std::vector<int16_t>& weights = tapWeights_;
    for (std::size_t j = 0; j + 1 < firstTap_.size(); ++j) {
        const int count = firstTap_[j + 1] - firstTap_[j];
        for (int i = 0; i < count; ++i) {
            const Tap& tap = taps_[static_cast<std::size_t>(firstTap_[j] + i)];
            lines[static_cast<std::size_t>(i)] = SummedLine(source, sourceStride, tap.line);
            weights[static_cast<std::size_t>(i)] = tap.weight;
        }
        // Lines are weighed in pairs: 3 taps become 4 with the zero line, which sits at index
        // ringSize_, past every slot SummedLine writes.
        const int even = (count + 1) & ~1;
        if (even != count) {
            lines[static_cast<std::size_t>(count)] =
                ring_.data() + static_cast<std::ptrdiff_t>(ringSize_) * ringStride_;
            weights[static_cast<std::size_t>(count)] = 0;
        }
        WeighDownVector(lines.data(), weights.data(), even,
                        target + static_cast<std::ptrdiff_t>(j) * targetStride, targetWidth_);
    }
}

}  // namespace ws
