#pragma once

#include <array>
#include <string>
#include <string_view>

// The model names shown by the camera settings page: one row per model kind (0 to 44),
// one column per brand (0 to 29). Row 0 is empty; a cell without a name holds "UnKnown".
// Column 0 is the maker's own name of each model. Built once, read-only afterwards.
class ModelNameTable {
  public:
    static constexpr int kKinds = 45;
    static constexpr int kBrands = 30;
    static constexpr std::string_view kUnknown = "UnKnown";

    static const ModelNameTable& instance();

    // The cell, or "UnKnown" when the kind or the brand is out of range.
    const std::string& name(int kind, int brand) const;

  private:
    ModelNameTable();

    std::array<std::array<std::string, kBrands>, kKinds> cells_;
    const std::string unknown_{kUnknown};
};

// The model name of a camera: the cell of the table; an empty text for kind 0.
std::string ModelDisplayName(int kind, int brand);
