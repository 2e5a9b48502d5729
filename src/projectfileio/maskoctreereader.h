#pragma once
// MaskOctreeReader reads a project's painted region masks from its mask octree "<name>.lvk"
// (beside the blocks file; the blocks-file container with the mask magic, docs/blocks-file.md
// and docs/mask-octree.md) for the consumers outside the renderer: which mask block covers a
// point at a level, where a block of a level lies, and the mask voxels of any box. Mask
// voxels are 16-bit region ids (R16, one channel); a record's payload is one block's voxels,
// rows padded to 4 bytes, uncompressed.
//
// The file is opened read-only and trusted in nothing: the index comes from the blocks file's
// checked reader, a record must be the one asked for and its payload exactly one R16 block
// lying inside the file, else the read is refused (reported, invalid raster). A reader whose
// Init found no file or no usable index answers invalid rasters and zero offsets; the offset
// arithmetic needs no file.
//
// Thread safety: any thread may call the reader; block reads through one reader do not
// overlap (the index lock is held for a whole read, the file lock while the file is read).
// GetBlockByPoint and GetCustomBlock may wait for the project's memory budget.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/blockindex.h"
#include "projectfileio/project.h"
#include "sbframework/sbfilesystem/filehandle.h"

class MemoryReservation;

struct MaskBlock
{
    Raster raster;                    // the mask block, or an invalid raster when there is none
    glm::vec3 offset = glm::vec3(0);  // the block's low corner in voxels of the requested level
};

class MaskOctreeReader
{
public:
    MaskOctreeReader();
    virtual ~MaskOctreeReader();

    // Keeps the project and opens "<blocks file stem>.lvk" beside its blocks file, reading its
    // headers and index; the block size, frame count and height given here describe the
    // rasters returned. A missing file leaves the reader without one; a broken one (another
    // magic, no index, an index that does not fit) is reported ("Lvk file is broken.").
    void Init(ProjectIO::Project project, int32_t dataType, int32_t channels, glm::ivec3 blockSize,
              int32_t frameCount, int32_t pyramidHeight);
    // Whether Init found a file with a usable index.
    bool HasIndex() const { return m_hasIndex; }

    // The block (t, path) read from the file, paying with a share of `reservation` when it
    // holds enough. Invalid (reported) when the record is missing or not that block.
    virtual Raster GetBlock(int32_t t, int32_t path, MemoryReservation reservation);
    // The block covering the point (voxels of the level) and its offset; points beyond the
    // level's grid select the last block on that axis, negative ones the first.
    MaskBlock GetBlockByPoint(int32_t t, int32_t level, glm::vec3 point);
    // The offset of block number `number` within its level; (0, 0, 0) for levels <= 0.
    glm::vec3 GetBlockOffset(int32_t level, int32_t number);
    // The mask voxels of the box (voxels of the level) as an R16 raster of its size; zero
    // where no stored block covers it.
    Raster GetCustomBlock(int32_t t, int32_t level, glm::vec3 origin, glm::vec3 size);
    // Called for each stored block a box overlaps: the block, its part inside the box, that
    // part's start and end inside the block and the probe point that found the block.
    // Returning false ends the walk.
    using BoxVisitor = std::function<bool(MaskBlock& block, Raster& crop, glm::vec3& start, glm::vec3& end,
                                          glm::vec3& probe)>;
    // Probes the box (voxels of the level) one block apart from its origin, z slowest, and
    // hands every non-empty part of a stored block to the visitor. False as soon as the
    // visitor returns false, else true (also when nothing is stored).
    bool ReadBoxFromBlocks(int32_t t, int32_t level, glm::vec3 origin, glm::vec3 size, const BoxVisitor& visitor);

private:
    int TreeK();
    // The digits of `number` turned into a voxel offset at that level.
    glm::vec3 OffsetOfNumber(int level, int64_t number, int K);
    // The entry of (t, path) when the index has one, else -1 (not reported).
    int64_t EntryOf(int32_t t, int32_t path) const;

    // Empty until Init: a reader that never opens a project starts no project workers.
    ProjectIO::Project m_project{std::shared_ptr<ProjectIO::ProjectImplInterface>()};
    ProjectIO::MainHeader m_mainHeader;
    ProjectIO::BlockIndex m_index; // guarded by m_indexMutex
    SB::FileHandle m_file;         // guarded by m_fileMutex
    bool m_hasIndex = false;
    int m_treeK = 8;
    std::mutex m_indexMutex;
    std::mutex m_fileMutex;
};
