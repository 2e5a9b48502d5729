#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "projectfileio/blockindex.h"
#include "projectfileio/blocksfile.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "testsupport.h"

using namespace ProjectIO;

namespace
{

std::vector<uint8_t> Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Le64(uint64_t v)
{
    std::vector<uint8_t> bytes = Le32(uint32_t(v));
    const std::vector<uint8_t> high = Le32(uint32_t(v >> 32));
    bytes.insert(bytes.end(), high.begin(), high.end());
    return bytes;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::shared_ptr<uint8_t[]> Buffer(const std::vector<uint8_t>& bytes)
{
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return buffer;
}

SB::FileHandle OpenDisk(const std::filesystem::path& path, SB::IFile::MODE mode)
{
    return SB::FileHandle(new SB::DiskFile(path, mode), path);
}

// A read-only in-memory file over the bytes (which must outlive it).
SB::FileHandle OpenMemory(const std::vector<uint8_t>& bytes)
{
    return SB::FileHandle(new MemoryFileNoCopy(bytes.data(), bytes.size()), "memory");
}

// The golden file: headers of a 4x2x1 UINT8 single-channel project of one frame and height
// 0, then a volume record whose payload is a hand-made LZ4 block (four literals, so its
// LZ4 form is fixed), a raw volume record, a mask record, and the index of the one entry.
// Blocks of 4x2x1 UINT8 voxels are 8 bytes.
const std::vector<uint8_t> kLiteralBlock = {0x80, 'L', 'u', 'm', 'i', 'v', 'o', 'x', '!'};

std::vector<uint8_t> GoldenFile()
{
    std::vector<uint8_t> file = {'l', 'm', 'v', 'x', 2, 0, 0, 0};
    for (const uint32_t word : {4u, 2u, 1u, 1u, 0u, 1u, 0u})
        Append(file, Le32(word));
    // Record at 36: compressed payload c = 9, u = 8.
    Append(file, Le32(BLOCK_START_MARKER));
    for (const uint32_t word : {17u, 0u, 0u, 0u, 9u, 8u})
        Append(file, Le32(word));
    Append(file, kLiteralBlock);
    Append(file, Le32(BLOCK_END_MARKER));
    // Record at 77: raw payload c = -1, u = 8 (a newer record of the same entry).
    Append(file, Le32(BLOCK_START_MARKER));
    for (const uint32_t word : {16u, 0u, 0u, 0u, 0xFFFFFFFFu, 8u})
        Append(file, Le32(word));
    Append(file, {1, 2, 3, 4, 5, 6, 7, 8});
    Append(file, Le32(BLOCK_END_MARKER));
    // Record at 117: a mask record of 4 raw bytes.
    Append(file, Le32(BLOCK_START_MARKER));
    for (const uint32_t word : {4u, 0u, 0u, 2u})
        Append(file, Le32(word));
    Append(file, {9, 8, 7, 6});
    Append(file, Le32(BLOCK_END_MARKER));
    // Index at 145: capacity 1, one node per frame, one offset.
    Append(file, Le32(1));
    Append(file, Le32(1));
    Append(file, Le32(1));
    Append(file, Le64(77));
    Append(file, Le64(145));
    Append(file, {'I', 'N', 'D', 'X'});
    return file;
}

} // namespace

TEST(BlocksFile, WritesTheGoldenBytes)
{
    LvTest::TempDir dir;
    const std::filesystem::path path = dir / "golden.lvg";
    {
        SB::FileHandle file = OpenDisk(path, SB::IFile::FILE_WRITE);
        ASSERT_TRUE(file.Valid());
        WriteFirstHeader(file, FirstHeader());
        MainHeader header;
        header.blockSize = {4, 2, 1};
        header.frameCount = 1;
        header.pyramidHeight = 0;
        header.channels = SingleChannel;
        header.dataType = UINT8;
        WriteMainHeader(file, header);

        std::vector<uint8_t> compressed = {9, 0, 0, 0, 8, 0, 0, 0};
        Append(compressed, kLiteralBlock);
        BlockIndex index;
        ASSERT_TRUE(index.Resize(8, 1, 0));
        EXPECT_EQ(file.Tell(), 36u);
        ASSERT_TRUE(WriteBlockRecord(file, {17, 0, 0, BLOCK_ENCODING_VOLUME, Buffer(compressed)}));

        // The raw record comes from the encoder: eight distinct bytes do not compress.
        const std::vector<uint8_t> voxels = {1, 2, 3, 4, 5, 6, 7, 8};
        BlockRecord raw;
        raw.payload = EncodeVolumePayload(voxels.data(), voxels.size(), raw.size);
        EXPECT_EQ(raw.size, 16);
        index.offsets[index.LinearId(0, 0)] = file.Tell();
        ASSERT_TRUE(WriteBlockRecord(file, raw));
        ASSERT_TRUE(WriteBlockRecord(file, {4, 0, 0, BLOCK_ENCODING_MASK, Buffer({9, 8, 7, 6})}));

        index.indexOffset = file.Tell();
        WriteBlockIndex(file, index);
    }
    const std::string written = LvTest::ReadWholeFile(path);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), GoldenFile());
}

TEST(BlocksFile, ReadsTheGoldenBytesBack)
{
    const std::vector<uint8_t> bytes = GoldenFile();
    SB::FileHandle file = OpenMemory(bytes);

    FirstHeader first;
    ASSERT_TRUE(ReadFirstHeader(file, first));
    EXPECT_EQ(first.magicInt, IO_MAGIC_INT);
    EXPECT_EQ(first.version & IO_VERSION_MASK, IO_VERSION);
    EXPECT_EQ(first.version & IO_FLAGS_MASK, 0u);
    MainHeader header;
    ASSERT_TRUE(ReadMainHeader(file, header));
    EXPECT_EQ(header.blockSize, glm::ivec3(4, 2, 1));
    EXPECT_EQ(header.frameCount, 1);
    EXPECT_EQ(header.channels, SingleChannel);
    EXPECT_EQ(DataTypeAndChannelToRasterType(header.dataType, header.channels), Raster::R8);

    // Both volume records decode to the voxels they hold.
    const std::vector<std::vector<uint8_t>> voxels = {{'L', 'u', 'm', 'i', 'v', 'o', 'x', '!'},
                                                      {1, 2, 3, 4, 5, 6, 7, 8}};
    for (const std::vector<uint8_t>& expected : voxels)
    {
        BlockRecord record;
        ASSERT_TRUE(ReadBlockRecordHeader(file, record));
        EXPECT_EQ(record.encoding, BLOCK_ENCODING_VOLUME);
        ASSERT_TRUE(ReadBlockRecordPayload(file, record));
        std::vector<uint8_t> decoded(8);
        ASSERT_TRUE(DecodeVolumePayload(record.payload.get(), record.size, decoded.data(), decoded.size()));
        EXPECT_EQ(decoded, expected);
        EXPECT_FALSE(DecodeVolumePayload(record.payload.get(), record.size, decoded.data(), 9));
    }
    BlockRecord mask;
    ASSERT_TRUE(ReadBlockRecordHeader(file, mask));
    ASSERT_TRUE(ReadBlockRecordPayload(file, mask));
    EXPECT_EQ(mask.encoding, BLOCK_ENCODING_MASK);
    EXPECT_EQ(std::vector<uint8_t>(mask.payload.get(), mask.payload.get() + 4), (std::vector<uint8_t>{9, 8, 7, 6}));

    BlocksFileTail tail;
    ASSERT_TRUE(FindBlockIndex(file, first.version, tail));
    EXPECT_EQ(tail.indexOffset, 145u);
    EXPECT_EQ(tail.indexEnd, bytes.size());
    EXPECT_EQ(file.Tell(), bytes.size());
    file.Seek(tail.indexOffset);
    BlockIndex index;
    ASSERT_TRUE(ReadBlockIndex(file, index));
    EXPECT_EQ(index.capacity, 1);
    EXPECT_EQ(index.nodesPerFrame, 1);
    EXPECT_EQ(index.GetOffset(0, 0), 77u);
    EXPECT_EQ(index.indexOffset, 145u);
    EXPECT_EQ(index.StampAt(0, 0), STAMP_NOT_IN_MEMORY);
    EXPECT_FALSE(index.CachedRasterAt(0, 0).Valid());
}

TEST(BlocksFile, TrailingSectionsAreFoundFromTheEnd)
{
    std::vector<uint8_t> bytes = GoldenFile();
    const std::vector<uint8_t> archive = {'P', 'K', 5, 6, 0, 0};
    Append(bytes, archive);
    Append(bytes, Le64(archive.size()));
    Append(bytes, std::vector<uint8_t>(FULL_HASH_SIZE, 0xAB));
    SB::FileHandle file = OpenMemory(bytes);
    BlocksFileTail tail;
    ASSERT_TRUE(FindBlockIndex(file, IO_VERSION | HAS_EMBEDDED_LVM | HAS_FULL_HASH, tail));
    EXPECT_EQ(tail.indexOffset, 145u);
    EXPECT_TRUE(tail.hasArchive && tail.hasHash);
    EXPECT_EQ(tail.archiveOffset, GoldenFile().size());
    EXPECT_EQ(tail.archiveSize, archive.size());
    EXPECT_EQ(tail.hashOffset, bytes.size() - FULL_HASH_SIZE);

    // Without the flags the same bytes have no valid ending; nor has an unfinished file, nor
    // an archive length larger than the file.
    EXPECT_FALSE(FindBlockIndex(file, IO_VERSION, tail));
    const std::vector<uint8_t> golden = GoldenFile();
    const std::vector<uint8_t> unfinished(golden.begin(), golden.begin() + 145);
    SB::FileHandle unfinishedFile = OpenMemory(unfinished);
    EXPECT_FALSE(FindBlockIndex(unfinishedFile, IO_VERSION, tail));
    std::vector<uint8_t> lying = golden;
    Append(lying, Le64(1ull << 40));
    SB::FileHandle lyingFile = OpenMemory(lying);
    EXPECT_FALSE(FindBlockIndex(lyingFile, IO_VERSION | HAS_EMBEDDED_LVM, tail));
}

TEST(BlocksFile, RecordSizesOutsideTheRangeAreRefused)
{
    LvTest::ScopedLogCapture log;
    auto recordWithSize = [](uint32_t size, uint64_t payloadBytes)
    {
        std::vector<uint8_t> bytes = Le32(BLOCK_START_MARKER);
        for (const uint32_t word : {size, 0u, 0u, 0u})
            Append(bytes, Le32(word));
        Append(bytes, std::vector<uint8_t>(payloadBytes, 0));
        Append(bytes, Le32(BLOCK_END_MARKER));
        return bytes;
    };

    for (const uint32_t size : {0u, 0x40000001u, 0xFFFFFFFFu, 0x80000000u})
    {
        const std::vector<uint8_t> bytes = recordWithSize(size, 0);
        SB::FileHandle file = OpenMemory(bytes);
        BlockRecord record;
        EXPECT_FALSE(ReadBlockRecordHeader(file, record)) << size;
        EXPECT_FALSE(ReadBlockRecordPayload(file, record)) << size;
        EXPECT_EQ(record.payload, nullptr) << size;
    }
    EXPECT_NE(log.Text().find("bad block size 0 found"), std::string::npos);
    EXPECT_NE(log.Text().find("bad block size 1073741825 found"), std::string::npos);

    // The largest size passes the header check, but a file that does not hold its gigabyte
    // is refused before anything is allocated.
    log.Clear();
    const std::vector<uint8_t> largest = recordWithSize(0x40000000u, 16);
    SB::FileHandle file = OpenMemory(largest);
    BlockRecord record;
    EXPECT_TRUE(ReadBlockRecordHeader(file, record));
    EXPECT_EQ(record.size, 0x40000000);
    EXPECT_FALSE(ReadBlockRecordPayload(file, record));
    EXPECT_EQ(record.payload, nullptr);
    EXPECT_NE(log.Text().find("bytes are left"), std::string::npos);

    // A missing start marker, a payload one byte short and a wrong end marker.
    log.Clear();
    std::vector<uint8_t> noMarker = recordWithSize(4, 4);
    noMarker[0] ^= 1;
    SB::FileHandle noMarkerFile = OpenMemory(noMarker);
    EXPECT_FALSE(ReadBlockRecordHeader(noMarkerFile, record));
    EXPECT_NE(log.Text().find("BlockStart marker not found"), std::string::npos);

    std::vector<uint8_t> shortPayload = recordWithSize(5, 4);
    SB::FileHandle shortFile = OpenMemory(shortPayload);
    record = BlockRecord();
    EXPECT_TRUE(ReadBlockRecordHeader(shortFile, record));
    EXPECT_FALSE(ReadBlockRecordPayload(shortFile, record));
    EXPECT_EQ(record.payload, nullptr);

    std::vector<uint8_t> badEnd = recordWithSize(4, 4);
    badEnd.back() ^= 1;
    SB::FileHandle badEndFile = OpenMemory(badEnd);
    EXPECT_TRUE(ReadBlockRecordHeader(badEndFile, record));
    EXPECT_FALSE(ReadBlockRecordPayload(badEndFile, record));
}

TEST(BlocksFile, VolumePayloadsRoundTrip)
{
    std::mt19937 random(11);
    // A compressible block (a 64^3 mask block of 16-bit voxels) and an incompressible one.
    std::vector<uint8_t> zeros(64 * 64 * 64 * 2, 0);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());
    for (const std::vector<uint8_t>* voxels : {&zeros, &noise})
    {
        int32_t size = 0;
        std::shared_ptr<uint8_t[]> payload = EncodeVolumePayload(voxels->data(), voxels->size(), size);
        ASSERT_TRUE(payload);
        int32_t c = 0, u = 0;
        std::memcpy(&c, payload.get(), 4);
        std::memcpy(&u, payload.get() + 4, 4);
        EXPECT_EQ(u, static_cast<int32_t>(voxels->size()));
        if (voxels == &noise)
        {
            EXPECT_EQ(c, -1);
            EXPECT_EQ(size, 8 + u);
        }
        else
        {
            EXPECT_GT(c, 0);
            EXPECT_EQ(size, 8 + c);
            EXPECT_LT(c, 4096);
        }
        std::vector<uint8_t> decoded(voxels->size());
        ASSERT_TRUE(DecodeVolumePayload(payload.get(), size, decoded.data(), decoded.size()));
        EXPECT_EQ(decoded, *voxels);
        // A payload cut short or whose block is damaged does not decode.
        EXPECT_FALSE(DecodeVolumePayload(payload.get(), size - 1, decoded.data(), decoded.size()));
    }

    // A mask record of a 64^3 block of 16-bit voxels is 524,288 payload bytes, 524,312 in all.
    LvTest::TempDir dir;
    const std::filesystem::path path = dir / "mask.lvk";
    {
        SB::FileHandle file = OpenDisk(path, SB::IFile::FILE_WRITE);
        std::shared_ptr<uint8_t[]> payload(new uint8_t[zeros.size()]());
        ASSERT_TRUE(WriteBlockRecord(file, {static_cast<int32_t>(zeros.size()), 0, 9, BLOCK_ENCODING_MASK, payload}));
        EXPECT_EQ(file.Tell(), 524312u);
    }
}

// An empty block's payload is made from pages of zeros that are never allocated: it is the
// payload the encoder gives for that many zero bytes, byte for byte (raw where zeros do not
// shrink), in a buffer of exactly its size, and decodes to zeros.
TEST(BlocksFile, EmptyPayloadsAreTheEncodingOfZeros)
{
    for (const uint64_t n : {1ull, 4ull, 13ull, 64ull, 4096ull + 12, 64ull * 64 * 64 * 2, 3ull << 20})
    {
        const std::vector<uint8_t> zeros(n, 0);
        int32_t expectedSize = 0;
        const std::shared_ptr<uint8_t[]> expected = EncodeVolumePayload(zeros.data(), n, expectedSize);
        int32_t size = 0;
        const std::shared_ptr<uint8_t[]> payload = EncodeEmptyVolumePayload(n, size);
        ASSERT_TRUE(payload) << n;
        ASSERT_EQ(size, expectedSize) << n;
        EXPECT_EQ(std::memcmp(payload.get(), expected.get(), static_cast<size_t>(size)), 0) << n;
        std::vector<uint8_t> decoded(n, 1);
        ASSERT_TRUE(DecodeVolumePayload(payload.get(), static_cast<uint64_t>(size), decoded.data(), n)) << n;
        EXPECT_EQ(decoded, zeros) << n;
    }
    int32_t size = 7;
    EXPECT_FALSE(EncodeEmptyVolumePayload(0, size));
    EXPECT_EQ(size, 0);
}

TEST(BlocksFile, FillTableGivesGridPositions)
{
    std::map<int, glm::ivec4> table;
    FillTable(8, table, 0, 0, glm::ivec3(0), 9);
    ASSERT_EQ(table.size(), 9u);
    EXPECT_EQ(table[0], glm::ivec4(0, 0, 0, 0));
    EXPECT_EQ(table[3], glm::ivec4(0, 1, 0, 1));
    EXPECT_EQ(table[8], glm::ivec4(1, 1, 1, 1));

    table.clear();
    FillTable(8, table, 0, 0, glm::ivec3(0), 73);
    ASSERT_EQ(table.size(), 73u);
    // Node 8 (1, 1, 1) has children 65 to 72; the last is at (3, 3, 3) on level 2.
    EXPECT_EQ(table[72], glm::ivec4(3, 3, 3, 2));
    EXPECT_EQ(table[9], glm::ivec4(0, 0, 0, 2));
}
