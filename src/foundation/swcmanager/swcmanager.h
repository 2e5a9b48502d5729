#pragma once
// SWCManager keeps a project's neuron skeletons (nodes with id, position, radius and type;
// edges between node ids). For now it holds the calls its project makes (store, transform,
// visibility, per-frame update), which neither load nor draw anything yet; the graph, its
// files and its drawing join it with the skeleton subsystem.
//
// Thread safety: Update may run on a worker (the project's background geometry build) while
// the engine thread edits the graph: it takes the graph mutex with a try-lock and skips that
// call when the mutex is busy. Everything else runs on the engine thread.

#include <atomic>
#include <mutex>

#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"

class BaseProject;
class GeometryRenderer;
namespace ProjectIO
{
class DBAccessor;
}

class SWCManager
{
public:
    SWCManager()
        : m_loopControl(ConfigManager::GetBoolVariable("loopControl")),
          m_componentColoring(ConfigManager::GetBoolVariable("componentColoring"))
    {
    }

    // The project's store; the stored skeleton is not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the skeleton into the renderer; nothing is drawn yet. Skipped
    // while the graph is being edited.
    void Update(GeometryRenderer*, BaseProject*, float)
    {
        std::unique_lock<std::mutex> lock(m_graphMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        ++m_updateCount;
    }
    int GetUpdateCount() const { return m_updateCount; }
    // Held while the graph is edited; the background update skips its turn meanwhile.
    std::mutex& GetGraphMutex() { return m_graphMutex; }

    bool GetShowSWC() const { return m_showSWC; }
    void SetShowSWC(bool show) { m_showSWC = show; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    const glm::mat4& GetTransform() const { return m_transform; }
    bool GetLoopControl() const { return m_loopControl; }
    bool GetComponentColoring() const { return m_componentColoring; }

private:
    std::mutex m_graphMutex;
    std::atomic<int> m_updateCount{0};
    bool m_hasDB = false;
    bool m_showSWC = true;
    bool m_loopControl;
    bool m_componentColoring;
    glm::mat4 m_transform{1.0f};
};
