// The mesh manager's mesh creation: planning on the engine thread, reading and polygonising
// the region on a worker of the manager's pool, handing the meshes to the set on the engine
// thread.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "taskmanager/taskmanager.h"

namespace
{

// The most voxels one creation reads into memory (two bytes each, one more per class).
constexpr uint64_t MAX_FIELD_VOXELS = uint64_t(512) * 512 * 512;
// How long a worker waits for one block before the creation gives up.
constexpr auto BLOCK_WAIT = std::chrono::seconds(60);

const char* const NO_MESH = "No mesh was found.";

// The block of a node, asked for until it arrives or the wait runs out (then invalid).
Raster ReadBlock(ProjectIO::Project& project, int frame, int64_t node)
{
    Raster raster = project.GetBlock(frame, int(node), true);
    const auto deadline = std::chrono::steady_clock::now() + BLOCK_WAIT;
    while (!raster.Valid() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        raster = project.GetBlock(frame, int(node), false);
    }
    return raster;
}

// The deepest level (at most height) at which one node holds the whole box.
int DeepestLevelHolding(const glm::vec3& low, const glm::vec3& high, int height)
{
    int level = 0;
    for (int l = 1; l <= height; ++l)
    {
        const float nodes = float(1 << l);
        const glm::ivec3 first = glm::ivec3(glm::floor(glm::clamp(low, 0.0f, 1.0f) * nodes));
        const glm::ivec3 last = glm::ivec3(glm::floor(glm::clamp(high, 0.0f, 1.0f) * nodes - 1e-6f));
        if (glm::any(glm::notEqual(glm::min(first, int(nodes) - 1), glm::clamp(last, 0, int(nodes) - 1))))
            break;
        level = l;
    }
    return level;
}

} // namespace

struct MeshManager::Creation
{
    std::shared_ptr<MeshSet> set;
    ProjectIO::Project project;
    // One surface per id: the values equal to it (per-value mode) or the voxels within the
    // threshold (id 1).
    std::vector<uint16_t> ids;
    bool perValue = false;
    glm::vec2 threshold = glm::vec2(0.0f, 1.0f);
    int channel = 0;
    int frame = 0;
    int level = 0;
    glm::vec3 roiMin = glm::vec3(0.0f);
    glm::vec3 roiMax = glm::vec3(1.0f);
    std::string baseName;
    // Results, written by the worker, read on the engine thread after it finished.
    std::vector<std::shared_ptr<SurfaceMesh>> meshes;
    std::string message;

    void Run();
    // The region's 16-bit values of the channel at the level, x fastest; empty with message
    // set when they cannot be read.
    std::vector<uint16_t> ReadRegion(const glm::ivec3& low, const glm::ivec3& high, int nodesPerAxis);
};

std::vector<uint16_t> MeshManager::Creation::ReadRegion(const glm::ivec3& low, const glm::ivec3& high,
                                                       int nodesPerAxis)
{
    const glm::ivec3 block = project.GetBlockSize();
    const glm::ivec3 size = high - low;
    std::vector<uint16_t> values(size_t(size.x) * size_t(size.y) * size_t(size.z), 0);
    const glm::ivec3 firstCell = low / block;
    const glm::ivec3 lastCell = glm::min((high - 1) / block, glm::ivec3(nodesPerAxis - 1));
    for (int cz = firstCell.z; cz <= lastCell.z; ++cz)
        for (int cy = firstCell.y; cy <= lastCell.y; ++cy)
            for (int cx = firstCell.x; cx <= lastCell.x; ++cx)
            {
                const glm::ivec3 cell(cx, cy, cz);
                const int64_t node = MarchingCubes::NodeAt(cell, level);
                Raster raster = ReadBlock(project, frame, node);
                if (!raster.Valid())
                {
                    message = "Block " + std::to_string(node) + " did not arrive.";
                    return {};
                }
                const Raster::DataType type = raster.GetDataType();
                if (type != Raster::R16)
                {
                    if (type == Raster::RHF || type == Raster::RGHF || type == Raster::RGBHF || type == Raster::RGBAHF)
                    {
                        message = "Half-float volumes are not meshed.";
                        return {};
                    }
                    raster = raster.ConvertToR16Bit(channel);
                }
                // The part of the block inside the region, in region coordinates.
                const glm::ivec3 origin = cell * block;
                const glm::ivec3 from = glm::max(low, origin);
                const glm::ivec3 to = glm::min(high, origin + glm::min(block, raster.GetSize()));
                for (int z = from.z; z < to.z; ++z)
                    for (int y = from.y; y < to.y; ++y)
                    {
                        const auto* row = reinterpret_cast<const uint16_t*>(
                            raster.GetScanLinePtr(y - origin.y, z - origin.z));
                        uint16_t* out = &values[(size_t(z - low.z) * size_t(size.y) + size_t(y - low.y)) *
                                                    size_t(size.x) +
                                                size_t(from.x - low.x)];
                        std::copy(row + (from.x - origin.x), row + (to.x - origin.x), out);
                    }
            }
    return values;
}

void MeshManager::Creation::Run()
{
    const glm::ivec3 block = project.GetBlockSize();
    const int nodesPerAxis = 1 << level;
    const glm::vec3 total = glm::vec3(block * nodesPerAxis);
    const glm::ivec3 low = glm::ivec3(glm::floor(glm::clamp(roiMin, 0.0f, 1.0f) * total));
    const glm::ivec3 high = glm::ivec3(glm::ceil(glm::clamp(roiMax, 0.0f, 1.0f) * total));
    if (glm::any(glm::lessThanEqual(high, low)))
    {
        message = NO_MESH;
        return;
    }
    const glm::ivec3 size = high - low;
    if (uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) > MAX_FIELD_VOXELS)
    {
        message = "The region is too large to mesh at this level.";
        return;
    }
    const std::vector<uint16_t> values = ReadRegion(low, high, nodesPerAxis);
    if (values.empty())
        return;

    // Region voxels to set coordinates: the volume's physical extent from its lower corner.
    const glm::vec3 scale = project.GetProjectDimensions() / total;
    std::vector<uint8_t> inside(values.size());
    for (uint16_t id : ids)
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            const float v = float(values[i]) / 65535.0f;
            inside[i] = perValue ? values[i] == id : (v >= threshold.x && v <= threshold.y);
        }
        MarchingCubes::Surface surface = MarchingCubes::PolygoniseInside(inside, size);
        if (surface.indices.empty())
            continue;
        auto mesh = std::make_shared<SurfaceMesh>(baseName + "_" + std::to_string(id) + ".obj");
        mesh->vertices.reserve(surface.vertices.size());
        for (const glm::vec3& v : surface.vertices)
            mesh->vertices.push_back((v + glm::vec3(low)) * scale);
        // Normals take the inverse of the scale, so they stay perpendicular to the surface.
        mesh->normals.reserve(surface.normals.size());
        for (const glm::vec3& n : surface.normals)
            mesh->normals.push_back(glm::normalize(n / scale));
        mesh->indices = std::move(surface.indices);
        mesh->UpdateBounds();
        meshes.push_back(std::move(mesh));
    }
    message = meshes.empty() ? NO_MESH : std::to_string(meshes.size()) + " meshes made.";
}

void MeshManager::CreateMeshesFromVolume(const std::shared_ptr<MeshSet>& set, const ProjectIO::Project& project,
                                         SB::Shader* program, const std::vector<uint16_t>& values, int frame)
{
    if (HasPendingTasks())
    {
        Print(LOG_WARNING, "A mesh creation runs already; the request is refused");
        return;
    }
    const bool positiveMask = ConfigManager::GetBoolVariable("positiveMask");
    const bool segmentation = ConfigManager::GetBoolVariable("mcSegmentation");
    const bool connected = ConfigManager::GetBoolVariable("mcConnectedComponents");
    if (values.empty() && positiveMask)
        return;

    auto creation = std::make_shared<Creation>();
    creation->project = project;
    const glm::ivec3 block = creation->project.GetBlockSize();
    const int tree = creation->project.GetTreeK();
    const int height = creation->project.GetPyramidHeight();
    if (set == nullptr || glm::any(glm::lessThanEqual(block, glm::ivec3(0))) || (tree != 8 && tree != 4) ||
        height < 0 || height > 20 || frame < 0 || frame >= creation->project.GetFrameCount())
    {
        m_lastMessage = "No volume to mesh.";
        Print(LOG_WARNING, "%s", m_lastMessage.c_str());
        return;
    }
    creation->set = set;
    creation->perValue = (positiveMask || segmentation) && !connected && !values.empty();
    creation->ids = creation->perValue ? values : std::vector<uint16_t>{1};
    creation->channel = std::max(m_channel, 0);
    creation->frame = frame;
    creation->roiMin = m_roiMin;
    creation->roiMax = m_roiMax;
    // The program's meshing threshold, as the volume project prepared it.
    if (program != nullptr && program->GetProgram() != SB::Shader::NO_PROGRAM)
    {
        const GLint location = glGetUniformLocation(GLuint(program->GetProgram()), "u_nativeThreshold");
        if (location >= 0)
            glGetUniformfv(GLuint(program->GetProgram()), location, &creation->threshold[0]);
    }
    // A quadtree project is meshed from its root block.
    if (tree == 4)
        creation->level = 0;
    else if (ConfigManager::GetBoolVariable("mcHighestRes"))
        creation->level = height;
    else
    {
        const int depth = int(std::lround(std::max(ConfigManager::GetFloatVariable("mcDepth"), 0.0f)));
        creation->level = std::min(height, DeepestLevelHolding(m_roiMin, m_roiMax, height) + depth);
    }
    creation->baseName = creation->project.GetProjectName() + "_" + SB::FileSystem::GenDateTimeSecStr();

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingTasks = 1;
    }
    set->SetTransformation(glm::mat4(1.0f));
    set->SetTransformDirty(true);
    SaveMeshSetTransformation(glm::mat4(1.0f));
    if (m_pool == nullptr)
    {
        m_pool = std::make_unique<TaskManager>();
        m_pool->SetWorkerCount(1);
    }
    m_pool->AddTask(std::make_unique<TaskManager::Task>(
        [this, creation](TaskManager::CompletionFunction& completion)
        {
            creation->Run();
            completion = [this, creation] { FinishCreation(creation); };
        }));
}

void MeshManager::FinishCreation(const std::shared_ptr<Creation>& creation)
{
    for (const std::shared_ptr<SurfaceMesh>& mesh : creation->meshes)
    {
        creation->set->AddMesh(mesh, true);
        Print(LOG_INFO, "A new mesh is pushed to video memory.");
    }
    m_lastMessage = creation->message;
    if (creation->meshes.empty())
        Print(creation->message == NO_MESH ? LOG_INFO : LOG_ERROR, "%s", creation->message.c_str());
    else
        Print(LOG_INFO, "All new meshes loaded.");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingTasks = 0;
}
