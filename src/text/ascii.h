// The ASCII character classes and letter cases that the job's readers of names and comment
// records share; bytes outside ASCII pass unchanged, whatever the locale.
#pragma once

namespace kivron {

// A blank inside a record: space, tab, or the carriage return of a CR LF line end.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace kivron
