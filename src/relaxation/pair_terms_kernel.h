// The pair terms' arithmetic written once over a vector of lanes (an internal header of
// src/relaxation, included by pair_terms.cpp for SSE2 and by pair_terms_avx2.cpp for AVX2): the
// same correctly rounded operations in the same order in every lane, so any width gives the bits
// of pair_terms_reference. Only intrinsics here: the AVX2 file is compiled for AVX2, and an inline
// function of a common header compiled there could be the one the program keeps.
#pragma once

#include "relaxation/pair_terms.h"

namespace kivron {

// V: a vector type with the lane count V::lanes, operators + - * / over it, and sqrt,
// greater (all-ones lanes where a > b), less, select_and (a where the mask is set, else +0),
// select_not (a where the mask is clear, else +0), either (a | b), load, splat and
// store_out (lanes' push and term into out[m ..]).
template <class V>
void pair_terms_over(const PairFade& fade, PairBlock& b, std::size_t count) {
    const V zero = V::splat(0), one = V::splat(1), two = V::splat(2);
    const V six = V::splat(6), ten = V::splat(10), fifteen = V::splat(15);
    const V minus_two = V::splat(-2), minus_thirty = V::splat(-30);
    const V switch_on = V::splat(fade.switch_on), inverse_width = V::splat(fade.inverse_width);
    for (std::size_t m = 0; m < count; m += V::lanes) {
        const V d2 = V::load(b.d2 + m);
        const V d = sqrt(d2);
        const V inverse2 = one / d2;
        const V inverse = d * inverse2;
        const V weight = inverse2 * inverse2;
        const V e = V::load(b.target + m) - d;
        // z clamped to [0, 1]: z < 0 ? +0 : z, then z > 1 ? 1 : z (a NaN stays).
        V z = (d - switch_on) * inverse_width;
        z = select_not(less(z, zero), z);
        const V above = greater(z, one);
        z = either(select_and(above, one), select_not(above, z));
        const V y = one - z;
        const V faded = one - z * z * z * (ten - fifteen * z + six * z * z);
        const V fade_slope = minus_thirty * z * z * y * y * inverse_width;
        const V term = weight * e * e;
        const V slope =
            faded * (minus_two * weight * e * (d + two * e) * inverse) + fade_slope * term;
        const V c = slope * inverse;
        const V apart = greater(d2, zero);
        V::store_out(b.out + m, select_and(apart, c * V::load(b.rx + m)),
                     select_and(apart, c * V::load(b.ry + m)),
                     select_and(apart, c * V::load(b.rz + m)), select_and(apart, faded * term));
    }
}

}  // namespace kivron
