// The pair potential's terms over a block of pairs: SSE2, two pairs per instruction, and the
// plain reference (pair_terms.h says why the two agree to the bit).
#include "relaxation/pair_terms.h"

#include <emmintrin.h>

#include <cmath>
#include <limits>

namespace kivron {

// The term w e^2 (w = 1 / d^4, e = target - d) and its slope along d, -2 w e (1 + 2 e / d),
// faded out by 1 - z^3 (10 - 15 z + 6 z^2): twice differentiable in d, so that pairs leave the
// sum smoothly at the cut-off. The vector form below is this, operation for operation.
void pair_terms_reference(const PairFade& fade, PairBlock& b, std::size_t count) {
    for (std::size_t m = 0; m < count; ++m) {
        const double d2 = b.d2[m];
        const double d = std::sqrt(d2);
        const double inverse2 = 1 / d2;
        const double inverse = d * inverse2;
        const double weight = inverse2 * inverse2;
        const double e = b.target[m] - d;
        double z = (d - fade.switch_on) * fade.inverse_width;
        z = z < 0 ? 0 : (z > 1 ? 1 : z);
        const double y = 1 - z;
        const double faded = 1 - z * z * z * (10 - 15 * z + 6 * z * z);
        const double fade_slope = -30 * z * z * y * y * fade.inverse_width;
        const double term = weight * e * e;
        const double slope = faded * (-2 * weight * e * (d + 2 * e) * inverse) + fade_slope * term;
        const bool apart = d2 > 0;
        const double c = slope * inverse;
        b.energy[m] = apart ? faded * term : 0;
        b.cx[m] = apart ? c * b.rx[m] : 0;
        b.cy[m] = apart ? c * b.ry[m] : 0;
        b.cz[m] = apart ? c * b.rz[m] : 0;
    }
}

namespace {

inline __m128d clamp_unit(__m128d z, __m128d zero, __m128d one) {
    z = _mm_andnot_pd(_mm_cmplt_pd(z, zero), z);  // z < 0 ? +0 : z
    const __m128d above = _mm_cmpgt_pd(z, one);
    return _mm_or_pd(_mm_and_pd(above, one), _mm_andnot_pd(above, z));
}

}  // namespace

void pair_terms(const PairFade& fade, PairBlock& b, std::size_t count) {
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1), two = _mm_set1_pd(2);
    const __m128d six = _mm_set1_pd(6), ten = _mm_set1_pd(10), fifteen = _mm_set1_pd(15);
    const __m128d minus_two = _mm_set1_pd(-2), minus_thirty = _mm_set1_pd(-30);
    const __m128d switch_on = _mm_set1_pd(fade.switch_on);
    const __m128d inverse_width = _mm_set1_pd(fade.inverse_width);
    for (std::size_t m = 0; m < count; m += 2) {
        const __m128d d2 = _mm_load_pd(b.d2 + m);
        const __m128d d = _mm_sqrt_pd(d2);
        const __m128d inverse2 = _mm_div_pd(one, d2);
        const __m128d inverse = _mm_mul_pd(d, inverse2);
        const __m128d weight = _mm_mul_pd(inverse2, inverse2);
        const __m128d e = _mm_sub_pd(_mm_load_pd(b.target + m), d);
        const __m128d z =
            clamp_unit(_mm_mul_pd(_mm_sub_pd(d, switch_on), inverse_width), zero, one);
        const __m128d y = _mm_sub_pd(one, z);
        const __m128d zz = _mm_mul_pd(z, z);
        const __m128d poly =
            _mm_add_pd(_mm_sub_pd(ten, _mm_mul_pd(fifteen, z)), _mm_mul_pd(_mm_mul_pd(six, z), z));
        const __m128d faded = _mm_sub_pd(one, _mm_mul_pd(_mm_mul_pd(zz, z), poly));
        const __m128d fade_slope =
            _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(minus_thirty, z), z), y), y),
                       inverse_width);
        const __m128d term = _mm_mul_pd(_mm_mul_pd(weight, e), e);
        const __m128d push = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(minus_two, weight), e),
                                                   _mm_add_pd(d, _mm_mul_pd(two, e))),
                                        inverse);
        const __m128d slope = _mm_add_pd(_mm_mul_pd(faded, push), _mm_mul_pd(fade_slope, term));
        const __m128d apart = _mm_cmpgt_pd(d2, zero);
        const __m128d c = _mm_mul_pd(slope, inverse);
        _mm_store_pd(b.energy + m, _mm_and_pd(apart, _mm_mul_pd(faded, term)));
        _mm_store_pd(b.cx + m, _mm_and_pd(apart, _mm_mul_pd(c, _mm_load_pd(b.rx + m))));
        _mm_store_pd(b.cy + m, _mm_and_pd(apart, _mm_mul_pd(c, _mm_load_pd(b.ry + m))));
        _mm_store_pd(b.cz + m, _mm_and_pd(apart, _mm_mul_pd(c, _mm_load_pd(b.rz + m))));
    }
}

namespace {

bool faded_out(const PairFade& fade, double d) {
    return (d - fade.switch_on) * fade.inverse_width >= 1;
}

}  // namespace

double silent_distance2(const PairFade& fade) {
    constexpr double NEVER = std::numeric_limits<double>::infinity();
    if (!(fade.inverse_width > 0)) return NEVER;
    // The least d that faded_out holds for, from the nominal cut-off by single steps of rounding.
    double d = fade.switch_on + 1 / fade.inverse_width;
    for (int step = 0; step < 64 && !faded_out(fade, d); ++step)
        d = std::nextafter(d, NEVER);
    if (!faded_out(fade, d)) return NEVER;
    for (int step = 0; step < 64 && faded_out(fade, std::nextafter(d, 0.0)); ++step)
        d = std::nextafter(d, 0.0);
    // The least d2 whose square root is at least d.
    double d2 = d * d;
    for (int step = 0; step < 64 && std::sqrt(d2) < d; ++step)
        d2 = std::nextafter(d2, NEVER);
    for (int step = 0; step < 64 && std::sqrt(std::nextafter(d2, 0.0)) >= d; ++step)
        d2 = std::nextafter(d2, 0.0);
    return std::sqrt(d2) >= d ? d2 : NEVER;
}

}  // namespace kivron
