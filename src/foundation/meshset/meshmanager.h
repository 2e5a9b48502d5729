#pragma once
// MeshManager keeps a project's surface meshes, their tags and opacities, and creates meshes
// from the volume. For now it holds the calls its project makes (engine, store, loading the
// mesh set, the per-frame update, the mesh-creation requests and the opacities), which
// neither load nor create anything yet.
//
// Thread safety: HasPendingTasks may be asked from any thread; everything else runs on the
// engine thread.

#include <map>
#include <memory>
#include <string>

class Core;
class MeshSet;
namespace ProjectIO
{
class DBAccessor;
}

class MeshManager
{
public:
    MeshManager() = default;
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // The project's store; the mesh tags and opacities are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Reads the stored meshes into the set; nothing is read yet.
    void LoadMeshIndex(const std::shared_ptr<MeshSet>&) {}
    // Reads each mesh's colour and metadata of the experiment into the set; nothing yet.
    void LoadMeshColorsAndMeta(const std::shared_ptr<MeshSet>&, const std::string&) {}
    // Per-frame step; nothing yet.
    void Update() { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

    // Whether meshes are still being created.
    bool HasPendingTasks() const { return false; }
    // A mesh creation is requested or running.
    void SetMeshCreationRequested(bool requested) { m_meshCreationRequested = requested; }
    bool GetMeshCreationRequested() const { return m_meshCreationRequested; }
    // The normalised box (min x, y, z, max x, y, z) that limits marching cubes.
    void SetMarchingCubesRoi(float, float, float, float, float, float) {}
    // The channel chosen for meshing by intensity.
    int GetMarchingCubesChannel() const { return 0; }

    // Opacity per mesh tag, and of all surfaces.
    std::map<std::string, float> GetTagOpacities() const { return {}; }
    float GetGlobalOpacity() const { return 1.0f; }

private:
    Core* m_core = nullptr;
    bool m_hasDB = false;
    bool m_meshCreationRequested = false;
    int m_updateCount = 0;
};
