// Micro-benchmarks of scanning one atom record (element text and three doubles): the scanner
// alone, then whole read_free statements on a unit over a file of such records.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "record_io/free_form_scan.h"
#include "record_io/input.h"
#include "record_io/units.h"

namespace {

using namespace kivron;

constexpr std::int32_t BENCH_UNIT = 77;

// Atom records as programs write them: varied decimals, exponent forms, tabs and blank runs.
constexpr std::string_view FREE_RECORDS[] = {
    "C      +0.1280231\t\t0.93916\t\t-1.5186E-03",
    "C\t\t1.087491    -0.285648 \t-1.485d+00",
    "Si\t3.331d+00      3.31832\t\t2.27751499",
    "C \t1.391146E+00 \t-1.2366\t-1.810d+00",
    "C\t-1.412236 -2.877066      1.7826188537",
    "H      3.06628664 2.3250E+00   -3.3435167622",
    "N 3.21568103 \t-0.68667494    -2.8582220106",
    "O  0.866614  1.864443458 \t-1.54119808",
    "H   1.9405872224 \t-2.5159156542    -1.39732d+01",
    "Cl   -9.78823511 +7.42990      -1.521782E+01",
};
// The same atoms from a fixed-column writer.
constexpr std::string_view COLUMN_RECORDS[] = {
    "C      1.3580518179   10.0294895272   -4.0450246342",
    "N    -10.1393121981   11.3992845770  -15.6128996317",
    "Cl    -6.1500227040   -3.4558705221   -1.4382629139",
    "H      1.9541035025   -1.9799358165  -13.5256646164",
    "Fe    -9.2204254703    6.9777786104  -15.1100796904",
};

template <std::size_t N>
void scan_atom_records(benchmark::State& state, const std::string_view (&records)[N]) {
    static char token[TOKEN_LIMIT + 1];
    TextField<80> element;
    std::array<double, 3> xyz{};
    const FreeItem items[] = {text_target(element), real_target(xyz[0]), real_target(xyz[1]),
                              real_target(xyz[2])};
    std::size_t next = 0;
    for (auto _ : state) {
        FreeFormScanner scanner;
        start_scan(scanner, ScanMode::unit, token, records[next]);
        int error = 0;
        for (const FreeItem& item : items) {
            if (scan_item(scanner, item, error) != ScanStep::done) state.SkipWithError("scan");
        }
        benchmark::DoNotOptimize(xyz);
        benchmark::DoNotOptimize(element);
        next = next + 1 == N ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_scan_atom_free_form(benchmark::State& state) {
    scan_atom_records(state, FREE_RECORDS);
}
void BM_scan_atom_columns(benchmark::State& state) {
    scan_atom_records(state, COLUMN_RECORDS);
}

// read_free of one atom record from a unit over a file of such records; the file is rewound when
// its records are used up, so the 64 KiB reads are part of the cost, as in a run.
void BM_read_free_atom_file(benchmark::State& state) {
    char path[] = "/tmp/kivron-micro-XXXXXX";
    const int fd = ::mkstemp(path);
    std::string text;
    constexpr int RECORDS = 20000;
    for (int i = 0; i < RECORDS; ++i) {
        text += FREE_RECORDS[i % std::size(FREE_RECORDS)];
        text += '\n';
    }
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("cannot write the record file");
        return;
    }
    ::close(fd);
    open_unit(BENCH_UNIT, path, "old");
    TextField<80> element;
    std::array<double, 3> xyz{};
    int left = RECORDS;
    for (auto _ : state) {
        if (left-- == 0) {
            rewind_unit(BENCH_UNIT);
            left = RECORDS - 1;
        }
        read_free(BENCH_UNIT, {text_target(element), real_target(xyz[0]), real_target(xyz[1]),
                               real_target(xyz[2])});
        benchmark::DoNotOptimize(xyz);
    }
    close_unit(BENCH_UNIT);
    ::unlink(path);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_scan_atom_free_form);
BENCHMARK(BM_scan_atom_columns);
BENCHMARK(BM_read_free_atom_file);
