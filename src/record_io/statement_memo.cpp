// The memo of a unit's free-form statements: kept entries, their replay and their keeping.
#include "record_io/statement_memo.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "record_io/text_field.h"  // trimmed_length

namespace kivron {

namespace {

// An entry: this head, the items' shapes (one 32-bit word each), the record's bytes, then each
// item's value as the scan left it in the item: for a text item the length of its text without
// the trailing blanks (32 bits) and that text, the rest of its capacity being blanks; 4 bytes of
// an integer, 8 of a real. Entries are unaligned; every field is copied in and out. The words are
// 32 bits because nothing kept is longer than the memo's limit, and a small entry keeps less of
// the memo streaming through the caches on every pass over a file.
struct EntryHead {
    std::uint32_t size;  // the whole entry
    std::uint32_t record_size;
    std::uint32_t item_count;
};
static_assert(STATEMENT_MEMO_LIMIT <= std::size_t{1} << 29);  // a capacity's shape fits 32 bits

// The item's kind and capacity in one word (no object is 2^62 bytes long). Only an item within the
// memo's limit is kept, so a kept shape fits its 32 bits; an item beyond it matches none.
std::uint64_t shape_of(const FreeItem& item) {
    return static_cast<std::uint64_t>(item.kind) | static_cast<std::uint64_t>(item.capacity) << 2;
}

// The most room an item's value takes in an entry.
std::size_t value_room(const FreeItem& item) {
    switch (item.kind) {
        case FreeItem::Kind::text:
            return sizeof(std::uint32_t) + item.capacity;
        case FreeItem::Kind::integer:
            return sizeof(std::int32_t);
        case FreeItem::Kind::real:
            return sizeof(double);
    }
    return 0;
}

// The log holds this many initialized bytes after its last entry (within its capacity), so that
// a kept text of up to that many characters is read as one word, whatever follows it.
constexpr std::size_t LOG_TAIL = 8;
constexpr std::uint64_t EIGHT_BLANKS = 0x2020202020202020ULL;

// Gives the item the value at `value`; returns the end of the value.
[[gnu::always_inline]] inline const char* give_value(const FreeItem& item, const char* value) {
    switch (item.kind) {
        case FreeItem::Kind::text: {
            std::uint32_t length;
            std::memcpy(&length, value, sizeof length);
            value += sizeof length;
            char* const target = item.target.text;
            if (std::endian::native == std::endian::little && length <= 8 && item.capacity >= 8) {
                // The common short text (an element): its word with blanks after its characters
                // in one store, then the rest of the field blank.
                std::uint64_t word;
                std::memcpy(&word, value, sizeof word);
                if (length < 8) {
                    const std::uint64_t kept_bytes = (std::uint64_t{1} << (8 * length)) - 1;
                    word = (word & kept_bytes) | (EIGHT_BLANKS & ~kept_bytes);
                }
                std::memcpy(target, &word, sizeof word);
                std::memset(target + 8, ' ', item.capacity - 8);
                return value + length;
            }
            std::memcpy(target, value, length);
            std::memset(target + length, ' ', item.capacity - length);
            return value + length;
        }
        case FreeItem::Kind::integer:
            std::memcpy(item.target.integer, value, sizeof(std::int32_t));
            return value + sizeof(std::int32_t);
        case FreeItem::Kind::real:
            std::memcpy(item.target.real, value, sizeof(double));
            return value + sizeof(double);
    }
    return value;
}

// The memo and a unit's input are read front to back, one entry and one line per statement, with
// the statement's system calls in between: asking for the bytes of the next entries and lines a
// statement ahead keeps the pass from waiting on memory for each of them.
constexpr std::size_t PREFETCH_AHEAD = 256;

inline void prefetch_ahead(const char* at, std::size_t left) {
#if defined(__GNUC__) || defined(__clang__)
    // Near the end the bytes at `at` are asked for instead, so that no address leaves the buffer;
    // the prefetches are not behind a branch, which the compiler would drop with them.
    const bool far = left > PREFETCH_AHEAD + 64;
    __builtin_prefetch(at + (far ? PREFETCH_AHEAD : 0));
    __builtin_prefetch(at + (far ? PREFETCH_AHEAD + 64 : 0));
#else
    (void)at;
    (void)left;
#endif
}

// What follows the cursor was kept for other statements or other bytes: the memo ends there.
bool miss(StatementMemo& memo) {
    memo.log.size = memo.cursor;
    return false;
}

}  // namespace

void clear_statement_memo(StatementMemo& memo) {
    memo.log.size = 0;
    memo.cursor = 0;
}

void restart_statement_memo(StatementMemo& memo) {
    memo.cursor = 0;
}

bool replay_statement(StatementMemo& memo, std::span<const FreeItem> items,
                      std::string_view record) {
    const char* const entry = memo.log.data + memo.cursor;
    EntryHead head;
    if (memo.log.size - memo.cursor < sizeof head) return miss(memo);
    std::memcpy(&head, entry, sizeof head);
    if (head.record_size != record.size() || head.item_count != items.size()) return miss(memo);
    const char* at = entry + sizeof head;
    for (const FreeItem& item : items) {
        std::uint32_t shape;
        std::memcpy(&shape, at, sizeof shape);
        if (shape != shape_of(item)) return miss(memo);
        at += sizeof shape;
    }
    if (std::memcmp(at, record.data(), record.size()) != 0) return miss(memo);
    at += record.size();
    for (const FreeItem& item : items)
        at = give_value(item, at);
    memo.cursor += head.size;
    return true;
}

std::size_t replay_from_input(StatementMemo& memo, std::span<const FreeItem> items,
                              const char* input, std::size_t available) {
    const char* const entry = memo.log.data + memo.cursor;
    EntryHead head;
    if (memo.log.size - memo.cursor < sizeof head) return 0;
    prefetch_ahead(entry, memo.log.size - memo.cursor);
    prefetch_ahead(input, available);
    std::memcpy(&head, entry, sizeof head);
    // The kept record ends in no carriage return (cutting it removed them) and holds no line
    // feed, so equal bytes followed by a line end are exactly the record a cut would give.
    std::size_t end = head.record_size;
    if (head.item_count != items.size() || available <= end) return 0;
    while (input[end] == '\r') {
        if (++end == available) return 0;
    }
    if (input[end] != '\n') return 0;
    const char* at = entry + sizeof head;
    for (const FreeItem& item : items) {
        std::uint32_t shape;
        std::memcpy(&shape, at, sizeof shape);
        if (shape != shape_of(item)) return 0;
        at += sizeof shape;
    }
    if (std::memcmp(at, input, head.record_size) != 0) return 0;
    at += head.record_size;
    for (const FreeItem& item : items)
        at = give_value(item, at);
    memo.cursor += head.size;
    return end + 1;
}

bool begin_keeping(StatementMemo& memo, std::span<const FreeItem> items, std::string_view record) {
    // Every size below is bounded by the memo's limit before it is added, so none overflows.
    std::size_t size = sizeof(EntryHead);
    if (items.size() > STATEMENT_MEMO_LIMIT / sizeof(std::uint32_t) ||
        record.size() > STATEMENT_MEMO_LIMIT)
        return false;
    size += items.size() * sizeof(std::uint32_t) + record.size();
    for (const FreeItem& item : items) {
        if (item.capacity > STATEMENT_MEMO_LIMIT) return false;
        size += value_room(item);
    }
    memo.log.size = memo.cursor;
    if (size > STATEMENT_MEMO_LIMIT - memo.cursor ||
        !memo.log.reserve(memo.cursor + size + LOG_TAIL))
        return false;
    char* entry = memo.log.data + memo.cursor;
    const EntryHead head{static_cast<std::uint32_t>(size),
                         static_cast<std::uint32_t>(record.size()),
                         static_cast<std::uint32_t>(items.size())};
    std::memcpy(entry, &head, sizeof head);
    char* at = entry + sizeof head;
    for (const FreeItem& item : items) {
        const auto shape = static_cast<std::uint32_t>(shape_of(item));
        std::memcpy(at, &shape, sizeof shape);
        at += sizeof shape;
    }
    if (!record.empty()) std::memcpy(at, record.data(), record.size());
    memo.keep_at = static_cast<std::size_t>(at - memo.log.data) + record.size();
    return true;
}

void keep_value(StatementMemo& memo, const FreeItem& item) {
    char* at = memo.log.data + memo.keep_at;
    switch (item.kind) {
        case FreeItem::Kind::text: {
            // Below the capacity bound of begin_keeping, so the length fits its 32 bits.
            const auto length = static_cast<std::uint32_t>(
                trimmed_length(std::string_view(item.target.text, item.capacity)));
            std::memcpy(at, &length, sizeof length);
            std::memcpy(at + sizeof length, item.target.text, length);
            memo.keep_at += sizeof length + length;
            return;
        }
        case FreeItem::Kind::integer:
            std::memcpy(at, item.target.integer, sizeof(std::int32_t));
            memo.keep_at += sizeof(std::int32_t);
            return;
        case FreeItem::Kind::real:
            std::memcpy(at, item.target.real, sizeof(double));
            memo.keep_at += sizeof(double);
            return;
    }
}

void finish_keeping(StatementMemo& memo) {
    // The entry's size is known now that its texts are.
    const auto size = static_cast<std::uint32_t>(memo.keep_at - memo.cursor);
    std::memcpy(memo.log.data + memo.cursor, &size, sizeof size);
    std::memset(memo.log.data + memo.keep_at, 0, LOG_TAIL);
    memo.log.size = memo.keep_at;
    memo.cursor = memo.keep_at;
}

}  // namespace kivron
