// The body of the structure fuzzer, also run by the unit tests over the kept corpus.
#include "fuzz/structure_harness.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "geometry/interpolation.h"
#include "measure/closest_contact.h"
#include "measure/pair_geometry.h"
#include "record_io/free_form_scan.h"
#include "record_io/input.h"
#include "run_state/run_state.h"
#include "support/contact_reference.h"

namespace kivron::fuzz {

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Atoms read per structure at most, so that comparing every pair stays quick.
constexpr std::int32_t ATOM_LIMIT = 400;

char g_token[TOKEN_LIMIT + 1];

// Records as a unit's free-form read cuts them: at line feeds, carriage returns at the end dropped.
std::vector<std::string_view> records_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view r = text.substr(pos, end - pos);
        while (!r.empty() && r.back() == '\r')
            r.remove_suffix(1);
        if (r == "\x1a") break;
        out.push_back(r);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    return out;
}

// One read_free statement at `next`: 0 or the report number the run would end with.
int statement(const std::vector<std::string_view>& records, std::size_t& next,
              std::span<const FreeItem> items) {
    if (next >= records.size()) return 24;
    std::size_t used = 0;
    const int error =
        scan_records(ScanMode::unit, std::span(records).subspan(next), items, g_token, used);
    check(used >= 1 && used <= records.size() - next);
    next += used;
    if (items.empty()) check(used == 1);
    return error;
}

// read_header and read_atom's statements, in the run's order; false where the run would end.
// Beyond the structure's own count, up to `at_least` atoms, the further records that the points
// read as the check reads them: a failure there ends the reading, not the structure.
bool read_structure(RunState& run, std::string_view text, std::vector<Xyz>& atoms,
                    std::int32_t at_least = 0) {
    const std::vector<std::string_view> records = records_of(text);
    std::size_t next = 0;
    const FreeItem count[] = {integer_target(run.NATM)};
    if (statement(records, next, count) != 0) return false;
    if (statement(records, next, {}) != 0) return false;
    const std::int32_t own = run.NATM;
    const std::int32_t wanted = own > at_least ? own : at_least;
    const std::int32_t n = wanted < ATOM_LIMIT ? wanted : ATOM_LIMIT;
    for (std::int32_t i = 0; i < n; ++i) {
        Xyz xyz{};
        const FreeItem atom[] = {text_target(run.C80ELEM), real_target(xyz[0]), real_target(xyz[1]),
                                 real_target(xyz[2])};
        if (statement(records, next, atom) != 0) return i >= own;
        atoms.push_back(xyz);
    }
    return true;
}

void same_contact(std::span<const Xyz> atoms, ContactGrid& grid) {
    const Contact fast = closest_contact(atoms, Periodicity{}, grid);
    const Contact all = test::closest_contact_all_pairs(atoms);
    check(fast.found == all.found);
    if (!all.found) return;
    check(fast.distance == all.distance && fast.first < fast.second && fast.second < atoms.size());
    if (all.distance > 0) check(fast.first == all.first && fast.second == all.second);
}

}  // namespace

void run_structure_case(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const std::int64_t intervals = 2 + (data[0] & 3);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = text.find('\0');
    const std::string_view first_text = text.substr(0, nul);
    const std::string_view second_text =
        nul == std::string_view::npos ? first_text : text.substr(nul + 1);

    static RunState run;
    std::vector<Xyz> a, b;
    if (!read_structure(run, first_text, a)) return;
    if (!read_structure(run, second_text, b, static_cast<std::int32_t>(a.size()))) return;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const std::span<const Xyz> pa(a.data(), n), pb(b.data(), n);

    ContactGrid grid;
    same_contact(a, grid);
    same_contact(b, grid);

    const double rmsd = rms_distance(pa, pb);
    check(!(rmsd < 0));
    const Displacement d = largest_displacement(pa, pb);
    check(n == 0 || d.atom < n);
    double superposed = 0;
    if (superposed_rms_distance(pa, pb, superposed) && std::isfinite(rmsd)) {
        check(superposed >= 0 && superposed <= rmsd);
    }

    // The points, on the run's own straight line.
    std::vector<Xyz> point(n);
    for (std::int64_t step = 1; step < intervals; ++step) {
        interpolate(pa, pb, step, intervals, point);
        same_contact(point, grid);
    }
}

}  // namespace kivron::fuzz
