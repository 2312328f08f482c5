// kivRON --check, case by case: each folder under tests/check_cases holds the input files of one
// check (or, in `source`, the folder of the repository that holds them) and, under expected/, the
// console output byte for byte, the exit status and, when the check ends with a report, the
// report's lines before the stack trace ("{DIR}" standing for the folder's full path and "{SEP}"
// for the platform's folder separator). Every case must leave
// the folder exactly as it was. Where the check measures, its figures are recomputed here from
// the coordinates by brute force, the points' from the point files that the real run writes in a
// copy of the folder; where it stops, the run must stop the same way.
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

std::vector<Atom> read_xyz(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const int count = std::atoi(line.c_str());
    std::getline(in, line);
    std::vector<Atom> atoms;
    for (int i = 0; i < count && std::getline(in, line); ++i) {
        std::istringstream fields(line);
        Atom a;
        fields >> a.element >> a.x >> a.y >> a.z;
        atoms.push_back(a);
    }
    return atoms;
}

double distance(const Atom& a, const Atom& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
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

// Figures are printed with 6 decimals from coordinates of up to 10.
constexpr double SHOWN = 6e-7;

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

// Recomputes every figure of every pair from the files and from the run's point files.
void check_figures(const std::string& out, const TempDir& dir, const TempDir& ran) {
    const std::vector<ListEntry> list = list_of(dir);
    const auto tables = pair_tables(out);
    ASSERT_EQ(tables.size() + 1, list.size());
    for (std::size_t p = 0; p + 1 < list.size(); ++p) {
        SCOPED_TRACE("pair " + std::to_string(p + 1));
        const auto& rows = tables[p];
        const auto a = read_xyz(read_file(dir.file(list[p].name)));
        const auto b = read_xyz(read_file(dir.file(list[p + 1].name)));
        const std::size_t n = std::min(a.size(), b.size());
        EXPECT_EQ(value_of(rows, "  atoms, first"), a.size());
        EXPECT_EQ(value_of(rows, "  atoms, second"), b.size());
        int differing = 0;
        for (std::size_t i = 0; i < n; ++i)
            differing += a[i].element != b[i].element;
        EXPECT_EQ(value_of(rows, "  other element texts"), differing);

        double sum = 0, largest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += distance(a[i], b[i]) * distance(a[i], b[i]);
            largest = std::max(largest, distance(a[i], b[i]));
        }
        const double rmsd = std::sqrt(sum / static_cast<double>(n));
        const int intervals = list[p + 1].point - list[p].point;
        EXPECT_NEAR(value_of(rows, "  RMSD as given"), rmsd, SHOWN);
        const double superposed = value_of(rows, "  RMSD superposed");
        EXPECT_GE(superposed, 0);
        EXPECT_LE(superposed, rmsd + SHOWN);
        EXPECT_NEAR(value_of(rows, "  largest displacement"), largest, SHOWN);
        EXPECT_NEAR(value_of(rows, "  spacing"), rmsd / std::max(intervals, 1), SHOWN);

        int i = 0, j = 0, point = 0;
        for (const auto& [label, atoms] : {std::pair{"  closest contact, first", &a},
                                           std::pair{"  closest contact, second", &b}}) {
            const Closest c = closest(*atoms, n);
            EXPECT_NEAR(value_of(rows, label), c.d, SHOWN) << label;
            atoms_of(rows, label, i, j, point);
            EXPECT_EQ(i, c.i) << label;
            EXPECT_EQ(j, c.j) << label;
        }

        // The points, as the run writes them: the closest contact over all of them.
        if (intervals < 2 || b.size() < a.size()) {
            EXPECT_EQ(rows.count("  closest contact, points"), 0u);
            continue;
        }
        Closest best;
        int best_point = 0;
        for (int k = list[p].point + 1; k < list[p + 1].point; ++k) {
            const auto atoms = read_xyz(read_file(ran.file(std::to_string(k) + ".xyz")));
            ASSERT_EQ(atoms.size(), a.size());
            const Closest c = closest(atoms, atoms.size());
            if (c.d < best.d) {
                best = c;
                best_point = k;
            }
        }
        EXPECT_NEAR(value_of(rows, "  closest contact, points"), best.d, SHOWN);
        atoms_of(rows, "  closest contact, points", i, j, point);
        EXPECT_EQ(i, best.i);
        EXPECT_EQ(j, best.j);
        EXPECT_EQ(point, best_point);
    }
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

    // The run on a copy of the same folder.
    TempDir ran;
    copy_inputs(src, ran);
    const RunResult job = run_kivron(ran.path());
    ASSERT_FALSE(job.timed_out);
    if (status == 0 || status == 3) {
        if (r.out.find("ends there with report 24") != std::string::npos) {
            EXPECT_EQ(job.status, 24) << "the check said that the run ends with report 24";
        } else {
            EXPECT_EQ(job.status, 0);
        }
        check_figures(r.out, dir, ran);
    } else {
        // A stop or a report: the run stops with the same status, message and report.
        EXPECT_EQ(job.status, status);
        if (status == 1) {
            EXPECT_NE(job.out.find(r.out), std::string::npos) << job.out;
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
