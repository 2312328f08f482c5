// The relaxation with the L-BFGS optimizer: real bands relaxed to the band's verdicts, the best
// band returned meeting the tolerance when its forces are taken afresh, every atom within its
// bound, the same bits for any number of threads, and a periodic band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "measure/rigid_fit.h"
#include "relaxation/relaxation.h"
#include "support/band_files.h"

namespace kivron {
namespace {

RelaxSettings lbfgs_settings() {
    RelaxSettings settings;
    settings.optimizer = Optimizer::lbfgs;
    return settings;
}

// The band's forces taken afresh by a new relaxation: it starts converged, or not.
bool starts_converged(Segment s) {
    Relaxation r;
    start_relaxation(r, s, RelaxSettings{});
    advance_relaxation(r, 0);
    const bool done = advance_relaxation(r, 1);
    const RelaxReport report = finish_relaxation(r);
    return done && report.iterations == 0 && report.forces_converged;
}

// The band's verdict (forces, shape and contacts, each tested against independent figures in
// relaxation_test.cpp) is the optimizer's goal: it must reach it on real bands, including a ring
// flip that must bend around a hydrogen passing through a carbon and a band on one line.
TEST(LbfgsRelaxation, RealBandsMeetTheBandsVerdict) {
    const std::string ex = "examples/hcn-isomerisation/", fx = "tests/relaxation_bands/";
    const Atoms hcn{{0, 0, -1.066}, {0, 0, 0}, {0, 0, 1.153}};
    const Atoms cnh{{0, 0, 2.219}, {0, 0, 0}, {0, 0, 1.153}};
    struct Case {
        const char* name;
        Atoms a, b;
        int intervals;
        bool moved_off_line;
    };
    const Case cases[] = {
        {"hcn to its transition state", read_xyz(ex + "hcn.xyz"), read_xyz(ex + "ts.xyz"), 3,
         false},
        {"glycine", read_xyz(fx + "glycine-a.xyz"), read_xyz(fx + "glycine-b.xyz"), 7, false},
        {"water dimer", read_xyz(fx + "water-dimer-a.xyz"), read_xyz(fx + "water-dimer-b.xyz"), 5,
         false},
        {"chair to boat", read_xyz(fx + "chair.xyz"), read_xyz(fx + "boat.xyz"), 19, false},
        {"H-C-N to C-N-H on one line", hcn, cnh, 8, true},
        {"a box of waters", waters(3, 0), waters(3, 110), 9, false},
    };
    for (const Case& c : cases) {
        Segment s = straight(c.a, c.b, c.intervals);
        const Segment given = s;
        const RelaxReport report = relax(s, lbfgs_settings());
        std::cout << c.name << ": iterations " << report.iterations << ", force "
                  << report.largest_force << "\n";
        EXPECT_TRUE(report.converged) << c.name;
        EXPECT_EQ(report.moved_off_line, c.moved_off_line) << c.name;
        EXPECT_LE(report.largest_force, RelaxSettings{}.force_tolerance) << c.name;
        EXPECT_TRUE(starts_converged(s)) << c.name;
        EXPECT_EQ(s.frames.front(), given.frames.front()) << c.name;
        EXPECT_EQ(s.frames.back(), given.frames.back()) << c.name;
    }
}

// The same bits for any number of threads and any chunk of iterations; and the setting chooses
// the optimizer (FIRE ends elsewhere).
TEST(LbfgsRelaxation, SameBitsForAnyThreadsAndSteps) {
    const Segment start = straight(waters(6, 0), waters(6, 110), 9);
    std::vector<unsigned char> reference;
    std::int32_t iterations = 0;
    struct Run {
        std::uint32_t threads;
        std::int32_t chunk;
    };
    for (const Run run : {Run{1, 1000}, Run{4, 1}, Run{3, 7}, Run{8, 50}}) {
        Segment s = start;
        RelaxSettings settings = lbfgs_settings();
        settings.threads = run.threads;
        settings.max_iterations = 300;
        const RelaxReport report = relax(s, settings, run.chunk);
        if (reference.empty()) {
            reference = band_bits(s);
            iterations = report.iterations;
            EXPECT_TRUE(report.converged);
            EXPECT_GT(report.iterations, 10);
        } else {
            EXPECT_TRUE(band_bits(s) == reference) << run.threads << " threads, " << run.chunk;
        }
    }
    Segment fire = start;
    RelaxSettings settings;
    settings.max_iterations = 300;
    const RelaxReport by_fire = relax(fire, settings);
    EXPECT_FALSE(band_bits(fire) == reference);
    std::cout << "iterations: L-BFGS " << iterations << ", FIRE " << by_fire.iterations << "\n";
}

// A tight bound holds atoms back (the ring flip must bend farther than either margin allows): the
// memory restarts, every atom of the band returned stays within its radius of its place on the
// straight line, and the held band is not called relaxed.
TEST(LbfgsRelaxation, HeldAtomsStayWithinTheirBound) {
    const Atoms chair = read_xyz("tests/relaxation_bands/chair.xyz");
    const Atoms boat = read_xyz("tests/relaxation_bands/boat.xyz");
    for (const double margin : {0.02, 0.2}) {
        Segment s = straight(chair, boat, 9);
        const Segment line = s;
        RelaxSettings settings = lbfgs_settings();
        settings.bound_margin = margin;
        settings.max_iterations = 400;
        const RelaxReport report = relax(s, settings);
        const double reach =
            farthest_from_straight_line(line.frames.front(), line.frames.back(), margin) - margin;
        double worst = 0;
        for (std::size_t k = 1; k + 1 < s.frames.size(); ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(s.frames.size() - 1);
            const double radius = margin + 2 * reach * std::min(t, 1 - t);
            for (std::size_t i = 0; i < s.frames[k].size(); ++i) {
                const Xyz& p = s.frames[k][i];
                const Xyz& q = line.frames[k][i];
                const double off =
                    std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                              (p[2] - q[2]) * (p[2] - q[2]));
                worst = std::max(worst, off - radius);
            }
        }
        std::cout << "margin " << margin << ": iterations " << report.iterations << ", converged "
                  << report.converged << ", beyond the bound by " << worst << "\n";
        EXPECT_LE(worst, 1e-9) << margin;
        EXPECT_FALSE(report.converged) << margin;
    }
}

// The digest of the L-BFGS relaxed example and glycine as the Linux build computes it: the
// Windows build (under wine) must come to the same bits. A change to the method changes it; then
// take the new figure from the Linux build.
TEST(LbfgsRelaxation, SameBitsOnEveryBuild) {
    const std::string ex = "examples/hcn-isomerisation/", fx = "tests/relaxation_bands/";
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (Segment s :
         {straight(read_xyz(ex + "hcn.xyz"), read_xyz(ex + "ts.xyz"), 3),
          straight(read_xyz(ex + "ts.xyz"), read_xyz(ex + "hnc.xyz"), 3),
          straight(read_xyz(fx + "glycine-a.xyz"), read_xyz(fx + "glycine-b.xyz"), 7)}) {
        relax(s, lbfgs_settings());
        for (unsigned char byte : band_bits(s))
            digest = (digest ^ byte) * 0x100000001b3ull;
    }
    EXPECT_EQ(digest, 0x379ef3b0b78d4b8eull) << std::hex << digest;
}

// In a periodic cell there is no superposition: the memory is never turned, and the band relaxes.
TEST(LbfgsRelaxation, PeriodicBandRelaxes) {
    Cell cell;
    cell.periodic = true;
    cell.vectors = {Xyz{9.3, 0, 0}, Xyz{0, 9.3, 0}, Xyz{0, 0, 9.3}};
    Segment s = straight(waters(3, 0), waters(3, 110), 5, cell);
    const RelaxReport report = relax(s, lbfgs_settings());
    std::cout << "periodic: iterations " << report.iterations << "\n";
    EXPECT_TRUE(report.converged);
    EXPECT_TRUE(starts_converged(s));
}

}  // namespace
}  // namespace kivron
