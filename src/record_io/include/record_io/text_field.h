// TextField: a text value of fixed capacity, blank-padded on the right, and its operations.
//
// The blank is character 32 only: tabs and NULs are ordinary characters everywhere here.
// Positions are 1-based, as the run's texts count columns.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace kivron {

template <std::size_t N>
struct TextField {
    static constexpr std::size_t capacity = N;
    char chars[N];

    TextField() { std::memset(chars, ' ', N); }
    explicit TextField(std::string_view text) { assign(text); }

    // Copies min(N, length) characters and pads the rest with blanks; a longer text is cut.
    void assign(std::string_view text) {
        const std::size_t n = text.size() < N ? text.size() : N;
        if (n > 0) std::memcpy(chars, text.data(), n);
        std::memset(chars + n, ' ', N - n);
    }

    std::string_view view() const { return std::string_view(chars, N); }
};

// The length without trailing blanks; 0 for an all-blank text.
inline std::size_t trimmed_length(std::string_view text) {
    constexpr std::uint64_t BLANKS = 0x2020202020202020ULL;
    std::size_t n = text.size();
    // Sixteen columns at a time while they are all blank (most of a field is its padding), then
    // the last non-blank column of the last eight from the highest non-zero byte of their
    // difference from blanks.
    while (n >= 16) {
        std::uint64_t low, high;
        std::memcpy(&low, text.data() + n - 16, 8);
        std::memcpy(&high, text.data() + n - 8, 8);
        if (((low ^ BLANKS) | (high ^ BLANKS)) != 0) break;
        n -= 16;
    }
    if constexpr (std::endian::native == std::endian::little) {
        while (n >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + n - 8, 8);
            const std::uint64_t differ = word ^ BLANKS;
            if (differ != 0) return n - static_cast<std::size_t>(std::countl_zero(differ) / 8);
            n -= 8;
        }
    }
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return n;
}

// The text without its trailing blanks.
inline std::string_view trimmed(std::string_view text) {
    return text.substr(0, trimmed_length(text));
}

// Compares two texts as if the shorter were extended with blanks.
inline bool equals(std::string_view a, std::string_view b) {
    return trimmed(a) == trimmed(b);
}

// Position (1-based) of the first occurrence of `what`, 0 when there is none.
inline std::size_t index_of(std::string_view text, std::string_view what) {
    const std::size_t p = text.find(what);
    return p == std::string_view::npos ? 0 : p + 1;
}

// Characters i..j (1-based, inclusive); empty when j < i.
inline std::string_view substring(std::string_view text, std::size_t i, std::size_t j) {
    if (j < i || i == 0) return std::string_view();
    return text.substr(i - 1, j - i + 1);
}

template <std::size_t N>
std::size_t trimmed_length(const TextField<N>& f) {
    return trimmed_length(f.view());
}

template <std::size_t N>
std::string_view trimmed(const TextField<N>& f) {
    return trimmed(f.view());
}

template <std::size_t N>
bool equals(const TextField<N>& a, std::string_view b) {
    return equals(a.view(), b);
}

template <std::size_t N>
std::size_t index_of(const TextField<N>& f, std::string_view what) {
    return index_of(f.view(), what);
}

template <std::size_t N>
std::string_view substring(const TextField<N>& f, std::size_t i, std::size_t j) {
    return substring(f.view(), i, j);
}

// Removes the leading blanks and appends as many blanks; the capacity is unchanged.
template <std::size_t N>
void left_adjust(TextField<N>& f) {
    std::size_t lead = 0;
    while (lead < N && f.chars[lead] == ' ')
        ++lead;
    if (lead == 0 || lead == N) return;
    std::memmove(f.chars, f.chars + lead, N - lead);
    std::memset(f.chars + (N - lead), ' ', lead);
}

// Joins the parts left to right into `dst`, blank-padded or cut at its capacity.
template <std::size_t N>
void concat(TextField<N>& dst, std::initializer_list<std::string_view> parts) {
    std::size_t at = 0;
    for (std::string_view part : parts) {
        const std::size_t room = N - at;
        const std::size_t n = part.size() < room ? part.size() : room;
        std::memmove(dst.chars + at, part.data(), n);
        at += n;
    }
    std::memset(dst.chars + at, ' ', N - at);
}

}  // namespace kivron
