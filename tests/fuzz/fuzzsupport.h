#pragma once
// Deterministic mutation of valid inputs for the parser fuzz tests, the loops that feed the
// mutations to a parser, and a guard that notes any single allocation larger than a damaged
// input could ever justify.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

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

// Runs iterations of read over mutations of input; fails on an oversized allocation.
template <typename Read> void FuzzBytes(const std::string& input, uint32_t seed, int iterations, Read read)
{
    // LUMIVOX_FUZZ_SEED_OFFSET shifts every seed for longer exploratory runs; the suite
    // itself always runs the fixed seeds.
    if (const char* offset = std::getenv("LUMIVOX_FUZZ_SEED_OFFSET"))
        seed += uint32_t(std::strtoul(offset, nullptr, 10));
    std::mt19937 random(seed);
    for (int i = 0; i < iterations; ++i)
    {
        const std::string mutated = Fuzz::Mutate(input, random);
        Fuzz::ResetLargestAllocation();
        read(mutated);
        ASSERT_LE(Fuzz::LargestAllocation(), Fuzz::kAllocationLimit)
            << "iteration " << i << " of seed " << seed << ", " << mutated.size() << " bytes";
    }
}

// Writes each 4-byte boundary value at every step-th byte offset of [begin, end) in turn:
// every header field of that range meets 0, 1 and the sign and width limits.
template <typename Read>
void SweepBoundaries(const std::string& input, size_t begin, size_t end, Read read, size_t step = 1)
{
    for (size_t at = begin; at + 4 <= std::min(end, input.size()); at += step)
        for (uint32_t value : Fuzz::kBoundaries)
        {
            std::string mutated = input;
            std::memcpy(&mutated[at], &value, 4);
            Fuzz::ResetLargestAllocation();
            read(mutated);
            ASSERT_LE(Fuzz::LargestAllocation(), Fuzz::kAllocationLimit) << "value " << value << " at " << at;
        }
}

} // namespace Fuzz
