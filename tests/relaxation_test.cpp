// The relaxation engine: its potential against all pairs and finite differences, the pair list
// against every pair, bands that must not move, the quality of relaxed bands on real inputs (no
// point turned against its neighbours, no detour, even spacing, by an independent measure), the
// band's own verdict on its shape, bands on one line, the same bits for any number of threads,
// and the best band when the iteration limit ends it.
#include "relaxation/relaxation.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "idpp/given_band.h"
#include "idpp/relaxed_run.h"
#include "measure/neighbour_grid.h"
#include "measure/rigid_fit.h"
#include "support/band_files.h"
#include "support/random_atoms.h"

namespace kivron {
namespace {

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

// The shape of a band measured independently of the engine: Kabsch's superposition through
// Eigen's SVD between neighbours, angles by acos.
struct Shape {
    double largest_rotation = 0;     // degrees, between neighbours whose turn moves an atom at all
    std::size_t rotation_frame = 0;  // the first of the two neighbours it lies between
    double path_over_chord = 0;
    double largest_turn = 0;   // degrees, between consecutive steps
    double spacing_ratio = 1;  // largest over smallest RMS change after superposing neighbours
    double smallest_spacing = 0, largest_spacing = 0;
};

using Vector = Eigen::Vector3d;

Vector vec(const Xyz& p) {
    return {p[0], p[1], p[2]};
}

// The rotation superposing `a` onto `b` (about their centroids) and the RMS change left.
Eigen::Matrix3d kabsch(const Atoms& a, const Atoms& b, double& rms, double& rigid_rms) {
    Vector ca = Vector::Zero(), cb = Vector::Zero();
    for (std::size_t i = 0; i < a.size(); ++i)
        ca += vec(a[i]), cb += vec(b[i]);
    ca /= static_cast<double>(a.size());
    cb /= static_cast<double>(a.size());
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i)
        h += (vec(a[i]) - ca) * (vec(b[i]) - cb).transpose();
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    if ((svd.matrixV() * svd.matrixU().transpose()).determinant() < 0) d(2, 2) = -1;
    const Eigen::Matrix3d r = svd.matrixV() * d * svd.matrixU().transpose();
    double sum = 0, rigid = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += (r * (vec(a[i]) - ca) - (vec(b[i]) - cb)).squaredNorm();
        rigid += (r * (vec(a[i]) - ca) - (vec(a[i]) - ca)).squaredNorm();
    }
    rms = std::sqrt(sum / static_cast<double>(a.size()));
    rigid_rms = std::sqrt(rigid / static_cast<double>(a.size()));
    return r;
}

// Whether the frame's smallest principal moment of inertia vanishes (its atoms on one line).
bool linear(const Atoms& x) {
    Vector c = Vector::Zero();
    for (const Xyz& p : x)
        c += vec(p) / static_cast<double>(x.size());
    Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
    for (const Xyz& p : x) {
        const Vector r = vec(p) - c;
        inertia += r.squaredNorm() * Eigen::Matrix3d::Identity() - r * r.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(inertia);
    return eigen.eigenvalues()(0) < 1e-10 * inertia.trace();
}

Shape shape(const std::vector<Atoms>& f) {
    Shape s;
    std::vector<Eigen::VectorXd> steps;
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        Eigen::VectorXd step(3 * f[k].size());
        for (std::size_t i = 0; i < f[k].size(); ++i)
            for (int q = 0; q < 3; ++q)
                step(static_cast<Eigen::Index>(3 * i + q)) = f[k + 1][i][q] - f[k][i][q];
        steps.push_back(step);
        // A linear frame leaves the turn about its own axis free: no angle to tell.
        double rms = 0, rigid = 0;
        const Eigen::Matrix3d r = kabsch(f[k + 1], f[k], rms, rigid);
        const double angle =
            std::acos(std::clamp((r.trace() - 1) / 2, -1.0, 1.0)) * 180 / std::numbers::pi;
        if (!linear(f[k]) && !linear(f[k + 1]) && angle > s.largest_rotation) {
            s.largest_rotation = angle;
            s.rotation_frame = k;
        }
        s.smallest_spacing = k == 0 ? rms : std::min(s.smallest_spacing, rms);
        s.largest_spacing = std::max(s.largest_spacing, rms);
    }
    double path = 0;
    for (const auto& step : steps)
        path += step.norm();
    Eigen::VectorXd chord = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(3 * f[0].size()));
    for (const auto& step : steps)
        chord += step;
    s.path_over_chord = path / chord.norm();
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        const double c = steps[k].dot(steps[k + 1]) / (steps[k].norm() * steps[k + 1].norm());
        s.largest_turn =
            std::max(s.largest_turn, std::acos(std::clamp(c, -1.0, 1.0)) * 180 / std::numbers::pi);
    }
    s.spacing_ratio = s.largest_spacing / s.smallest_spacing;
    return s;
}

// The shape asked of every relaxed band: no point turned by more than 2 degrees against its
// neighbour, the path at most twice the chord, no step turning back, even spacing.
void expect_good_shape(const Shape& s, const std::string& name) {
    EXPECT_LT(s.largest_rotation, 2.0) << name;
    EXPECT_LE(s.path_over_chord, 2.0) << name;
    EXPECT_LE(s.largest_turn, 90.0) << name;
    EXPECT_LE(s.spacing_ratio, 2.0) << name;
}

// Ethane with one methyl group turned by `degrees` about the C-C axis.
Atoms ethane(double degrees) {
    const double cc = 1.535, ch = 1.094, angle = 111.2 * std::numbers::pi / 180;
    const double rho = ch * std::sin(std::numbers::pi - angle),
                 h = ch * std::cos(std::numbers::pi - angle);
    Atoms x{{0, 0, 0}, {0, 0, cc}};
    for (int k = 0; k < 3; ++k) {
        const double phi = k * 2 * std::numbers::pi / 3;
        x.push_back({rho * std::cos(phi), rho * std::sin(phi), -h});
    }
    for (int k = 0; k < 3; ++k) {
        const double phi =
            k * 2 * std::numbers::pi / 3 + std::numbers::pi / 3 + degrees * std::numbers::pi / 180;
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
         {{read_xyz(ex + "hcn.xyz"), 1},
          {read_xyz(ex + "ts.xyz"), 4},
          {read_xyz(ex + "hnc.xyz"), 7}},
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
                      << " unaligned, " << before.closest_points << " -> " << after.closest_points
                      << " (given " << after.closest_given << "), step " << after.largest_step
                      << " / straight " << after.straight_step << ", bonds within "
                      << after.worst_bond << ", iterations " << report.iterations << ", force "
                      << report.largest_force << "\n";
            EXPECT_TRUE(report.converged) << c.name;
            EXPECT_GE(after.closest_points, 0.98 * after.closest_given) << c.name;
            EXPECT_LE(after.largest_step, 1.2 * after.straight_step) << c.name;
            EXPECT_LE(after.worst_bond, 0.05) << c.name;
            EXPECT_EQ(s.frames.front(), first) << c.name;
            EXPECT_EQ(s.frames.back(), last) << c.name;
            EXPECT_NEAR(report.after.distance, after.closest_points, 1e-12) << c.name;
            const Shape relaxed = shape(s.frames);
            std::cout << "  rotation between neighbours " << relaxed.largest_rotation
                      << " degrees, path / chord " << relaxed.path_over_chord << ", turn "
                      << relaxed.largest_turn << " degrees, spacing ratio " << relaxed.spacing_ratio
                      << "\n";
            expect_good_shape(relaxed, c.name);
        }
    }
}

// Cyclohexane from the chair to the boat (C1 and its hydrogens reflected through the plane of
// C2, C3, C5, C6): on the straight line a hydrogen passes through C1 (0.13 A), so the band must
// bend, and with nothing to hold the images' orientation they turned 4 to 30 degrees against each
// other, the path 9.6 times its chord (the fixture chair-boat-tumbling.xyz is such a band).
TEST(Relaxation, RingFlipKeepsItsPointsFromTurning) {
    const Atoms chair = read_xyz("tests/relaxation_bands/chair.xyz");
    const Atoms boat = read_xyz("tests/relaxation_bands/boat.xyz");
    for (int points : {10, 20}) {
        const std::string name = std::to_string(points) + " points";
        Segment s = straight_band({{chair, 1}, {boat, points}})[0];
        const RelaxReport report = relax(s);
        const Quality q = quality(s);
        const Shape relaxed = shape(s.frames);
        std::cout << name << ": rotation " << relaxed.largest_rotation << " degrees, path / chord "
                  << relaxed.path_over_chord << ", turn " << relaxed.largest_turn
                  << " degrees, spacing ratio " << relaxed.spacing_ratio << ", closest "
                  << q.closest_points << " (given " << q.closest_given << "), bonds within "
                  << q.worst_bond << ", iterations " << report.iterations << "\n";
        EXPECT_TRUE(report.converged) << name;
        expect_good_shape(relaxed, name);
        EXPECT_GE(q.closest_points, 0.98 * q.closest_given) << name;
        EXPECT_LE(q.worst_bond, 0.12) << name;
        // The band's own figures against the independent ones.
        EXPECT_NEAR(report.figures.largest_rotation_degrees, relaxed.largest_rotation, 1e-4);
        EXPECT_NEAR(report.figures.path / report.figures.chord, relaxed.path_over_chord, 1e-9);
        EXPECT_NEAR(report.figures.smallest_spacing, relaxed.smallest_spacing, 1e-9);
        EXPECT_NEAR(report.figures.largest_spacing, relaxed.largest_spacing, 1e-9);
    }
}

// With one or two points the ring flip cannot keep its atoms apart: the forces are met, but the
// closest contact falls below 0.98 of the given structures' own, so the band is not accepted.
// The pair list is rebuilt once an atom has moved half the skin, so that no pair comes within
// the cut-off unlisted: a band relaxed with a short cut-off, while its atoms travel several skins,
// is relaxed too for a list built afresh from it (it starts converged), and it is the band that
// every pair listed from the start gives.
TEST(Relaxation, PairListFollowsAtomsThatTravelFar) {
    std::mt19937_64 rng(7);
    // Two arrangements of one cluster of 40 atoms, at least 0.9 A apart: each atom goes far.
    const auto spread = [&rng] {
        Atoms atoms;
        while (atoms.size() < 40) {
            const Xyz p = test::random_atoms(rng, 1, 6.0)[0];
            bool apart = true;
            for (const Xyz& q : atoms) {
                const double d2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                  (p[2] - q[2]) * (p[2] - q[2]);
                apart = apart && d2 > 0.81;
            }
            if (apart) atoms.push_back(p);
        }
        return atoms;
    };
    const Atoms a = spread(), b = spread();
    RelaxSettings settings;
    settings.pair_cutoff = 2.2;
    settings.switch_width = 0.6;
    settings.skin = 0.6;
    Segment s = straight_band({{a, 1}, {b, 8}})[0];
    const RelaxReport first = relax(s, settings);
    ASSERT_TRUE(first.forces_converged);
    Segment again = s;
    const RelaxReport second = relax(again, settings);
    EXPECT_TRUE(second.forces_converged);
    EXPECT_LE(second.iterations, 1) << "largest force on a fresh list " << second.largest_force;
    // And it is the band that a list of every pair from the start gives (a skin wider than the
    // cluster), to rounding: a list rebuilt too late (at twice the skin) moves it by 0.08 A.
    RelaxSettings every_pair = settings;
    every_pair.skin = 20;
    Segment w = straight_band({{a, 1}, {b, 8}})[0];
    const RelaxReport all = relax(w, every_pair);
    EXPECT_EQ(all.iterations, first.iterations);
    double most = 0;
    for (std::size_t k = 0; k < w.frames.size(); ++k)
        for (std::size_t i = 0; i < a.size(); ++i)
            most = std::max(most, distance({}, w.frames[k][i], s.frames[k][i]));
    EXPECT_LT(most, 1e-9);
}

// On one or two points the ring flip cannot keep the ends' closest contact, but its relaxed
// contact is far above the straight line's: the contact dips where the band is coarse, not
// because the relaxation ran atoms into each other, so the band is accepted.
TEST(Relaxation, RingFlipOnFewPointsKeepsMoreThanTheStraightLine) {
    const Atoms chair = read_xyz("tests/relaxation_bands/chair.xyz");
    const Atoms boat = read_xyz("tests/relaxation_bands/boat.xyz");
    for (int last : {3, 4}) {
        Segment s = straight_band({{chair, 1}, {boat, last}})[0];
        const double straight = quality(s).closest_points;
        const RelaxReport report = relax(s);
        const Quality q = quality(s);
        EXPECT_TRUE(report.forces_converged) << last;
        EXPECT_LT(q.closest_points, 0.98 * q.closest_given) << last;
        EXPECT_GT(q.closest_points, straight) << last;
        EXPECT_TRUE(report.contact_kept) << last;
        EXPECT_TRUE(report.converged) << last;
    }
}

// The contact rule itself: a band keeps its contact when it reaches 0.98 of the ends' own, or,
// unless it was moved off its line, when it is no closer than the straight line was.
TEST(Relaxation, ContactKeptAgainstTheEndsOrTheStraightLine) {
    const Atoms chair = read_xyz("tests/relaxation_bands/chair.xyz");
    const Atoms boat = read_xyz("tests/relaxation_bands/boat.xyz");
    Segment s = straight_band({{chair, 1}, {boat, 3}})[0];
    const RelaxReport relaxed = relax(s);
    ASSERT_TRUE(relaxed.contact_kept);
    // The relaxed band handed in again as the straight line of a new relaxation of zero
    // iterations keeps the contact it has: no worse than its own start.
    RelaxSettings settings;
    settings.max_iterations = 0;
    Segment again = s;
    const RelaxReport unchanged = relax_segment(again, settings);
    EXPECT_TRUE(unchanged.contact_kept);
}

// A band turned this way or that: the verdict on its shape, against the independent measure.
TEST(BandFigures, TellEveryFaultOfShape) {
    const Atoms chair = read_xyz("tests/relaxation_bands/chair.xyz");
    const Atoms boat = read_xyz("tests/relaxation_bands/boat.xyz");
    const Segment straight = straight_band({{chair, 1}, {boat, 9}})[0];
    const auto turned = [](Atoms x, double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        RigidMotion m;
        m.rotation = {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
        Xyz c{0, 0, 0};
        for (const Xyz& p : x)
            for (int q = 0; q < 3; ++q)
                c[q] += p[q] / static_cast<double>(x.size());
        m.from = m.to = c;
        apply_rigid_motion(m, x);
        return x;
    };
    struct Case {
        const char* name;
        std::vector<Atoms> frames;
        bool tumbles, too_long, turns_back, uneven;
    };
    std::vector<Case> cases;
    cases.push_back({"the straight line", straight.frames, false, false, false, false});
    for (const double degrees : {1.9, 2.1}) {
        Case c{degrees < 2 ? "point 5 turned by 1.9 degrees" : "point 5 turned by 2.1 degrees",
               straight.frames,
               degrees > 2,
               false,
               false,
               false};
        c.frames[4] = turned(c.frames[4], degrees);
        cases.push_back(c);
    }
    {
        // Every point turned by 1 degree more than the one before, and back at the end: evenly,
        // as the internal change of a band may turn it, but the last step turns by 8 degrees.
        Case c{"points turned by 1 degree a step", straight.frames, true, false, false, false};
        for (std::size_t k = 1; k + 1 < c.frames.size(); ++k)
            c.frames[k] = turned(c.frames[k], static_cast<double>(k));
        cases.push_back(c);
    }
    {
        Case c{"points 3 and 4 swapped", straight.frames, false, false, true, true};
        std::swap(c.frames[3], c.frames[4]);
        cases.push_back(c);
    }
    {
        // Points 2 to 8 bunched towards point 1: even direction, uneven spacing.
        Case c{"points bunched", straight.frames, false, false, false, true};
        for (std::size_t k = 1; k + 1 < c.frames.size(); ++k) {
            const double t = static_cast<double>(k * k) / 81;
            for (std::size_t i = 0; i < chair.size(); ++i)
                for (int q = 0; q < 3; ++q)
                    c.frames[k][i][q] =
                        c.frames[0][i][q] + t * (c.frames.back()[i][q] - c.frames[0][i][q]);
        }
        cases.push_back(c);
    }
    cases.push_back({"tumbling chair to boat",
                     read_frames("tests/relaxation_bands/chair-boat-tumbling.xyz"), true, true,
                     true, true});
    for (const Case& c : cases) {
        Segment s;
        s.frames = c.frames;
        const BandFigures f = band_figures(s);
        const Shape reference = shape(c.frames);
        EXPECT_EQ(f.tumbles, c.tumbles) << c.name;
        EXPECT_EQ(f.too_long, c.too_long) << c.name;
        EXPECT_EQ(f.turns_back, c.turns_back) << c.name;
        EXPECT_EQ(f.uneven, c.uneven) << c.name;
        EXPECT_EQ(acceptable_shape(f), !(c.tumbles || c.too_long || c.turns_back || c.uneven))
            << c.name;
        EXPECT_EQ(f.too_long, reference.path_over_chord > 2) << c.name;
        EXPECT_EQ(f.turns_back, reference.largest_turn > 90) << c.name;
        EXPECT_EQ(f.uneven, reference.spacing_ratio > 2) << c.name;
        EXPECT_NEAR(f.largest_rotation_degrees, reference.largest_rotation, 1e-4) << c.name;
        // Where one turn stands out, both name the same neighbours.
        if (c.name == std::string("tumbling chair to boat") ||
            c.name == std::string("points turned by 1 degree a step")) {
            EXPECT_EQ(f.rotation_frame, reference.rotation_frame) << c.name;
        }
    }
}

// Atoms on one line in both ends that meet on the straight line between them (H-C-N to C-N-H:
// superposed, C and N swap places through each other): no force takes an atom off the line, so
// the points start off it, the atoms go round each other, and the band is accepted only with a
// contact kept; a pair that only stretches along the line stays on it.
TEST(Relaxation, BandsOnOneLine) {
    const Atoms hcn{{0, 0, -1.066}, {0, 0, 0}, {0, 0, 1.153}};
    const Atoms cnh{{0, 0, 2.219}, {0, 0, 0}, {0, 0, 1.153}};
    // The same turned off the axes, so that no coordinate axis is special.
    RigidMotion tilt;
    tilt.rotation = {{{0.36, 0.48, -0.8}, {-0.8, 0.6, 0}, {0.48, 0.64, 0.6}}};
    Atoms hcn_tilted = hcn, cnh_tilted = cnh;
    apply_rigid_motion(tilt, hcn_tilted);
    apply_rigid_motion(tilt, cnh_tilted);
    const Atoms stretched{{0, 0, -1.3}, {0, 0, 0}, {0, 0, 1.4}};
    struct Case {
        const char* name;
        Atoms a, b;
        bool moved_off_line;
    };
    const Case cases[] = {{"H-C-N to C-N-H", hcn, cnh, true},
                          {"H-C-N to C-N-H, tilted", hcn_tilted, cnh_tilted, true},
                          {"H-C-N stretched", hcn, stretched, false}};
    for (const Case& c : cases) {
        for (int points : {6, 9}) {
            Segment s = straight_band({{c.a, 1}, {c.b, points}})[0];
            for (std::uint32_t threads : {1u, 4u}) {
                Segment t = s;
                RelaxSettings settings;
                settings.threads = threads;
                const RelaxReport report = relax(t, settings);
                const Quality q = quality(t);
                const Shape relaxed = shape(t.frames);
                std::cout << c.name << ", " << points << " points: closest " << q.closest_points
                          << " (given " << q.closest_given << "), path / chord "
                          << relaxed.path_over_chord << ", turn " << relaxed.largest_turn
                          << ", spacing ratio " << relaxed.spacing_ratio << "\n";
                EXPECT_EQ(report.moved_off_line, c.moved_off_line) << c.name;
                EXPECT_TRUE(report.converged) << c.name << ", " << points;
                EXPECT_GE(q.closest_points, 0.98 * q.closest_given) << c.name;
                EXPECT_LE(relaxed.path_over_chord, 2.0) << c.name;
                EXPECT_LE(relaxed.largest_turn, 90.0) << c.name;
                EXPECT_LE(relaxed.spacing_ratio, 2.0) << c.name;
                EXPECT_LE(q.worst_bond, 0.05) << c.name;
                if (threads == 4) {
                    Segment one = s;
                    relax(one);
                    EXPECT_EQ(t.frames, one.frames) << c.name;
                }
                // A stretch stays on its line, and no frame of it has a turn to tell.
                if (!c.moved_off_line) {
                    EXPECT_EQ(report.figures.largest_rotation_degrees, 0) << c.name;
                    EXPECT_EQ(report.figures.rotation_frame, 0u) << c.name;
                    for (const Atoms& f : t.frames)
                        for (const Xyz& p : f)
                            EXPECT_EQ(std::hypot(p[0], p[1]), 0) << c.name;
                }
            }
        }
    }
}

// Every lattice vector n . cell within `reach` of some displacement of a pair of atoms lying in
// the cell's box, by brute force: n over a box of whole numbers wide enough for any cell of the
// tests (the numbers along a non-periodic axis zero).
std::vector<Xyz> lattice_vectors(const Cell& cell, int most = 4) {
    std::vector<Xyz> out;
    if (!cell.periodic) return {Xyz{0, 0, 0}};
    for (int a = -most; a <= most; ++a)
        for (int b = -most; b <= most; ++b)
            for (int c = -most; c <= most; ++c) {
                if ((a != 0 && !cell.axes[0]) || (b != 0 && !cell.axes[1]) ||
                    (c != 0 && !cell.axes[2]))
                    continue;
                Xyz v;
                for (int k = 0; k < 3; ++k)
                    v[k] = a * cell.vectors[0][k] + b * cell.vectors[1][k] + c * cell.vectors[2][k];
                out.push_back(v);
            }
    return out;
}

double image_distance(const Xyz& a, const Xyz& b, const Xyz& shift) {
    const Xyz r{b[0] + shift[0] - a[0], b[1] + shift[1] - a[1], b[2] + shift[2] - a[2]};
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// The images (i, j, lattice vector) of every pair of `x` closer than `reach`, by brute force.
struct PairImage {
    std::size_t i, j;
    Xyz shift;
};
std::vector<PairImage> all_pair_images(const Segment& s, const Atoms& x, double reach) {
    std::vector<PairImage> out;
    const std::vector<Xyz> shifts = lattice_vectors(s.cell);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j)
            for (const Xyz& shift : shifts)
                if (image_distance(x[i], x[j], shift) < reach) out.push_back({i, j, shift});
    return out;
}

// The potential of one point by every pair and every image of it, written from its definition:
// w (target - d)^2 faded out over the last switch_width before the cut-off by the smooth step
// 1 - x^3 (10 - 15 x + 6 x^2), each image's target from the same image in the ends. Over
// `images`, which all_pair_images found within the cut-off plus 0.1 of the frame that `x` is, or
// that it differs from by a finite-difference step.
double all_pairs_potential(const Segment& s, std::size_t frame, const Atoms& x,
                           const std::vector<PairImage>& images) {
    const RelaxSettings settings;
    const double off = settings.pair_cutoff, on = off - settings.switch_width;
    const double t = static_cast<double>(frame) / static_cast<double>(s.frames.size() - 1);
    double sum = 0;
    for (const PairImage& e : images) {
        const std::size_t i = e.i, j = e.j;
        const double target =
            (1 - t) * image_distance(s.frames.front()[i], s.frames.front()[j], e.shift) +
            t * image_distance(s.frames.back()[i], s.frames.back()[j], e.shift);
        const double d = image_distance(x[i], x[j], e.shift);
        if (d >= off) continue;
        const double z = d <= on ? 0 : (d - on) / (off - on);
        const double fade = 1 - z * z * z * (10 - 15 * z + 6 * z * z);
        sum += fade * (target - d) * (target - d) / (d * d * d * d);
    }
    return sum;
}

Atoms jiggled(std::mt19937_64& rng, const Atoms& x, double by) {
    std::normal_distribution<double> g(0, by);
    Atoms out = x;
    for (Xyz& a : out)
        for (double& q : a)
            q += g(rng);
    return out;
}

// A cluster of atoms at least `spacing` apart on a jiggled lattice, starting at `corner`.
Atoms cluster(std::mt19937_64& rng, int side, double spacing, const Xyz& corner) {
    Atoms x;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k)
                x.push_back(
                    {corner[0] + i * spacing, corner[1] + j * spacing, corner[2] + k * spacing});
    return jiggled(rng, x, 0.1 * spacing);
}

Cell cubic(double a) {
    Cell c;
    c.periodic = true;
    c.vectors = {Xyz{a, 0, 0}, Xyz{0, a, 0}, Xyz{0, 0, a}};
    return c;
}

TEST(RelaxationPotential, MatchesEveryPairAndFiniteDifferences) {
    std::mt19937_64 rng(3);
    struct Case {
        const char* name;
        Cell cell;
        Xyz corner;
    };
    // Open, a cell searched by its grid (the cluster across a corner of it), cells too small for
    // a grid (searched pair by pair), where a pair has several images within the cut-off: a cube,
    // a skewed cell and a slab periodic along two vectors only.
    Cell skewed = cubic(9);
    skewed.vectors[1] = {-4.5, 7.8, 0};
    skewed.vectors[2] = {2.0, -1.5, 8.5};
    Cell slab = cubic(9);
    slab.vectors[2] = {0, 0, 0};
    slab.axes = {true, true, false};
    const Case cases[] = {{"open", {}, {0, 0, 0}},
                          {"cell of 26, across the corner", cubic(26), {23, 23, 23}},
                          {"cell of 11", cubic(11), {8, 8, 8}},
                          {"skewed cell of 9", skewed, {7, 6, 6}},
                          {"slab of 9, pbc T T F", slab, {7, 7, 7}}};
    for (const Case& c : cases) {
        Segment s;
        s.cell = c.cell;
        // 64 atoms 1.9 apart: pairs on both sides of the fade and beyond the cut-off.
        const Atoms a = cluster(rng, 4, 1.9, c.corner);
        const Atoms b = jiggled(rng, a, 0.3);
        s.frames = {a, jiggled(rng, a, 0.2), jiggled(rng, b, 0.2), b};
        for (std::size_t frame : {1u, 2u}) {
            std::vector<Xyz> force;
            const double potential = point_potential(s, frame, {}, force);
            const auto images =
                all_pair_images(s, s.frames[frame], RelaxSettings{}.pair_cutoff + 0.1);
            const double reference = all_pairs_potential(s, frame, s.frames[frame], images);
            EXPECT_NEAR(potential, reference, 1e-12 * reference) << c.name;
            // Every third atom by finite differences: corners, edges and the inside of the cluster.
            for (std::size_t i = 0; i < a.size(); i += 3)
                for (int q = 0; q < 3; ++q) {
                    const double h = 1e-6;
                    Atoms up = s.frames[frame], down = s.frames[frame];
                    up[i][q] += h;
                    down[i][q] -= h;
                    const double slope = (all_pairs_potential(s, frame, up, images) -
                                          all_pairs_potential(s, frame, down, images)) /
                                         (2 * h);
                    EXPECT_NEAR(force[i][q], -slope, 1e-6 * (1 + std::fabs(slope)))
                        << c.name << " atom " << i << " axis " << q;
                }
        }
    }
}

// Pairs with the lattice vector of their image, in units of 1e-6 Angstrom.
using PairSet =
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, std::int64_t>>;

std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, std::int64_t> pair_image(
    std::uint32_t i, std::uint32_t j, const Xyz& shift) {
    return {i, j, std::llround(shift[0] * 1e6), std::llround(shift[1] * 1e6),
            std::llround(shift[2] * 1e6)};
}

TEST(PairList, HoldsEveryPairWithinReachInAnyFrame) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(0, 15);
    Cell skewed = cubic(15);
    skewed.vectors[1] = {2.0, 15, 0};
    skewed.vectors[2] = {-1.5, 1.0, 15};
    Cell slab = cubic(15);
    slab.vectors[2] = {0, 0, 0};
    slab.axes = {true, true, false};
    Cell rod = cubic(6);
    rod.axes = {false, true, false};
    // Periodic along one slanted vector wide enough for a grid: the grid's other axes are the
    // unit vectors made orthogonal to it.
    Cell slanted_rod = cubic(15);
    slanted_rod.vectors[1] = {9, 12, 2};
    slanted_rod.axes = {false, true, false};
    Cell hexagonal = cubic(4);
    hexagonal.vectors[1] = {-2, 2 * std::sqrt(3.0), 0};
    struct Case {
        const char* name;
        Cell cell;
        double offset;  // added to every coordinate
        double spread;  // atoms scattered over spread times the box
        Atoms far;      // the first atoms, far from the rest
        int most = 2;   // the lattice numbers of the brute force search
    };
    const Case cases[] = {
        {"open", {}, 0, 1, {}},
        {"open, far from the origin and sparse", {}, 1e5, 300, {}},
        {"open, a close pair at x = 1e9", {}, 0, 2, {{1e9, 0, 0}, {1e9 + 1.2, 0.5, -0.3}}},
        {"open, close pairs at x = -1e300, 1e9, 1e300",
         {},
         0,
         2,
         {{1e300, 0, 0},
          {1e300, 0.5, 1.0},
          {1e9, 0, 0},
          {1e9 + 1.2, 0.5, -0.3},
          {-1e300, 0, 0},
          {-1e300, 1.0, 0}}},
        {"cubic cell", cubic(15), 0, 1, {}},
        {"cubic cell, atoms outside it", cubic(15), -40, 3, {}, 4},
        {"skewed cell", skewed, 0, 1, {}},
        {"cell of three grid cells", cubic(8), 0, 1, {}},
        {"slab, pbc T T F, atoms above and below it", slab, -5, 2, {}, 3},
        {"periodic along b only", rod, 0, 1, {}, 3},
        {"periodic along a slanted b only, by its grid", slanted_rod, 0, 1, {}, 2},
        // Searched pair by pair: one image within reach at most, then several.
        {"cell of 6, between two and three reaches", cubic(6), 0, 1, {}, 3},
        {"cube of 4", cubic(4), 0, 1, {}, 5},
        {"hexagonal cell of 4, 120 degrees", hexagonal, 0, 1, {}, 6}};
    for (const Case& c : cases) {
        Atoms first(300);
        for (Xyz& a : first)
            a = {c.offset + c.spread * u(rng), c.offset + c.spread * u(rng),
                 c.offset + c.spread * u(rng)};
        // Sparse atoms come in close pairs, so that there is something to find.
        for (std::size_t i = 1; i < first.size() && c.spread > 10; i += 2)
            first[i] = {first[i - 1][0] + 1.2, first[i - 1][1] + 0.5, first[i - 1][2] - 0.3};
        std::copy(c.far.begin(), c.far.end(), first.begin());
        const std::vector<Atoms> frames{first, jiggled(rng, first, 0.7), jiggled(rng, first, 1.5)};
        const double reach = 2.5;
        const Periodicity p = periodicity_of(c.cell);
        const std::vector<Xyz> shifts = lattice_vectors(c.cell, c.most);
        PairSet expected;
        for (std::uint32_t i = 0; i < first.size(); ++i)
            for (std::uint32_t j = i + 1; j < first.size(); ++j)
                for (const Xyz& shift : shifts)
                    for (const Atoms& f : frames)
                        if (image_distance(f[i], f[j], shift) < reach) {
                            expected.push_back(pair_image(i, j, shift));
                            break;
                        }
        std::sort(expected.begin(), expected.end());
        const std::vector<std::span<const Xyz>> spans(frames.begin(), frames.end());
        for (std::uint32_t threads : {1u, 3u}) {
            PairList list;
            std::vector<NeighbourGrid> grids;
            build_pair_list(list, spans, reach, p, grids, threads);
            PairSet found;
            for (std::uint32_t i = 0; i < first.size(); ++i)
                for (std::size_t k = list.offset[i]; k < list.offset[i + 1]; ++k)
                    found.push_back(
                        pair_image(i, list.partner[k], p.periodic ? list.shift[k] : Xyz{0, 0, 0}));
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, expected) << c.name << ", " << threads << " threads";
            // The work is bounded by construction: the atoms far from the rest do not crowd the
            // others into few cells, so the cells around any atom hold few of them.
            for (std::uint32_t i = 0; i < first.size() && !c.far.empty(); ++i) {
                std::array<CellKey, 27> around;
                std::size_t candidates = 0;
                for (std::size_t k = 0, e = neighbour_cells(grids[0], i, around); k < e; ++k)
                    for (std::uint32_t j =
                             first_atom(grids[0].table, find_cell(grids[0], around[k]));
                         j != NO_ATOM; j = grids[0].table.next[j])
                        ++candidates;
                EXPECT_LT(candidates, first.size() / 4) << c.name << ", atom " << i;
            }
        }
        EXPECT_GT(expected.size(), 100u) << c.name;
    }
}

Segment water_band(int side, int intervals, const Cell& cell = {}, const Xyz& corner = {0, 0, 0}) {
    return straight_band({{waters(side, 0, corner), 1}, {waters(side, 110, corner), 1 + intervals}},
                         cell)[0];
}

TEST(Relaxation, BandsThatMustNotMove) {
    const Atoms glycine = read_xyz("tests/relaxation_bands/glycine-a.xyz");
    // The same structure at both ends.
    {
        Segment s = straight_band({{glycine, 1}, {glycine, 6}})[0];
        const Segment before = s;
        const RelaxReport report = relax(s);
        EXPECT_TRUE(report.converged);
        EXPECT_EQ(report.iterations, 0);
        EXPECT_EQ(s.frames, before.frames);
    }
    // The molecule only turned and moved: after the superposition the ends agree to rounding.
    {
        RigidMotion m;
        m.rotation = {{{0, -1, 0}, {0.6, 0, -0.8}, {0.8, 0, 0.6}}};
        m.to = {4, -2, 7};
        Atoms turned = glycine;
        apply_rigid_motion(m, turned);
        Segment s = straight_band({{glycine, 1}, {turned, 6}})[0];
        const RelaxReport report = relax(s);
        EXPECT_TRUE(report.converged);
        for (const Atoms& f : s.frames)
            EXPECT_LT(rms_distance(f, glycine), 1e-9);
    }
}

TEST(Relaxation, SameBitsForAnyThreadsAndSteps) {
    // 648 atoms and 8 points: enough work for 8 workers.
    const Segment straight = water_band(6, 9);
    std::vector<unsigned char> reference;
    struct Run {
        std::uint32_t threads;
        std::int32_t chunk;
    };
    for (const Run run : {Run{1, 1000}, Run{4, 1}, Run{3, 7}, Run{8, 50}}) {
        Segment s = straight;
        RelaxSettings settings;
        settings.threads = run.threads;
        settings.max_iterations = 300;
        const RelaxReport report = relax(s, settings, run.chunk);
        if (reference.empty()) {
            reference = band_bits(s);
            EXPECT_GT(report.iterations, 20);
        } else {
            EXPECT_TRUE(band_bits(s) == reference) << run.threads << " threads, " << run.chunk;
        }
    }
}

// The digest of the relaxed bands of the example and of glycine, as the Linux build computes it:
// the Windows build (under wine) must come to the same bits. Any change to the method changes it;
// then take the new figure from the Linux build.
TEST(Relaxation, SameBitsOnEveryBuild) {
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const BandCase& c : band_cases()) {
        if (c.name.rfind("hcn", 0) != 0 && c.name.rfind("glycine", 0) != 0) continue;
        for (Segment& s : straight_band(c.given, c.cell)) {
            relax(s);
            for (unsigned char byte : band_bits(s))
                digest = (digest ^ byte) * 0x100000001b3ull;
        }
    }
    EXPECT_EQ(digest, 0x446a5ab71d343acdull) << std::hex << digest;
}

TEST(Relaxation, CutOffAgreesWithEveryPair) {
    // 81 atoms over 9 Angstrom: pairs beyond the cut-off plus skin exist in every frame. Both
    // relaxed tightly, so that the difference is the cut-off's and not the tolerance's.
    Segment listed = water_band(3, 5), every = listed;
    RelaxSettings tight, all;
    tight.force_tolerance = all.force_tolerance = 0.0005;
    all.pair_cutoff = 1000;
    const RelaxReport a = relax(listed, tight), b = relax(every, all);
    EXPECT_TRUE(a.converged && b.converged);
    double largest = 0;
    for (std::size_t k = 0; k < listed.frames.size(); ++k)
        largest =
            std::max(largest, largest_displacement(listed.frames[k], every.frames[k]).distance);
    std::cout << "cut-off against every pair: atoms " << largest << " apart at most\n";
    EXPECT_LT(largest, 0.03);
    EXPECT_GE(quality(listed).closest_points, 0.98 * quality(listed).closest_given);
}

TEST(Relaxation, PeriodicCrossingTakesTheShortWay) {
    // Waters turning on both sides of a face of the cell, their hydrogens crossing it. The
    // molecules beyond the face are written wrapped into the cell (in every frame alike), so
    // that they meet their neighbours by the minimum image only; the same band moved by 3 Angstrom
    // so that nothing crosses must relax the same way.
    struct Case {
        const char* name;
        double cell;
    };
    for (const Case c :
         {Case{"cell of 26, by its grid", 26}, Case{"cell of 9.3, pair by pair", 9.3}}) {
        Segment crossing = water_band(2, 5, cubic(c.cell), {c.cell - 0.3, c.cell - 0.3, 0.5});
        Segment inside = crossing;
        for (Atoms& f : inside.frames)
            for (Xyz& a : f)
                a[0] -= 3, a[1] -= 3;
        std::vector<Xyz> wrapped_by(crossing.frames[0].size(), Xyz{0, 0, 0});
        for (std::size_t i = 0; i < wrapped_by.size(); ++i)
            for (int q = 0; q < 2; ++q)
                if (crossing.frames[0][i / 3 * 3][q] > c.cell) wrapped_by[i][q] = c.cell;
        for (Atoms& f : crossing.frames)
            for (std::size_t i = 0; i < f.size(); ++i)
                for (int q = 0; q < 2; ++q)
                    f[i][q] -= wrapped_by[i][q];
        const Quality before = quality(crossing);
        const RelaxReport rc = relax(crossing), ri = relax(inside);
        EXPECT_TRUE(rc.converged && ri.converged) << c.name;
        EXPECT_GT(rc.iterations, 10) << c.name;
        for (std::size_t k = 0; k < crossing.frames.size(); ++k)
            for (std::size_t i = 0; i < crossing.frames[k].size(); ++i) {
                const Xyz& a = crossing.frames[k][i];
                const Xyz& b = inside.frames[k][i];
                EXPECT_NEAR(a[0] + wrapped_by[i][0] - 3, b[0], 1e-8) << c.name;
                EXPECT_NEAR(a[1] + wrapped_by[i][1] - 3, b[1], 1e-8) << c.name;
                EXPECT_NEAR(a[2], b[2], 1e-8) << c.name;
            }
        const Quality after = quality(crossing);
        std::cout << c.name << ": closest " << before.closest_points << " -> "
                  << after.closest_points << " (given " << after.closest_given << ")\n";
        EXPECT_GE(after.closest_points, 0.98 * after.closest_given) << c.name;
        EXPECT_LE(after.worst_bond, 0.05) << c.name;
        EXPECT_NEAR(rc.after.distance, after.closest_points, 1e-12) << c.name;
    }
}

TEST(Relaxation, SymmetricHopsInSmallCellsStayStraight) {
    // Cells shorter than twice the cut-off, where a pair has several images within it and the
    // nearest one changes along the band: the straight line is the answer (by symmetry, and for
    // the cube's pair along x exactly), so the relaxed band must keep to it and converge.
    const double h = 1.5 * std::sqrt(3.0);
    Cell hexagonal = cubic(3);
    hexagonal.vectors[1] = {-1.5, h, 0};
    hexagonal.vectors[2] = {0, 0, 5};
    auto in_hexagonal = [&](double fa, double fb, double fc) {
        return Xyz{3 * fa - 1.5 * fb, h * fb, 5 * fc};
    };
    Cell slab = hexagonal;
    slab.vectors[2] = {0, 0, 0};
    slab.axes = {true, true, false};
    struct Case {
        const char* name;
        Cell cell;
        Atoms first, last;
    };
    const Case cases[] = {
        {"two atoms in a cube of 4, the nearest image switching halfway",
         cubic(4),
         {{1.0, 2, 2}, {2.5, 2, 2}},
         {{0.5, 2, 2}, {3.0, 2, 2}}},
        {"Mg hop in a hexagonal cell of 3",
         hexagonal,
         {in_hexagonal(0, 0, 0), in_hexagonal(1.0 / 3, 2.0 / 3, 0.5)},
         {in_hexagonal(0, 0, 0), in_hexagonal(2.0 / 3, 1.0 / 3, 0.5)}},
        // No image along z: the hop in the plane of the other atom, so that the plane is a mirror.
        {"Mg hop in the plane of a hexagonal slab of 3, pbc T T F",
         slab,
         {in_hexagonal(0, 0, 0), in_hexagonal(1.0 / 3, 2.0 / 3, 0)},
         {in_hexagonal(0, 0, 0), in_hexagonal(2.0 / 3, 1.0 / 3, 0)}},
    };
    for (const Case& c : cases) {
        Segment s = straight_band({{c.first, 1}, {c.last, 8}}, c.cell)[0];
        const Segment straight = s;
        // Relaxed tightly, so that the band moves wherever its forces are not about zero.
        RelaxSettings tight;
        tight.force_tolerance = 1e-5;
        const RelaxReport report = relax(s, tight);
        EXPECT_TRUE(report.converged) << c.name;
        // The distance of each point from the straight line through the ends in the space of all
        // coordinates (the points may slide along it), each frame about its own centroid: a
        // rigid shift of a point changes nothing in it.
        for (Atoms& x : s.frames) {
            Xyz centre{0, 0, 0};
            for (const Xyz& q : x)
                for (int k = 0; k < 3; ++k)
                    centre[k] += q[k] / static_cast<double>(x.size());
            for (Xyz& q : x)
                for (int k = 0; k < 3; ++k)
                    q[k] -= centre[k];
        }
        const Atoms& a = s.frames.front();
        const Atoms& b = s.frames.back();
        double u2 = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int q = 0; q < 3; ++q)
                u2 += (b[i][q] - a[i][q]) * (b[i][q] - a[i][q]);
        double largest = 0;
        for (const Atoms& x : s.frames) {
            double along = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                for (int q = 0; q < 3; ++q)
                    along += (x[i][q] - a[i][q]) * (b[i][q] - a[i][q]);
            double off2 = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                for (int q = 0; q < 3; ++q) {
                    const double off = x[i][q] - a[i][q] - along / u2 * (b[i][q] - a[i][q]);
                    off2 += off * off;
                }
            largest = std::max(largest, std::sqrt(off2));
        }
        std::cout << c.name << ": " << report.iterations << " iterations, " << largest
                  << " A from the straight line\n";
        EXPECT_LE(largest, 0.02) << c.name;
    }
}

TEST(Relaxation, SmallCellRelaxesAsItsSupercell) {
    // A cell shorter than twice the cut-off, searched with every image of each pair, against the
    // same atoms repeated over a supercell at least 17 Angstrom wide, where every pair has one
    // image within reach and the grid finds it: every copy moves alike, each pair of the small
    // cell's images is a pair of the supercell, and the band must come out the same.
    Cell triclinic = cubic(4.5);
    triclinic.vectors[1] = {1.2, 4.2, 0};
    triclinic.vectors[2] = {-0.8, 0.9, 4.4};
    Cell slab = cubic(3.5);
    slab.vectors[1] = {-1.75, 1.75 * std::sqrt(3.0), 0};
    slab.vectors[2] = {0, 0, 0};
    slab.axes = {true, true, false};
    struct Case {
        const char* name;
        Cell cell;
        Atoms first, last;
    };
    const Case cases[] = {
        {"two atoms in a cube of 4",
         cubic(4),
         {{1.0, 2.0, 2.0}, {2.5, 2.3, 1.8}},
         {{0.6, 1.7, 2.4}, {3.1, 2.1, 2.2}}},
        {"three atoms in a triclinic cell of 4.5",
         triclinic,
         {{0.3, 0.2, 0.1}, {2.1, 1.3, 0.4}, {1.0, 2.6, 2.5}},
         {{0.6, 0.1, 0.3}, {2.9, 1.1, 1.2}, {1.6, 3.3, 2.2}}},
        {"three atoms over a hexagonal slab of 3.5, pbc T T F",
         slab,
         {{0.2, 0.3, 0.0}, {1.9, 0.8, 1.4}, {0.7, 2.1, -0.9}},
         {{0.4, 0.1, 0.2}, {2.6, 1.3, 1.1}, {0.2, 2.8, -1.5}}},
    };
    RelaxSettings tight;
    tight.force_tolerance = 1e-4;
    for (const Case& c : cases) {
        Periodicity p;
        ASSERT_TRUE(make_periodicity(c.cell, p)) << c.name;
        int copies[3] = {1, 1, 1};
        Cell super = c.cell;
        for (int m = 0; m < 3; ++m) {
            if (!c.cell.axes[m]) continue;
            copies[m] = static_cast<int>(std::ceil(17 / p.widths[m]));
            for (double& q : super.vectors[m])
                q *= copies[m];
        }
        auto repeated = [&](const Atoms& x) {
            Atoms out;
            for (int a = 0; a < copies[0]; ++a)
                for (int b = 0; b < copies[1]; ++b)
                    for (int d = 0; d < copies[2]; ++d)
                        for (const Xyz& q : x) {
                            Xyz r = q;
                            for (int k = 0; k < 3; ++k)
                                r[k] += a * c.cell.vectors[0][k] + b * c.cell.vectors[1][k] +
                                        d * c.cell.vectors[2][k];
                            out.push_back(r);
                        }
            return out;
        };
        Segment small = straight_band({{c.first, 1}, {c.last, 7}}, c.cell)[0];
        Segment big = straight_band({{repeated(c.first), 1}, {repeated(c.last), 7}}, super)[0];
        const RelaxReport rs = relax(small, tight), rb = relax(big, tight);
        EXPECT_TRUE(rs.converged && rb.converged) << c.name;
        EXPECT_GT(rs.iterations, 5) << c.name;  // the band moves
        double largest = 0;
        for (std::size_t k = 0; k < small.frames.size(); ++k)
            for (std::size_t i = 0; i < c.first.size(); ++i)
                for (int q = 0; q < 3; ++q)
                    largest =
                        std::max(largest, std::fabs(small.frames[k][i][q] - big.frames[k][i][q]));
        std::cout << c.name << ": " << rs.iterations << " and " << rb.iterations << " iterations, "
                  << big.frames[0].size() << " atoms in the supercell, " << largest << " A apart\n";
        EXPECT_LT(largest, 2e-3) << c.name;
    }
}

// Two atoms at the same place, or nearly, in both ends or in one: the generated atoms stay near
// the straight line (within its largest move of an atom plus 3 Angstrom of either end), and a band
// said to be converged is no longer a path than the straight line allows.
TEST(Relaxation, NearCoincidentAtomsStayBounded) {
    struct Case {
        const char* name;
        double first_apart, last_apart;  // the extra atom's distance from atom 2 in each end
    };
    const Case cases[] = {{"1e-7 apart in both ends", 1e-7, 1e-7},
                          {"coincident in both ends", 0, 0},
                          {"1e-7 apart in the first end, 1.1 in the last", 1e-7, 1.1}};
    for (const Case& c : cases) {
        Atoms a = ethane(0), b = ethane(120);
        a.push_back({a[2][0] + c.first_apart, a[2][1], a[2][2]});
        b.push_back({b[2][0], b[2][1] + c.last_apart, b[2][2]});
        Segment s = straight_band({{a, 1}, {b, 8}}, {}, false)[0];
        const Quality straight = quality(s);
        double reach = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            reach = std::max(reach, distance({}, a[i], b[i]));
        reach += 3;
        const RelaxReport report = relax(s);
        const Quality after = quality(s);
        double farthest = 0;
        for (std::size_t k = 1; k + 1 < s.frames.size(); ++k)
            for (std::size_t i = 0; i < a.size(); ++i)
                farthest = std::max({farthest, distance({}, s.frames[k][i], a[i]),
                                     distance({}, s.frames[k][i], b[i])});
        EXPECT_LE(farthest, reach) << c.name;
        // The bound itself: each atom of point k (at t = k / intervals) within 2 A plus L min(t,
        // 1 - t) of its place on the straight line, L the largest move of an atom between the
        // ends; a band with an atom on that edge is never taken as converged.
        const double largest_move = reach - 3;
        const std::size_t intervals = s.frames.size() - 1;
        bool on_edge = false;
        for (std::size_t k = 1; k < intervals; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(intervals);
            const double radius = 2.0 + largest_move * std::min(t, 1 - t);
            for (std::size_t i = 0; i < a.size(); ++i) {
                const Xyz line{a[i][0] + t * (b[i][0] - a[i][0]), a[i][1] + t * (b[i][1] - a[i][1]),
                               a[i][2] + t * (b[i][2] - a[i][2])};
                const double off = distance({}, s.frames[k][i], line);
                EXPECT_LE(off, radius + 1e-6) << c.name << ", point " << k << ", atom " << i;
                on_edge = on_edge || off > radius - 1e-6;
            }
        }
        if (on_edge) {
            EXPECT_FALSE(report.converged) << c.name;
        }
        if (report.converged) {
            const Shape relaxed = shape(s.frames);
            EXPECT_LE(relaxed.path_over_chord, 2.0) << c.name;
            EXPECT_LE(relaxed.largest_turn, 90.0) << c.name;
            EXPECT_LE(relaxed.spacing_ratio, 2.0) << c.name;
            EXPECT_LE(report.largest_force, RelaxSettings{}.force_tolerance) << c.name;
        }
        std::cout << c.name << ": farthest " << farthest << " of " << reach << ", "
                  << (report.converged ? "converged" : "not converged") << " in "
                  << report.iterations << ", step " << after.largest_step << " / straight "
                  << straight.straight_step << ", closest " << after.closest_points << "\n";
    }
}

// Coordinates the 16.10 fields cannot hold are refused before any file: in a given structure as
// written, and where a relaxed point may reach them (2 A plus half the largest move of an atom
// off its place on the straight line). The edges are the first doubles that round beyond 10
// decimals below 100000 and, negative, above -10000.
TEST(OutputRefusal, CoordinatesBeyondTheFieldsAsWrittenOrWithinReach) {
    constexpr double ABOVE = 99999.99999999995, BELOW = -9999.99999999995;
    const auto band = [](double first, double second, std::int32_t last_point, int axis) {
        GivenBand b;
        b.structures.resize(2);
        const double x[2] = {first, second};
        for (int k = 0; k < 2; ++k) {
            GivenStructure& g = b.structures[static_cast<std::size_t>(k)];
            g.name = TextField<200>(k == 0 ? "a.xyz" : "b.xyz");
            g.point = k == 0 ? 1 : last_point;
            g.atoms = 2;
            g.xyz = {{0, 0, 0}, {0, 0, 0}};
            g.xyz[0][static_cast<std::size_t>(axis)] = x[k];
        }
        b.alignments.resize(2);
        return b;
    };
    struct Case {
        const char* name;
        double first, second;
        std::int32_t last_point;
        bool refused;
        int axis = 0;
    };
    const Case cases[] = {
        {"last that fits, above, no point", std::nextafter(ABOVE, 0.0), 0, 2, false},
        {"first beyond, above, no point", ABOVE, 0, 2, true},
        {"last that fits, below, in the second", 0, std::nextafter(BELOW, 0.0), 2, false},
        {"first beyond, below, in the second", 0, BELOW, 2, true},
        {"reach of a point fits", ABOVE - 2.01, ABOVE - 2.01, 3, false},
        {"reach of a point beyond", ABOVE - 1.99, ABOVE - 1.99, 3, true},
        {"reach of a point exactly to the edge", ABOVE - 2, ABOVE - 2, 3, true},
        {"half the move widens the reach", ABOVE - 2.5, ABOVE - 4.5, 3, true},
        {"the same, below", BELOW + 2.5, BELOW + 4.5, 3, true},
        {"the same, along z", ABOVE - 2.5, ABOVE - 4.5, 3, true, 2},
        {"far from the edges", 99000, 98000, 3, false},
    };
    for (const Case& c : cases) {
        const std::string why = output_refusal(band(c.first, c.second, c.last_point, c.axis));
        EXPECT_EQ(!why.empty(), c.refused) << c.name << ": " << why;
    }
}

// Each fault of a band whose forces are met, as the console names it with its figure.
TEST(BandFaults, NameEachFaultWithItsFigure) {
    RelaxReport base;
    base.figures.largest_rotation_degrees = 3.456;
    base.figures.path = 7.5;
    base.figures.chord = 3;
    base.figures.smallest_spacing = 0.05;
    base.figures.largest_spacing = 0.1234567;
    base.given.found = true;
    base.given.distance = 1.0956944;
    struct Case {
        const char* name;
        void (*fault)(RelaxReport&);
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"none", [](RelaxReport&) {}, {}},
        {"tumbles",
         [](RelaxReport& r) { r.figures.tumbles = true; },
         {"a point is turned against its neighbours (up to 3.46 degrees between neighbours)"}},
        {"too long",
         [](RelaxReport& r) { r.figures.too_long = true; },
         {"the path is 2.5000 times its chord (at most 2)"}},
        {"turns back",
         [](RelaxReport& r) { r.figures.turns_back = true; },
         {"a step turns back by more than 90 degrees"}},
        {"uneven",
         [](RelaxReport& r) { r.figures.uneven = true; },
         {"the spacing of the points after superposing them runs from 0.050000 to 0.123457 A (at "
          "most twice)"}},
        {"contact",
         [](RelaxReport& r) { r.contact_kept = false; },
         {"the closest contact of the points is below 0.98 of the given systems' 1.095694 A"}},
        {"two at once",
         [](RelaxReport& r) {
             r.figures.turns_back = true;
             r.contact_kept = false;
         },
         {"a step turns back by more than 90 degrees",
          "the closest contact of the points is below 0.98 of the given systems' 1.095694 A"}},
    };
    for (const Case& c : cases) {
        RelaxReport r = base;
        c.fault(r);
        EXPECT_EQ(band_faults(r), c.texts) << c.name;
    }
}

// The largest force of a band as it stands (no step taken).
double force_of(Segment s) {
    Relaxation r;
    start_relaxation(r, s, {});
    return finish_relaxation(r).largest_force;
}

TEST(Relaxation, IterationLimitReturnsTheBestBand) {
    Segment s = straight_band({{read_xyz("tests/relaxation_bands/glycine-a.xyz"), 1},
                               {read_xyz("tests/relaxation_bands/glycine-b.xyz"), 8}})[0];
    const Atoms first = s.frames.front(), last = s.frames.back();
    const double straight = force_of(s);
    RelaxSettings settings;
    settings.max_iterations = 12;
    const RelaxReport report = relax(s, settings, 5);
    EXPECT_FALSE(report.converged);
    EXPECT_EQ(report.iterations, 12);
    EXPECT_GT(report.largest_force, settings.force_tolerance);
    EXPECT_LT(report.largest_force, straight);
    EXPECT_NEAR(force_of(s), report.largest_force, 1e-12 * report.largest_force);
    EXPECT_EQ(s.frames.front(), first);
    EXPECT_EQ(s.frames.back(), last);
    // Stopped by the caller before the limit: not converged either, and still the best band.
    Relaxation r;
    Segment t = straight_band({{read_xyz("tests/relaxation_bands/glycine-a.xyz"), 1},
                               {read_xyz("tests/relaxation_bands/glycine-b.xyz"), 8}})[0];
    start_relaxation(r, t, {});
    EXPECT_FALSE(advance_relaxation(r, 3));
    const RelaxReport stopped = finish_relaxation(r);
    EXPECT_FALSE(stopped.converged);
    EXPECT_NEAR(force_of(t), stopped.largest_force, 1e-12 * stopped.largest_force);
}

}  // namespace
}  // namespace kivron
