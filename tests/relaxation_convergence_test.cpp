// The relaxation's bound and its verdict: the bound's size and shape about each atom's place on
// the straight line, an atom stopped on it at rest, a band with an atom on its bound neither
// converged nor taken as the best band, and where the largest force of a band that does not
// converge sits, against a fresh evaluation of every atom of every point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "relaxation/relaxation.h"
#include "relaxation/relaxation_work.h"
#include "support/band_files.h"

namespace kivron {
namespace {

// The straight line between a and b over `intervals` intervals, b as given (not superposed).
Segment unaligned_line(const Atoms& a, const Atoms& b, int intervals) {
    return straight_band({{a, 0}, {b, intervals}}, {}, false).front();
}

// A fresh look at a band as it stands, no step taken: the engine's evaluation of every atom of
// every point from scratch.
RelaxReport as_it_stands(Segment s, const RelaxSettings& settings) {
    Relaxation r;
    start_relaxation(r, s, settings);
    return finish_relaxation(r);
}

// A hydrogen that swings from one side of a carbon to the other: on the straight line it passes
// through the carbon, so the relaxed band must go round it, off its straight line by about the
// C-H distance halfway.
Atoms swing(double side, double reach = 1.1) {
    return {{0, 0, 0}, {0, reach * side, 0}, {1.5, 0, 0.8}, {-1.4, 0.2, -0.9}};
}

TEST(RelaxationBound, SizeAndShapeAboutTheStraightLine) {
    const Atoms a = swing(1), b = swing(-1);
    Segment s = unaligned_line(a, b, 10);
    const double largest_move = 2.2;  // the hydrogen's
    for (const double margin : {2.0, 0.5, 0.0}) {
        RelaxationWork w;
        w.atoms = a.size();
        w.images = 9;
        w.bound_margin = margin;
        w.bound_reach = largest_move + margin;
        // margin + L min(t, 1 - t), largest halfway and the same at t and 1 - t.
        for (std::size_t k = 0; k < w.images; ++k) {
            const double t = static_cast<double>(k + 1) / 10;
            EXPECT_NEAR(bound_radius(w, k), margin + largest_move * std::min(t, 1 - t), 1e-12)
                << margin << " " << k;
        }
        // The farthest any point may get, which the output refusal takes.
        EXPECT_NEAR(farthest_from_straight_line(a, b, margin), margin + largest_move / 2, 1e-12);
        // An atom about to leave its ball stops on its edge, along the same direction, at rest;
        // one within it goes on untouched.
        const std::size_t k = 2, i = 1;  // t = 0.3
        const double radius = bound_radius(w, k);
        const Xyz place = add(a[i], scale(0.3, sub(b[i], a[i])));
        const Xyz out{0.6, 0.8, 0};  // a unit vector
        for (const double by : {1.5, 1.0001, 0.5}) {
            Xyz next = add(place, scale(by * radius, out));
            const Xyz wanted = by > 1 ? add(place, scale(radius, out)) : next;
            Xyz velocity{0.3, -0.2, 0.1};
            EXPECT_EQ(hold_within_bound(w, s, k, i, radius, next, velocity), by > 1) << by;
            for (int q = 0; q < 3; ++q)
                EXPECT_NEAR(next[q], wanted[q], 1e-12) << by;
            EXPECT_EQ(velocity == (Xyz{0, 0, 0}), by > 1) << by;
        }
    }
    EXPECT_EQ(RelaxSettings{}.bound_margin, 2.0);
    EXPECT_NEAR(farthest_from_straight_line(a, b), 2.0 + largest_move / 2, 1e-12);
}

// With a bound too tight for the way round (a margin of 0.01 A; from about 0.05 A the band
// finds a way within it), the band keeps running into it: its atoms stop exactly on the edge,
// it is never converged, and the band returned is never one with an atom on its bound. With
// room, the same band meets its forces and its atoms stay clear of the bound. A hydrogen 0.45 A
// from the carbon: every move under 1 A, the bound as small as its largest move makes it.
TEST(RelaxationBound, ABandOnItsBoundIsNeitherConvergedNorTheBest) {
    const int intervals = 10;
    // The hydrogen's distance to the carbon, the margin, and whether the band stays on its
    // bound to the end (the short one touches it on the way and then relaxes within it).
    struct Case {
        double reach, margin;
        bool held_to_the_end;
    };
    for (const auto& [reach, margin, held_to_the_end] :
         {Case{1.1, 0.01, true}, Case{1.1, 2.0, false}, Case{0.45, 0.01, false}}) {
        const Atoms a = swing(1, reach), b = swing(-1, reach);
        const double largest_move = 2 * reach;
        Segment s = unaligned_line(a, b, intervals);
        RelaxSettings settings;
        settings.bound_margin = margin;
        settings.max_iterations = 300;
        const bool tight = margin < 1;
        // While it runs (the band in place), the tight band's atoms stop exactly on their
        // ball's edge, none beyond.
        Relaxation run;
        start_relaxation(run, s, settings);
        double beyond = -INFINITY;
        for (int round = 0; round < 12 && !advance_relaxation(run, 25); ++round)
            for (int k = 1; k < intervals; ++k) {
                const double t = static_cast<double>(k) / intervals;
                const double radius = margin + largest_move * std::min(t, 1 - t);
                for (std::size_t i = 0; i < a.size(); ++i) {
                    const Xyz place = add(a[i], scale(t, sub(b[i], a[i])));
                    beyond = std::max(beyond, norm(sub(s.frames[k][i], place)) - radius);
                }
            }
        EXPECT_LT(beyond, 1e-12) << reach << " " << margin;
        EXPECT_TRUE(!tight || beyond > -1e-12) << beyond;
        const RelaxReport r = finish_relaxation(run);
        // (With room, its forces are met; its points bunch where it turns, which the shape's
        // verdict tells apart.)
        EXPECT_TRUE(!held_to_the_end || !r.converged) << reach << " " << margin;
        EXPECT_EQ(r.forces_converged, !held_to_the_end) << reach << " " << margin;
        // Every atom of the band returned strictly inside its ball (a held atom lies on its edge).
        double closest_to_edge = INFINITY, farthest_off = 0;
        for (int k = 1; k < intervals; ++k) {
            const double t = static_cast<double>(k) / intervals;
            const double radius = margin + largest_move * std::min(t, 1 - t);
            for (std::size_t i = 0; i < a.size(); ++i) {
                const Xyz place = add(a[i], scale(t, sub(b[i], a[i])));
                const double off = norm(sub(s.frames[k][i], place));
                closest_to_edge = std::min(closest_to_edge, radius - off);
                farthest_off = std::max(farthest_off, off);
            }
        }
        EXPECT_GT(closest_to_edge, 1e-9) << reach << " " << margin;
        // The tight band still left the straight line (it is not merely the first band kept).
        EXPECT_GT(farthest_off, 0.05) << reach << " " << margin;
        // The verdict holds against a fresh evaluation of the band returned.
        const RelaxReport fresh = as_it_stands(s, settings);
        EXPECT_NEAR(fresh.largest_force, r.largest_force, 1e-12 * r.largest_force)
            << reach << " " << margin;
    }
}

// A band stopped at its iteration limit says where its largest force sits: the same frame, atom
// and force as a fresh evaluation of every atom of every point of the band returned.
TEST(RelaxationVerdict, WhereTheLargestForceSits) {
    const Atoms a = swing(1), b = swing(-1);
    for (const int limit : {0, 3, 40}) {
        Segment s = unaligned_line(a, b, 8);
        RelaxSettings settings;
        settings.max_iterations = limit;
        // Told while it runs too: after the start and after some iterations, the place of the
        // current band's largest force.
        Relaxation run;
        start_relaxation(run, s, settings);
        for (int round = 0; round < 2; ++round) {
            const RelaxReport now = as_it_stands(s, settings);
            EXPECT_NEAR(run.report.largest_force, now.largest_force, 1e-12 * now.largest_force)
                << limit << " " << round;
            EXPECT_EQ(run.report.largest_force_frame, now.largest_force_frame) << limit;
            EXPECT_EQ(run.report.largest_force_atom, now.largest_force_atom) << limit;
            if (advance_relaxation(run, 2)) break;
        }
        while (!advance_relaxation(run, 25)) {
        }
        const RelaxReport r = finish_relaxation(run);
        EXPECT_FALSE(r.converged);
        const RelaxReport fresh = as_it_stands(s, settings);
        EXPECT_NEAR(fresh.largest_force, r.largest_force, 1e-12 * r.largest_force) << limit;
        EXPECT_EQ(fresh.largest_force_frame, r.largest_force_frame) << limit;
        EXPECT_EQ(fresh.largest_force_atom, r.largest_force_atom) << limit;
        EXPECT_GE(r.largest_force_frame, 1u);
        EXPECT_LE(r.largest_force_frame, 7u);
        EXPECT_LT(r.largest_force_atom, a.size());
    }
}

}  // namespace
}  // namespace kivron
