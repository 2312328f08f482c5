// scan_item's shortcuts for plain reals and undelimited texts against the general path
// (scan_item_general) on generated atom-like records, and the reals against std::from_chars on
// the same number written the standard way.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "record_io/free_form_scan.h"

namespace kivron {
namespace {

using ScanFunction = ScanStep (*)(FreeFormScanner&, const FreeItem&, int&);

// Both paths use this buffer in turn. The two runs of a comparison must follow one another, and a
// run relies on nothing that the previous one left here.
char g_token[TOKEN_LIMIT + 1];

// Items of a statement; what no scan touched keeps a recognisable filling.
struct Items {
    // The kinds in the order of the statement. The position in this list is also the index into
    // real and integer, so a list may hold at most 8 items.
    std::vector<FreeItem::Kind> kinds;
    // Rows of 96 bytes are longer than the largest capacity handed out, 80, so a write a little
    // past the end of a field lands in filling and shows up in the comparison.
    char text[2][96];
    double real[8];
    std::int32_t integer[8];

    // Both paths start from the same filling, so whole arrays can be compared afterwards,
    // including slots that no item uses.
    explicit Items(std::vector<FreeItem::Kind> k) : kinds(std::move(k)) {
        std::memset(text, 0x7f, sizeof text);
        for (double& r : real)
            r = -123.25;
        for (std::int32_t& i : integer)
            i = 0x5a5a5a5a;
    }
    // The items point into this object, so it must stay in place and alive while they are in use.
    std::vector<FreeItem> items() {
        std::vector<FreeItem> out;
        std::size_t t = 0;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            switch (kinds[k]) {
                case FreeItem::Kind::text:
                    // The first text gets 80 characters and the second only 2, so one statement
                    // covers both padding and cutting off. A third text would share the first row
                    // again.
                    out.push_back(text_target(text[t % 2], t % 2 ? 2u : 80u));
                    ++t;
                    break;
                case FreeItem::Kind::real:
                    // Indexed by the item's position, not by a count of reals: for text, integer,
                    // real, text, real the reals go to slots 2 and 4.
                    out.push_back(real_target(real[k]));
                    break;
                case FreeItem::Kind::integer:
                    out.push_back(integer_target(integer[k]));
                    break;
            }
        }
        return out;
    }
};

struct Outcome {
    int error = 0;
    std::size_t records_used = 0;
    // Compared between the paths because a shortcut that stored the right value but stopped
    // elsewhere would upset the next item.
    std::size_t pos = 0;  // where the scan stopped in its last record
};

// One statement item by item, as a unit read runs it.
Outcome run(ScanFunction scan, ScanMode mode, const std::vector<std::string>& records,
            Items& items) {
    Outcome out;
    FreeFormScanner s;
    // The first record is handed over at the start and counts as used even when there are no
    // items, so records must not be empty.
    start_scan(s, mode, g_token, records[0]);
    out.records_used = 1;
    for (const FreeItem& item : items.items()) {
        // The same item is offered again after a new record, because a value may be missing at the
        // record's end or go on in the next one.
        for (;;) {
            int error = 0;
            const ScanStep step = scan(s, item, error);
            if (step == ScanStep::done) break;
            if (step == ScanStep::failed) {
                out.error = error;
                out.pos = s.pos;
                return out;
            }
            // A step that is neither done nor failed asks for another record. A text value has no
            // more than one, so such a request is the end of its input, whatever records holds.
            if (mode == ScanMode::text_value || out.records_used == records.size()) {
                out.error = end_of_input_error(s);
                out.pos = s.pos;
                return out;
            }
            // The number of records used is also the index of the next one: with 1 used,
            // records[1] is passed and the count becomes 2.
            next_record(s, records[out.records_used++]);
        }
    }
    out.pos = s.pos;
    return out;
}

// A number in the spellings a record may hold, and the same number written for from_chars.
struct Number {
    std::string text;
    std::string standard;  // empty when `text` is not a complete decimal number
    // Set for a letter with neither sign nor digits after it, as in 1.5E, which fails with 64.
    // With a sign but no digits, as in 1.5E+, the failure is 59.
    bool empty_exponent = false;
    bool negative = false;
};

// The result may begin with zeros, and n = 0 gives an empty string.
std::string digits(std::mt19937_64& random, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char>('0' + random() % 10);
    return out;
}

// Separate bit ranges of b decide which features the number has; further draws give their sizes.
// Each draw moves the generator on, so adding or removing one changes the numbers that follow.
Number make_number(std::mt19937_64& random) {
    Number n;
    const std::uint64_t b = random();
    const char* const sign = b % 3 == 0 ? "" : b % 3 == 1 ? "-" : "+";
    n.negative = *sign == '-';
    // 1 to 25 digits in all, sometimes with leading zeros or all zeros, the point anywhere.
    std::size_t count = 1 + random() % 25;
    // About a quarter of the mantissas are cut to at most 8 digits, so that short numbers are as
    // well covered as those with more digits than a double can hold.
    if ((b >> 4) % 4 == 0) count = 1 + random() % 8;
    std::string mantissa = digits(random, count);
    if ((b >> 6) % 5 == 0) mantissa.insert(0, std::string(1 + random() % 6, '0'));
    if ((b >> 9) % 13 == 0) mantissa = std::string(mantissa.size(), '0');
    // The range goes one past the last place for a point, and that extra value means no point. For
    // 123, 0 gives .123, 3 gives 123. and 4 leaves 123.
    const std::size_t point = random() % (mantissa.size() + 2);
    if (point <= mantissa.size()) mantissa.insert(point, ".");
    n.text = sign + mantissa;
    // The plus sign is dropped because std::from_chars does not accept one in front of a number.
    n.standard = (n.negative ? "-" : "") + mantissa;

    // The empty entry makes an exponent without a letter, such as 1.5-3.
    static const char* const LETTERS[] = {"E", "e", "D", "d", "Q", "q", ""};
    switch ((b >> 12) % 4) {
        case 0:  // no exponent
            break;
        default: {
            const char* letter = LETTERS[random() % 7];
            std::int64_t e = 0;
            switch ((b >> 16) % 4) {
                case 0:  // small
                    e = static_cast<std::int64_t>(random() % 45) - 22;
                    break;
                case 1:  // anything a double spans, with subnormals and overflow
                    // The exponent runs from -350 to 349. The mantissa's own digits shift the
                    // value further, so the exponent alone does not tell whether the number fits.
                    e = static_cast<std::int64_t>(random() % 700) - 350;
                    break;
                case 2:  // near the ends of the range
                    // Gives 305 to 311 or -327 to -321.
                    e = (random() % 2 ? 308 : -324) + static_cast<std::int64_t>(random() % 7) - 3;
                    break;
                default:  // far beyond it
                    // These exponents reach ten digits and exceed 32 bits, so they show whether
                    // adding up the exponent wraps around.
                    e = static_cast<std::int64_t>(random() % 20000000000) - 10000000000;
                    break;
            }
            std::string sign_text = e < 0 ? "-" : ((b >> 20) % 2 ? "+" : "");
            // Without a letter or sign the exponent's digits would run into the mantissa: 1.5 and
            // 3 would read as 1.53.
            if (*letter == '\0' && sign_text.empty()) sign_text = "+";  // letterless: a sign
            std::string e_digits = std::to_string(e < 0 ? -e : e);
            if ((b >> 22) % 6 == 0) e_digits.insert(0, std::string(1 + random() % 12, '0'));
            if ((b >> 25) % 9 == 0) {
                e_digits.clear();  // an exponent without digits
                if (random() % 2) sign_text.clear();
                // At least a sign must remain here. Otherwise the text would be a complete number
                // while standard is emptied below, and a failure would be expected wrongly.
                if (*letter == '\0' && sign_text.empty()) sign_text = "-";
            }
            n.text += letter + sign_text + e_digits;
            if (e_digits.empty()) {
                n.empty_exponent = *letter != '\0' && sign_text.empty();
                n.standard.clear();
            } else {
                // The letters d and q are unknown to std::from_chars, so each exponent is written
                // with e: 1.5q2 becomes 1.5e2.
                n.standard += "e" + sign_text + e_digits;
            }
            break;
        }
    }
    return n;
}

// What the scanner makes of a generated number followed by `after`, told from the number's parts.
struct Expected {
    int error;
    double value;
    // Kept apart from value because std::from_chars stores no number when the result is out of
    // range.
    bool out_of_range;
};

Expected expected(const Number& n, std::string_view after, ScanMode mode) {
    // A number must be followed by the end of the record or by one of these characters. A carriage
    // return is a blank on a unit but ordinary data in a text value, where it spoils the number.
    const bool ends = after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == ',' ||
                      after[0] == '/' || after[0] == ')' ||
                      (after[0] == '\r' && mode == ScanMode::unit);
    // This must come before the next test: standard is empty here too, which would turn the 64
    // into a 59.
    if (n.empty_exponent && ends) return {64, 0, false};
    if (n.standard.empty() || !ends) return {59, 0, false};
    double v = 0;
    const auto r = std::from_chars(n.standard.data(), n.standard.data() + n.standard.size(), v);
    EXPECT_EQ(r.ptr, n.standard.data() + n.standard.size()) << n.standard;
    if (r.ec == std::errc::result_out_of_range) return {0, 0, true};
    return {0, v, false};
}

// Comparing with == would take 0.0 and -0.0 as equal and a NaN as different from itself. Both
// occur here: signed zeros are generated, and NaN(1) is among the value tokens.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(FreeFormShortcut, RealsAgreeWithFromCharsAndTheGeneralPath) {
    // What follows the number: first what cannot be read as more of it, then what can (a '*'
    // after digits is a repeat count), where only the two paths are compared.
    static const char* const AFTER[] = {"",  " ", "\t", ",", "/", ")", "\r", "x",   "'",
                                        "(", "_", "*",  ".", "e", "+", "-",  "1.5", "d"};
    // The index of the "*" in AFTER. An entry added to either group must keep the order, and this
    // number must follow it.
    constexpr std::size_t NOT_PART_OF_IT = 11;
    // The fixed seed gives the same numbers in each run, so a failing record can be found again.
    std::mt19937_64 random(20240611);
    int converted = 0;
    for (int i = 0; i < 300000; ++i) {
        const Number n = make_number(random);
        const std::size_t a = random() % std::size(AFTER);
        const std::string after = AFTER[a];
        const ScanMode mode = random() % 4 == 0 ? ScanMode::text_value : ScanMode::unit;
        const std::string record = n.text + after;

        Items fast({FreeItem::Kind::real});
        Items general({FreeItem::Kind::real});
        const Outcome f = run(scan_item, mode, {record}, fast);
        const Outcome g = run(scan_item_general, mode, {record}, general);
        ASSERT_EQ(f.error, g.error) << record;
        ASSERT_EQ(f.pos, g.pos) << record;
        ASSERT_TRUE(same_bits(fast.real[0], general.real[0])) << record;

        if (f.error != 0) {
            ASSERT_TRUE(same_bits(fast.real[0], -123.25)) << record;  // a failure stores nothing
        }
        // For the later endings the number's parts no longer tell the result: 12 followed by 1.5
        // is 121.5, and 12 followed by * is a repeat count.
        if (a >= NOT_PART_OF_IT) continue;

        const Expected e = expected(n, after, mode);
        const double v = fast.real[0];
        // One error code stands for both ends of the range, so either outcome is accepted: 1e400
        // may fail with 64, and -1e-400 may give -0.0.
        if (e.out_of_range) {
            // Overflow fails, underflow is a zero with the number's sign.
            ASSERT_TRUE(f.error == 64 || (f.error == 0 && v == 0 && std::signbit(v) == n.negative))
                << record;
            continue;
        }
        ASSERT_EQ(f.error, e.error) << record;
        if (f.error != 0) continue;
        // A number such as 3e-324 lies below the smallest subnormal but rounds up to it in
        // std::from_chars, while the scanner may give zero.
        if (std::abs(e.value) == std::numeric_limits<double>::denorm_min()) {
            ASSERT_TRUE(same_bits(v, e.value) || v == 0) << record;  // below 2^-1074: zero
        } else {
            ASSERT_TRUE(same_bits(v, e.value)) << record << " read as " << v;
            ++converted;
        }
    }
    EXPECT_GT(converted, 50000);  // the generator reaches the conversions, not only failures
}

TEST(FreeFormShortcut, EdgesOfTheExactDomain) {
    struct Case {
        const char* text;
        const char* standard;  // the value written for from_chars, or the failure below
        int error;
    };
    // A double holds integers exactly up to 2^53 and powers of ten up to 1e22, so the rows stand
    // on both sides of these bounds. 18446744073709551617 is 2^64 + 1; a 64-bit sum of its digits
    // would wrap to 1 and give a wrong value without a failure.
    const Case cases[] = {
        {"9007199254740992", "9007199254740992", 0},  // 2^53: the largest exact mantissa
        {"9007199254740993", "9007199254740993", 0},  // one more: rounded
        {"-9007199254740995E-22", "-9007199254740995e-22", 0},
        {"18446744073709551617", "18446744073709551617", 0},  // 20 digits: 1 modulo 2^64
        {"1844674407370955161.7", "1844674407370955161.7", 0},
        {"1234567890123456789", "1234567890123456789", 0},  // 19 digits, above 2^53
        {"1e22", "1e22", 0},
        {"1e23", "1e23", 0},
        {"4.5e-22", "4.5e-22", 0},
        {"7e-23", "7e-23", 0},
        {"0.000000000000000000000000001e30", "0.000000000000000000000000001e30", 0},
        {"000000000000000000000000012.5", "12.5", 0},
        {"1.0000000000000000000000000", "1", 0},  // zeros past 19 digits still count
        {"1E0000000000000000000005", "1e5", 0},
        {"-0.0", "-0", 0},
        {"+0.", "0", 0},
        {".5", ".5", 0},
        {"-.5d-3", "-.5e-3", 0},
        {"1.5q2", "1.5e2", 0},
        {"1.5-3", "1.5e-3", 0},
        {"2+3", "2e3", 0},
        {"1.5E", nullptr, 64},
        {"1.5E+", nullptr, 59},
        {"1.5-", nullptr, 59},
        {".", nullptr, 59},
        {"-.", nullptr, 59},
        {"1..5", nullptr, 59},
        {"1.5x", nullptr, 59},
        {"1.5e3.", nullptr, 59},
    };
    for (const Case& c : cases) {
        // These four endings complete the number without adding to it, so the expected value and
        // failure hold for each of them.
        for (const char* after : {"", " ", ",", ")"}) {
            const std::string record = std::string(c.text) + after;
            Items fast({FreeItem::Kind::real});
            Items general({FreeItem::Kind::real});
            const Outcome f = run(scan_item, ScanMode::unit, {record}, fast);
            const Outcome g = run(scan_item_general, ScanMode::unit, {record}, general);
            EXPECT_EQ(f.error, c.error) << record;
            EXPECT_EQ(g.error, c.error) << record;
            EXPECT_EQ(f.pos, g.pos) << record;
            // Rows that must fail have no value to compare.
            if (c.standard == nullptr) continue;
            double v = 0;
            const std::string_view standard(c.standard);
            std::from_chars(standard.data(), standard.data() + standard.size(), v);
            EXPECT_TRUE(same_bits(fast.real[0], v)) << record << " read as " << fast.real[0];
            EXPECT_TRUE(same_bits(general.real[0], v)) << record << " read as " << general.real[0];
        }
    }
}

// Tokens an atom record may hold in each place, plain and otherwise.
std::string element_token(std::mt19937_64& random) {
    // The tokens mix plain names, which suit the shortcut, with quotes, repeats, nulls and
    // separators that need more care. An unclosed quote such as 'ab also draws the following
    // records into the text.
    static const char* const TOKENS[] = {
        "C", "Si", "H",    "Cl", "'Cl'", "\"O\"", "'it''s'", "C1'", "3*C", "2*",  "0*C",
        "*", "1",  "12.5", ".T", "T",    "F",     "x/",      "Fe,", "'",   "'ab", "N\r",
    };
    std::string t = TOKENS[random() % std::size(TOKENS)];
    // Lengths from one below TOKEN_LIMIT to one above it, so that both paths must agree on where a
    // text becomes too long.
    if (random() % 40 == 0) t = std::string(TOKEN_LIMIT + random() % 3 - 1, 'W');
    return t;
}

std::string separator(std::mt19937_64& random) {
    // Not just blanks: ",," adds a null value, " /" ends the statement early, and a carriage
    // return separates only on a unit.
    static const char* const SEPARATORS[] = {" ",   "  ", "\t",   " \t ", "      ", ",",
                                             " , ", ",,", "\t\t", " /",   "\r",     "   \t\t   "};
    return SEPARATORS[random() % std::size(SEPARATORS)];
}

// Ten draws in twelve are generated numbers; if odd tokens were more frequent, most statements
// would fail before their later items.
std::string value_token(std::mt19937_64& random) {
    switch (random() % 12) {
        case 0: {
            static const char* const OTHERS[] = {"2*1.5", "3*",  "0x1p3", "-inf", "NaN(1)",
                                                 ".t",    "T",   "1.5x",  "0*7",  "1e",
                                                 "'1'",   "2*'", "1E+",   "+.",   "*1"};
            return OTHERS[random() % std::size(OTHERS)];
        }
        case 1:
            return std::to_string(random() % 100000);
        default:
            return make_number(random).text;
    }
}

TEST(FreeFormShortcut, AtomRecordsAgreeWithTheGeneralPath) {
    using Kind = FreeItem::Kind;
    // A record is built from an element and up to five values. The lists with four or five items
    // can end before the data does, the one with six reals can use it up, and the mixed ones let a
    // repeated value meet an item of another kind.
    const std::vector<std::vector<Kind>> LISTS = {
        {Kind::text, Kind::real, Kind::real, Kind::real},
        {Kind::text, Kind::real, Kind::real, Kind::real, Kind::text},
        {Kind::text, Kind::integer, Kind::real, Kind::text, Kind::real},
        {Kind::real, Kind::real, Kind::real, Kind::real, Kind::real, Kind::real},
    };
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        std::vector<std::string> records(1);
        if (random() % 3 == 0) records[0] += separator(random);
        records[0] += element_token(random);
        for (int k = 0; k < 5; ++k) {
            if (random() % 10 == 0) {
                records.emplace_back();  // the values go on in the next record
                // Half of the new records get no value at this point. They may stay blank, which
                // tests that blank records are passed over, and the statement has one value fewer.
                if (random() % 2) continue;
            } else {
                records.back() += separator(random);
            }
            records.back() += value_token(random);
        }
        if (random() % 3 == 0) records.back() += separator(random);
        // In a text value only the first record is read, so a statement that needs the second one
        // ends there with a failure on both paths.
        const ScanMode mode = random() % 5 == 0 ? ScanMode::text_value : ScanMode::unit;
        const std::vector<Kind>& kinds = LISTS[random() % LISTS.size()];

        Items fast(kinds);
        Items general(kinds);
        const Outcome f = run(scan_item, mode, records, fast);
        const Outcome g = run(scan_item_general, mode, records, general);
        std::string shown;
        for (const std::string& r : records)
            shown += "[" + r + "]";
        ASSERT_EQ(f.error, g.error) << shown;
        ASSERT_EQ(f.records_used, g.records_used) << shown;
        ASSERT_EQ(f.pos, g.pos) << shown;
        // The full rows are compared, so the padding and the filling behind each field must agree
        // as well as the text.
        ASSERT_EQ(std::memcmp(fast.text, general.text, sizeof fast.text), 0) << shown;
        // The loop covers the 8 slots, not just those of the chosen list, so a value stored in the
        // wrong place is found.
        for (std::size_t k = 0; k < std::size(fast.real); ++k) {
            ASSERT_TRUE(same_bits(fast.real[k], general.real[k])) << shown << " item " << k;
            ASSERT_EQ(fast.integer[k], general.integer[k]) << shown << " item " << k;
        }
    }
}

}  // namespace
}  // namespace kivron
