// The check's rules on contacts that follow the elements: a floor under every contact (a
// fraction of the two atoms' covalent radii), and an atom left far from every other atom at a
// point compared with the given structures at the ends of its pair.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/neighbour_grid.h"

namespace kivron {

// The floor of a contact, as a fraction of the sum of the two atoms' single-bond covalent radii.
// The shortest bonds between main-group atoms are about 0.77 of that sum (N2 1.098 A against
// 1.42 A, CO 1.128 A against 1.42 A), so no bond of a real structure, nor of a straight line
// between two, comes below 0.7 of it; two atoms closer than that are fused, and a quantum
// chemistry program fails or explodes on them.
inline constexpr double CONTACT_FLOOR = 0.7;

// How much farther than at either end of its pair an atom's nearest neighbour may be at a point:
// 0.6 ln 3 A, the lengthening at which Pauling's bond order (n = exp((d0 - d) / 0.6 A)) has
// fallen to a third. An atom shared between a breaking and a forming bond (half a bond each, 0.42
// A longer) stays within it; one that has lost two thirds of its strongest bond is left alone.
inline constexpr double FAR_MARGIN = 0.659167373200866;

// Atoms whose nearest neighbour at an end of the pair lies farther than this are not bonded
// there: leaving them alone at a point is what the given structures show.
inline constexpr double FAR_REFERENCE_MOST = 4.0;

// Per atom, the covalent radius that its element text names; 0 where it names none.
std::vector<double> covalent_radii(std::span<const std::string> element_texts);

// The pair furthest below the floor (the smallest distance / floor), and how many pairs are.
struct FloorContact {
    bool found = false;
    std::uint32_t first = 0, second = 0;  // 0-based, first < second
    double distance = 0;
    double floor = 0;         // CONTACT_FLOOR times the two radii
    std::uint64_t pairs = 0;  // pairs below their floor
};

// Pairs of atoms with known radii closer than their floor, by the minimum image when periodic.
// Coordinates finite.
FloorContact below_floor(std::span<const Xyz> atoms, std::span<const double> radii,
                         const Periodicity& periodicity, NeighbourGrid& grid);

// Per atom, the distance to its nearest neighbour when that is at most `reach`; infinity else.
std::vector<double> nearest_neighbours(std::span<const Xyz> atoms, double reach,
                                       const Periodicity& periodicity, NeighbourGrid& grid);

// Per atom, how far its nearest neighbour may be at a point between two given structures whose
// nearest-neighbour distances are `first` and `second`: the larger plus FAR_MARGIN; 0 (not
// checked) where the larger exceeds FAR_REFERENCE_MOST.
std::vector<double> far_limits(std::span<const double> first, std::span<const double> second);

// The limits of the points of a straight line between `first` and `second`, 0 for every atom
// that the straight line can never leave beyond its limit: at every point of the line one of its
// neighbours within the limit at an end stays within it (as written; the minimum image is never
// longer).
std::vector<double> straight_line_limits(std::span<const Xyz> first, std::span<const Xyz> second,
                                         std::span<const double> limits,
                                         const Periodicity& periodicity, NeighbourGrid& grid);

// The first atom of a point (by its number) that no other atom lies within its limit of, with
// its distance to the nearest, over every atom.
struct FarAtom {
    bool found = false;
    std::uint32_t atom = 0;  // 0-based
    double nearest = 0;      // exact: over every other atom
    double limit = 0;
};

FarAtom far_atom(std::span<const Xyz> atoms, std::span<const double> limits,
                 const Periodicity& periodicity, NeighbourGrid& grid);

// Both rules on one point: the same findings as below_floor and far_atom. `closest`, the point's
// closest contact where it is known (0 where not), spares the searches that it shows empty.
struct PointFindings {
    FloorContact floor;
    FarAtom far;
};
PointFindings point_rules(std::span<const Xyz> atoms, std::span<const double> radii,
                          std::span<const double> limits, const Periodicity& periodicity,
                          NeighbourGrid& grid, double closest = 0);

// The worst point of a band under each rule, and how many points break it.
struct PointContacts {
    FloorContact floor;  // the contact furthest below its floor
    std::int64_t floor_point = 0, floor_points = 0;
    FarAtom far;  // the atom farthest beyond its limit
    std::int64_t far_point = 0, far_points = 0;
};

// Takes in the findings of point `point`; of equal ones the earlier point stays named.
void add_point(PointContacts& band, std::int64_t point, const FloorContact& floor,
               const FarAtom& far);

// The warnings' words: "atoms 1 and 3 are 0.600000 A apart, ..." and "atom 3 is left ...".
std::string floor_words(const FloorContact& floor);
std::string far_words(const FarAtom& far);

// The check's warnings of a band's points ("point 3: ...", `what` naming the points), counted in
// `warnings`; their codes "points-contact-below-floor" and "points-atom-left-far" after
// `code_prefix`.
void warn_of_points(std::int32_t& warnings, std::string_view what, std::string_view code_prefix,
                    const PointContacts& band);

}  // namespace kivron
