#pragma once

#include <cstdint>
#include <vector>

namespace ws {

// Shrinks one 8-bit plane by area averaging, with AVX2: across by a whole factor of 2 or 4
// (each target column the mean of its source columns), down by any factor of at least 1
// (each target line the source lines it covers, weighted by how much of them it covers).
// Each source line is summed across once, into a ring of the few lines that one target line
// covers, so that the weighting down runs on lines already narrowed.
class AreaShrink {
  public:
    // A plane `sourceWidth` wide shrinks to `targetWidth` this way.
    static bool Handles(int sourceWidth, int targetWidth);

    // Sets up `sourceLines` to `targetLines` (at most as many) for the widths; false when
    // Handles refuses the widths or the lines do not shrink. Needs YuvToRgb::Available().
    bool Prepare(int sourceWidth, int sourceLines, int targetWidth, int targetLines);
    void Shrink(const uint8_t* source, int sourceStride, uint8_t* target, int targetStride);

  private:
    struct Tap {
        int line;        // source line
        int16_t weight;  // its share of the target line, over the factor across, in Q14
    };

    const int16_t* SummedLine(const uint8_t* source, int sourceStride, int line);

    int sourceWidth_ = 0;
    int targetWidth_ = 0;
    int factor_ = 1;
    std::vector<int> firstTap_;  // per target line, and one past the last
    std::vector<Tap> taps_;
    int ringSize_ = 0;            // the most source lines a target line covers
    std::vector<int16_t> ring_;   // ringSize_ summed lines, ringStride_ apart
    std::vector<int> ringLines_;  // the source line each holds, -1 for none
    int ringStride_ = 0;
    std::vector<const int16_t*> tapLines_;  // one target line's taps while it is made
    std::vector<int16_t> tapWeights_;
};

}  // namespace ws
