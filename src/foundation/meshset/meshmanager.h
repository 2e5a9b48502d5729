#pragma once
// MeshManager keeps a project's surface meshes: it reads the mesh tags and their opacities
// from the project's store, announces the stored meshes to the project's MeshSet with their
// boxes, colours, sizes and the set transformation, and creates meshes from the volume by
// marching cubes on a private worker pool. Stored geometry is read when the index is loaded
// (on the engine thread); saving created meshes, import, export and the mesh tools are not
// built yet.
//
// Mesh creation (CreateMeshesFromVolume): the octree blocks of one resolution level that
// the region of interest (SetMarchingCubesRoi) touches are read on workers of a private pool,
// each with a one-voxel border from its positive neighbours; the mask raster pass of the
// "Mask" program (on the engine thread, in Update) decides per voxel what is inside: the
// voxels of the meshed channel within the program's "u_nativeThreshold", or per label (the
// painted mask ids, or the voxel values under "mcSegmentation"); each block is marched on a
// worker, and after the last one the blocks are welded into one mesh per label (or, under
// "mcConnectedComponents", one per connected component of at least 100 vertices and 100
// triangles), simplified to a third under "mcSimpl", smoothed "mcSmoothness" times, given
// normals and scaled into the set's coordinates (the volume's physical extent, the origin at
// its lower corner). The meshes reach the set in the manager's Update on the engine thread,
// named "<project>_<date-time>_<id>.obj". A creation counts as pending from the request until
// its meshes are in the set (HasPendingTasks); the caller refuses new requests meanwhile.
//
// Thread safety: HasPendingTasks may be asked from any thread; everything else runs on the
// engine thread with the GL context current (the raster passes run in Update and
// WaitForWorkers). The destructor waits for a running creation's workers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/meshset/meshrecords.h"

class Core;
class MeshSet;
struct MeshRecord;
class Raster;
class VoxelGrid;
class TaskManager;
namespace ProjectIO
{
class DBAccessor;
class Project;
} // namespace ProjectIO
namespace SB
{
class Shader;
}

class MeshManager
{
public:
    MeshManager();
    ~MeshManager();
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Keeps a copy of the project's store and reads the experiment's mesh tags ("meshTags")
    // and each tag's opacity ("tagOpacities::<tag>", 1 when missing).
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_accessor != nullptr; }
    std::vector<std::string> GetTags() const { return m_tags; }
    // Announces the stored meshes to the set: the names and boxes under "meshBoundingBoxes::"
    // (without any, the names under "meshes::"); loads each one's geometry ("meshes::") and
    // own transformation ("meshTransform::"), a record that cannot be read leaving the mesh
    // announced with a warning; and sets the set transformation ("meshTransform", identity
    // when missing). Nothing without a store or a set.
    void LoadMeshIndex(const std::shared_ptr<MeshSet>& set);
    // Gives the set's meshes their colours ("meshColors::") and sizes ("meshMeta::") of the
    // experiment (the store's current one when empty) and sets the set transformation.
    void LoadMeshColorsAndMeta(const std::shared_ptr<MeshSet>& set, const std::string& experiment);
    // Stores the set transformation under "meshTransform".
    void SaveMeshSetTransformation(const glm::mat4& transformation);

    // Per-frame step on the engine thread: a finished creation's meshes go into their set.
    void Update();
    int GetUpdateCount() const { return m_updateCount; }

    // Whether a mesh creation runs (from the request until its meshes are in the set).
    bool HasPendingTasks() const;
    // Blocks until the running creation's workers are done, serving its raster passes on
    // this thread meanwhile; its meshes arrive in the next Update. For teardown and tests.
    void WaitForWorkers();
    // A mesh creation is requested or running.
    void SetMeshCreationRequested(bool requested) { m_meshCreationRequested = requested; }
    bool GetMeshCreationRequested() const { return m_meshCreationRequested; }
    // The normalised box (min x, y, z, max x, y, z) that limits marching cubes.
    void SetMarchingCubesRoi(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
    std::pair<glm::vec3, glm::vec3> GetMarchingCubesRoi() const { return {m_roiMin, m_roiMax}; }
    // The channel chosen for meshing.
    int GetMarchingCubesChannel() const { return m_channel; }
    void SetMeshChannel(int channel) { m_channel = channel; }

    // Queues a mesh creation for the set from the project's blocks of the given time point
    // (see above). values: the mask ids or intensity values to mesh one surface each; they
    // are used when the setting "positiveMask" (or "mcSegmentation") is on and
    // "mcConnectedComponents" is off, otherwise the voxels within the program's threshold
    // give one surface, id 1. maskGridOf gives the painted masks the pass reads for a node:
    // the mask octree's block when maskOctree is set, else the dense mask grid of the region
    // (none: no painted mask). Settings: "mcHighestRes" meshes the finest level, otherwise
    // "mcDepth" levels below the deepest node that holds the whole region; "watertight"
    // closes the surfaces at the region's faces. Refused with a warning while a creation
    // runs, for a project without volume or a time point it lacks, and with an error when the
    // program is not built; nothing when values is empty under "positiveMask".
    void CreateMeshesFromVolume(const std::shared_ptr<MeshSet>& set, const ProjectIO::Project& project,
                                SB::Shader* program, const std::vector<uint16_t>& values, int frame,
                                std::function<VoxelGrid(int64_t)> maskGridOf = {}, bool maskOctree = false);
    // The outcome of the last creation: meshes made, or why none was.
    const std::string& GetLastCreationMessage() const { return m_lastMessage; }

    // Opacity per mesh tag, and of all surfaces.
    std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }
    float GetGlobalOpacity() const { return m_globalOpacity; }

private:
    struct Creation;
    // Engine thread: the raster pass of one loaded block, then its march on a worker.
    void RenderBlock(const std::shared_ptr<Creation>& creation, size_t index, const std::shared_ptr<Raster>& raster);
    void FinishCreation(const std::shared_ptr<Creation>& creation);

    Core* m_core = nullptr;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    std::vector<std::string> m_tags;
    std::map<std::string, float> m_tagOpacities;
    float m_globalOpacity = 1.0f;
    bool m_meshCreationRequested = false;
    int m_updateCount = 0;
    int m_channel = 0;
    glm::vec3 m_roiMin = glm::vec3(0.0f);
    glm::vec3 m_roiMax = glm::vec3(1.0f);
    std::string m_lastMessage;
    mutable std::mutex m_mutex;
    int m_pendingTasks = 0;
    // The running creation (engine thread).
    std::shared_ptr<Creation> m_creation;
    // Last, so that it goes first: no worker outlives what it reports to.
    std::unique_ptr<TaskManager> m_pool;

public:
    // The review records of the project's meshes by label (a copy of the map; the records are
    // shared). AddMeshRecord makes (or returns) the record of a label.
    std::map<std::string, std::shared_ptr<MeshRecord>> GetMeshMap() const { return m_meshRecords; }
    std::shared_ptr<MeshRecord> AddMeshRecord(const std::string& label)
    {
        std::shared_ptr<MeshRecord>& record = m_meshRecords[label];
        if (record == nullptr)
            record = std::make_shared<MeshRecord>(MeshRecord{label, 0, 0.0f});
        return record;
    }

private:
    std::map<std::string, std::shared_ptr<MeshRecord>> m_meshRecords;
};
