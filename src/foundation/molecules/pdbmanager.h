#pragma once
// PDBManager keeps the molecular structures placed with a project. For now it holds the
// calls its project makes (store, transform, the background and the per-frame update),
// which neither load nor draw anything yet.
//
// Thread safety: Update may run on a worker (the project's background geometry build);
// everything else runs on the engine thread.

#include <atomic>

#include <glm/mat4x4.hpp>

class BaseProject;
class Core;
class GeometryRenderer;
namespace ProjectIO
{
class DBAccessor;
}

class PDBManager
{
public:
    explicit PDBManager(Core* core) : m_core(core) {}
    Core* GetCore() const { return m_core; }

    // The project's store; the stored structures are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    const glm::mat4& GetTransform() const { return m_transform; }
    // The structures' drawing (may run on a worker); nothing is drawn yet.
    void Update(GeometryRenderer*, BaseProject*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }
    // The engine-thread part of each frame; nothing yet.
    void UpdateSynchronous(GeometryRenderer*, BaseProject*) { ++m_synchronousUpdateCount; }
    int GetSynchronousUpdateCount() const { return m_synchronousUpdateCount; }

private:
    Core* m_core;
    bool m_hasDB = false;
    glm::mat4 m_transform{1.0f};
    std::atomic<int> m_updateCount{0};
    int m_synchronousUpdateCount = 0;
};
