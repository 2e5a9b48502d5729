/*
 * Exercises the in-memory implementations of the file interface through their shared position: a
 * write or read starts at the position, moves it on by the bytes handled, and Seek moves it
 * freely, even past the end. The growing file enlarges its block on demand. The fixed-size copy
 * and the view of a caller's block refuse a write that would not fit. Results are compared as
 * whole contents, so a stray byte anywhere shows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sbframework/sbfilesystem/memoryfile.h"

namespace
{

// The explicit size keeps zero bytes in the text, which the gap and zero-fill tests depend on.
std::string Content(const SB::IFile& file)
{
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

} // namespace

TEST(MemoryFileAppenable, GrowsToTheNextPowerOfTwoAboveTheEnd)
{
    struct Case
    {
        size_t bytes;
        uint64_t capacity;
    };
    // Capacity stays strictly above the size: 49 bytes still fit the initial 50, but exactly 50
    // moves to 64, and exactly 64 moves on to 128.
    for (const Case& c : {Case{10, 50}, Case{49, 50}, Case{50, 64}, Case{51, 64}, Case{64, 128}, Case{1000, 1024}})
    {
        MemoryFileAppenable file;
        EXPECT_EQ(file.GetCapacity(), 50u);
        const std::string bytes(c.bytes, 'x');
        ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
        EXPECT_EQ(file.GetCapacity(), c.capacity) << c.bytes << " bytes";
        EXPECT_EQ(file.GetSize(), c.bytes);
        EXPECT_EQ(file.Tell(), c.bytes);
        EXPECT_EQ(Content(file), bytes);
    }
}

// Room made ahead keeps what was written and takes the writes up to it without growing; a
// smaller reserve changes nothing.
TEST(MemoryFileAppenable, ReservedRoomTakesTheWritesWithoutGrowing)
{
    MemoryFileAppenable file;
    ASSERT_TRUE(file.Write("head", 4));
    ASSERT_TRUE(file.Reserve(1000));
    EXPECT_EQ(file.GetCapacity(), 1000u);
    EXPECT_EQ(Content(file), "head");
    const std::string body(900, 'b');
    ASSERT_TRUE(file.Write(body.data(), body.size()));
    EXPECT_EQ(file.GetCapacity(), 1000u);
    EXPECT_TRUE(file.Reserve(10));
    EXPECT_EQ(file.GetCapacity(), 1000u);
    EXPECT_EQ(Content(file), "head" + body);
}

TEST(MemoryFileAppenable, OverwritesInsideAndZeroFillsAGapAfterASeekPastTheEnd)
{
    MemoryFileAppenable file;
    ASSERT_TRUE(file.Write("abcdef", 6));
    file.Seek(1);
    ASSERT_TRUE(file.Write("XY", 2));
    EXPECT_EQ(file.GetSize(), 6u);
    EXPECT_EQ(Content(file), "aXYdef");

    // The size is 6, so bytes 6 to 8 are the gap and Z lands at 9, giving a size of 10.
    file.Seek(9);
    ASSERT_TRUE(file.Write("Z", 1));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(Content(file), std::string("aXYdef\0\0\0Z", 10));
}

TEST(MemoryFileAppenable, TakesOwnershipOfAMallocBlock)
{
    // The block must come from malloc and is not freed here, because the file takes it over. It
    // starts full, so the one-byte write at 4 has to grow it.
    void* block = std::malloc(4);
    std::memcpy(block, "wxyz", 4);
    MemoryFileAppenable file(block, 4);
    EXPECT_EQ(file.GetCapacity(), 4u);
    file.Seek(4);
    ASSERT_TRUE(file.Write("!", 1));
    EXPECT_EQ(Content(file), "wxyz!");
    EXPECT_GT(file.GetCapacity(), file.GetSize());
}

TEST(MemoryFile, ShortReadCopiesWhatIsThereAndStopsAtTheEnd)
{
    MemoryFileCopy file("0123456789", 10);
    char buffer[8] = {};
    uint64_t read = 99;
    // Only 4 of the 8 bytes exist from position 6: the call returns false, yet it delivers them
    // and reports the count.
    file.Seek(6);
    EXPECT_FALSE(file.Read(buffer, 8, &read));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.Tell(), 10u);

    file.Seek(25); // no bound check on seek; a read there copies nothing
    EXPECT_FALSE(file.Read(buffer, 1, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(file.Tell(), 10u);

    file.Seek(2);
    EXPECT_TRUE(file.Read(buffer, 3, &read));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(file.Tell(), 5u);
    EXPECT_TRUE(file.Read(buffer, 0));
}

TEST(MemoryFileCopy, NeverGrowsAndRefusesAWritePastTheEnd)
{
    MemoryFileCopy file(nullptr, 4);
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(Content(file), std::string(4, '\0'));
    file.Seek(2);
    // Position 2 plus 3 bytes passes the size of 4, so nothing is written, not even the part that
    // fits, and the position stays.
    EXPECT_FALSE(file.Write("xyz", 3));
    EXPECT_EQ(Content(file), std::string(4, '\0'));
    EXPECT_EQ(file.Tell(), 2u);
    EXPECT_TRUE(file.Write("xy", 2));
    EXPECT_EQ(Content(file), std::string("\0\0xy", 4));
    EXPECT_EQ(file.GetPointer(), file.GetPointerConst());

    // The in-memory files cannot be opened and take no wide text.
    EXPECT_FALSE(file.Open("anything", SB::IFile::FILE_READ));
    EXPECT_FALSE(file.Write(L"x", sizeof(wchar_t)));

    MemoryFileCopy empty(nullptr, 0);
    EXPECT_TRUE(empty.Valid());
    EXPECT_EQ(empty.GetSize(), 0u);
}

TEST(MemoryFileCopy, AnImpossibleSizeLeavesAnInvalidEmptyFile)
{
    // No allocation of the largest 64-bit size can succeed. The size then reads as 0, not as the
    // size asked for.
    MemoryFileCopy file(nullptr, ~uint64_t(0));
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(file.GetSize(), 0u);
    char byte;
    EXPECT_FALSE(file.Read(&byte, 1));
    EXPECT_FALSE(file.Write("x", 1));
}

TEST(MemoryFileNoCopy, ViewsTheCallersBlockWithoutOwningIt)
{
    char block[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    {
        // The cast picks the writable constructor; the const one below makes a view that refuses
        // writes. Even the writable view returns null from GetPointer.
        MemoryFileNoCopy view(static_cast<void*>(block), sizeof(block));
        EXPECT_EQ(view.GetPointerConst(), block);
        EXPECT_EQ(view.GetPointer(), nullptr);
        view.Seek(4);
        EXPECT_FALSE(view.Write("XYZ", 3));
        EXPECT_TRUE(view.Write("XY", 2));
    }
    EXPECT_EQ(std::string(block, 6), "abcdXY");

    const char constant[3] = {'1', '2', '3'};
    MemoryFileNoCopy readOnly(static_cast<const void*>(constant), sizeof(constant));
    EXPECT_FALSE(readOnly.Write("9", 1));
    char buffer[3];
    EXPECT_TRUE(readOnly.Read(buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "123");
}
