// ASCII character tests of the record layer, the same in every locale.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

namespace kivron {

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only A to Z change; every other byte stays as it is.
inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace kivron
