// The relaxation engine on a box of water molecules each turned by up to 110 degrees: builds the
// straight-line band, relaxes it, and prints the figures of the run (bench/idpp drives it).
//
// Usage: idpp_bench MOLECULES POINTS THREADS [--write FIRST.xyz LAST.xyz] [--tolerance F]
// [--max-iterations N] [--clash] [--lbfgs | --precond] [--progress]
//   MOLECULES water molecules on a lattice 3.1 Angstrom apart (3 atoms each), POINTS generated
//   points between the two ends. --write also writes the two ends (for the peer's run and the
//   whole program). --clash puts one hydrogen of the middle molecule 0.17 Angstrom from the
//   oxygen of the molecule beside it in the second end: one bad spot in a clean band. --lbfgs
//   and --precond choose the L-BFGS or the preconditioned optimizer instead of FIRE.
// Or: idpp_bench --pair-pass MOLECULES POINTS REPEATS
//   The pair pass alone on one thread over the straight band, REPEATS times over every point, in
//   CPU-ns per listed pair: the pass (blocks; AVX2 where it runs), the pass at the baseline width
//   (SSE2), its pair-by-pair reference; per pair, the
//   arithmetic of one block of the band's pairs alone (in L1, no gathering or summing) at the
//   chosen width, in SSE2 and one at a time, and the divider's rate alone (one sqrt and one
//   division per lane, SSE2 and AVX2): the pair's limit.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

#include "measure/rigid_fit.h"
#include "relaxation/pair_terms.h"
#include "relaxation/relaxation.h"
#include "relaxation/relaxation_work.h"
#include "water_box.h"

namespace {

using kivron::Xyz;
using Atoms = std::vector<Xyz>;

Atoms waters(std::size_t molecules, double degrees) {
    return kivron::bench::turned_waters(molecules, degrees);
}

bool write_xyz(const char* name, const Atoms& x) {
    FILE* f = std::fopen(name, "w");
    if (!f) return false;
    std::fprintf(f, "%zu\nwater box\n", x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        std::fprintf(f, "%s %.10f %.10f %.10f\n", i % 3 == 0 ? "O" : "H", x[i][0], x[i][1],
                     x[i][2]);
    return std::fclose(f) == 0;
}

kivron::Segment straight_band(const Atoms& first, const Atoms& last, int points) {
    kivron::Segment s;
    const int intervals = points + 1;
    for (int k = 0; k <= intervals; ++k) {
        Atoms x(first.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            for (int q = 0; q < 3; ++q)
                x[i][q] = first[i][q] + (k * (last[i][q] - first[i][q])) / intervals;
        s.frames.push_back(k == intervals ? last : x);
    }
    return s;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU-ns per pair of `repeats` runs of `pass` over `pairs` pairs each, the best of five rounds.
template <class Pass>
double ns_per_pair(double pairs, int repeats, Pass&& pass) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const double t0 = cpu_seconds();
        for (int r = 0; r < repeats; ++r)
            pass();
        best = std::min(best, cpu_seconds() - t0);
    }
    return best * 1e9 / (pairs * repeats);
}

// The divider's rate: one square root and one division per lane, independent of each other and
// of the lanes before (sums of their results only), over values like a pair's d^2: CPU-ns per
// lane, the least that a pair's sqrt(d2) and 1 / d2 can cost at this width.
// A load the compiler cannot take out of the loop (the values are the same every round).
inline __m128d fresh(const double* p) {
    __m128d v = _mm_load_pd(p);
    __asm__ volatile("" : "+x"(v));
    return v;
}

double divider_sse2(long rounds) {
    alignas(16) double in[64];
    for (int i = 0; i < 64; ++i)
        in[i] = 1.5 + 0.97 * i;
    __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    const __m128d one = _mm_set1_pd(1);
    const double t0 = cpu_seconds();
    for (long r = 0; r < rounds; ++r)
        for (int i = 0; i < 64; i += 8) {
            s0 = _mm_add_pd(s0, _mm_sqrt_pd(fresh(in + i)));
            s1 = _mm_add_pd(s1, _mm_div_pd(one, fresh(in + i + 2)));
            s2 = _mm_add_pd(s2, _mm_sqrt_pd(fresh(in + i + 4)));
            s3 = _mm_add_pd(s3, _mm_div_pd(one, fresh(in + i + 6)));
        }
    const double t = cpu_seconds() - t0;
    volatile double keep = _mm_cvtsd_f64(_mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
    (void)keep;
    return t * 1e9 / (32.0 * static_cast<double>(rounds));
}

__attribute__((target("avx2"))) inline __m256d fresh4(const double* p) {
    __m256d v = _mm256_load_pd(p);
    __asm__ volatile("" : "+x"(v));
    return v;
}

__attribute__((target("avx2"))) double divider_avx2(long rounds) {
    alignas(32) double in[128];
    for (int i = 0; i < 128; ++i)
        in[i] = 1.5 + 0.97 * i;
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    const __m256d one = _mm256_set1_pd(1);
    const double t0 = cpu_seconds();
    for (long r = 0; r < rounds; ++r)
        for (int i = 0; i < 128; i += 16) {
            s0 = _mm256_add_pd(s0, _mm256_sqrt_pd(fresh4(in + i)));
            s1 = _mm256_add_pd(s1, _mm256_div_pd(one, fresh4(in + i + 4)));
            s2 = _mm256_add_pd(s2, _mm256_sqrt_pd(fresh4(in + i + 8)));
            s3 = _mm256_add_pd(s3, _mm256_div_pd(one, fresh4(in + i + 12)));
        }
    const double t = cpu_seconds() - t0;
    alignas(32) double out[4];
    _mm256_store_pd(out, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
    volatile double keep = out[0];
    (void)keep;
    return t * 1e9 / (64.0 * static_cast<double>(rounds));
}

int pair_pass(std::size_t molecules, int points, int repeats) {
    const Atoms first = waters(molecules, 0);
    Atoms last = waters(molecules, 110);
    kivron::RigidMotion m;
    if (kivron::best_rigid_motion(last, first, m)) kivron::apply_rigid_motion(m, last);
    const kivron::Segment s = straight_band(first, last, points);
    kivron::RelaxationWork w;
    w.atoms = first.size();
    w.images = s.frames.size() - 2;
    w.force.assign(w.images, Atoms(w.atoms));
    w.at_build = w.force;
    w.objective.assign(s.frames.size(), 0);
    kivron::build_pairs(w, s, kivron::RelaxSettings{});
    const double pairs = static_cast<double>(w.pairs.partner.size());
    double within = 0;  // listed pairs of the points that the cut-off does not silence
    for (std::size_t k = 0; k < w.images; ++k)
        for (std::size_t i = 0; i < w.atoms; ++i)
            for (std::size_t p = w.pairs.offset[i]; p < w.pairs.offset[i + 1]; ++p)
                within += kivron::norm2(kivron::sub(s.frames[k + 1][w.pairs.partner[p]],
                                                    s.frames[k + 1][i])) < w.silent_distance2;
    const double pass = ns_per_pair(pairs * w.images, repeats, [&] {
        for (std::size_t k = 0; k < w.images; ++k)
            kivron::image_potential(w, s, k);
    });
    const double baseline = ns_per_pair(pairs * w.images, repeats, [&] {
        for (std::size_t k = 0; k < w.images; ++k)
            kivron::image_potential_baseline(w, s, k);
    });
    const double reference = ns_per_pair(pairs * w.images, repeats, [&] {
        for (std::size_t k = 0; k < w.images; ++k)
            kivron::image_potential_reference(w, s, k);
    });
    // One block of the middle point's pairs, taken atom after atom from the middle of the box.
    kivron::PairBlock block;
    const Atoms& x = s.frames[s.frames.size() / 2];
    std::size_t n = 0;
    for (std::size_t i = w.atoms / 2; i < w.atoms && n < kivron::PAIR_BLOCK; ++i)
        for (std::size_t p = w.pairs.offset[i]; p < w.pairs.offset[i + 1] && n < kivron::PAIR_BLOCK;
             ++p, ++n) {
            const Xyz r = kivron::sub(x[w.pairs.partner[p]], x[i]);
            block.rx[n] = r[0], block.ry[n] = r[1], block.rz[n] = r[2];
            block.d2[n] = kivron::norm2(r);
            block.target[n] = 0.5 * (w.first_distance[p] + w.last_distance[p]);
        }
    const kivron::PairFade fade{w.switch_on, w.inverse_switch_width};
    const int block_repeats = static_cast<int>(pairs * w.images * repeats / static_cast<double>(n));
    const double arithmetic = ns_per_pair(static_cast<double>(n), block_repeats,
                                          [&] { kivron::pair_terms(fade, block, n); });
    const double arithmetic_sse2 = ns_per_pair(static_cast<double>(n), block_repeats,
                                               [&] { kivron::pair_terms_sse2(fade, block, n); });
    const double arithmetic_scalar = ns_per_pair(static_cast<double>(n), block_repeats, [&] {
        kivron::pair_terms_reference(fade, block, n);
    });
    std::printf(
        "atoms=%zu points=%d pairs=%.0f pairs_per_atom=%.1f within_cutoff=%.3f pass_ns=%.2f "
        "baseline_ns=%.2f reference_ns=%.2f "
        "arithmetic_ns=%.2f (avx2 %d) arithmetic_sse2_ns=%.2f arithmetic_scalar_ns=%.2f "
        "divider_sse2_ns=%.2f divider_avx2_ns=%.2f\n",
        w.atoms, points, pairs, pairs / static_cast<double>(w.atoms),
        within / (pairs * static_cast<double>(w.images)), pass, baseline, reference, arithmetic,
        kivron::pair_terms_avx2_runs() ? 1 : 0, arithmetic_sse2, arithmetic_scalar,
        divider_sse2(2000000), kivron::pair_terms_avx2_runs() ? divider_avx2(1000000) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && !std::strcmp(argv[1], "--pair-pass"))
        return pair_pass(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]),
                         std::atoi(argv[4]));
    if (argc < 4) {
        std::fputs(
            "usage: idpp_bench MOLECULES POINTS THREADS [--write FIRST LAST] [--tolerance F]"
            " [--max-iterations N] [--clash] [--lbfgs | --precond] [--progress]\n",
            stderr);
        return 2;
    }
    const std::size_t molecules = std::strtoull(argv[1], nullptr, 10);
    const int points = std::atoi(argv[2]);
    kivron::RelaxSettings settings;
    settings.threads = static_cast<std::uint32_t>(std::atoi(argv[3]));
    const char* write_first = nullptr;
    const char* write_last = nullptr;
    bool progress = false;
    bool clash = false;
    for (int a = 4; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--write") && a + 2 < argc) {
            write_first = argv[++a];
            write_last = argv[++a];
        } else if (!std::strcmp(argv[a], "--progress")) {
            progress = true;
        } else if (!std::strcmp(argv[a], "--tolerance") && a + 1 < argc) {
            settings.force_tolerance = std::atof(argv[++a]);
        } else if (!std::strcmp(argv[a], "--max-iterations") && a + 1 < argc) {
            settings.max_iterations = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--precond")) {
            settings.optimizer = kivron::Optimizer::preconditioned;
        } else if (!std::strcmp(argv[a], "--lbfgs")) {
            settings.optimizer = kivron::Optimizer::lbfgs;
        } else if (!std::strcmp(argv[a], "--clash")) {
            clash = true;
        }
    }
    const Atoms first = waters(molecules, 0);
    Atoms last = waters(molecules, 110);
    kivron::RigidMotion m;
    if (kivron::best_rigid_motion(last, first, m)) kivron::apply_rigid_motion(m, last);
    if (clash && molecules >= 2) {
        // Hydrogen 1 of the middle molecule 0.17 A from the oxygen of the next one, on the line
        // from that oxygen to where the hydrogen was.
        const std::size_t h = 3 * (molecules / 2) + 1, o = 3 * (molecules / 2 + 1);
        Xyz d;
        for (int q = 0; q < 3; ++q)
            d[q] = last[h][q] - last[o][q];
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int q = 0; q < 3; ++q)
            last[h][q] = last[o][q] + 0.17 * d[q] / n;
    }
    if (write_first && (!write_xyz(write_first, first) || !write_xyz(write_last, last))) return 1;

    const auto t0 = std::chrono::steady_clock::now();
    kivron::Segment s = straight_band(first, last, points);
    kivron::Relaxation r;
    kivron::start_relaxation(r, s, settings);
    const auto t1 = std::chrono::steady_clock::now();
    while (!kivron::advance_relaxation(r, 20)) {
        if (progress)
            std::fprintf(stderr, "%d %.5f\n", r.report.iterations, r.report.largest_force);
    }
    const auto t2 = std::chrono::steady_clock::now();
    const kivron::RelaxReport report = kivron::finish_relaxation(r);
    const auto t3 = std::chrono::steady_clock::now();
    if (progress)
        std::fprintf(stderr, "start %.4f s, iterations %.4f s, finish %.4f s\n",
                     std::chrono::duration<double>(t1 - t0).count(),
                     std::chrono::duration<double>(t2 - t1).count(),
                     std::chrono::duration<double>(t3 - t2).count());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "atoms=%zu points=%d threads=%u seconds=%.4f iterations=%d converged=%d "
        "largest_force=%.6f closest_before=%.4f closest_after=%.4f largest_at=%zu:%zu\n",
        first.size(), points, settings.threads, seconds, report.iterations,
        report.converged ? 1 : 0, report.largest_force, report.before.distance,
        report.after.distance, report.largest_force_frame, report.largest_force_atom);
    return 0;
}
