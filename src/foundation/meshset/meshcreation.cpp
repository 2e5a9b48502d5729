// The mesh manager's mesh creation: planning on the engine thread; each block read with its
// one-voxel border on a worker of the manager's pool, classified by the mask raster pass on
// the engine thread and marched on a worker again; after the last block, merging,
// simplification and components when asked, smoothing, normals and the scale into the set's
// coordinates on the worker that marched it; each mesh is registered with the set on a
// worker and uploaded on the engine thread. The pending count is the blocks in flight plus a
// guard, then the meshes in flight; it returns to 0 on every path.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/project.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "taskmanager/taskmanager.h"

namespace
{

// Levels below the start node a creation may split into (8^7 nodes at most).
constexpr int MAX_SPLIT_LEVELS = 7;

const char* const NO_MESH = "No mesh was found.";
const char* const NO_PROGRAM = "The mask program is not built: no mesh can be made.";

// The block of a node, asked for until it arrives or the wait runs out (then invalid).
Raster ReadBlock(ProjectIO::Project& project, int frame, int64_t node, std::chrono::milliseconds wait)
{
    Raster raster = project.GetBlock(frame, int(node), true);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!raster.Valid() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        raster = project.GetBlock(frame, int(node), false);
    }
    return raster;
}

int BytesPerChannel(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT32:
    case ProjectIO::FLOAT: return 4;
    default: return 2;
    }
}

// A 16-bit label raster as flags: the first byte of each voxel 1 where its label is not 0.
void LabelsToFlags(Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                uint16_t v;
                std::memcpy(&v, row + 2 * x, 2);
                row[2 * x] = v != 0 ? 1 : 0;
                row[2 * x + 1] = 0;
            }
        }
}

} // namespace

struct MeshManager::Creation
{
    // One block of the run.
    struct Block
    {
        int64_t node = 0;
        MarchingCubes::Box box;
        // The cube range, and the same with -1 where no region face lies in the block.
        int range[6] = {0, 0, 0, 0, 0, 0};
        int faces[6] = {-1, -1, -1, -1, -1, -1};
        glm::ivec3 offset = glm::ivec3(0);
    };

    std::shared_ptr<MeshSet> set;
    ProjectIO::Project project;
    SB::Shader* program = nullptr;
    std::function<VoxelGrid(int64_t)> maskGridOf;
    bool maskOctree = false;
    // Label mode: the pass writes labels; labelMarch: each label is marched into its slot.
    std::vector<uint16_t> labels;
    bool splitById = false;
    bool cullOnly = false;
    bool labelMarch = false;
    bool components = false;
    bool simplify = false;
    int smoothness = 0;
    int channel = 0;
    int bytesPerChannel = 2;
    int frame = 0;
    int level = 0;
    std::chrono::milliseconds blockWait{60000};
    glm::ivec3 blockSize = glm::ivec3(0);
    glm::ivec3 gridSize = glm::ivec3(0);
    glm::mat4 scale = glm::mat4(1.0f);
    MarchingCubes::Box region;
    std::vector<Block> blocks;
    std::string baseName;
    MarchingCubesResults results;

    std::atomic<bool> failed{false};
    std::mutex messageMutex;

    // Results of the last worker: each mesh with its name and palette index.
    struct Made
    {
        std::shared_ptr<MarchingCubesMesh> mesh;
        std::string name;
        int colorIndex = 0;
    };
    std::vector<Made> meshes;
    std::string message;

    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        if (!failed.exchange(true))
            message = why;
    }
    // The block with its border slabs, typed for the pass; invalid (the run failed) when a
    // block did not arrive.
    Raster Load(const Block& block);
    Raster ReadTyped(ProjectIO::Project& reader, int64_t node);
    void March(const Block& block, Raster& raster);
    // After the last march: the meshes of the run.
    void Finish();
};

Raster MeshManager::Creation::ReadTyped(ProjectIO::Project& reader, int64_t node)
{
    Raster raster = ReadBlock(reader, frame, node, blockWait);
    if (!raster.Valid())
    {
        Fail("Block " + std::to_string(node) + " did not arrive.");
        return Raster();
    }
    // Labels are 16-bit words of one channel (half floats keep their words: the pass reads
    // them as R16).
    const Raster::DataType type = raster.GetDataType();
    if (!splitById || type == Raster::R16 || type == Raster::RHF)
        return raster;
    if (type == Raster::RGHF || type == Raster::RGBHF || type == Raster::RGBAHF)
        return raster.ExtractChannel(channel);
    return raster.ConvertToR16Bit(channel);
}

Raster MeshManager::Creation::Load(const Block& block)
{
    ProjectIO::Project reader = project;
    Raster own = ReadTyped(reader, block.node);
    if (!own.Valid())
        return Raster();
    Raster grown = Raster::ConstructEmpty(own.GetDataType(), blockSize + 1);
    grown.Place(own, glm::ivec3(0));
    static constexpr int DIRECTION_AXES[7] = {1, 2, 4, 1 | 2, 1 | 4, 2 | 4, 7};
    for (int direction = 0; direction < 7; ++direction)
    {
        bool needed = true;
        for (int a = 0; a < 3; ++a)
            if ((DIRECTION_AXES[direction] >> a & 1) != 0 && block.range[3 + a] != blockSize[a])
                needed = false;
        const int64_t neighbour = needed ? MarchingCubes::GetNeighborNode(block.node, direction) : -1;
        if (neighbour < 0)
            continue;
        const Raster next = ReadTyped(reader, neighbour);
        if (!next.Valid())
            return Raster();
        const MarchingCubes::Slab slab = MarchingCubes::GetBorderSlab(blockSize, direction);
        grown.Place(next.Crop(glm::ivec3(0), slab.size), slab.placement);
    }
    return grown;
}

void MeshManager::Creation::March(const Block& block, Raster& raster)
{
    if (labelMarch)
        MarchingCubes::MarchLabelRaster(raster, block.range, block.offset, gridSize, labels, results);
    else
    {
        // A label raster marched as one surface: every label is inside.
        if (splitById)
            LabelsToFlags(raster);
        MarchingCubes::MarchFlagRaster(raster, block.range, block.offset, gridSize, results,
                                       splitById ? 0 : bytesPerChannel * channel);
    }
}

void MeshManager::Creation::Finish()
{
    if (failed)
        return;
    auto merge = [this](uint16_t slot, bool withComponents)
    {
        return simplify ? MarchingCubes::MergeAndSimplifyResults(results, withComponents, slot)
                        : MarchingCubes::MergeResults(results, withComponents, slot);
    };
    if (!components)
    {
        const std::vector<uint16_t> slots = labelMarch ? labels : std::vector<uint16_t>{1};
        for (uint16_t slot : slots)
        {
            if (slot == 0)
                continue;
            std::shared_ptr<MarchingCubesMesh> mesh = merge(slot, false);
            MarchingCubes::SmoothMesh(*mesh, smoothness);
            if (mesh->vertexCount == 0 || mesh->triangleCount == 0)
                continue;
            MarchingCubes::ComputeNormals(*mesh);
            MarchingCubes::TransformMesh(*mesh, scale, true);
            meshes.push_back({mesh, baseName + "_" + std::to_string(slot) + ".obj", int(slot)});
        }
    }
    else
    {
        std::shared_ptr<MarchingCubesMesh> mesh = merge(1, true);
        MarchingCubes::SmoothMesh(*mesh, smoothness);
        MarchingCubes::ComputeNormals(*mesh);
        MarchingCubes::TransformMesh(*mesh, scale, false);
        const std::vector<std::shared_ptr<MarchingCubesMesh>> parts = MarchingCubes::SplitComponents(*mesh);
        for (size_t i = 0; i < parts.size(); ++i)
            meshes.push_back({parts[i], baseName + "_" + std::to_string(i) + ".obj", int(i)});
    }
    message = meshes.empty() ? NO_MESH : std::to_string(meshes.size()) + " meshes made.";
}

void MeshManager::SetLastCreationMessage(const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_lastMessage = message;
}

std::string MeshManager::GetLastCreationMessage() const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_lastMessage;
}

void MeshManager::CreateMeshesFromVolume(const std::shared_ptr<MeshSet>& set, const ProjectIO::Project& project,
                                         SB::Shader* program, const std::vector<uint16_t>& values, int frame,
                                         std::function<VoxelGrid(int64_t)> maskGridOf, bool maskOctree)
{
    if (HasPendingTasks())
    {
        Print(LOG_WARNING, "A mesh creation runs already; the request is refused");
        return;
    }
    const bool positiveMask = ConfigManager::GetBoolVariable("positiveMask");
    const bool segmentation = m_useSegmentation || ConfigManager::GetBoolVariable("mcSegmentation");
    const bool connected = ConfigManager::GetBoolVariable("mcConnectedComponents");
    if (values.empty() && positiveMask)
        return;

    auto creation = std::make_shared<Creation>();
    Creation& c = *creation;
    c.project = project;
    c.blockSize = c.project.GetBlockSize();
    const int tree = c.project.GetTreeK();
    const int height = c.project.GetPyramidHeight();
    if (set == nullptr || glm::any(glm::lessThanEqual(c.blockSize, glm::ivec3(0))) || (tree != 8 && tree != 4) ||
        height < 0 || height > 20 || frame < 0 || frame >= c.project.GetFrameCount())
    {
        SetLastCreationMessage("No volume to mesh.");
        Print(LOG_WARNING, "No volume to mesh.");
        return;
    }
    if (program == nullptr || program->GetProgram() == SB::Shader::NO_PROGRAM)
    {
        SetLastCreationMessage(NO_PROGRAM);
        Print(LOG_ERROR, "%s", NO_PROGRAM);
        return;
    }
    c.set = set;
    c.program = program;
    c.maskGridOf = std::move(maskGridOf);
    c.maskOctree = maskOctree;
    c.splitById = (positiveMask && !connected) || segmentation;
    c.cullOnly = segmentation;
    c.labelMarch = (positiveMask || segmentation) && !values.empty() && !connected;
    c.components = connected;
    c.simplify = ConfigManager::GetBoolVariable("mcSimpl");
    c.smoothness = std::max(m_smoothness, 0);
    c.labels = values;
    c.channel = std::max(m_channel, 0);
    c.bytesPerChannel = BytesPerChannel(c.project.GetDataType());
    c.frame = frame;
    c.blockWait = m_blockWait;
    c.region.min = glm::clamp(m_roiMin, 0.0f, 1.0f);
    c.region.max = glm::clamp(m_roiMax, 0.0f, 1.0f);
    if (c.splitById)
    {
        // Blocks become one 16-bit channel before the pass.
        c.bytesPerChannel = 2;
    }

    // The start node and the meshing level.
    const int depth = std::max(m_depth, 0);
    const bool highest = ConfigManager::GetBoolVariable("mcHighestRes");
    uint32_t start = 0;
    int32_t startDepth = 0;
    MarchingCubes::Box startBox;
    if (maskOctree)
        c.level = m_pinnedLevel >= 0 ? m_pinnedLevel : (highest ? height : depth);
    else if (tree == 4)
        c.level = 0;
    else if (highest)
        c.level = height;
    else
    {
        startBox = MarchingCubes::FindEnclosingNode(c.region, height, start, startDepth);
        c.level = std::min(height, startDepth + depth);
    }
    c.level = std::clamp(c.level, int(startDepth), std::min(height, int(startDepth) + MAX_SPLIT_LEVELS));
    m_depth = c.level;
    const int split = c.level - startDepth;
    c.gridSize = c.blockSize * (1 << c.level);
    // Level voxels into the set's coordinates: the volume's physical extent from its corner.
    const float u = float(1 << (height - c.level));
    const glm::vec3 voxel = c.project.GetVoxelSize();
    c.scale = glm::scale(glm::mat4(1.0f), glm::vec3(u * voxel.x, u * voxel.y, (tree == 4 ? 1.0f : u) * voxel.z));

    // The nodes of the level under the start node, in child-number order.
    int64_t first = start;
    for (int l = 0; l < split; ++l)
        first = 8 * first + 1;
    const int64_t count = int64_t(1) << (3 * split);
    const float nodeSize = (startBox.max.x - startBox.min.x) / float(1 << split);
    for (int64_t j = 0; j < count; ++j)
    {
        MarchingCubes::Box box = startBox;
        for (int l = split - 1; l >= 0; --l)
            box = MarchingCubes::SplitBox(box, int((j >> (3 * l)) & 7));
        if (!MarchingCubes::BoxesOverlap(box, c.region))
            continue;
        Creation::Block block;
        block.node = first + j;
        block.box = box;
        bool faces[6];
        const MarchingCubes::Box local = MarchingCubes::ClipRoiToNode(c.region, box, nodeSize, faces);
        MarchingCubes::CubeRange(c.blockSize, local, block.range);
        for (int i = 0; i < 6; ++i)
            block.faces[i] = faces[i] ? block.range[i] : -1;
        block.offset = glm::ivec3(glm::round(box.min * float(1 << c.level))) * c.blockSize;
        c.blocks.push_back(block);
    }
    c.baseName = c.project.GetProjectName() + "_" + SB::FileSystem::GenDateTimeSecStr();
    c.results.Reset(c.labelMarch);

    // Every block in flight, plus a guard until the last one has merged.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingTasks = int(c.blocks.size()) + 1;
    }
    for (const Creation::Block& block : c.blocks)
        Print(LOG_INFO, "Raster %d has been pushed to queue.", int(block.node));
    m_creation = creation;
    // Created meshes are made in the project's frame: the set starts again from identity.
    set->SetTransformation(glm::mat4(1.0f));
    set->SetTransformDirty(true);
    SaveMeshSetTransformation(glm::mat4(1.0f));
    if (c.blocks.empty())
    {
        PolygoniseDone(creation);
        return;
    }
    for (size_t i = 0; i < c.blocks.size(); ++i)
        Pool().AddTask(std::make_unique<TaskManager::Task>(
            [this, creation, i](TaskManager::CompletionFunction& completion)
            {
                auto raster = std::make_shared<Raster>(creation->failed ? Raster() : creation->Load(creation->blocks[i]));
                if (raster->Valid())
                    Print(LOG_INFO, "Raster %d has been loaded.", int(creation->blocks[i].node));
                completion = [this, creation, i, raster] { RenderBlock(creation, i, raster); };
            }));
}

void MeshManager::RenderBlock(const std::shared_ptr<Creation>& creation, size_t index,
                              const std::shared_ptr<Raster>& raster)
{
    Creation& c = *creation;
    const Creation::Block& block = c.blocks[index];
    if (!c.failed && raster->Valid())
    {
        const VoxelGrid mask = c.maskGridOf ? c.maskGridOf(block.node) : VoxelGrid();
        if (!MarchingCubes::RenderMaskRaster(*raster, *c.program, mask, block.faces, c.region, block.box, c.splitById ? 0 : c.channel,
                                             c.bytesPerChannel, c.splitById, c.cullOnly, c.maskOctree))
            c.Fail(NO_PROGRAM);
    }
    Pool().AddTask(std::make_unique<TaskManager::Task>(
        [this, creation, index, raster](TaskManager::CompletionFunction&)
        {
            if (!creation->failed && raster->Valid())
                creation->March(creation->blocks[index], *raster);
            PolygoniseDone(creation);
        }));
}

void MeshManager::PolygoniseDone(const std::shared_ptr<Creation>& creation)
{
    // The decrement and the test for the guard are one critical section: exactly one task
    // (the last) merges.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_pendingTasks != 1)
            return;
    }
    Creation& c = *creation;
    if (!c.failed)
        Print(LOG_INFO, "merging per raster results");
    c.Finish();
    if (c.message.empty())
        c.message = NO_MESH;
    SetLastCreationMessage(c.message);
    if (c.meshes.empty())
    {
        Print(c.failed ? LOG_ERROR : LOG_INFO, "%s", c.message.c_str());
        AddPendingTasks(-1);
        return;
    }
    // The guard becomes the first mesh; each upload takes one off.
    AddPendingTasks(int(c.meshes.size()) - 1);
    for (Creation::Made& made : c.meshes)
    {
        const std::shared_ptr<SurfaceMesh> mesh = MakeSurfaceMesh(*made.mesh, made.name);
        made.mesh.reset();
        QueueNewMesh(c.set, made.name, mesh, made.colorIndex);
    }
    c.meshes.clear();
}
