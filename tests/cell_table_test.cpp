// The table of occupied cells where every atom sits in a cell of its own, at numbers of atoms
// that are powers of two: then a table with no more slots than cells would be full, and the
// search for an empty neighbouring cell would never end. The relaxation's neighbour search,
// which fills its table with every atom before it looks up a cell, through the binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "measure/pair_geometry.h"
#include "support/test_support.h"

namespace kivron {
namespace {

// `count` atoms on a cubic lattice `step` apart, one of them nudged to `close` from its
// neighbour along x, so that the closest pair sets a cell width that leaves every atom alone.
std::vector<Xyz> spread_atoms(int count, double step, double close) {
    std::vector<Xyz> atoms;
    int side = 1;
    while (side * side * side < count)
        ++side;
    for (int i = 0; i < count; ++i)
        atoms.push_back({step * (i % side), step * ((i / side) % side), step * (i / side / side)});
    atoms[1][0] = atoms[0][0] + close;
    return atoms;
}

// The relaxation's neighbour search, through kivRON --idpp: atoms much farther apart than the
// reach of the pair potential, so that each fills a cell alone.
TEST(CellTable, RelaxationWithEveryAtomInACellOfItsOwn) {
    for (int count : {16, 64}) {
        SCOPED_TRACE(count);
        const std::vector<Xyz> atoms = spread_atoms(count, 40.0, 20.0);
        std::string a = std::to_string(count) + "\nspread\n",
                    b = std::to_string(count) + "\nspread, moved\n";
        char line[128];
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            std::snprintf(line, sizeof line, "Ar %.3f %.3f %.3f\n", atoms[i][0], atoms[i][1],
                          atoms[i][2]);
            a += line;
            std::snprintf(line, sizeof line, "Ar %.3f %.3f %.3f\n", atoms[i][0] + 0.1 * (i % 3),
                          atoms[i][1], atoms[i][2] + 0.1 * (i % 2));
            b += line;
        }
        test::TempDir dir;
        test::write_file(dir.file("a.xyz"), a);
        test::write_file(dir.file("b.xyz"), b);
        test::write_file(dir.file("kivRON.ini"), "a.xyz:1\nb.xyz:4\n");
        test::RunOptions o;
        o.dir = dir.path();
        o.argv = {test::kivron_binary(), "--idpp", "--no-pause"};
        o.timeout_seconds = 30;
        const test::RunResult r = test::run(o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(test::exists(dir.file("3.xyz")));
    }
}

}  // namespace
}  // namespace kivron
