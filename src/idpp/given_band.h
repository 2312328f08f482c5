// The given structures of a relaxed band: read and checked in full before any output, aligned
// one onto the other (or unwrapped in their periodic cell), and the segments between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "given/given_reader.h"
#include "measure/atom_pairing.h"
#include "measure/pair_geometry.h"
#include "relaxation/relaxation.h"
#include "run_state/run_state.h"

namespace kivron {

// Exit status of a band refused before any file is created or emptied: atom counts or cells
// that differ between given structures, a cell or a coordinate that cannot be used, a segment
// with more points than the relaxation holds, consecutive structures that are mirror images.
inline constexpr int REFUSED_STATUS = 4;

// The most points between two given structures that a relaxed segment holds in memory.
inline constexpr std::int64_t MOST_SEGMENT_POINTS = 100000;

// What aligning did to one given structure.
struct Alignment {
    double angle_degrees = 0;     // the rotation
    double shift = 0;             // how far its centroid moved
    std::uint32_t unwrapped = 0;  // periodic: atoms moved by lattice vectors
};

struct GivenBand {
    std::vector<GivenStructure> structures;
    std::vector<Alignment> alignments;  // one per structure; the first's stays zero
    bool periodic = false;              // every structure carries the same cell
    Cell cell;
};

// Reads kivRON.ini and every structure it lists (read_given_structures), a missing file ending
// the run through `stop`; the band is periodic when its first structure carries a cell (refusal
// tells whether all carry the same, usable one).
void read_given_band(RunState& run, GivenBand& band, MissingFileStop stop);

// Re-pairs the atoms of every structure after the first with the one before it as re-paired
// (find_atom_pairing), its coordinates and element texts put in the new order; one pairing per
// structure, the first's empty.
void pair_band_atoms(GivenBand& band, std::vector<AtomPairing>& pairings);

// The reason the band cannot be relaxed, as the run's message ("Error: ...!"), or an empty text.
// Consecutive structures of a band without a cell that are mirror images (are_mirror_images) are
// refused: no pair distance tells the relaxation how to turn one into the other.
std::string refusal(const GivenBand& band);

// Paired atoms of structures `k` - 1 and `k` whose element texts differ.
std::uint32_t differing_elements(const GivenBand& band, std::size_t k);

// The check's warning about differing element texts, for `count` pairs.
std::string element_warning(std::uint32_t count);

// Superposes each structure after the first onto the one before it as aligned (a proper
// rotation and a translation); the first never moves. With a periodic cell nothing is rotated
// or moved: each atom is unwrapped to the minimum image of its place in the structure before
// (by whole lattice vectors along the periodic axes only).
void align_band(GivenBand& band);

// The reason the aligned band cannot be written, as the run's message ("Error: ...!"), or an
// empty text: a coordinate of a given structure as it is written, or one that a relaxed point
// between two of them may reach, beyond the 16.10 fields of the output.
std::string output_refusal(const GivenBand& aligned);

// Points strictly between structures `k` - 1 and `k` (0 when the numbers are fewer than two
// apart), in 64 bits so that no point number near the 32-bit limits overflows.
std::int64_t points_between(const GivenBand& band, std::size_t k);

// The segment between structures `k` - 1 and `k` (which has points_between > 0): its two given
// structures at the ends, the points between filled by the run's straight line.
void make_segment(const GivenBand& band, std::size_t k, Segment& segment);

// The settings of every relaxation of the run: the threads are OMP_NUM_THREADS when it is a
// positive integer, otherwise the processors the process may use.
RelaxSettings relax_settings();

// Relaxes the segment to its end, saying about once a second that it is alive (start_progress:
// on a terminal only, and never without show_progress, as for a document that a script reads,
// --check --json).
RelaxReport relax_segment(Segment& segment, const RelaxSettings& settings,
                          bool show_progress = true);

}  // namespace kivron
