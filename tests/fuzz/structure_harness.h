// The body of the structure fuzzer, also run by the unit tests over the kept corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivron::fuzz {

// Reads two structures from arbitrary bytes with the statements of the run's structure reading
// (the count, the comment record, the atom records), then measures the pair as the check does:
// distances, the superposition, the closest contacts of both structures and of the points
// interpolated between them. The first byte chooses the number of intervals; a NUL byte ends the
// first structure's text. Aborts when the grid's closest contact differs from every pair compared
// or a measure breaks its bounds.
void run_structure_case(const std::uint8_t* data, std::size_t size);

}  // namespace kivron::fuzz
