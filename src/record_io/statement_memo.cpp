// The memo of a unit's free-form statements: kept entries, their replay and their keeping.
#include "record_io/statement_memo.h"

#include <cstdint>
#include <cstring>

namespace kivron {

namespace {

// An entry: this head, the items' shapes (one 32-bit word each), the record's bytes, then each
// item's value as the scan left it in the item (a text item's whole capacity, 4 bytes of an
// integer, 8 of a real). Entries are unaligned; every field is copied in and out.
struct EntryHead {
    std::uint32_t size;  // the whole entry
    std::uint32_t record_size;
    std::uint32_t item_count;
};

constexpr std::uint32_t NO_SHAPE = 0xFFFFFFFFu;  // kind 3 does not exist: matches no kept shape
constexpr std::size_t CAPACITY_BOUND = std::size_t{1} << 28;

// The item's kind and capacity in one word.
std::uint32_t shape_of(const FreeItem& item) {
    if (item.capacity >= CAPACITY_BOUND) return NO_SHAPE;
    return static_cast<std::uint32_t>(item.kind) | static_cast<std::uint32_t>(item.capacity) << 2;
}

std::size_t value_size(const FreeItem& item) {
    switch (item.kind) {
        case FreeItem::Kind::text:
            return item.capacity;
        case FreeItem::Kind::integer:
            return sizeof(std::int32_t);
        case FreeItem::Kind::real:
            return sizeof(double);
    }
    return 0;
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
    if (memo.log.size - memo.cursor >= sizeof(EntryHead)) {
        const char* entry = memo.log.data + memo.cursor;
        EntryHead head;
        std::memcpy(&head, entry, sizeof head);
        if (head.record_size == record.size() && head.item_count == items.size()) {
            const char* shapes = entry + sizeof head;
            bool same = true;
            for (std::size_t k = 0; k < items.size() && same; ++k) {
                std::uint32_t shape;
                std::memcpy(&shape, shapes + k * sizeof shape, sizeof shape);
                same = shape == shape_of(items[k]);
            }
            const char* kept = shapes + items.size() * sizeof(std::uint32_t);
            if (same && std::memcmp(kept, record.data(), record.size()) == 0) {
                const char* value = kept + record.size();
                for (const FreeItem& item : items) {
                    const std::size_t n = value_size(item);
                    std::memcpy(item.target, value, n);
                    value += n;
                }
                memo.cursor += head.size;
                return true;
            }
        }
    }
    memo.log.size = memo.cursor;
    return false;
}

bool begin_keeping(StatementMemo& memo, std::span<const FreeItem> items, std::string_view record) {
    std::size_t size = sizeof(EntryHead) + items.size() * sizeof(std::uint32_t) + record.size();
    for (const FreeItem& item : items) {
        if (shape_of(item) == NO_SHAPE) return false;
        size += value_size(item);
    }
    memo.log.size = memo.cursor;
    if (size > STATEMENT_MEMO_LIMIT - memo.cursor || !memo.log.reserve(memo.cursor + size))
        return false;
    char* entry = memo.log.data + memo.cursor;
    const EntryHead head{static_cast<std::uint32_t>(size),
                         static_cast<std::uint32_t>(record.size()),
                         static_cast<std::uint32_t>(items.size())};
    std::memcpy(entry, &head, sizeof head);
    char* at = entry + sizeof head;
    for (const FreeItem& item : items) {
        const std::uint32_t shape = shape_of(item);
        std::memcpy(at, &shape, sizeof shape);
        at += sizeof shape;
    }
    if (!record.empty()) std::memcpy(at, record.data(), record.size());
    memo.keep_at = static_cast<std::size_t>(at - memo.log.data) + record.size();
    return true;
}

void keep_value(StatementMemo& memo, const FreeItem& item) {
    const std::size_t n = value_size(item);
    std::memcpy(memo.log.data + memo.keep_at, item.target, n);
    memo.keep_at += n;
}

void finish_keeping(StatementMemo& memo) {
    memo.log.size = memo.keep_at;
    memo.cursor = memo.keep_at;
}

}  // namespace kivron
