/*
 * Checks the table of model names by kind and brand, first through the lookup function with
 * indices inside and outside the table, then by walking the table itself. An empty text belongs to
 * kind 0, and "UnKnown" stands for a cell without a name or an index out of range.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "viewer/shell/ModelNameTable.h"

namespace {

TEST(ModelNameTableTest, LookUpChecksBothIndices) {
    struct Case {
        int kind;
        int brand;
        std::string expected;
    };
    // Kind 0 is inside the table but empty, so it differs from kinds -1 and 45. The pair 10/14 has
    // valid indices and still gives "UnKnown", since column 14 holds no names.
    const Case cases[] = {
        {0, 0, ""},          {0, 29, ""},         {45, 0, "UnKnown"},   {-1, 0, "UnKnown"},
        {10, 30, "UnKnown"}, {10, -1, "UnKnown"}, {10, 0, "WS-Cam 10"}, {44, 1, "Partner-A 44"},
        {10, 14, "UnKnown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelDisplayName(c.kind, c.brand), c.expected) << c.kind << "/" << c.brand;
    }
}

TEST(ModelNameTableTest, ShapeOfTheTable) {
    const ModelNameTable& table = ModelNameTable::instance();
    int named = 0;
    std::set<std::string> names;
    // Kind 0 is left out because its empty names would stop the test at the ASSERT below.
    for (int kind = 1; kind < ModelNameTable::kKinds; ++kind) {
        EXPECT_NE(table.name(kind, 0), "UnKnown") << kind;
        EXPECT_NE(table.name(kind, 1), "UnKnown") << kind;
        for (int brand = 0; brand < ModelNameTable::kBrands; ++brand) {
            const std::string& name = table.name(kind, brand);
            ASSERT_FALSE(name.empty()) << kind << "/" << brand;
            if (name != "UnKnown") {
                ++named;
                names.insert(name);
            }
        }
    }
    EXPECT_EQ(named, 228);
    // As many different names as named cells means that no two cells share a name. Adding a model
    // changes both numbers.
    EXPECT_EQ(names.size(), 228u);
    for (int brand : {14, 21, 28}) {
        for (int kind = 0; kind < ModelNameTable::kKinds; ++kind) {
            EXPECT_TRUE(table.name(kind, brand).empty() || table.name(kind, brand) == "UnKnown");
        }
    }
    // No fallback to the maker's column.
    int unknownWithMakerName = 0;
    // Column 0 is named for each of these kinds, as checked above, so an "UnKnown" in column 2
    // shows that the gap is not filled from it.
    for (int kind = 1; kind < ModelNameTable::kKinds; ++kind) {
        unknownWithMakerName += table.name(kind, 2) == "UnKnown" ? 1 : 0;
    }
    EXPECT_GT(unknownWithMakerName, 0);
}

}  // namespace
