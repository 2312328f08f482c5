// The relaxation engine's pieces on their own: the bound that holds atoms near the straight line,
// the driver's refusal of a band it cannot relax, the pairs the potential leaves out, the verdict
// on a point turned against its neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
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

// Two atoms closer than 0.1 A in both ends are one place given twice: no term of theirs, however
// the point between moves them; from 0.1 A on their pair is in the potential.
TEST(RelaxationPotential, PairsCoincidentInBothEndsAreLeftOut) {
    for (const auto& [apart, counted] : {std::pair{0.099, false}, std::pair{0.101, true}}) {
        const Segment s{{{{0, 0, 0}, {apart, 0, 0}},
                         {{0, 0, 0}, {apart / 2, apart / 2, 0}},
                         {{0, 0, 0}, {0, apart, 0}}},
                        {}};
        std::vector<Xyz> force;
        const double potential = point_potential(s, 1, RelaxSettings{}, force);
        SCOPED_TRACE(apart);
        EXPECT_EQ(potential > 0, counted);
        EXPECT_EQ(norm(force[1]) > 0, counted);
    }
}

// A point turned rigidly against its two neighbours (the same molecule) by more than 2 degrees
// tumbles; by less it does not, although it moves its atoms by more than 0.01 A RMS.
TEST(BandShape, APointTurnedByMoreThanTwoDegreesTumbles) {
    const std::vector<Xyz> molecule{{0, 0, 0},       {1.4, 0, 0},    {2.1, 1.2, 0},
                                    {1.4, 2.4, 0.3}, {0, 2.4, -0.2}, {-0.7, 1.2, 0.1}};
    for (const auto& [degrees, tumbles] : {std::pair{5.0, true}, std::pair{1.0, false}}) {
        const double a = degrees * 3.141592653589793 / 180;
        RigidMotion m;
        m.rotation = {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
        m.from = m.to = {0.7, 1.2, 0};
        std::vector<Xyz> turned = molecule;
        apply_rigid_motion(m, turned);
        const Segment s{{molecule, turned, molecule}, {}};
        SCOPED_TRACE(degrees);
        EXPECT_EQ(band_figures(s).tumbles, tumbles);
    }
}

// A band with a coordinate that is not a number, or frames of different sizes, ends at the start:
// not converged, no iteration, the frames as given, however often it is advanced.
TEST(RelaxationDriver, ABandItCannotRelaxEndsAtTheStartUnmoved) {
    const std::vector<Xyz> a{{0, 0, 0}, {1.5, 0, 0}}, b{{0, 0, 0}, {0, 1.5, 0}};
    Segment not_a_number{{a, a, b}, {}};
    not_a_number.frames[1][1][2] = std::numeric_limits<double>::quiet_NaN();
    const Segment sizes{{a, {{0, 0, 0}}, b}, {}};
    for (Segment s : {not_a_number, sizes}) {
        const Segment given = s;
        Relaxation r;
        start_relaxation(r, s, RelaxSettings{});
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(advance_relaxation(r, 10));
        EXPECT_TRUE(advance_relaxation(r, 10));
        const RelaxReport report = finish_relaxation(r);
        EXPECT_FALSE(report.converged);
        EXPECT_FALSE(report.forces_converged);
        EXPECT_EQ(report.iterations, 0);
        if (s.frames[1].size() != s.frames[0].size()) {
            EXPECT_EQ(report.figures.path, 0);  // no figures of frames that differ in size
        }
        ASSERT_EQ(s.frames.size(), given.frames.size());
        for (std::size_t k = 0; k < s.frames.size(); ++k)
            EXPECT_EQ(std::memcmp(s.frames[k].data(), given.frames[k].data(),
                                  s.frames[k].size() * sizeof(Xyz)),
                      0);
    }
}

}  // namespace
}  // namespace kivron
