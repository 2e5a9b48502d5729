// The driver's construction, binding, small operations, cut planes, tree helpers and the
// synchronous voxel look-up. Selection and streaming are in octreedriverselection.cpp, drawing
// in octreedriverdraw.cpp, slices in octreedriverslice.cpp.

#include "foundation/voxels/octreedriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <glm/gtc/packing.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedrivershared.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "multiplayer/multiplayerclient.h"
#include "platform/videomemory.h"
#include "projectfileio/projectiotypes.h"
#include "projects/itransformation.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/fbo.h"

namespace
{

// An exponent of 0 or less leaves the result at 1. Nothing checks for overflow: 8 to the 10th
// (2^30) is the highest power of 8 an int holds, so NodeCount, which raises K to height + 1, takes
// heights up to 9 for K = 8.
int IntPower(int base, int exponent)
{
    int result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

} // namespace

// The heap keeps the address of m_stamps, which the class declares before it and so constructs
// first. Init refills that vector in place, so the address stays good; copying is deleted for the
// same reason.
OctreeDriver::OctreeDriver() : m_loadHeap(&m_stamps), m_shared(std::make_shared<Shared>())
{
    m_cutPlanes.assign(MaxCutPlanes, glm::vec4(0.0f));
}

OctreeDriver::~OctreeDriver()
{
    // Reads still queued in the project find the shared state marked gone and drop.
    m_shared->driverGone.store(true);
    // This frees GL storage, so a driver that has run the ray pass must be destroyed with its
    // context current.
    ReleaseRayStorage();
}

int OctreeDriver::GetMaxCachedBlockCount() const
{
    return m_renderer && m_renderer->IsMaskOctreeMode() ? m_maxCachedBlocksWithMasks : m_maxCachedBlocks;
}

int OctreeDriver::NodeCount(int k, int height)
{
    // One child per node would divide by zero below. As an example, K = 8 and height 2 give (512 -
    // 1) / 7 = 73 nodes, which is 1 + 8 + 64.
    if (k < 2 || height < 0)
        return 1;
    return (IntPower(k, height + 1) - 1) / (k - 1);
}

int OctreeDriver::Depth(int node, int k)
{
    // The parent of n is (n - 1) / K, done here as a shift by 3 or 2; a K other than 8 is treated
    // as 4. With K = 8, node 73 goes to 9, then 1, then 0, so its depth is 3.
    const int shift = k == 8 ? 3 : 2;
    int depth = 0;
    while (node > 0)
    {
        node = (node - 1) >> shift;
        ++depth;
    }
    return depth;
}

OctreeDriver::NodeBox OctreeDriver::ChildBox(const NodeBox& box, int i, int k)
{
    if (k != 8 && k != 4)
    {
        LVASSERT(false, "A tree of %d children per node has no child boxes", k);
        return NodeBox{};
    }
    // Both halves take the same centre value, so neighbouring children meet without a gap. For K =
    // 8, child 5 (bits 1 and 4) gets the upper half in x and z and the lower half in y; for K = 4
    // the z range stays that of the parent.
    const glm::vec3 centre = (box.min + box.max) * 0.5f;
    NodeBox child = box;
    for (int axis = 0; axis < (k == 8 ? 3 : 2); ++axis)
    {
        if (i & (1 << axis))
            child.min[axis] = centre[axis];
        else
            child.max[axis] = centre[axis];
    }
    return child;
}

void OctreeDriver::Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes,
                        DenseVoxelRenderer* renderer, Core* core, bool isAttached)
{
    // A repeated binding starts from an empty cache (a live project whose volume grew).
    for (OctreeNode& node : m_nodes)
        node.grid.Release();
    // The heap refers to nodes of the old tree, so it is emptied before the arrays it indexes are
    // resized.
    m_loadHeap.Clear();

    m_isAttached = isAttached;
    m_project = project;
    m_blockSize = m_project.GetBlockSize();
    m_treeK = m_project.GetTreeK();
    m_height = m_project.GetPyramidHeight();
    m_nodeCount = NodeCount(m_treeK, m_height);
    const size_t n = static_cast<size_t>(m_nodeCount);

    m_nodes.assign(n, OctreeNode{});
    m_missing.assign(n, false);
    m_leaf.assign(n, false);
    // Without a renderer the grids stay uncreated; such a driver serves voxel look-ups, which read
    // rasters from the project and not textures.
    if (renderer)
        for (OctreeNode& node : m_nodes)
            node.grid.Create();
    // INT64_MAX marks a node that has no use stamp yet, since real stamps count up from 0.
    m_stamps.assign(n, INT64_MAX);

    m_channels = static_cast<int>(m_project.GetChannelCount());
    m_rasterType = ProjectIO::DataTypeAndChannelToRasterType(m_project.GetDataType(), m_project.GetChannelCount());
    // 64-bit: large blocks of wide voxels pass 2 GiB.
    m_blockBytes = static_cast<int64_t>(Raster::GetBytesPerVoxel(m_rasterType)) * m_blockSize.x * m_blockSize.y *
                   m_blockSize.z;

    m_transformation = transformation;
    m_renderSchemes = renderSchemes;
    m_renderer = renderer;
    m_core = core;
    // Each axis is rounded up to a multiple of 4: 64 stays 64 and 65 becomes 68.
    m_paddedBlockSize = glm::ivec3((m_blockSize.x + 3) / 4 * 4, (m_blockSize.y + 3) / 4 * 4, (m_blockSize.z + 3) / 4 * 4);
    m_maskGrids.clear();
    m_maskRasterUpdated.clear();
    m_updatedMaskIDs.clear();
    m_maskBlocksToSave.clear();
    m_blockIDsForDownSample.clear();
    m_maskOctreePath.clear();
    if (renderer)
    {
        m_maskOctreePath = m_project.GetPathToLvgFile();
        m_maskOctreePath.replace_extension(".lvk");
        m_maskGrids.assign(n, VoxelGrid());
        m_maskRasterUpdated.assign(n, true);
        renderer->SetMaskSize(m_blockSize);
        ReadMaskOctreeHeader();
    }
    m_frame = 0;
    m_useCounter = 0;
    m_useHeadClipping = true;
    m_cachedBlockCount.store(0);
    m_memoryBudget = uint64_t(1) << 30;

    VoxelGrid::InstallVideoMemoryQuery();
    m_freeVideoMemoryKB = QueryFreeVideoMemoryKB();
    // Kilobytes times 8192 / 10 is 80 % of the figure in bytes: 1,000,000 KB give 819,200,000. A
    // negative figure counts as 0, since the cast to unsigned would turn it into a huge capacity.
    const uint64_t freeShare = static_cast<uint64_t>(std::max<int64_t>(m_freeVideoMemoryKB, 0)) * 8192 / 10;
    // The capacity never falls below 27 data blocks, even when little or no free memory is
    // reported.
    m_cacheCapacity = std::max<uint64_t>(freeShare, 27 * static_cast<uint64_t>(std::max<int64_t>(m_blockBytes, 0)));
    // An empty block size would divide by zero, so it gives a cache of no blocks. The count with
    // masks charges each data block together with its mask block and so is never the larger of the
    // two.
    m_maxCachedBlocks = m_blockBytes < 1 ? 0 : static_cast<int>(m_cacheCapacity / static_cast<uint64_t>(m_blockBytes));
    m_maxCachedBlocksWithMasks =
        m_blockBytes < 1 ? 0 : static_cast<int>(m_cacheCapacity / (static_cast<uint64_t>(m_blockBytes) + MaskBlockBytes()));
    m_maskBlockCount = 0;
    m_maskCounted.assign(n, false);

    m_pixelsPerRadian = 1.0f;
    m_cutPlaneCount = 0;
    m_cutPlaneIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes.assign(MaxCutPlanes, glm::vec4(0.0f));
    }
    m_roiSet = false;
    m_maskID = 1;
    m_forceHighRes = false;
    m_resolutionMode = 0;
    const int maxLevel = ConfigManager::m_variables.GetIntVariable("maxLevel");
    // The setting counts levels from 1, and 0 means no limit. With a height of 6, a setting of 4
    // gives level 3; with a height of 2 the same setting is held to 2.
    m_level = maxLevel != 0 ? std::min(m_height, maxLevel - 1) : m_height;
    m_saturatedPercentages = glm::vec2(0.0f);
    m_orthogonalPatchesEnabled = false;
    // The slice targets get their storage when slices are first drawn into them (GetSliceTarget):
    // most projects never show the orthogonal patches, and three targets' storage cleared at
    // every opening delays the first frame.
    m_sliceFbos.clear();
    if (renderer)
        for (int i = 0; i < 3; ++i)
            m_sliceFbos.push_back(std::make_unique<SB::FBO>());
    m_patchTransform = glm::mat4(1.0f);
    m_patchPosition = glm::vec3(0.0f);
    m_patchScale = 0.0f;
    m_drawList.clear();
    m_candidates.clear();
    m_drawnNodes.clear();
    m_hasCullingCamera = false;
    m_shared->missing.store(0);
    // Set last: until then GetSampleAtPosition answers 0 without touching the project.
    m_bound = true;
}

int64_t OctreeDriver::QueryFreeVideoMemoryKB() const
{
    // A negative setting counts as 0. The value is widened to 64 bits before the shift to bytes,
    // because 2048 MB already exceeds an int.
    const int megabytes = std::max(0, ConfigManager::m_variables.GetIntVariable("videoMemoryBudgetMB"));
    return SB::Platform::QueryFreeVideoMemoryKB(static_cast<uint64_t>(megabytes) << 20);
}

void OctreeDriver::SetRoi(const glm::vec3& min, const glm::vec3& max)
{
    m_roiMin = min;
    m_roiMax = max;
    m_roiSet = true;
}

void OctreeDriver::SetAutoWindowSaturatedPercentage(glm::vec2 p)
{
    // Shares that add up to 1 or more are both replaced by the smaller one: (0.9, 0.2) becomes
    // (0.2, 0.2).
    if (p.x + p.y >= 1.0f)
        p = glm::vec2(std::min(p.x, p.y));
    m_saturatedPercentages = p;
}

glm::mat4 OctreeDriver::GetColorMatrix() const
{
    return m_renderer ? m_renderer->GetColorMatrix() : glm::mat4(1.0f);
}

int OctreeDriver::GetCountOfMissingBlock() const
{
    return m_shared->missing.load();
}

bool OctreeDriver::IsResident(int node) const
{
    // The range test lets callers ask about computed child numbers, which lie past the last node
    // for a node of the finest level.
    return node >= 0 && node < m_nodeCount && m_nodes[static_cast<size_t>(node)].resident;
}

bool OctreeDriver::IsLoaded(int node) const
{
    // IsResident comes first because it also checks the range that the indexing after it relies
    // on.
    return IsResident(node) && m_nodes[static_cast<size_t>(node)].grid.IsValid() &&
           m_nodes[static_cast<size_t>(node)].grid.GetFrame() == m_frame;
}

bool OctreeDriver::IsMissing(int node) const
{
    return node >= 0 && node < m_nodeCount && m_missing[static_cast<size_t>(node)];
}

bool OctreeDriver::IsLeaf(int node) const
{
    return node >= 0 && node < m_nodeCount && m_leaf[static_cast<size_t>(node)];
}

int64_t OctreeDriver::GetStamp(int node) const
{
    return node >= 0 && node < m_nodeCount ? m_stamps[static_cast<size_t>(node)] : INT64_MAX;
}

// --- Cut planes ---------------------------------------------------------------------------------------

void OctreeDriver::NextCutplane()
{
    // Steps through all ten slots, not just the planes in use, and wraps from 9 to 0;
    // PreviousCutplane stops at 0 instead.
    m_cutPlaneIndex = m_cutPlaneIndex < MaxCutPlanes - 1 ? m_cutPlaneIndex + 1 : 0;
}

void OctreeDriver::PreviousCutplane()
{
    if (m_cutPlaneIndex > 0)
        --m_cutPlaneIndex;
}

std::vector<glm::vec4> OctreeDriver::GetCutPlaneList() const
{
    // The lock is held until the returned copy is built. The copy has all MaxCutPlanes entries, so
    // a reader needs GetCutPlaneCount to tell which are in use.
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    return m_cutPlanes;
}

void OctreeDriver::SetCutPlaneRenderOption(bool enable, bool broadcast)
{
    // Leaving when the option already has the wanted state means that moving a plane again and
    // again does not send the variant to the peers each time.
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render || render->IsOptionEnabled("CUT_PLANE") == enable)
        return;
    render->EnableOption("CUT_PLANE", enable, false);
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!broadcast || !client)
        return;
    // The attached project's variant is its own item, never the main project's.
    if (m_isAttached)
        client->UpdateAttachedShaderVariant(render->GetActiveVariant());
    else
        client->UpdateShaderVariant(render->GetActiveVariant());
}

void OctreeDriver::SetCutPlaneObject(const glm::vec4& plane, bool broadcast)
{
    SetCutPlaneRenderOption(true, broadcast);
    // SelectCutplaneIndex stores its argument unchecked, so the range is tested here before the
    // index is used.
    if (m_cutPlaneIndex < 0 || m_cutPlaneIndex >= MaxCutPlanes)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes[static_cast<size_t>(m_cutPlaneIndex)] = plane;
    }
    // The count is the highest slot written plus one. Storing at index 3 with one plane in use
    // makes it 4; slots 1 and 2 then count too, but a zero plane cuts nothing, as 0 < 0 is false.
    m_cutPlaneCount = std::max(m_cutPlaneCount, m_cutPlaneIndex + 1);
}

void OctreeDriver::RemoveCutplane(int index)
{
    // An index past the planes in use would drive the count negative.
    if (index < 0 || index >= m_cutPlaneCount)
        return;
    // The last plane goes through the reset, which also switches the render option off and tells
    // the peers.
    if (m_cutPlaneCount == 1)
    {
        ResetCutplane(true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        // Later planes move down one slot and a zero plane is added at the end, keeping the list
        // at MaxCutPlanes entries as SetCutPlaneObject's indexing requires.
        m_cutPlanes.erase(m_cutPlanes.begin() + index);
        m_cutPlanes.push_back(glm::vec4(0.0f));
    }
    --m_cutPlaneCount;
    // Selects the first free slot, so the next SetCutPlaneObject adds a plane and overwrites none.
    // After removing one of three planes, count and index are both 2.
    m_cutPlaneIndex = m_cutPlaneCount;
    if (m_renderer)
        m_renderer->SetCutPlane(index, glm::vec4(0.0f));
}

void OctreeDriver::ResetCutplane(bool broadcast)
{
    m_cutPlaneCount = 0;
    m_cutPlaneIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes.assign(MaxCutPlanes, glm::vec4(0.0f));
    }
    if (m_renderer)
        m_renderer->ClearCutPlanes();
    // Without broadcasting the option is left as it is.
    if (broadcast)
        SetCutPlaneRenderOption(false, true);
}

// --- Orthogonal patches -------------------------------------------------------------------------------

void OctreeDriver::EnableOrthogonalPatches(bool on)
{
    m_orthogonalPatchesEnabled = on;
    // The scale returns to 0 on enabling as well as disabling, until SetOrthogonalPatches supplies
    // a new one.
    m_patchScale = 0.0f;
}

void OctreeDriver::SetOrthogonalPatches(const glm::vec3& position, const glm::mat4& transform, float scale)
{
    m_patchPosition = position;
    m_patchTransform = transform;
    m_patchScale = scale;
}

SB::FBO* OctreeDriver::GetSliceTarget(int i)
{
    // The list is empty for a driver without a renderer, so every index then gives null.
    if (i < 0 || i >= static_cast<int>(m_sliceFbos.size()))
        return nullptr;
    SB::FBO* target = m_sliceFbos[static_cast<size_t>(i)].get();
    int width = 0, height = 0;
    target->GetSize(width, height);
    // A size of 0 means the target has no storage yet. It is created on first use, which needs the
    // GL context current.
    if (width == 0 || height == 0)
        target->Init(512, 512, false, true, true, false);
    return target;
}

// --- Voxel look-up --------------------------------------------------------------------------------------

double OctreeDriver::GetSampleAtPosition(int frame, int channel, glm::vec3 position, int timeoutMilliseconds)
{
    // A fresh block matches no node, so this overload goes to the project on every call; runs of
    // neighbouring voxels should use the one below.
    SampleBlock block;
    return GetSampleAtPosition(frame, channel, position, block, timeoutMilliseconds);
}

double OctreeDriver::GetSampleAtPosition(int frame, int channel, glm::vec3 position, SampleBlock& last,
                                         int timeoutMilliseconds)
{
    // Besides refusing unknown channels, this keeps the divisions by block size and channel count
    // further down from dividing by zero.
    if (!m_bound || m_blockSize.x <= 0 || m_blockSize.y <= 0 || m_blockSize.z <= 0 || channel < 0 ||
        channel >= m_channels)
        return 0;
    const int h = m_height;
    const int d = 1 << h;
    position.x += float(d * m_blockSize.x) / 2.0f;
    position.y += float(d * m_blockSize.y) / 2.0f;
    position.z += float(d * m_blockSize.z) / 2.0f;
    // Outside the volume there is no block to wait for.
    const glm::ivec3 extent(d * m_blockSize.x, d * m_blockSize.y, m_treeK == 4 ? m_blockSize.z : d * m_blockSize.z);
    // The first comparison is negated so that NaN, which fails every comparison, is rejected here
    // and never reaches the conversion to int.
    for (int a = 0; a < 3; ++a)
        if (!(position[a] >= 0.0f) || position[a] >= float(extent[a]))
            return 0;

    glm::ivec3 c(int(position.x) / m_blockSize.x, int(position.y) / m_blockSize.y, int(position.z) / m_blockSize.z);
    // Starts at the first node of the finest level, the number of nodes above it: K = 8 and h = 2
    // give 63 / 7 = 9.
    int node = h > 0 ? (IntPower(m_treeK, h) - 1) / (m_treeK - 1) : 0;
    glm::ivec3 cells(d, d, m_treeK == 4 ? 1 : d);
    const int splitAxes = m_treeK == 8 ? 3 : 2;
    // Each step halves the box; an upper half on axis a skips 2^a subtrees of K^j finest nodes
    // each. With K = 8, h = 2 and block (3, 0, 1), node 9 gains 8 for x, then 1 for x and 4 for z,
    // ending at 22.
    for (int j = h - 1; j >= 0; --j)
    {
        for (int a = 0; a < splitAxes; ++a)
        {
            const int half = cells[a] / 2;
            if (c[a] >= half)
            {
                c[a] -= half;
                // The position loses the same half as the block coordinate, so after the loop it
                // is an offset inside the block. It must use the cell count before that is halved
                // below.
                position[a] -= float(m_blockSize[a] * cells[a]) / 2.0f;
                node += (1 << a) * IntPower(m_treeK, j);
            }
            cells[a] = half;
        }
    }

    if (last.frame != frame || last.node != node || !last.raster.Valid())
    {
        // The old block is dropped first, so a look-up that gives up leaves the caller an empty
        // one, which matches no node next time.
        last = SampleBlock();
        // An absent block would never arrive, so it is answered at once instead of waiting for the
        // time-out.
        if (!m_project.DoesBlockExist(frame, node))
            return 0;
        Raster raster = m_project.GetBlock(frame, node, true);
        if (!raster.Valid())
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
            do
            {
                // Tested before the sleep, so a time-out of 0 never waits: it takes what the first
                // request returned or answers 0.
                if (std::chrono::steady_clock::now() >= deadline)
                    return 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                raster = m_project.GetBlock(frame, node, false);
                // A read that was dropped or failed leaves nothing in flight: ask again.
                if (!raster.Valid())
                    raster = m_project.GetBlock(frame, node, true);
            } while (!raster.Valid());
        }
        last = SampleBlock{frame, node, std::move(raster)};
    }
    const Raster& raster = last.raster;

    const int x = int(position.x), y = int(position.y), z = int(position.z);
    const glm::ivec3 size = raster.GetSize();
    // The raster's own size decides, so an offset beyond what the block holds reads as 0.
    if (x < 0 || y < 0 || z < 0 || x >= size.x || y >= size.y || z >= size.z)
        return 0;
    const uint64_t voxelBytes = Raster::GetBytesPerVoxel(raster.GetDataType());
    // Channels are interleaved within a voxel. For four 16-bit channels, voxel 10, channel 2 lies
    // at (2 + 10 x 4) x 2 = 84 bytes into the row.
    const uint64_t elementBytes = voxelBytes / static_cast<uint64_t>(m_channels);
    const uint8_t* row = raster.GetScanLinePtr(y, z);
    const uint8_t* element = row + (static_cast<uint64_t>(channel) + static_cast<uint64_t>(x) * m_channels) * elementBytes;
    const ProjectIO::DataType type = m_project.GetDataType();
    if (type == ProjectIO::UINT8)
        return element[0];
    if (type == ProjectIO::UINT16)
    {
        uint16_t v = 0;
        // Copying the bytes avoids relying on the row's alignment for the element type; the wider
        // types below do the same.
        std::memcpy(&v, element, 2);
        return v;
    }
    if (type == ProjectIO::UINT32)
    {
        uint32_t v = 0;
        std::memcpy(&v, element, 4);
        return double(v);
    }
    if (type == ProjectIO::HALF_FLOAT)
    {
        uint16_t v = 0;
        std::memcpy(&v, element, 2);
        return double(glm::unpackHalf1x16(v));
    }
    if (type == ProjectIO::FLOAT)
    {
        float v = 0.0f;
        std::memcpy(&v, element, 4);
        return double(v);
    }
    return 0;
}

int OctreeDriver::GetValueAtPosition(int frame, int channel, glm::vec3 position, int timeoutMilliseconds)
{
    const ProjectIO::DataType type = m_bound ? m_project.GetDataType() : ProjectIO::UINT8;
    if (type != ProjectIO::UINT8 && type != ProjectIO::UINT16 && type != ProjectIO::UINT32)
        return 0;
    // The double goes through uint32_t because converting a value above the int range directly is
    // undefined. Large 32-bit values come back negative: 4294967295 becomes -1.
    return static_cast<int>(static_cast<uint32_t>(GetSampleAtPosition(frame, channel, position, timeoutMilliseconds)));
}
