// Straight-line interpolation of one atom, to the last bit.
#include "geometry/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kivron {
namespace {

RunState pair(std::int32_t ipt, std::int32_t jpt, std::array<double, 3> a,
              std::array<double, 3> b) {
    RunState run;
    run.IPT = ipt;
    run.JPT = jpt;
    run.NINTV = static_cast<std::int64_t>(jpt) - ipt;
    run.XYZ1 = a;
    run.XYZ2 = b;
    return run;
}

TEST(Interpolation, MultipliesBeforeDividing) {
    RunState run = pair(0, 5, {0.1, 0.1, 0.1}, {0.2, 0.2, 0.2});
    run.KPT = 3;
    interpolate_atom(run);
    // s * d / n gives the double just above the one nearest to 0.16; forming 3/5 first would
    // give the nearest one itself.
    EXPECT_EQ(run.XYZINT[0], std::nextafter(0.16, 1.0));
    EXPECT_NE(run.XYZINT[0], 0.1 + (3.0 / 5.0) * (0.2 - 0.1));
}

TEST(Interpolation, PointsBetweenThePairs) {
    struct Case {
        std::int32_t ipt, jpt, kpt;
        std::array<double, 3> a, b, expected;
    };
    const Case cases[] = {
        {1, 4, 2, {0, 0, 0}, {3, -3, 1.5}, {1, -1, 0.5}},
        {1, 4, 3, {0, 0, 0}, {3, -3, 1.5}, {2, -2, 1}},
        {-2, 2, -1, {0, 0, 0}, {4, 8, -4}, {1, 2, -1}},
        {-2, 2, 0, {0, 0, 0}, {4, 8, -4}, {2, 4, -2}},
        {-2, 2, 1, {0, 0, 0}, {4, 8, -4}, {3, 6, -3}},
        {1, 9, 5, {7.25, -1, 0}, {7.25, -1, 0}, {7.25, -1, 0}},  // equal coordinates stay
        // Point numbers whose difference leaves the 32-bit range still interpolate exactly.
        {std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::max(),
         0,
         {0, 0, 0},
         {4294967295.0, 0, -4294967295.0},
         {2147483648.0, 0, -2147483648.0}},
    };
    for (const Case& c : cases) {
        RunState run = pair(c.ipt, c.jpt, c.a, c.b);
        run.KPT = c.kpt;
        interpolate_atom(run);
        EXPECT_EQ(run.XYZINT, c.expected) << c.ipt << ".." << c.jpt << " at " << c.kpt;
    }
}

}  // namespace
}  // namespace kivron
