/*
 * Checks how a file handle turns typed values, length-prefixed strings and LZ4 blocks into bytes
 * and back, and how it behaves with no file behind it. Most tests build the exact bytes in memory,
 * go through the handle, and compare either the raw bytes or the values read back. Block tests
 * also run on disk files, which offer no memory pointer and so take another path through the
 * reader. A block is a 32-bit size word followed by the payload; a size of zero or below means the
 * payload is stored raw.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "testsupport.h"

namespace
{

// Starts empty and grows as it is written. The path is empty because nothing on disk stands behind
// it.
SB::FileHandle NewMemoryHandle()
{
    return SB::FileHandle(new MemoryFileAppenable(), "");
}

// Takes the whole content through the memory pointer, so the file position does not move. Use it
// with memory files only: a disk file returns a null pointer here.
std::string Bytes(const SB::FileHandle& file)
{
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

// Callers pass temporary strings that are gone before the first read, so the file must hold bytes
// of its own.
SB::FileHandle MemoryHandleOver(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "");
}

// Spells out the four bytes lowest first, so the expected data does not depend on the code under
// test: 3 becomes 03 00 00 00 and -1 becomes ff ff ff ff.
std::string Int32(int32_t value)
{
    std::string bytes(4, '\0');
    // The value is shifted as unsigned, which keeps the bit pattern of negative numbers well
    // defined.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    return bytes;
}

// Bytes that LZ4 compresses well: 16-bit samples of a smooth field with a little noise.
std::vector<uint8_t> VolumeLikeBytes(size_t samples)
{
    std::vector<uint8_t> bytes(samples * 2);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t i = 0; i < samples; ++i)
    {
        // The value rises by 100 every 64 samples and falls back to 0 after 40 steps, at sample
        // 2560. With noise of 0 to 3 the largest is 3903, well inside 16 bits.
        const uint16_t value = static_cast<uint16_t>(((i / 64) % 40) * 100 + (random() % 4));
        std::memcpy(&bytes[2 * i], &value, 2);
    }
    return bytes;
}

} // namespace

TEST(FileHandle, TypedValuesAreLittleEndianImages)
{
    SB::FileHandle file = NewMemoryHandle();
    ASSERT_TRUE(file.WriteBool(true));
    ASSERT_TRUE(file.WriteByte(-2));
    ASSERT_TRUE(file.WriteInt16(-2));
    ASSERT_TRUE(file.WriteUInt16(0x1234));
    ASSERT_TRUE(file.WriteInt(-2));
    ASSERT_TRUE(file.WriteUInt(0x12345678u));
    ASSERT_TRUE(file.WriteInt64(-2));
    ASSERT_TRUE(file.WriteUInt64(0x0102030405060708ull));
    ASSERT_TRUE(file.WriteFloat(1.0f));
    ASSERT_TRUE(file.WriteDouble(-2.0));
    // The length is passed explicitly because the text holds zero bytes, which would end it early:
    // 1+1+2+2+4+4+8+8+4+8 = 42.
    const std::string expected("\x01"
                               "\xfe"
                               "\xfe\xff"
                               "\x34\x12"
                               "\xfe\xff\xff\xff"
                               "\x78\x56\x34\x12"
                               "\xfe\xff\xff\xff\xff\xff\xff\xff"
                               "\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x00\x00\x80\x3f"
                               "\x00\x00\x00\x00\x00\x00\x00\xc0",
                               42);
    EXPECT_EQ(Bytes(file), expected);

    file.Seek(0);
    bool b = false;
    int8_t i8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    // The reads must follow the order of the writes. The chain stops at the first failure, leaving
    // later variables at zero for the checks below to show.
    EXPECT_TRUE(file.ReadBool(b) && file.ReadByte(i8) && file.ReadInt16(i16) && file.ReadUInt16(u16) &&
                file.ReadInt(i32) && file.ReadUInt(u32) && file.ReadInt64(i64) && file.ReadUInt64(u64) &&
                file.ReadFloat(f) && file.ReadDouble(d));
    EXPECT_TRUE(b);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_EQ(i64, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, -2.0);

    // A failed read keeps the destination.
    EXPECT_FALSE(file.ReadInt(i32));
    // The 42 bytes are used up by now, and -2 is what the earlier read left in place.
    EXPECT_EQ(i32, -2);
}

TEST(FileHandle, AnEmptyHandleFailsEverythingQuietly)
{
    SB::FileHandle file;
    EXPECT_FALSE(file.Valid());
    EXPECT_TRUE(file.GetPath().empty());
    int32_t value = 5;
    // Starts at 7 so that the 0 below proves a failed read still sets the count.
    uint64_t read = 7;
    EXPECT_FALSE(file.Read(&value, 4, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(file.ReadInt(value));
    EXPECT_FALSE(file.WriteInt(value));
    EXPECT_FALSE(file.Open("x", SB::IFile::FILE_READ));
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.GetPointer(), nullptr);
    // Neither call returns anything; getting past them without a crash is the check.
    file.Seek(3);
    file.Flush();
}

// No length goes in front and no terminator follows, so ReadString cannot read such text back by
// itself; a caller has to write the length first.
TEST(FileHandle, WriteStringWritesOnlyTheBytes)
{
    SB::FileHandle file = NewMemoryHandle();
    ASSERT_TRUE(file.WriteString("abc"));
    EXPECT_EQ(Bytes(file), "abc");
}

TEST(FileHandle, ReadStringReadsALengthPrefixedText)
{
    SB::FileHandle file = MemoryHandleOver(Int32(3) + "abc" + Int32(0));
    std::string text = "old";
    ASSERT_TRUE(file.ReadString(text));
    EXPECT_EQ(text, "abc");
    // A length of zero is a valid text: the read succeeds and clears what the string held.
    ASSERT_TRUE(file.ReadString(text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(file.ReadString(text)); // no length left
}

TEST(FileHandle, ReadStringRefusesLengthsTheFileCannotHold)
{
    // Three bytes follow the length, so 4 is the smallest one too long; -1 and 0x7fffffff must be
    // turned down before they are used as a size.
    for (int32_t length : {-1, 4, 0x7fffffff})
    {
        SCOPED_TRACE(length);
        SB::FileHandle file = MemoryHandleOver(Int32(length) + "abc");
        std::string text = "unchanged";
        EXPECT_FALSE(file.ReadString(text));
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(FileHandle, CompressedBlocksRoundTripInMemoryAndOnDisk)
{
    const std::vector<uint8_t> source = VolumeLikeBytes(200000);
    LvTest::TempDir dir;
    SB::FileHandle memory = NewMemoryHandle();
    SB::FileHandle disk(new SB::DiskFile(dir / "blocks.bin", SB::IFile::FILE_WRITE_UPDATE), dir / "blocks.bin");
    for (SB::FileHandle* file : {&memory, &disk})
    {
        ASSERT_TRUE(file->WriteCompressed(source.data(), source.size()));
        // Read back at the end, it shows that the reader stops exactly where the block does.
        ASSERT_TRUE(file->WriteInt(1234)); // something after the block
        const uint64_t end = file->Tell();
        file->Seek(0);
        int32_t stored = 0;
        ASSERT_TRUE(file->ReadInt(stored));
        EXPECT_GT(stored, 0);
        // The source is 400000 bytes, so the block has to come out below 200000 to count as
        // compressed.
        EXPECT_LT(static_cast<uint64_t>(stored), source.size() / 2);
        // Size word, payload, then the trailing integer.
        EXPECT_EQ(end, 4u + stored + 4u);

        file->Seek(0);
        std::vector<uint8_t> back(source.size());
        uint64_t consumed = 0;
        ASSERT_TRUE(file->ReadCompressed(back.data(), back.size(), &consumed));
        // The count covers the payload without the four bytes of the size word.
        EXPECT_EQ(consumed, static_cast<uint64_t>(stored));
        EXPECT_EQ(back, source);
        int32_t after = 0;
        ASSERT_TRUE(file->ReadInt(after));
        EXPECT_EQ(after, 1234);
    }
}

TEST(FileHandle, EmptyAndIncompressibleBlocksAreStoredRaw)
{
    SB::FileHandle empty = NewMemoryHandle();
    ASSERT_TRUE(empty.WriteCompressed(nullptr, 0));
    EXPECT_EQ(Bytes(empty), Int32(-1));
    empty.Seek(0);
    EXPECT_TRUE(empty.ReadCompressed(nullptr, 0));

    std::string noise(1000, '\0');
    std::mt19937 random(3);
    for (char& c : noise)
        c = static_cast<char>(random());
    SB::FileHandle file = NewMemoryHandle();
    ASSERT_TRUE(file.WriteCompressed(noise.data(), noise.size()));
    // Random bytes do not shrink under LZ4, so the block is the marker -1 and the 1000 bytes
    // unchanged.
    EXPECT_EQ(Bytes(file), Int32(-1) + noise);
}

TEST(FileHandle, AStoredSizeOfZeroOrBelowReadsThePayloadRaw)
{
    // The magnitude carries no meaning: with -77 the reader still takes the 4 bytes the caller
    // asked for.
    for (int32_t stored : {0, -1, -77})
    {
        SB::FileHandle file = MemoryHandleOver(Int32(stored) + "raw!");
        char back[4];
        uint64_t read = 0;
        EXPECT_TRUE(file.ReadCompressed(back, 4, &read));
        EXPECT_EQ(std::string(back, 4), "raw!");
        EXPECT_EQ(read, 4u);
    }
}

TEST(FileHandle, DamagedCompressedBlocksAreFailedReads)
{
    const std::vector<uint8_t> source = VolumeLikeBytes(5000);
    SB::FileHandle good = NewMemoryHandle();
    ASSERT_TRUE(good.WriteCompressed(source.data(), source.size()));
    const std::string block = Bytes(good);
    const std::string payload = block.substr(4);

    std::string flipped = payload;
    // Inverting every seventh byte spoils the LZ4 stream but keeps its length, so the size word in
    // front stays right and the decoder itself has to notice.
    for (size_t i = 0; i < flipped.size(); i += 7)
        flipped[i] = static_cast<char>(~flipped[i]);
    LvTest::TempDir dir;

    struct Case
    {
        const char* what;
        std::string bytes;
        uint64_t size;
    };
    // Each case breaks one thing. For 10 bytes LZ4 needs at most 10 + 0 + 16 = 26, so a stored
    // size of 100 cannot be genuine. The last two blocks are intact and only the expected size is
    // off by one, so the decompressed size must match exactly.
    const Case cases[] = {
        {"no size word", std::string("\x10\x00", 2), source.size()},
        {"size beyond the bytes left", Int32(0x7fffffff) + payload, source.size()},
        {"truncated payload", block.substr(0, block.size() - 10), source.size()},
        {"size above any LZ4 bound", Int32(100) + std::string(100, 'a'), 10},
        {"corrupt LZ4 data", Int32(static_cast<int32_t>(flipped.size())) + flipped, source.size()},
        {"decompresses to fewer bytes", block, source.size() + 1},
        {"decompresses to more bytes", block, source.size() - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> back(c.size);
        SB::FileHandle memory = MemoryHandleOver(c.bytes);
        EXPECT_FALSE(memory.ReadCompressed(back.data(), back.size()));
        // On disk the payload goes through a temporary block instead.
        LvTest::WriteWholeFile(dir / "damaged.bin", c.bytes);
        SB::FileHandle disk(new SB::DiskFile(dir / "damaged.bin", SB::IFile::FILE_READ), "");
        EXPECT_FALSE(disk.ReadCompressed(back.data(), back.size()));
    }
}

TEST(FileHandle, BlocksTooLargeForLZ4AreRefusedWithAnAssertion)
{
    LvTest::ScopedDialogRecorder recorder;
    SB::FileHandle file = MemoryHandleOver(Int32(-1) + "abcd");
    char byte = 0;
    // The limit itself is already refused, as the assertion uses a strict comparison. The check
    // has to come before the buffer is touched, since only one byte stands behind it.
    EXPECT_FALSE(file.ReadCompressed(&byte, LZ4_MAX_INPUT_SIZE));
    EXPECT_EQ(file.Tell(), 0u); // nothing read
    EXPECT_FALSE(file.WriteCompressed(&byte, uint64_t(LZ4_MAX_INPUT_SIZE) + 1));
    EXPECT_EQ(recorder->CountAssertions("size < LZ4_MAX_INPUT_SIZE"), 2u);
}
