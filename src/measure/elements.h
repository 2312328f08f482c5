// Elements named by the atom records' element texts, and their covalent radii.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivron {

// The atomic number that an element text names: a symbol in any letter case ("C", "cl", "CL"),
// optionally followed by a label that some programs add, starting with a digit, '_' or '-'
// ("C1", "H_a", "O-2"),
// or the atomic number itself ("6"). Nothing for a text that names no element of 1 to 96.
std::optional<std::uint32_t> atomic_number(std::string_view element_text);

// The element's symbol in its usual letter case ("Cl"); an empty text outside 1 to 96.
std::string_view element_symbol(std::uint32_t atomic_number);

// Single-bond covalent radius in Angstrom (Cordero et al., Dalton Trans. 2008, 2832: carbon
// sp3, manganese, iron and cobalt low spin); nothing for an element outside 1 to 96.
std::optional<double> covalent_radius(std::uint32_t atomic_number);

// The same for an element text, as atomic_number reads it.
std::optional<double> covalent_radius(std::string_view element_text);

}  // namespace kivron
