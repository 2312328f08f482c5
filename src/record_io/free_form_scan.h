// The free-form scanner: the value-list statement over records (separators, nulls, repeat counts,
// the slash, delimited text, records), with no I/O. Numeric tokens are scanned and converted by
// numeric_token.h.
//
// The scanner works on records handed to it one at a time. When it needs a further record to go
// on with an item it says so (ScanStep::need_record) and the caller hands it the next record, or
// ends the statement with end_of_input_error() when there is none. Failures are the run's message
// numbers (59 syntax, 64 conversion, 24 end of input); nothing here reports or reads.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "record_io/input.h"  // FreeItem
#include "record_io/numeric_token.h"

namespace kivron {

// The longest text token; the token buffer holds this many characters and a terminator.
inline constexpr std::size_t TOKEN_LIMIT = 2049;

// Reading from a unit, or from a text value (its only record; a carriage return is an ordinary
// character there, T and F do not start logical tokens for numbers, and .T / .F read as -1 / 0).
enum class ScanMode : std::uint8_t { unit, text_value };

// A value scanned for one item, kept while a repeat count hands it to further items.
struct ScannedToken {
    enum class Class : std::uint8_t { text, number, logical } cls = Class::text;
    const char* data = nullptr;  // in the record, or in the token buffer for delimited text
    std::size_t size = 0;
    NumberToken number;        // Class::number
    std::int32_t logical = 0;  // Class::logical (text values only): -1 or 0
};

enum class ScanStep : std::uint8_t {
    done,         // the item was assigned or left unchanged
    need_record,  // hand the next record over with next_record() and scan the same item again
    failed,       // the statement fails with `error`
};

// The state of one free-form read statement. Nothing in it outlives the statement except the
// token buffer, which belongs to the caller.
struct FreeFormScanner {
    ScanMode mode = ScanMode::unit;
    const char* record = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;

    char* token = nullptr;  // TOKEN_LIMIT + 1 bytes
    std::size_t token_size = 0;
    char open_delimiter = 0;  // a delimited text token that goes on in the next record

    bool passed_value = false;    // something other than blanks and record ends was passed
    bool last_was_comma = false;  // ... and the last such character was a comma
    bool slashed = false;         // a slash ended the statement

    bool repeat_null = false;
    std::uint32_t repeat_left = 0;    // items still to receive the repeated value
    std::uint32_t pending_count = 1;  // repeat count of a delimited token still open
    ScannedToken repeated;

    // Items given a value since the statement started; an item left unchanged (a null value, a
    // slash) is not counted.
    std::size_t assigned = 0;
};

// Starts a statement on its first record. `token_buffer` holds TOKEN_LIMIT + 1 bytes.
void start_scan(FreeFormScanner& scanner, ScanMode mode, char* token_buffer,
                std::string_view first_record);

// Hands over the next record after ScanStep::need_record.
void next_record(FreeFormScanner& scanner, std::string_view record);

// Fills one item (an array element counts as one). On ScanStep::failed `error` is set.
ScanStep scan_item(FreeFormScanner& scanner, const FreeItem& item, int& error);

// scan_item without its shortcut for plain real values: every token takes the general path.
// The same items, failures and positions as scan_item; there for the tests that compare the two.
ScanStep scan_item_general(FreeFormScanner& scanner, const FreeItem& item, int& error);

// True when the record holds nothing but what a unit's statement passes over between values
// (blanks, tabs, carriage returns), or nothing.
bool is_blank_record(std::string_view record);

// The failure when no record is left for the item being scanned: 59 inside a delimited text
// token, 24 otherwise.
int end_of_input_error(const FreeFormScanner& scanner);

// One whole statement over records already cut (carriage returns removed as a unit read would).
// Returns 0 or the failure's number; `records_used` tells how many records it took.
int scan_records(ScanMode mode, std::span<const std::string_view> records,
                 std::span<const FreeItem> items, char* token_buffer, std::size_t& records_used);

}  // namespace kivron
