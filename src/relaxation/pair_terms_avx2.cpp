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

// For each 4-bit mask of kept lanes, the 32-bit lanes that move the kept doubles to the front in
// order (PACK64), and the kept 32-bit lanes likewise (PACK32): a left-packing permutation.
struct PackTables {
    alignas(32) int pack64[16][8];
    alignas(32) int pack32[16][8];
};

constexpr PackTables make_pack_tables() {
    PackTables t{};
    for (int mask = 0; mask < 16; ++mask) {
        int n = 0;
        for (int lane = 0; lane < 4; ++lane)
            if (mask & (1 << lane)) {
                t.pack64[mask][2 * n] = 2 * lane;
                t.pack64[mask][2 * n + 1] = 2 * lane + 1;
                t.pack32[mask][n] = lane;
                ++n;
            }
    }
    return t;
}

constexpr PackTables PACK = make_pack_tables();

inline __m256d pack(__m256d v, __m256i order) {
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), order));
}

// Lanes 0 .. 3 of three doubles at p[0], p[1], p[2], p[3] (each the start of a point's x, y, z)
// as x, y and z of four lanes.
inline void transpose3(const double* p0, const double* p1, const double* p2, const double* p3,
                       __m256d& x, __m256d& y, __m256d& z) {
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p0)),
                                              _mm_loadu_pd(p2), 1);  // x0 y0 x2 y2
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p1)),
                                             _mm_loadu_pd(p3), 1);  // x1 y1 x3 y3
    x = _mm256_unpacklo_pd(even, odd);
    y = _mm256_unpackhi_pd(even, odd);
    const __m128d z01 = _mm_loadh_pd(_mm_load_sd(p0 + 2), p1 + 2);
    const __m128d z23 = _mm_loadh_pd(_mm_load_sd(p2 + 2), p3 + 2);
    z = _mm256_insertf128_pd(_mm256_castpd128_pd256(z01), z23, 1);
}

// Gathers the pairs e .. e + 3 of atom i at xi (`lanes` of them real, the rest copies of the
// first that are never kept) into the block from position n; returns the new n. The
// displacement (x_j - x_i) (+ shift), d^2 = (rx rx + ry ry) + rz rz and the target u first +
// t last, each rounded as the pair-by-pair pass rounds it; kept where d^2 is below silent2 or not
// finite (its NaN must come through).
template <bool periodic>
inline std::size_t gather_four(const PairPassInputs& in, const std::uint32_t* j,
                               const double* first, const double* last, const double* shift,
                               int lanes, __m256d xi, __m256d yi, __m256d zi, PairBlock& b,
                               std::size_t n) {
    __m256d rx, ry, rz;
    transpose3(in.x + 3 * std::size_t{j[0]}, in.x + 3 * std::size_t{j[1]},
               in.x + 3 * std::size_t{j[2]}, in.x + 3 * std::size_t{j[3]}, rx, ry, rz);
    rx = _mm256_sub_pd(rx, xi);
    ry = _mm256_sub_pd(ry, yi);
    rz = _mm256_sub_pd(rz, zi);
    if constexpr (periodic) {
        __m256d sx, sy, sz;
        transpose3(shift, shift + 3, shift + 6, shift + 9, sx, sy, sz);
        rx = _mm256_add_pd(rx, sx);
        ry = _mm256_add_pd(ry, sy);
        rz = _mm256_add_pd(rz, sz);
    }
    const __m256d d2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rx, rx), _mm256_mul_pd(ry, ry)),
                                     _mm256_mul_pd(rz, rz));
    const __m256d target =
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(in.u), _mm256_loadu_pd(first)),
                      _mm256_mul_pd(_mm256_set1_pd(in.t), _mm256_loadu_pd(last)));
    const __m256d kept =
        _mm256_or_pd(_mm256_cmp_pd(d2, _mm256_set1_pd(in.silent2), _CMP_LT_OQ),
                     _mm256_cmp_pd(d2, _mm256_set1_pd(1.7976931348623157e308), _CMP_NLE_UQ));
    const int mask = _mm256_movemask_pd(kept) & ((1 << lanes) - 1);
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(PACK.pack64[mask]));
    _mm256_storeu_pd(b.rx + n, pack(rx, order));
    _mm256_storeu_pd(b.ry + n, pack(ry, order));
    _mm256_storeu_pd(b.rz + n, pack(rz, order));
    _mm256_storeu_pd(b.d2 + n, pack(d2, order));
    _mm256_storeu_pd(b.target + n, pack(target, order));
    const __m256i partners =
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(j)));
    const __m256i packed = _mm256_permutevar8x32_epi32(
        partners, _mm256_load_si256(reinterpret_cast<const __m256i*>(PACK.pack32[mask])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.partner + n), _mm256_castsi256_si128(packed));
    return n + static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(mask)));
}

// Pairs p .. p + count - 1 of atom i into the block; returns how many are kept. The spare lanes
// up to a multiple of PAIR_LANES hold a pair 1 A apart.
template <bool periodic>
std::size_t gather_block(const PairPassInputs& in, std::size_t i, std::size_t p, std::size_t count,
                         PairBlock& b) {
    const __m256d xi = _mm256_set1_pd(in.x[3 * i]), yi = _mm256_set1_pd(in.x[3 * i + 1]);
    const __m256d zi = _mm256_set1_pd(in.x[3 * i + 2]);
    std::size_t n = 0, e = p;
    const std::size_t end = p + count;
    for (; e + 4 <= end; e += 4)
        n = gather_four<periodic>(in, in.partner + e, in.first + e, in.last + e,
                                  periodic ? in.shift + 3 * e : nullptr, 4, xi, yi, zi, b, n);
    if (e < end && e + 4 <= in.listed) {
        // The last one to three pairs, read with the next atom's first ones, which are left out.
        n = gather_four<periodic>(in, in.partner + e, in.first + e, in.last + e,
                                  periodic ? in.shift + 3 * e : nullptr, static_cast<int>(end - e),
                                  xi, yi, zi, b, n);
    } else if (e < end) {
        // The list's last one to three pairs, with copies of the first of them in the lanes
        // beyond.
        const int lanes = static_cast<int>(end - e);
        alignas(16) std::uint32_t j[4];
        double first[4], last[4], shift[12] = {};
        for (int l = 0; l < 4; ++l) {
            const std::size_t from = e + static_cast<std::size_t>(l < lanes ? l : 0);
            j[l] = in.partner[from];
            first[l] = in.first[from];
            last[l] = in.last[from];
            if (periodic)
                for (int q = 0; q < 3; ++q)
                    shift[3 * l + q] = in.shift[3 * from + q];
        }
        n = gather_four<periodic>(in, j, first, last, shift, lanes, xi, yi, zi, b, n);
    }
    for (std::size_t m = n; m % PAIR_LANES != 0; ++m) {
        b.rx[m] = b.d2[m] = b.target[m] = 1;
        b.ry[m] = b.rz[m] = 0;
    }
    return n;
}

template <bool periodic>
double pass(const PairPassInputs& in, PairBlock& b, double* f) {
    // Lanes x, y, z: atom i's force from its pairs so far; lane 3: the potential so far.
    __m256d sums = _mm256_set_pd(in.start, 0, 0, 0);
    for (std::size_t i = in.begin; i < in.end; ++i) {
        sums = _mm256_blend_pd(_mm256_setzero_pd(), sums, 8);
        for (std::size_t p = in.offset[i], end = in.offset[i + 1]; p < end; p += PAIR_BLOCK) {
            const std::size_t count = end - p < PAIR_BLOCK ? end - p : PAIR_BLOCK;
            const std::size_t kept = gather_block<periodic>(in, i, p, count, b);
            pair_terms_over<Avx2>(in.fade, b, kept);
            for (std::size_t m = 0; m < kept; ++m) {
                const __m256d push = _mm256_loadu_pd(b.out[m].push);  // x, y, z, term
                sums = _mm256_add_pd(sums, push);
                double* fj = f + 3 * std::size_t{b.partner[m]};
                _mm_storeu_pd(fj, _mm_sub_pd(_mm_loadu_pd(fj), _mm256_castpd256_pd128(push)));
                _mm_store_sd(fj + 2,
                             _mm_sub_sd(_mm_load_sd(fj + 2), _mm256_extractf128_pd(push, 1)));
            }
        }
        double* fi = f + 3 * i;
        _mm_storeu_pd(fi, _mm_add_pd(_mm_loadu_pd(fi), _mm256_castpd256_pd128(sums)));
        _mm_store_sd(fi + 2, _mm_add_sd(_mm_load_sd(fi + 2), _mm256_extractf128_pd(sums, 1)));
    }
    return _mm_cvtsd_f64(
        _mm_unpackhi_pd(_mm256_extractf128_pd(sums, 1), _mm256_extractf128_pd(sums, 1)));
}

}  // namespace

double pair_pass_avx2(const PairPassInputs& in, PairBlock& block, double* f) {
    return in.shift ? pass<true>(in, block, f) : pass<false>(in, block, f);
}

void pair_terms_avx2(const PairFade& fade, PairBlock& b, std::size_t count) {
    pair_terms_over<Avx2>(fade, b, count);
}

}  // namespace kivron
