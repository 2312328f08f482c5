// The atom pairing on water boxes: bonds that agree (a later snapshot) at growing sizes, a few
// hydrogens exchanged between molecules, a block of hydrogens shuffled, and every hydrogen
// shuffled, where the bound stops the search.
//
// Usage: pairing_bench [MOLECULES...]   (default 1000 10000 33334)
// Prints per case the atoms, the time of find_atom_pairing, its time per atom, the exchanges
// tried, the bond changes as given and as found, and whether the bound was reached.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "measure/atom_pairing.h"
#include "measure/rigid_fit.h"
#include "water_box.h"

namespace {

using kivron::Xyz;
using Atoms = std::vector<Xyz>;

// `molecules` waters on a cubic lattice 3.1 Angstrom apart, each turned at random; every atom of
// the later snapshot moved by up to `noise` along each axis.
Atoms waters(std::size_t molecules, std::uint64_t seed, double noise) {
    Atoms x = kivron::bench::turned_waters(molecules, 180);
    std::mt19937_64 jitter_rng(seed);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    if (noise > 0)
        for (Xyz& a : x)
            for (double& c : a)
                c += jitter(jitter_rng);
    return x;
}

void measure(const char* what, const Atoms& a, const Atoms& b,
             const kivron::PairingLimits& limits = {}) {
    std::vector<std::string_view> e(a.size());
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i] = i % 3 == 0 ? "O" : "H";
    const auto start = std::chrono::steady_clock::now();
    const kivron::AtomPairing p = kivron::find_atom_pairing(a, b, e, e, {}, limits);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("| %s | %zu | %.3f | %.0f | %llu | %llu | %llu | %s | %zu |\n", what, a.size(), s,
                s * 1e9 / static_cast<double>(a.size()),
                static_cast<unsigned long long>(p.exchanges),
                static_cast<unsigned long long>(p.given_changes),
                static_cast<unsigned long long>(p.best_changes), p.bound_reached ? "yes" : "no",
                p.moved.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {1000, 10000, 33334};
    std::printf(
        "| case | atoms | seconds | ns per atom | exchanges tried | bonds changed, given | "
        "found | bound reached | atoms re-paired |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const std::size_t m : sizes) {
        const Atoms first = waters(m, 1, 0);
        const Atoms later = waters(m, 2, 0.05);
        measure("bonds agree", first, later);
        // One hydrogen of every 100th molecule exchanged with one of the next molecule.
        Atoms swapped = later;
        for (std::size_t k = 0; k + 1 < m; k += 100)
            std::swap(swapped[3 * k + 1], swapped[3 * k + 5]);
        measure("1 % of molecules exchange a hydrogen", first, swapped);
        // Every hydrogen of the first tenth of the molecules shuffled among themselves.
        Atoms shuffled = later;
        std::vector<std::size_t> h;
        for (std::size_t k = 0; k < m / 10; ++k) {
            h.push_back(3 * k + 1);
            h.push_back(3 * k + 2);
        }
        std::mt19937_64 rng(5);
        for (std::size_t i = h.size(); i > 1; --i)
            std::swap(shuffled[h[i - 1]], shuffled[h[rng() % i]]);
        measure("hydrogens of 10 % of molecules shuffled", first, shuffled);
        // The two hydrogens of every molecule exchanged: the bonds agree, the atoms pass through
        // each other.
        Atoms flipped = later;
        for (std::size_t k = 0; k < m; ++k)
            std::swap(flipped[3 * k + 1], flipped[3 * k + 2]);
        measure("the hydrogens of every molecule exchanged", first, flipped);
        // Every hydrogen of the box shuffled: where the box is large, the bound stops the search.
        Atoms all = later;
        h.clear();
        for (std::size_t k = 0; k < m; ++k) {
            h.push_back(3 * k + 1);
            h.push_back(3 * k + 2);
        }
        for (std::size_t i = h.size(); i > 1; --i)
            std::swap(all[h[i - 1]], all[h[rng() % i]]);
        measure("every hydrogen shuffled", first, all);
        kivron::PairingLimits bound;
        bound.exchanges = 100000;
        measure("every hydrogen shuffled, bound of 100000 exchanges", first, all, bound);
    }
    return 0;
}
