// The driver's mask octree: per-node mask blocks on the GPU, painted while the nodes are drawn,
// kept in "<name>.lvk" (docs/mask-octree.md) and folded into the coarser levels.
//
// The file is the blocks-file container with the mask magic: headers, one record per painted
// node of a frame (entry node + frame x nodes per frame, as the mask reader addresses them),
// then the index and its trailer, which are written again behind the records after every
// append. Nothing is ever written into a file whose headers do not describe this project's
// masks; a file without its index (an append cut short) gets the index back from the records
// that are whole, and what follows the last whole record is dropped at the next append.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "configsettings/configmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"

using SB::SetUniform;

namespace
{

// Records start right behind the two headers, so this is the lowest offset a record can have.
// Rebuilding the index scans from here, and an append never starts below it.
constexpr uint64_t HeadersSize = ProjectIO::FIRST_HEADER_SIZE + ProjectIO::MAIN_HEADER_SIZE;

SB::FileHandle OpenMaskFile(const std::filesystem::path& path, SB::IFile::MODE mode)
{
    return SB::FileSystem::OpenFile(path, mode, SB::Location::WorkingDir);
}

} // namespace

// Turns a node of the current frame into its slot in the index. With 585 nodes per frame, node 10
// of frame 2 is 10 + 585 * 2 = 1180. The index may still be empty, so callers check the result
// against the size of offsets.
int OctreeDriver::MaskEntry(int node) const
{
    return node + m_maskIndex.nodesPerFrame * m_frame;
}

// An offset of 0 marks a node without a record. No record can start there, because the headers
// occupy the beginning of the file.
bool OctreeDriver::HasStoredMaskBlock(int node) const
{
    const int entry = MaskEntry(node);
    return entry >= 0 && size_t(entry) < m_maskIndex.offsets.size() && m_maskIndex.offsets[size_t(entry)] != 0;
}

// Rows are padded to a multiple of four bytes, the same layout ReadMaskTexture asks of GL. A row
// of 5 voxels holds 10 bytes, and (10 + 3) & ~3 gives 12. This size is compared with the record
// and raster sizes before a payload is used, so all three must keep the same padding.
uint64_t OctreeDriver::MaskBlockBytes() const
{
    const uint64_t row = (uint64_t(2 * m_paddedBlockSize.x) + 3) & ~uint64_t(3);
    return row * uint64_t(m_paddedBlockSize.y) * uint64_t(m_paddedBlockSize.z);
}

// --- Reading -----------------------------------------------------------------------------------------

void OctreeDriver::ReadMaskOctreeHeader()
{
    // Both members are reset before the first return. A missing file therefore leaves an empty
    // index and no refusal, which is the state in which AppendMaskBlock may create the file.
    m_maskFileRefused = false;
    m_maskIndex = ProjectIO::BlockIndex();
    std::error_code error;
    if (m_maskOctreePath.empty() || !std::filesystem::is_regular_file(m_maskOctreePath, error))
        return;
    SB::FileHandle file = OpenMaskFile(m_maskOctreePath, SB::IFile::FILE_READ);
    ProjectIO::FirstHeader first;
    ProjectIO::MainHeader main;
    const bool headers =
        file.Valid() && ProjectIO::ReadFirstHeader(file, first) && ProjectIO::ReadMainHeader(file, main);
    // The block size, tree height and frame count decide how long a record is and which slot it
    // belongs to, so a difference in one of them would make the offsets meaningless. The version
    // is compared under its mask; bits outside the mask do not cause a refusal.
    const bool matches = headers && first.magicInt == ProjectIO::IO_MAGIC_INT_MASK &&
                         (first.version & ProjectIO::IO_VERSION_MASK) == ProjectIO::IO_VERSION &&
                         main.blockSize == m_paddedBlockSize && main.pyramidHeight == m_height &&
                         main.frameCount == m_project.GetFrameCount() && main.channels == ProjectIO::SingleChannel &&
                         main.dataType == ProjectIO::UINT16;
    if (!matches)
    {
        // Writing behind headers we cannot vouch for would damage a file that is not ours.
        Print(LOG_ERROR, "Mask file %s does not belong to this project; it is left as it is",
              m_maskOctreePath.string().c_str());
        // AppendMaskBlock checks this flag and stores nothing while it is set.
        m_maskFileRefused = true;
        return;
    }
    m_maskFirstHeader = first;
    m_maskMainHeader = main;
    ProjectIO::BlocksFileTail tail;
    if (ProjectIO::FindBlockIndex(file, first.version, tail))
    {
        file.Seek(tail.indexOffset);
        ProjectIO::BlockIndex index;
        // Slots are computed from the nodes per frame, so an index made for another node count
        // would send nodes to the wrong records. It is discarded, and the index is rebuilt from
        // the records instead.
        if (ProjectIO::ReadBlockIndex(file, index) && index.nodesPerFrame == m_nodeCount)
        {
            // The next record goes where the index now begins, overwriting it; the index is then
            // written again behind that record.
            index.indexOffset = tail.indexOffset;
            m_maskIndex = std::move(index);
            return;
        }
    }
    LVASSERT(false, "Lvk file is broken.");
    if (!RebuildMaskIndex(file))
    {
        Print(LOG_ERROR, "Mask file %s has neither an index nor whole records; it is left as it is",
              m_maskOctreePath.string().c_str());
        m_maskIndex = ProjectIO::BlockIndex();
        m_maskFileRefused = true;
    }
}

// Walks the records from the end of the headers and notes where each one starts, stopping at the
// first that is cut short or does not fit this project. Payloads are skipped rather than read, so
// the cost depends on the number of records, not on their bytes.
bool OctreeDriver::RebuildMaskIndex(SB::FileHandle file)
{
    m_maskIndex = ProjectIO::BlockIndex();
    if (!m_maskIndex.Resize(m_treeK, m_project.GetFrameCount(), m_height))
        return false;
    const uint64_t size = file.GetSize();
    uint64_t position = HeadersSize;
    int found = 0;
    // Mask records all have the same length, so a remainder shorter than one whole record cannot
    // be one and is not parsed.
    while (position + ProjectIO::BLOCK_RECORD_OVERHEAD + MaskBlockBytes() <= size)
    {
        file.Seek(position);
        ProjectIO::BlockRecord record;
        // The range checks on node and frame also protect the write into offsets below, as the
        // slot is computed from these two values straight from the file.
        if (!ProjectIO::ReadBlockRecordHeader(file, record) || uint64_t(record.size) != MaskBlockBytes() ||
            record.encoding != ProjectIO::BLOCK_ENCODING_MASK || record.pyramidPath < 0 ||
            record.pyramidPath >= m_nodeCount || record.timepoint < 0 || record.timepoint >= m_project.GetFrameCount())
            break;
        // The marker sits behind the payload, so finding it shows that the record was written to
        // its end. A header alone would also be present after an append that stopped halfway.
        uint32_t endMarker = 0;
        file.Seek(position + RecordHeaderSize + uint64_t(record.size));
        if (!file.Read(&endMarker, 4) || endMarker != ProjectIO::BLOCK_END_MARKER)
            break;
        const int entry = record.pyramidPath + m_maskIndex.nodesPerFrame * record.timepoint;
        // If two records name the same node and frame, the later one wins, because it replaces the
        // offset noted earlier.
        m_maskIndex.offsets[size_t(entry)] = position;
        position += ProjectIO::BLOCK_RECORD_OVERHEAD + uint64_t(record.size);
        ++found;
    }
    // The next append writes its record where the whole records end.
    m_maskIndex.indexOffset = position;
    Print(LOG_INFO, "Mask index rebuilt from %d records", found);
    return true;
}

// Reads one block of the current frame into a new texture. The caller's grid is assigned at the
// very end, so after a failure it still holds what it held before.
bool OctreeDriver::ReadMaskBlock(SB::FileHandle file, int node, VoxelGrid& grid)
{
    const int entry = MaskEntry(node);
    if (entry < 0 || size_t(entry) >= m_maskIndex.offsets.size() || m_maskIndex.offsets[size_t(entry)] == 0)
    {
        LVASSERT(false, "Mask block meta data is corrupted.");
        return false;
    }
    const uint64_t offset = m_maskIndex.offsets[size_t(entry)];
    file.Seek(offset);
    ProjectIO::BlockRecord record;
    if (!ProjectIO::ReadBlockRecordHeader(file, record))
    {
        LVASSERT(false, "Failed to read block %d at %lld", node, static_cast<long long>(offset));
        return false;
    }
    // A payload of another size is not this block: uploading it would read past its bytes.
    if (uint64_t(record.size) != MaskBlockBytes() || !ProjectIO::ReadBlockRecordPayload(file, record))
    {
        LVASSERT(false, "Failed to read block %lld", static_cast<long long>(offset));
        return false;
    }
    VoxelGrid fresh;
    fresh.Create();
    fresh.Upload(Raster::ConstructFromData(Raster::R16, m_paddedBlockSize, record.payload));
    // Nearest filtering keeps the stored mask values as they are; linear filtering would blend
    // neighbouring values into ones that nobody painted.
    fresh.SetFilter(GL_NEAREST);
    grid = fresh;
    return true;
}

// Opens the file once for the whole list. A node that is out of range or cannot be read is passed
// over, and its entry in m_maskGrids stays as it was.
void OctreeDriver::LoadMaskBlocks(const std::vector<int>& nodes)
{
    SB::FileHandle file = OpenMaskFile(m_maskOctreePath, SB::IFile::FILE_READ);
    for (const int node : nodes)
    {
        if (node < 0 || size_t(node) >= m_maskGrids.size())
            continue;
        VoxelGrid grid;
        if (file.Valid() && ReadMaskBlock(file, node, grid))
            m_maskGrids[size_t(node)] = grid;
    }
}

// Reads the stored block without touching m_maskGrids. A node that was never stored is a normal
// case here, so it is tested first and gives an empty grid instead of running into the assertion
// in ReadMaskBlock.
VoxelGrid OctreeDriver::GetMaskBlockFromFile(int node)
{
    VoxelGrid grid;
    const int entry = MaskEntry(node);
    if (entry < 0 || size_t(entry) >= m_maskIndex.offsets.size() || m_maskIndex.offsets[size_t(entry)] == 0)
        return grid;
    SB::FileHandle file = OpenMaskFile(m_maskOctreePath, SB::IFile::FILE_READ);
    VoxelGrid read;
    if (file.Valid() && ReadMaskBlock(file, node, read))
        grid = read;
    return grid;
}

VoxelGrid OctreeDriver::GetMaskOctreeVoxelGrid(int node) const
{
    return node >= 0 && size_t(node) < m_maskGrids.size() ? m_maskGrids[size_t(node)] : VoxelGrid();
}

// --- Writing -----------------------------------------------------------------------------------------

void OctreeDriver::AppendMaskBlock(int node)
{
    // Reserves a zero-filled record for a node that has none yet; the painted voxels are written
    // into it afterwards by WriteMaskPayload.
    if (ConfigManager::m_variables.GetBoolVariable("demoMode") || m_maskOctreePath.empty())
        return;
    if (m_maskFileRefused)
    {
        Print(LOG_WARNING, "Mask block %d not stored: the mask file could not be read", node);
        return;
    }
    // With no mask file read, the index has no slots yet. It must be sized before MaskEntry is
    // used, since that multiplies by the nodes per frame.
    if (m_maskIndex.offsets.empty() && !m_maskIndex.Resize(m_treeK, m_project.GetFrameCount(), m_height))
        return;
    const int entry = MaskEntry(node);
    if (entry < 0 || size_t(entry) >= m_maskIndex.offsets.size())
    {
        LVASSERT(false, "Out of index.");
        return;
    }
    // A node keeps one record per frame. Later saves overwrite its payload in place, so the file
    // does not grow when the same block is painted again.
    if (m_maskIndex.offsets[size_t(entry)] != 0)
        return;

    // Passing an error code keeps these filesystem calls from throwing. It also matters for the
    // trim at the end: file_size returns the largest possible value on failure, which would look
    // like a file that is too long if the error were not tested.
    std::error_code error;
    const bool exists = std::filesystem::is_regular_file(m_maskOctreePath, error);
    uint64_t end = 0;
    {
        SB::FileHandle file =
            OpenMaskFile(m_maskOctreePath, exists ? SB::IFile::FILE_READ_UPDATE : SB::IFile::FILE_WRITE_UPDATE);
        if (!file.Valid())
        {
            LVASSERT(false, "Failed to append to mask file");
            return;
        }
        if (!exists)
        {
            m_maskFirstHeader = ProjectIO::FirstHeader{ProjectIO::IO_MAGIC_INT_MASK, ProjectIO::IO_VERSION};
            m_maskMainHeader.blockSize = m_paddedBlockSize;
            m_maskMainHeader.frameCount = m_project.GetFrameCount();
            m_maskMainHeader.pyramidHeight = m_height;
            m_maskMainHeader.channels = ProjectIO::SingleChannel;
            m_maskMainHeader.dataType = ProjectIO::UINT16;
            ProjectIO::WriteFirstHeader(file, m_maskFirstHeader);
            ProjectIO::WriteMainHeader(file, m_maskMainHeader);
            m_maskIndex.indexOffset = file.Tell();
        }
        if (m_maskIndex.indexOffset < HeadersSize)
            m_maskIndex.indexOffset = HeadersSize;
        ProjectIO::BlockRecord record;
        record.size = int32_t(MaskBlockBytes());
        record.timepoint = m_frame;
        record.pyramidPath = node;
        record.encoding = ProjectIO::BLOCK_ENCODING_MASK;
        // The trailing parentheses zero the array, so the record holds an empty mask until its
        // real payload arrives.
        record.payload = std::shared_ptr<uint8_t[]>(new uint8_t[MaskBlockBytes()]());
        const uint64_t position = m_maskIndex.indexOffset;
        file.Seek(position);
        // The slot and the index offset are changed after this write has succeeded. After a
        // failure the node still counts as not stored, and the next append starts at the same
        // position.
        if (!ProjectIO::WriteBlockRecord(file, record))
        {
            LVASSERT(false, "Failed to append to mask file");
            return;
        }
        Print(LOG_INFO, "Offset for block %d set to %llu.", entry, static_cast<unsigned long long>(position));
        m_maskIndex.offsets[size_t(entry)] = position;
        // The index always follows the last record, so the file ends with a trailer that
        // points at an index naming every record.
        m_maskIndex.indexOffset = file.Tell();
        ProjectIO::WriteBlockIndex(file, m_maskIndex);
        file.Flush();
        // The end is kept outside this scope because the file is trimmed after the handle has
        // gone.
        end = file.Tell();
    }
    // Whatever lay behind (an older, longer index, or the remains of a cut append) goes.
    if (std::filesystem::file_size(m_maskOctreePath, error) > end && !error)
        std::filesystem::resize_file(m_maskOctreePath, end, error);
}

uint64_t OctreeDriver::GetOctreeBlockOffsetByID(int node)
{
    // Before Init there is no mask file whose index could be corrupt.
    if (!m_bound)
        return 0;
    // The index stores where a record starts, while callers want its voxels, so the header size is
    // added on return. A result of 0 means there is nowhere to write, and WriteMaskBytes rejects
    // it.
    const int entry = MaskEntry(node);
    const uint64_t offset =
        entry >= 0 && size_t(entry) < m_maskIndex.offsets.size() ? m_maskIndex.offsets[size_t(entry)] : 0;
    if (offset == 0)
    {
        LVASSERT(false, "Mask block meta data is corrupted.");
        return 0;
    }
    return offset + RecordHeaderSize;
}

Raster OctreeDriver::ReadMaskGrid(const VoxelGrid& grid) const
{
    return grid.GetSize() == m_paddedBlockSize ? ReadMaskTexture(grid) : Raster();
}

Raster OctreeDriver::ReadMaskTexture(const VoxelGrid& grid)
{
    // A mask of 4 x 4 x 4 voxels is read like any other; a grid without storage has nothing.
    if (grid.GetTextureId() == 0 || grid.GetHeldBytes() == 0)
        return Raster();
    Raster raster = Raster::ConstructEmpty(Raster::R16, grid.GetSize());
    glBindTexture(GL_TEXTURE_3D, grid.GetTextureId());
    // The pack alignment is global GL state, so the current value is saved and put back. Four
    // bytes matches the row padding in MaskBlockBytes; with 1, a block with an odd width would
    // come back with shorter rows than the raster expects.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, raster.GetData());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_3D, 0);
    return raster;
}

// Overwrites bytes in place at a payload offset. The record's header, its end marker and the index
// do not change, so none of them has to be written again.
bool OctreeDriver::WriteMaskBytes(const std::filesystem::path& path, uint64_t offset, const Raster& raster)
{
    if (offset == 0 || !raster.Valid())
        return false;
    SB::FileHandle file = OpenMaskFile(path, SB::IFile::FILE_READ_UPDATE);
    if (!file.Valid())
        return false;
    file.Seek(offset);
    const bool written = file.Write(raster.GetData(), raster.GetDataSize());
    file.Flush();
    return written;
}

bool OctreeDriver::WriteMaskPayload(int node, const Raster& raster)
{
    // The size must match exactly: a longer raster would run over the end marker and into whatever
    // follows the record, and a shorter one would leave old voxels behind.
    if (!raster.Valid() || raster.GetDataSize() != MaskBlockBytes())
        return false;
    return WriteMaskBytes(m_maskOctreePath, GetOctreeBlockOffsetByID(node), raster);
}

Raster OctreeDriver::ReadMaskBlockRaster(int node) const
{
    if (node < 0 || size_t(node) >= m_maskGrids.size())
        return Raster();
    return ReadMaskGrid(m_maskGrids[size_t(node)]);
}

bool OctreeDriver::WriteMaskBlock(int node)
{
    // The texture is read back before the record is reserved, so a node without a usable grid does
    // not leave an empty record in the file. The append must still come before the payload write,
    // which needs an offset to write to.
    const Raster raster = ReadMaskBlockRaster(node);
    if (!raster.Valid())
        return false;
    AppendMaskBlock(node);
    if (!WriteMaskPayload(node, raster))
    {
        Print(LOG_INFO, "Failed saving mask block %d", node);
        return false;
    }
    return true;
}

// Moves the painted nodes into two sets, one waiting to be saved and one waiting to be folded into
// coarser levels. Nodes whose grid has left the GPU since then are dropped, as there is nothing
// left to read back.
void OctreeDriver::SaveUpdatedMaskBlocks()
{
    if (ConfigManager::m_variables.GetBoolVariable("demoMode"))
    {
        m_updatedMaskIDs.clear();
        return;
    }
    for (const int node : m_updatedMaskIDs)
    {
        if (node >= 0 && size_t(node) < m_maskGrids.size() && m_maskGrids[size_t(node)].IsValid())
        {
            m_maskBlocksToSave.insert(node);
            m_blockIDsForDownSample.insert(node);
        }
    }
    m_updatedMaskIDs.clear();
}

// Hands out one node and marks a save as running. The mark stays until
// SetIsSavingMaskBlock(false), and until then further calls return -1 unless they ignore the flag.
// A caller cannot tell from -1 whether the queue is empty or a save is in progress.
int OctreeDriver::GetNextMaskBlockToSave(bool ignoreSavingFlag)
{
    if (m_maskBlocksToSave.empty())
        return -1;
    std::lock_guard<std::mutex> lock(m_savingMutex);
    if (!ignoreSavingFlag && m_isSavingMaskBlock)
        return -1;
    const int node = *m_maskBlocksToSave.begin();
    m_maskBlocksToSave.erase(m_maskBlocksToSave.begin());
    m_isSavingMaskBlock = true;
    return node;
}

void OctreeDriver::SetIsSavingMaskBlock(bool saving)
{
    std::lock_guard<std::mutex> lock(m_savingMutex);
    m_isSavingMaskBlock = saving;
}

bool OctreeDriver::GetIsSavingMaskBlock() const
{
    std::lock_guard<std::mutex> lock(m_savingMutex);
    return m_isSavingMaskBlock;
}

void OctreeDriver::ClearMaskNodes()
{
    for (size_t i = 0; i < m_maskGrids.size(); ++i)
    {
        // Marking the node as done makes PaintMaskBlocks skip it, so a cleared block is not
        // created again before the flags are reset. The mask file is not touched here.
        m_maskRasterUpdated[i] = true;
        if (m_maskGrids[i].IsValid())
            m_maskGrids[i].Release();
    }
    m_maskCounted.assign(m_maskCounted.size(), false);
    m_maskBlockCount = 0;
}

void OctreeDriver::ResetMaskRasterUpdated(bool value)
{
    // Sized from m_maskGrids, so that both vectors can be indexed with the same node. False allows
    // a node to be painted, true blocks it.
    m_maskRasterUpdated.assign(m_maskGrids.size(), value);
}

// --- Down-sampling ---------------------------------------------------------------------------------------

void OctreeDriver::DownSampleMaskBlocks(std::unordered_set<int>& nodes, bool saveThroughRoiManager)
{
    // Before Init there are no mask blocks to fold (and no program need be looked up).
    if (!m_bound)
        return;
    // Climbs one level per pass, with the parents of one pass becoming the nodes of the next. With
    // eight children per node, 75 folds into (75 - 1) / 8 = 9, then 9 into 1, then 1 into 0. The
    // caller's set is used as the work list and is empty at the end.
    while (!nodes.empty())
    {
        // A set, so that siblings sharing a parent cause one dispatch for it and not one per
        // child.
        std::set<int> parents;
        for (const int n : nodes)
            parents.insert(n <= 0 ? 0 : (n - 1) / m_treeK);
        SB::Shader* program = SB::ShaderManager::GetInstance().GetComputeShader("MaskOctree.cs");
        for (const int p : parents)
        {
            if (size_t(p) >= m_maskGrids.size())
                continue;
            const int entry = MaskEntry(p);
            // WriteMaskPayload can only overwrite an existing record, so a parent without one gets
            // an empty grid and a reserved record before the fold.
            if (size_t(entry) >= m_maskIndex.offsets.size() || m_maskIndex.offsets[size_t(entry)] == 0)
            {
                VoxelGrid grid;
                grid.Create();
                grid.Upload(Raster::ConstructEmpty(Raster::R16, m_paddedBlockSize));
                grid.SetFilter(GL_NEAREST);
                m_maskGrids[size_t(p)] = grid;
                AppendMaskBlock(p);
            }
            if (!m_maskGrids[size_t(p)].IsValid())
                LoadMaskBlocks({p});
            const VoxelGrid& parent = m_maskGrids[size_t(p)];
            // A parent whose load failed has no texture of the right size to write into, so it is
            // skipped.
            if (parent.GetSize() != m_paddedBlockSize)
                continue;
            glBindImageTexture(0, parent.GetTextureId(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16UI);
            unsigned bits = 0;
            for (int i = 0; i < m_treeK; ++i)
            {
                // Child i of node p, the inverse of the parent formula above. For p = 1 and eight
                // children these are nodes 9 to 16. If nodes 10 and 12 are being folded, i is 1
                // and 3, and the bits become 2 + 8 = 10.
                const int c = p * m_treeK + i + 1;
                if (nodes.count(c) == 0 || size_t(c) >= m_maskGrids.size())
                    continue;
                m_maskGrids[size_t(c)].Bind(uint32_t(i));
                if (m_maskGrids[size_t(c)].IsValid())
                    bits |= 1u << i;
            }
            program->Use();
            SetUniform(program, "u_sampleMode", 1u);
            SetUniform(program, "u_bitMask", bits);
            SetUniform(program, "u_treeK", m_treeK);
            SetUniform(program, "u_overlap", m_renderer && m_renderer->GetOverlappingMasks() ? 1 : 0);
            // Sampler i reads texture unit i, the unit on which child i was bound above.
            for (int i = 0; i < 8; ++i)
                SetUniform(program, "u_mask" + std::to_string(i), i);
            // One work group for every four voxels along an axis, so a block 64 voxels wide is
            // covered by 16 groups.
            glDispatchCompute(GLuint(m_paddedBlockSize.x / 4), GLuint(m_paddedBlockSize.y / 4),
                              GLuint(m_paddedBlockSize.z / 4));
            // The texture update bit makes the shader's writes visible to glGetTexImage, with
            // which ReadMaskGrid fetches the parent a few lines below.
            glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
            for (int i = 0; i < m_treeK; ++i)
            {
                const int c = p * m_treeK + i + 1;
                if (nodes.count(c) == 0 || size_t(c) >= m_maskGrids.size())
                    continue;
                glActiveTexture(GL_TEXTURE0 + GLenum(i));
                glBindTexture(GL_TEXTURE_3D, 0);
                // Fine blocks leave the GPU once folded into their parent.
                if (m_maskGrids[size_t(c)].IsValid())
                    m_maskGrids[size_t(c)].Release();
            }
            glActiveTexture(GL_TEXTURE0);
            if (saveThroughRoiManager && m_roiManager != nullptr)
                m_roiManager->SaveMaskBlock(p, true);
            else if (!WriteMaskPayload(p, ReadMaskGrid(parent)))
                Print(LOG_INFO, "Failed saving mask block %d on closing project", p);
        }
        nodes.clear();
        // Once the root has been among the parents there is no coarser level to fold into. The
        // node set then stays empty and the loop ends.
        if (parents.count(0) == 0)
            nodes.insert(parents.begin(), parents.end());
    }
}

// --- Painting while drawing --------------------------------------------------------------------------------

void OctreeDriver::BindMaskBlock(int node)
{
    if (size_t(node) >= m_maskGrids.size())
        return;
    const int entry = MaskEntry(node);
    // Blocks come back from the file when they are first needed for drawing, for instance after a
    // fold has released them.
    if (!m_maskGrids[size_t(node)].IsValid() && size_t(entry) < m_maskIndex.offsets.size() &&
        m_maskIndex.offsets[size_t(entry)] != 0)
        LoadMaskBlocks({node});
    m_maskGrids[size_t(node)].Bind(6);
}

void OctreeDriver::PaintMaskBlocks(int node, const NodeBox& box)
{
    // Without a stroke, probe, clear or relabel for this frame there is nothing to paint.
    if (size_t(node) >= m_maskGrids.size() || m_maskRasterUpdated[size_t(node)] || !m_renderer->IsMaskBlockEditDue())
        return;
    // Set before the brush test, so a node the brush misses is not tested again until the flags
    // are reset.
    m_maskRasterUpdated[size_t(node)] = true;
    const glm::vec3 block[2] = {box.min, box.max};
    if (m_renderer->IsBlockOutsideBrush(block))
        return;
    // A reference into the vector, so a block that LoadMaskBlocks puts there shows up in this
    // variable without another lookup.
    VoxelGrid& grid = m_maskGrids[size_t(node)];
    if (!grid.IsValid())
    {
        if (m_maskIndex.offsets.empty())
            m_maskIndex.Resize(m_treeK, m_project.GetFrameCount(), m_height);
        const int entry = MaskEntry(node);
        if (size_t(entry) < m_maskIndex.offsets.size() && m_maskIndex.offsets[size_t(entry)] != 0)
            LoadMaskBlocks({node});
        // Reached when the node has no record or its record could not be read; painting then
        // starts from an empty block.
        if (!grid.IsValid())
        {
            VoxelGrid fresh;
            fresh.Create();
            fresh.Upload(Raster::ConstructEmpty(Raster::R16, m_paddedBlockSize));
            fresh.SetFilter(GL_NEAREST);
            grid = fresh;
        }
    }
    glBindImageTexture(0, grid.GetTextureId(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
    const int editMode = m_roiManager ? m_roiManager->GetMaskEditMode() : 0;
    if (editMode == 0)
        SetNativeThresholdUniforms(m_renderer->GetMaskOctreeProgram(), node,
                                   !ConfigManager::m_variables.GetBoolVariable("maskBlank"));
    const NodeBox volumeBox = GetVolumeBox();
    const glm::vec3 volume[2] = {volumeBox.min, volumeBox.max};
    // Without a region box the whole volume may be painted.
    const bool hasRoi = m_roiMax != m_roiMin;
    const glm::vec3 roi[2] = {hasRoi ? m_roiMin : volumeBox.min, hasRoi ? m_roiMax : volumeBox.max};
    m_nodes[size_t(node)].grid.Bind(0);
    // When the compute call returns true, every node is marked as done, which stops further
    // painting until OnDrawFinish resets the flags.
    if (m_renderer->RunMaskBlockCompute(block, volume, roi))
        ResetMaskRasterUpdated(true);
    // The paint exists only on the GPU at this point. SaveUpdatedMaskBlocks later takes the node
    // from this set and queues it for saving and folding.
    m_updatedMaskIDs.insert(node);
}

void OctreeDriver::OnDrawFinish()
{
    if (!m_renderer || !m_renderer->IsMaskOctreeMode())
        return;
    // Every node may be painted once in the next frame.
    ResetMaskRasterUpdated(false);
    // A finished probe switches on applying to all blocks for the next frame. The next call that
    // finds no newly finished probe switches it off again, so it lasts one frame, and
    // EndMaskBlockFrame is held back until then.
    if (m_renderer->IsProbeComplete())
    {
        m_renderer->SetProbeComplete(false);
        m_renderer->SetApplyToAllBlocks(true);
        ResetMaskRasterUpdated(false);
    }
    else
    {
        if (m_renderer->IsApplyToAllBlocks())
            m_renderer->SetApplyToAllBlocks(false);
        m_renderer->EndMaskBlockFrame();
    }
}
