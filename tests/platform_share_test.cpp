// The OS layer's share rule between opens of one file: an open is refused while another handle
// holds the file, when either one's share mode does not allow the other's access.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using platform::Access;
using platform::Cond;
using platform::Share;

struct Open {
    Access access;
    Share share;
};

// The new opens of every row, in this order; a row's outcomes name them with "." for an open
// that goes through and "X" for a sharing violation ("?" would be any other failure).
constexpr Open NEW_OPENS[] = {
    {Access::read, Share::read},       {Access::read, Share::read_write},
    {Access::read_write, Share::read}, {Access::read_write, Share::read_write},
    {Access::write, Share::read},      {Access::write, Share::read_write},
};

std::string describe(const Open& o) {
    static const char* const ACCESS[] = {"read", "read-write", "write"};
    static const char* const SHARE[] = {" sharing read", " sharing read-write"};
    return std::string(ACCESS[static_cast<int>(o.access)]) + SHARE[static_cast<int>(o.share)];
}

TEST(PlatformShareRule, ANewOpenMustSuitEveryHolderAndEveryHolderTheNewOpen) {
    struct Case {
        std::vector<Open> held;
        const char* outcomes;
    };
    const Case cases[] = {
        {{}, "......"},
        {{{Access::read, Share::read}}, "..XXXX"},
        {{{Access::read, Share::read_write}}, "......"},
        {{{Access::read_write, Share::read}}, "X.XXXX"},
        {{{Access::read_write, Share::read_write}}, "X.X.X."},
        {{{Access::write, Share::read}}, "X.XXXX"},
        {{{Access::write, Share::read_write}}, "X.X.X."},
        // Two holders: each one counts, the first as much as the last.
        {{{Access::read, Share::read_write}, {Access::read_write, Share::read_write}}, "X.X.X."},
        {{{Access::read, Share::read_write}, {Access::read, Share::read}}, "..XXXX"},
        {{{Access::read_write, Share::read_write}, {Access::read, Share::read_write}}, "X.X.X."},
    };
    test::TempDir dir;
    const std::string path = dir.file("shared.xyz");
    test::write_file(path, "3\n");
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        std::vector<platform::Handle> held;
        for (const Open& h : c.held) {
            const platform::OpenResult r =
                platform::open_file(path, h.access, h.share, platform::Disposition::open_existing);
            ASSERT_TRUE(r.status.ok()) << "row " << row << ", holder " << describe(h);
            held.push_back(r.handle);
        }
        std::string outcomes;
        for (const Open& o : NEW_OPENS) {
            const platform::OpenResult r =
                platform::open_file(path, o.access, o.share, platform::Disposition::open_existing);
            const bool refused = r.status.cond == Cond::sharing_violation;
            outcomes += r.status.ok() ? '.' : refused ? 'X' : '?';
            if (r.handle != platform::NO_HANDLE) platform::close_file(r.handle);
            if (refused) {
                EXPECT_EQ(r.handle, platform::NO_HANDLE);
            }
        }
        EXPECT_EQ(outcomes, c.outcomes) << "row " << row;
        for (const platform::Handle h : held)
            platform::close_file(h);
    }
    // Every handle closed: nothing holds the file any more.
    const platform::OpenResult r = platform::open_file(path, Access::read_write, Share::read,
                                                       platform::Disposition::open_existing);
    EXPECT_TRUE(r.status.ok());
    if (r.handle != platform::NO_HANDLE) platform::close_file(r.handle);
    EXPECT_EQ(test::read_file(path), "3\n");
}

}  // namespace
}  // namespace kivron
