// The free-form scanner over records in memory: separators, nulls, repeats, tokens, conversions.
#include "record_io/free_form_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kivron {
namespace {

constexpr std::int32_t INT_MIN32 = std::numeric_limits<std::int32_t>::min();
const double DENORM_MIN = std::numeric_limits<double>::denorm_min();

// 2^-1074 exactly: 0.<these digits> * 10^-323.
constexpr std::string_view MIN_SUBNORMAL =
    "4940656458412465441765687928682213723650598026143247644255856825006755072702087518652998363616"
    "3599237979656469544571773092665671035593979639877479601078187812630071319031140452784581716784"
    "8982103688718636056998730723050006387409153564984387312473397273169615140031715385398074126238"
    "5655911710266585566867681870395603106249319452715914924553293054565444011274801297099995419319"
    "8940908041656332452475714786901472678015935523861155013480352649347201937902681071074917033322"
    "2684475333572083243193609238289345836806010601150616980975307834227731832924790498252473077637"
    "5927247874656084778203734469699533647017972677717585125660551199131504891101451037862738167250"
    "955837389733598993664809941164205702637090279242767544565229087538682506419718265533447265625";

char g_token[TOKEN_LIMIT + 1];

// One statement over the records; returns its failure number (0 when it succeeds).
int scan(ScanMode mode, const std::vector<std::string>& records, std::vector<FreeItem> items,
         std::size_t* used = nullptr) {
    std::vector<std::string_view> views(records.begin(), records.end());
    std::size_t n = 0;
    const int error = scan_records(mode, views, items, g_token, n);
    if (used != nullptr) *used = n;
    return error;
}

int scan_unit(const std::vector<std::string>& records, std::vector<FreeItem> items,
              std::size_t* used = nullptr) {
    return scan(ScanMode::unit, records, std::move(items), used);
}

struct DoubleResult {
    int error = 0;
    double value = -777.0;
};

DoubleResult read_double(std::string_view text, ScanMode mode = ScanMode::unit) {
    DoubleResult r;
    r.error = scan(mode, {std::string(text)}, {real_target(r.value)});
    return r;
}

struct IntResult {
    int error = 0;
    std::int32_t value = -777;
};

IntResult read_int(std::string_view text, ScanMode mode = ScanMode::unit) {
    IntResult r;
    r.error = scan(mode, {std::string(text)}, {integer_target(r.value)});
    return r;
}

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(FreeFormScan, SeparatorsNullsAndSlashIntoThreeIntegers) {
    struct Case {
        std::vector<std::string> records;
        std::int32_t a, b, c;
        std::size_t used;
    };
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

TEST(FreeFormScan, NumericTokenForms) {
    struct Case {
        const char* token;
        int error;
        double value;
    };
    const Case cases[] = {
        {"5", 0, 5.0},
        {"-5", 0, -5.0},
        {"+.5", 0, 0.5},
        {"5.", 0, 5.0},
        {"0.25", 0, 0.25},
        {"1.5E3", 0, 1500.0},
        {"2d-4", 0, 2e-4},
        {"7q+2", 0, 700.0},
        {"1.5e+03", 0, 1500.0},
        {"1.5+3", 0, 1500.0},
        {"1-2", 0, 0.01},
        {"-1.25D+1", 0, -12.5},
        {"3Q0", 0, 3.0},
        {"Inf", 0, std::numeric_limits<double>::infinity()},
        {"-infinity", 0, -std::numeric_limits<double>::infinity()},
        {"+INF", 0, std::numeric_limits<double>::infinity()},
        {"0x1.8p3", 0, 12.0},
        {"-0X1P-2", 0, -0.25},
        {"0x.8p1", 0, 1.0},
        {"0xA.8p0", 0, 10.5},
        {"1.5)", 0, 1.5},  // a closing parenthesis ends a number
        {"abc", 59, 0},
        {"+", 59, 0},
        {".", 59, 0},
        {"--1", 59, 0},
        {"12abc", 59, 0},
        {"1.2.3", 59, 0},
        {"1e5e5", 59, 0},
        {"1E+", 59, 0},
        {"1+", 59, 0},
        {"0x1A", 59, 0},
        {"0x1.8", 59, 0},
        {"0xp3", 59, 0},
        {"0x1p", 59, 0},
        {"infin", 59, 0},
        {"nan(", 59, 0},
        {"nan(a-b)", 59, 0},
        {"nanx", 59, 0},
        {".e5", 59, 0},
        {"1.5*2", 59, 0},  // only a plain digit string counts as a repeat count
        {"+2*3", 59, 0},
        {"(1,2)", 59, 0},
        {")", 59, 0},
        {"1.0E", 64, 0},  // an exponent letter without digits is refused
        {"1.0Ex", 59, 0},
        {"'1.5'", 64, 0},  // a delimited token is text
        {"\"2\"", 64, 0},
    };
    for (const Case& c : cases) {
        const DoubleResult r = read_double(c.token);
        EXPECT_EQ(r.error, c.error) << c.token;
        if (c.error == 0) {
            EXPECT_TRUE(same_bits(r.value, c.value)) << c.token << " gave " << r.value;
        } else {
            EXPECT_EQ(r.value, -777.0) << c.token << ": a failing item stays unchanged";
        }
    }
    for (const char* nan : {"NaN", "nan(x1)", "-nan", "NAN()", "nan(A_9)"}) {
        const DoubleResult r = read_double(nan);
        EXPECT_EQ(r.error, 0) << nan;
        EXPECT_TRUE(std::isnan(r.value)) << nan;
        EXPECT_EQ(std::signbit(r.value), nan[0] == '-') << nan;
    }
}

TEST(FreeFormScan, IntegerItems) {
    struct Case {
        const char* token;
        int error;
        std::int32_t value;
    };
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
        EXPECT_EQ(r.value, c.error == 0 ? c.value : -777) << c.token;
    }
}

TEST(FreeFormScan, TextValueForPointNumber) {
    struct Case {
        std::string text;
        int error;
        std::int32_t value;
    };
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
    TextField<80> element{"Xx"};
    double xyz[3] = {-1.0, -2.0, -3.0};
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
    const std::string a100(100, 'a');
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
        EXPECT_EQ(trimmed(field), c.error == 0 ? c.text : "old") << c.records[0];
    }
    // A repeated delimited token reaches the next text item; the one after gets the next value.
    TextField<8> t1, t2, t3;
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
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(used, c.used);
    }
}

TEST(FreeFormScan, NoItemsTakeOneRecordAndLookAtNothing) {
    std::size_t used = 0;
    EXPECT_EQ(scan_unit({"'open", "x"}, {}, &used), 0);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(scan_unit({"*** / ,,"}, {}, &used), 0);
    // Nothing after the last value used is examined.
    std::int32_t n = 0;
    EXPECT_EQ(scan_unit({"4 *** 'open"}, {integer_target(n)}, &used), 0);
    EXPECT_EQ(n, 4);
}

// Doubles: correct rounding, the range ends, and the same value whatever exponent spelling.
TEST(FreeFormScan, DoubleRoundingAndRange) {
    const double max = std::numeric_limits<double>::max();
    const std::string halfway_above = "9007199254740993." + std::string(900, '0') + "1";
    struct Case {
        std::string token;
        int error;
        double value;
    };
    const Case cases[] = {
        {"0.1", 0, 0.1},
        {"9007199254740993", 0, 9007199254740992.0},  // a tie goes to the even significand
        {"9007199254740995", 0, 9007199254740996.0},
        {"9007199254740993d0", 0, 9007199254740992.0},
        {halfway_above, 0, 9007199254740994.0},
        {halfway_above + "d0", 0, 9007199254740994.0},  // the dropped tail still rounds up
        {"9007199254740993" + std::string(900, '0') + "-900", 0, 9007199254740992.0},
        {"1.7976931348623157e308", 0, max},
        {"1.7976931348623158D308", 0, max},
        {"-1.7976931348623158+308", 0, -max},
        {"1.7976931348623159e308", 64, 0},
        {"1e309", 64, 0},
        {"-1D309", 64, 0},
        {"1e99999999999999999999", 64, 0},
        {"0.0000000000000000000000001e330", 0, 1e305},
        {"1e-310", 0, 1e-310},
        {"1d-310", 0, 1e-310},
        // Below 2^-1074 a value becomes zero instead of being rounded up, so the decision rests
        // on the digits of 2^-1074 = 4.94065645841246544176568792868221372365059802(6...)e-324.
        {"0." + std::string(323, '0') + std::string(MIN_SUBNORMAL), 0, DENORM_MIN},
        {std::string(MIN_SUBNORMAL) + "d-1074", 0, DENORM_MIN},
        {"4.94065645841246544176568792868221372365059803e-324", 0, DENORM_MIN},
        {"4.94065645841246544176568792868221372365059802e-324", 0, 0.0},
        {"4.94065645841246544176568792868221372365059802-324", 0, 0.0},
        {"4.9406564584124654e-324", 0, 0.0},
        {"4.9e-324", 0, 0.0},
        {"7.4e-324", 0, DENORM_MIN},
        {"3e-324", 0, 0.0},
        {"-3q-324", 0, -0.0},
        {"-1e-400", 0, -0.0},
        {"1e-99999999999999999999", 0, 0.0},
        {"-0", 0, -0.0},
        {"-0.0d5", 0, -0.0},
        {"0e999999", 0, 0.0},
        {"0x1p-1074", 0, DENORM_MIN},
        {"0x1.fp-1075", 0, 0.0},
        {"-0x1p-1080", 0, -0.0},
        {"0x1.fffffffffffffp1023", 0, max},
        {"0x1p1024", 64, 0},
        {"0x0.0001p1039", 0, 0x1p1023},
        {"0x0p99999", 0, 0.0},
    };
    for (const Case& c : cases) {
        const DoubleResult r = read_double(c.token);
        EXPECT_EQ(r.error, c.error) << c.token.substr(0, 60);
        if (c.error == 0) {
            EXPECT_TRUE(same_bits(r.value, c.value))
                << c.token.substr(0, 60) << " gave " << r.value;
        }
    }
}

// Every spelling of the exponent reads the same double as the plain E form read by from_chars.
TEST(FreeFormScan, ExponentSpellingsAgreeWithReference) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::bit_cast<double>(random());
        if (!std::isfinite(v)) continue;
        char text[64];
        const int digits = 1 + static_cast<int>(random() % 17);
        const auto end =
            std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, digits).ptr;
        std::string e_form(text, end);
        double expected = 0;
        std::from_chars(e_form.data(), e_form.data() + e_form.size(), expected);
        const std::size_t at = e_form.find('e');
        const std::string mantissa = e_form.substr(0, at);
        std::string exponent = e_form.substr(at + 1);  // sign and digits
        if (std::abs(expected) == DENORM_MIN || expected == 0) continue;
        for (const std::string& spelled : {mantissa + "D" + exponent, mantissa + "q" + exponent,
                                           mantissa + exponent, "+" + mantissa + "E" + exponent}) {
            if (spelled[0] == '+' && mantissa[0] == '-') continue;
            const DoubleResult r = read_double(spelled);
            ASSERT_EQ(r.error, 0) << spelled;
            ASSERT_TRUE(same_bits(r.value, expected)) << spelled;
        }
    }
}

TEST(FreeFormScan, ScanNumberLengths) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t length;
    };
    const Case cases[] = {
        {"1.5e3,", true, 5},  {"-infinity)", true, 9}, {"infinit", true, 3},
        {"nan(x)y", true, 6}, {"1.0E 5", true, 4},     {"0x1p+3 ", true, 6},
        {"1e+", false, 0},    {"-", false, 0},         {"", false, 0},
    };
    for (const Case& c : cases) {
        NumberToken t;
        EXPECT_EQ(scan_number(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.length, c.length) << c.text;
        }
    }
}

}  // namespace
}  // namespace kivron
