// The free-form scanner over records in memory: separators, nulls, repeats, text and logical
// tokens, integer items, records.
#include "record_io/free_form_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kivron {
namespace {

// Expected where a number with a point or exponent truncates to a value that 32 bits cannot hold:
// 3e9 and -3e9 both store it and succeed. It is also the ordinary result of -2147483648, so the
// stored value alone does not tell the two cases apart.
constexpr std::int32_t INT_MIN32 = std::numeric_limits<std::int32_t>::min();

// Work buffer shared by the statements of this file, so two scans must not run at the same time.
// The tests take their results from the item targets, not from here.
char g_token[TOKEN_LIMIT + 1];

// One statement over the records; returns its failure number (0 when it succeeds).
int scan(ScanMode mode, const std::vector<std::string>& records, std::vector<FreeItem> items,
         std::size_t* used = nullptr) {
    // The views point into the strings of records, which the caller keeps alive until the scan
    // returns.
    std::vector<std::string_view> views(records.begin(), records.end());
    // The number of records taken is passed on for a failed statement too; the tables check it in
    // both cases.
    std::size_t n = 0;
    const int error = scan_records(mode, views, items, g_token, n);
    if (used != nullptr) *used = n;
    return error;
}

// The items are passed by value, but they refer to the caller's variables, so the scanned values
// still arrive there.
int scan_unit(const std::vector<std::string>& records, std::vector<FreeItem> items,
              std::size_t* used = nullptr) {
    return scan(ScanMode::unit, records, std::move(items), used);
}

// The filler -777 shows whether the scan stored anything: a null value or a failed conversion
// leaves it in place.
struct DoubleResult {
    int error = 0;
    double value = -777.0;
};

// The text becomes a statement of one record with one item. The value arrives through the target
// bound to r, and only the failure number comes back as the return value.
DoubleResult read_double(std::string_view text, ScanMode mode = ScanMode::unit) {
    DoubleResult r;
    r.error = scan(mode, {std::string(text)}, {real_target(r.value)});
    return r;
}

struct IntResult {
    int error = 0;
    std::int32_t value = -777;
};

// Tests of values on a unit use the default mode; those for text values must name
// ScanMode::text_value, because blanks and logical tokens differ between the two.
IntResult read_int(std::string_view text, ScanMode mode = ScanMode::unit) {
    IntResult r;
    r.error = scan(mode, {std::string(text)}, {integer_target(r.value)});
    return r;
}

// The targets start as 7, 8 and 9, so one of these in its own column of the table means that a
// null value or a slash left that item alone.
TEST(FreeFormScan, SeparatorsNullsAndSlashIntoThreeIntegers) {
    struct Case {
        std::vector<std::string> records;
        std::int32_t a, b, c;
        std::size_t used;
    };
    // A comma and a record end next to it count as one separator. In "1," then ",3" the first
    // comma closes the 1, so the second encloses a null and b stays 8. In "1" then ",3" the comma
    // is the separator after the 1, so 3 goes to b and c needs a third record.
    const Case cases[] = {
        {{"1 2 3"}, 1, 2, 3, 1},
        {{"1,2,3"}, 1, 2, 3, 1},
        {{"1 , 2 ,3"}, 1, 2, 3, 1},
        {{"1,,3"}, 1, 8, 3, 1},
        {{"1, ,3"}, 1, 8, 3, 1},
        {{",2,3"}, 7, 2, 3, 1},
        {{"1 2 / 4"}, 1, 2, 9, 1},
        {{"1 2 3 4 5"}, 1, 2, 3, 1},
        {{"1", "2 3"}, 1, 2, 3, 2},
        {{"1,", ",3"}, 1, 8, 3, 2},
        {{"1", ",3", "5"}, 1, 3, 5, 3},
        {{"\t1\t2\t3\t"}, 1, 2, 3, 1},
        {{"1", "", "   \t", "2,3"}, 1, 2, 3, 4},  // blank and empty records are passed over
        {{",,,"}, 7, 8, 9, 1},
        {{"/"}, 7, 8, 9, 1},
        {{"1/"}, 1, 8, 9, 1},
        {{"1,/"}, 1, 8, 9, 1},
        {{"1 2,", "/"}, 1, 2, 9, 2},
        {{"1\r2\r3"}, 1, 2, 3, 1},  // carriage returns are blanks on a unit
    };
    for (const Case& c : cases) {
        // Set again for each case, since a value left by the previous one would pass for a null.
        std::int32_t v[3] = {7, 8, 9};
        std::size_t used = 0;
        EXPECT_EQ(
            scan_unit(c.records, {integer_target(v[0]), integer_target(v[1]), integer_target(v[2])},
                      &used),
            0)
            << c.records[0];
        EXPECT_EQ(v[0], c.a) << c.records[0];
        EXPECT_EQ(v[1], c.b) << c.records[0];
        EXPECT_EQ(v[2], c.c) << c.records[0];
        EXPECT_EQ(used, c.used) << c.records[0];
    }
}

TEST(FreeFormScan, IntegerItems) {
    struct Case {
        const char* token;
        int error;
        std::int32_t value;
    };
    // Plain digits are checked against the 32-bit range, and 2147483648 fails with 64. A token
    // with a point or exponent is converted as a real and truncated toward zero: 1.9 gives 1, and
    // 1-2 means 1e-2, which gives 0. The range applies after truncation, so 2147483647.9 still
    // fits. Failure 64 marks a token of the wrong type or range, 59 one that cannot be read as a
    // value, such as 3x.
    const Case cases[] = {
        {"3", 0, 3},
        {"+007", 0, 7},
        {"-3", 0, -3},
        {"1.9", 0, 1},
        {"-1.9", 0, -1},
        {"2e3", 0, 2000},
        {"1-2", 0, 0},
        {"3e9", 0, INT_MIN32},
        {"-3e9", 0, INT_MIN32},
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, INT_MIN32},
        {"2147483647.9", 0, 2147483647},
        {"-2147483648.9", 0, INT_MIN32},
        {"0x1p4", 0, 16},
        {"0000000000000000000000012", 0, 12},
        {"99999999999", 64, 0},
        {"2147483648", 64, 0},
        {"-2147483649", 64, 0},
        {"Inf", 64, 0},
        {"-NaN", 64, 0},
        {"1e999", 64, 0},  // the double itself overflows
        {"1.0E", 64, 0},
        {"T", 64, 0},  // logical tokens on a unit
        {"three", 64, 0},
        {".true.", 64, 0},
        {"f", 64, 0},
        {"'3'", 64, 0},
        {"abc", 59, 0},
        {"3x", 59, 0},
    };
    for (const Case& c : cases) {
        const IntResult r = read_int(c.token);
        EXPECT_EQ(r.error, c.error) << c.token;
        // The table's value counts only on success. After a failure the target must still hold its
        // filler.
        EXPECT_EQ(r.value, c.error == 0 ? c.value : -777) << c.token;
    }
}

TEST(FreeFormScan, TextValueForPointNumber) {
    struct Case {
        std::string text;
        int error;
        std::int32_t value;
    };
    // Only the start of the text matters: a blank, comma or slash after the 3 ends the value and
    // the rest is ignored. Logical tokens need their leading point here, so F fails with 59 where
    // a unit gives 64. Text that is empty or blank is the end of input, 24, while a lone comma is
    // a null value and succeeds.
    const Case cases[] = {
        {"3", 0, 3},
        {"   3", 0, 3},
        {"\t3", 0, 3},
        {"3" + std::string(190, ' '), 0, 3},
        {"3 rest of the text", 0, 3},
        {"3,4", 0, 3},
        {"3/", 0, 3},
        {"\n3\n", 0, 3},  // line feeds are blanks here
        {"1e1", 0, 10},
        {".true.", 0, -1},
        {".T", 0, -1},
        {".false.", 0, 0},
        {".f)", 0, 0},
        {"", 24, 0},
        {std::string(199, ' '), 24, 0},
        {",", 0, -777},  // a null value
        {"x", 59, 0},
        {"F", 59, 0},
        {"true", 59, 0},
        {"3x", 59, 0},
        {"3\r", 59, 0},  // a carriage return is an ordinary character in a text value
        {"\r3", 59, 0},
        {"'3", 59, 0},  // a delimited token cannot go past the end
        {"'3'", 64, 0},
        {"/", 0, -777},
    };
    for (const Case& c : cases) {
        const IntResult r = read_int(c.text, ScanMode::text_value);
        EXPECT_EQ(r.error, c.error) << '"' << c.text << '"';
        EXPECT_EQ(r.value, c.error == 0 ? c.value : -777) << '"' << c.text << '"';
    }
    // A logical token gives -1.0 or 0.0 to a double item as well.
    EXPECT_EQ(read_double(".t", ScanMode::text_value).value, -1.0);
    EXPECT_EQ(read_double(".F.", ScanMode::text_value).value, 0.0);
}

// The element text (capacity 80) and three coordinates of an atom record.
struct Atom {
    // The fillers differ from one another and from the coordinates in the table, so an item that
    // was skipped can be told from one that was stored.
    TextField<80> element{"Xx"};
    double xyz[3] = {-1.0, -2.0, -3.0};
    // The items are bound to this object's own members in the order of the record: the text first,
    // then x, y and z.
    int read(const std::vector<std::string>& records, std::size_t* used = nullptr) {
        return scan_unit(
            records,
            {text_target(element), real_target(xyz[0]), real_target(xyz[1]), real_target(xyz[2])},
            used);
    }
};

TEST(FreeFormScan, AtomRecords) {
    struct Case {
        std::vector<std::string> records;
        int error;
        const char* element;
        double x, y, z;
    };
    // Items are stored one by one, so a failure keeps what came before it: "C 1 x 3" leaves x at 1
    // and y at -2. "C 2* 9" gives two nulls, then 9 for z. A record with too few values draws on
    // the next one: after "C 0 1" the scan looks for z in "H 1 2 3" and fails on the H. With no
    // next record the failure is 24.
    const Case cases[] = {
        {{"C 0.0 1.0 2.0 extra"}, 0, "C", 0.0, 1.0, 2.0},
        {{"C,0,1,2"}, 0, "C", 0.0, 1.0, 2.0},
        {{"F 1 2 3"}, 0, "F", 1.0, 2.0, 3.0},
        {{"'Cl' 1 2 3"}, 0, "Cl", 1.0, 2.0, 3.0},
        {{"\"O\"\t4\t5\t6"}, 0, "O", 4.0, 5.0, 6.0},
        {{"C 1.5d0 -2.5E-1 3q0"}, 0, "C", 1.5, -0.25, 3.0},
        {{"C 1+2 0 0"}, 0, "C", 100.0, 0.0, 0.0},
        {{", 1 2 3"}, 0, "Xx", 1.0, 2.0, 3.0},
        {{"C 1 , , 3"}, 0, "C", 1.0, -2.0, 3.0},
        {{"C 1 2 /"}, 0, "C", 1.0, 2.0, -3.0},
        {{"C/1 2 3"}, 0, "C", -1.0, -2.0, -3.0},
        {{"C1' 1 2 3"}, 0, "C1'", 1.0, 2.0, 3.0},  // quotes inside undelimited text
        {{"H", "1", "2", "3"}, 0, "H", 1.0, 2.0, 3.0},
        {{"3*7"}, 64, "7", -1.0, -2.0, -3.0},  // 7 was scanned as text for the element
        {{"C 2*0.5 9"}, 0, "C", 0.5, 0.5, 9.0},
        {{"C 2* 9"}, 0, "C", -1.0, -2.0, 9.0},
        {{"C 3*"}, 0, "C", -1.0, -2.0, -3.0},
        {{"2*C 1 2 3"}, 64, "C", -1.0, -2.0, -3.0},
        {{"C 0 1", "H 1 2 3"}, 59, "C", 0.0, 1.0, -3.0},
        {{"C 1 x 3"}, 59, "C", 1.0, -2.0, -3.0},
        {{"C 1 2"}, 24, "C", 1.0, 2.0, -3.0},
        {{"C 1 (2) 3"}, 59, "C", 1.0, -2.0, -3.0},
        {{"C 1) 2 3"}, 59, "C", 1.0, -2.0, -3.0},
    };
    for (const Case& c : cases) {
        Atom atom;
        EXPECT_EQ(atom.read(c.records), c.error) << c.records[0];
        // Compared after failures as well: the element is scanned first, so it is already stored
        // when a coordinate fails.
        EXPECT_TRUE(equals(atom.element, c.element)) << c.records[0];
        EXPECT_EQ(atom.xyz[0], c.x) << c.records[0];
        EXPECT_EQ(atom.xyz[1], c.y) << c.records[0];
        EXPECT_EQ(atom.xyz[2], c.z) << c.records[0];
    }
}

TEST(FreeFormScan, TextTokenLengths) {
    struct Case {
        std::string record;
        int error;
        std::string element;  // the field's trimmed text on success
    };
    // A text longer than its field is cut to the capacity without a failure; 100 letters give 80.
    const std::string a100(100, 'a');
    // The longest token accepted has 2049 characters, counted after the delimiters are removed and
    // doubled ones are joined. So 2048 letters and a doubled quote make 2049 and pass, while 2049
    // letters and a doubled quote make 2050 and fail with 59.
    const Case cases[] = {
        {a100 + " 1 2 3", 0, std::string(80, 'a')},
        {std::string(2049, 'b') + " 1 2 3", 0, std::string(80, 'b')},
        {std::string(2050, 'b') + " 1 2 3", 59, ""},
        {std::string(3000, 'b') + " 1 2 3", 59, ""},
        {"'" + std::string(2049, 'q') + "' 1 2 3", 0, std::string(80, 'q')},
        {"'" + std::string(2050, 'q') + "' 1 2 3", 59, ""},
        {"'" + std::string(2048, 'q') + "''' 1 2 3", 0, std::string(80, 'q')},
        {"'" + std::string(2049, 'q') + "''' 1 2 3", 59, ""},
    };
    for (const Case& c : cases) {
        Atom atom;
        EXPECT_EQ(atom.read({c.record}), c.error) << c.record.size();
        // Only the failure number is checked for a token that is too long; what the field holds
        // then is left open.
        if (c.error == 0) {
            EXPECT_EQ(trimmed(atom.element), c.element);
        }
    }
}

TEST(FreeFormScan, DelimitedTextTokens) {
    struct Case {
        std::vector<std::string> records;
        int error;
        const char* text;
        std::size_t used;
    };
    // A doubled delimiter stands for one character only within a record: "'ab'" followed by "'cd'"
    // is not joined, and the second record is not taken. An unclosed token goes on through the
    // records, and when they run out it fails with 59 rather than 24.
    const Case cases[] = {
        {{"'it''s'"}, 0, "it's", 1},
        {{"\"say \"\"hi\"\"\""}, 0, "say \"hi\"", 1},
        {{"'a\"b'"}, 0, "a\"b", 1},
        {{"'a, b / c'"}, 0, "a, b / c", 1},
        {{"'ab", "cd'"}, 0, "abcd", 2},  // a record end adds no character
        {{"'ab", "", "cd'"}, 0, "abcd", 3},
        {{"'ab'", "'cd'"}, 0, "ab", 1},  // a delimiter last in its record closes the token
        {{"''"}, 0, "", 1},
        {{"'ab"}, 59, "", 1},
        {{"'ab", "cd"}, 59, "", 2},
        {{"2*'x y' z"}, 0, "x y", 1},
    };
    for (const Case& c : cases) {
        TextField<20> field{"old"};
        std::size_t used = 0;
        EXPECT_EQ(scan_unit(c.records, {text_target(field)}, &used), c.error) << c.records[0];
        EXPECT_EQ(used, c.used) << c.records[0];
        // An unclosed token must not leave part of its text in the field, so "old" is expected
        // after a failure.
        EXPECT_EQ(trimmed(field), c.error == 0 ? c.text : "old") << c.records[0];
    }
    // A repeated delimited token reaches the next text item; the one after gets the next value.
    TextField<8> t1, t2, t3;
    // The quote is doubled in the source text, so both copies must be a'b with the pair already
    // joined. The third item takes its value from the second record.
    ASSERT_EQ(scan_unit({"2*'a''b'", "c"}, {text_target(t1), text_target(t2), text_target(t3)}), 0);
    EXPECT_EQ(trimmed(t1), "a'b");
    EXPECT_EQ(trimmed(t2), "a'b");
    EXPECT_EQ(trimmed(t3), "c");
}

TEST(FreeFormScan, RepeatCounts) {
    struct Case {
        std::vector<std::string> records;
        int error;
        std::int32_t a, b, c;
    };
    const Case cases[] = {
        {{"3*4"}, 0, 4, 4, 4},
        {{"2*4 5"}, 0, 4, 4, 5},
        {{"1*4 5 6"}, 0, 4, 5, 6},
        {{"007*1"}, 0, 1, 1, 1},
        {{"99999999999999*2"}, 0, 2, 2, 2},  // cut off where the statement ends
        {{"2* 5"}, 0, 7, 8, 5},
        {{"2*,5"}, 0, 7, 8, 5},  // the comma after r* belongs to it
        {{"2*,,5"}, 0, 7, 8, 9},
        {{"2*", "5"}, 0, 7, 8, 5},
        {{"1 2*/ 5"}, 0, 1, 8, 9},
        {{"1, 2*1.9"}, 0, 1, 1, 1},
        {{"0*4 5 6"}, 59, 7, 8, 9},  // a count of zero is refused
        {{"*4"}, 59, 7, 8, 9},
        {{"1 *"}, 59, 1, 8, 9},
        {{"2**"}, 59, 7, 8, 9},
        {{"2*3*4"}, 59, 7, 8, 9},
        {{"2*x"}, 59, 7, 8, 9},
        {{"1 2*T"}, 64, 1, 8, 9},
    };
    for (const Case& c : cases) {
        std::int32_t v[3] = {7, 8, 9};
        EXPECT_EQ(scan_unit(c.records,
                            {integer_target(v[0]), integer_target(v[1]), integer_target(v[2])}),
                  c.error)
            << c.records[0];
        EXPECT_EQ(v[0], c.a) << c.records[0];
        EXPECT_EQ(v[1], c.b) << c.records[0];
        EXPECT_EQ(v[2], c.c) << c.records[0];
    }
}

TEST(FreeFormScan, CountRecords) {
    struct Case {
        std::vector<std::string> records;
        int error;
        std::int32_t count;
        std::size_t used;
    };
    // Blank records before the count are taken and counted, while the comment record after it
    // stays for the next statement. Input without a value fails with 24 whether there is one blank
    // record or none; only the number of records used differs.
    const Case cases[] = {
        {{"3", "comment"}, 0, 3, 1},
        {{"", "3", "comment"}, 0, 3, 2},
        {{"  \t ", "3 atoms"}, 0, 3, 2},
        {{"1.9"}, 0, 1, 1},
        {{"T"}, 64, -777, 1},
        {{"three"}, 64, -777, 1},
        {{"abc"}, 59, -777, 1},
        {{"\xEF\xBB\xBF"
          "3"},
         59,
         -777,
         1},  // a byte-order mark is ordinary data
        {{""}, 24, -777, 1},
        {{}, 24, -777, 0},
    };
    for (const Case& c : cases) {
        std::int32_t count = -777;
        std::size_t used = 0;
        EXPECT_EQ(scan_unit(c.records, {integer_target(count)}, &used), c.error);
        // The table gives -777 for failures itself, so this comparison needs no condition.
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(used, c.used);
    }
}

TEST(FreeFormScan, NoItemsTakeOneRecordAndLookAtNothing) {
    std::size_t used = 0;
    // The open quote would fail with 59 if it were scanned, so a result of 0 shows that the record
    // was skipped unread.
    EXPECT_EQ(scan_unit({"'open", "x"}, {}, &used), 0);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(scan_unit({"*** / ,,"}, {}, &used), 0);
    // Nothing after the last value used is examined.
    std::int32_t n = 0;
    // The blank after the 4 ends the last item, so the asterisks, which would fail as a value, do
    // no harm.
    EXPECT_EQ(scan_unit({"4 *** 'open"}, {integer_target(n)}, &used), 0);
    EXPECT_EQ(n, 4);
}

}  // namespace
}  // namespace kivron
