// The free-form scanner: the value-list statement over records, with no I/O.
#include "record_io/free_form_scan.h"

#include <array>
#include <cstring>

#include "record_io/report_numbers.h"

namespace kivron {

namespace {

// Character classes, one bit each, looked up per character on the scanning paths.
enum : std::uint8_t {
    BLANK_UNIT = 1,        // passed over between values on a unit
    BLANK_TEXT = 2,        // ... in a text value, where a carriage return is ordinary
    ENDS_NUMBER_UNIT = 4,  // may follow a numeric token on a unit
    ENDS_NUMBER_TEXT = 8,  // ... in a text value
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n'})
        t[c] |= BLANK_UNIT | BLANK_TEXT;
    t['\r'] |= BLANK_UNIT;
    for (std::size_t c = 0; c < 256; ++c) {
        if (t[c] & BLANK_UNIT) t[c] |= ENDS_NUMBER_UNIT;
        if (t[c] & BLANK_TEXT) t[c] |= ENDS_NUMBER_TEXT;
    }
    // A '*' follows only a repeat count, which is taken before any numeric token is scanned, so
    // after a number it is an error.
    for (unsigned char c : {',', '/', ')'})
        t[c] |= ENDS_NUMBER_UNIT | ENDS_NUMBER_TEXT;
    return t;
}
constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

std::uint8_t class_of(char c) {
    return CLASSES[static_cast<unsigned char>(c)];
}

// Characters passed over between values. Record ends count as blanks too.
bool is_blank(ScanMode mode, char c) {
    return (class_of(c) & (mode == ScanMode::unit ? BLANK_UNIT : BLANK_TEXT)) != 0;
}

}  // namespace

bool is_blank_record(std::string_view record) {
    for (char c : record) {
        if (!is_blank(ScanMode::unit, c)) return false;
    }
    return true;
}

namespace {

// What may follow a numeric token.
bool ends_number(ScanMode mode, char c) {
    return (class_of(c) & (mode == ScanMode::unit ? ENDS_NUMBER_UNIT : ENDS_NUMBER_TEXT)) != 0;
}

bool ends_text(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\n' || c == '\0';
}

bool ends_logical(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')' || c == '\n';
}

bool is_logical_letter(char c) {
    return lower(c) == 't' || lower(c) == 'f';
}

void assign_text(const FreeItem& item, const char* data, std::size_t size) {
    char* dst = item.target.text;
    const std::size_t n = size < item.capacity ? size : item.capacity;
    if (n > 0) std::memcpy(dst, data, n);
    std::memset(dst + n, ' ', item.capacity - n);
}

// Gives a scanned token to an item: 0 or the conversion failure.
int assign_token(const ScannedToken& token, const FreeItem& item) {
    if (item.kind == FreeItem::Kind::text) {
        assign_text(item, token.data, token.size);
        return 0;
    }
    const bool integer = item.kind == FreeItem::Kind::integer;
    switch (token.cls) {
        case ScannedToken::Class::text:
            return CONVERSION_ERROR;
        case ScannedToken::Class::logical:
            if (integer) {
                *item.target.integer = token.logical;
            } else {
                *item.target.real = token.logical;
            }
            return 0;
        case ScannedToken::Class::number:
            break;
    }
    const std::string_view text(token.data, token.size);
    if (integer) {
        if (convert_integer(text, token.number, *item.target.integer) != std::errc{})
            return CONVERSION_ERROR;
        return 0;
    }
    if (convert_double(text, token.number, *item.target.real) != std::errc{})
        return CONVERSION_ERROR;
    return 0;
}

// assign_token as a step of the statement, counting the item as given a value.
ScanStep give_token(FreeFormScanner& s, const ScannedToken& token, const FreeItem& item,
                    int& error) {
    error = assign_token(token, item);
    if (error != 0) return ScanStep::failed;
    ++s.assigned;
    return ScanStep::done;
}

// Scans the undelimited value at s.pos for an item of `kind`; on success s.pos is past it.
int scan_value(FreeFormScanner& s, FreeItem::Kind kind, ScannedToken& out) {
    const char* rec = s.record;
    const std::size_t at = s.pos;
    const char c = rec[at];
    if (c == '*') return SYNTAX_ERROR;  // a repeat mark without its count

    if (kind == FreeItem::Kind::text) {
        std::size_t j = at + 1;
        while (j < s.size && !ends_text(rec[j]))
            ++j;
        if (j - at > TOKEN_LIMIT) return SYNTAX_ERROR;
        out.cls = ScannedToken::Class::text;
        out.data = rec + at;
        out.size = j - at;
        s.pos = j;
        return 0;
    }

    const bool dot_logical = c == '.' && at + 1 < s.size && is_logical_letter(rec[at + 1]);
    if (dot_logical || (s.mode == ScanMode::unit && is_logical_letter(c))) {
        if (s.mode == ScanMode::unit) return CONVERSION_ERROR;
        std::size_t j = at;
        while (j < s.size && !ends_logical(rec[j]))
            ++j;
        out.cls = ScannedToken::Class::logical;
        out.data = rec + at;
        out.size = j - at;
        out.logical = lower(rec[at + 1]) == 't' ? -1 : 0;
        s.pos = j;
        return 0;
    }

    if (!scan_number(std::string_view(rec + at, s.size - at), out.number)) return SYNTAX_ERROR;
    const std::size_t j = at + out.number.length;
    if (j < s.size && !ends_number(s.mode, rec[j])) return SYNTAX_ERROR;
    out.cls = ScannedToken::Class::number;
    out.data = rec + at;
    out.size = out.number.length;
    s.pos = j;
    return 0;
}

// Goes on copying a delimited text token into the token buffer. done when its closing delimiter
// was found, need_record at the end of the record, failed when the token grows too long.
ScanStep copy_delimited(FreeFormScanner& s, int& error) {
    const char delimiter = s.open_delimiter;
    while (s.pos < s.size) {
        const char* from = s.record + s.pos;
        const void* hit = std::memchr(from, delimiter, s.size - s.pos);
        const std::size_t run =
            hit == nullptr ? s.size - s.pos : static_cast<const char*>(hit) - from;
        if (s.token_size + run > TOKEN_LIMIT) {
            error = SYNTAX_ERROR;
            return ScanStep::failed;
        }
        std::memcpy(s.token + s.token_size, from, run);
        s.token_size += run;
        s.pos += run;
        if (hit == nullptr) break;
        // A delimiter: doubled it stands for itself; alone, or last in the record, it closes.
        if (s.pos + 1 < s.size && s.record[s.pos + 1] == delimiter) {
            if (s.token_size == TOKEN_LIMIT) {
                error = SYNTAX_ERROR;
                return ScanStep::failed;
            }
            s.token[s.token_size++] = delimiter;
            s.pos += 2;
            continue;
        }
        ++s.pos;
        s.open_delimiter = 0;
        return ScanStep::done;
    }
    return ScanStep::need_record;
}

// Continues a delimited token and, once it is closed, gives it to the item.
ScanStep finish_delimited(FreeFormScanner& s, const FreeItem& item, int& error) {
    const ScanStep step = copy_delimited(s, error);
    if (step != ScanStep::done) return step;
    s.token[s.token_size] = '\0';
    ScannedToken& token = s.repeated;  // kept there in case a repeat count hands it on
    token.cls = ScannedToken::Class::text;
    token.data = s.token;
    token.size = s.token_size;
    if (s.pending_count > 1) {
        s.repeat_null = false;
        s.repeat_left = s.pending_count - 1;
    }
    s.pending_count = 1;
    return give_token(s, token, item, error);
}

// The common real value at s.pos, through the numeric shortcut: true when the value was stored
// and s.pos moved past it; false, with nothing changed, for every other token, which the general
// path then scans from the same position. A repeat count never gets here as a number: its '*'
// does not end one.
bool take_plain_real(FreeFormScanner& s, double& target) {
    double value = 0;
    const std::size_t length =
        scan_plain_real(std::string_view(s.record + s.pos, s.size - s.pos), value);
    if (length == 0) return false;
    const std::size_t end = s.pos + length;
    if (end < s.size && !ends_number(s.mode, s.record[end])) return false;
    target = value;
    s.pos = end;
    ++s.assigned;
    return true;
}

ScanStep fail_with(int& error, int number) {
    error = number;
    return ScanStep::failed;
}

constexpr std::uint32_t COUNT_BOUND = 0xFFFFFFFFu;

}  // namespace

void start_scan(FreeFormScanner& s, ScanMode mode, char* token_buffer,
                std::string_view first_record) {
    // Field by field: the repeated token is written before it is ever read.
    s.mode = mode;
    s.token = token_buffer;
    s.token_size = 0;
    s.open_delimiter = 0;
    s.passed_value = false;
    s.last_was_comma = false;
    s.slashed = false;
    s.repeat_null = false;
    s.repeat_left = 0;
    s.pending_count = 1;
    s.assigned = 0;
    next_record(s, first_record);
}

void next_record(FreeFormScanner& s, std::string_view record) {
    s.record = record.data();
    s.size = record.size();
    s.pos = 0;
}

int end_of_input_error(const FreeFormScanner& s) {
    return s.open_delimiter != 0 ? SYNTAX_ERROR : END_OF_FILE;
}

namespace {

// The value at s.pos, which is not a separator, taken apart the general way: a repeat count, a
// delimited text or an undelimited token, then given to the item.
[[gnu::noinline]] ScanStep scan_general_value(FreeFormScanner& s, const FreeItem& item,
                                              int& error) {
    std::uint32_t count = 1;
    if (is_digit(s.record[s.pos])) {
        std::size_t j = s.pos;
        std::uint64_t r = 0;
        for (; j < s.size && is_digit(s.record[j]); ++j) {
            r = r * 10 + static_cast<std::uint64_t>(s.record[j] - '0');
            if (r > COUNT_BOUND) r = COUNT_BOUND;
        }
        if (j < s.size && s.record[j] == '*') {
            // A repeat count of zero would silently swallow its value: refused.
            if (r == 0) return fail_with(error, SYNTAX_ERROR);
            count = static_cast<std::uint32_t>(r);
            s.pos = j + 1;
            if (s.pos == s.size || is_blank(s.mode, s.record[s.pos]) || s.record[s.pos] == ',' ||
                s.record[s.pos] == '/') {
                s.repeat_null = true;
                s.repeat_left = count - 1;
                return ScanStep::done;
            }
        }
    }

    const char c = s.record[s.pos];
    if (c == '\'' || c == '"') {
        s.open_delimiter = c;
        s.token_size = 0;
        s.pending_count = count;
        ++s.pos;
        return finish_delimited(s, item, error);
    }

    // The token is scanned into s.repeated, where a repeat count finds it for the later items.
    ScannedToken& token = s.repeated;
    error = scan_value(s, item.kind, token);
    if (error != 0) return ScanStep::failed;
    if (count > 1) {
        s.repeat_null = false;
        s.repeat_left = count - 1;
    }
    return give_token(s, token, item, error);
}

// What is left of a statement before a new value is looked for: a slash, a delimited text open
// across records, or a repeated value still owed to further items.
[[gnu::noinline]] ScanStep scan_pending(FreeFormScanner& s, const FreeItem& item, int& error) {
    if (s.slashed) return ScanStep::done;
    if (s.open_delimiter != 0) return finish_delimited(s, item, error);
    --s.repeat_left;
    if (s.repeat_null) return ScanStep::done;
    return give_token(s, s.repeated, item, error);
}

// The common undelimited text for a text item: not a possible repeat count, not a quote. True
// when the item was filled and s.pos moved past the token; false, with nothing changed, when the
// general path is to scan it.
bool scan_plain_text(FreeFormScanner& s, const FreeItem& item) {
    const char* const rec = s.record;
    const std::size_t at = s.pos;
    const char c = rec[at];
    if (is_digit(c) || c == '\'' || c == '"' || c == '*') return false;
    std::size_t j = at + 1;
    while (j < s.size && !ends_text(rec[j]))
        ++j;
    if (j - at > TOKEN_LIMIT) return false;
    assign_text(item, rec + at, j - at);
    s.pos = j;
    ++s.assigned;
    return true;
}

// scan_item with or without the shortcuts for plain reals and texts; both fill every item alike.
template <bool SHORTCUT>
ScanStep scan_item_with(FreeFormScanner& s, const FreeItem& item, int& error) {
    // One test for the three rare states, not three.
    if ((static_cast<std::uint32_t>(s.slashed) | static_cast<unsigned char>(s.open_delimiter) |
         s.repeat_left) != 0)
        return scan_pending(s, item, error);

    // Search the next value; commas are separators or null values.
    const std::uint8_t blank = s.mode == ScanMode::unit ? BLANK_UNIT : BLANK_TEXT;
    for (;;) {
        const char* p = s.record + s.pos;
        const char* const end = s.record + s.size;
        while (p < end && (class_of(*p) & blank) != 0)
            ++p;
        s.pos = static_cast<std::size_t>(p - s.record);
        if (p == end) return ScanStep::need_record;
        const char c = *p;
        if (c == ',') {
            ++s.pos;
            const bool null_value = !s.passed_value || s.last_was_comma;
            s.passed_value = true;
            s.last_was_comma = true;
            if (null_value) return ScanStep::done;
            continue;
        }
        if (c == '/') {
            s.slashed = true;
            return ScanStep::done;
        }
        break;
    }
    s.passed_value = true;
    s.last_was_comma = false;
    if constexpr (SHORTCUT) {
        if (item.kind == FreeItem::Kind::real) {
            if (take_plain_real(s, *item.target.real)) return ScanStep::done;
        } else if (item.kind == FreeItem::Kind::text) {
            if (scan_plain_text(s, item)) return ScanStep::done;
        }
    }
    return scan_general_value(s, item, error);
}

}  // namespace

ScanStep scan_item(FreeFormScanner& s, const FreeItem& item, int& error) {
    return scan_item_with<true>(s, item, error);
}

ScanStep scan_item_general(FreeFormScanner& s, const FreeItem& item, int& error) {
    return scan_item_with<false>(s, item, error);
}

int scan_records(ScanMode mode, std::span<const std::string_view> records,
                 std::span<const FreeItem> items, char* token_buffer, std::size_t& records_used) {
    records_used = 0;
    if (records.empty()) return END_OF_FILE;
    FreeFormScanner s;
    start_scan(s, mode, token_buffer, records[0]);
    records_used = 1;
    for (const FreeItem& item : items) {
        for (;;) {
            int error = 0;
            const ScanStep step = scan_item(s, item, error);
            if (step == ScanStep::done) break;
            if (step == ScanStep::failed) return error;
            if (mode == ScanMode::text_value || records_used == records.size())
                return end_of_input_error(s);
            next_record(s, records[records_used++]);
        }
    }
    return 0;
}

}  // namespace kivron
