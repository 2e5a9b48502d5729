/*
 * Turns a point or box at one level into octree paths, and paths into voxels read from the mask
 * file. Paths number the nodes level by level, and within a level a block's number interleaves the
 * bits of its grid coordinates. GetCustomBlock assembles what ReadBoxFromBlocks finds; that walk
 * probes through GetBlockByPoint, which calls GetBlock for stored blocks. Init has to succeed
 * before voxels can be read, and where both mutexes are needed the index lock is taken before the
 * file lock.
 */
#include "projectfileio/maskoctreereader.h"

#include <algorithm>
#include <cmath>

#include "foundation/memorymanagement/memoryreserver.h"
#include "projectfileio/blocksfile.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

using namespace ProjectIO;

namespace
{

// Levels whose grid still fits 32-bit block numbers.
constexpr int MaxLevel = 20;

// The largest power needed, 8 to the 20th at MaxLevel, is 2^60 and still fits int64_t.
int64_t Power(int64_t base, int exponent)
{
    int64_t result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

// The number of axes a node splits along: x and y for K = 4, all three for K = 8. Init maps every
// other K to 8.
int Log2(int K)
{
    return K == 4 ? 2 : 3;
}

} // namespace

MaskOctreeReader::MaskOctreeReader() = default;

MaskOctreeReader::~MaskOctreeReader() = default;

void MaskOctreeReader::Init(Project project, int32_t dataType, int32_t channels, glm::ivec3 blockSize,
                            int32_t frameCount, int32_t pyramidHeight)
{
    m_project = std::move(project);
    m_treeK = m_project.GetTreeK() == 4 ? 4 : 8;
    m_hasIndex = false;
    std::filesystem::path path = m_project.GetPathToLvgFile();
    path.replace_extension(".lvk");
    if (!SB::FileSystem::IsFile(path, SB::Location::WorkingDir))
        return;
    // Painting appends to this file elsewhere; reading never needs to write.
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    FirstHeader first;
    MainHeader header;
    BlocksFileTail tail;
    BlockIndex index;
    // The order of this chain matters: FindBlockIndex needs the version that ReadFirstHeader fills
    // in, and the first failure stops all further reading.
    bool usable = file.Valid() && ReadFirstHeader(file, first) && first.magicInt == IO_MAGIC_INT_MASK &&
                  ReadMainHeader(file, header) && FindBlockIndex(file, first.version, tail) &&
                  tail.ending == BlocksFileTail::ENDS_WITH_INDEX;
    if (usable)
    {
        file.Seek(tail.indexOffset);
        usable = ReadBlockIndex(file, index);
    }
    LVASSERT(usable, "Lvk file is broken.");
    if (!usable)
        return;

    // GetBlock derives the expected payload size from this block size, so records whose payload
    // has another size are refused there.
    header.blockSize = blockSize;
    header.frameCount = frameCount;
    header.pyramidHeight = pyramidHeight;
    header.channels = static_cast<Channels>(channels);
    header.dataType = static_cast<DataType>(dataType);
    // The file's own shape holds its entries; the arguments may only enlarge it.
    if (pyramidHeight >= 0 && pyramidHeight <= MaxLevel)
        index.Resize(8, std::max(frameCount, 1), pyramidHeight);
    // Sized after Resize, because one entry number indexes offsets and stamps alike.
    index.cachedRasters.assign(index.offsets.size(), Raster());
    index.stamps.assign(index.offsets.size(), STAMP_NOT_IN_MEMORY);

    // The members are replaced only now, from finished locals; a failed load has already returned
    // with m_hasIndex false.
    std::lock_guard<std::mutex> indexLock(m_indexMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    m_mainHeader = header;
    m_index = std::move(index);
    m_file = std::move(file);
    m_hasIndex = true;
}

// Frames follow one another in the index: with 9 nodes per frame, path 3 at t = 2 is entry 3 + 2 *
// 9 = 21. This reads m_index without locking, so the caller must hold m_indexMutex.
int64_t MaskOctreeReader::EntryOf(int32_t t, int32_t path) const
{
    if (!m_hasIndex || t < 0 || path < 0)
        return -1;
    const int64_t entry = static_cast<int64_t>(path) + static_cast<int64_t>(t) * m_index.nodesPerFrame;
    if (entry >= static_cast<int64_t>(m_index.offsets.size()) || entry >= m_index.capacity)
        return -1;
    return entry;
}

Raster MaskOctreeReader::GetBlock(int32_t t, int32_t path, MemoryReservation reservation)
{
    std::lock_guard<std::mutex> indexLock(m_indexMutex);
    const int64_t entry = EntryOf(t, path);
    const uint64_t offset = entry < 0 ? 0 : m_index.offsets[static_cast<size_t>(entry)];
    if (offset == 0)
    {
        Print(LOG_ERROR, "Out of order block processing: tried to get offset of block at path %d, but it was zero.",
              path);
        return Raster();
    }
    m_index.stamps[static_cast<size_t>(entry)] = STAMP_LOADING;
    const uint64_t expected = Raster::GetPaddedDataSize(Raster::R16, m_mainHeader.blockSize);

    BlockRecord record;
    bool status = false;
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        const uint64_t position = m_file.Tell();
        m_file.Seek(offset);
        status = ReadBlockRecordHeader(m_file, record);
        // Only a record of this block, holding exactly one R16 block, is read any further.
        status = status && record.pyramidPath == path && record.timepoint == t && expected != 0 &&
                 static_cast<uint64_t>(record.size) == expected;
        status = status && ReadBlockRecordPayload(m_file, record);
        m_file.Seek(position);
    }
    // Reset after a failed read too, so no entry stays marked as loading.
    m_index.stamps[static_cast<size_t>(entry)] = STAMP_NOT_IN_MEMORY;
    LVASSERT(status, "Failed to read block %lld", static_cast<long long>(entry));
    LVASSERT(!status || record.pyramidPath == path, "Block path %d is not valid", path);
    LVASSERT(!status || record.timepoint == t, "Time point %d is not valid", t);
    if (!status)
        return Raster();

    Raster raster = Raster::ConstructFromData(Raster::R16, m_mainHeader.blockSize, record.payload);
    LVASSERT(raster.Valid() || m_mainHeader.blockSize == glm::ivec3(), "Got invalid raster block");
    // A reservation that is too small is not attached; the raster is still returned, only without
    // it.
    if (raster.Valid() && reservation.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(reservation);
    return raster;
}

int MaskOctreeReader::TreeK()
{
    return m_treeK;
}

// Each base-K digit, lowest first, holds one bit per axis, worth 2^h blocks. For K = 8 and number
// 13, digit 5 adds one block in x and z, then digit 1 adds two in x: block (3, 0, 1).
glm::vec3 MaskOctreeReader::OffsetOfNumber(int level, int64_t number, int K)
{
    const glm::vec3 b(m_mainHeader.blockSize);
    glm::vec3 offset(0.0f);
    for (int h = 0; h < level; ++h)
    {
        const int64_t digit = number % K;
        number /= K;
        for (int axis = 0; axis < Log2(K); ++axis)
        {
            if ((digit >> axis) & 1)
                offset[axis] += static_cast<float>(int64_t(1) << h) * b[axis];
        }
    }
    return offset;
}

MaskBlock MaskOctreeReader::GetBlockByPoint(int32_t t, int32_t level, glm::vec3 point)
{
    MaskBlock result;
    const int K = TreeK();
    const glm::vec3 b(m_mainHeader.blockSize);
    if (level > MaxLevel || b.x <= 0 || b.y <= 0 || b.z <= 0)
        return result;
    level = std::max(level, 0);
    glm::ivec3 c(0);
    for (int axis = 0; axis < 3; ++axis)
    {
        // 2147483520 is the largest float below 2^31, so the cast to int cannot overflow. Negative
        // points become -1, which passes no step test below and so ends in block 0.
        const float q = std::floor(point[axis] / b[axis]);
        c[axis] = static_cast<int>(std::clamp(q, -1.0f, 2147483520.0f));
    }
    glm::vec3 half(static_cast<float>(int64_t(1) << level));
    if (K == 4)
        half.z = 1.0f;
    int64_t d = 0;
    for (int h = level - 1; h >= 0; --h)
    {
        for (int n = Log2(K) - 1; n >= 0; --n)
        {
            half[n] *= 0.5f;
            const int step = static_cast<int>(half[n]);
            // Descends from the coarsest split. At level 2 with K = 8, block (3, 0, 1) gives digit
            // 1 (x), then digit 5 (x and z), so d = 13. A coordinate beyond the grid passes every
            // test and ends in the last block.
            if (c[n] >= step)
            {
                c[n] -= step;
                d += (int64_t(1) << n) * Power(K, h);
            }
        }
    }
    // Skips the nodes of all coarser levels: at level 2 with K = 8 these are 1 + 8 = 9, so d = 13
    // becomes path 22.
    const int64_t path = level > 0 ? d + (Power(K, level) - 1) / (K - 1) : 0;
    result.offset = OffsetOfNumber(level, d, K);

    bool stored = false;
    {
        // The lock must end with this scope: GetBlock takes the same non-recursive mutex, and
        // Reserve may wait for memory.
        std::lock_guard<std::mutex> lock(m_indexMutex);
        const int64_t entry = path <= INT32_MAX ? EntryOf(t, static_cast<int32_t>(path)) : -1;
        stored = entry >= 0 && m_index.offsets[static_cast<size_t>(entry)] != 0;
    }
    if (stored)
    {
        // Four bytes per voxel covers even the worst row padding, a one-voxel row of 2 bytes
        // padded to 4.
        const uint64_t bytes = static_cast<uint64_t>(b.x * b.y * b.z) * 4 + 8;
        result.raster = GetBlock(t, static_cast<int32_t>(path), m_project.GetReserver().Reserve(bytes));
    }
    return result;
}

glm::vec3 MaskOctreeReader::GetBlockOffset(int32_t level, int32_t number)
{
    if (level <= 0 || level > MaxLevel || number < 0)
        return glm::vec3(0.0f);
    return OffsetOfNumber(level, number, TreeK());
}

bool MaskOctreeReader::ReadBoxFromBlocks(int32_t t, int32_t level, glm::vec3 origin, glm::vec3 size,
                                         const BoxVisitor& visitor)
{
    const glm::vec3 b(m_mainHeader.blockSize);
    if (!m_hasIndex || b.x <= 0 || b.y <= 0 || b.z <= 0 || level < 0 || level > MaxLevel)
        return true;
    const int K = TreeK();
    glm::vec3 extent = static_cast<float>(int64_t(1) << level) * b;
    if (K == 4)
        extent.z = b.z;
    // An unaligned box can touch one block more than its size suggests: with blocks of 64, the
    // range 60 to 160 touches three, found by probes at 60, 124 and 188. Surplus probes are
    // dropped by the tests below.
    const glm::ivec3 steps = glm::ivec3(glm::floor(size / b)) + 2;
    for (int i = 0; i < steps.z; ++i)
        for (int j = 0; j < steps.y; ++j)
            for (int k = 0; k < steps.x; ++k)
            {
                glm::vec3 q = origin + glm::vec3(k * b.x, j * b.y, i * b.z);
                // GetBlockByPoint would clamp such a probe to the last block and deliver that
                // block again.
                if (q.x >= extent.x || q.y >= extent.y || q.z >= extent.z)
                    continue;
                MaskBlock block = GetBlockByPoint(t, level, q);
                if (!block.raster.Valid())
                    continue;
                // The box in the block's own coordinates: for origin 100, size 50 and a block of
                // 64 at offset 64, lo is 36 and hi is min(64, 86) = 64, leaving 28 voxels.
                glm::vec3 lo = glm::max(glm::vec3(0.0f), origin - block.offset);
                glm::vec3 hi = glm::max(glm::vec3(0.0f), glm::min(b, origin + size - block.offset));
                if (hi.x <= lo.x || hi.y <= lo.y || hi.z <= lo.z)
                    continue;
                Raster crop = block.raster.Crop(glm::ivec3(lo), glm::ivec3(hi - lo));
                if (crop.Valid() && !visitor(block, crop, lo, hi, q))
                    return false;
            }
    return true;
}

Raster MaskOctreeReader::GetCustomBlock(int32_t t, int32_t level, glm::vec3 origin, glm::vec3 size)
{
    Raster result = Raster::ConstructEmpty(Raster::R16, glm::ivec3(size));
    if (!result.Valid())
        return result;
    ReadBoxFromBlocks(t, level, origin, size,
                      [&](MaskBlock& block, Raster& crop, glm::vec3&, glm::vec3&, glm::vec3&)
                      {
                          // A block starting before the box lands at 0, since its crop already
                          // begins at the box's edge; with origin 100, the block at 128 lands at
                          // 28.
                          result.Place(crop, glm::ivec3(glm::max(block.offset - origin, glm::vec3(0.0f))));
                          return true;
                      });
    return result;
}
