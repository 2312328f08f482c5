// Bands for the relaxation's tests: structures read from the checkout's XYZ files, and the
// straight line between given structures as the relaxed run builds it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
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

}  // namespace kivron
