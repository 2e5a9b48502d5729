// Block access over a project octree: locating blocks by index or point and assembling boxes
// from the blocks they overlap.

#include "foundation/voxels/blockaccess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <tuple>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/memorymanagement/memoryreserver.h"
#include "projectfileio/project.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sblog.h"

namespace
{

// How long an asynchronous block request is polled before it is given up.
constexpr std::chrono::seconds BlockArrivalTimeout(30);

// log2 of the tree's arity: 3 for an octree, 2 for a quadtree.
int ChildBits(int treeK)
{
    // The loop stops at the largest power of two that does not exceed treeK: for 8 it passes 2, 4
    // and 8 and stops at 16, giving 3; for 4 it gives 2.
    int bits = 0;
    while ((1 << (bits + 1)) <= treeK)
        ++bits;
    return bits;
}

// Multiplies in 64-bit integers, so node numbers come out exact where a floating-point power could
// round. An exponent of 0 gives 1.
int64_t IntegerPower(int64_t base, int exponent)
{
    int64_t result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

// A project that is still converting counts as serving too, so blocks can be read while it is
// being filled. GetBlockByPoint asks again on each poll, because the state can change during the
// wait.
bool ServesBlocks(ProjectIO::Project& project)
{
    const ProjectIO::ProjectStatus status = project.GetStatus();
    return status == ProjectIO::PS_VALID || status == ProjectIO::PS_CONVERTING;
}

} // namespace

// Reads the index as base-K digits and adds up the halves they select. Octree, level 2, index 13
// (digits 1 and 5): at depth 1 the mask is 8 and the x bit is set, adding 2 blocks in x; at depth
// 0 the bits for 1 and 4 are set, adding 1 block in x and 1 in z. With blocks of 64 voxels the
// offset is (192, 0, 64).
glm::vec3 GetBlockOffset(ProjectIO::Project project, uint32_t frame, int level, int index)
{
    glm::vec3 offset(0.0f);
    const glm::vec3 blockSize(project.GetBlockSize());
    const int treeK = project.GetTreeK();
    const int bits = ChildBits(treeK);
    const uint64_t digits = static_cast<uint32_t>(index);
    for (int depth = level - 1; depth >= 0; --depth)
    {
        // Digits above the index's 32 bits are all zero.
        if (bits * depth >= 32)
            continue;
        // The skip above keeps this shift below 32, so 4 * mask still fits in 64 bits.
        const uint64_t mask = uint64_t(1) << (bits * depth);
        const float scale = std::ldexp(1.0f, depth);
        if ((digits & mask) == mask)
            offset.x += scale * blockSize.x;
        if ((digits & (2 * mask)) == 2 * mask)
            offset.y += scale * blockSize.y;
        // In a quadtree the bit at 4 * mask already belongs to the next higher digit, so without
        // the arity test it would be misread as a step in z.
        if (treeK == 8 && (digits & (4 * mask)) == 4 * mask)
            offset.z += scale * blockSize.z;
    }
    return offset;
}

Block GetBlockByPoint(ProjectIO::Project project, uint32_t frame, int level, const glm::vec3& point, bool synchronous)
{
    Block result;
    const glm::ivec3 blockSizeInt = project.GetBlockSize();
    const int height = project.GetPyramidHeight();
    // Besides levels outside the pyramid, this turns away a block size of zero, by which the point
    // is divided below.
    if (level < 0 || level > height || glm::any(glm::lessThanEqual(blockSizeInt, glm::ivec3(0))))
    {
        Print(LOG_WARNING, "There is no level %d in a pyramid of height %d.", level, height);
        return result;
    }
    const glm::vec3 blockSize(blockSizeInt);
    const int treeK = project.GetTreeK();
    const int bits = ChildBits(treeK);

    // Floor, not truncation, puts -0.5 in cell -1. A negative cell never reaches a half, so the
    // descent keeps the lower child each time and ends at block 0.
    int cell[3] = {static_cast<int>(std::floor(point.x / blockSize.x)),
                   static_cast<int>(std::floor(point.y / blockSize.y)),
                   static_cast<int>(std::floor(point.z / blockSize.z))};
    const float blocksPerAxis = std::ldexp(1.0f, level);
    float extent[3] = {blocksPerAxis, blocksPerAxis, treeK == 4 ? 1.0f : blocksPerAxis};
    int64_t index = 0;
    // Descends from the root, halving the extent at each level and noting the upper halves as
    // digit bits. Octree, level 2, 64-voxel blocks, point (200, 10, 70): the cells are (3, 0, 1).
    // With half 2, x goes up and adds 8; with half 1, z adds 4 and x adds 1, so the index is 13. A
    // cell past the far side takes the upper half each time and ends at the last block.
    for (int depth = level - 1; depth >= 0; --depth)
    {
        for (int axis = bits - 1; axis >= 0; --axis)
        {
            const float half = extent[axis] * 0.5f;
            if (cell[axis] >= static_cast<int>(half))
            {
                cell[axis] -= static_cast<int>(half);
                index += (int64_t(1) << axis) * IntegerPower(treeK, depth);
            }
            extent[axis] = half;
        }
    }
    // Adds the number of nodes on all coarser levels: index 13 on level 2 of an octree becomes 13
    // + (64 - 1) / 7 = 22.
    const int64_t node = level != 0 ? index + (IntegerPower(treeK, level) - 1) / (treeK - 1) : 0;
    // Taken from the index and not from the point, so it matches the block really chosen when the
    // point lay outside the volume. It is set before reading and stays filled in even if the read
    // fails.
    result.offset = GetBlockOffset(project, frame, level, static_cast<int>(index));

    const int t = static_cast<int>(frame);
    const int p = static_cast<int>(node);
    if (synchronous)
    {
        const Raster::DataType type =
            ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
        const uint64_t voxels = static_cast<uint64_t>(blockSizeInt.z) * static_cast<uint64_t>(blockSizeInt.y) *
                                static_cast<uint64_t>(blockSizeInt.x);
        MemoryReservation reservation = project.GetReserver().Reserve(Raster::GetBytesPerVoxel(type) * voxels * 2 + 8);
        result.raster = project.GetBlockSynchronous(t, p, reservation, false);
        return result;
    }

    if (!ServesBlocks(project))
    {
        Print(LOG_WARNING, "The project serves no blocks in its state (%d); block %d was not read.",
              static_cast<int>(project.GetStatus()), p);
        return result;
    }
    const auto stillWanted = [] { return true; };
    // Every question may queue a read: a block evicted right after it arrived is read again,
    // and a question while a read is pending queues nothing.
    const auto deadline = std::chrono::steady_clock::now() + BlockArrivalTimeout;
    // Asked once before the loop, so a block that is already available returns without a sleep.
    result.raster = project.GetBlock(t, p, true, stillWanted);
    while (!result.raster.Valid())
    {
        // The status is tested again on each round, so a project that stops serving ends the wait
        // early instead of using up the whole timeout.
        if (std::chrono::steady_clock::now() >= deadline || !ServesBlocks(project))
        {
            Print(LOG_WARNING, "Block %d of time point %d did not arrive.", p, t);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        result.raster = project.GetBlock(t, p, true, stillWanted);
    }
    return result;
}

bool ReadBoxFromBlocks(ProjectIO::Project project, int frame, int level, const glm::vec3& position,
                       const glm::vec3& size, bool synchronous, const BlockBoxVisitor& visitor)
{
    const glm::ivec3 blockSizeInt = project.GetBlockSize();
    if (glm::any(glm::lessThanEqual(blockSizeInt, glm::ivec3(0))) || level < 0 || level > 30)
        return true;
    const glm::vec3 blockSize(blockSizeInt);
    // The 2 covers a box that starts and ends inside blocks. With 64-voxel blocks, a box from 60
    // of size 72 ends at 132 and touches three blocks: 72 / 64 gives 1, plus 2 is 3 samples, at
    // 60, 124 and 188. One sample fewer would miss the block at 128.
    const int nx = static_cast<int>(std::floor(size.x / blockSize.x)) + 2;
    const int ny = static_cast<int>(std::floor(size.y / blockSize.y)) + 2;
    const int nz = static_cast<int>(std::floor(size.z / blockSize.z)) + 2;
    glm::vec3 limit = std::ldexp(1.0f, level) * blockSize;
    if (project.GetTreeK() == 4)
        limit.z = blockSize.z;

    // Samples below 0 resolve to the blocks at 0, which a later sample may find again; each
    // block is handed over once.
    std::set<std::tuple<float, float, float>> visited;
    for (int i = 0; i < nz; ++i)
    {
        for (int j = 0; j < ny; ++j)
        {
            for (int k = 0; k < nx; ++k)
            {
                glm::vec3 samplePoint = position + glm::vec3(k * blockSize.x, j * blockSize.y, i * blockSize.z);
                // GetBlockByPoint would resolve a sample past the far side to the last block, and
                // a quadtree's descent ignores z altogether, so such samples have to be dropped
                // here.
                if (glm::any(glm::greaterThanEqual(samplePoint, limit)))
                    continue;
                Block block = GetBlockByPoint(project, static_cast<uint32_t>(frame), level, samplePoint, synchronous);
                // Skipped before it is noted as visited, so a later sample that resolves to the
                // same block may still try it again.
                if (!block.raster.Valid())
                    continue;
                if (!visited.emplace(block.offset.x, block.offset.y, block.offset.z).second)
                    continue;
                // The overlap in the block's own coordinates. For the box from 60 of size 72,
                // block 0 gives 60 to 64, block 64 gives 0 to 64 and block 128 gives 0 to 4: 4 +
                // 64 + 4 = 72 voxels.
                glm::vec3 start = glm::max(glm::vec3(0.0f), position - block.offset);
                glm::vec3 end = glm::max(glm::min(blockSize, position + size - block.offset), glm::vec3(0.0f));
                const glm::ivec3 pieceSize(end - start);
                // A block beyond the box's far side gives an empty piece, which is skipped.
                if (glm::any(glm::lessThanEqual(pieceSize, glm::ivec3(0))))
                    continue;
                Raster piece = block.raster.Crop(glm::ivec3(start), pieceSize);
                if (piece.Valid() && !visitor(block, piece, start, end, samplePoint))
                    return false;
            }
        }
    }
    return true;
}

Raster GetCustomBlock(ProjectIO::Project project, int frame, int level, const glm::vec3& position,
                      const glm::vec3& size, bool synchronous)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const glm::ivec3 boxSize(size);
    // Tested after truncation, so a side of 0.9 counts as no voxels.
    if (glm::any(glm::lessThanEqual(boxSize, glm::ivec3(0))) || Raster::GetBytesPerVoxel(type) == 0)
        return Raster();
    Raster result = Raster::ConstructEmpty(type, boxSize);
    ReadBoxInto(project, frame, level, position, size, synchronous, result);
    return result;
}

void ReadBoxInto(ProjectIO::Project project, int frame, int level, const glm::vec3& position, const glm::vec3& size,
                 bool synchronous, Raster& result)
{
    ReadBoxFromBlocks(project, frame, level, position, size, synchronous,
                      [&result, &position](Block& block, Raster& piece, glm::vec3&, glm::vec3&, glm::vec3&)
                      {
                          // A block that begins before the box is placed at 0, the others at their
                          // distance from the box's start. With the box at 60, the blocks at 0, 64
                          // and 128 land at 0, 4 and 68.
                          const glm::ivec3 at(glm::max(block.offset - position, glm::vec3(0.0f)));
                          // Fractional boxes can round a piece one voxel past the result's edge;
                          // what lies outside the result is not placed.
                          const glm::ivec3 room = result.GetSize() - at;
                          // True keeps the walk going: the other blocks may still have voxels to
                          // place.
                          if (glm::any(glm::lessThanEqual(room, glm::ivec3(0))))
                              return true;
                          const glm::ivec3 fitting = glm::min(room, piece.GetSize());
                          result.Place(fitting == piece.GetSize() ? piece : piece.Crop(glm::ivec3(0), fitting), at);
                          return true;
                      });
}

uint8_t GetMaxValue(const Raster& raster, const glm::ivec3& from, const glm::ivec3& to)
{
    if (!raster.Valid())
        return 0;
    const glm::ivec3 size = raster.GetSize();
    const int rowBytes = static_cast<int>(raster.GetScanLineSizeAligned());
    const glm::ivec3 lower = glm::max(from, glm::ivec3(0));
    // The x limit is the aligned row length in bytes, not the width in voxels, so padding bytes at
    // a row's end fall within the range when to.x reaches that far.
    const glm::ivec3 upper = glm::min(to, glm::ivec3(rowBytes, size.y, size.z));
    uint8_t maximum = 0;
    for (int z = lower.z; z < upper.z; ++z)
    {
        for (int y = lower.y; y < upper.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = lower.x; x < upper.x; ++x)
                maximum = std::max(maximum, row[x]);
        }
    }
    return maximum;
}
