// The body of the free-form input fuzzer, also run by the unit tests over the kept corpus.
#include "fuzz/free_form_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/posix_calls.h"
#include "record_io/framing.h"
#include "record_io/free_form_scan.h"
#include "record_io/input.h"
#include "record_io/unit_table.h"
#include "record_io/units.h"

namespace kivron::fuzz {

namespace {

// abort() gives a crash report with a stack under libFuzzer and under the unit tests alike.
void check(bool ok) {
    if (!ok) std::abort();
}

struct Record {
    std::string text;
    std::int64_t offset;
};

// The framing rules written out plainly, as the reference for take_record.
std::vector<Record> reference_records(std::string_view input, RecordFraming framing) {
    std::vector<Record> out;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t lf = input.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? input.size() : lf;
        std::string_view r = input.substr(pos, end - pos);
        if (framing == RecordFraming::whole_record) {
            if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
        } else {
            while (!r.empty() && r.back() == '\r')
                r.remove_suffix(1);
        }
        if (r == "\x1a") break;
        out.push_back(Record{std::string(r), static_cast<std::int64_t>(pos)});
        pos = lf == std::string_view::npos ? input.size() : lf + 1;
    }
    return out;
}

std::size_t g_read_limit = 1;

ssize_t short_read(int fd, void* buffer, std::size_t size) {
    return platform::real_system_calls().read(fd, buffer,
                                              size < g_read_limit ? size : g_read_limit);
}

// take_record over a file holding `input`, with system reads of at most `read_limit` bytes.
void check_framing(std::string_view input, RecordFraming framing, std::size_t read_limit) {
    const int fd = ::memfd_create("free_form_fuzz", 0);
    check(fd >= 0);
    check(::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()));
    check(::lseek(fd, 0, SEEK_SET) == 0);

    const std::vector<Record> expected = reference_records(input, framing);
    g_read_limit = read_limit;
    platform::system_calls().read = short_read;
    {
        Unit unit;
        unit.number = 12;
        unit.handle = fd;
        unit.connected = true;
        for (std::size_t i = 0;; ++i) {
            std::string_view record;
            int os_code = -1;
            const int error = take_record(unit, framing, record, os_code);
            if (error != 0) {
                check(error == 24 && i == expected.size() && os_code == 0);
                break;
            }
            check(i < expected.size() && record == expected[i].text);
            check(unit.record_start == expected[i].offset);
        }
        std::string_view record;
        int os_code = 0;
        check(take_record(unit, framing, record, os_code) == 24);  // and it stays at its end
    }
    platform::system_calls() = platform::real_system_calls();
    ::close(fd);
}

// The decimal token rewritten with an E exponent, read by from_chars: an independent reference
// for the scanner's own rewriting of D, Q and letterless exponents.
void check_decimal_conversion(std::string_view text) {
    NumberToken token;
    if (!scan_number(text, token) || token.form != NumberToken::Form::decimal ||
        token.empty_exponent)
        return;
    std::string plain;
    std::size_t i = text[0] == '+' ? 1 : 0;
    for (; i < token.length; ++i) {
        const char c = text[i];
        const bool letter = c == 'd' || c == 'D' || c == 'q' || c == 'Q' || c == 'e' || c == 'E';
        if (letter) {
            plain += 'e';
        } else if ((c == '+' || c == '-') && i > 0 && plain.back() != 'e') {
            plain += 'e';
            plain += c;
        } else {
            plain += c;
        }
    }
    double reference = 0;
    const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), reference);
    check(r.ptr == plain.data() + plain.size());
    constexpr double UNTOUCHED = -123.25;
    double value = UNTOUCHED;
    const std::errc error = convert_double(text, token, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow is an error that leaves the value as it was, underflow a zero with the
        // token's sign.
        check((error == std::errc::result_out_of_range && value == UNTOUCHED) ||
              (error == std::errc{} && value == 0 && std::signbit(value) == token.negative));
        return;
    }
    check(error == std::errc{});
    if (std::abs(reference) == std::numeric_limits<double>::denorm_min()) {
        check(value == reference || value == 0);  // values below 2^-1074 become zero
        return;
    }
    check(std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(reference));
}

// One item with room for every kind; untouched items keep a recognisable filling.
struct Slot {
    FreeItem::Kind kind = FreeItem::Kind::integer;
    std::size_t capacity = 0;
    char text[200];
    std::int32_t integer = 0x5a5a5a5a;
    double real = -123.25;
    Slot() { std::memset(text, 0x7f, sizeof text); }
    FreeItem item() {
        switch (kind) {
            case FreeItem::Kind::text:
                return text_target(text, capacity);
            case FreeItem::Kind::integer:
                return integer_target(integer);
            case FreeItem::Kind::real:
                return real_target(real);
        }
        return integer_target(integer);
    }
    bool untouched() const {
        Slot fresh;
        return integer == fresh.integer &&
               std::bit_cast<std::uint64_t>(real) == std::bit_cast<std::uint64_t>(fresh.real) &&
               std::memcmp(text, fresh.text, sizeof text) == 0;
    }
    bool same(const Slot& o) const {
        return integer == o.integer &&
               std::bit_cast<std::uint64_t>(real) == std::bit_cast<std::uint64_t>(o.real) &&
               std::memcmp(text, o.text, sizeof text) == 0;
    }
};

char g_token[TOKEN_LIMIT + 1];

using ScanFunction = ScanStep (*)(FreeFormScanner&, const FreeItem&, int&);

// What a statement did besides its items: the records it took and the items it gave a value.
struct StatementTrace {
    std::size_t records = 0;
    std::size_t assigned = 0;
};

// Runs one statement item by item with `scan` and checks what a failure leaves behind.
int run_statement(ScanFunction scan, ScanMode mode, const std::vector<std::string_view>& records,
                  std::vector<Slot>& slots, StatementTrace* trace = nullptr) {
    if (records.empty()) return 24;
    FreeFormScanner scanner;
    start_scan(scanner, mode, g_token, records[0]);
    std::size_t next = 1;
    std::size_t changed = 0;  // items that no longer hold their filling
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const FreeItem item = slots[k].item();
        for (;;) {
            int error = 0;
            const ScanStep step = scan(scanner, item, error);
            if (step == ScanStep::done) break;
            if (step == ScanStep::need_record && mode == ScanMode::unit && next < records.size()) {
                next_record(scanner, records[next++]);
                continue;
            }
            if (step == ScanStep::need_record) error = end_of_input_error(scanner);
            check(error == 24 || error == 59 || error == 64);
            for (std::size_t later = k + 1; later < slots.size(); ++later) {
                check(slots[later].untouched());
            }
            return error;
        }
        if (slots[k].kind == FreeItem::Kind::text && !slots[k].untouched()) {
            // A text item is filled to its capacity and nothing beyond it is written.
            for (std::size_t c = slots[k].capacity; c < sizeof slots[k].text; ++c) {
                check(slots[k].text[c] == 0x7f);
            }
        }
        // An item counts as given a value at most once, and every item that changed counts.
        if (!slots[k].untouched()) ++changed;
        check(changed <= scanner.assigned && scanner.assigned <= k + 1);
    }
    if (trace != nullptr) *trace = {next, scanner.assigned};
    return 0;
}

constexpr std::size_t READ_LIMITS[] = {1, 2, 3, 5, 17, 4096, 65536, 1 << 20};
constexpr std::size_t CAPACITIES[] = {1, 2, 8, 80, 200};

}  // namespace

void run_free_form_case(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const std::uint8_t flags = data[0];
    const ScanMode mode = (flags & 1) ? ScanMode::text_value : ScanMode::unit;
    const RecordFraming framing =
        (flags & 2) ? RecordFraming::whole_record : RecordFraming::free_form;
    const std::size_t read_limit = READ_LIMITS[(flags >> 2) & 7];
    const std::size_t item_count = data[1] % 9;
    if (size < 2 + item_count) return;
    std::vector<Slot> slots(item_count);
    for (std::size_t k = 0; k < item_count; ++k) {
        const std::uint8_t b = data[2 + k];
        slots[k].kind = static_cast<FreeItem::Kind>(b % 3);
        slots[k].capacity = CAPACITIES[(b / 3) % 5];
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 2 + item_count,
                                 size - 2 - item_count);

    check_framing(input, framing, read_limit);
    check_decimal_conversion(input);

    std::vector<std::string> texts;
    std::vector<std::string_view> records;
    if (mode == ScanMode::text_value) {
        records.push_back(input);
    } else {
        for (const Record& r : reference_records(input, RecordFraming::free_form)) {
            texts.push_back(r.text);
        }
        records.assign(texts.begin(), texts.end());
    }
    StatementTrace trace;
    const int error = run_statement(scan_item, mode, records, slots, &trace);

    // A statement on a unit that took one record and gave every item a value gives the same
    // values whatever the items held before: what a unit keeps to give again for the same bytes.
    if (error == 0 && mode == ScanMode::unit && trace.records == 1 &&
        trace.assigned == slots.size()) {
        std::vector<Slot> other(slots.size());
        for (std::size_t k = 0; k < slots.size(); ++k) {
            other[k].kind = slots[k].kind;
            other[k].capacity = slots[k].capacity;
            std::memset(other[k].text, 0x01, other[k].capacity);  // beyond it, the usual filling
            other[k].integer = -7;
            other[k].real = 0.5;
        }
        check(run_statement(scan_item, mode, records, other) == 0);
        for (std::size_t k = 0; k < slots.size(); ++k) {
            const Slot& a = slots[k];
            const Slot& b = other[k];
            switch (a.kind) {
                case FreeItem::Kind::text:
                    check(std::memcmp(a.text, b.text, a.capacity) == 0);
                    break;
                case FreeItem::Kind::integer:
                    check(a.integer == b.integer);
                    break;
                case FreeItem::Kind::real:
                    check(std::bit_cast<std::uint64_t>(a.real) ==
                          std::bit_cast<std::uint64_t>(b.real));
                    break;
            }
        }
    }

    // The general path alone, without scan_item's shortcuts: the same result, item for item.
    std::vector<Slot> general(slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
        general[k].kind = slots[k].kind;
        general[k].capacity = slots[k].capacity;
    }
    check(run_statement(scan_item_general, mode, records, general) == error);
    for (std::size_t k = 0; k < slots.size(); ++k)
        check(general[k].same(slots[k]));

    // The whole statement again through scan_records, on fresh items and the reused token buffer:
    // the same result, item for item.
    std::vector<Slot> again(slots.size());
    std::vector<FreeItem> items;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        again[k].kind = slots[k].kind;
        again[k].capacity = slots[k].capacity;
        items.push_back(again[k].item());
    }
    std::size_t used = 0;
    check(scan_records(mode, records, items, g_token, used) == error);
    check(used <= records.size());
    for (std::size_t k = 0; k < slots.size(); ++k)
        check(again[k].same(slots[k]));
}

}  // namespace kivron::fuzz
