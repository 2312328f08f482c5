// libFuzzer entry for the structure reading and the check's measures.
#include <cstddef>
#include <cstdint>

#include "fuzz/structure_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kivron::fuzz::run_structure_case(data, size);
    return 0;
}
