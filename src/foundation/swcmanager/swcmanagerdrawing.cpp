// SWCManager::Update: the skeletons, the tracing aids and the Sholl shells as skeleton spheres,
// skeleton cylinders and points of a GeometryRenderer. Kept apart from the store so that the
// file operations link without the projects.

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{

// The size factor of the skeleton transform: the root mean square of its upper-left 3 x 3
// part's row sums.
float TransformScale(const glm::mat4& m)
{
    float sum = 0.0f;
    for (int row = 0; row < 3; ++row)
    {
        // The matrix is indexed column first, so this adds one row across the three columns. The
        // translation in m[3] stays out of the size.
        const float r = m[0][row] + m[1][row] + m[2][row];
        sum += r * r;
    }
    // A uniform scale of 2 gives row sums 2, 2, 2, so sqrt(12 / 3) = 2. Rotation does not change
    // this, since the row sums are the transform of (1, 1, 1), whose length a rotation keeps.
    return std::sqrt(sum / 3.0f);
}

} // namespace

// Planes are filled in only when "cutSWC" is on and the project is a voxel project; a null project
// takes the same path as one of another kind.
SWCManager::ClipPlanes SWCManager::ClipPlanesOf(BaseProject* project)
{
    ClipPlanes clip;
    VoxelProject* volume = project != nullptr ? project->AsVoxelProject() : nullptr;
    if (ConfigManager::GetBoolVariable("cutSWC") && volume != nullptr)
    {
        clip.cut = true;
        clip.planes = volume->GetPlaneList();
        clip.count = volume->GetPlaneCount();
    }
    return clip;
}

void SWCManager::Update(GeometryRenderer* renderer, BaseProject* project, float elapsedSeconds)
{
    Update(renderer, ClipPlanesOf(project), elapsedSeconds);
}

void SWCManager::Update(GeometryRenderer* renderer, const ClipPlanes& clip, float)
{
    // Counted before the returns below, so hidden or skipped updates count too.
    ++m_updateCount;
    if (!m_showSWC || renderer == nullptr)
        return;
    // Drawing does not wait for the graph: while another thread holds the mutex, as the MouseLight
    // import does when it swaps the lists, this update submits nothing.
    std::unique_lock<std::mutex> lock(m_graphMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    m_loopControl = ConfigManager::GetBoolVariable("loopControl");
    m_componentColoring = ConfigManager::GetBoolVariable("componentColoring");
    if (clip.cut)
        renderer->SetClipPlanes(clip.planes, clip.count);
    else
        renderer->ClearClipPlanes();

    // Sizes are in the project's model space: the renderer draws the lists through the
    // project's placement and scales every size by it, so the placement's scale is not
    // applied here a second time.
    const float C = TransformScale(m_transform);
    // Traces alone do not pass this check; they need at least one vertex or helper node beside
    // them.
    if (m_graph.vertices.empty() && m_helperNodes.empty())
        return;

    const bool byComponent = m_componentColoring;
    auto place = [this](const SWCP::Vertex& v)
    { return glm::vec3(m_transform * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f)); };
    auto addNode = [&](const SWCP::Vertex& v)
    {
        // Component numbers wrap at 255: component 300 takes colour 45. Without component
        // colouring the node's type picks the colour.
        const glm::ivec3 colour = GetComponentColorRGB8(byComponent ? int(GetComponentOf(v.id) % 255) : v.type);
        renderer->AddVertex(place(v), v.radius * C, colour.r, colour.g, colour.b, 255);
    };
    auto placeTrace = [this](const TracePoint& p) { return glm::vec3(m_transform * glm::vec4(p.position, 1.0f)); };

    // The pairs are positions in m_graph.vertices, not node ids, and are used without a range
    // check. A change to the vertex list must bring them up to date before the mutex is released.
    for (const auto& [a, b] : m_edgeVertexPairs)
    {
        addNode(m_graph.vertices[size_t(a)]);
        addNode(m_graph.vertices[size_t(b)]);
        renderer->EndSWCCylinders();
    }

    if (m_visualizeHelperGraph)
    {
        const bool all = m_visualizeAllHelperGraphEdges;
        // With every edge shown the size is held in a narrow band: C = 0.01 gives 0.0015, cut to
        // 0.00026. Otherwise the same C gives 0.0025.
        const float helperSize = all ? std::clamp(C * 0.15f, 0.0002f, 0.00026f) : C * 0.25f;
        auto helperPosition = [this](int32_t index)
        {
            const std::vector<double>& h = m_helperNodes[size_t(index)];
            return glm::vec3(float(h[0]), float(h[1]), float(h[2]));
        };
        // Compares untransformed positions for exact float equality, so the hovered and traced
        // positions must be the very floats that helperPosition yields.
        auto shown = [this](const glm::vec3& p)
        {
            if (m_isNodeHovered && p == m_hoveredNodePosition)
                return true;
            return std::any_of(m_onTheFlyTrace.begin(), m_onTheFlyTrace.end(),
                               [&p](const TracePoint& t) { return t.position == p; });
        };
        for (const auto& [i, j] : m_helperGraphEdges)
        {
            // helperPosition checks nothing itself, so bad indices and nodes with fewer than three
            // coordinates are dropped here.
            if (i < 0 || j < 0 || size_t(i) >= m_helperNodes.size() || size_t(j) >= m_helperNodes.size() ||
                m_helperNodes[size_t(i)].size() < 3 || m_helperNodes[size_t(j)].size() < 3)
                continue;
            const glm::vec3 a = helperPosition(i);
            const glm::vec3 b = helperPosition(j);
            // One end under the pointer or on the trace is enough to show the edge.
            if (!all && !shown(a) && !shown(b))
                continue;
            renderer->AddVertex(glm::vec3(m_transform * glm::vec4(a, 1.0f)), helperSize, 250, 50, 50, 255);
            renderer->AddVertex(glm::vec3(m_transform * glm::vec4(b, 1.0f)), helperSize, 250, 50, 50, 255);
            renderer->EndSWCCylinders();
        }
        if (m_onTheFlyTrace.size() > 1)
        {
            for (size_t k = 0; k + 1 < m_onTheFlyTrace.size(); ++k)
            {
                renderer->AddVertex(placeTrace(m_onTheFlyTrace[k]), C * 1.1f, 219, 181, 86, 255);
                renderer->AddVertex(placeTrace(m_onTheFlyTrace[k + 1]), C * 1.1f, 219, 181, 86, 255);
                renderer->EndSWCCylinders();
            }
            // The lower bound keeps the trace's points at 0.002 or more when C is small, while its
            // cylinders go on shrinking with C.
            for (const TracePoint& p : m_onTheFlyTrace)
                renderer->AddVertex(placeTrace(p), std::max(C, 0.002f), 9, 200, 0, 200);
            renderer->EndSWCSpheres();
        }
        if (m_tempTrace.size() > 1)
        {
            for (size_t k = 0; k + 1 < m_tempTrace.size(); ++k)
            {
                renderer->AddVertex(placeTrace(m_tempTrace[k]), C * 1.1f, 86, 181, 219, 255);
                renderer->AddVertex(placeTrace(m_tempTrace[k + 1]), C * 1.1f, 86, 181, 219, 255);
                renderer->EndSWCCylinders();
            }
        }
    }

    // The nodes go in a second time, now as spheres, which also shows nodes without an edge.
    for (const SWCP::Vertex& v : m_graph.vertices)
        addNode(v);
    for (const std::vector<double>& h : m_helperNodes)
    {
        if (h.size() < 3)
            continue;
        const glm::vec3 p{float(h[0]), float(h[1]), float(h[2])};
        renderer->AddVertex(glm::vec3(m_transform * glm::vec4(p, 1.0f)), C, 200, 200, 200, 255);
    }
    renderer->EndSWCSpheres();

    // The shells stand on the origin's skeleton-space position.
    auto origin = m_vertexIndex.find(m_shollOrigin);
    // An origin whose id is no longer in the index draws no shells.
    if (m_hasShollOrigin && origin != m_vertexIndex.end())
    {
        const SWCP::Vertex& o = m_graph.vertices[size_t(origin->second)];
        const glm::vec3 centre(float(o.x), float(o.y), float(o.z));
        // Largest shell first: a count of 3 and a radius of 50 give 150, 100, 50.
        for (int n = m_shollShellCount; n >= 1; --n)
        {
            const glm::vec3 colour = GetComponentColor(n);
            renderer->AddVertex(centre, m_shollRadius * float(n), int(colour.r), int(colour.g),
                                int(colour.b), 25);
            renderer->EndPoints();
        }
    }

    // The calls after this read no graph data, so the mutex is released first.
    lock.unlock();
    renderer->EndSWCSpheres();
    // Reached only by an update that submitted its lists; the early returns above skip it.
    renderer->MarkPersistentSWC();
}
