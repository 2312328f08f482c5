// The relaxation engine on a box of water molecules each turned by up to 110 degrees: builds the
// straight-line band, relaxes it, and prints the figures of the run (bench/idpp drives it).
//
// Usage: idpp_bench MOLECULES POINTS THREADS [--write FIRST.xyz LAST.xyz] [--tolerance F]
// [--max-iterations N] [--clash] [--progress]
//   MOLECULES water molecules on a lattice 3.1 Angstrom apart (3 atoms each), POINTS generated
//   points between the two ends. --write also writes the two ends (for the peer's run and the
//   whole program). --clash puts one hydrogen of the middle molecule 0.17 Angstrom from the
//   oxygen of the molecule beside it in the second end: one bad spot in a clean band.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "measure/rigid_fit.h"
#include "relaxation/relaxation.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(
            "usage: idpp_bench MOLECULES POINTS THREADS [--write FIRST LAST] [--tolerance F]"
            " [--max-iterations N] [--clash] [--progress]\n",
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
    kivron::Segment s;
    const int intervals = points + 1;
    for (int k = 0; k <= intervals; ++k) {
        Atoms x(first.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            for (int q = 0; q < 3; ++q)
                x[i][q] = first[i][q] + (k * (last[i][q] - first[i][q])) / intervals;
        s.frames.push_back(k == intervals ? last : x);
    }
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
