#pragma once
// The keyed scrambler: XORs a buffer in place with a pseudo-random byte stream that a key
// determines, so the same call with the same key restores the bytes. It hides content from
// casual reading (scrambled zip entries and their names, log dumps, voice-chat audio); it is
// not a cipher and carries no integrity check.
//
// The stream starts afresh in every call: byte i of a buffer is always XORed with byte i of
// the key's stream, whatever the buffer's length, so a buffer scrambled in one call must be
// unscrambled in one call too (pieces scrambled separately each start at stream byte 0).
//
// Stream: the state (s0, s1) is XXH64 of the key's bytes under the seeds 0x5B71C04E2A8F63D0
// and 0x93E6D25A07C4B18F; each step of xorshift128+ (shifts 23, 17, 26) gives eight stream
// bytes, least significant first. The stream is part of stored archives: never change it.
//
// Thread safety: no state outlives a call; any number of threads may scramble at once.

#include <cstdint>

// Scrambles (or unscrambles) length bytes at data in place with the stream of the key, a
// NUL-terminated text whose bytes before the NUL are the key; it may be empty (a null key is
// taken as the empty key). A length of 0 changes nothing.
void ScrambleBuffer(void* data, uint64_t length, const char* key);

// As ScrambleBuffer, with the generator starting from s0 = a, s1 = b instead of a key's
// state. Both words 0 give an all-zero stream.
void ScrambleBufferSeeded(void* data, uint64_t length, uint64_t a, uint64_t b);
