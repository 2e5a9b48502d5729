#pragma once
// Deterministic mutation of valid inputs for the parser fuzz tests, and a guard that notes
// any single allocation larger than a damaged input could ever justify.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace Fuzz
{

// Largest single request (operator new, malloc, calloc or realloc) seen since the last
// ResetLargestAllocation.
size_t LargestAllocation();
void ResetLargestAllocation();

// No parser of these small inputs needs anything near this much in one block.
constexpr size_t kAllocationLimit = size_t(256) << 20;

// The values written over 4-byte fields.
constexpr uint32_t kBoundaries[] = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu};

// Applies one to three random edits: byte flips, 4-byte boundary values, truncation,
// duplication or deletion of a range.
inline std::string Mutate(std::string bytes, std::mt19937& random)
{
    const int edits = 1 + int(random() % 3);
    for (int edit = 0; edit < edits && !bytes.empty(); ++edit)
    {
        const size_t at = random() % bytes.size();
        switch (random() % 6)
        {
        case 0:
        case 1:
            bytes[at] = char(uint8_t(bytes[at]) ^ uint8_t(1 + random() % 255));
            break;
        case 2:
        case 3:
            if (bytes.size() >= 4)
            {
                const uint32_t value = kBoundaries[random() % 5];
                std::memcpy(&bytes[std::min(at, bytes.size() - 4)], &value, 4);
            }
            break;
        case 4:
            bytes.resize(at);
            break;
        default:
        {
            const size_t length = std::min<size_t>(1 + random() % 64, bytes.size() - at);
            if (random() % 2)
                bytes.insert(at, bytes.substr(at, length));
            else
                bytes.erase(at, length);
            break;
        }
        }
    }
    return bytes;
}

} // namespace Fuzz
