// Record output: free-form records of one value, free-form output into a TextField, and records
// made through fixed layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "record_io/text_field.h"

namespace kivron {

enum class LayoutKind : std::uint8_t { literal, blank, new_record, integer, fixed_point, text };

struct LayoutItem {
    LayoutKind kind;
    int width = 0;               // blank: columns skipped; integer and fixed_point: field width
    int decimals = 0;            // fixed_point
    int repeat = 1;              // fixed_point: consecutive fields
    std::string_view text = {};  // literal
};

constexpr LayoutItem literal_item(std::string_view text) {
    return {LayoutKind::literal, 0, 0, 1, text};
}
constexpr LayoutItem blank_item(int columns) {
    return {LayoutKind::blank, columns, 0, 1, {}};
}
constexpr LayoutItem new_record_item() {
    return {LayoutKind::new_record, 0, 0, 1, {}};
}
constexpr LayoutItem integer_item(int width) {
    return {LayoutKind::integer, width, 0, 1, {}};
}
constexpr LayoutItem fixed_item(int width, int decimals, int repeat) {
    return {LayoutKind::fixed_point, width, decimals, repeat, {}};
}
constexpr LayoutItem text_item() {
    return {LayoutKind::text, 0, 0, 1, {}};
}

using FixedLayout = std::span<const LayoutItem>;

// One value for a data field of a layout.
struct FieldValue {
    enum class Kind : std::uint8_t { integer, real, text } kind;
    std::int32_t i = 0;
    double d = 0.0;
    std::string_view t = {};

    FieldValue(std::int32_t v) : kind(Kind::integer), i(v) {}
    FieldValue(double v) : kind(Kind::real), d(v) {}
    FieldValue(std::string_view v) : kind(Kind::text), t(v) {}
    FieldValue(const char* v) : kind(Kind::text), t(v) {}
};

inline constexpr LayoutItem TEXT_ITEMS[] = {text_item()};
inline constexpr FixedLayout TEXT_LAYOUT{TEXT_ITEMS};

// Free-form output of no item (the record " "), one integer, or one text.
void write_free(std::int32_t unit);
void write_free(std::int32_t unit, std::int32_t value);
void write_free(std::int32_t unit, std::string_view text);

// Free-form output of one integer into a text field: all blanks, then the integer right-aligned
// in positions 1 to 12.
void write_free_text(char* field, std::size_t capacity, std::int32_t value);
template <std::size_t N>
void write_free_text(TextField<N>& field, std::int32_t value) {
    write_free_text(field.chars, N, value);
}

// Writes the records of `layout` with `values` for its data fields, in order: one record, and
// one more for each new-record mark. A value too wide for its field gives asterisks and nothing
// else. A data field left without a value, or given one of another kind, is written as asterisks
// (integer and fixed-point fields) or as nothing (whole-text field); extra values are ignored.
void write_fixed(std::int32_t unit, FixedLayout layout, std::initializer_list<FieldValue> values);
void write_fixed(std::int32_t unit, FixedLayout layout, std::span<const FieldValue> values);

// write_fixed to each unit in turn, record by record, the records being built only once: each
// record goes to the first unit, then to the next, before the layout goes on.
void write_fixed_each(std::span<const std::int32_t> units, FixedLayout layout,
                      std::span<const FieldValue> values);
inline void write_fixed_each(std::initializer_list<std::int32_t> units, FixedLayout layout,
                             std::initializer_list<FieldValue> values) {
    write_fixed_each(std::span<const std::int32_t>(units.begin(), units.size()), layout,
                     std::span<const FieldValue>(values.begin(), values.size()));
}

}  // namespace kivron
