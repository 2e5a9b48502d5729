/*
 * Computes SHA-256 digests in lower-case hexadecimal from memory, strings or open files. The free
 * functions each run a local SHA256 context through init(), update() in pieces of at most
 * kPieceSize bytes, and final(), then pass the raw digest to ToHex. Between calls the context
 * carries the chained hash words in m_h and an unfinished block in m_block. Transform is the one
 * place that advances m_h, so blocks must reach it in message order.
 */
#include "misc/sha256.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sblog.h"

namespace
{

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must be 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
inline uint32_t RotateRight(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Assembling the word byte by byte gives the same value on any host byte order and needs no
// alignment of p.
inline uint32_t LoadBigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBigEndian32(uint32_t value, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// The largest piece handed to update() by the one-shot functions.
constexpr uint64_t kPieceSize = 65535;

std::string ToHex(const unsigned char* digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(2 * SHA256::DIGEST_SIZE, '0');
    for (unsigned i = 0; i < SHA256::DIGEST_SIZE; ++i)
    {
        // The high nibble comes first: byte 0x3C becomes "3c".
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace

// Folds blockCount consecutive 64-byte blocks into m_h; a count of 0 leaves it unchanged. The
// input need not be aligned.
void SHA256::Transform(const unsigned char* blocks, uint32_t blockCount)
{
    uint32_t w[64];
    for (uint32_t block = 0; block < blockCount; ++block, blocks += BLOCK_SIZE)
    {
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBigEndian32(blocks + 4 * t);
        // Each further word depends on words 2, 7, 15 and 16 places back, so the schedule must be
        // filled in ascending order.
        for (int t = 16; t < 64; ++t)
        {
            const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3];
        uint32_t e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int t = 0; t < 64; ++t)
        {
            const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
            const uint32_t choose = (e & f) ^ (~e & g);
            const uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
            const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
            const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = sum0 + majority;
            // The variables shift from h down to a so that each copy reads a value not yet
            // overwritten; e takes the old d before d is replaced.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the earlier state, rather than replacing it, chains each block to those before
        // it; the sums wrap modulo 2^32.
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }
}

void SHA256::init()
{
    std::memcpy(m_h, kInitialHash, sizeof(m_h));
    m_len = 0;
    m_tot_len = 0;
}

void SHA256::update(const unsigned char* message, uint32_t length)
{
    if (message == nullptr || length == 0)
        return;
    // Fill the pending block first.
    const uint32_t take = std::min(length, BLOCK_SIZE - m_len);
    std::memcpy(m_block + m_len, message, take);
    // With less than a full block pending, nothing is hashed and m_tot_len stays as it is; final()
    // adds m_len itself.
    if (m_len + length < BLOCK_SIZE)
    {
        m_len += length;
        return;
    }
    Transform(m_block, 1);
    // Then hash the whole blocks straight from the message and keep its tail.
    const unsigned char* rest = message + take;
    // For a 65535-byte piece on an empty context, take is 64 and 65471 bytes remain: 1022 whole
    // blocks and a tail of 63. The next piece then first supplies the one missing byte.
    const uint32_t restLength = length - take;
    const uint32_t blockCount = restLength / BLOCK_SIZE;
    Transform(rest, blockCount);
    m_len = restLength % BLOCK_SIZE;
    std::memcpy(m_block, rest + blockCount * BLOCK_SIZE, m_len);
    // The extra 1 counts the block completed in m_block above.
    m_tot_len += (blockCount + 1) * BLOCK_SIZE; // wraps modulo 2^32 by design
}

void SHA256::final(unsigned char* digest)
{
    // 0x80, zeros, then the 8-byte length field: the padding spills into a second block
    // when fewer than 9 bytes are left in the first.
    const uint32_t blockCount = m_len > BLOCK_SIZE - 9 ? 2 : 1;
    // With 55 bytes pending, the marker and length field exactly fill one block; with 56, a second
    // is needed.
    const uint32_t paddedLength = blockCount * BLOCK_SIZE;
    // The bit count in 32 bits: (bytes * 8) modulo 2^32, the upper four bytes of the field zero.
    const uint32_t bitCount = (m_tot_len + m_len) << 3;
    // Clearing must come before the marker is written, as it covers that byte too, and it removes
    // remnants of earlier blocks.
    std::memset(m_block + m_len, 0, paddedLength - m_len);
    m_block[m_len] = 0x80;
    // For the message "abc" this stores 24, the length in bits.
    StoreBigEndian32(bitCount, m_block + paddedLength - 4);
    Transform(m_block, blockCount);
    for (int i = 0; i < 8; ++i)
        StoreBigEndian32(m_h[i], digest + 4 * i);
}

std::string sha256(const unsigned char* data, uint64_t count)
{
    SHA256 context;
    context.init();
    // A count of 0 skips the loop, so data is not touched and the result is the digest of the
    // empty message.
    for (uint64_t done = 0; done < count;)
    {
        const uint64_t piece = std::min(count - done, kPieceSize);
        context.update(data + done, static_cast<uint32_t>(piece));
        done += piece;
    }
    unsigned char digest[SHA256::DIGEST_SIZE];
    context.final(digest);
    return ToHex(digest);
}

std::string sha256(const std::string& input)
{
    // Through the pieces, so that a text of 4 GiB or more is hashed whole.
    return sha256(reinterpret_cast<const unsigned char*>(input.data()), input.size());
}

std::string sha256(SB::FileHandle handle, uint64_t count)
{
    if (!handle.Valid())
    {
        Print(LOG_WARNING, "Cannot hash %s: the file is not open.", handle.GetPath().string().c_str());
        return {};
    }
    // The position is saved before rewinding, because hashing always covers the file from its
    // start.
    const uint64_t position = handle.Tell();
    handle.Seek(0);
    SHA256 context;
    context.init();
    // The buffer is no larger than count requires, and every wanted below fits in it.
    std::vector<unsigned char> piece(static_cast<size_t>(std::min(count, kPieceSize)));
    uint64_t done = 0;
    while (done < count)
    {
        const uint64_t wanted = std::min(count - done, kPieceSize);
        uint64_t got = 0;
        const bool complete = handle.Read(piece.data(), wanted, &got);
        // Only bytes that were actually read are hashed: a short file ends the digest there.
        got = std::min(got, wanted);
        context.update(piece.data(), static_cast<uint32_t>(got));
        done += got;
        if (!complete || got < wanted)
        {
            Print(LOG_WARNING, "Hashing %s: it holds %llu of the %llu bytes to hash.",
                  handle.GetPath().string().c_str(), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(count));
            // Leaving the loop rather than the function lets the position be restored and the
            // digest of the bytes read so far be returned.
            break;
        }
    }
    handle.Seek(position);
    unsigned char digest[SHA256::DIGEST_SIZE];
    context.final(digest);
    return ToHex(digest);
}
