// The binary delta: the format's byte examples, refused deltas, random edits that must round
// trip, the edit count against GNU diff's minimal diff, and the encoder's edit limit.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "multiplayer/bdelta.h"
#include "testsupport.h"

namespace
{

using Bytes = std::string;

const uint8_t* Data(const Bytes& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

Bytes Delta(const Bytes& oldBytes, const Bytes& newBytes, uint32_t limit = BinaryDelta::DEFAULT_EDIT_LIMIT)
{
    uint8_t* delta = nullptr;
    uint64_t size = 99;
    EXPECT_EQ(ComputeBinaryDelta(Data(oldBytes), oldBytes.size(), Data(newBytes), newBytes.size(), &delta, &size, limit),
              0);
    EXPECT_NE(delta, nullptr);
    EXPECT_EQ(delta[size], 0); // the terminating byte past the result
    Bytes result(reinterpret_cast<const char*>(delta), size);
    std::free(delta);
    return result;
}

// The code, and the new bytes on success.
int Apply(const Bytes& oldBytes, const Bytes& delta, Bytes& out)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint64_t size = 99;
    const int code = ApplyBinaryDelta(Data(oldBytes), oldBytes.size(), Data(delta), delta.size(), &bytes, &size);
    if (code != 0)
    {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0u);
        return code;
    }
    EXPECT_EQ(bytes[size], 0);
    out.assign(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return code;
}

Bytes Random(size_t size, std::mt19937& random, int alphabet = 256)
{
    Bytes bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random() % unsigned(alphabet));
    return bytes;
}

TEST(BinaryDelta, ByteExamples)
{
    std::mt19937 random(7);
    const Bytes thousand = Random(1000, random);
    for (size_t n : {3u, 100u, 255u})
    {
        const Bytes same = Random(n, random);
        EXPECT_EQ(Delta(same, same), Bytes("\x0b\x05", 2) + char(n)) << n;
    }
    for (size_t n : {1u, 2u})
    {
        const Bytes same = Random(n, random);
        EXPECT_EQ(Delta(same, same), "\x0a" + same) << n;
    }
    EXPECT_EQ(Delta(thousand, ""), "\x0a");
    EXPECT_EQ(Delta("", "abc"), "\x0a" "abc");
    EXPECT_EQ(Delta(thousand, thousand + "z"), Bytes("\x0b\x09\x03\xe8\x03z", 6));
    EXPECT_EQ(Delta(thousand, thousand.substr(0, 990)), Bytes("\x0b\x09\x03\xde", 4));

    Bytes out = "x";
    EXPECT_EQ(Apply(thousand, "\x0a", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Apply("", "\x0a" "abc", out), 0);
    EXPECT_EQ(out, "abc");
    // Every length width is accepted, also for lengths the encoder writes shorter, and 0.
    EXPECT_EQ(Apply("abcdef", Bytes("\x0b\x11\x00\x00\x00\x02\x05\x00\x07\x02xy\x0a\x00\x01\x01", 16), out), 0);
    EXPECT_EQ(out, "abxyd");
}

TEST(BinaryDelta, RefusedDeltas)
{
    const Bytes old = "abcdefghij";
    const std::pair<Bytes, int> cases[] = {
        {"", 2},                              // empty
        {"\x0c", 2},                          // unknown format
        {Bytes("\x0b\x00", 2), 2},            // op 0
        {"\x0b\x14", 2},                      // header 20
        {"\x0b\x04", 2},                      // op 0 with a length byte
        {"\x0b\x05", 2},                      // length byte cut off
        {"\x0b\x0a\x01", 2},                  // two length bytes, one present
        {"\x0b\x07\x05" "abc", 2},            // inserted bytes cut off
        {"\x0b\x05\x0b", 3},                  // copy past the old string
        {"\x0b\x01\x06\x0a", 3},              // skip past what is left
        {"\x0b\x11\xff\xff\xff\xff", 3},      // a huge copy
    };
    for (const auto& [delta, code] : cases)
    {
        Bytes out;
        EXPECT_EQ(Apply(old, delta, out), code) << testing::PrintToString(delta);
    }
    // Null outs are allowed: the result is freed at once.
    EXPECT_EQ(ApplyBinaryDelta(Data(old), old.size(), Data(Bytes("\x0a" "z")), 2, nullptr, nullptr), 0);
    EXPECT_EQ(ComputeBinaryDelta(Data(old), old.size(), Data(old), old.size(), nullptr, nullptr), 0);
}

TEST(BinaryDelta, SizesTooLargeToSearchGiveTheLiteralForm)
{
    // The search refuses before it reads a byte of the old string, so a small buffer may
    // stand for a huge one here.
    const Bytes old = "abc";
    const Bytes fresh = "abcd";
    uint8_t* delta = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(ComputeBinaryDelta(Data(old), 0x7FFFFFFB, Data(fresh), fresh.size(), &delta, &size), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(delta), size), "\x0a" "abcd");
    std::free(delta);
}

// Skipped plus inserted bytes of an op stream.
uint64_t EditCount(const Bytes& delta)
{
    uint64_t edits = 0;
    for (size_t at = 1; at < delta.size();)
    {
        const uint8_t header = uint8_t(delta[at++]);
        const int lengthBytes = header >> 2;
        uint64_t length = lengthBytes == 0 ? 1 : 0;
        for (int i = 0; i < lengthBytes; ++i)
            length = (length << 8) | uint8_t(delta[at++]);
        if ((header & 3) != 1)
            edits += length;
        if ((header & 3) == 3)
            at += length;
    }
    return edits;
}

// The lines GNU diff --minimal removes and adds between one-byte-per-line dumps.
uint64_t MinimalDiffCount(const LvTest::TempDir& folder, const Bytes& a, const Bytes& b)
{
    auto dump = [&](const char* name, const Bytes& bytes) {
        std::ofstream out(folder / name);
        for (char byte : bytes)
            out << int(uint8_t(byte)) << '\n';
    };
    dump("a.txt", a);
    dump("b.txt", b);
    const std::string command = "diff --minimal '" + (folder / "a.txt").string() + "' '" +
                                (folder / "b.txt").string() + "' > '" + (folder / "d.txt").string() + "'";
    EXPECT_NE(std::system(command.c_str()), -1);
    std::ifstream diff(folder / "d.txt");
    uint64_t count = 0;
    for (std::string line; std::getline(diff, line);)
        count += line.rfind("< ", 0) == 0 || line.rfind("> ", 0) == 0;
    return count;
}

Bytes Edit(Bytes bytes, int edits, std::mt19937& random)
{
    for (int i = 0; i < edits; ++i)
    {
        const size_t at = bytes.empty() ? 0 : random() % bytes.size();
        const size_t length = 1 + random() % 8;
        switch (random() % 3)
        {
        case 0:
            bytes.insert(at, Random(length, random, 4));
            break;
        case 1:
            bytes.erase(at, length);
            break;
        default:
            bytes.replace(at, length, Random(length, random, 4));
            break;
        }
    }
    return bytes;
}

TEST(BinaryDelta, RandomEditsRoundTripWithMinimalEditCounts)
{
    LvTest::TempDir folder;
    std::mt19937 random(2024);
    for (int round = 0; round < 24; ++round)
    {
        const Bytes old = Random(200 + random() % 3000, random, round % 2 ? 4 : 256);
        const Bytes fresh = Edit(old, 1 + int(random() % 30), random);
        const Bytes delta = Delta(old, fresh);
        Bytes out;
        ASSERT_EQ(Apply(old, delta, out), 0);
        ASSERT_TRUE(out == fresh) << "round " << round;
        EXPECT_LE(delta.size(), fresh.size() + 1);
        // On texts of only four distinct lines GNU diff, even with --minimal, was seen to count
        // a few more edits than the shortest script (its line preprocessing); the shortest
        // script can only count fewer. On bytes of all values the counts agree.
        if (delta[0] == BinaryDelta::FORMAT_OPS && round % 2 == 0)
        {
            EXPECT_EQ(EditCount(delta), MinimalDiffCount(folder, old, fresh)) << "round " << round;
        }
        else if (delta[0] == BinaryDelta::FORMAT_OPS && round % 4 == 1)
        {
            EXPECT_LE(EditCount(delta), MinimalDiffCount(folder, old, fresh)) << "round " << round;
        }
    }
}

TEST(BinaryDelta, TheEditLimitBoundsTheSearch)
{
    std::mt19937 random(99);
    const Bytes old = Random(4000, random);
    Bytes fresh = old;
    for (int i = 0; i < 60; ++i)
        fresh.insert(size_t(60 * i + 7), 1, char(random()));
    const Bytes full = Delta(old, fresh);
    ASSERT_EQ(full[0], BinaryDelta::FORMAT_OPS);
    EXPECT_EQ(EditCount(full), 60u);
    // Past the limit: the literal form, which still decodes.
    const Bytes limited = Delta(old, fresh, 59);
    EXPECT_EQ(limited, "\x0a" + fresh);
    EXPECT_EQ(Delta(old, fresh, 60), full);
    Bytes out;
    ASSERT_EQ(Apply(old, limited, out), 0);
    EXPECT_TRUE(out == fresh);
}

} // namespace
