// Bands for the relaxation's tests: structures read from the checkout's XYZ files, the straight
// line between given structures as the relaxed run builds it, boxes of turned water molecules,
// and the runs and bits of a band.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "measure/rigid_fit.h"
#include "relaxation/relaxation.h"

namespace kivron {

using Atoms = std::vector<Xyz>;

// Every frame of an XYZ file under the source root.
inline std::vector<Atoms> read_frames(const std::string& name) {
    std::ifstream in(std::string(KIVRON_SOURCE_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<Atoms> frames;
    std::size_t n = 0;
    std::string line;
    while (in >> n) {
        std::getline(in, line);
        std::getline(in, line);
        Atoms atoms(n);
        for (Xyz& a : atoms) {
            std::string element;
            in >> element >> a[0] >> a[1] >> a[2];
        }
        frames.push_back(atoms);
    }
    return frames;
}

// The first frame of an XYZ file under the source root.
inline Atoms read_xyz(const std::string& name) {
    std::vector<Atoms> frames = read_frames(name);
    return frames.empty() ? Atoms{} : frames.front();
}

struct Given {
    Atoms atoms;
    int point;
};

// The band as the relaxed run makes it: each given structure after the first superposed onto
// the one before it (periodic: not turned), the points between filled by the straight line.
inline std::vector<Segment> straight_band(std::vector<Given> given, const Cell& cell = {},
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

// The straight line from a to b over `intervals`, b first superposed onto a (not in a cell).
inline Segment straight(const Atoms& a, const Atoms& b, int intervals, const Cell& cell = {}) {
    return straight_band({{a, 0}, {b, intervals}}, cell).front();
}

// Water molecules on a lattice (3.1 Angstrom apart) from `corner`, each turned about its own
// oxygen by up to `degrees`, deterministically.
inline Atoms waters(int side, double degrees, const Xyz& corner = {0, 0, 0}) {
    const Atoms w{{0, 0, 0.1173}, {0, 0.7572, -0.4692}, {0, -0.7572, -0.4692}};
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    Atoms x;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                const double ax = u(rng), ay = u(rng), az = u(rng), turn = u(rng);
                RigidMotion m;
                const double n = std::sqrt(ax * ax + ay * ay + az * az);
                const double half = turn * degrees * std::numbers::pi / 360;
                const double qw = std::cos(half), qs = std::sin(half) / n;
                const double qx = ax * qs, qy = ay * qs, qz = az * qs;
                m.rotation = {{{1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz),
                                2 * (qx * qz + qw * qy)},
                               {2 * (qx * qy + qw * qz), 1 - 2 * (qx * qx + qz * qz),
                                2 * (qy * qz - qw * qx)},
                               {2 * (qx * qz - qw * qy), 2 * (qy * qz + qw * qx),
                                1 - 2 * (qx * qx + qy * qy)}}};
                m.from = {0, 0, 0.1173};
                m.to = {corner[0] + i * 3.1, corner[1] + j * 3.1, corner[2] + k * 3.1 + 0.1173};
                Atoms molecule = w;
                apply_rigid_motion(m, molecule);
                x.insert(x.end(), molecule.begin(), molecule.end());
            }
    return x;
}

// The same box with hydrogen 1 of the middle molecule 0.17 A from the next molecule's oxygen.
inline Atoms clashing(Atoms x) {
    const std::size_t m = x.size() / 3 / 2, h = 3 * m + 1, o = 3 * (m + 1);
    Xyz d{x[h][0] - x[o][0], x[h][1] - x[o][1], x[h][2] - x[o][2]};
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int q = 0; q < 3; ++q)
        x[h][q] = x[o][q] + 0.17 * d[q] / n;
    return x;
}

// Runs the relaxation to its end, `chunk` iterations a call.
inline RelaxReport relax(Segment& s, const RelaxSettings& settings = {}, std::int32_t chunk = 50) {
    Relaxation r;
    start_relaxation(r, s, settings);
    while (!advance_relaxation(r, chunk)) {
    }
    return finish_relaxation(r);
}

// Every bit of the frames.
inline std::vector<unsigned char> band_bits(const Segment& s) {
    std::vector<unsigned char> bits;
    for (const Atoms& f : s.frames) {
        const auto* p = reinterpret_cast<const unsigned char*>(f.data());
        bits.insert(bits.end(), p, p + f.size() * sizeof(Xyz));
    }
    return bits;
}

}  // namespace kivron
