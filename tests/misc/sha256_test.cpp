#include <gtest/gtest.h>

#include <string>

#include "misc/sha256.h"

namespace
{

std::string Hex(SHA256& context)
{
    unsigned char digest[SHA256::DIGEST_SIZE];
    context.final(digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest)
    {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Stands the context at a total length as if that many bytes had been hashed before: the
// hash words keep their value, only the byte count moves. The count stays a multiple of 64
// because it counts whole blocks.
class PositionedSHA256 : public SHA256
{
public:
    void SkipBytes(uint32_t count) { m_tot_len += count; }
};

// The pattern of the boundary digests below.
std::string ShaPattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

} // namespace

TEST(SHA256, Fips180Vectors)
{
    EXPECT_EQ(sha256(std::string()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(
        sha256("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
               "opqrstnopqrstu"),
        "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
}

TEST(SHA256, OneMillionAFedInPieces)
{
    const std::string million(1000000, 'a');
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(sha256(million), expected); // one-shot: pieces of 65,535 bytes

    // Uneven pieces cross the block boundary at every offset.
    const uint32_t pieceSizes[] = {1, 63, 64, 65, 127, 3, 1000, 55, 56};
    SHA256 context;
    context.init();
    size_t done = 0;
    for (size_t i = 0; done < million.size(); ++i)
    {
        const uint32_t piece =
            std::min<uint32_t>(pieceSizes[i % std::size(pieceSizes)], static_cast<uint32_t>(million.size() - done));
        context.update(Bytes(million) + done, piece);
        done += piece;
    }
    EXPECT_EQ(Hex(context), expected);
}

TEST(SHA256, PaddingAtBlockBoundaries)
{
    // Digests from Python's hashlib for the lengths around one and two blocks.
    const std::pair<size_t, const char*> cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
        {200, "2c7e18c942ef065b526a2d4e5546283749cd3ddfb51d8fc71f42717363685f46"},
    };
    for (const auto& [length, digest] : cases)
    {
        const std::string bytes = ShaPattern(length);
        EXPECT_EQ(sha256(Bytes(bytes), bytes.size()), digest) << length;
    }
}

// The appended length is (bytes * 8) modulo 2^32. A message that is 2^29 bytes longer than
// another therefore ends in the same padded block: with the same hash state before the
// skip, the digests agree, where FIPS 180-4's 64-bit length would set them apart.
TEST(SHA256, LengthFieldWrapsAt512MiB)
{
    const std::string head = ShaPattern(64);
    const std::string tail = "abc";

    for (uint32_t skipped : {1u << 29, 1u << 30, 3u << 29, 1u << 31})
    {
        PositionedSHA256 context;
        context.init();
        context.update(Bytes(head), 64);
        context.SkipBytes(skipped);
        context.update(Bytes(tail), 3);
        EXPECT_EQ(Hex(context), sha256(head + tail)) << "skipped " << skipped;
    }

    // Below the wrap the length differs, and so does the digest.
    PositionedSHA256 context;
    context.init();
    context.update(Bytes(head), 64);
    context.SkipBytes(1u << 28);
    context.update(Bytes(tail), 3);
    EXPECT_NE(Hex(context), sha256(head + tail));

    // The byte count itself wraps at 4 GiB: 2 * 0xE0000000 bytes count as 0xC0000000.
    context.init();
    context.update(Bytes(head), 64);
    context.SkipBytes(0xE0000000u);
    context.SkipBytes(0xE0000000u);
    context.update(Bytes(tail), 3);
    EXPECT_EQ(Hex(context), sha256(head + tail));
}

TEST(SHA256, DigestTextIsLowerCaseHex)
{
    const std::string digest = sha256("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(digest, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
    EXPECT_EQ(sha256(nullptr, 0), sha256(std::string()));
}
