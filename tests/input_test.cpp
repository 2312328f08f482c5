// Record input over real files: record framing, whole-record and free-form statements, failures.
#include "record_io/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix_calls.h"
#include "record_io/framing.h"
#include "record_io/free_form_scan.h"
#include "record_io/statement_memo.h"
#include "record_io/unit_table.h"
#include "record_io/units.h"
#include "support/test_support.h"

namespace kivron {
namespace {

constexpr std::int32_t UNIT = 12;

// A file in a fresh folder, connected on UNIT for the test's duration.
class OpenFile {
  public:
    explicit OpenFile(std::string_view bytes) : path_(dir_.file("f.xyz")) {
        test::write_file(path_, bytes);
        open_unit(UNIT, path_, "old");
    }
    ~OpenFile() { close_unit(UNIT); }
    const std::string& path() const { return path_; }
    Unit& unit() { return *find_unit(UNIT); }

  private:
    test::TempDir dir_;
    std::string path_;
};

// What the whole-record reads of a file deliver, record after record, until a status is not 0
// (shown as "<status>").
std::vector<std::string> read_lines(std::string_view bytes, int limit = 8) {
    OpenFile f(bytes);
    std::vector<std::string> out;
    for (int i = 0; i < limit; ++i) {
        TextField<200> field{"untouched"};
        std::int32_t status = 99;
        read_line(UNIT, field, status);
        if (status != 0) {
            EXPECT_TRUE(equals(field, "untouched")) << "a failed read leaves the field";
            out.push_back("<" + std::to_string(status) + ">");
            if (out.size() >= 2 && out[out.size() - 2] == out.back()) break;
            continue;
        }
        out.emplace_back(trimmed(field));
    }
    return out;
}

TEST(RecordInput, WholeRecordFraming) {
    struct Case {
        std::string bytes;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"a\nb\n", {"a", "b", "<-1>", "<-1>"}},
        {"a\nb", {"a", "b", "<-1>", "<-1>"}},  // the last line without line feed
        {"a\r\nb\r\n", {"a", "b", "<-1>", "<-1>"}},
        {"a\r\r\n", {"a\r", "<-1>", "<-1>"}},  // only the carriage return before the line feed
        {"a\rb\n\r", {"a\rb", "", "<-1>", "<-1>"}},
        {"\n\r\n", {"", "", "<-1>", "<-1>"}},
        {"a\t,b \n", {"a\t,b", "<-1>", "<-1>"}},
        {"a\n\x1a\nb\n", {"a", "<-1>", "<-1>"}},  // a Ctrl-Z record ends the input for good
        {"a\n\x1a\r\n", {"a", "<-1>", "<-1>"}},
        {"\x1a", {"<-1>", "<-1>"}},
        {"\x1a\r\r\n", {"\x1a\r", "<-1>", "<-1>"}},
        {"\x1a\x1a\n \x1a\n", {"\x1a\x1a", " \x1a", "<-1>", "<-1>"}},
        {"", {"<-1>", "<-1>"}},
        {"\xEF\xBB\xBF"
         "a.xyz:1\n",
         {"\xEF\xBB\xBF"
          "a.xyz:1",
          "<-1>", "<-1>"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_lines(c.bytes), c.records) << c.bytes;
}

TEST(RecordInput, LongRecordFillsTheFieldAndTheNextReadTakesTheNextRecord) {
    const std::string first = std::string(199, 'x') + "yzzzzzzzzz" + std::string(40, 'w');
    OpenFile f(first + "\nsecond\n");
    TextField<200> field;
    read_line(UNIT, field);
    EXPECT_EQ(field.view(), first.substr(0, 200));
    read_line(UNIT, field);
    EXPECT_TRUE(equals(field, "second"));
}

TEST(RecordInput, FreeFormFramingDropsEveryTrailingCarriageReturn) {
    struct Case {
        std::string bytes;
        RecordFraming framing;
        int error;
        std::string record;
    };
    const Case cases[] = {
        {"5\r\r\n", RecordFraming::free_form, 0, "5"},
        {"5\r\r\n", RecordFraming::whole_record, 0, "5\r"},
        {"\x1a\r\r\n", RecordFraming::free_form, 24, ""},
        {"\x1a\r\r\n", RecordFraming::whole_record, 0, "\x1a\r"},
        {"\r\r\r", RecordFraming::free_form, 0, ""},
        {"", RecordFraming::free_form, 24, ""},
    };
    for (const Case& c : cases) {
        OpenFile f(c.bytes);
        std::string_view record;
        int os_code = -1;
        EXPECT_EQ(take_record(f.unit(), c.framing, record, os_code), c.error) << c.bytes;
        EXPECT_EQ(os_code, 0);
        if (c.error == 0) {
            EXPECT_EQ(record, c.record) << c.bytes;
        }
    }
    // The list record with two carriage returns: read_line keeps one, and the point number after
    // the colon then fails in the text value, where a carriage return is an ordinary character.
    std::int32_t point = 0;
    std::size_t used = 0;
    char token[TOKEN_LIMIT + 1];
    const std::string_view after_colon = "5\r";
    EXPECT_EQ(scan_records(ScanMode::text_value, {&after_colon, 1}, {{integer_target(point)}},
                           token, used),
              59);
}

TEST(RecordInput, FreeFormStatementsTakeRecordsAsTheyNeedThem) {
    OpenFile f("1\n\n 2 3 9\r\r\n4 5 6\n5*1\nnext\n'a\nb' c\nlast\n");
    std::int32_t v[3] = {0, 0, 0};
    read_free(UNIT, {integer_target(v[0]), integer_target(v[1]), integer_target(v[2])});
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);                       // 9 is discarded with the rest of its record
    read_free(UNIT, {});                      // exactly one record, "4 5 6"
    read_free(UNIT, {integer_target(v[0])});  // a pending repeat dies with its statement
    EXPECT_EQ(v[0], 1);
    TextField<200> line;
    read_line(UNIT, line);
    EXPECT_TRUE(equals(line, "next"));
    TextField<80> text;
    read_free(UNIT, {text_target(text)});
    EXPECT_TRUE(equals(text, "ab"));
    read_line(UNIT, line);
    EXPECT_TRUE(equals(line, "last"));
}

TEST(RecordInput, RecordsAcrossChunksAndLongerThanTheBuffer) {
    // Atom records straddling the 64 KiB chunk boundaries, and one record of 300 000 bytes.
    std::string bytes = "20001\ncomment\n";
    const std::string atom = "C  1.2345678901  -0.5  3.25e-1\r\n";
    for (int i = 0; i < 10000; ++i)
        bytes += atom;
    bytes += "Huge 0." + std::string(300000, '7') + " 2 3 junk\n";
    for (int i = 0; i < 10000; ++i)
        bytes += atom;
    bytes += "O 4 5 6";  // no line feed at the end
    OpenFile f(bytes);

    std::int32_t count = 0;
    read_free(UNIT, {integer_target(count)});
    ASSERT_EQ(count, 20001);
    read_free(UNIT, {});
    TextField<80> element;
    double xyz[3];
    const auto read_atom = [&] {
        read_free(UNIT, {text_target(element), real_target(xyz[0]), real_target(xyz[1]),
                         real_target(xyz[2])});
    };
    for (int i = 0; i < 20001; ++i) {
        read_atom();
        if (i == 10000) {
            EXPECT_TRUE(equals(element, "Huge"));
            EXPECT_EQ(xyz[0], 7.0 / 9.0);
            continue;
        }
        ASSERT_TRUE(equals(element, "C")) << i;
        ASSERT_EQ(xyz[0], 1.2345678901) << i;
        ASSERT_EQ(xyz[1], -0.5) << i;
        ASSERT_EQ(xyz[2], 0.325) << i;
    }
    read_atom();
    EXPECT_TRUE(equals(element, "O"));
    EXPECT_EQ(xyz[2], 6.0);
    std::int32_t status = 0;
    TextField<200> line;
    read_line(UNIT, line, status);
    EXPECT_EQ(status, -1);
}

TEST(RecordInput, BackspaceReturnsToTheRecordLastReadAcrossChunks) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += "entry" + std::to_string(i) + ".xyz:" + std::to_string(i) + "\n";
    OpenFile f(bytes);
    TextField<200> line;
    for (int i = 0; i < 5000; ++i) {
        read_line(UNIT, line);
        ASSERT_TRUE(equals(line, "entry" + std::to_string(i) + ".xyz:" + std::to_string(i)));
        if (i % 2 == 0) {
            backspace_unit(UNIT);
            read_line(UNIT, line);
            ASSERT_TRUE(equals(line, "entry" + std::to_string(i) + ".xyz:" + std::to_string(i)));
        }
    }
    rewind_unit(UNIT);
    read_line(UNIT, line);
    EXPECT_TRUE(equals(line, "entry0.xyz:0"));
}

TEST(RecordInput, BackspaceAfterTheEndOfFileReadsTheLastRecordAgain) {
    // The end of the input is no record: backspace returns to the record last read and clears
    // the end-of-file state, so that the next read delivers that record again. A Ctrl-Z record
    // leaves the record last read in the input buffer; a plain end has moved the buffer past it.
    for (const std::string_view bytes :
         {"a.xyz:1\n\x1a\n", "a.xyz:1\n\x1a", "a.xyz:1\n", "a.xyz:1", "a.xyz:1\n\x1a\nb.xyz:2\n"}) {
        SCOPED_TRACE(bytes);
        OpenFile f(bytes);
        TextField<200> line;
        std::int32_t status = 99;
        read_line(UNIT, line, status);
        EXPECT_EQ(status, 0);
        read_line(UNIT, line, status);
        EXPECT_EQ(status, -1);
        backspace_unit(UNIT);
        line.assign("untouched");
        read_line(UNIT, line, status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(equals(line, "a.xyz:1")) << trimmed(line);
    }
}

TEST(RecordInput, SkipBlankRecordsStopsBeforeTheFirstOtherRecord) {
    struct Case {
        std::string bytes;
        std::string next;  // what read_line takes afterwards, "<-1>" at the end
    };
    const Case cases[] = {
        {"\n \t\r\n\r\r\n3\ncomment\n", "3"},
        {"3\n\ncomment\n", "3"},
        {"  x\n", "  x"},
        {"\n\n  ", "<-1>"},
        {"\n\x1a\n3\n", "<-1>"},
    };
    for (const Case& c : cases) {
        OpenFile f(c.bytes);
        skip_blank_records(UNIT);
        TextField<200> line;
        std::int32_t status = 0;
        read_line(UNIT, line, status);
        EXPECT_EQ(status == 0 ? std::string(trimmed(line)) : "<" + std::to_string(status) + ">",
                  c.next)
            << c.bytes;
    }
}

// ---- Records read again ------------------------------------------------------------------
// A statement on a record that it read before with the same bytes does not scan it again. What it
// gives must always be what a scan of the record's present bytes gives: these tests read a file,
// change it or not, rewind, read again and compare with the scanner run on the present bytes.

// Items of a statement, written as letters: T a text of 80 characters, t one of 2, R a real, I an
// integer. Each is filled from `seed` beforehand, so that an item that a statement leaves as it
// was shows which filling it kept.
struct Statement {
    Statement(std::string_view shape, int seed) : shape_(shape) {
        for (std::size_t k = 0; k < SLOTS; ++k) {
            std::memset(texts[k], 'a' + seed, sizeof texts[k]);
            reals[k] = seed * 100.0 + static_cast<double>(k) + 0.25;
            integers[k] = seed * 100 + static_cast<std::int32_t>(k);
        }
        point_items();
    }
    // A copy holds the same values and its items point into the copy.
    Statement(const Statement& o) : shape_(o.shape_) {
        std::memcpy(texts, o.texts, sizeof texts);
        std::memcpy(reals, o.reals, sizeof reals);
        std::memcpy(integers, o.integers, sizeof integers);
        point_items();
    }
    Statement& operator=(const Statement&) = delete;

    void point_items() {
        for (std::size_t k = 0; k < shape_.size(); ++k) {
            switch (shape_[k]) {
                case 'T':
                    items.push_back(text_target(texts[k], sizeof texts[k]));
                    break;
                case 't':
                    items.push_back(text_target(texts[k], 2));
                    break;
                case 'R':
                    items.push_back(real_target(reals[k]));
                    break;
                default:
                    items.push_back(integer_target(integers[k]));
            }
        }
    }
    bool operator==(const Statement& o) const {
        return std::memcmp(texts, o.texts, sizeof texts) == 0 &&
               std::memcmp(reals, o.reals, sizeof reals) == 0 &&
               std::memcmp(integers, o.integers, sizeof integers) == 0;
    }
    std::string show() const {
        std::string out;
        for (std::size_t k = 0; k < items.size(); ++k) {
            out += "[" + std::string(trimmed(std::string_view(texts[k], 8))) + " " +
                   std::to_string(reals[k]) + " " + std::to_string(integers[k]) + "]";
        }
        return out;
    }

    static constexpr std::size_t SLOTS = 6;
    std::string shape_;
    char texts[SLOTS][80];
    double reals[SLOTS];
    std::int32_t integers[SLOTS];
    std::vector<FreeItem> items;
};

// The records of `bytes` as a unit's free-form read cuts them.
std::vector<std::string> free_form_records(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t lf = bytes.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        std::string_view r = bytes.substr(pos, end - pos);
        while (!r.empty() && r.back() == '\r')
            r.remove_suffix(1);
        out.emplace_back(r);
        pos = end + 1;
    }
    return out;
}

// The scanner over the records from `next` on, as the statement on a unit would run there:
// the statement's status, and `next` moved past the records it took.
std::int32_t scanned(const std::vector<std::string>& records, std::size_t& next,
                     Statement& statement) {
    std::vector<std::string_view> views(records.begin() + static_cast<std::ptrdiff_t>(next),
                                        records.end());
    static char token[TOKEN_LIMIT + 1];
    std::size_t used = 0;
    const int error = scan_records(ScanMode::unit, views, statement.items, token, used);
    next += used;
    return error;
}

// The first statement of the file's present bytes, through the unit and through the scanner.
void expect_as_scanned(std::string_view shape, const std::string& bytes, int seed) {
    Statement read(shape, seed);
    std::int32_t status = -99;
    rewind_unit(UNIT);
    read_free(UNIT, read.items, status);
    Statement expected(shape, seed);
    std::size_t next = 0;
    EXPECT_EQ(status, scanned(free_form_records(bytes), next, expected));
    EXPECT_TRUE(read == expected) << "read " << read.show() << "\nscan " << expected.show();
}

TEST(RecordsReadAgain, GiveWhatTheirPresentBytesGive) {
    struct Case {
        std::string_view shape;
        std::string before;
        std::string after;  // the file's bytes from the second read on
    };
    const Case cases[] = {
        // The same bytes again, with every kind of value and of unchanged item.
        {"TRRR", "C 1.5 -2.25 3e-1\n", "C 1.5 -2.25 3e-1\n"},
        {"TRRR", "C,,-2.25 3e-1\n", "C,,-2.25 3e-1\n"},
        {"TRRR", "C 1.5 /\n", "C 1.5 /\n"},
        {"TRRR", "C 2* 3\n", "C 2* 3\n"},
        {"TRRR", "C 2*1.5 3\n", "C 2*1.5 3\n"},
        {"TRRR", "C 1.5\n-2.25 3\n", "C 1.5\n-2.25 3\n"},
        {"TRRR", "'C x' 1 2 3\n", "'C x' 1 2 3\n"},
        {"I", "12\n", "12\n"},
        // Kept texts of every length about the eight characters given as one word, an empty one,
        // and one in a field narrower than a word.
        {"TRRR", "Abcdefg 1 2 3\n", "Abcdefg 1 2 3\n"},
        {"TRRR", "Abcdefgh 1 2 3\n", "Abcdefgh 1 2 3\n"},
        {"TRRR", "Abcdefghi 1 2 3\n", "Abcdefghi 1 2 3\n"},
        {"TRRR", "'' 1 2 3\n", "'' 1 2 3\n"},
        {"tRRR", "Ca 1 2 3\n", "Ca 1 2 3\n"},
        // The same length, one byte changed: in a number, in the text, after the items (which
        // the scan passes over), a blank for a tab or a null, a value for a slash.
        {"TRRR", "C 1.5 -2.25 3e-1\n", "C 1.5 -2.35 3e-1\n"},
        {"TRRR", "C 1 2 3\n", "N 1 2 3\n"},
        {"TRRR", "C 1 2 3 x\n", "C 1 2 3 y\n"},
        {"R", "1.5 junk\n", "1.5 jank\n"},
        {"TRRR", "C 1 2 3\n", "C\t1 2 3\n"},
        {"TRRR", "C 1 2 3\n", "C,,2 3\n"},
        {"TRRR", "C 1 2 3\n", "C 1 / 3\n"},
        {"TRRR", "C 1 2 3\n", "C 1 2 x\n"},
        {"TRRR", "'C x' 1 2 3\n", "'C y' 1 2 3\n"},
        {"I", "12\n", "13\n"},
        // Shorter and longer records, and files.
        {"TRRR", "C 1.25 2 3\n", "C 1.2 2 3\n"},
        {"TRRR", "C 1.25 2 3\n", "C 1.255 2 3\n"},
        {"TRRR", "C 1 2 3\n", "C 1 2 3\r\n"},
        {"TRRR", "C 1 2 3\n4\n", "C 1 2\n4\n"},
        {"TRRR", "C 1 2\n4\n", "C 1 2 3\n4\n"},
        {"TRRR", "C 1 2 3\n", ""},
        {"TRRR", "C,,2 3\n", "C 1 2 3\n"},
        // The line end after the same bytes: more carriage returns, another byte after one, no
        // line feed at the end of the file.
        {"TRRR", "C 1 2 3\r\n", "C 1 2 3\r\r\n"},
        {"TRRR", "C 1 2 3\r\n", "C 1 2 3\rx\n"},
        {"TRRR", "C 1 2 3\n", "C 1 2 3"},
        {"TRRR", "C 1 2 3\r\n", "C 1 2 3\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        OpenFile f(c.before);
        expect_as_scanned(c.shape, c.before, 1);
        test::write_file(f.path(), c.after);
        expect_as_scanned(c.shape, c.after, 2);
        expect_as_scanned(c.shape, c.after, 3);  // and once more, now that the bytes stay
    }
}

TEST(RecordsReadAgain, AnotherStatementOnTheSameBytesIsScanned) {
    struct Case {
        std::string_view first;
        std::string_view then;
        std::string bytes;
    };
    const Case cases[] = {
        {"TRR", "TRRR", "C 1 2 x\n"},  // the fourth item fails
        {"TRRR", "TRR", "C 1 2 3\n"},
        {"R", "I", "5\n"},
        {"I", "R", "5\n"},
        {"T", "t", "Carbon 1 2 3\n"},  // the same kind, another capacity
        {"t", "T", "Nitrogen 1 2 3\n"},
        {"tR", "TR", "Oxygen 1.5\n"},
        {"TR", "tR", "Sulfur 2.5\n"},
        {"RR", "IR", "1 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + std::string(c.then) + " on " + c.bytes);
        OpenFile f(c.bytes);
        expect_as_scanned(c.first, c.bytes, 1);
        expect_as_scanned(c.then, c.bytes, 2);
        expect_as_scanned(c.first, c.bytes, 3);
    }
}

// A structure read point after point as the run reads it (count, comment, atoms; rewound after
// each), the file changed between the points in one record, in several, in its length.
TEST(RecordsReadAgain, AStructureReadAtEveryPointFollowsItsFile) {
    const auto structure = [](int atoms, const std::function<std::string(int)>& atom,
                              const std::string& comment = "comment") {
        std::string bytes = std::to_string(atoms) + "\n" + comment + "\n";
        for (int i = 0; i < atoms; ++i)
            bytes += atom(i) + "\n";
        return bytes;
    };
    const auto plain = [](int i) {
        return "C " + std::to_string(i) + ".5 -" + std::to_string(i % 7) + ".25 3e-1";
    };
    const std::string versions[] = {
        structure(300, plain),
        structure(300, plain),
        structure(300, [&](int i) { return i == 150 ? "N 9.5 -1.25 3e-1" : plain(i); }),
        structure(300, [&](int i) { return i % 40 == 0 ? "C,, 1.5 /" : plain(i); }),
        structure(300, [&](int i) { return i == 10 ? plain(i) + "\n" : plain(i); }),
        structure(280, plain),
        structure(300, [&](int i) { return i < 200 ? plain(i) : "O 1 2 3"; }),
        structure(300, plain),
        // Atom records across the end of the first 64 KiB that the unit takes from the file.
        structure(300, plain, std::string(64 * 1024 - 3000, 'x')),
        structure(300, plain, std::string(64 * 1024 - 3000, 'x')),
        structure(
            300, [&](int i) { return plain(i) + "\r"; }, std::string(64 * 1024 - 3000, 'x')),
    };
    OpenFile f(versions[0]);
    Statement atom("TRRR", 0);
    for (int v = 0; v < static_cast<int>(std::size(versions)); ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        test::write_file(f.path(), versions[v]);
        rewind_unit(UNIT);
        const std::vector<std::string> records = free_form_records(versions[v]);
        std::size_t next = 0;
        Statement count("I", v), expected_count("I", v);
        std::int32_t status = -99;
        read_free(UNIT, count.items, status);
        ASSERT_EQ(status, scanned(records, next, expected_count));
        ASSERT_TRUE(count == expected_count);
        read_free(UNIT, {});
        ++next;
        for (int i = 0; i < 300; ++i) {
            // Each read starts from what the one before left, on both sides.
            Statement expected = atom;
            const std::int32_t expected_status = scanned(records, next, expected);
            read_free(UNIT, atom.items, status);
            ASSERT_EQ(status, expected_status) << "atom " << i;
            ASSERT_TRUE(atom == expected)
                << "atom " << i << "\nread " << atom.show() << "\nscan " << expected.show();
            if (status != 0) break;
        }
    }
}

// The memo itself: after a rewind, statements on the same bytes at the same places are answered
// from what was kept (the whole line is taken, the items get the values of the scan), and one
// with other items is not.
TEST(RecordsReadAgain, TheSameStatementsOnTheSameBytesAreReplayed) {
    const std::string bytes = "Carbon 1.5 -2.25 3e-1\r\nN 2 3 4\n";
    const std::size_t first_line = bytes.find('\n') + 1;
    OpenFile f(bytes);
    Statement first("TRRR", 0), second("TRRR", 0);
    read_free(UNIT, first.items);
    read_free(UNIT, second.items);
    StatementMemo& memo = f.unit().memo;
    restart_statement_memo(memo);
    Statement other_shape("TRRI", 1);
    EXPECT_EQ(replay_from_input(memo, other_shape.items, bytes.data(), bytes.size()), 0u);
    Statement replayed_first("TRRR", 0), replayed_second("TRRR", 0);
    EXPECT_EQ(replay_from_input(memo, replayed_first.items, bytes.data(), bytes.size()),
              first_line);
    EXPECT_TRUE(replayed_first == first) << replayed_first.show() << "\n" << first.show();
    EXPECT_EQ(replay_from_input(memo, replayed_second.items, bytes.data() + first_line,
                                bytes.size() - first_line),
              bytes.size() - first_line);
    EXPECT_TRUE(replayed_second == second) << replayed_second.show() << "\n" << second.show();
    EXPECT_EQ(memo.cursor, memo.log.size);
}

// What a unit keeps of a file that the run reads point after point is one copy of its records,
// however often it is read again from its start; a statement on other bytes replaces what
// followed.
TEST(RecordsReadAgain, AFileReadAgainIsKeptOnce) {
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += "C " + std::to_string(i) + ".5 1 2\n";
    OpenFile f(bytes);
    Statement atom("TRRR", 0);
    const auto read_all = [&] {
        std::int32_t status = 0;
        for (int i = 0; i < 100 && status == 0; ++i)
            read_free(UNIT, atom.items, status);
    };
    read_all();
    const std::size_t kept = f.unit().memo.log.size;
    EXPECT_GT(kept, bytes.size());
    for (int pass = 0; pass < 3; ++pass) {
        rewind_unit(UNIT);
        read_all();
        EXPECT_EQ(f.unit().memo.log.size, kept);
    }
    // Back one record: the memo starts again from the first, which this record is not.
    backspace_unit(UNIT);
    read_all();
    EXPECT_LE(f.unit().memo.log.size, kept);
    rewind_unit(UNIT);
    read_all();
    EXPECT_EQ(f.unit().memo.log.size, kept);
}

// The memo keeps no more than its limit: an entry (its head, one shape word per item, the record,
// the values) that just fits is kept, one a byte longer is not, and both records read as scanned.
TEST(RecordsReadAgain, AnEntryIsKeptOnlyWithinTheMemosLimit) {
    const std::size_t entry_besides_record = 3 * 4 + 4 + sizeof(double);  // one real item
    const std::size_t fitting = STATEMENT_MEMO_LIMIT - entry_besides_record;
    for (const std::size_t length : {fitting, fitting + 1}) {
        SCOPED_TRACE(length);
        std::string bytes = "1.5";
        bytes.resize(length, ' ');
        bytes += '\n';
        OpenFile f(bytes);
        for (int pass = 0; pass < 2; ++pass) {
            rewind_unit(UNIT);
            Statement read("R", 1);
            read_free(UNIT, read.items);
            EXPECT_EQ(read.reals[0], 1.5);
            EXPECT_EQ(f.unit().memo.log.size, length == fitting ? STATEMENT_MEMO_LIMIT : 0u);
        }
    }
}

// Failures that end the run: the report line on the standard error stream and the exit status.
// The test program runs no other thread, so the default (forking) death tests see the same files.
class RecordInputDeath : public ::testing::Test {};

TEST_F(RecordInputDeath, ByteOrderMarkBeforeTheCountIsASyntaxError) {
    OpenFile f(
        "\xEF\xBB\xBF"
        "3\ncomment\n");
    std::int32_t count = 0;
    EXPECT_EXIT(
        read_free(UNIT, {integer_target(count)}), ::testing::ExitedWithCode(59),
        "runlib: severe \\(59\\): value-list I/O syntax error, unit 12, file " + f.path() + "\n");
}

TEST_F(RecordInputDeath, EndOfFileWithoutStatusResult) {
    OpenFile f("a\n\x1a\n");
    TextField<200> line;
    read_line(UNIT, line);
    EXPECT_EXIT(
        read_line(UNIT, line), ::testing::ExitedWithCode(24),
        "runlib: severe \\(24\\): end-of-file during read, unit 12, file " + f.path() + "\n");
    double x = 0;
    EXPECT_EXIT(read_free(UNIT, {real_target(x)}), ::testing::ExitedWithCode(24), "unit 12");
}

TEST_F(RecordInputDeath, TextValueFailuresNameTheTextValue) {
    std::int32_t point = 0;
    EXPECT_EXIT(
        read_free_text("   ", {integer_target(point)}), ::testing::ExitedWithCode(24),
        "runlib: severe \\(24\\): end-of-file during read, unit -5, file Text Value Read\n");
    EXPECT_EXIT(read_free_text("x", {integer_target(point)}), ::testing::ExitedWithCode(59),
                "runlib: severe \\(59\\): value-list I/O syntax error, unit -5, file Text Value "
                "Read\n");
}

TEST_F(RecordInputDeath, PauseAtTheEndOfStandardInput) {
    EXPECT_EXIT(
        {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            pause_for_enter();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(24),
        "runlib: severe \\(24\\): end-of-file during read, unit -4, file CONIN\\$\n");
}

ssize_t failing_read(int, void*, std::size_t) {
    errno = EIO;
    return -1;
}

TEST_F(RecordInputDeath, ReadFailureShowsThePlatformTextFirst) {
    OpenFile f("1\n");
    TextField<200> line;
    std::int32_t status = 0;
    {
        platform::SystemCallsGuard guard;
        platform::system_calls().read = failing_read;
        read_line(UNIT, line, status);
        EXPECT_EQ(status, 39);
        EXPECT_EXIT(read_free(UNIT, {}), ::testing::ExitedWithCode(39),
                    "^runlib: Input/output error\nrunlib: severe \\(39\\): error during read, "
                    "unit 12, file " +
                        f.path() + "\n");
    }
    read_line(UNIT, line, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(equals(line, "1"));
}

}  // namespace
}  // namespace kivron
