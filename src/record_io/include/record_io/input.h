// Record input: whole records, free-form values from a unit or a text value, and the pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "record_io/text_field.h"

namespace kivron {

// One item of a free-form read: of which kind it is and where its value goes. Made by the
// *_target functions below; `target` holds the member that `kind` names.
struct FreeItem {
    enum class Kind : std::uint8_t { text, integer, real };
    union Target {
        char* text;  // `capacity` characters, blank-padded
        std::int32_t* integer;
        double* real;
    };
    Kind kind;
    Target target;
    std::size_t capacity = 0;  // text items: the field's capacity
};

// A text item over `capacity` characters at `chars`.
inline FreeItem text_target(char* chars, std::size_t capacity) {
    return FreeItem{FreeItem::Kind::text, {.text = chars}, capacity};
}
template <std::size_t N>
FreeItem text_target(TextField<N>& field) {
    return text_target(field.chars, N);
}
inline FreeItem integer_target(std::int32_t& value) {
    return FreeItem{FreeItem::Kind::integer, {.integer = &value}};
}
inline FreeItem real_target(double& value) {
    return FreeItem{FreeItem::Kind::real, {.real = &value}};
}

// The next record of the unit into a 200-character field. Without a status result every failure
// is reported; with one, `status` is 0 (read), -1 (end of file) or the failure's number.
void read_line(std::int32_t unit, TextField<200>& field);
void read_line(std::int32_t unit, TextField<200>& field, std::int32_t& status);

// The next record of the unit whole, however long, without its line end: the record that
// read_free with no item consumes, read the way read_line reads it.
void read_record(std::int32_t unit, std::string& record);
// The same statement, its failure not reported: `status` is 0 (read) or the number of the report
// that the statement above would give (24 at the end of the file).
void read_record(std::int32_t unit, std::string& record, std::int32_t& status);

// Free-form input of the items, in order, from the unit's next records. With no item it consumes
// exactly one record.
void read_free(std::int32_t unit, std::span<const FreeItem> items);
inline void read_free(std::int32_t unit, std::initializer_list<FreeItem> items) {
    read_free(unit, std::span<const FreeItem>(items.begin(), items.size()));
}
// The same statement, its failure not reported: `status` is 0 (read) or the number of the report
// that the statement above would give (24 at the end of the file). After a failure the unit's
// position and the items are unspecified.
void read_free(std::int32_t unit, std::span<const FreeItem> items, std::int32_t& status);

// Free-form input of the items from a text value, its only record. Failures are reported on
// UNIT_TEXT_VALUE, "Text Value Read".
void read_free_text(std::string_view text, std::span<const FreeItem> items);
inline void read_free_text(std::string_view text, std::initializer_list<FreeItem> items) {
    read_free_text(text, std::span<const FreeItem>(items.begin(), items.size()));
}
// The same statement, its failure not reported: `status` is 0 (read) or the number of the report
// that the statement above would give. After a failure the items are unspecified.
void read_free_text(std::string_view text, std::span<const FreeItem> items, std::int32_t& status);

// Passes over the records that hold nothing but blanks, tabs and carriage returns (empty records
// included), leaving the unit before the first record that holds anything else, or at the end of
// its input. Nothing is converted and nothing is reported.
void skip_blank_records(std::int32_t unit);

// Waits for one line of console input and discards it.
void pause_for_enter();

}  // namespace kivron
