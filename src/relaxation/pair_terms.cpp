// The pair potential's terms over a block of pairs: SSE2, two pairs per instruction, and the
// plain reference (pair_terms.h says why the two agree to the bit).
#include "relaxation/pair_terms.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cmath>
#include <limits>

#include "relaxation/pair_terms_kernel.h"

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
        b.out[m].energy = apart ? faded * term : 0;
        b.out[m].push[0] = apart ? c * b.rx[m] : 0;
        b.out[m].push[1] = apart ? c * b.ry[m] : 0;
        b.out[m].push[2] = apart ? c * b.rz[m] : 0;
    }
}

namespace {

// Two lanes of SSE2.
struct Sse2 {
    static constexpr std::size_t lanes = 2;
    __m128d v;
    static Sse2 splat(double x) { return {_mm_set1_pd(x)}; }
    static Sse2 load(const double* p) { return {_mm_load_pd(p)}; }
    static void store_out(PairBlock::Out* out, Sse2 x, Sse2 y, Sse2 z, Sse2 energy) {
        _mm_store_pd(out[0].push, _mm_unpacklo_pd(x.v, y.v));
        _mm_store_pd(out[0].push + 2, _mm_unpacklo_pd(z.v, energy.v));
        _mm_store_pd(out[1].push, _mm_unpackhi_pd(x.v, y.v));
        _mm_store_pd(out[1].push + 2, _mm_unpackhi_pd(z.v, energy.v));
    }
};
inline Sse2 operator+(Sse2 a, Sse2 b) {
    return {_mm_add_pd(a.v, b.v)};
}
inline Sse2 operator-(Sse2 a, Sse2 b) {
    return {_mm_sub_pd(a.v, b.v)};
}
inline Sse2 operator*(Sse2 a, Sse2 b) {
    return {_mm_mul_pd(a.v, b.v)};
}
inline Sse2 operator/(Sse2 a, Sse2 b) {
    return {_mm_div_pd(a.v, b.v)};
}
inline Sse2 sqrt(Sse2 a) {
    return {_mm_sqrt_pd(a.v)};
}
inline Sse2 greater(Sse2 a, Sse2 b) {
    return {_mm_cmpgt_pd(a.v, b.v)};
}
inline Sse2 less(Sse2 a, Sse2 b) {
    return {_mm_cmplt_pd(a.v, b.v)};
}
inline Sse2 select_and(Sse2 mask, Sse2 a) {
    return {_mm_and_pd(mask.v, a.v)};
}
inline Sse2 select_not(Sse2 mask, Sse2 a) {
    return {_mm_andnot_pd(mask.v, a.v)};
}
inline Sse2 either(Sse2 a, Sse2 b) {
    return {_mm_or_pd(a.v, b.v)};
}

// Whether the processor and the operating system run AVX2 (CPUID's flags, XCR0's vector state).
bool avx2_runs() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28;
    if ((c & (OSXSAVE | AVX)) != (OSXSAVE | AVX)) return false;
    unsigned xcr0 = 0, high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 6) != 6) return false;  // the XMM and YMM state saved by the system
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
}

}  // namespace

bool pair_terms_avx2_runs() {
    static const bool runs = avx2_runs();
    return runs;
}

void pair_terms_sse2(const PairFade& fade, PairBlock& b, std::size_t count) {
    pair_terms_over<Sse2>(fade, b, count);
}

void pair_terms(const PairFade& fade, PairBlock& b, std::size_t count) {
    if (pair_terms_avx2_runs())
        pair_terms_avx2(fade, b, count);
    else
        pair_terms_sse2(fade, b, count);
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
