/*
 * Checks the binary stream format from both ends: values are written to in-memory or disk handles
 * and compared with literal bytes, then read back and compared with the originals. Most tests go
 * through small helpers that encode a value, wrap given bytes in a handle, or do both in a round
 * trip. Failures are watched through a dialog recorder that counts assertions, so a bad read or
 * write shows up as a count while the test runs on. The replaced global allocation functions feed
 * one shared high-water mark, which the damaged-stream test resets before each read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialise.h"
#include "testsupport.h"

// The largest single allocation made by this test program, so that a test can show a damaged
// stream allocates nothing near the size it announces.
namespace
{
// Constant-initialised, so it is ready even for allocations made while other globals are being
// constructed.
std::atomic<size_t> g_largestAllocation{0};
}

void* operator new(size_t size)
{
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads the current maximum into the local, so the loop ends once this
    // size is stored or another thread has recorded one at least as large.
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size))
    {
    }
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // takes one byte.
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// These pair with the malloc above; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

// The sized form must be replaced as well, so that memory from malloc goes back to free whichever
// form the compiler calls.
void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace
{

SB::FileHandle NewMemoryHandle()
{
    return SB::FileHandle(new MemoryFileAppenable(), "");
}

SB::FileHandle HandleOver(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "");
}

std::string Bytes(const SB::FileHandle& file)
{
    // Takes the whole content from its start by pointer and size, so the handle's position neither
    // matters nor moves.
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

template <typename T> std::string Encoded(const T& value)
{
    SB::FileHandle file = NewMemoryHandle();
    SB::Serialise(file, value);
    return Bytes(file);
}

template <typename T> T RoundTrip(const T& value)
{
    SB::FileHandle file = NewMemoryHandle();
    SB::Serialise(file, value);
    // Writing leaves the position at the end; without the rewind the reader would find nothing.
    file.Seek(0);
    T back{};
    SB::Deserialise(file, back);
    // Equal values alone would not show a reader that stops short, which would misplace whatever
    // follows in a longer stream.
    EXPECT_EQ(file.Tell(), file.GetSize()) << "the reader read exactly what the writer wrote";
    return back;
}

} // namespace

TEST(Serialise, StringIsACountAndItsBytesWhicheverWriterOrReader)
{
    LvTest::ScopedDialogRecorder recorder;
    // The length 7 (4 count bytes and 3 letters) is given because the zero bytes would end a plain
    // C string. The literal is split because a hex escape would swallow the letters a, b and c as
    // further digits.
    const std::string golden("\x03\x00\x00\x00"
                             "abc",
                             7);
    EXPECT_EQ(Encoded(std::string("abc")), golden);
    SB::FileHandle byteWise = NewMemoryHandle();
    SB::SerialiseByteWise(byteWise, "abc");
    EXPECT_EQ(Bytes(byteWise), golden);

    std::string a, b;
    SB::Deserialise(HandleOver(golden), a);
    // Both readers get the bytes that both writers were just held to, so any writer here can be
    // paired with any reader.
    SB::DeserialiseByteWise(HandleOver(golden), b);
    EXPECT_EQ(a, "abc");
    EXPECT_EQ(b, "abc");
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(Serialise, GoldenBytesOfPrimitivesAndContainers)
{
    EXPECT_EQ(Encoded(true), std::string("\x01", 1));
    EXPECT_EQ(Encoded(int8_t(-1)), "\xff");
    EXPECT_EQ(Encoded(int16_t(-2)), "\xfe\xff");
    EXPECT_EQ(Encoded(uint16_t(0x0102)), "\x02\x01");
    EXPECT_EQ(Encoded(int32_t(-2)), "\xfe\xff\xff\xff");
    EXPECT_EQ(Encoded(uint64_t(1)), std::string("\x01\0\0\0\0\0\0\0", 8));
    // 1.0f is 0x3f800000, stored with its lowest byte first.
    EXPECT_EQ(Encoded(1.0f), std::string("\0\0\x80\x3f", 4));
    // An empty list still writes its 32-bit count, four zero bytes.
    EXPECT_EQ(Encoded(std::vector<int32_t>{}), std::string(4, '\0'));
    // The pairs are given out of order on purpose: std::map iterates by key, so 1, 2 comes before
    // 3, 4 in the stream.
    EXPECT_EQ(Encoded(std::map<int32_t, int32_t>{{3, 4}, {1, 2}}),
              std::string("\x02\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 20));
    EXPECT_EQ(Encoded(std::vector<uint8_t>{7, 0xff}), std::string("\x02\0\0\0\x07\xff", 6));
    EXPECT_EQ(Encoded(std::pair<int32_t, int32_t>{1, 2}), std::string("\x01\0\0\0\x02\0\0\0", 8));
    EXPECT_EQ(Encoded(glm::ivec4(1, 2, 3, 4)), std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 16));

    const std::string matrix = Encoded(glm::translate(glm::mat4(1.0f), glm::vec3(5, 6, 7)));
    ASSERT_EQ(matrix.size(), 64u);
    float floats[16];
    // glm stores matrices by column, so the translation sits in the fourth column, floats 12 to
    // 14, and not in every fourth float.
    std::memcpy(floats, matrix.data(), 64);
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[12], 5.0f);
    EXPECT_EQ(floats[13], 6.0f);
    EXPECT_EQ(floats[14], 7.0f);
    EXPECT_EQ(floats[15], 1.0f);
}

TEST(Serialise, ContainersAndVectorsRoundTrip)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::vector<std::vector<int32_t>> lists{{1, 2}, {}, {-3}};
    EXPECT_EQ(RoundTrip(lists), lists);
    // The zero byte inside the last text would cut it to "z" if a terminator, and not the count,
    // decided its length.
    const std::vector<std::string> texts{"", "one", std::string("z\0y", 3)};
    EXPECT_EQ(RoundTrip(texts), texts);
    const std::map<std::string, float> opacities{{"skin", 0.5f}, {"bone", 1.0f}};
    EXPECT_EQ(RoundTrip(opacities), opacities);
    const std::map<std::string, glm::mat4> transforms{{"a", glm::mat4(2.0f)}, {"b", glm::mat4(1.0f)}};
    EXPECT_EQ(RoundTrip(transforms), transforms);
    const std::vector<int8_t> bytes{-1, 0, 1};
    EXPECT_EQ(RoundTrip(bytes), bytes);
    EXPECT_EQ(RoundTrip(std::vector<char>{'x', 'y'}), (std::vector<char>{'x', 'y'}));
    EXPECT_EQ(RoundTrip(glm::vec2(1, 2)), glm::vec2(1, 2));
    EXPECT_EQ(RoundTrip(glm::vec3(1, 2, 3)), glm::vec3(1, 2, 3));
    EXPECT_EQ(RoundTrip(glm::vec4(1, 2, 3, 4)), glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(RoundTrip(-1.5), -1.5);
    EXPECT_EQ(RoundTrip(uint32_t(0xdeadbeef)), 0xdeadbeefu);
    EXPECT_EQ(RoundTrip(int64_t(-5)), -5);
    EXPECT_EQ(RoundTrip(false), false);

    // Reading a map replaces its content.
    std::map<int32_t, int32_t> map{{9, 9}};
    SB::Deserialise(HandleOver(Encoded(std::map<int32_t, int32_t>{{1, 2}})), map);
    EXPECT_EQ(map, (std::map<int32_t, int32_t>{{1, 2}}));
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// Byte lists are read in one piece: each size reads back whole from memory and from a disk
// file, and the value after it is read from exactly where the list ends.
TEST(Serialise, ByteListsOfEverySizeReadBackWithWhatFollows)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::TempDir dir;
    for (const size_t size : {size_t(0), size_t(1), size_t(3), size_t(100000)})
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        // The pattern wraps at 256 but neighbouring bytes always differ, so a shifted or repeated
        // read does not compare equal.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 7 + 1);
        const std::string encoded = Encoded(bytes) + Encoded(int32_t(-77));
        LvTest::WriteWholeFile(dir / "list.bin", encoded);
        for (SB::FileHandle file :
             {HandleOver(encoded), SB::FileHandle(new SB::DiskFile(dir / "list.bin", SB::IFile::FILE_READ), "")})
        {
            // Starts with stale content, so that size 0 also proves that the old elements are
            // dropped.
            std::vector<uint8_t> back{9, 9};
            int32_t after = 0;
            SB::Deserialise(file, back);
            SB::Deserialise(file, after);
            EXPECT_EQ(back, bytes);
            EXPECT_EQ(after, -77);
            // Count, list and following integer: for size 3 that is 4 + 3 + 4 = 11 bytes.
            EXPECT_EQ(file.Tell(), encoded.size());
        }
    }
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(Serialise, NestedFileIsItsSizeAndContent)
{
    LvTest::ScopedDialogRecorder recorder;
    SB::FileHandle empty = NewMemoryHandle();
    // A nested file's size takes eight bytes, unlike the four-byte count of strings and lists.
    EXPECT_EQ(Encoded(empty), std::string(8, '\0'));

    LvTest::TempDir dir;
    LvTest::WriteWholeFile(dir / "nested.bin", "nested bytes");
    const SB::FileHandle inMemory = HandleOver("nested bytes");
    const SB::FileHandle onDisk(new SB::DiskFile(dir / "nested.bin", SB::IFile::FILE_READ), dir / "nested.bin");
    // 0x0c is 12, the length of the text that follows.
    const std::string golden = std::string("\x0c\0\0\0\0\0\0\0", 8) + "nested bytes";

    for (const SB::FileHandle* nested : {&inMemory, &onDisk})
    {
        nested->Seek(5); // written from its start wherever it stands
        EXPECT_EQ(Encoded(*nested), golden);
    }

    // Read back through a stream in memory and one on disk, each followed by another value.
    SB::FileHandle memoryStream = NewMemoryHandle();
    // Opened for update because the same handle is written, rewound and then read.
    SB::FileHandle diskStream(new SB::DiskFile(dir / "stream.bin", SB::IFile::FILE_WRITE_UPDATE), "");
    for (SB::FileHandle* stream : {&memoryStream, &diskStream})
    {
        SB::Serialise(*stream, inMemory);
        SB::Serialise(*stream, int32_t(77));
        stream->Seek(0);
        SB::FileHandle target = NewMemoryHandle();
        SB::Deserialise(*stream, target);
        EXPECT_EQ(Bytes(target), "nested bytes");
        int32_t after = 0;
        SB::Deserialise(*stream, after);
        // Reads 77 only if the nested read stopped after its 12 bytes and did not run on to the
        // end of the stream.
        EXPECT_EQ(after, 77);
    }
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// A damaged or truncated stream announces far more than it holds: the read fails with an
// assertion and allocates nothing of that size.
TEST(Serialise, CountsBeyondTheBytesLeftAreFailedReadsWithoutAllocation)
{
    // Read as a little-endian signed count this is 2147483647, with three bytes behind it.
    const std::string huge("\xff\xff\xff\x7f"
                           "abc",
                           7);
    // The same layout with a count of -2, which must be refused and not turned into a huge
    // unsigned size.
    const std::string negative("\xfe\xff\xff\xff"
                               "abc",
                               7);
    const std::string hugeNested = std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "abc";

    struct Case
    {
        const char* what;
        std::string bytes;
        // A plain function pointer is enough because the lambdas capture nothing. Where a target
        // starts with content, that content must survive the refused read.
        void (*read)(SB::FileHandle);
    };
    const Case cases[] = {
        {"string", huge,
         [](SB::FileHandle f)
         {
             std::string s = "keep";
             SB::Deserialise(f, s);
             EXPECT_EQ(s, "keep");
         }},
        {"string byte-wise", huge,
         [](SB::FileHandle f)
         {
             std::string s = "keep";
             SB::DeserialiseByteWise(f, s);
             EXPECT_EQ(s, "keep");
         }},
        {"negative string", negative,
         [](SB::FileHandle f)
         {
             std::string s = "keep";
             SB::Deserialise(f, s);
             EXPECT_EQ(s, "keep");
         }},
        {"list of bytes", huge,
         [](SB::FileHandle f)
         {
             std::vector<uint8_t> v{1};
             SB::Deserialise(f, v);
             EXPECT_EQ(v.size(), 1u);
         }},
        {"list of ints", huge,
         [](SB::FileHandle f)
         {
             std::vector<int32_t> v;
             SB::Deserialise(f, v);
             EXPECT_TRUE(v.empty());
         }},
        {"negative list", negative,
         [](SB::FileHandle f)
         {
             std::vector<std::string> v{"x"};
             SB::Deserialise(f, v);
             EXPECT_EQ(v.size(), 1u);
         }},
        {"list of lists", huge,
         [](SB::FileHandle f)
         {
             std::vector<std::vector<double>> v;
             SB::Deserialise(f, v);
             EXPECT_TRUE(v.empty());
         }},
        {"map", huge,
         [](SB::FileHandle f)
         {
             std::map<int32_t, int32_t> m{{1, 1}};
             SB::Deserialise(f, m);
             EXPECT_EQ(m.size(), 1u);
         }},
        {"nested file", hugeNested,
         [](SB::FileHandle f)
         {
             SB::FileHandle target = NewMemoryHandle();
             SB::Deserialise(f, target);
             EXPECT_EQ(target.GetSize(), 0u);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LvTest::ScopedDialogRecorder recorder;
        SB::FileHandle file = HandleOver(c.bytes);
        // Reset after the handle is built and right before the read, so that earlier allocations
        // do not count. The limit below leaves room for small ones such as the nested target or
        // the assertion text.
        g_largestAllocation = 0;
        c.read(file);
        EXPECT_LT(g_largestAllocation.load(), 4096u);
        // Three bytes are left in each case, since the count itself has been consumed: 7 - 4, or
        // 11 - 8 for the nested file.
        EXPECT_EQ(recorder->CountAssertions("does not fit in the 3 bytes left"), 1u);
        // Exactly one assertion in total shows that the reader gave up at the count and did not go
        // on to fail on elements.
        EXPECT_EQ(recorder->AssertionCount(), 1u);
    }
}

TEST(Serialise, AFailedPrimitiveIsReportedAndTheRunGoesOn)
{
    LvTest::ScopedDialogRecorder recorder;
    // Room for one 32-bit value only.
    SB::FileHandle file(new MemoryFileCopy(nullptr, 4), "");
    SB::Serialise(file, int32_t(1));
    // The first integer filled the four bytes, so this write and the float after it both fail,
    // each with its own message.
    SB::Serialise(file, int32_t(2));
    SB::Serialise(file, 3.0f);
    EXPECT_EQ(recorder->CountAssertions("IO Error\nfile.WriteInt(x) - is false"), 1u);
    EXPECT_EQ(recorder->CountAssertions("IO Error\nfile.WriteFloat(x) - is false"), 1u);

    // A list of bytes that does not fit: the bytes that fit are written, each other reported.
    recorder->Clear();
    // Six bytes hold the count and two of the four elements, which leaves two failed byte writes.
    SB::FileHandle shortFile(new MemoryFileCopy(nullptr, 6), "");
    SB::Serialise(shortFile, std::vector<uint8_t>{1, 2, 3, 4});
    EXPECT_EQ(recorder->CountAssertions("IO Error\nfile.WriteByte(x) - is false"), 2u);
    EXPECT_EQ(shortFile.ReadWholeFile(), std::string("\x04\0\0\0\x01\x02", 6));

    // Reading past the end: a string whose count cannot be read is read as empty.
    recorder->Clear();
    // Two of the four bytes remain, too few for a count. Unlike a count that was read but is too
    // large, this clears the target.
    file.Seek(2);
    std::string text = "old";
    SB::Deserialise(file, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(recorder->CountAssertions("file.ReadInt(s) - is false"), 1u);

    // A string cut short after its count is refused before any byte is read.
    recorder->Clear();
    text = "old";
    // The count says 2 but one byte follows, so the old text stays.
    SB::Deserialise(HandleOver(std::string("\x02\0\0\0a", 5)), text);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(recorder->CountAssertions("does not fit in the 1 bytes left"), 1u);
}

TEST(Serialise, ASilencedSiteStillReadsButReportsNoMore)
{
    LvTest::ScopedDialogRecorder recorder;
    // Queued before the failure, because the first assertion takes this answer.
    recorder->QueueAnswer(SB::Platform::ANSWER_NO); // "Ignore"
    SB::FileHandle file = HandleOver("123456");
    uint16_t value = 0;
    // One byte is left for a two-byte value.
    file.Seek(5);
    SB::Deserialise(file, value);
    EXPECT_EQ(recorder->CountAssertions("file.ReadUInt16(x) - is false"), 1u);

    // The read is still attempted: the short read moves the position to the end.
    file.Seek(5);
    SB::Deserialise(file, value);
    EXPECT_EQ(file.Tell(), 6u);
    // Still the one from the first failure: the second short read added none.
    EXPECT_EQ(recorder->AssertionCount(), 1u);
    file.Seek(0);
    SB::Deserialise(file, value);
    // The low byte comes first, so "12" reads as 0x3231; a silenced site still delivers good
    // values.
    EXPECT_EQ(value, ('2' << 8) | '1');
}
