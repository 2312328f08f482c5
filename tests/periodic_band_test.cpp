// The relaxed band's periodic cells through the real binary: which comment records give a cell,
// which pairs of cells are refused, the unwrapping in a skewed cell against a search of the
// images of its own, and the limit of points between two given structures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

using Vec = std::array<double, 3>;

std::string xyz_file(const std::string& comment, const std::vector<Vec>& atoms) {
    std::string text = std::to_string(atoms.size()) + "\n" + comment + "\n";
    char line[128];
    for (const Vec& a : atoms) {
        std::snprintf(line, sizeof line, "H %.6f %.6f %.6f\n", a[0], a[1], a[2]);
        text += line;
    }
    return text;
}

RunResult run_pair(const TempDir& dir, const std::string& a, const std::string& b, int last_point,
                   std::vector<std::string> args) {
    write_file(dir.file("a.xyz"), a);
    write_file(dir.file("b.xyz"), b);
    write_file(dir.file("kivRON.ini"), "a.xyz:1\nb.xyz:" + std::to_string(last_point) + "\n");
    RunOptions o;
    o.dir = dir.path();
    o.argv = {kivron_binary()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return run(o);
}

const std::string CELL = "Lattice=\"20.0 0.0 0.0 0.0 20.0 0.0 0.0 0.0 20.0\"";
const std::vector<Vec> FIRST = {{1.0, 1.0, 1.0}, {5.0, 1.0, 1.0}};
const std::vector<Vec> SECOND = {{1.0, 1.5, 1.0}, {5.0, 1.0, 1.5}};

struct CellCase {
    const char* what;
    std::string first_comment, second_comment;
    int status;
    const char* console;  // a line of the console output, whole
};

// Only the key Lattice gives a cell, wherever it stands among the other keys; a pair of which
// one structure has a cell and the other none is refused before anything is written.
TEST(PeriodicBand, CellsComeFromTheLatticeKeyAndMustAgree) {
    const CellCase cases[] = {
        {"Lattice after another key", "pbc=\"T T T\" " + CELL, "pbc=\"T T T\" " + CELL, 0,
         " Aligning the given systems (periodic cell: unwrapped, not rotated)\r\n"},
        {"no atom crosses a face", CELL, CELL, 0, " Given system  2 : b.xyz stays as given\r\n"},
        {"a key that ends in Lattice", "My" + CELL, "My" + CELL, 0,
         " Aligning the given systems\r\n"},
        {"a cell in the second only", "no cell", CELL, 4,
         " Error: given systems 1 and 2 carry different periodic cells: b.xyz has a Lattice, "
         "a.xyz none!\r\n"},
        {"a cell in the first only", CELL, "My" + CELL, 4,
         " Error: given systems 1 and 2 carry different periodic cells: a.xyz has a Lattice, "
         "b.xyz none!\r\n"},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const RunResult r =
            run_pair(dir, xyz_file(c.first_comment, FIRST), xyz_file(c.second_comment, SECOND), 4,
                     {"--idpp", "--no-pause"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
        EXPECT_EQ(exists(dir.file("2.xyz")), c.status == 0);
    }
}

std::vector<Vec> atoms_of(const std::string& text) {
    std::vector<Vec> atoms;
    std::size_t at = text.find('\n');
    at = text.find('\n', at + 1);
    while (at != std::string::npos && at + 1 < text.size()) {
        const char* p = text.c_str() + at + 1;
        while (*p != ' ' && *p != '\0')
            ++p;
        char* end = nullptr;
        Vec v{};
        for (double& c : v) {
            c = std::strtod(p, &end);
            p = end;
        }
        atoms.push_back(v);
        at = text.find('\n', at + 1);
    }
    return atoms;
}

// In a skewed cell each atom of the second structure lands on the image of itself, by whole
// cell vectors, that lies nearest its place in the first: found here by trying every image
// within two cells. A cell whose rows and columns differ tells a transposed inverse apart.
TEST(PeriodicBand, SkewedCellUnwrapsEachAtomToItsNearestImage) {
    const std::array<Vec, 3> cell = {{{7.0, 0.0, 0.0}, {3.5, 6.0, 0.0}, {-2.0, 1.5, 6.5}}};
    char lattice[160];
    std::snprintf(lattice, sizeof lattice, "Lattice=\"%g %g %g %g %g %g %g %g %g\"", cell[0][0],
                  cell[0][1], cell[0][2], cell[1][0], cell[1][1], cell[1][2], cell[2][0],
                  cell[2][1], cell[2][2]);
    // Atoms near the faces of the cell, and each moved by a little, wrapped back into the cell
    // across one face or several.
    const std::vector<Vec> first = {
        {6.6, 0.4, 0.3}, {10.0, 5.7, 0.5}, {1.0, 1.4, 6.2}, {5.0, 3.0, 3.0}};
    const std::vector<Vec> moves = {
        {0.5, 0.0, 0.1}, {0.3, 0.4, -0.2}, {-0.2, 0.3, 0.4}, {0.1, -0.1, 0.2}};
    const std::vector<std::array<int, 3>> wraps = {{-1, 0, 0}, {-1, -1, 0}, {0, 0, -1}, {1, -1, 1}};
    std::vector<Vec> second;
    for (std::size_t i = 0; i < first.size(); ++i) {
        Vec p{};
        for (int d = 0; d < 3; ++d) {
            p[d] = first[i][d] + moves[i][d];
            for (int v = 0; v < 3; ++v)
                p[d] += wraps[i][v] * cell[v][d];
        }
        second.push_back(p);
    }
    TempDir dir;
    const RunResult r = run_pair(dir, xyz_file(lattice, first), xyz_file(lattice, second), 3,
                                 {"--idpp", "--no-pause"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" unwrapped against system  1: 4 atoms moved by lattice vectors\r\n"),
              std::string::npos)
        << r.out;
    const std::vector<Vec> written = atoms_of(read_file(dir.file("3.xyz")));
    ASSERT_EQ(written.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        Vec best{};
        double nearest = INFINITY;
        for (int n0 = -2; n0 <= 2; ++n0)
            for (int n1 = -2; n1 <= 2; ++n1)
                for (int n2 = -2; n2 <= 2; ++n2) {
                    Vec p{};
                    double d2 = 0;
                    for (int d = 0; d < 3; ++d) {
                        p[d] = second[i][d] + n0 * cell[0][d] + n1 * cell[1][d] + n2 * cell[2][d];
                        d2 += (p[d] - first[i][d]) * (p[d] - first[i][d]);
                    }
                    if (d2 < nearest) {
                        nearest = d2;
                        best = p;
                    }
                }
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(written[i][d], best[d], 1e-6) << "atom " << i + 1 << ", axis " << d;
    }
}

// Two atoms whose bond turns in a periodic cell (so that nothing is rotated away): the straight
// line shortens the bond on the way, and the relaxation runs on them as on any band and keeps
// it near its length at both ends.
TEST(PeriodicBand, TwoAtomsAreRelaxed) {
    TempDir dir;
    const RunResult r =
        run_pair(dir, xyz_file(CELL, {{0.0, 0.0, 0.0}, {0.74, 0.0, 0.0}}),
                 xyz_file(CELL, {{0.0, 0.0, 0.0}, {0.0, 0.74, 0.0}}), 4, {"--idpp", "--no-pause"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("closest contact ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double before = 0, after = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "closest contact %lf -> %lf", &before, &after), 2);
    // At a third of the way the straight line's bond is 0.74 * sqrt(5) / 3.
    EXPECT_NEAR(before, 0.74 * std::sqrt(5.0) / 3.0, 1e-6);
    EXPECT_GT(after, 0.72);
    EXPECT_LE(after, 0.74 + 1e-6);
}

// At most 100000 points between two given structures: exactly that many are relaxed (the check
// says the run takes them), one more is refused, by the run before it writes anything.
TEST(PeriodicBand, OneHundredThousandPointsBetweenTwoStructuresAreTheLimit) {
    const std::string a = xyz_file("plain", {{0.0, 0.0, 0.0}, {0.74, 0.0, 0.0}});
    const std::string b = xyz_file("plain", {{0.0, 0.0, 0.0}, {1.5, 0.0, 0.0}});
    {
        TempDir dir;
        const RunResult r = run_pair(dir, a, b, 100001 + 1, {"--check", "--idpp"});
        EXPECT_NE(r.out.find("100000 points between them\r\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Relaxed band: no warning\r\n"), std::string::npos) << r.out;
    }
    {
        TempDir dir;
        const RunResult r = run_pair(dir, a, b, 100002 + 1, {"--check", "--idpp"});
        EXPECT_NE(r.out.find("refuses these structures with status 4"), std::string::npos) << r.out;
        TempDir ran;
        const RunResult refused = run_pair(ran, a, b, 100002 + 1, {"--idpp", "--no-pause"});
        EXPECT_EQ(refused.status, 4);
        EXPECT_FALSE(exists(ran.file("2.xyz")));
        EXPECT_FALSE(exists(ran.file("BAND.txt")));
    }
}

}  // namespace
}  // namespace kivron::test
