#include "viewer/shell/ModelNameTable.h"

namespace {

// Brands without models of their own in the table.
constexpr bool isBrandWithoutNames(int brand) {
    return brand == 14 || brand == 21 || brand == 28;
}

std::string twoDigits(int number) {
    return (number < 10 ? "0" : "") + std::to_string(number);
}

}  // namespace

// Placeholder names: the maker's "WS-Cam <kind>", the first partner's "Partner-A <kind>",
// and for every other brand that sells some of the models "B<brand>-<kind>".
ModelNameTable::ModelNameTable() {
    for (int kind = 1; kind < kKinds; ++kind) {
        for (auto& cell : cells_[static_cast<size_t>(kind)]) {
            cell = std::string(kUnknown);
        }
        cells_[static_cast<size_t>(kind)][0] = "WS-Cam " + twoDigits(kind);
        cells_[static_cast<size_t>(kind)][1] = "Partner-A " + twoDigits(kind);
    }
    // Each further brand sells five or six models, spread over the kinds.
    int column = 0;
    for (int brand = 2; brand < kBrands; ++brand) {
        if (isBrandWithoutNames(brand)) {
            continue;
        }
        const int models = column < 15 ? 6 : 5;
        for (int model = 0; model < models; ++model) {
            const int kind = 1 + (column * 7 + model * 8) % (kKinds - 1);
            cells_[static_cast<size_t>(kind)][static_cast<size_t>(brand)] =
                "B" + twoDigits(brand) + "-" + twoDigits(kind);
        }
        ++column;
    }
}

const ModelNameTable& ModelNameTable::instance() {
    static const ModelNameTable table;
    return table;
}

const std::string& ModelNameTable::name(int kind, int brand) const {
    if (kind < 0 || kind >= kKinds || brand < 0 || brand >= kBrands) {
        return unknown_;
    }
    return cells_[static_cast<size_t>(kind)][static_cast<size_t>(brand)];
}

std::string ModelDisplayName(int kind, int brand) {
    return ModelNameTable::instance().name(kind, brand);
}
