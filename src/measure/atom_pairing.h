// The pairing of the atoms of two structures of the same atoms: the numbering of the second that
// breaks and forms the fewest bonds against the first, and among those superposes best.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/neighbour_grid.h"
#include "measure/pair_geometry.h"

namespace kivron {

// Two atoms are bonded when they lie closer than this many times the sum of their covalent radii.
inline constexpr double BOND_FACTOR = 1.25;

// The work that one search may do: exchanges tried, and sweeps over the candidates.
struct PairingLimits {
    std::uint64_t exchanges = 2000000;
    std::uint32_t sweeps = 64;
};

struct AtomPairing {
    // Searched: both structures hold the same element texts in the same order, at least two
    // atoms, every coordinate finite (and a usable cell when periodic).
    bool searched = false;
    bool periodic = false;
    // order[i]: the atom of the second structure (0-based) that takes its place i, so that it
    // pairs with atom i of the first. The given numbering (order[i] == i) unless `better`.
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> moved;  // the places i where order[i] != i, ascending
    std::uint64_t given_changes = 0;   // bonds that break or form with the given numbering
    std::uint64_t best_changes = 0;    // with the best numbering found
    double given_rmsd = 0;             // superposed RMSD (periodic: by the minimum image), as given
    double best_rmsd = 0;              // and with the best numbering found
    // The best numbering changes fewer bonds, or the same bonds with a clearly smaller RMSD
    // where the given one takes atoms through each other or a group through its mirror image.
    bool better = false;
    bool bound_reached = false;    // the search stopped at PairingLimits
    std::uint64_t unsearched = 0;  // atoms where bonds differ whose exchanges were not all tried
    std::uint64_t exchanges = 0;   // exchanges tried
};

// The bonds of one structure: for atom i its partners, ascending, are
// partner[offset[i]] .. partner[offset[i+1]-1]. Atoms of an unknown element have none.
struct BondGraph {
    std::vector<std::size_t> offset;
    std::vector<std::uint32_t> partner;
};

// The bonds of `atoms` whose covalent radii are `radii` (0: no bond), by the minimum image when
// periodic. Linear in the atoms, over the neighbour grid.
void build_bond_graph(BondGraph& graph, std::span<const Xyz> atoms, std::span<const double> radii,
                      const Periodicity& periodicity);

// The handedness of the bonds from `c` to x, y and z: the sign of their triple product, +1 or
// -1, or 0 where the three lie nearly in one plane (the product within a fifth of the product of
// the bond lengths). A proper rotation keeps it, a mirror image reverses it.
int handedness(const Xyz& c, const Xyz& x, const Xyz& y, const Xyz& z);

// Searches the numbering of `second` against `first` (element texts `first_elements`,
// `second_elements`; a periodic `cell` when cell.periodic): exchanges of atoms of the same element
// text, first where bonds differ and around there (atoms within three bonds), then among the
// atoms of one element bound to the same single atom (a methyl group's hydrogens), each scored
// by the bonds it breaks and forms, then by the RMSD after its own superposition. An exchange is
// taken only when it is strictly better, so equally good alternatives keep the given numbering.
// The same result for the same input on every build: one thread, fixed orders.
AtomPairing find_atom_pairing(std::span<const Xyz> first, std::span<const Xyz> second,
                              std::span<const std::string_view> first_elements,
                              std::span<const std::string_view> second_elements, const Cell& cell,
                              const PairingLimits& limits = {});

// The check's warning for the second structure `name` when the pairing is better: "b.xyz: atoms 6
// and 7 (H) look exchanged: as given 4 bonds break or form, exchanged 2; superposed RMSD 1.01 →
// 0.87 Å". Empty when it is not.
std::string pairing_warning(std::string_view name, const AtomPairing& pairing,
                            std::span<const std::string_view> elements);

// The message when the search reached its bound; empty when it did not.
std::string pairing_bound_message(std::string_view name, const AtomPairing& pairing);

// The re-paired atoms as "6 and 7 (H)", "4, 5 and 6 (H), 1 and 2 (C)".
std::string moved_atoms_text(const AtomPairing& pairing,
                             std::span<const std::string_view> elements);

// Puts the atoms of a structure in the pairing's order: out[i] = in[order[i]].
template <class T>
void apply_atom_order(const AtomPairing& pairing, std::vector<T>& items) {
    if (pairing.order.size() != items.size()) return;
    std::vector<T> out;
    out.reserve(items.size());
    for (const std::uint32_t k : pairing.order)
        out.push_back(items[k]);
    items.swap(out);
}

}  // namespace kivron
