// libFuzzer entry for record framing and the free-form scanner.
#include <cstddef>
#include <cstdint>

#include "fuzz/free_form_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kivron::fuzz::run_free_form_case(data, size);
    return 0;
}
