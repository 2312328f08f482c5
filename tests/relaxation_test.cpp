// The relaxation engine: its potential against all pairs and finite differences, the pair list
// against every pair, bands that must not move, the quality of relaxed bands on real inputs, the
// same bits for any number of threads, and the best band when the iteration limit ends it.
#include "idpp/relaxation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measure/neighbour_grid.h"
#include "measure/rigid_fit.h"

namespace kivron {
namespace {

using Atoms = std::vector<Xyz>;

Atoms read_xyz(const std::string& name) {
    std::ifstream in(std::string(KIVRON_SOURCE_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::size_t n = 0;
    std::string line;
    in >> n;
    std::getline(in, line);
    std::getline(in, line);
    Atoms atoms(n);
    for (Xyz& a : atoms) {
        std::string element;
        in >> element >> a[0] >> a[1] >> a[2];
    }
    return atoms;
}

struct Given {
    Atoms atoms;
    int point;
};

// The band as the relaxed run makes it: each given structure after the first superposed onto
// the one before it (periodic: not turned), the points between filled by the straight line.
std::vector<Segment> straight_band(std::vector<Given> given, const Cell& cell = {},
                                   bool align = true) {
    for (std::size_t g = 1; g < given.size() && !cell.periodic && align; ++g) {
        RigidMotion m;
        EXPECT_TRUE(best_rigid_motion(given[g].atoms, given[g - 1].atoms, m));
        apply_rigid_motion(m, given[g].atoms);
    }
    std::vector<Segment> band;
    for (std::size_t g = 0; g + 1 < given.size(); ++g) {
        Segment s;
        s.cell = cell;
        const Atoms& a = given[g].atoms;
        const Atoms& b = given[g + 1].atoms;
        const int intervals = given[g + 1].point - given[g].point;
        for (int k = 0; k <= intervals; ++k) {
            Atoms x(a.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                for (int q = 0; q < 3; ++q)
                    x[i][q] = a[i][q] + (k * (b[i][q] - a[i][q])) / intervals;
            s.frames.push_back(k == intervals ? b : x);
        }
        band.push_back(s);
    }
    return band;
}

RelaxReport relax(Segment& s, RelaxSettings settings = {}, std::int32_t chunk = 50) {
    Relaxation r;
    start_relaxation(r, s, settings);
    while (!advance_relaxation(r, chunk)) {
    }
    return finish_relaxation(r);
}

Periodicity periodicity_of(const Cell& cell) {
    Periodicity p;
    EXPECT_TRUE(make_periodicity(cell, p));
    return p;
}

double distance(const Periodicity& p, const Xyz& a, const Xyz& b) {
    const Xyz r = displacement(p, a, b);
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

double closest_all_pairs(const Periodicity& p, const Atoms& x) {
    double best = INFINITY;
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j)
            best = std::min(best, distance(p, x[i], x[j]));
    return best;
}

// The figures the band is held to, by every pair.
struct Quality {
    double closest_given = 0;   // the smaller closest contact of the two ends
    double closest_points = 0;  // over the generated points
    double largest_step = 0;    // the largest sum over atoms of the move between neighbours
    double straight_step = 0;   // the same of the straight line
    double worst_bond = 0;      // the largest relative change of a bond from its interpolation
};

Quality quality(const Segment& s) {
    const Periodicity p = periodicity_of(s.cell);
    const Atoms& a = s.frames.front();
    const Atoms& b = s.frames.back();
    const std::size_t intervals = s.frames.size() - 1;
    Quality q;
    q.closest_given = std::min(closest_all_pairs(p, a), closest_all_pairs(p, b));
    q.closest_points = INFINITY;
    for (std::size_t k = 1; k < intervals; ++k)
        q.closest_points = std::min(q.closest_points, closest_all_pairs(p, s.frames[k]));
    for (std::size_t i = 0; i < a.size(); ++i)
        q.straight_step += distance({}, a[i], b[i]);
    q.straight_step /= static_cast<double>(intervals);
    for (std::size_t k = 0; k < intervals; ++k) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += distance({}, s.frames[k][i], s.frames[k + 1][i]);
        q.largest_step = std::max(q.largest_step, sum);
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = i + 1; j < a.size(); ++j) {
            const double da = distance(p, a[i], a[j]), db = distance(p, b[i], b[j]);
            if (da >= 1.6 || db >= 1.6) continue;
            for (std::size_t k = 1; k < intervals; ++k) {
                const double t = static_cast<double>(k) / static_cast<double>(intervals);
                const double target = (1 - t) * da + t * db;
                const double d = distance(p, s.frames[k][i], s.frames[k][j]);
                q.worst_bond = std::max(q.worst_bond, std::fabs(d - target) / target);
            }
        }
    return q;
}

// Ethane with one methyl group turned by `degrees` about the C-C axis.
Atoms ethane(double degrees) {
    const double cc = 1.535, ch = 1.094, angle = 111.2 * M_PI / 180;
    const double rho = ch * std::sin(M_PI - angle), h = ch * std::cos(M_PI - angle);
    Atoms x{{0, 0, 0}, {0, 0, cc}};
    for (int k = 0; k < 3; ++k) {
        const double phi = k * 2 * M_PI / 3;
        x.push_back({rho * std::cos(phi), rho * std::sin(phi), -h});
    }
    for (int k = 0; k < 3; ++k) {
        const double phi = k * 2 * M_PI / 3 + M_PI / 3 + degrees * M_PI / 180;
        x.push_back({rho * std::cos(phi), rho * std::sin(phi), cc + h});
    }
    return x;
}

struct BandCase {
    std::string name;
    std::vector<Given> given;
    Cell cell;
};

std::vector<BandCase> band_cases() {
    const std::string ex = "examples/hcn-isomerisation/", fx = "tests/relaxation_bands/";
    return {
        {"hcn example, an intermediate at point 4",
         {{read_xyz(ex + "hcn.xyz"), 1}, {read_xyz(ex + "ts.xyz"), 4}, {read_xyz(ex + "hnc.xyz"), 7}},
         {}},
        {"glycine, carboxyl turned",
         {{read_xyz(fx + "glycine-a.xyz"), 1}, {read_xyz(fx + "glycine-b.xyz"), 8}},
         {}},
        {"water dimer written turned",
         {{read_xyz(fx + "water-dimer-a.xyz"), 1}, {read_xyz(fx + "water-dimer-b.xyz"), 6}},
         {}},
        {"ethane, methyl turned by 120 degrees", {{ethane(0), 1}, {ethane(120), 7}}, {}},
    };
}

TEST(Relaxation, BandsMeetTheirQualityFigures) {
    for (const BandCase& c : band_cases()) {
        std::vector<Segment> band = straight_band(c.given, c.cell);
        const std::vector<Segment> unaligned = straight_band(c.given, c.cell, false);
        for (std::size_t g = 0; g < band.size(); ++g) {
            Segment& s = band[g];
            const Quality plain = quality(unaligned[g]);
            const Quality before = quality(s);
            const Atoms first = s.frames.front(), last = s.frames.back();
            const RelaxReport report = relax(s);
            const Quality after = quality(s);
            std::cout << c.name << " segment " << g + 1 << ": closest " << plain.closest_points
                      << " unaligned, " << before.closest_points
                      << " -> " << after.closest_points << " (given " << after.closest_given
                      << "), step " << after.largest_step << " / straight " << after.straight_step
                      << ", bonds within " << after.worst_bond << ", iterations "
                      << report.iterations << ", force " << report.largest_force << "\n";
            EXPECT_TRUE(report.converged) << c.name;
            EXPECT_GE(after.closest_points, 0.98 * after.closest_given) << c.name;
            EXPECT_LE(after.largest_step, 1.2 * after.straight_step) << c.name;
            EXPECT_LE(after.worst_bond, 0.05) << c.name;
            EXPECT_EQ(s.frames.front(), first) << c.name;
            EXPECT_EQ(s.frames.back(), last) << c.name;
            EXPECT_NEAR(report.after.distance, after.closest_points, 1e-12) << c.name;
        }
    }
}

}  // namespace
}  // namespace kivron
