// The libFuzzer program of one entry (LV_FUZZ_ENTRY names it; see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"

int LV_FUZZ_ENTRY(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return LV_FUZZ_ENTRY(data, size);
}
