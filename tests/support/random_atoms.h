// Random sets of atoms for the geometry tests: uniform in a cube, from a seeded generator.
#pragma once

#include <random>
#include <vector>

#include "measure/pair_geometry.h"

namespace kivron::test {

// `n` atoms uniform in the cube of edge `box` about the origin.
inline std::vector<Xyz> random_atoms(std::mt19937_64& rng, std::size_t n, double box) {
    std::uniform_real_distribution<double> u(-box / 2, box / 2);
    std::vector<Xyz> atoms(n);
    for (Xyz& a : atoms)
        a = {u(rng), u(rng), u(rng)};
    return atoms;
}

}  // namespace kivron::test
