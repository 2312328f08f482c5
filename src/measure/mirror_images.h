// Mirror images: two structures of the same atoms whose pair distances all agree but that no
// proper rotation superposes, so that a band between them has no distance to follow.
#pragma once

#include <span>

#include "measure/pair_geometry.h"

namespace kivron {

// How closely every atom of one structure must meet its partner in the other after the best
// superposition with a reflection for their pair distances to count as the same (Angstrom):
// each pair distance then agrees within twice this.
inline constexpr double MIRROR_MATCH = 0.05;

// How far some atom must stay from its partner after the best proper superposition for the
// structures to count as not superposable (Angstrom): a structure so nearly achiral that its
// mirror image lies closer to it is no mirror image of consequence.
inline constexpr double MIRROR_APART = 0.2;

// Whether `a` and `b` (the same number of atoms, paired by position, finite coordinates) are
// mirror images: after the best superposition of b's inversion through the origin onto a every
// atom lies within MIRROR_MATCH of its partner, and after the best proper superposition of b onto
// a some atom lies farther than MIRROR_APART. Fewer than four atoms are never mirror images (they
// lie in a plane, and the plane's mirror image is its turn by 180 degrees).
bool are_mirror_images(std::span<const Xyz> a, std::span<const Xyz> b);

}  // namespace kivron
