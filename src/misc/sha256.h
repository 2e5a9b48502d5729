#pragma once
// SHA-256 digests, as lower-case hexadecimal text: project block hashes, the state hash that
// peers compare, render-scheme files.
//
// One deliberate difference from FIPS 180-4: the byte count is kept in 32 bits, so the length
// that final() appends is (total bytes * 8) modulo 2^32 in the last four bytes of the length
// field, the four bytes before it zero. Messages below 2^29 bytes (512 MiB) therefore get the
// standard digest; longer ones get another digest, stable from run to run. Stored hashes
// depend on this: it must not be "fixed".
//
// Thread safety: an SHA256 context belongs to one thread at a time; the free functions keep
// no state and may be called from any thread.

#include <cstdint>
#include <string>

namespace SB
{
class FileHandle;
}

// Incremental SHA-256 context: init(), update() any number of times, final().
class SHA256
{
public:
    static constexpr unsigned DIGEST_SIZE = 32;
    static constexpr unsigned BLOCK_SIZE = 64;

    // Starts a new message: the initial hash value of FIPS 180-4, both counts 0.
    void init();
    // Appends length bytes; every complete 64-byte block is hashed at once.
    // REQUIRES: init() was called.
    void update(const unsigned char* message, uint32_t length);
    // Pads, hashes the last one or two blocks and writes the 32-byte digest, each hash word
    // big-endian. The context must be initialised again before its next use.
    void final(unsigned char* digest);

protected:
    // Protected rather than private so that a test can stand the context at a large total
    // length without hashing that much data.
    uint32_t m_tot_len = 0;                  // bytes of the full blocks hashed so far, modulo 2^32
    uint32_t m_len = 0;                      // bytes waiting in m_block
    unsigned char m_block[2 * BLOCK_SIZE]{}; // two blocks, so that padding can spill into the second
    uint32_t m_h[8]{};

private:
    void Transform(const unsigned char* blocks, uint32_t blockCount);
};

// The digests as 64 lower-case hexadecimal characters.
std::string sha256(const std::string& input);
std::string sha256(const unsigned char* data, uint64_t count);
// The digest of the first count bytes of the handle's file (normally its size). The handle's
// position is restored afterwards. When the file holds fewer bytes, only those it holds are
// hashed (and a warning is logged); an invalid handle gives an empty text.
std::string sha256(SB::FileHandle handle, uint64_t count);
