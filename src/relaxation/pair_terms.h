// The arithmetic of the pair potential's terms over a block of pairs (an internal header of
// src/relaxation): the displacements in, each pair's push along its displacement and its term of
// the potential out, several pairs at a time (SSE2, x86-64's baseline, or AVX2 where it runs) or
// one at a time as the reference. Both give the same bits: every lane runs the same correctly
// rounded operations in the same order, and a pair has nothing to do with its neighbours in the
// block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivron {

// Pairs per block: the pass over an atom's pairs takes them in blocks of this many.
inline constexpr std::size_t PAIR_BLOCK = 128;

// One block of pairs. In, as structure of arrays: the displacement r from atom i to (the image
// of) atom j, d2 = |r|^2 (((rx rx + ry ry) + rz rz)), the pair's target distance, and j. Out, per
// pair, so that the sum over the block takes each pair's in two loads: the push c r (c = slope /
// d, the term's slope along d over d; the gradient on j is c r, on i its opposite) and the faded
// term; both +0 for a pair whose d2 is not above zero (coincident atoms: no direction and no
// finite weight).
struct PairBlock {
    alignas(32) double rx[PAIR_BLOCK], ry[PAIR_BLOCK], rz[PAIR_BLOCK], d2[PAIR_BLOCK];
    alignas(32) double target[PAIR_BLOCK];
    alignas(16) std::uint32_t partner[PAIR_BLOCK];
    struct Out {
        alignas(16) double push[3];
        double energy;
    };
    Out out[PAIR_BLOCK];
};

// Where the pairs fade out: z = (d - switch_on) * inverse_width, clamped to [0, 1].
struct PairFade {
    double switch_on = 0, inverse_width = 0;
};

// Lanes per vector at most: a block's count is taken up to a multiple of this.
inline constexpr std::size_t PAIR_LANES = 4;

// The terms of pairs 0 .. count - 1 (count at most PAIR_BLOCK): AVX2 where it runs, SSE2
// elsewhere. The lanes up to the next multiple of PAIR_LANES are computed too; their inputs must
// be finite (the pass fills them with a harmless pair).
void pair_terms(const PairFade& fade, PairBlock& block, std::size_t count);

// The two widths, for the tests: SSE2 (x86-64's baseline) and AVX2 (only where
// pair_terms_avx2_runs: the processor has it and the system saves its registers).
void pair_terms_sse2(const PairFade& fade, PairBlock& block, std::size_t count);
void pair_terms_avx2(const PairFade& fade, PairBlock& block, std::size_t count);
bool pair_terms_avx2_runs();

// The same one pair at a time, in plain C++: the reference of pair_terms.
void pair_terms_reference(const PairFade& fade, PairBlock& block, std::size_t count);

// One generated point's pass over the pairs of atoms begin .. end - 1, as plain data: the
// coordinates x (3 doubles per atom), for atom i its partners partner[offset[i]] ..
// partner[offset[i + 1] - 1] and, per entry, the pair's distances in the two ends (first, last)
// and, in a cell, the lattice shift of the partner's image (3 doubles per entry; null outside a
// cell). A pair's target is u first + t last; from d^2 silent2 on a pair adds nothing and is left
// out. `start` is the potential of the atoms before `begin`.
struct PairPassInputs {
    const double* x;
    const std::size_t* offset;
    const std::uint32_t* partner;
    const double* shift;
    const double* first;
    const double* last;
    std::size_t listed;  // the entries of the list (of every atom)
    std::size_t begin, end;
    double start;
    double t, u, silent2;
    PairFade fade;
};

// The pass in AVX2 (only where pair_terms_avx2_runs): the forces, -gradient, added into f (3
// doubles per atom; the sums of the atoms before `begin` on entry) and the potential of the atoms
// up to `end` returned. Each atom's pairs in blocks of
// PAIR_BLOCK: gathered four at a time, the silent ones packed out, the terms of pair_terms_over,
// then summed pair by pair in list order (atom i's force and the potential in one register, the
// pushes taken from the partners' forces as they come): the order and the bits of the pair-by-pair
// pass.
double pair_pass_avx2(const PairPassInputs& in, PairBlock& block, double* f);

// The least d2 from which on a pair's push and term are exactly zero (z clamps to 1 on the way
// through sqrt, the subtraction and the product, each rounded, and so monotonic): such a pair
// changes no sum, and the pass may leave it out with the same bits. Infinity when pairs never fade
// (inverse_width 0).
double silent_distance2(const PairFade& fade);

}  // namespace kivron
