// Element texts read as atomic numbers, and the covalent radii behind the contact and bond rules.
#include "measure/elements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace kivron {
namespace {

TEST(Elements, ElementTextsNameTheirElement) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> z;
    };
    const Case cases[] = {
        {"H", 1},
        {"h", 1},
        {"C", 6},
        {"Cl", 17},
        {"CL", 17},
        {"cl", 17},
        {"C1", 6},
        {"H_a", 1},
        {"O-2", 8},
        {"Cm", 96},
        {"6", 6},
        {"96", 96},
        {"Xx", {}},
        {"", {}},
        {"0", {}},
        {"97", {}},
        {"6a", {}},
        {"Cla", {}},
        {"C.", {}},
        {"-1", {}},
        {"J", {}},
        {"Bk", {}},
        {"99999999999", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(atomic_number(c.text), c.z) << c.text;
}

TEST(Elements, SymbolsAndRadii) {
    EXPECT_EQ(element_symbol(1), "H");
    EXPECT_EQ(element_symbol(17), "Cl");
    EXPECT_EQ(element_symbol(96), "Cm");
    EXPECT_EQ(element_symbol(0), "");
    EXPECT_EQ(element_symbol(97), "");
    // Every symbol reads back as its own atomic number.
    for (std::uint32_t z = 1; z <= 96; ++z)
        EXPECT_EQ(atomic_number(element_symbol(z)), z);
    EXPECT_DOUBLE_EQ(*covalent_radius(1), 0.31);
    EXPECT_DOUBLE_EQ(*covalent_radius("C"), 0.76);
    EXPECT_DOUBLE_EQ(*covalent_radius("n"), 0.71);
    EXPECT_DOUBLE_EQ(*covalent_radius("Fe"), 1.32);
    EXPECT_DOUBLE_EQ(*covalent_radius("Cm"), 1.69);
    EXPECT_FALSE(covalent_radius("Xx"));
    EXPECT_FALSE(covalent_radius(0u));
}

}  // namespace
}  // namespace kivron
