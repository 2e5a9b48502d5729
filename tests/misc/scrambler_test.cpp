#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "misc/scrambler.h"

namespace
{

std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

// The stream is part of scrambled archives already on disk. These bytes come from an
// independent model: xxHash's XXH64 called from Python, then xorshift128+ (23, 17, 26).
TEST(Scrambler, StreamMatchesStoredArchives)
{
    const struct
    {
        const char* key;
        const char* stream;
    } cases[] = {
        {"", "63cb437fd2e613cc5d0a9c2bfa6cbcc1b2173b1e51"},
        {"lumivox key", "35147e87a5e85c4a433baa2633dfdd2fefab172334"},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> zeros(21, 0);
        ScrambleBuffer(zeros.data(), zeros.size(), c.key);
        EXPECT_EQ(zeros, FromHex(c.stream)) << "key \"" << c.key << "\"";
    }
    std::vector<uint8_t> zeros(21, 0);
    ScrambleBufferSeeded(zeros.data(), zeros.size(), 1, 2);
    EXPECT_EQ(zeros, FromHex("45008000000000000401000200000000c310000200"));
}

TEST(Scrambler, SameKeyRestoresEveryLength)
{
    for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16), size_t(17),
                          size_t(100), size_t(4097)})
    {
        const std::vector<uint8_t> original = Pattern(length);
        std::vector<uint8_t> bytes = original;
        ScrambleBuffer(bytes.data(), bytes.size(), "data key");
        if (length > 0)
        {
            EXPECT_NE(bytes, original) << length;
        }
        ScrambleBuffer(bytes.data(), bytes.size(), "data key");
        EXPECT_EQ(bytes, original) << length;
    }
}

TEST(Scrambler, WrongKeyDoesNotRestore)
{
    const std::vector<uint8_t> original = Pattern(1000);
    std::vector<uint8_t> bytes = original;
    ScrambleBuffer(bytes.data(), bytes.size(), "data key");
    ScrambleBuffer(bytes.data(), bytes.size(), "data kez");
    size_t restored = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        restored += bytes[i] == original[i];
    EXPECT_LT(restored, 20u); // about 1 in 256 by chance
}

TEST(Scrambler, EdgeCases)
{
    // A length of 0 touches nothing.
    std::vector<uint8_t> bytes = Pattern(16);
    ScrambleBuffer(bytes.data(), 0, "key");
    EXPECT_EQ(bytes, Pattern(16));
    ScrambleBuffer(nullptr, 0, "key");

    // The empty key still scrambles; a null key is the empty key.
    ScrambleBuffer(bytes.data(), bytes.size(), "");
    EXPECT_NE(bytes, Pattern(16));
    ScrambleBuffer(bytes.data(), bytes.size(), nullptr);
    EXPECT_EQ(bytes, Pattern(16));

    // Two zero words give an all-zero stream.
    ScrambleBufferSeeded(bytes.data(), bytes.size(), 0, 0);
    EXPECT_EQ(bytes, Pattern(16));
}

TEST(Scrambler, StreamDependsOnPositionNotLength)
{
    std::vector<uint8_t> whole = Pattern(1000);
    std::vector<uint8_t> first = Pattern(100);
    ScrambleBuffer(whole.data(), whole.size(), "key");
    ScrambleBuffer(first.data(), first.size(), "key");
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));

    // Each call starts the stream afresh: two pieces are not the same as one whole call.
    std::vector<uint8_t> pieces = Pattern(1000);
    ScrambleBuffer(pieces.data(), 100, "key");
    ScrambleBuffer(pieces.data() + 100, 900, "key");
    EXPECT_NE(pieces, whole);
}
