// Record output: free-form records, free-form output into a TextField, fixed layouts.
// (Being built: the field rules are not in place yet.)
#include "record_io/output.h"

namespace kivron {

void write_free(std::int32_t) {}
void write_free(std::int32_t, std::int32_t) {}
void write_free(std::int32_t, std::string_view) {}
void write_free_text(char*, std::size_t, std::int32_t) {}
void write_fixed(std::int32_t unit, FixedLayout layout, std::initializer_list<FieldValue> values) {
    write_fixed(unit, layout, std::span<const FieldValue>(values.begin(), values.size()));
}
void write_fixed(std::int32_t, FixedLayout, std::span<const FieldValue>) {}

}  // namespace kivron
