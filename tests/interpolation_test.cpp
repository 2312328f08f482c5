// The straight line, to the last bit: one atom against reference bits, a whole frame, and the
// plain run's routine over its state.
#include "geometry/interpolation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace kivron {
namespace {

struct Case {
    Xyz a, b;
    std::int64_t step, intervals;
    Xyz expected;  // a + (step * (b - a)) / intervals, each operation rounded in that order
};

// The expected bits computed apart from the program, in another language's IEEE doubles.
const Case CASES[] = {
    // The product before the division: 3 / 5 first would give 0.16 itself.
    {{0.1, 0.1, 0.1},
     {0.2, 0.2, 0.2},
     3,
     5,
     {0x1.47ae147ae147cp-3, 0x1.47ae147ae147cp-3, 0x1.47ae147ae147cp-3}},
    // Step 0 is the first structure; step `intervals` is a + (b - a), not always b.
    {{0.1, -0.7, 12.5}, {0.3, -1.9, -3.25}, 0, 7, {0.1, -0.7, 12.5}},
    {{0.1, -0.3, 1.1},
     {0.6, -0.9, -3.3},
     7,
     7,
     {0x1.3333333333333p-1, -0x1.ccccccccccccep-1, -0x1.a666666666667p+1}},
    // Negative coordinates on both sides.
    {{-1.25, -0.001, -250.75},
     {-3.5, 0.002, -249.5},
     2,
     3,
     {-2.75, 0x1.0624dd2f1a9fcp-10, -0x1.f3d5555555555p+7}},
    // Step counts near 2^31, and a difference of 32-bit point numbers beyond it.
    {{1.1, -2.2, 3.3},
     {-4.4, 5.5, -6.6},
     2147483647,
     4294967295,
     {-0x1.a6666663a6666p+0, 0x1.a66666628ccccp+0, -0x1.a666666173330p+0}},
    {{1.1, -2.2, 3.3},
     {-4.4, 5.5, -6.6},
     2147483646,
     2147483647,
     {-0x1.19999996d999ap+2, 0x1.5ffffffc26667p+2, -0x1.a666666173333p+2}},
    {{-7.77, 0.0, 9.99},
     {7.77, -0.0, -9.99},
     1,
     2147483647,
     {-0x1.f147ae0cb5c28p+2, 0.0, 0x1.3fae1475e28f6p+3}},
    // A negative step (the line extended before its start) follows the same formula.
    {{-7.77, 0.0, 9.99},
     {7.77, -0.0, -9.99},
     -2147483648,
     2147483647,
     {-0x1.74f5c2914d70ap+4, 0.0, 0x1.df851ebad147cp+4}},
    // Point numbers from the 32-bit minimum to the maximum: 2^32 - 1 intervals.
    {{0, 0, 0},
     {4294967295.0, 0, -4294967295.0},
     2147483648,
     4294967295,
     {2147483648.0, 0, -2147483648.0}},
    {{7.25, -1, 0}, {7.25, -1, 0}, 4, 8, {7.25, -1, 0}},  // equal coordinates stay
};

TEST(Interpolation, AtomToTheLastBit) {
    for (const Case& c : CASES) {
        const Xyz got = interpolate(c.a, c.b, c.step, c.intervals);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]),
                      std::bit_cast<std::uint64_t>(c.expected[k]))
                << std::hexfloat << "step " << c.step << " of " << c.intervals << ", coordinate "
                << k << ": " << got[k] << " for " << c.expected[k];
    }
}

TEST(Interpolation, FrameIsEachAtom) {
    std::vector<Xyz> a, b;
    for (const Case& c : CASES) {
        a.push_back(c.a);
        b.push_back(c.b);
    }
    for (const std::int64_t step : {std::int64_t{0}, std::int64_t{3}, std::int64_t{2147483646}}) {
        const std::int64_t intervals = 2147483647;
        std::vector<Xyz> frame(a.size());
        interpolate(a, b, step, intervals, frame);
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(frame[i], interpolate(a[i], b[i], step, intervals)) << i << " at " << step;
    }
}

// The plain run's routine: the step counted from the pair's first point, NINTV intervals.
TEST(Interpolation, PlainRunStateIsTheTypedLine) {
    constexpr std::int32_t FIRST = -5;
    auto fits = [](std::int64_t point) {
        return point >= std::numeric_limits<std::int32_t>::min() &&
               point <= std::numeric_limits<std::int32_t>::max();
    };
    for (const Case& c : CASES) {
        if (!fits(FIRST + c.step) || !fits(FIRST + c.intervals)) continue;
        RunState run;
        run.IPT = FIRST;
        run.JPT = static_cast<std::int32_t>(run.IPT + c.intervals);
        run.NINTV = c.intervals;
        run.KPT = static_cast<std::int32_t>(run.IPT + c.step);
        run.XYZ1 = c.a;
        run.XYZ2 = c.b;
        interpolate_atom(run);
        EXPECT_EQ(run.XYZINT, c.expected) << c.step << " of " << c.intervals;
    }
    // Point numbers at the 32-bit limits: their difference is taken in 64 bits.
    RunState run;
    run.IPT = std::numeric_limits<std::int32_t>::min();
    run.JPT = std::numeric_limits<std::int32_t>::max();
    run.NINTV = std::int64_t{run.JPT} - run.IPT;
    run.KPT = 0;
    run.XYZ1 = {0, 0, 0};
    run.XYZ2 = {4294967295.0, 0, -4294967295.0};
    interpolate_atom(run);
    EXPECT_EQ(run.XYZINT, (Xyz{2147483648.0, 0, -2147483648.0}));
}

}  // namespace
}  // namespace kivron
