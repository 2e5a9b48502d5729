#pragma once
// The blocks-file container: the byte layout of a project's "<name>.lvg" (and, with another
// magic number, of the mask octree "<name>.lvk"). A file holds a first header, a main header,
// any number of block records appended in the order they were written, and, once a
// conversion has finished, the block index at the end. docs/blocks-file.md gives the layout.
//
// The readers here trust nothing they read: a count, a size or an offset that does not fit
// the bytes actually in the file is refused (false, with a log line), never allocated.
//
// Thread safety: none of its own. Every function works on a file handle positioned by the
// caller; a handle and its copies belong to one thread at a time.

#include <cstdint>
#include <map>
#include <memory>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "projectfileio/projectiotypes.h"

namespace SB
{
class FileHandle;
}

namespace ProjectIO
{

// First header.
constexpr uint32_t IO_MAGIC_INT = 0x78766D6C;      // "lmvx": a blocks file
constexpr uint32_t IO_MAGIC_INT_MASK = 0x5EDA8A6D; // a mask octree
constexpr uint32_t IO_VERSION = 2;                 // the version writers write
constexpr uint32_t IO_VERSION_MASK = 0xFFFF;       // bits 0-15 of the version word
constexpr uint32_t IO_FLAGS_MASK = 0x7FFF0000;     // bits 16-30: flags
constexpr uint32_t HAS_EMBEDDED_LVM = 0x20000;     // the metadata archive follows the index
constexpr uint32_t HAS_FULL_HASH = 0x40000;        // the file ends with a 256-byte hash

// Block records and the index.
constexpr uint32_t BLOCK_START_MARKER = 0x75677666;
constexpr uint32_t BLOCK_END_MARKER = 0x46687869;
constexpr int32_t MAX_BLOCK_RECORD_SIZE = 0x40000000; // payload sizes 1 to this are accepted
constexpr uint32_t IO_INDEX_TABLE_DONE = 0x58444E49;  // "INDX"
constexpr uint64_t FULL_HASH_SIZE = 256;

// Byte sizes of the fixed parts.
constexpr uint64_t FIRST_HEADER_SIZE = 8;
constexpr uint64_t MAIN_HEADER_SIZE = 28;
constexpr uint64_t BLOCK_RECORD_OVERHEAD = 24; // start marker, four header words, end marker

enum BlockEncoding
{
    BLOCK_ENCODING_VOLUME = 0, // two size words and an LZ4 block (or the raw voxels)
    BLOCK_ENCODING_MASK = 2,   // the raw voxels
};

struct FirstHeader
{
    uint32_t magicInt = IO_MAGIC_INT;
    uint32_t version = IO_VERSION;
};

struct MainHeader
{
    glm::ivec3 blockSize = glm::ivec3(0);
    int32_t frameCount = 0;
    int32_t pyramidHeight = 0; // depth of the finest level; the root is level 0
    Channels channels = SingleChannel;
    DataType dataType = UINT8;
};

// One block: the four header words and a shared buffer of `size` payload bytes.
struct BlockRecord
{
    int32_t size = 0;
    int32_t timepoint = 0;
    int32_t pyramidPath = 0;
    int32_t encoding = BLOCK_ENCODING_VOLUME;
    std::shared_ptr<uint8_t[]> payload;
};

// Where the trailing sections of a finished file lie (see FindBlockIndex).
struct BlocksFileTail
{
    enum Ending
    {
        ENDS_WITH_INDEX, // the index trailer is where it belongs and points inside the file
        NO_INDEX,        // no "INDX" where the trailer belongs: a conversion that never finished
        DAMAGED,         // a trailing section or the index position lies outside the file
    };
    Ending ending = NO_INDEX;
    uint64_t indexOffset = 0;   // the block index table ...
    uint64_t indexEnd = 0;      // ... up to here (exclusive)
    uint64_t archiveOffset = 0; // the embedded metadata archive, when present
    uint64_t archiveSize = 0;
    uint64_t hashOffset = 0; // the 256-byte full hash, when present
    bool hasArchive = false;
    bool hasHash = false;
};

// Headers. Writes report a failed word through the assertion facility ("IO Error"); reads
// return false, changing nothing, when the bytes are not in the file.
void WriteFirstHeader(SB::FileHandle file, const FirstHeader& header);
bool ReadFirstHeader(SB::FileHandle file, FirstHeader& header);
void WriteMainHeader(SB::FileHandle file, const MainHeader& header);
bool ReadMainHeader(SB::FileHandle file, MainHeader& header);

// Writes start marker, header words, payload and end marker, then flushes. False as soon as
// the start marker, the payload or the end marker cannot be written (nothing further is
// written); a header word that fails is reported and does not change the result.
// REQUIRES: record.payload holds record.size bytes.
bool WriteBlockRecord(SB::FileHandle file, const BlockRecord& record);
// Reads the start marker and the four header words; false (logged) when the marker is
// missing, the words are cut short, or the size is not 1 to MAX_BLOCK_RECORD_SIZE. The file
// then stands at the payload.
bool ReadBlockRecordHeader(SB::FileHandle file, BlockRecord& record);
// Reads `record.size` payload bytes into a new buffer and checks the end marker. A size
// that does not fit the bytes left in the file is refused before anything is allocated.
bool ReadBlockRecordPayload(SB::FileHandle file, BlockRecord& record);

// The payload of a volume block for n bytes of voxel data: compressed with LZ4's default
// block compression when that is smaller, else stored raw. `size` receives the payload's
// length. Null (size 0) when n cannot be compressed (n >= 0x7E000000) or the payload would
// exceed MAX_BLOCK_RECORD_SIZE.
std::shared_ptr<uint8_t[]> EncodeVolumePayload(const uint8_t* data, uint64_t n, int32_t& size);
// The payload EncodeVolumePayload gives for n zero bytes, byte for byte, made without holding
// n bytes of memory (the compressor reads pages of zeros that are never allocated) and held in
// a buffer of exactly `size` bytes. Null (size 0) where EncodeVolumePayload would fail, or when
// no pages of zeros can be mapped.
std::shared_ptr<uint8_t[]> EncodeEmptyVolumePayload(uint64_t n, int32_t& size);
// Decodes a volume payload of payloadSize bytes into exactly expectedSize bytes at
// destination. False when the size words disagree with the payload or the expected size, or
// the LZ4 block does not decode from exactly its length to exactly that size.
bool DecodeVolumePayload(const uint8_t* payload, uint64_t payloadSize, uint8_t* destination, uint64_t expectedSize);

// Locates the index of a finished file from its end, honouring the flags of its first header
// (the version word): the full hash, then the embedded archive, then "INDX" and the index
// position. False when the file has no valid ending (a conversion that never finished) or
// a position points outside the file; tail.ending then tells which, and the rest of tail is
// left as it was.
bool FindBlockIndex(SB::FileHandle file, uint32_t versionWord, BlocksFileTail& tail);

// Fills table[n] = (x, y, z, level), the grid position of every node n below `node` with
// n < limit, in a K-ary tree numbered breadth first. Start with node 0, level 0, position 0
// and limit the nodes per frame.
void FillTable(int K, std::map<int, glm::ivec4>& table, int node, int level, glm::ivec3 position, int limit);

} // namespace ProjectIO
