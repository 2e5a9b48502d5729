#pragma once
// SWCManager keeps a project's neuron skeletons (nodes with id, position, radius and type;
// edges between node ids). For now it holds the calls its project makes (store, transform,
// visibility, per-frame update) and draws the graphs handed to IngestSWCGraph, which it
// keeps in memory; the stored skeleton records, the files and the editing join it with the
// skeleton subsystem.
//
// Thread safety: Update may run on a worker (the project's background geometry build) while
// the engine thread edits the graph: it takes the graph mutex with a try-lock and skips that
// call when the mutex is busy. Everything else runs on the engine thread.

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcgraph.h"
#include "geometryrenderer/geometryrenderer.h"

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
    // Adds the graph's nodes and edges, positions taken through frame, to the skeleton;
    // edges naming a missing node are left out. True.
    bool IngestSWCGraph(const SWCP::Graph& graph, const glm::mat4& frame)
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        for (const SWCP::Vertex& v : graph.vertices)
            m_nodes[v.id] = Node{glm::vec3(frame * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f)), v.radius};
        for (const SWCP::Edge& e : graph.edges)
            if (m_nodes.count(e.idParent) != 0 && m_nodes.count(e.idChild) != 0)
                m_edges.emplace_back(e.idParent, e.idChild);
        return true;
    }
    // Per-frame drawing of the visible skeleton into the renderer: a sphere per node and a
    // cylinder per edge. Skipped while the graph is being edited.
    void Update(GeometryRenderer* renderer, BaseProject*, float)
    {
        std::unique_lock<std::mutex> lock(m_graphMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        ++m_updateCount;
        if (renderer == nullptr || !m_showSWC)
            return;
        for (const auto& [id, node] : m_nodes)
            renderer->AddVertex(node.position, node.radius, 255, 255, 255, 255);
        renderer->EndSWCSpheres();
        for (const auto& [parent, child] : m_edges)
        {
            const Node& a = m_nodes.at(parent);
            const Node& b = m_nodes.at(child);
            renderer->AddVertex(a.position, a.radius, 255, 255, 255, 255);
            renderer->AddVertex(b.position, b.radius, 255, 255, 255, 255);
            renderer->EndSWCCylinders();
        }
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
    struct Node
    {
        glm::vec3 position;
        float radius;
    };

    std::mutex m_graphMutex;
    std::map<int64_t, Node> m_nodes;
    std::vector<std::pair<int64_t, int64_t>> m_edges;
    std::atomic<int> m_updateCount{0};
    bool m_hasDB = false;
    std::atomic<bool> m_showSWC{true};
    bool m_loopControl;
    bool m_componentColoring;
    glm::mat4 m_transform{1.0f};
};
