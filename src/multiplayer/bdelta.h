#pragma once
// The binary delta between two byte strings: ComputeBinaryDelta turns an old and a new string
// into a compact delta, ApplyBinaryDelta turns the old string and a delta back into the new
// one. The room server sends its state block and section table as deltas against the state a
// client last acknowledged; the client applies them to its copy of that state.
//
// The delta is a shortest edit script (copies of old bytes, skipped old bytes, inserted new
// bytes) found by the greedy forward search for a shortest edit script, written as an op
// stream; when that would be longer than the new string, or the edit count passes the
// encoder's limit, the delta holds the new string verbatim. docs/binary-delta.md gives the
// format. A delta is never longer than the new string plus one byte.
//
// Cost: time about (old size + new size) x D and a table of about D^2 / 2 u32 entries, D the
// number of skipped plus inserted bytes. The edit limit bounds D (and so the table: some 8 MB
// at the default); past it the encoder writes the literal form, which every decoder accepts.
//
// Results are allocated with malloc and released by the caller with free; each carries a 0
// byte after its last byte that its size does not count. Either out pointer may be null (a
// result not taken is freed at once). On failure both outs receive null and 0.
//
// Thread safety: no state of its own; any thread may call either function.

#include <cstdint>

namespace BinaryDelta
{

enum Result : int
{
    RESULT_OK = 0,
    RESULT_OUT_OF_MEMORY = 1,
    // Empty delta, unknown format byte, invalid op header, cut-off length or inserted bytes.
    RESULT_CORRUPT = 2,
    // A copy or skip longer than what is left of the old string.
    RESULT_BEYOND_OLD = 3,
};

// The delta's first byte.
constexpr uint8_t FORMAT_LITERAL = 10;
constexpr uint8_t FORMAT_OPS = 11;

// The default bound on skipped plus inserted bytes that the encoder searches for.
constexpr uint32_t DEFAULT_EDIT_LIMIT = 2000;

} // namespace BinaryDelta

// Returns RESULT_OK, or RESULT_OUT_OF_MEMORY when even the literal delta cannot be allocated.
int ComputeBinaryDelta(const uint8_t* oldBytes, uint64_t oldSize, const uint8_t* newBytes, uint64_t newSize,
                       uint8_t** delta, uint64_t* deltaSize, uint32_t editLimit = BinaryDelta::DEFAULT_EDIT_LIMIT);

// Returns RESULT_OK or the failure (RESULT_OUT_OF_MEMORY, RESULT_CORRUPT, RESULT_BEYOND_OLD).
// The delta is untrusted: every length in it is checked against the bytes present.
int ApplyBinaryDelta(const uint8_t* oldBytes, uint64_t oldSize, const uint8_t* delta, uint64_t deltaSize,
                     uint8_t** newBytes, uint64_t* newSize);
