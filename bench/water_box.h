// Boxes of water molecules for the benchmarks: molecules on a cubic lattice 3.1 Angstrom apart,
// each turned about its oxygen by a random draw.
#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "measure/rigid_fit.h"

namespace kivron::bench {

// Molecule m of the lattice, turned about its oxygen by up to `degrees` (the same draws for
// both ends, scaled).
inline std::vector<Xyz> turned_waters(std::size_t molecules, double degrees) {
    const std::vector<Xyz> w{{0, 0, 0.1173}, {0, 0.7572, -0.4692}, {0, -0.7572, -0.4692}};
    std::size_t side = 1;
    while (side * side * side < molecules)
        ++side;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Xyz> x;
    x.reserve(3 * molecules);
    for (std::size_t m = 0; m < molecules; ++m) {
        const double ax = u(rng), ay = u(rng), az = u(rng), turn = u(rng);
        const double n = std::sqrt(ax * ax + ay * ay + az * az);
        const double half = turn * degrees * std::numbers::pi / 360;
        const double qw = std::cos(half), qs = std::sin(half) / n;
        const double qx = ax * qs, qy = ay * qs, qz = az * qs;
        RigidMotion r;
        r.rotation = {
            {{1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz), 2 * (qx * qz + qw * qy)},
             {2 * (qx * qy + qw * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qw * qx)},
             {2 * (qx * qz - qw * qy), 2 * (qy * qz + qw * qx), 1 - 2 * (qx * qx + qy * qy)}}};
        r.from = {0, 0, 0.1173};
        r.to = {3.1 * static_cast<double>(m % side), 3.1 * static_cast<double>(m / side % side),
                3.1 * static_cast<double>(m / side / side) + 0.1173};
        std::vector<Xyz> molecule = w;
        apply_rigid_motion(r, molecule);
        x.insert(x.end(), molecule.begin(), molecule.end());
    }
    return x;
}

}  // namespace kivron::bench
