// The periodic table to curium: symbols and single-bond covalent radii.
#include "measure/elements.h"

#include <array>
#include <charconv>

#include "text/ascii.h"

namespace kivron {
namespace {

struct Element {
    std::string_view symbol;
    double radius;  // Angstrom
};

// Index = atomic number; entry 0 unused.
constexpr std::array<Element, 97> ELEMENTS = {{
    {"", 0},      {"H", 0.31},  {"He", 0.28}, {"Li", 1.28}, {"Be", 0.96}, {"B", 0.84},
    {"C", 0.76},  {"N", 0.71},  {"O", 0.66},  {"F", 0.57},  {"Ne", 0.58}, {"Na", 1.66},
    {"Mg", 1.41}, {"Al", 1.21}, {"Si", 1.11}, {"P", 1.07},  {"S", 1.05},  {"Cl", 1.02},
    {"Ar", 1.06}, {"K", 2.03},  {"Ca", 1.76}, {"Sc", 1.70}, {"Ti", 1.60}, {"V", 1.53},
    {"Cr", 1.39}, {"Mn", 1.39}, {"Fe", 1.32}, {"Co", 1.26}, {"Ni", 1.24}, {"Cu", 1.32},
    {"Zn", 1.22}, {"Ga", 1.22}, {"Ge", 1.20}, {"As", 1.19}, {"Se", 1.20}, {"Br", 1.20},
    {"Kr", 1.16}, {"Rb", 2.20}, {"Sr", 1.95}, {"Y", 1.90},  {"Zr", 1.75}, {"Nb", 1.64},
    {"Mo", 1.54}, {"Tc", 1.47}, {"Ru", 1.46}, {"Rh", 1.42}, {"Pd", 1.39}, {"Ag", 1.45},
    {"Cd", 1.44}, {"In", 1.42}, {"Sn", 1.39}, {"Sb", 1.39}, {"Te", 1.38}, {"I", 1.39},
    {"Xe", 1.40}, {"Cs", 2.44}, {"Ba", 2.15}, {"La", 2.07}, {"Ce", 2.04}, {"Pr", 2.03},
    {"Nd", 2.01}, {"Pm", 1.99}, {"Sm", 1.98}, {"Eu", 1.98}, {"Gd", 1.96}, {"Tb", 1.94},
    {"Dy", 1.92}, {"Ho", 1.92}, {"Er", 1.89}, {"Tm", 1.90}, {"Yb", 1.87}, {"Lu", 1.87},
    {"Hf", 1.75}, {"Ta", 1.70}, {"W", 1.62},  {"Re", 1.51}, {"Os", 1.44}, {"Ir", 1.41},
    {"Pt", 1.36}, {"Au", 1.36}, {"Hg", 1.32}, {"Tl", 1.45}, {"Pb", 1.46}, {"Bi", 1.48},
    {"Po", 1.40}, {"At", 1.50}, {"Rn", 1.50}, {"Fr", 2.60}, {"Ra", 2.21}, {"Ac", 2.15},
    {"Th", 2.06}, {"Pa", 2.00}, {"U", 1.96},  {"Np", 1.90}, {"Pu", 1.87}, {"Am", 1.80},
    {"Cm", 1.69},
}};

constexpr bool is_label(char c) {
    return (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::optional<std::uint32_t> by_symbol(char first, char second) {
    for (std::uint32_t z = 1; z < ELEMENTS.size(); ++z) {
        const std::string_view s = ELEMENTS[z].symbol;
        if (s[0] == first && (s.size() == 1 ? second == '\0' : s[1] == second)) return z;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> atomic_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text[0] >= '0' && text[0] <= '9') {
        std::uint32_t z = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), z);
        if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        if (z == 0 || z >= ELEMENTS.size()) return std::nullopt;
        return z;
    }
    std::size_t letters = 0;
    while (letters < text.size() && is_letter(text[letters]))
        ++letters;
    // A label starts with a digit, '_' or '-' and goes on with letters, digits, '_' or '-'.
    if (letters < text.size() && !is_label(text[letters])) return std::nullopt;
    for (std::size_t i = letters; i < text.size(); ++i)
        if (!is_label(text[i]) && !is_letter(text[i])) return std::nullopt;
    if (letters == 1) return by_symbol(upper(text[0]), '\0');
    if (letters == 2) return by_symbol(upper(text[0]), lower(text[1]));
    return std::nullopt;
}

std::string_view element_symbol(std::uint32_t z) {
    return z >= 1 && z < ELEMENTS.size() ? ELEMENTS[z].symbol : std::string_view{};
}

std::optional<double> covalent_radius(std::uint32_t z) {
    if (z < 1 || z >= ELEMENTS.size()) return std::nullopt;
    return ELEMENTS[z].radius;
}

std::optional<double> covalent_radius(std::string_view text) {
    const auto z = atomic_number(text);
    return z ? covalent_radius(*z) : std::nullopt;
}

}  // namespace kivron
