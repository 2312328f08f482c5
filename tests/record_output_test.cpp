// Output records as written: free-form records, free-form output into a text field and fixed
// layouts, read back byte for byte from the file or the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "record_io/output.h"
#include "record_io/unit_table.h"
#include "record_io/units.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using test::crlf;
using test::read_file;
using test::TempDir;

constexpr std::int32_t UNIT = 20;

constexpr LayoutItem ATOM_ITEMS_FOR_TEST[] = {text_item(), blank_item(2), fixed_item(16, 10, 3)};
constexpr FixedLayout ATOM_LAYOUT_FOR_TEST{ATOM_ITEMS_FOR_TEST};

// A unit connected to a fresh file, and the file's bytes once the unit is closed.
class UnitFile {
  public:
    UnitFile() : path_(dir_.file("out.txt")) { open_unit(UNIT, path_, "replace"); }
    ~UnitFile() {
        if (find_unit(UNIT) != nullptr) close_unit(UNIT);
    }
    std::string bytes() const { return read_file(path_); }
    std::string close_and_read() {
        close_unit(UNIT);
        return read_file(path_);
    }

  private:
    TempDir dir_;
    std::string path_;
};

std::string repeated(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(FreeFormOutput, IntegerRecordsAreTwelveColumns) {
    struct Case {
        std::int32_t value;
        const char* record;
    };
    const Case cases[] = {
        {0, "           0"},         {12, "          12"},        {-3, "          -3"},
        {INT32_MIN, " -2147483648"}, {INT32_MAX, "  2147483647"},
    };
    for (const Case& c : cases) {
        UnitFile file;
        write_free(UNIT, c.value);
        EXPECT_EQ(file.close_and_read(), crlf({c.record})) << c.value;
    }
}

TEST(FreeFormOutput, TextIsCutIntoPiecesOf79AfterABlank) {
    const std::string name55(55, 'n'), name56(56, 'n');
    const std::string t79 = repeated(79), t80 = repeated(80), t200 = repeated(200);
    struct Case {
        std::string text;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"", {" "}},
        {"Loading kivRON.ini...", {" Loading kivRON.ini..."}},
        {"trailing  ", {" trailing  "}},
        {t79, {" " + t79}},
        {t80, {" " + t79, " " + t80.substr(79)}},
        {t200, {" " + t200.substr(0, 79), " " + t200.substr(79, 79), " " + t200.substr(158)}},
        {"Error: Unable to find " + name55 + " !", {" Error: Unable to find " + name55 + " !"}},
        {"Error: Unable to find " + name56 + " !",
         {" Error: Unable to find " + name56 + " ", " !"}},
    };
    for (const Case& c : cases) {
        UnitFile file;
        write_free(UNIT, c.text);
        EXPECT_EQ(file.close_and_read(), crlf(c.records)) << c.text.size() << " characters";
    }
    EXPECT_EQ(cases[5].records[2].size(), 43u);
}

TEST(FreeFormOutput, NoItemIsOneBlank) {
    UnitFile file;
    write_free(UNIT);
    write_free(UNIT);
    EXPECT_EQ(file.close_and_read(), " \r\n \r\n");
}

TEST(FreeFormOutput, IntoTextFieldOverwritesTheWholeField) {
    struct Case {
        std::int32_t value;
        std::string head;
    };
    const Case cases[] = {
        {7, std::string(11, ' ') + "7"},
        {-45, std::string(9, ' ') + "-45"},
        {INT32_MIN, " -2147483648"},
        {0, std::string(11, ' ') + "0"},
    };
    for (const Case& c : cases) {
        TextField<200> field(std::string(200, 'x'));
        write_free_text(field, c.value);
        EXPECT_EQ(field.view(), c.head + std::string(188, ' ')) << c.value;
    }
    // A field narrower than 12 columns holds the integer in all of its columns.
    TextField<5> narrow("xxxxx");
    write_free_text(narrow, 7);
    EXPECT_EQ(narrow.view(), "    7");
    write_free_text(narrow, 123456);
    EXPECT_EQ(narrow.view(), "*****");
}

TEST(FixedOutput, LayoutsMakeTheirRecords) {
    static constexpr LayoutItem MARK_FIRST[] = {new_record_item(), text_item()};
    static constexpr LayoutItem PAIR[] = {new_record_item(), literal_item(" Generating pair"),
                                          integer_item(3), literal_item(" and"), integer_item(3)};
    static constexpr LayoutItem LONG_TEXT[] = {literal_item("name: "), text_item()};
    static constexpr LayoutItem ATOM[] = {text_item(), blank_item(2), fixed_item(16, 10, 3)};
    static constexpr LayoutItem COMMENT[] = {literal_item(" Point"), integer_item(4), blank_item(2),
                                             text_item()};
    static constexpr LayoutItem COUNT[] = {integer_item(3), text_item()};
    static constexpr LayoutItem TRAILING_BLANKS[] = {text_item(), blank_item(3)};
    static constexpr LayoutItem LEADING_BLANKS[] = {blank_item(2), literal_item("x")};
    static constexpr LayoutItem BLANK_THEN_EMPTY[] = {text_item(), blank_item(3), text_item()};
    static constexpr LayoutItem MARKS[] = {literal_item("a"), new_record_item(), new_record_item(),
                                           literal_item("b"), new_record_item()};
    static constexpr LayoutItem MISSING[] = {integer_item(3), fixed_item(5, 1, 1), text_item()};
    const std::string t300 = repeated(300);
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char* what;
        FixedLayout layout;
        std::vector<FieldValue> values;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"mark first", MARK_FIRST, {"abc"}, {"", "abc"}},
        {"pair", PAIR, {1, 2}, {"", " Generating pair  1 and  2"}},
        {"long text is never cut", LONG_TEXT, {std::string_view(t300)}, {"name: " + t300}},
        {"atom",
         ATOM,
         {"C", 1.0, -1.0, 2.5},
         {"C      1.0000000000   -1.0000000000    2.5000000000"}},
        {"overflow inside a repeat",
         ATOM,
         {"Cl", 1.0, 1e7, -inf},
         {"Cl      1.0000000000****************       -Infinity"}},
        {"comment", COMMENT, {1, "a.xyz"}, {" Point   1  a.xyz"}},
        {"comment overflow", COMMENT, {10000, "a.xyz"}, {" Point****  a.xyz"}},
        {"count", COUNT, {3, " structures are given"}, {"  3 structures are given"}},
        {"count overflow", COUNT, {1000, " structures are given"}, {"*** structures are given"}},
        {"text keeps its blanks", TEXT_LAYOUT, {"  ab  "}, {"  ab  "}},
        {"empty text", TEXT_LAYOUT, {""}, {""}},
        {"skipped columns at the end", TRAILING_BLANKS, {"ab"}, {"ab"}},
        {"skipped columns at the start", LEADING_BLANKS, {}, {"  x"}},
        {"skipped columns before nothing", BLANK_THEN_EMPTY, {"ab", ""}, {"ab"}},
        {"consecutive marks", MARKS, {}, {"a", "", "b", ""}},
        {"empty layout", FixedLayout{}, {}, {""}},
        {"missing values", MISSING, {}, {"********"}},
        {"values of another kind", MISSING, {2.0, 1, 7}, {"********"}},
    };
    for (const Case& c : cases) {
        UnitFile file;
        write_fixed(UNIT, c.layout, std::span<const FieldValue>(c.values));
        EXPECT_EQ(file.close_and_read(), crlf(c.records)) << c.what;
    }
}

TEST(FixedOutput, AFieldAcrossTheEndOfTheRecordsRoomGetsItsRoom) {
    // The record's buffer grows from one record to the next and is kept: each round starts the
    // first coordinate field four columns before its present end, so that the field needs more.
    static constexpr LayoutItem ATOM[] = {text_item(), blank_item(2), fixed_item(16, 10, 3)};
    for (int round = 0; round < 4; ++round) {
        UnitFile file;
        const std::size_t room = find_unit(UNIT)->record.capacity;
        const std::string element = repeated((room < 256 ? 256 : room) - 6);
        SCOPED_TRACE(element.size());
        write_fixed(UNIT, ATOM, {std::string_view(element), 1.0, -1.0, 2.5});
        EXPECT_EQ(file.close_and_read(),
                  crlf({element + "      1.0000000000   -1.0000000000    2.5000000000"}));
    }
}

TEST(FixedOutput, EveryCallIsOnDiskWhenItReturns) {
    static constexpr LayoutItem COUNT[] = {integer_item(3), text_item()};
    static constexpr LayoutItem SPACED[] = {literal_item("ab"), blank_item(3), literal_item("c")};
    UnitFile file;
    std::string expected;
    const std::string t300(300, 'x');
    const std::vector<std::pair<std::function<void()>, std::string>> steps = {
        {[&] { write_fixed(UNIT, TEXT_LAYOUT, {std::string_view(t300)}); }, t300},
        // The record buffer is reused: skipped columns are blanks, not the last record's bytes.
        {[&] { write_fixed(UNIT, SPACED, {}); }, "ab   c"},
        {[&] {
             write_fixed(UNIT, COUNT, {1000, " too wide"});
         },
         "*** too wide"},
        {[&] {
             write_fixed(UNIT, COUNT, {999, " fits"});
         },
         "999 fits"},
        {[&] { write_free(UNIT, 5); }, "           5"},
        {[&] { write_free(UNIT, t300); }, " " + t300.substr(0, 79)},
    };
    for (const auto& [write, record] : steps) {
        write();
        expected += record + "\r\n";
        if (record[0] == ' ' && record.size() == 80) {
            for (std::size_t at = 79; at < t300.size(); at += 79) {
                expected += " " + t300.substr(at, 79) + "\r\n";
            }
        }
        EXPECT_EQ(file.bytes(), expected) << record.substr(0, 20);
    }
}

TEST(FixedOutput, EachUnitGetsEveryRecordInTurn) {
    static constexpr LayoutItem TWO[] = {literal_item("a"), integer_item(3), new_record_item(),
                                         fixed_item(8, 2, 1)};
    TempDir dir;
    open_unit(21, dir.file("one.txt"), "replace");
    open_unit(22, dir.file("two.txt"), "replace");
    write_fixed_each({21, 22}, TWO, {7, 0.125});
    write_fixed_each({21, 22}, ATOM_LAYOUT_FOR_TEST, {"Cl", 1.0, -1.0, 2.5});
    close_unit(21);
    close_unit(22);
    const std::string expected =
        crlf({"a  7", "    0.12", "Cl      1.0000000000   -1.0000000000    2.5000000000"});
    EXPECT_EQ(read_file(dir.file("one.txt")), expected);
    EXPECT_EQ(read_file(dir.file("two.txt")), expected);
}

// Runs `body` in a forked child, its error stream discarded; answers the child's exit status.
int status_in_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputFailures, AUnitThatCannotTakeTheRecordsStopsTheStatementBeforeAnyUnitGetsOne) {
    // Every unit of write_fixed_each is looked up before the first record goes out, so a unit
    // that is not connected leaves the others without a record of the statement.
    UnitFile file;
    EXPECT_EQ(status_in_child([] {
                  write_fixed_each({UNIT, 55}, ATOM_LAYOUT_FOR_TEST, {"C", 1.0, 2.0, 3.0});
              }),
              38);
    EXPECT_EQ(file.close_and_read(), "");
}

// Runs `write` with standard output sent to a file and answers what it wrote there.
std::string console_output(const std::function<void()>& write) {
    TempDir dir;
    const std::string path = dir.file("console.txt");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    write();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return read_file(path);
}

TEST(ConsoleOutput, RecordsGoToStandardOutput) {
    static constexpr LayoutItem POINT[] = {literal_item(" Generating point"), integer_item(4),
                                           literal_item(" : "), text_item()};
    const std::string out = console_output([] {
        write_free(UNIT_CONSOLE_OUT, "Loading kivRON.ini...");
        write_free(UNIT_CONSOLE_OUT);
        write_fixed(UNIT_CONSOLE_OUT, POINT, {2, "2.xyz"});
        write_fixed(UNIT_CONSOLE_OUT, POINT, {-1000, "-1000.xyz"});
    });
    EXPECT_EQ(out, crlf({" Loading kivRON.ini...", " ", " Generating point   2 : 2.xyz",
                         " Generating point**** : -1000.xyz"}));
}

TEST(OutputFailures, UnconnectedUnitIsAFailedWrite) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(write_free(55, 1), testing::ExitedWithCode(38),
                "severe \\(38\\): error during write, unit 55");
}

// Writes `layout` with the address space limited to 512 MiB.
[[maybe_unused]] void write_with_little_memory(FixedLayout layout) {
    const rlimit limit{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    write_fixed(UNIT, layout, {});
}

TEST(OutputFailures, RecordBufferThatCannotGrowIsReport98) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static constexpr LayoutItem FAR[] = {blank_item(1 << 30), literal_item("x")};
    UnitFile file;
    EXPECT_EXIT(write_with_little_memory(FAR), testing::ExitedWithCode(98),
                "severe \\(98\\): cannot allocate memory .*unit 20");
    // Columns skipped at the end of a record are not part of it and need no room.
    static constexpr LayoutItem FAR_AT_THE_END[] = {literal_item("x"), blank_item(1 << 30)};
    EXPECT_EQ(status_in_child([] { write_with_little_memory(FAR_AT_THE_END); }), 0);
    EXPECT_EQ(file.close_and_read(), "x\r\n");
#endif
}

}  // namespace
}  // namespace kivron
