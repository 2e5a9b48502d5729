// The other two ways the conversion driver fills a project's finest level: the plane-wise
// conversion of sources that read whole z-planes only (a slab as deep as one block, split
// along y when memory is short, cut into leaf blocks), and placed image fragments written into
// the leaves they overlap, followed by the rebuilding of every ancestor.

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include <glm/common.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/conversiondriverstate.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

// Recursion carries each node's grid position down the tree, and the leaves write it into the
// table. With h = 1 the call starts with 9 nodes and a grid of 2: the root's children are paths 1
// to 8, and path 6 (i = 5, bits 1, 0, 1) lands at (1, 0, 1).
void FillTable(int childCount, PathTable& table, int path, int depth, glm::ivec3 position, int nodeCount, int gridSize)
{
    // Half the side of this node measured in leaf blocks, which is how far the upper children are
    // shifted. On a grid of 8 the root gives 4, depth 1 gives 2 and depth 2 gives 1; at the leaves
    // the division gives 0, which is not used there.
    const int extent = gridSize / static_cast<int>(ConversionDetail::ipow(2, depth + 1));
    // A node is inner when its first child's path lies inside the tree. The product is formed in
    // 64 bits, so a large leaf path cannot overflow and be taken for an inner node.
    if (static_cast<int64_t>(childCount) * path + 1 < nodeCount)
    {
        for (int i = 0; i < childCount; ++i)
        {
            const glm::ivec3 bits((i >> 0) & 1, (i >> 1) & 1, (i >> 2) & 1);
            FillTable(childCount, table, childCount * path + 1 + i, depth + 1, position + extent * bits, nodeCount,
                      gridSize);
        }
        return;
    }
    table[position] = path;
}

// Works on sizes alone and touches no shared state. Negative extents count as 0, and with a
// pyramid height of 0 there is a single block row, so the slab stays whole whatever the limit.
PlaneWiseParts ChoosePlaneWiseParts(uint64_t freeRam, uint64_t minimalNeed, glm::ivec3 rootExtent, glm::ivec3 blockSize,
                                    uint64_t bytesPerVoxel, int pyramidHeight)
{
    PlaneWiseParts parts;
    // Less free memory than the minimal need leaves no room at all, not a wrapped-around one.
    parts.limitBytes = freeRam > minimalNeed ? (freeRam - minimalNeed) * 2 / 3 : 0;
    const uint64_t x = static_cast<uint64_t>(std::max(rootExtent.x, 0));
    const uint64_t depth = static_cast<uint64_t>(std::max(blockSize.z, 0));
    uint64_t rows = static_cast<uint64_t>(std::max(rootExtent.y, 0));
    uint64_t layer = rows * x * depth * bytesPerVoxel;
    int levels = 0;
    // Reaching the limit exactly counts as not fitting, the same strict rule as `fits` below. A
    // limit of 0 can therefore not be met and drives the split down to the pyramid height.
    if (layer >= parts.limitBytes && pyramidHeight > 0)
    {
        // The layer is measured before each halving, so the loop halves once more than the
        // first height that fits. A part never gets thinner than one block row.
        do
        {
            // The first pass measures the full height again. Take a layer of 1000 bytes at 64
            // rows, a limit of 600 and a height of at least 2: pass one measures 1000 and leaves
            // 32 rows, pass two measures 500 and leaves 16 rows. The result is levels = 2, four
            // parts of 16 rows, and layerBytes = 500, the figure for 32 rows.
            layer = rows * x * depth * bytesPerVoxel;
            rows = rows / 2 + rows % 2;
            ++levels;
        } while (layer >= parts.limitBytes && levels < pyramidHeight);
    }
    parts.levels = levels;
    // Rounds up to a multiple of 4, so 10 rows become 12. A root height of block.y * 2^h with
    // block.y a multiple of 4 is left unchanged, which keeps the parts aligned with the block
    // rows.
    parts.rowsPerPart = static_cast<int>((rows + 3) & ~uint64_t(3));
    parts.layerBytes = layer;
    parts.fits = layer < parts.limitBytes;
    return parts;
}

// For each layer of blocks and each y-part of it, the control thread clears the slab's margins,
// lets the pool read the planes into the slab, waits, lets the pool cut the leaves out of it, and
// waits again. The slab is one buffer reused for every part, so reading and cutting must not
// overlap. A failure recorded by a task is noticed at the next check and ends the method; coarser
// levels are not built here.
void ConversionDriver::ProcessImagePlaneWise(int frame)
{
    State& s = *m_state;
    ProjectIO::Project output = s.m_output;
    const int h = s.m_pyramidHeight;
    const int grid = static_cast<int>(ConversionDetail::ipow(2, h));
    PathTable table;
    FillTable(8, table, 0, 0, glm::ivec3(0), s.m_nodesPerFrame, grid);

    const glm::ivec3 root = s.m_rootExtent;
    const glm::ivec3 block = s.m_blockSize;
    const glm::ivec3 source = s.m_inputSize;
    const uint64_t b = s.m_bytesPerVoxel;
    // The slab holds the planes of one block row that the source has: a source thinner than
    // a block (a single plane, say) needs no room for the planes that stay zero.
    const int slabDepth = std::min(block.z, source.z);
    // Uses the padded root extent rather than the source's size, so it is an upper bound for a
    // plane as the source delivers it.
    const uint64_t planeBytes = static_cast<uint64_t>(root.y) * static_cast<uint64_t>(root.x) * b;
    const uint64_t ramLimit = s.m_ramLimit.load();
    // Under a RAM limit the slab shares the limit with the tasks beside it (a plane read, a
    // block cut, a node task), not with the machine's free memory.
    const uint64_t minimalNeed =
        ramLimit != 0 ? s.LargestTask(s.BlockBytes(), planeBytes) + 1 : s.MinimalNeededRAM();
    const uint64_t freeRam = ramLimit != 0 ? ramLimit : s.FreeRAM();
    const PlaneWiseParts parts =
        ChoosePlaneWiseParts(freeRam, minimalNeed, root, glm::ivec3(block.x, block.y, slabDepth), b, h);
    if (!parts.fits)
        Print(LOG_WARNING,
              "A slab of the volume does not fit the %llu bytes of %s even in parts of one block row; "
              "converting with %d parts.",
              static_cast<unsigned long long>(freeRam), ramLimit != 0 ? "the RAM limit" : "free memory",
              1 << parts.levels);
    const int partCount = 1 << parts.levels;
    const int rowsPerPart = parts.rowsPerPart;
    // Parts and block rows multiply back to the grid: with h = 3 and levels = 1 there are 2 parts
    // of 4 block rows. The shift cannot be negative because the split stops at h levels.
    const int blockRowsPerPart = 1 << (h - parts.levels);
    const uint64_t slabBytes =
        static_cast<uint64_t>(root.x) * static_cast<uint64_t>(slabDepth) * static_cast<uint64_t>(rowsPerPart) * b;
    // Done before the slab is reserved, so that the budget holds the slab and one task beside it;
    // otherwise a task could wait for memory the slab itself occupies. The call has recorded the
    // reason when it returns false.
    if (!s.RaiseCacheFloor(output, parts.layerBytes + minimalNeed, slabBytes, s.BlockBytes(), planeBytes))
        return;

    MemoryReservation slabReservation = s.Reserve(output.GetReserver(), slabBytes, "slab of planes");
    if (s.Failed())
        return;
    const Raster::DataType type = s.SourceRasterType();
    Raster slab = Raster::ConstructEmpty(type, glm::ivec3(root.x, rowsPerPart, slabDepth));
    // Ties the budgeted bytes to the raster. The tasks below capture `slab` by value, and those
    // copies must refer to the same voxels, since planes placed through one copy are cropped
    // through another.
    slab.AssignMemoryReservation(slabReservation);
    if (!slab.Valid())
    {
        s.Fail("The slab of " + std::to_string(slabBytes) + " bytes could not be made.");
        return;
    }

    // The source holds a new time point as its frame 0 when the project is not being converted.
    const bool converting = output.GetStatus() == ProjectIO::PS_CONVERTING;
    // The block is still stored under `frame`; just the frame number asked of the source changes.
    const int sourceFrame = converting ? frame : 0;
    const bool keep = !converting;
    const bool split = parts.levels > 0;
    const uint64_t blockBytes = s.BlockBytes();
    // A block cut from a slab thinner than a block is made of the slab's piece and zeros.
    const uint64_t pieceBytes =
        slabDepth < block.z ? Raster::GetPaddedDataSize(type, glm::ivec3(block.x, block.y, slabDepth)) : 0;

    for (int slabIndex = 0; slabIndex < grid; ++slabIndex)
    {
        // Planes of the source inside this block row; the slab's other planes stay cleared.
        const int planes = std::clamp(source.z - slabIndex * block.z, 0, slabDepth);
        for (int part = 0; part < partCount; ++part)
        {
            if (s.Failed())
                return;
            // Rows of the source inside this part; the rest of the part stays cleared.
            const int rows = std::clamp(source.y - part * rowsPerPart, 0, rowsPerPart);
            // When this is false, every block of the part starts at or past the source's end in y
            // or z. All of them take the empty-block branch below, so the stale slab is neither
            // cleared nor read.
            const bool holdsData = rows > 0 && planes > 0;
            if (holdsData)
            {
                // The slab still holds the previous part's voxels. These three clears zero what
                // the coming planes will not overwrite: missing planes, missing rows and the
                // columns right of the source. Without them old voxels would show up in the
                // padding of the edge blocks. They run before any plane task is queued.
                if (planes < slabDepth)
                    slab.Clear(glm::ivec3(0, 0, planes), glm::ivec3(root.x, rowsPerPart, slabDepth - planes));
                if (rows < rowsPerPart)
                    slab.Clear(glm::ivec3(0, rows, 0), glm::ivec3(root.x, rowsPerPart - rows, slabDepth));
                if (source.x < root.x)
                    slab.Clear(glm::ivec3(source.x, 0, 0), glm::ivec3(root.x - source.x, rowsPerPart, slabDepth));
            }

            for (int j = 0; j < planes && rows > 0; ++j)
            {
                const int z = slabIndex * block.z + j;
                // One task per plane, each writing just its own slab plane j, so the tasks need no
                // lock among themselves. In a split slab each plane is read in full again for
                // every part that holds source rows.
                s.Queue(
                    [state = &s, input = s.m_input, reserver = output.GetReserver(), slab, z, j, part, rows,
                     rowsPerPart, split, sourceFrame, planeBytes, type, source]() mutable
                    {
                        state->Guarded(
                            "Reading plane " + std::to_string(z) + " of frame " + std::to_string(sourceFrame) +
                                " from the source",
                            [&]
                            {
                                // Once something has failed, the tasks still queued return at once
                                // and the pool drains quickly.
                                if (state->Failed())
                                    return;
                                // Twice a plane, because with a split slab the full plane and the
                                // crop taken from it exist at the same time.
                                MemoryReservation reservation = state->Reserve(reserver, 2 * planeBytes, "plane read");
                                if (state->Failed())
                                    return;
                                const glm::ivec3 planeSize(source.x, source.y, 1);
                                Raster plane = input.ReadBlock(glm::ivec3(0, 0, z), planeSize, sourceFrame);
                                // A plane of another size or voxel type would not match the slab's
                                // layout, so it ends the operation instead of being placed.
                                if (!plane.Valid() || plane.GetSize() != planeSize || plane.GetDataType() != type)
                                {
                                    state->Fail("The source gave no usable plane " + std::to_string(z) + " of frame " +
                                                std::to_string(sourceFrame) + ".");
                                    return;
                                }
                                // Keeps the rows of this part, so that they land at row 0 of the
                                // slab. An unsplit slab takes the plane as it was read.
                                if (split)
                                    plane =
                                        plane.Crop(glm::ivec3(0, part * rowsPerPart, 0), glm::ivec3(source.x, rows, 1));
                                plane.AssignMemoryReservation(reservation);
                                slab.Place(plane, glm::ivec3(0, 0, j));
                            });
                    });
            }
            // Barrier between reading and cutting: a block spans many planes, so all of them must
            // be in place before the first crop.
            if (holdsData)
                s.m_pool->WaitUntilIdle();
            if (s.Failed())
                return;

            for (int gx = 0; gx < grid; ++gx)
            {
                for (int row = 0; row < blockRowsPerPart; ++row)
                {
                    // The row is local to the part, the grid position global. With 4 block rows
                    // per part, part 1 and row 2 give grid y = 6, while the crop below starts at 2
                    // * block.y because the slab holds this part alone.
                    const glm::ivec3 gridPosition(gx, row + part * blockRowsPerPart, slabIndex);
                    const auto entry = table.find(gridPosition);
                    if (entry == table.end())
                    {
                        s.Fail("No pyramid path for the block at grid position (" + std::to_string(gridPosition.x) +
                               ", " + std::to_string(gridPosition.y) + ", " + std::to_string(gridPosition.z) + ").");
                        return;
                    }
                    const int path = entry->second;
                    const glm::ivec3 cropAt(block.x * gx, block.y * row, 0);
                    const glm::ivec3 offset = block * gridPosition;
                    // The number of voxels by which the block sticks out past the source, per axis
                    // and at least 0. Block 64 at offset 64 in a source of 100 gives 28. It is
                    // recorded for empty blocks too, before they branch off.
                    s.SetOverhang(path, glm::max(glm::ivec3(0), block + offset - source));
                    // The same rule as BeyondSource, tested on the offset already at hand. Blocks
                    // that straddle the source's edge do not match and are cut with their zero
                    // padding.
                    if (glm::any(glm::greaterThanEqual(offset, source)))
                    {
                        // Nothing of the source lies in this block: it is stored empty, not cut.
                        s.AddEmptyBlock(output, frame, path, 1);
                        if (s.Failed())
                            return;
                        continue;
                    }
                    s.Queue(
                        [state = &s, output, slab, cropAt, path, frame, keep, blockBytes, pieceBytes, block, slabDepth]
                        {
                            state->Guarded(
                                "Cutting block " + std::to_string(path),
                                [&]
                                {
                                    if (state->Failed())
                                        return;
                                    ProjectIO::Project project = output;
                                    // The piece is counted on top of the usual leaf need, since it
                                    // exists beside the full block while it is copied into it;
                                    // pieceBytes is 0 when the slab is as deep as a block.
                                    MemoryReservation reservation =
                                        state->Reserve(project.GetReserver(),
                                                       state->LeafReservation(blockBytes) + pieceBytes, "block cut");
                                    if (state->Failed())
                                        return;
                                    Raster raster = slab.Crop(cropAt, glm::ivec3(block.x, block.y, slabDepth));
                                    if (slabDepth < block.z)
                                    {
                                        // The planes below the slab's are zeros.
                                        Raster piece = raster;
                                        // Splits the piece's share off the task's reservation, so
                                        // that the rest can be attached to the full block and
                                        // handed to AddBlock.
                                        piece.AssignMemoryReservation(reservation.MakeAReservation(pieceBytes));
                                        raster = Raster::ConstructEmpty(raster.GetDataType(), block);
                                        raster.Place(piece, glm::ivec3(0));
                                    }
                                    raster.AssignMemoryReservation(reservation);
                                    if (!project.AddBlock(raster, frame, path, reservation, keep))
                                    {
                                        state->Fail("The project refused block " + std::to_string(path) + " of frame " +
                                                    std::to_string(frame) + ".");
                                        return;
                                    }
                                    // Counted after the project has accepted the block; an empty
                                    // block counts its unit through AddEmptyBlock instead.
                                    state->AddWork(1);
                                });
                        });
                    // Reached for queued blocks alone, as the empty ones left the loop body
                    // earlier.
                    s.PaceBlocks(output);
                }
            }
            // The next part's clears and planes overwrite the slab that these tasks read.
            s.m_pool->WaitUntilIdle();
        }
    }
}

// Works in three steps: bring the fragment into an axis-aligned box of project voxels (`composed`,
// spanning `lower` to `upper`), merge that box into the leaves it overlaps on the calling thread,
// then rebuild the ancestors on the pool, one level at a time. Every exit from the guarded step,
// including an exception, still reaches the wait and the 100 percent at the end.
void ConversionDriver::AddImageFragment(const Raster& fragment, const glm::mat4& m, int frame)
{
    State& s = *m_state;
    s.ClearFailure();
    ProjectIO::Project output = s.m_output;
    s.Guarded(
        "Writing the image fragment stopped",
        [&]
        {
            if (!s.CheckOutputWritable(output))
                return;
            const ProjectIO::ProjectStatus status = output.GetStatus();
            if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING)
            {
                s.Fail("The project cannot take a fragment in its state (" + std::to_string(static_cast<int>(status)) +
                       ").");
                return;
            }
            const Raster::DataType projectType =
                ProjectIO::DataTypeAndChannelToRasterType(output.GetDataType(), output.GetChannelCount());
            if (!fragment.Valid() || fragment.GetDataType() != projectType)
            {
                s.Fail("The fragment (voxel type " + std::to_string(static_cast<int>(fragment.GetDataType())) +
                       ") does not match the project's voxels (type " + std::to_string(static_cast<int>(projectType)) +
                       ").");
                return;
            }
            const int h = output.GetPyramidHeight();
            const glm::ivec3 blockSizeInt = output.GetBlockSize();
            // A height of at most 9 keeps the node count, (8^10 - 1) / 7 = 153391689, well inside
            // an int. The block size is checked because the loops below rely on positive extents.
            if (frame < 0 || frame >= output.GetFrameCount() || h < 0 || h > 9 ||
                glm::any(glm::lessThanEqual(blockSizeInt, glm::ivec3(0))))
            {
                s.Fail("The project has no frame " + std::to_string(frame) + " to write the fragment into.");
                return;
            }

            const glm::vec3 s3(fragment.GetSize());
            const glm::vec3 b3(blockSizeInt);
            const uint64_t b = fragment.GetBytesPerVoxel();
            const uint64_t blockVoxels = static_cast<uint64_t>(b3.x * b3.y * b3.z);
            const int nodes = static_cast<int>(ConversionDetail::NodesPerFrame(h));

            // An exact comparison with the identity columns. Such a fragment needs no resampling,
            // so it serves as the box itself and the project is not read for it; anything else,
            // even a tiny rotation, takes the general branch.
            const bool pureTranslation = m[0] == glm::vec4(1, 0, 0, 0) && m[1] == glm::vec4(0, 1, 0, 0) &&
                                         m[2] == glm::vec4(0, 0, 1, 0) && m[3][3] == 1.0f;
            // Start values beyond any clamped corner, so the first corner replaces both bounds.
            glm::vec3 lower(1e12f);
            glm::vec3 upper(-1e24f);
            Raster composed;
            if (pureTranslation)
            {
                lower = glm::vec3(m[3]);
                upper = lower + s3;
                composed = fragment;
            }
            else
            {
                const glm::ivec3 extent(output.GetProjectDimensions() / output.GetVoxelSize());
                for (int corner = 0; corner < 8; ++corner)
                {
                    const glm::vec3 at = glm::vec3(Raster::GetMask(corner)) * s3;
                    // Corners are truncated to whole voxels and clamped to the project. With an
                    // extent of 100, corners at -12.5 and 130 become 0 and 100, so a fragment that
                    // sticks out is cut to the part inside.
                    const glm::ivec3 mapped =
                        glm::clamp(glm::ivec3(glm::vec3(m * glm::vec4(at, 1.0f))), glm::ivec3(0), extent);
                    lower = glm::min(lower, glm::vec3(mapped));
                    upper = glm::max(upper, glm::vec3(mapped));
                }
                MemoryReservation assembly =
                    s.Reserve(output.GetReserver(), 2 * blockVoxels * b, "assembly of the fragment");
                if (s.Failed())
                    return;
                // The box starts out with the project's own finest-level voxels. A rotated
                // fragment does not fill its bounding box, and the voxels it misses must keep
                // their present values when the box is written back.
                composed = GetCustomBlock(output, frame, h, lower, upper - lower, true);
                if (!composed.Valid())
                {
                    Print(LOG_WARNING, "The image fragment lies outside the project; nothing was written.");
                    // Counts as a finished operation: no failure is recorded, so GetError stays
                    // empty.
                    s.m_percentage.store(100.0f);
                    return;
                }
                // Walks the target voxels and looks each one up in the fragment. Mapping fragment
                // voxels forward would leave holes whenever the transform enlarges.
                const glm::mat4 inverse = glm::inverse(m);
                const glm::ivec3 size = composed.GetSize();
                const glm::ivec3 fragmentSize = fragment.GetSize();
                for (int z = 0; z < size.z; ++z)
                {
                    for (int y = 0; y < size.y; ++y)
                    {
                        uint8_t* row = composed.GetScanLinePtr(y, z);
                        for (int x = 0; x < size.x; ++x)
                        {
                            // Nearest lower voxel, without interpolation: under a scaling by 2, a
                            // target 5 voxels from the fragment's origin maps to 2.5 and takes
                            // fragment voxel 2. Targets that map outside the fragment are skipped
                            // and keep the project's value.
                            const glm::vec3 q(inverse * glm::vec4(lower + glm::vec3(x, y, z), 1.0f));
                            if (glm::any(glm::lessThan(q, glm::vec3(0.0f))) || glm::any(glm::greaterThanEqual(q, s3)))
                                continue;
                            const glm::ivec3 source = glm::min(glm::ivec3(q), fragmentSize - 1);
                            std::memcpy(row + x * b, fragment.GetScanLinePtr(source.y, source.z) + source.x * b, b);
                        }
                    }
                }
            }

            const int firstLeaf = static_cast<int>((ConversionDetail::ipow(8, h) - 1) / 7);
            // One set per inner level: index 0 holds the parents of the leaves, index h - 1 the
            // root. Sets are used because up to eight changed blocks share a parent, which must be
            // rebuilt once.
            std::vector<std::set<int>> ancestors(static_cast<size_t>(h));
            for (int leaf = firstLeaf; leaf < nodes && !s.Failed(); ++leaf)
            {
                const glm::vec3 o = GetBlockOffset(output, static_cast<uint32_t>(frame), h, leaf - firstLeaf);
                Print(LOG_INFO, "offset for path %d is %f, %f, %f", leaf, o.x, o.y, o.z);
                // Every leaf is tested against the box. The comparisons are strict, so a leaf that
                // merely touches the box passes, and the piece size below decides whether voxels
                // are copied.
                if (glm::any(glm::lessThan(upper, o)) || glm::any(glm::greaterThan(lower, o + b3)))
                    continue;
                const glm::vec3 lo = glm::max(lower, o);
                const glm::vec3 hi = glm::min(upper, o + b3);
                MemoryReservation reservation = s.Reserve(output.GetReserver(), 4 * blockVoxels * b, "leaf update");
                if (s.Failed())
                    break;
                Raster block = output.GetBlockSynchronous(frame, leaf, reservation, false);
                if (!block.Valid())
                {
                    s.Fail("Block " + std::to_string(leaf) + " of frame " + std::to_string(frame) +
                           " could not be read from the project.");
                    break;
                }
                // A block the project still caches is shared with its readers; it is changed in
                // a copy of its own.
                if (block.GetSharedData().use_count() > 1)
                {
                    block = block.Crop(glm::ivec3(0), block.GetSize());
                    // The copy is a new raster, so the reservation has to be attached to it as
                    // well.
                    block.AssignMemoryReservation(reservation);
                }
                const glm::ivec3 pieceSize(hi - lo);
                // The overlap is addressed from two origins: the box for reading, the leaf for
                // writing. With a box from 100 to 180 and blocks of 64, the leaf at 64 takes 28
                // voxels from box position 0 to its position 36, and the leaf at 128 takes 52
                // voxels from 28 to 0.
                if (glm::all(glm::greaterThan(pieceSize, glm::ivec3(0))))
                    block.Place(composed.Crop(glm::ivec3(lo - lower), pieceSize), glm::ivec3(lo - o));
                if (!output.AddBlock(block, frame, leaf, reservation, true))
                {
                    s.Fail("The project refused block " + std::to_string(leaf) + " of frame " + std::to_string(frame) +
                           ".");
                    break;
                }
                // Climbs to the root through parent = (n - 1) / 8. With h = 2, leaf 72 adds 8 to
                // set 0 and 0 to set 1. With h = 0 the leaf is the root and the loop does not run.
                for (int a = leaf, k = 0; a != 0; ++k)
                {
                    a = (a - 1) / 8;
                    ancestors[static_cast<size_t>(k)].insert(a);
                }
            }
            // Lets go of the assembled box before the rebuild, which needs memory for its own
            // blocks.
            composed = Raster();
            // The node tasks read their children back from the project, so the changed leaves must
            // have been written first.
            if (!s.WaitForPoolAndProject(output))
                return;

            State::NodeJob job;
            job.frame = frame;
            job.blockBytes = blockVoxels * b;
            job.mainReservation = s.NodeReservation(job.blockBytes, blockSizeInt);
            job.checkChildRange = false;
            // The fragment may have filled blocks beyond the source the project was made from.
            job.knowsEmptyBlocks = false;
            job.useOverhang = false;
            job.majority = false;
            job.keep = true;
            job.countWork = false;
            // Goes from the leaves' parents up to the root. Nodes of one set do not depend on each
            // other and run in parallel; each task captures its own copy of `job`, so changing the
            // path for the next one is harmless.
            for (size_t k = 0; k < ancestors.size() && !s.Failed(); ++k)
            {
                for (const int path : ancestors[k])
                {
                    job.path = path;
                    s.Queue(
                        [state = &s, output, job] {
                            state->Guarded("Rebuilding block " + std::to_string(job.path),
                                           [&] { state->NodeTask(output, job); });
                        });
                }
                // Level barrier: the next set is halved from the blocks this one writes.
                if (!s.WaitForPoolAndProject(output))
                    return;
            }
        });
    // Queued tasks hold a pointer to the shared state, and an early return may leave some behind,
    // so the operation ends after they have.
    s.m_pool->WaitUntilIdle();
    s.m_percentage.store(100.0f);
}
