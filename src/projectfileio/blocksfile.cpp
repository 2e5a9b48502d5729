/*
 * Reads and writes the pieces of a blocks file: the headers, the block records framed by markers,
 * the LZ4 payloads and the tail that leads to the block index. The encoders produce a payload and
 * its size in the form WriteBlockRecord takes. Reading a record needs ReadBlockRecordHeader first
 * and then ReadBlockRecordPayload on the same record, with the file position untouched between
 * them. FindBlockIndex works backwards from the end of the file. FillTable stands apart from the
 * format and lays out the nodes of a K-ary tree.
 */
#include "projectfileio/blocksfile.h"

#include <cstring>

#include <lz4.h>
#include <sys/mman.h>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace ProjectIO
{

namespace
{

// Reads count 32-bit words when they are all in the file; nothing is read otherwise.
template <typename T> bool ReadWords(const SB::FileHandle& file, T* words, int count)
{
    if (file.BytesLeft() < sizeof(T) * static_cast<uint64_t>(count))
        return false;
    for (int i = 0; i < count; ++i)
        SB::Deserialise(file, words[i]);
    return true;
}

} // namespace

void WriteFirstHeader(SB::FileHandle file, const FirstHeader& header)
{
    SB::Serialise(file, header.magicInt);
    SB::Serialise(file, header.version);
}

bool ReadFirstHeader(SB::FileHandle file, FirstHeader& header)
{
    // Read into locals first, so a file that is too short leaves the caller's header as it was.
    uint32_t words[2] = {};
    if (!ReadWords(file, words, 2))
        return false;
    header.magicInt = words[0];
    header.version = words[1];
    return true;
}

void WriteMainHeader(SB::FileHandle file, const MainHeader& header)
{
    SB::Serialise(file, header.blockSize.x);
    SB::Serialise(file, header.blockSize.y);
    SB::Serialise(file, header.blockSize.z);
    SB::Serialise(file, header.frameCount);
    SB::Serialise(file, header.pyramidHeight);
    SB::Serialise(file, static_cast<int32_t>(header.channels));
    SB::Serialise(file, static_cast<int32_t>(header.dataType));
}

// The order of the words must match WriteMainHeader. False means the file was too short; true says
// nothing about whether the values are in range.
bool ReadMainHeader(SB::FileHandle file, MainHeader& header)
{
    int32_t words[7] = {};
    if (!ReadWords(file, words, 7))
        return false;
    header.blockSize = glm::ivec3(words[0], words[1], words[2]);
    header.frameCount = words[3];
    header.pyramidHeight = words[4];
    header.channels = static_cast<Channels>(words[5]);
    header.dataType = static_cast<DataType>(words[6]);
    return true;
}

// Around the payload a record has 24 bytes: two markers and four 32-bit words, so 100 bytes of
// payload take 124. A failure part of the way leaves the bytes already written in the file,
// without the end marker.
bool WriteBlockRecord(SB::FileHandle file, const BlockRecord& record)
{
    if (record.size < 0 || (record.size > 0 && !record.payload))
        return false;
    if (!file.WriteUInt(BLOCK_START_MARKER))
        return false;
    SB::Serialise(file, record.size);
    SB::Serialise(file, record.timepoint);
    SB::Serialise(file, record.pyramidPath);
    SB::Serialise(file, record.encoding);
    if (!file.Write(record.payload.get(), static_cast<uint64_t>(record.size)))
        return false;
    if (!file.WriteUInt(BLOCK_END_MARKER))
        return false;
    file.Flush();
    return true;
}

// On success the file stands at the first payload byte, where ReadBlockRecordPayload goes on. On
// failure the position may have moved and the record may already hold the refused size, so neither
// should be used further.
bool ReadBlockRecordHeader(SB::FileHandle file, BlockRecord& record)
{
    uint32_t marker = 0;
    if (!file.ReadUInt(marker) || marker != BLOCK_START_MARKER)
    {
        Print(LOG_ERROR, "Attempt to read header from file at position %llu, but BlockStart marker not found.",
              static_cast<unsigned long long>(file.Tell()));
        return false;
    }
    int32_t words[4] = {};
    if (!ReadWords(file, words, 4))
    {
        Print(LOG_ERROR, "Attempt to read header from file at position %llu, but the header is cut short.",
              static_cast<unsigned long long>(file.Tell()));
        return false;
    }
    record.size = words[0];
    record.timepoint = words[1];
    record.pyramidPath = words[2];
    record.encoding = words[3];
    // 0, negative sizes and sizes above the limit all wrap above the bound.
    if (static_cast<uint32_t>(record.size) - 1u > static_cast<uint32_t>(MAX_BLOCK_RECORD_SIZE - 1))
    {
        Print(LOG_ERROR, "Attempt to read header from file at position %llu, but bad block size %d found.",
              static_cast<unsigned long long>(file.Tell()), record.size);
        return false;
    }
    return true;
}

bool ReadBlockRecordPayload(SB::FileHandle file, BlockRecord& record)
{
    // The size is tested again because the record is a plain struct that a caller may have filled
    // without ReadBlockRecordHeader.
    if (record.size <= 0 || record.size > MAX_BLOCK_RECORD_SIZE)
        return false;
    const uint64_t size = static_cast<uint64_t>(record.size);
    // The payload and its end marker must be in the file before a byte is allocated.
    if (file.BytesLeft() < size + 4)
    {
        Print(LOG_ERROR, "Attempt to read a block of %d bytes at position %llu, but only %llu bytes are left.",
              record.size, static_cast<unsigned long long>(file.Tell()),
              static_cast<unsigned long long>(file.BytesLeft()));
        return false;
    }
    // The buffer belongs to the record even if the read or the end marker then fails, so the
    // payload counts only when the result is true.
    record.payload.reset(new uint8_t[size]);
    if (!file.Read(record.payload.get(), size))
        return false;
    uint32_t marker = 0;
    return file.ReadUInt(marker) && marker == BLOCK_END_MARKER;
}

// The payload starts with two 32-bit words, the compressed size c and the original size u, and the
// data follows at byte 8. For 1000 bytes that compress to 300, c is 300, u is 1000 and size is
// 308; if they do not shrink, c is -1 and size is 1008.
std::shared_ptr<uint8_t[]> EncodeVolumePayload(const uint8_t* data, uint64_t n, int32_t& size)
{
    size = 0;
    // Keeps n within the int that LZ4 takes, and a block stored raw with its 8 bytes within the
    // record limit.
    if (n >= static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) || n + 8 > static_cast<uint64_t>(MAX_BLOCK_RECORD_SIZE))
        return nullptr;
    const int bound = LZ4_compressBound(static_cast<int>(n));
    // The buffer must hold either outcome: LZ4's worst case or the raw copy.
    const uint64_t capacity = 8 + (static_cast<uint64_t>(bound) > n ? static_cast<uint64_t>(bound) : n);
    std::shared_ptr<uint8_t[]> payload(new uint8_t[capacity]);
    const int compressed =
        n == 0 ? 0
               : LZ4_compress_default(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(payload.get() + 8),
                                      static_cast<int>(n), bound);
    int32_t c = -1;
    // Output as long as the input is stored raw as well, and so is a block LZ4 fails on, for which
    // it returns 0. The payload therefore does not exceed n + 8 bytes.
    if (compressed > 0 && static_cast<uint64_t>(compressed) < n)
        c = compressed;
    else if (n > 0)
        std::memcpy(payload.get() + 8, data, n);
    const int32_t u = static_cast<int32_t>(n);
    std::memcpy(payload.get(), &c, 4);
    std::memcpy(payload.get() + 4, &u, 4);
    size = 8 + (c == -1 ? u : c);
    return payload;
}

std::shared_ptr<uint8_t[]> EncodeEmptyVolumePayload(uint64_t n, int32_t& size)
{
    size = 0;
    // A mapping of zero bytes is an error for mmap, so an empty block is refused here, although
    // EncodeVolumePayload accepts one.
    if (n == 0 || n >= static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
        return nullptr;
    // A private read-only mapping reads as zeros from the system's one zero page: a block of
    // hundreds of megabytes costs page-table entries, not memory.
    void* zeros = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (zeros == MAP_FAILED)
        return nullptr;
    int32_t encodedSize = 0;
    const std::shared_ptr<uint8_t[]> encoded = EncodeVolumePayload(static_cast<const uint8_t*>(zeros), n, encodedSize);
    ::munmap(zeros, n);
    // Tested after the mapping is released, so a failed encoding does not leak it.
    if (!encoded)
        return nullptr;
    // The encoder's buffer has room for the worst case; zeros take a small part of it.
    std::shared_ptr<uint8_t[]> payload(new uint8_t[static_cast<size_t>(encodedSize)]);
    std::memcpy(payload.get(), encoded.get(), static_cast<size_t>(encodedSize));
    size = encodedSize;
    return payload;
}

// Undoes EncodeVolumePayload. The destination must have room for expectedSize bytes, and after a
// false result it may be partly overwritten.
bool DecodeVolumePayload(const uint8_t* payload, uint64_t payloadSize, uint8_t* destination, uint64_t expectedSize)
{
    if (!payload || payloadSize < 8)
        return false;
    int32_t c = 0;
    int32_t u = 0;
    std::memcpy(&c, payload, 4);
    std::memcpy(&u, payload + 4, 4);
    // The stored size must equal what the caller expects; this ties the writes below to the
    // destination's size.
    if (u < 0 || static_cast<uint64_t>(u) != expectedSize)
        return false;
    if (c == -1)
    {
        // Cannot wrap, since the payload has at least 8 bytes. Surplus bytes after the data are
        // accepted.
        if (payloadSize - 8 < expectedSize)
            return false;
        if (expectedSize > 0)
            std::memcpy(destination, payload + 8, expectedSize);
        return true;
    }
    if (c <= 0 || static_cast<uint64_t>(c) > payloadSize - 8)
        return false;
    // LZ4 writes at most u bytes and returns a negative number for malformed input; a block that
    // unpacks to fewer bytes also fails the comparison.
    const int produced =
        LZ4_decompress_safe(reinterpret_cast<const char*>(payload + 8), reinterpret_cast<char*>(destination), c, u);
    return produced == u;
}

// Strips the optional parts off the end, the hash first and then the archive, with n as the end of
// what remains. With no hash, 10000 bytes and an archive length of 500, the length word is at
// 9992, the archive at 9492, and the index has to end at 9492.
bool FindBlockIndex(SB::FileHandle file, uint32_t versionWord, BlocksFileTail& tail)
{
    BlocksFileTail found;
    uint64_t n = file.GetSize();
    const uint64_t headers = FIRST_HEADER_SIZE + MAIN_HEADER_SIZE;
    // On failure just the ending is set; the other fields of tail keep their old values, as found
    // is copied on success alone.
    const auto fail = [&tail](BlocksFileTail::Ending ending)
    {
        tail.ending = ending;
        return false;
    };
    if ((versionWord & HAS_FULL_HASH) != 0)
    {
        if (n < headers + FULL_HASH_SIZE)
            return fail(BlocksFileTail::DAMAGED);
        n -= FULL_HASH_SIZE;
        found.hasHash = true;
        found.hashOffset = n;
    }
    if ((versionWord & HAS_EMBEDDED_LVM) != 0)
    {
        if (n < headers + 8)
            return fail(BlocksFileTail::DAMAGED);
        uint64_t length = 0;
        file.Seek(n - 8);
        // The length is compared with the room left after the headers, so the subtraction below
        // cannot wrap. The test above guarantees that n - 8 - headers is not negative.
        if (!file.ReadUInt64(length) || length > n - 8 - headers)
            return fail(BlocksFileTail::DAMAGED);
        n -= length + 8;
        found.hasArchive = true;
        found.archiveOffset = n;
        found.archiveSize = length;
    }
    // The index ends with its own position and "INDX"; its smallest form (no entries) is
    // 24 bytes and it starts after the headers.
    uint32_t magic = 0;
    if (n < headers + 4)
        return fail(BlocksFileTail::NO_INDEX);
    file.Seek(n - 4);
    // A missing magic word means there is no index, whereas a magic word with an impossible
    // position counts as damage.
    if (!file.ReadUInt(magic) || magic != IO_INDEX_TABLE_DONE)
        return fail(BlocksFileTail::NO_INDEX);
    uint64_t indexOffset = 0;
    if (n < headers + 24)
        return fail(BlocksFileTail::DAMAGED);
    file.Seek(n - 12);
    if (!file.ReadUInt64(indexOffset) || indexOffset < headers || indexOffset > n - 24)
        return fail(BlocksFileTail::DAMAGED);
    // Leaves the file just past the index, so a caller must seek to indexOffset before
    // ReadBlockIndex.
    file.Seek(n);
    found.indexOffset = indexOffset;
    found.indexEnd = n;
    found.ending = BlocksFileTail::ENDS_WITH_INDEX;
    tail = found;
    return true;
}

// Records this node's position and level, then visits its children, numbered K * node + 1 to K *
// node + K. Positions double at each level. With K = 8 and limit 73, nodes 0 to 8 have children
// and the table ends at node 72.
void FillTable(int K, std::map<int, glm::ivec4>& table, int node, int level, glm::ivec3 position, int limit)
{
    table[node] = glm::ivec4(position, level);
    // The test looks at the first child alone, so limit should be the node count of a whole tree;
    // otherwise the last group of children runs past it. The product is taken in 64 bits to avoid
    // overflow.
    if (K <= 0 || static_cast<int64_t>(K) * node + 1 >= limit)
        return;
    for (int i = 0; i < K; ++i)
    {
        // The bits of i choose the octant: i = 5 gives (1, 0, 1), so under position (1, 0, 0) that
        // child is at (3, 0, 1). From the ninth child on there is no octant left, and -1000 on
        // each axis takes its place.
        const glm::ivec3 offset = i < 8 ? glm::ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1) : glm::ivec3(-1000);
        FillTable(K, table, K * node + 1 + i, level + 1, 2 * position + offset, limit);
    }
}

} // namespace ProjectIO
