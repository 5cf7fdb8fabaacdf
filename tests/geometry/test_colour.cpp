/*
 * Checks that colour_diff leaves out the fourth component, giving 1 + 0.5 + 0.25 = 1.75, and that
 * colour_clamp limits all four.
 */
#include <gtest/gtest.h>

#include "geometry/colour.h"

namespace zeltra {

TEST(Colour, DiffIgnoresFilterAndSumsAbsoluteDifferences) {
    EXPECT_EQ(colour_diff({0.1, 0.2, 0.3, 0.0}, {0.1, 0.2, 0.3, 1.0}), 0.0);
    EXPECT_DOUBLE_EQ(colour_diff({1.0, 0.0, 0.5, 0.0}, {0.0, 0.5, 0.25, 0.0}), 1.75);
}

TEST(Colour, ClampKeepsEveryComponentInUnitRange) {
    const Colour c = colour_clamp({1.5, -0.25, 0.5, 2.0});
    EXPECT_EQ(c, (Colour{1.0, 0.0, 0.5, 1.0}));
}

}  // namespace zeltra
