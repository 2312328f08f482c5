// The pair terms four pairs at a time in AVX2, compiled for AVX2 and called only where it runs
// (pair_terms chooses): the arithmetic of pair_terms_kernel.h, the same bits as every width.
#include <immintrin.h>

#include "relaxation/pair_terms_kernel.h"

namespace kivron {

namespace {

struct Avx2 {
    static constexpr std::size_t lanes = 4;
    __m256d v;
    static Avx2 splat(double x) { return {_mm256_set1_pd(x)}; }
    static Avx2 load(const double* p) { return {_mm256_load_pd(p)}; }
    // The four lanes' (x, y, z, term) into out[0 .. 3]: a 4 x 4 transpose.
    static void store_out(PairBlock::Out* out, Avx2 x, Avx2 y, Avx2 z, Avx2 energy) {
        const __m256d xy_even = _mm256_unpacklo_pd(x.v, y.v), xy_odd = _mm256_unpackhi_pd(x.v, y.v);
        const __m256d ze_even = _mm256_unpacklo_pd(z.v, energy.v);
        const __m256d ze_odd = _mm256_unpackhi_pd(z.v, energy.v);
        _mm256_storeu_pd(out[0].push, _mm256_permute2f128_pd(xy_even, ze_even, 0x20));
        _mm256_storeu_pd(out[1].push, _mm256_permute2f128_pd(xy_odd, ze_odd, 0x20));
        _mm256_storeu_pd(out[2].push, _mm256_permute2f128_pd(xy_even, ze_even, 0x31));
        _mm256_storeu_pd(out[3].push, _mm256_permute2f128_pd(xy_odd, ze_odd, 0x31));
    }
};
inline Avx2 operator+(Avx2 a, Avx2 b) {
    return {_mm256_add_pd(a.v, b.v)};
}
inline Avx2 operator-(Avx2 a, Avx2 b) {
    return {_mm256_sub_pd(a.v, b.v)};
}
inline Avx2 operator*(Avx2 a, Avx2 b) {
    return {_mm256_mul_pd(a.v, b.v)};
}
inline Avx2 operator/(Avx2 a, Avx2 b) {
    return {_mm256_div_pd(a.v, b.v)};
}
inline Avx2 sqrt(Avx2 a) {
    return {_mm256_sqrt_pd(a.v)};
}
inline Avx2 greater(Avx2 a, Avx2 b) {
    return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)};
}
inline Avx2 less(Avx2 a, Avx2 b) {
    return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)};
}
inline Avx2 select_and(Avx2 mask, Avx2 a) {
    return {_mm256_and_pd(mask.v, a.v)};
}
inline Avx2 select_not(Avx2 mask, Avx2 a) {
    return {_mm256_andnot_pd(mask.v, a.v)};
}
inline Avx2 either(Avx2 a, Avx2 b) {
    return {_mm256_or_pd(a.v, b.v)};
}

}  // namespace

void pair_terms_avx2(const PairFade& fade, PairBlock& b, std::size_t count) {
    pair_terms_over<Avx2>(fade, b, count);
}

}  // namespace kivron
