// The pair pass in blocks against its references: the vector terms against the plain ones, the
// pass that leaves out the pairs beyond the cut-off against the pair-by-pair pass, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "relaxation/pair_terms.h"
#include "relaxation/relaxation_work.h"
#include "support/random_atoms.h"

namespace kivron {
namespace {

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A fade as the relaxation makes it from a cut-off and a switch width.
PairFade fade_of(double cutoff, double width) {
    const double on = cutoff - width > 0 ? cutoff - width : 0;
    return {on, cutoff > on ? 1 / (cutoff - on) : 0};
}

void put(PairBlock& b, std::size_t m, const Xyz& r, double target) {
    b.rx[m] = r[0], b.ry[m] = r[1], b.rz[m] = r[2];
    b.d2[m] = norm2(r);
    b.target[m] = target;
}

// The widths this processor runs, by name.
std::vector<std::pair<const char*, void (*)(const PairFade&, PairBlock&, std::size_t)>> widths() {
    std::vector<std::pair<const char*, void (*)(const PairFade&, PairBlock&, std::size_t)>> w{
        {"SSE2", pair_terms_sse2}, {"as chosen", pair_terms}};
    if (pair_terms_avx2_runs()) w.emplace_back("AVX2", pair_terms_avx2);
    return w;
}

TEST(PairTerms, EveryWidthGivesTheReferenceBitForBit) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1, 1), length(0.05, 9.5);
    for (const PairFade fade : {fade_of(7, 1.5), fade_of(3, 0.4), fade_of(1, 2), fade_of(6, 0)}) {
        PairBlock given{};
        std::size_t n = 0;
        // Edge pairs first: coincident, at the fade's ends, beyond it, not finite.
        const double end = fade.inverse_width > 0 ? fade.switch_on + 1 / fade.inverse_width : 7;
        for (const Xyz& r : std::vector<Xyz>{{0, 0, 0},
                                             {-0.0, 0, -0.0},
                                             {fade.switch_on, 0, 0},
                                             {0, end, 0},
                                             {0, 0, std::nextafter(end, 0.0)},
                                             {-end, 1e-9, 0},
                                             {1e150, 0, 0},
                                             {1e200, 0, 0},
                                             {NaN, 0, 1},
                                             {INF, 1, 1}})
            put(given, n++, r, 1.5);
        while (n < PAIR_BLOCK - 1) {  // the spare lane is filled below
            const Xyz axis{unit(rng), unit(rng), unit(rng)};
            put(given, n++, scale(length(rng) / norm(axis), axis), 3 * length(rng) / 9.5);
        }
        put(given, n, {1, 0, 0}, 1);
        PairBlock reference = given;
        pair_terms_reference(fade, reference, n);
        for (const auto& [name, terms] : widths())
            for (const std::size_t count : {n, std::size_t{5}}) {
                PairBlock vector = given;
                for (std::size_t m = count; m % PAIR_LANES != 0; ++m)
                    put(vector, m, {1, 0, 0}, 1);
                terms(fade, vector, count);
                for (std::size_t m = 0; m < count; ++m) {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", pair " << m << " at d2 " << vector.d2[m]);
                    for (int q = 0; q < 3; ++q)
                        EXPECT_TRUE(same_bits(vector.out[m].push[q], reference.out[m].push[q]));
                    EXPECT_TRUE(same_bits(vector.out[m].energy, reference.out[m].energy));
                }
            }
        // Coincident atoms push nothing and add nothing: +0, not a NaN.
        EXPECT_TRUE(same_bits(reference.out[0].push[0], 0.0));
        EXPECT_TRUE(same_bits(reference.out[1].energy, 0.0));
    }
}

TEST(PairTerms, SilentFromTheFirstDistanceThatFadesToNothing) {
    for (const PairFade fade :
         {fade_of(7, 1.5), fade_of(3, 0.4), fade_of(1, 2), fade_of(8, 0.01)}) {
        const double silent = silent_distance2(fade);
        const double end = fade.switch_on + 1 / fade.inverse_width;
        ASSERT_TRUE(std::isfinite(silent));
        EXPECT_NEAR(silent, end * end, 1e-12 * end * end);
        // Just below, the pair is still inside the fade (z below 1) ...
        const double below = std::sqrt(std::nextafter(silent, 0.0));
        EXPECT_LT((below - fade.switch_on) * fade.inverse_width, 1);
        // ... and from it on every pair pushes and adds exactly nothing.
        PairBlock b{};
        std::size_t n = 0;
        for (double d2 = silent; n < 64; d2 = n < 32 ? std::nextafter(d2, 1e300) : d2 * 1.7) {
            put(b, n, {std::sqrt(d2), 0, 0}, 0.3 * static_cast<double>(n));
            b.d2[n++] = d2;
        }
        pair_terms_reference(fade, b, n);
        for (std::size_t m = 0; m < n; ++m) {
            SCOPED_TRACE(testing::Message() << "d2 " << b.d2[m]);
            EXPECT_EQ(b.out[m].push[0], 0);
            EXPECT_EQ(b.out[m].energy, 0);
        }
    }
    EXPECT_EQ(silent_distance2(fade_of(6, 0)), std::numeric_limits<double>::infinity());
}

// The potential and force of every point of `s`, by the pass in blocks and pair by pair; returns
// the most pairs an atom has in the list.
std::size_t expect_pass_is_reference(const Segment& s, const RelaxSettings& settings) {
    RelaxationWork w;
    w.atoms = s.frames.front().size();
    w.images = s.frames.size() - 2;
    EXPECT_TRUE(make_periodicity(s.cell, w.periodicity));
    w.force.assign(w.images, std::vector<Xyz>(w.atoms, Xyz{0, 0, 0}));
    w.at_build = w.force;
    w.objective.assign(s.frames.size(), 0);
    build_pairs(w, s, settings);
    std::size_t most = 0;
    for (std::size_t i = 0; i < w.atoms; ++i)
        most = std::max(most, w.pairs.offset[i + 1] - w.pairs.offset[i]);
    // The pass as chosen (AVX2 where it runs) and at the baseline width.
    for (auto* pass : {image_potential, image_potential_baseline})
        for (std::size_t k = 0; k < w.images; ++k) {
            pass(w, s, k);
            const std::vector<Xyz> force = w.force[k];
            const double potential = w.objective[k + 1];
            image_potential_reference(w, s, k);
            SCOPED_TRACE(testing::Message()
                         << (pass == image_potential ? "as chosen" : "baseline") << ", point "
                         << k + 1 << ", at most " << most << " pairs");
            EXPECT_GT(potential, 0);
            EXPECT_TRUE(same_bits(potential, w.objective[k + 1]));
            EXPECT_EQ(std::memcmp(force.data(), w.force[k].data(), force.size() * sizeof(Xyz)), 0);
        }
    // In parts, one after the other, as the workers take them: the same bits again (parts
    // beyond the atoms with pairs are empty).
    for (const std::size_t parts : {2u, 3u, 7u, 1000u}) {
        const std::size_t k = w.images / 2;
        image_potential_reference(w, s, k);
        const std::vector<Xyz> force = w.force[k];
        const double potential = w.objective[k + 1];
        for (std::size_t part = 0; part < parts; ++part)
            image_potential_part(w, s, k, part, parts);
        SCOPED_TRACE(testing::Message() << parts << " parts");
        EXPECT_TRUE(same_bits(potential, w.objective[k + 1]));
        EXPECT_EQ(std::memcmp(force.data(), w.force[k].data(), force.size() * sizeof(Xyz)), 0);
    }
    return most;
}

// A band between two random boxes: straight line, points moved a little at random.
Segment random_band(std::uint64_t seed, std::size_t atoms, double box, int points) {
    std::mt19937_64 rng(seed);
    const std::vector<Xyz> a = test::random_atoms(rng, atoms, box);
    std::vector<Xyz> b = test::random_atoms(rng, atoms, box);
    for (std::size_t i = 0; i < atoms; ++i)
        b[i] = add(a[i], scale(0.2, sub(b[i], a[i])));
    Segment s;
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    for (int k = 0; k <= points + 1; ++k) {
        const double t = static_cast<double>(k) / (points + 1);
        std::vector<Xyz> x(atoms);
        for (std::size_t i = 0; i < atoms; ++i) {
            x[i] = add(a[i], scale(t, sub(b[i], a[i])));
            if (k > 0 && k <= points) x[i] = add(x[i], {jitter(rng), jitter(rng), jitter(rng)});
        }
        s.frames.push_back(x);
    }
    return s;
}

TEST(PairPass, BlocksGiveThePairByPairBits) {
    RelaxSettings settings;
    // Every pair beyond the cut-off in some points, within the skin in others.
    expect_pass_is_reference(random_band(1, 300, 14, 3), settings);
    // More pairs per atom than one block holds.
    RelaxSettings wide = settings;
    wide.pair_cutoff = 11;
    EXPECT_GT(expect_pass_is_reference(random_band(2, 400, 12, 2), wide), 2 * PAIR_BLOCK);
    // Coincident atoms in a point (their pair in the list: apart in the ends).
    Segment touching = random_band(3, 50, 8, 3);
    touching.frames[2][7] = touching.frames[2][8];
    expect_pass_is_reference(touching, settings);
    // A periodic cell: pairs through the faces, several images of a pair.
    Segment periodic = random_band(4, 120, 9, 2);
    periodic.cell.periodic = true;
    periodic.cell.vectors = {{{9, 0, 0}, {0.5, 9, 0}, {0, 0.3, 9}}};
    expect_pass_is_reference(periodic, settings);
}

// The relaxation starts the workers it is asked for, at most one per point and per 512
// atom-points (more would wake for less work than waking costs).
TEST(PairPass, RelaxationStartsItsWorkers) {
    struct Case {
        std::size_t atoms;
        double box;
        int points;
        std::uint32_t threads;
        std::size_t workers;
    };
    for (const Case c : {Case{300, 12, 8, 4, 4}, Case{1200, 24, 3, 16, 3}, Case{40, 12, 8, 8, 1}}) {
        Segment s = random_band(7, c.atoms, c.box, c.points);
        RelaxSettings settings;
        settings.threads = c.threads;
        Relaxation r;
        start_relaxation(r, s, settings);
        ASSERT_TRUE(r.work);
        EXPECT_EQ(r.work->pool.size, c.workers) << c.atoms << " atoms, " << c.points << " points";
        EXPECT_EQ(r.work->pool.threads.size(), c.workers - 1);
        finish_relaxation(r);
    }
}

}  // namespace
}  // namespace kivron
