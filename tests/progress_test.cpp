// The clock of the signs of life: a record is due once PROGRESS_INTERVAL_MS have passed since the
// last one or the start, never when records are not shown.
#include "progress/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kivron {
namespace {

TEST(Progress, ARecordIsDueOncePerIntervalCountedFromTheLastOne) {
    struct Case {
        const char* name;
        bool shown;
        std::vector<std::uint64_t> looks;  // the times looked at, after a start at 1000
        std::vector<bool> due;
    };
    constexpr std::uint64_t I = PROGRESS_INTERVAL_MS;
    const Case cases[] = {
        {"not before the interval", true, {1000, 1000 + I - 1}, {false, false}},
        {"at the interval", true, {1000 + I}, {true}},
        {"counted from the last record, not the start",
         true,
         {1000 + I + 300, 1000 + 2 * I + 299, 1000 + 2 * I + 300},
         {true, false, true}},
        {"a long pause gives one record, not one per interval missed",
         true,
         {1000 + 10 * I, 1000 + 10 * I + 1},
         {true, false}},
        {"never when not shown", false, {1000 + I, 1000 + 5 * I}, {false, false}},
    };
    for (const Case& c : cases) {
        Progress p{c.shown, 1000};
        for (std::size_t k = 0; k < c.looks.size(); ++k)
            EXPECT_EQ(progress_due(p, c.looks[k]), c.due[k]) << c.name << ", look " << k;
    }
}

TEST(Progress, OneRecordASecondAtTheMost) {
    static_assert(PROGRESS_INTERVAL_MS <= 1000);
    // A test program's standard output is no terminal when ctest runs it, nor when wanted is off.
    Progress off = start_progress(false);
    EXPECT_FALSE(off.shown);
    EXPECT_FALSE(progress_due(off, off.last + 10 * PROGRESS_INTERVAL_MS));
}

}  // namespace
}  // namespace kivron
