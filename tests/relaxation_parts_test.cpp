// The relaxation engine's pieces on their own: the bound that holds atoms near the straight line.
#include <gtest/gtest.h>

#include <vector>

#include "relaxation/relaxation_work.h"

namespace kivron {
namespace {

TEST(RelaxationBound, FarthestFromTheStraightLineIsTheMarginAndHalfTheLargestMove) {
    struct Case {
        std::vector<Xyz> first, last;
        double farthest;
    };
    const std::vector<Case> cases{
        {{{0, 0, 0}}, {{0, 0, 0}}, 2},
        {{{0, 0, 0}}, {{3, 0, 0}}, 3.5},
        {{{0, 0, 0}, {1, 1, 1}}, {{0, 1, 0}, {1, 1, -3}}, 4},
        {{{5, 5, 5}, {0, 0, 0}}, {{5, 5, 5}}, 2},  // over the atoms both hold
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(farthest_from_straight_line(c.first, c.last), c.farthest);
}

}  // namespace
}  // namespace kivron
