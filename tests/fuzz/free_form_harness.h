// The body of the free-form input fuzzer, also run by the unit tests over the kept corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivron::fuzz {

// Drives record framing and the free-form scanner over arbitrary bytes. The first bytes choose
// the mode, the framing, the size of the system reads and the list of items; the rest is the
// input. Aborts when a property of the input layer does not hold.
void run_free_form_case(const std::uint8_t* data, std::size_t size);

}  // namespace kivron::fuzz
