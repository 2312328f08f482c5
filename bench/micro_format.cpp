// Micro-benchmarks of formatting one atom record (element text, blank field, three fixed-point
// fields): the edit layer alone, then whole write_fixed statements on a unit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "geometry/point_output.h"
#include "record_io/edit_format.h"
#include "record_io/output.h"
#include "record_io/units.h"

namespace {

using namespace kivron;

// Coordinates as the run writes them: interpolated values of all magnitudes up to 100.
std::vector<std::array<double, 3>> coordinates() {
    std::vector<std::array<double, 3>> out(1024);
    std::srand(7);
    for (auto& xyz : out) {
        for (double& c : xyz)
            c = (std::rand() / double(RAND_MAX) - 0.5) * 60.0 / 7.0 * 3.0;
    }
    return out;
}

constexpr std::string_view ELEMENTS[] = {"C", "H", "O", "Cl", "N", "H", "Fe", "C"};

void BM_format_atom_edit(benchmark::State& state) {
    const auto values = coordinates();
    char record[2 + 2 + 48];
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string_view e = ELEMENTS[next % 8];
        std::memcpy(record, e.data(), e.size());
        char* at = record + e.size();
        at[0] = ' ';
        at[1] = ' ';
        for (int c = 0; c < 3; ++c)
            edit_fixed(at + 2 + 16 * c, 16, 10, values[next][c]);
        benchmark::DoNotOptimize(record);
        next = (next + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}

// Whole statements: write_fixed of ATOM_LAYOUT on a unit connected to the null device, and the
// bare write(2) of a record of the same size to it, which the statement cannot avoid. The unit is
// opened as the run opens its output files ("replace"): an "old" file is opened for reading only.
constexpr std::int32_t BENCH_UNIT = 78;

void BM_write_fixed_atom_null_device(benchmark::State& state) {
    const auto values = coordinates();
    open_unit(BENCH_UNIT, "NUL", "replace");
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& xyz = values[next];
        write_fixed(BENCH_UNIT, ATOM_LAYOUT, {ELEMENTS[next % 8], xyz[0], xyz[1], xyz[2]});
        next = (next + 1) & 1023;
    }
    close_unit(BENCH_UNIT);
    state.SetItemsProcessed(state.iterations());
}

void BM_write_syscall_null_device(benchmark::State& state) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    char record[54] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, record, sizeof record));
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_format_atom_edit);
BENCHMARK(BM_write_fixed_atom_null_device);
BENCHMARK(BM_write_syscall_null_device);
