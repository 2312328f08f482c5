// kivRON --check, case by case: each folder under tests/check_cases holds the input files of one
// check (or, in `source`, the folder of the repository that holds them) and, under expected/, the
// console output byte for byte, the exit status and, when the check ends with a report, the
// report's lines before the stack trace ("{DIR}" standing for the folder's full path and "{SEP}"
// for the platform's folder separator). Beside them, `run_status` and, when the run ends with a
// report, `run_report` (with "{SHARING_VIOLATION}" for the platform's text of a refused open)
// record what the plain run gives in a copy of the folder, and the run is
// made to give it, so that each warning stands beside the outcome it tells of; and the check and
// the run must agree: a check without warning, a run that ends with status 0 and no asterisk in
// a file; a run that writes asterisks or is refused a point file, a check that said so. Every
// case must leave the folder exactly as it was. Where the check measures, its figures are
// recomputed here from the coordinates by brute force (the superposition by a method of its
// own), the points' from the point files that the real run writes, and from those figures which
// warnings it must give; cases whose input this test's reader does not model (a list that is
// not plain text, coordinates beyond the fields) carry `expected/not_recomputed`, saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

namespace fs = std::filesystem;

// Figures are printed with 6 decimals from coordinates of up to 10.
constexpr double SHOWN = 6e-7;

fs::path cases_dir() {
    return fs::path(source_dir()) / "tests" / "check_cases";
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cases_dir(), ec))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string chomp(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Copies the case's input files (or those of the folder that `source` names) into `dir`.
void copy_inputs(const fs::path& src, const TempDir& dir) {
    fs::path from = src;
    if (fs::exists(src / "source"))
        from = fs::path(source_dir()) / chomp(read_file((src / "source").string()));
    for (const auto& e : fs::directory_iterator(from)) {
        if (e.is_regular_file() && e.path().filename() != "source")
            write_file(dir.file(e.path().filename().string()), read_file(e.path().string()));
    }
}

// --- An XYZ reader of its own, for the simple files of these cases ---

struct Atom {
    std::string element;
    double x, y, z;
};

struct XyzFile {
    int count = 0;            // the count record
    std::vector<Atom> atoms;  // the atom records read: the count, or `at_least` where there
    std::string lattice;      // the text of Lattice="..." in the comment record, if any
};

// The edge lengths of an orthorhombic Lattice="a 0 0 0 b 0 0 0 c" (the cells of these cases);
// all zero for any other text.
struct Box {
    double edge[3] = {0, 0, 0};
    bool periodic() const { return edge[0] > 0; }
};

Box box_of(const std::string& lattice) {
    std::istringstream in(lattice);
    double v[9];
    Box b;
    for (double& x : v)
        if (!(in >> x)) return b;
    if (v[1] != 0 || v[2] != 0 || v[3] != 0 || v[5] != 0 || v[6] != 0 || v[7] != 0) return b;
    b.edge[0] = v[0];
    b.edge[1] = v[4];
    b.edge[2] = v[8];
    return b;
}

// The covalent radii of the elements in these cases (Cordero et al. 2008), for the floor.
double radius_of(const std::string& element) {
    static const std::map<std::string, double> radii = {{"H", 0.31}, {"C", 0.76}, {"N", 0.71},
                                                        {"O", 0.66}, {"F", 0.57}, {"Cl", 1.02},
                                                        {"Ar", 1.06}};
    const auto it = radii.find(element);
    return it == radii.end() ? 0 : it->second;
}

// The count and comment records, then max(count, at_least) atom records, as many as there are.
XyzFile read_xyz(const std::string& text, int at_least = 0) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    XyzFile x;
    x.count = std::atoi(line.c_str());
    std::getline(in, line);
    const std::size_t key = line.find("Lattice=\"");
    if (key != std::string::npos)
        x.lattice = line.substr(key + 9, line.find('"', key + 9) - key - 9);
    for (int i = 0; i < std::max(x.count, at_least) && std::getline(in, line); ++i) {
        std::istringstream fields(line);
        Atom a;
        if (!(fields >> a.element >> a.x >> a.y >> a.z)) break;
        x.atoms.push_back(a);
    }
    return x;
}

// The displacement along one edge, by the minimum image when the box has that edge.
double along(double d, double edge) {
    return edge > 0 ? d - edge * std::round(d / edge) : d;
}

Box g_box;  // the cell of the case being recomputed: by minimum images when periodic

double distance(const Atom& a, const Atom& b) {
    const double dx = along(b.x - a.x, g_box.edge[0]), dy = along(b.y - a.y, g_box.edge[1]),
                 dz = along(b.z - a.z, g_box.edge[2]);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The pair of atoms furthest below 0.7 of their covalent radii (the first of equal ones), its
// atoms 1-based; ratio 1 when none is.
struct Floor {
    double ratio = 1, d = 0, floor = 0;
    int i = 0, j = 0;
};

Floor worst_floor(const std::vector<Atom>& atoms) {
    Floor worst;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            const double ri = radius_of(atoms[i].element), rj = radius_of(atoms[j].element);
            if (ri <= 0 || rj <= 0) continue;
            const double d = distance(atoms[i], atoms[j]), floor = 0.7 * (ri + rj);
            if (d / floor < worst.ratio)
                worst = {d / floor, d, floor, static_cast<int>(i + 1), static_cast<int>(j + 1)};
        }
    return worst;
}

double floor_ratio(const std::vector<Atom>& atoms) {
    return worst_floor(atoms).ratio;
}

// The record of `text` that holds `marker`; empty when none does.
std::string line_with(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t start =
        text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// The figures of a floor warning, "atoms I and J are D A apart, ... radii (F A)", against `f`.
void expect_floor_figures(const std::string& warning, const Floor& f) {
    const std::size_t at = warning.find("atoms ");
    ASSERT_NE(at, std::string::npos) << warning;
    int i = 0, j = 0;
    double d = 0, floor = 0;
    ASSERT_EQ(std::sscanf(warning.c_str() + at,
                          "atoms %d and %d are %lf A apart, less than 0.7 of the sum of their "
                          "covalent radii (%lf A)",
                          &i, &j, &d, &floor),
              4)
        << warning;
    EXPECT_EQ(i, f.i) << warning;
    EXPECT_EQ(j, f.j) << warning;
    EXPECT_NEAR(d, f.d, SHOWN) << warning;
    EXPECT_NEAR(floor, f.floor, SHOWN) << warning;
}

// Each atom's nearest neighbour, over every other atom.
std::vector<double> nearest(const std::vector<Atom>& atoms) {
    std::vector<double> out(atoms.size(), 1e300);
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = 0; j < atoms.size(); ++j)
            if (j != i) out[i] = std::min(out[i], distance(atoms[i], atoms[j]));
    return out;
}

struct Closest {
    double d = 1e300;
    int i = 0, j = 0;  // 1-based
};

Closest closest(const std::vector<Atom>& atoms, std::size_t n) {
    Closest c;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (distance(atoms[i], atoms[j]) < c.d)
                c = {distance(atoms[i], atoms[j]), static_cast<int>(i + 1),
                     static_cast<int>(j + 1)};
    return c;
}

// The largest eigenvalue of a symmetric 4 x 4 matrix, by cyclic Jacobi rotations.
double largest_eigenvalue(double (&m)[4][4]) {
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q)
                off += m[p][q] * m[p][q];
        if (off < 1e-300) break;
        for (int p = 0; p < 4; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                if (m[p][q] == 0) continue;
                const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 4; ++k) {  // columns p and q
                    const double kp = m[k][p], kq = m[k][q];
                    m[k][p] = c * kp - s * kq;
                    m[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 4; ++k) {  // rows p and q
                    const double pk = m[p][k], qk = m[q][k];
                    m[p][k] = c * pk - s * qk;
                    m[q][k] = s * pk + c * qk;
                }
            }
        }
    }
    return std::max({m[0][0], m[1][1], m[2][2], m[3][3]});
}

// The RMSD after the best proper rotation and translation, by the quaternion method: of the
// centred structures, the residual is the two sums of squares less twice the largest eigenvalue
// of a 4 x 4 matrix made of their correlation matrix S.
double superposed_rmsd(const std::vector<Atom>& a, const std::vector<Atom>& b, std::size_t n) {
    double ca[3] = {}, cb[3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double pa[3] = {a[i].x, a[i].y, a[i].z}, pb[3] = {b[i].x, b[i].y, b[i].z};
        for (int k = 0; k < 3; ++k) {
            ca[k] += pa[k] / static_cast<double>(n);
            cb[k] += pb[k] / static_cast<double>(n);
        }
    }
    double s[3][3] = {}, squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double pa[3] = {a[i].x - ca[0], a[i].y - ca[1], a[i].z - ca[2]};
        const double pb[3] = {b[i].x - cb[0], b[i].y - cb[1], b[i].z - cb[2]};
        for (int r = 0; r < 3; ++r) {
            squares += pa[r] * pa[r] + pb[r] * pb[r];
            for (int c = 0; c < 3; ++c)
                s[r][c] += pa[r] * pb[c];
        }
    }
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2], yx = s[1][0], yy = s[1][1], yz = s[1][2],
                 zx = s[2][0], zy = s[2][1], zz = s[2][2];
    double m[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                      {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                      {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                      {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    const double e = squares - 2 * largest_eigenvalue(m);
    return std::sqrt(std::max(e, 0.0) / static_cast<double>(n));
}

// --- The check's tables, read back ---

// The rows of each pair's table ("Pair 1: ..." up to the next blank record), label -> row.
std::vector<std::map<std::string, std::string>> pair_tables(const std::string& out) {
    std::vector<std::map<std::string, std::string>> pairs;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = chomp(line);
        if (line.rfind("Pair ", 0) == 0) {
            pairs.emplace_back();
            inside = true;
        } else if (line.empty()) {
            inside = false;
        } else if (inside && line.size() > 26 && line[2] != ' ') {
            std::string label = line.substr(0, 26);
            label.erase(label.find_last_not_of(' ') + 1);
            pairs.back()[label] = line.substr(26);
        }
    }
    return pairs;
}

// The warnings of each section ("Pair 1: ...", "Band", up to the next blank record), one text
// per section with its warning records one after another.
std::map<std::string, std::string> warnings_by_section(const std::string& out) {
    std::map<std::string, std::string> warnings;
    std::istringstream in(out);
    std::string line, section;
    while (std::getline(in, line)) {
        line = chomp(line);
        if (line.rfind("Pair ", 0) == 0) {
            section = line.substr(0, line.find(':'));
        } else if (line == "Band") {
            section = line;
        } else if (line.empty()) {
            section.clear();
        } else if (!section.empty() && line.rfind("  Warning: ", 0) == 0) {
            warnings[section] += line + "\n";
        }
    }
    return warnings;
}

double value_of(const std::map<std::string, std::string>& rows, const std::string& label) {
    auto it = rows.find(label);
    if (it == rows.end()) {
        ADD_FAILURE() << "no row \"" << label << '"';
        return NAN;
    }
    return std::strtod(it->second.c_str(), nullptr);
}

// "...  atoms 1 and 3 at point 2" -> 1, 3, 2 (point 0 when absent).
void atoms_of(const std::map<std::string, std::string>& rows, const std::string& label, int& i,
              int& j, int& point) {
    i = j = point = 0;
    auto it = rows.find(label);
    if (it == rows.end()) return;
    std::sscanf(it->second.c_str(), "%*f A atoms %d and %d at point %d", &i, &j, &point);
}

struct ListEntry {
    std::string name;
    int point;
};

std::vector<ListEntry> list_of(const TempDir& dir) {
    std::vector<ListEntry> entries;
    std::istringstream in(read_file(dir.file("kivRON.ini")));
    std::string line;
    while (std::getline(in, line) && !chomp(line).empty()) {
        const std::size_t colon = line.find(':');
        entries.push_back({line.substr(0, colon), std::atoi(line.c_str() + colon + 1)});
    }
    return entries;
}

// Recomputes every figure of every pair from the files and from the run's point files, and
// from those figures which warnings the check must give and so its exit status.
void check_figures(const std::string& out, int status, const TempDir& dir, const TempDir& ran) {
    const std::vector<ListEntry> list = list_of(dir);
    const auto tables = pair_tables(out);
    ASSERT_EQ(tables.size() + 1, list.size());
    auto warnings = warnings_by_section(out);
    bool warned = false;
    // Whether the section gives the warning that `what` is part of, and that it must give it.
    auto expect_warning = [&](const std::string& section, const std::string& what, bool want) {
        const bool given = warnings[section].find(what) != std::string::npos;
        EXPECT_EQ(given, want) << section << ": \"" << what << '"';
        warned = warned || want;
    };
    if (list.size() < 2) {
        EXPECT_NE(out.find("\r\n  Warning: fewer than two structures"), std::string::npos);
        warned = true;
    }
    // A cell that every structure carries: every figure by the minimum image.
    g_box = Box();
    std::string lattice =
        list.empty() ? std::string() : read_xyz(read_file(dir.file(list[0].name))).lattice;
    for (const ListEntry& e : list)
        if (read_xyz(read_file(dir.file(e.name))).lattice != lattice) lattice.clear();
    if (!lattice.empty()) g_box = box_of(lattice);
    const bool periodic = g_box.periodic();
    // The given structures: two atoms on one spot, and contacts below the floor.
    for (std::size_t e = 0; e < list.size(); ++e) {
        XyzFile x = read_xyz(read_file(dir.file(list[e].name)));
        x.atoms.resize(std::min<std::size_t>(x.atoms.size(), std::max(x.count, 0)));
        const std::string entry = "  Warning: entry " + std::to_string(e + 1) + ", " + list[e].name;
        const bool coincident = x.atoms.size() >= 2 && closest(x.atoms, x.atoms.size()).d == 0;
        const std::size_t at = out.find(entry + ": atoms");
        const std::string warning =
            at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
        EXPECT_EQ(warning.find("lie on one spot") != std::string::npos, coincident) << entry;
        EXPECT_EQ(warning.find("of the sum of their covalent radii") != std::string::npos,
                  !coincident && floor_ratio(x.atoms) < 1)
            << entry;
        if (!coincident && floor_ratio(x.atoms) < 1)
            expect_floor_figures(warning, worst_floor(x.atoms));
        warned = warned || coincident || floor_ratio(x.atoms) < 1;
    }
    std::vector<double> spacings;
    for (std::size_t p = 0; p + 1 < list.size(); ++p) {
        SCOPED_TRACE("pair " + std::to_string(p + 1));
        const std::string section = "Pair " + std::to_string(p + 1);
        const auto& rows = tables[p];
        const int intervals = list[p + 1].point - list[p].point;
        const XyzFile xa = read_xyz(read_file(dir.file(list[p].name)));
        // Each point reads the first structure's count of atom records from the second file.
        const XyzFile xb =
            read_xyz(read_file(dir.file(list[p + 1].name)), intervals >= 2 ? xa.count : 0);
        const auto& a = xa.atoms;
        const auto& b = xb.atoms;
        const bool points_read = intervals >= 2 && b.size() >= a.size();
        const std::size_t n =
            points_read ? a.size() : std::min<std::size_t>(a.size(), std::max(xb.count, 0));
        EXPECT_EQ(value_of(rows, "  atoms, first"), xa.count);
        EXPECT_EQ(value_of(rows, "  atoms, second"), xb.count);
        int differing = 0;
        for (std::size_t i = 0; i < n; ++i)
            differing += a[i].element != b[i].element;
        EXPECT_EQ(value_of(rows, "  other element texts"), differing);
        expect_warning(section, "more atom", xb.count > xa.count);
        expect_warning(section, "fewer atom", xb.count < xa.count && !points_read);
        expect_warning(section, "is less than its atom records",
                       points_read && xb.count < xa.count);
        expect_warning(section, "name different elements", differing > 0);

        double sum = 0, largest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += distance(a[i], b[i]) * distance(a[i], b[i]);
            largest = std::max(largest, distance(a[i], b[i]));
        }
        const double rmsd = std::sqrt(sum / static_cast<double>(n));
        EXPECT_NEAR(value_of(rows, "  RMSD as given"), rmsd, SHOWN);
        if (periodic) {
            // No rotation in a cell: atoms that cross a face are unwrapped instead.
            EXPECT_NE(rows.at("  RMSD superposed").find("(periodic cell)"), std::string::npos);
            bool crossing = false;
            for (std::size_t i = 0; i < n; ++i) {
                const double d[3] = {b[i].x - a[i].x, b[i].y - a[i].y, b[i].z - a[i].z};
                bool crosses = false;
                for (int k = 0; k < 3; ++k)
                    crosses = crosses || std::round(d[k] / g_box.edge[k]) != 0;
                if (crosses && !crossing) {
                    // The first atom that crosses, as written and by the minimum image.
                    const std::string w = line_with(warnings[section], "cross a face of the cell");
                    int atom = 0;
                    double written = 0, image = 0;
                    ASSERT_EQ(std::sscanf(w.c_str() + w.find("(atom "),
                                          "(atom %d moves %lf A as written, %lf A by the minimum",
                                          &atom, &written, &image),
                              3)
                        << w;
                    EXPECT_EQ(atom, static_cast<int>(i + 1));
                    EXPECT_NEAR(written, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), SHOWN);
                    EXPECT_NEAR(image, distance(a[i], b[i]), SHOWN);
                }
                crossing = crossing || crosses;
            }
            expect_warning(section, "cross a face of the cell", crossing);
            expect_warning(section, "superposition removes", false);
        } else {
            const double superposed = value_of(rows, "  RMSD superposed");
            EXPECT_GE(superposed, 0);
            EXPECT_LE(superposed, rmsd + SHOWN);
            // No motion is a rigid motion too: the superposed RMSD is never above the given one.
            const double best_fit = std::min(superposed_rmsd(a, b, n), rmsd);
            EXPECT_NEAR(superposed, best_fit, SHOWN);
            const double removed = rmsd - best_fit;
            expect_warning(section, "superposition removes", removed > rmsd / 2 && removed >= 0.1);
        }
        EXPECT_NEAR(value_of(rows, "  largest displacement"), largest, SHOWN);
        const double spacing = rmsd / std::max(intervals, 1);
        EXPECT_NEAR(value_of(rows, "  spacing"), spacing, SHOWN);
        spacings.push_back(spacing);

        int i = 0, j = 0, point = 0;
        double given_contact = 1e300;
        for (const auto& [label, atoms] : {std::pair{"  closest contact, first", &a},
                                           std::pair{"  closest contact, second", &b}}) {
            const Closest c = closest(*atoms, n);
            EXPECT_NEAR(value_of(rows, label), c.d, SHOWN) << label;
            atoms_of(rows, label, i, j, point);
            EXPECT_EQ(i, c.i) << label;
            EXPECT_EQ(j, c.j) << label;
            given_contact = std::min(given_contact, c.d);
        }

        // The points, as the run writes them: the closest contact over all of them.
        if (!points_read) {
            EXPECT_EQ(rows.count("  closest contact, points"), 0u);
            expect_warning(section, "closest contact in the points", false);
            continue;
        }
        Closest best;
        int best_point = 0;
        bool below_floor = false, far = false;
        Floor worst;  // the points' contact furthest below its floor
        int worst_point = 0;
        double far_excess = 0;  // the points' first atom beyond its limit, the farthest of them
        int far_point = 0, far_atom = 0;
        double far_nearest = 0, far_limit = 0;
        std::vector<Atom> a_paired(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n)),
            b_paired(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        const std::vector<double> near_a = nearest(a_paired), near_b = nearest(b_paired);
        for (int k = list[p].point + 1; k < list[p + 1].point; ++k) {
            const auto atoms = read_xyz(read_file(ran.file(std::to_string(k) + ".xyz"))).atoms;
            ASSERT_EQ(atoms.size(), a.size());
            const Closest c = closest(atoms, atoms.size());
            if (c.d < best.d) {
                best = c;
                best_point = k;
            }
            below_floor = below_floor || floor_ratio(atoms) < 1;
            const Floor f = worst_floor(atoms);
            if (f.ratio < worst.ratio) {
                worst = f;
                worst_point = k;
            }
            const std::vector<double> here = nearest(atoms);
            for (std::size_t i = 0; i < n; ++i) {
                const double reference = std::max(near_a[i], near_b[i]);
                const double limit = reference + 0.6 * std::log(3.0);
                if (reference > 4 || here[i] <= limit) continue;
                if (!far || here[i] - limit > far_excess) {
                    far_excess = here[i] - limit;
                    far_point = k;
                    far_atom = static_cast<int>(i + 1);
                    far_nearest = here[i];
                    far_limit = limit;
                }
                far = true;
                break;  // the first atom of the point
            }
        }
        if (below_floor) {
            const std::string w =
                line_with(warnings[section], "of the sum of their covalent radii");
            EXPECT_EQ(w.rfind("  Warning: point " + std::to_string(worst_point) + ": ", 0), 0u)
                << w;
            expect_floor_figures(w, worst);
        }
        if (far) {
            const std::string w = line_with(warnings[section], "from every other atom");
            int k = 0, atom = 0;
            double d = 0, limit = 0;
            ASSERT_EQ(
                std::sscanf(w.c_str(),
                            "  Warning: point %d: atom %d is left %lf A from every other atom, "
                            "more than its nearest neighbour in either given structure plus "
                            "0.66 A (%lf A)",
                            &k, &atom, &d, &limit),
                4)
                << w;
            EXPECT_EQ(k, far_point);
            EXPECT_EQ(atom, far_atom);
            EXPECT_NEAR(d, far_nearest, SHOWN);
            EXPECT_NEAR(limit, far_limit, SHOWN);
        }
        expect_warning(section, "of the sum of their covalent radii", below_floor);
        expect_warning(section, "from every other atom", far);
        EXPECT_NEAR(value_of(rows, "  closest contact, points"), best.d, SHOWN);
        atoms_of(rows, "  closest contact, points", i, j, point);
        EXPECT_EQ(i, best.i);
        EXPECT_EQ(j, best.j);
        EXPECT_EQ(point, best_point);
        expect_warning(section, "closest contact in the points", best.d < given_contact / 2);
    }
    if (spacings.size() >= 2) {
        const auto [low, high] = std::minmax_element(spacings.begin(), spacings.end());
        expect_warning("Band", "place the images very unevenly", *high > 2 * *low);
    }
    // Warnings that the figures do not tell of are pinned by the case's expected output.
    if (warned) {
        EXPECT_EQ(status, 3);
    }
    EXPECT_EQ(status, out.find("  Warning: ") != std::string::npos ? 3 : 0);
}

class CheckCase : public ::testing::TestWithParam<std::string> {};

TEST_P(CheckCase, ReportsWithoutTouchingAFile) {
    const fs::path src = cases_dir() / GetParam();
    const fs::path expected = src / "expected";
    TempDir dir;
    copy_inputs(src, dir);
    const std::string before = folder_state(dir.path());

    RunOptions o;
    o.dir = dir.path();
    o.argv = {kivron_binary(), "--check"};  // standard input is the null device: no pause
    const RunResult r = run(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(folder_state(dir.path()), before) << "the check created, changed or removed a file";

    const int status = std::atoi(read_file((expected / "status").string()).c_str());
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, read_file((expected / "stdout").string())) << "console output";
    std::string report;
    if (fs::exists(expected / "report")) {
        report = replace_all(read_file((expected / "report").string()), "{DIR}", dir.path());
        report = replace_all(report, "{SEP}", std::string(1, folder_separator()));
        report = error_stream_lines(report);
        EXPECT_EQ(r.err.substr(0, report.size()), report);
        EXPECT_EQ(r.err.compare(report.size(), 6, "Image "), 0) << "a stack trace follows";
    } else {
        EXPECT_EQ(r.err, "");
    }

    // The run on a copy of the same folder: the outcome recorded beside the check's.
    TempDir ran;
    copy_inputs(src, ran);
    const RunResult job = run_kivron(ran.path());
    ASSERT_FALSE(job.timed_out);
    const int run_status = std::atoi(read_file((expected / "run_status").string()).c_str());
    EXPECT_EQ(job.status, run_status) << "the run's outcome";
    if (fs::exists(expected / "run_report")) {
        std::string run_report =
            replace_all(read_file((expected / "run_report").string()), "{DIR}", ran.path());
        run_report = replace_all(run_report, "{SEP}", std::string(1, folder_separator()));
        run_report = error_stream_lines(
            replace_all(run_report, "{SHARING_VIOLATION}", sharing_violation_text()));
        EXPECT_EQ(job.err.substr(0, run_report.size()), run_report);
    } else if (run_status == 0 || run_status == 1) {
        EXPECT_EQ(job.err, "");
    }
    bool asterisks = false;
    for (const auto& e : fs::directory_iterator(ran.path())) {
        const std::string name = e.path().filename().string();
        if (name == "traj.xyz" || (name.size() > 4 && name.substr(name.size() - 4) == ".xyz" &&
                                   name.find_first_not_of("-0123456789") == name.size() - 4))
            asterisks = asterisks || read_file(e.path().string()).find("***") != std::string::npos;
    }

    // What the check says against what the run does.
    if (status == 0) {
        EXPECT_EQ(job.status, 0) << "the check warned of nothing";
        EXPECT_FALSE(asterisks) << "the check warned of nothing";
    }
    EXPECT_EQ(r.out.find("does not fit the 16.10 fields") != std::string::npos, asterisks)
        << "asterisks in the run's files, and the check's warning of them";
    EXPECT_EQ(r.out.find("refuses to overwrite it") != std::string::npos,
              job.status == 38 && job.err.find("is held for reading") != std::string::npos)
        << "a point file that is a listed structure";
    const std::size_t ends = r.out.find("ends there with report ");
    if (ends != std::string::npos) {
        EXPECT_EQ(job.status, std::atoi(r.out.c_str() + ends + 23))
            << "the check said that the run ends with this report";
    }
    if (status == 0 || status == 3) {
        if (!fs::exists(expected / "not_recomputed")) check_figures(r.out, status, dir, ran);
    } else {
        // A stop or a report: the run stops with the same status, message and report.
        EXPECT_EQ(job.status, status);
        if (status == 1) {
            // The run's message; the check adds the near names of a missing file after it.
            const std::string message = r.out.substr(0, r.out.find('\n') + 1);
            EXPECT_NE(job.out.find(message), std::string::npos) << job.out;
        }
        EXPECT_EQ(replace_all(job.err.substr(0, report.size()), ran.path(), dir.path()), report);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckCase, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kivron::test
