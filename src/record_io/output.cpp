// Record output: free-form records, free-form output into a TextField, fixed layouts.
//
// Every record is built in its unit's `record` buffer, which grows and is reused from one record
// to the next, and handed over whole by hand_over_record as soon as it is complete.
#include "record_io/output.h"

#include <cstdint>
#include <cstring>

#include "record_io/edit_format.h"
#include "record_io/reports.h"
#include "record_io/statement_lock.h"
#include "record_io/unit_table.h"

namespace kivron {
namespace {

// Columns of a free-form integer: a 32-bit value needs at most 11, so column 1 stays blank.
constexpr int FREE_INTEGER_WIDTH = 12;
// Characters of text per free-form record: the record is a blank and up to 79 characters.
constexpr std::size_t FREE_TEXT_PIECE = 79;

Unit& output_unit(std::int32_t number) {
    if (number == UNIT_CONSOLE_OUT) return console_unit(number);
    if (Unit* u = find_unit(number)) return *u;
    // The run writes only to units it has connected; a write to any other number must not
    // vanish silently, so it is a failed write.
    fail(Report::write_error, number, "");
}

void start_record(Unit& unit) {
    unit.record.size = 0;
}

// Room for `count` characters from column index `at` on (0-based). Columns that a blank field
// skipped before `at` become blanks now that something follows them, and the record then ends
// after the new characters. Writing nothing leaves the record as it is.
// Grows the record for `count` characters from `at` on, or reports that it cannot grow.
[[gnu::noinline]] void grow_record(Unit& unit, std::size_t at, std::size_t count) {
    if (at > SIZE_MAX - 2 || count > SIZE_MAX - 2 - at || !unit.record.reserve(at + count))
        fail(Report::no_memory, unit.number, unit.file_name);
}

[[gnu::always_inline]] inline char* claim(Unit& unit, std::size_t at, std::size_t count) {
    GrowBuffer& record = unit.record;
    if (count == 0) return record.data;
    if (at >= record.capacity || count > record.capacity - at) grow_record(unit, at, count);
    if (at > record.size) std::memset(record.data + record.size, ' ', at - record.size);
    record.size = at + count;
    return record.data + at;
}

void put_text(Unit& unit, std::size_t& at, std::string_view text) {
    if (text.empty()) return;
    std::memcpy(claim(unit, at, text.size()), text.data(), text.size());
    at += text.size();
}

std::size_t columns(int width) {
    return width > 0 ? static_cast<std::size_t>(width) : 0;
}

}  // namespace

void write_free(std::int32_t unit_number) {
    StatementGuard guard;
    Unit& unit = output_unit(unit_number);
    start_record(unit);
    std::size_t at = 0;
    put_text(unit, at, " ");
    hand_over_record(unit);
}

void write_free(std::int32_t unit_number, std::int32_t value) {
    StatementGuard guard;
    Unit& unit = output_unit(unit_number);
    start_record(unit);
    edit_integer(claim(unit, 0, FREE_INTEGER_WIDTH), FREE_INTEGER_WIDTH, value);
    hand_over_record(unit);
}

void write_free(std::int32_t unit_number, std::string_view text) {
    StatementGuard guard;
    Unit& unit = output_unit(unit_number);
    // An empty text is one empty piece: the record " ".
    std::size_t done = 0;
    do {
        const std::string_view piece = text.substr(done, FREE_TEXT_PIECE);
        start_record(unit);
        std::size_t at = 0;
        put_text(unit, at, " ");
        put_text(unit, at, piece);
        hand_over_record(unit);
        done += piece.size();
    } while (done < text.size());
}

void write_free_text(char* field, std::size_t capacity, std::int32_t value) {
    StatementGuard guard;
    std::memset(field, ' ', capacity);
    // A field narrower than the 12 columns gets the integer in all its columns instead, so a
    // value is never cut silently (asterisks when it does not fit).
    const int width = capacity < static_cast<std::size_t>(FREE_INTEGER_WIDTH)
                          ? static_cast<int>(capacity)
                          : FREE_INTEGER_WIDTH;
    edit_integer(field, width, value);
}

void write_fixed(std::int32_t unit, FixedLayout layout, std::initializer_list<FieldValue> values) {
    write_fixed(unit, layout, std::span<const FieldValue>(values.begin(), values.size()));
}

void write_fixed(std::int32_t unit_number, FixedLayout layout, std::span<const FieldValue> values) {
    const std::int32_t units[] = {unit_number};
    write_fixed_each(units, layout, values);
}

void write_fixed_each(std::span<const std::int32_t> unit_numbers, FixedLayout layout,
                      std::span<const FieldValue> values) {
    StatementGuard guard;
    if (unit_numbers.empty()) return;
    // The records are built once, in the first unit's buffer, and each unit is handed their bytes.
    Unit& unit = output_unit(unit_numbers[0]);
    // Every unit is looked up before the first record goes out, so that a unit that is not
    // connected fails the statement before any unit gets a record of it.
    const std::span<const std::int32_t> others = unit_numbers.subspan(1);
    for (std::int32_t number : others)
        (void)output_unit(number);

    const FieldValue* next = values.data();  // the next value to take
    const FieldValue* const last = next + values.size();
    auto take = [&](FieldValue::Kind kind) -> const FieldValue* {
        if (next == last) return nullptr;
        const FieldValue* value = next++;
        return value->kind == kind ? value : nullptr;
    };

    const LayoutItem* item = layout.data();
    const LayoutItem* const end = item + layout.size();
    for (;;) {
        // One record, up to the next new-record mark. Its buffer grows as a field needs room, two
        // columns beyond the field kept for the line end.
        const LayoutItem* stop = item;
        while (stop != end && stop->kind != LayoutKind::new_record)
            ++stop;
        GrowBuffer& record = unit.record;
        std::size_t at = 0;    // column index of the position
        std::size_t size = 0;  // the record ends here: blanks skipped at its end are not part of it
        auto place = [&](std::size_t count) {
            if (at >= record.capacity || count + 2 > record.capacity - at)
                grow_record(unit, at, count + 2);
            if (at > size) std::memset(record.data + size, ' ', at - size);
            char* out = record.data + at;
            at += count;
            size = at;
            return out;
        };
        for (; item != stop; ++item) {
            switch (item->kind) {
                case LayoutKind::literal:
                    if (!item->text.empty())
                        std::memcpy(place(item->text.size()), item->text.data(), item->text.size());
                    break;
                case LayoutKind::blank:
                    at += columns(item->width);
                    break;
                case LayoutKind::integer: {
                    const std::size_t w = columns(item->width);
                    const FieldValue* v = take(FieldValue::Kind::integer);
                    if (w == 0) break;
                    char* out = place(w);
                    if (v != nullptr) {
                        edit_integer(out, item->width, v->i);
                    } else {
                        std::memset(out, '*', w);
                    }
                    break;
                }
                case LayoutKind::fixed_point: {
                    const std::size_t w = columns(item->width);
                    for (int k = 0; k < item->repeat; ++k) {
                        const FieldValue* v = take(FieldValue::Kind::real);
                        if (w == 0) continue;
                        char* out = place(w);
                        if (v != nullptr) {
                            edit_fixed(out, item->width, item->decimals, v->d);
                        } else {
                            std::memset(out, '*', w);
                        }
                    }
                    break;
                }
                case LayoutKind::text: {
                    const FieldValue* v = take(FieldValue::Kind::text);
                    if (v != nullptr && !v->t.empty())
                        std::memcpy(place(v->t.size()), v->t.data(), v->t.size());
                    break;
                }
                case LayoutKind::new_record:
                    break;
            }
        }
        if (size + 2 > record.capacity) grow_record(unit, size, 2);
        char* const data = record.data;
        data[size++] = '\r';
        data[size++] = '\n';
        record.size = 0;
        hand_over_line(unit, data, size);
        for (std::int32_t number : others)
            hand_over_line(output_unit(number), data, size);
        if (item == end) return;
        ++item;  // past the new-record mark
    }
}

}  // namespace kivron
