#pragma once
// SWCManager keeps the neuron skeletons of one project: their nodes and edges (SWCP records),
// the tables derived from them (node index, adjacency, drawing pairs, connected components),
// and the persistence of every node and edge in the project's store. Each BaseProject holds
// one (shared, so its drawing task keeps it alive); the project-metadata layer makes private
// ones for one import or export at a time.
//
// Units. In memory positions are in skeleton space: the stored values times the project's
// "voxelSize" (default (1, 1, 1)); radii are scaled by a third of the voxel size's sum.
// m_transform maps skeleton space into project space; tools hand in project-space positions.
// Stored records (docs/skeleton-files.md): "<experiment>::swcVertices::<id>" (41 bytes),
// "<experiment>::edge::<parent>-<child>" (16 bytes), "<experiment>::sectionMapping::<id>-<section>"
// (12 bytes); older "vertex::" records are migrated by InjectDB.
//
// Life cycle. A new manager has no store and no nodes; InjectDB loads (and may be called
// again). Every edit is written at once unless the setting "demoMode" is on or no store was
// given (the change in memory stands). The file importers write the store only and leave
// memory alone (the caller reloads); they read and check everything first, so a refused
// import leaves the store as it was. Exports read memory.
//
// Components. Each connected component is one skeleton, numbered from 1 by PaintAllComponents
// (run by every load); InsertEdge merges and DeletePoint splits them in place. Walks use
// explicit stacks, so a chain of millions of nodes labels and exports without deep recursion.
//
// Thread safety. m_graphMutex guards the graph, the derived tables and the components. Edits
// come from the engine thread (or the front end's); Update draws on a task-pool thread and only
// try-locks, skipping the skeleton for that frame while an edit holds the mutex. The small
// accessors take no lock. Exports, the file importers and the voltage import run on the
// caller's thread and expect no concurrent edit.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/swcmanager/swcgraph.h"
#include "projectfileio/dbaccessor.h"

class BaseProject;
class CaptureManager;
class GeometryRenderer;
namespace SB
{
class Camera;
}
namespace ProjectIO
{
class CoordinateFrame;
}

// What GetVertex returns.
struct SkeletonPoint
{
    float radius = 0.0f;
    glm::vec3 position{0.0f};
};

// A point of a trace: the helper node it stands on and its position.
struct TracePoint
{
    int64_t helperIndex = 0;
    glm::vec3 position{0.0f};
};

// The answer of the nearest-node queries: a node id (or a helper index), its radius and its
// project-space position. Over an empty set: id -1, radius 0.
struct NearestNode
{
    int64_t id = -1;
    float radius = 0.0f;
    glm::vec3 position{0.0f};
};

class SWCManager
{
public:
    // Proofreading record of a node.
    struct ContractedNode
    {
        int64_t parentVertex = 0;
        int64_t parentNode = 0;
        bool isVisited = false;
        bool isReady = false;
    };
    using VisitedMap = std::unordered_map<int64_t, bool>;
    // A table with an entry per node, ordered by id. A load fills these from an arena of the
    // manager, not with a heap block per entry: a skeleton of a million nodes has millions.
    template <typename T>
    using NodeTable = std::pmr::map<int64_t, T>;

    // Reads "loopControl" and "componentColoring".
    SWCManager();
    ~SWCManager();
    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    // --- Loading and editing ------------------------------------------------------------------

    // Replaces the nodes and edges by the store's (migrating "vertex::" records first), rebuilds
    // the tables and labels the components. Transform, display switches and helper data stay.
    void InjectDB(ProjectIO::DBAccessor db);
    // Whether InjectDB has been called.
    bool HasDB() const { return m_hasDB; }
    // Adds a node at a project-space position (on return: the skeleton-space position) and
    // returns its id: one more than the largest id, 0 in an empty store. It joins no
    // component until an edge reaches it.
    int64_t InsertPoint(glm::vec3& position, float radius, int type);
    // Links parent and child and merges their components. Refused (nothing changes) when
    // either id is not a node, when they are the same node, or with loop control on when both
    // already share a component.
    void InsertEdge(int64_t child, int64_t parent);
    // Deletes the node, its edges and its section mapping, and splits its component; an id
    // that is not a node changes nothing.
    void DeletePoint(int64_t id);
    // Moves a node to a project-space position (on return: skeleton-space). Unknown ids: no-op.
    void UpdatePosition(int64_t id, glm::vec3& position);
    // Changes a node's type. Unknown ids: no-op.
    void UpdateType(int64_t id, int type);
    // Rebuilds the node index, adjacency and drawing pairs from the lists.
    // REQUIRES: the caller holds m_graphMutex.
    void RebuildGraph();
    // Depth-first pre-order walk from v over the adjacency (neighbour-list order), skipping
    // skip and every node the visited map marks; appends each newly reached node to out and
    // records, in parentPositions, the 1-based position in out of the node it was reached from
    // (parentPosition for v's own neighbours). Neighbours that are not nodes are passed over.
    void CollectSubtree(const SWCP::Vertex& v, VisitedMap& visited, int64_t skip, std::vector<SWCP::Vertex>& out,
                        int64_t parentPosition, std::map<int64_t, int64_t>& parentPositions) const;

    // --- Components ---------------------------------------------------------------------------

    // Labels every node: components 1, 2, ... in vertex-list order of their first node.
    void PaintAllComponents();
    // Moves everything reachable from v (not through skip, not visited) into component c.
    // REQUIRES: the caller holds m_graphMutex.
    void DfsComponentPainter(const SWCP::Vertex& v, VisitedMap& visited, int64_t c, int64_t skip);
    // Marks everything reachable from v without passing through skip.
    void Dfs(const SWCP::Vertex& v, VisitedMap& visited, int64_t skip) const;
    // The palette colour (channels 0..255) of the node's component, cycling every 255.
    glm::vec3 GetColorByComponent(int64_t id) const;
    int64_t GetComponentOf(int64_t id) const;
    // The member lists by component number (empty lists may remain after merges).
    const NodeTable<std::vector<int64_t>>& GetComponentNodes() const { return m_componentNodes; }

    // --- Assisted tracing (swcmanagertracing.cpp) ---------------------------------------------
    // Helper nodes are candidate points in skeleton space, named by their index. The helper
    // graph links every pair within the helper radius (twice, once from each end); picks are
    // joined along shortest paths into the temporary trace, previews into the on-the-fly trace.
    // Searches (any thread, e.g. asynchronous previews) take the current graph under a lock that
    // RecalculateHelperGraph and ClearHelperGraph take exclusively; a built graph is never
    // changed, so a search keeps reading the one it took while a new one is built. Every change
    // of the helper nodes or the graph bumps a serial: a committed step reuses the last preview's
    // path only when its ends and the serial are still the same.

    // Appends the project-space position (on return: skeleton-space) as a helper node and
    // returns the index of the first helper node at exactly that place. The graph is unchanged.
    int64_t InsertHelperNode(glm::vec3& position);
    size_t GetHelperNodeCount() const { return m_helperNodes.size(); }
    // Index of the first helper node equal to the point; the helper node count when none is.
    int64_t GetHelperNodeIndex(const std::vector<double>& point) const;
    // Rebuilds the helper graph from the helper nodes (holding the graph mutex throughout);
    // returns the number of edge entries (twice the linked pairs).
    int64_t RecalculateHelperGraph();
    // Joins the last two picks (start, goal) by the shortest path through the helper graph,
    // or by a straight segment when direct linking is on or the goal is unreachable (then
    // false). onTheFly: into the preview (emptied first), else appended to the temporary trace
    // as one undoable step; the step takes the path of the last finished preview between the
    // same ends when neither the helper nodes nor the graph changed since, else it searches.
    // Fewer than two picks, or a pick that is no helper index: false and nothing appended.
    bool ComputeShortestPath(const std::vector<int64_t>& picks, bool onTheFly);
    // Takes back the last step of the temporary trace.
    void UndoTempTrace();
    // Turns the temporary trace into skeleton nodes (radius 1, the type) and edges; its two ends
    // reuse nodes already at their places. Empties the trace.
    void TempTracingToSWC(int type);
    void ClearTempTrace();
    void ClearOnTheFlyTrace();
    // Drops the helper graph, the helper nodes and both traces.
    void ClearHelperGraph();
    // The skeleton node (or, skeletonNodes false, the helper node) nearest to the project-space
    // position (on return: skeleton-space); the first of equally near ones wins.
    NearestNode GetNearestPoint(glm::vec3& position, bool skeletonNodes = true) const;
    // Copies under the graph mutex, for callers on other threads.
    std::vector<TracePoint> GetTempTrace() const;
    std::vector<TracePoint> GetOnTheFlyTrace() const;
    std::vector<int64_t> GetTempTraceSteps() const;
    std::vector<std::pair<int32_t, int32_t>> GetHelperGraphEdges() const;

    // --- Sholl analysis (swcmanagertracing.cpp) -----------------------------------------------

    // Sets the step between shells and counts the shells that reach the farthest node of the
    // origin's component; more than 125 shells (or a step that is not positive) leaves none.
    void SetShollRadius(float step);
    float GetShollRadius() const { return m_shollRadius; }
    int32_t GetShollShellCount() const { return m_shollShellCount; }
    // A copy of the origin node; radius 0 when there is none.
    SWCP::Vertex GetShollOrigin() const;
    // Writes "sholl_<date>_<time>.csv" in Documents (crossings per shell, total, dendrite
    // length) and, with a capture manager, asks for a 1024 x 1024 snapshot saved beside it as
    // ".png". Without a positive step the file holds the length, a total of 0 and no rows.
    // Returns the base name, empty when the origin belongs to no component (nothing written).
    std::string ComputeShollAnalysis(const std::string& units, CaptureManager* captureManager);

    // --- Proofreading (swcmanagerproofread.cpp) -----------------------------------------------
    // The contracted nodes (walk roots, branch points, leaves) are built by InjectDB only in
    // proofreading mode, off unless the build sets LUMIVOX_PROOFREADING_MODE; tests switch it
    // with SetProofreadingMode. Engine thread only; no lock.

    static bool GetProofreadingMode();
    static void SetProofreadingMode(bool on);
    // Marks the contracted node and the segment ending at it as checked; returns the id. An id
    // that is no contracted node changes nothing.
    int64_t SetVisited(int64_t id);
    // Takes back the last visit (never a root's) and rewrites the file; false when none.
    bool UndoLastVisit(BaseProject* project);
    // The most recent branch point that still has an unchecked branch; -1 when done.
    int64_t NextProofreadNode();
    // Unit scene-space direction from the node to its first unchecked neighbour; 0 when none.
    glm::vec3 ComputeNodePose(int64_t id, BaseProject* project) const;
    // Turns the project so the next branch points along the camera's up vector and places the
    // branch point 0.25 in front of the head.
    void TeleportToNextNode(BaseProject* project, const SB::Camera& camera, const glm::vec3& head);
    // The rotation turning from onto to (both normalised in place); opposite vectors turn by
    // 180 degrees about an axis perpendicular to them, a zero vector gives the identity.
    static glm::quat RotationBetweenVectors(glm::vec3& from, glm::vec3& to);
    // The contracted node nearest to the project-space position (on return: skeleton-space).
    NearestNode GetNearestNode(glm::vec3& position) const;
    // "<project name>_proofread.json" in LocalAppData: the visited contracted nodes.
    bool ReadJSON(BaseProject* project);
    void WriteJSON(BaseProject* project) const;
    int GetContractedNodeCount() const { return int(m_contractedNodes.size()); }
    const std::map<int64_t, ContractedNode>& GetContractedNodes() const { return m_contractedNodes; }
    const std::vector<int64_t>& GetProofreadStack() const { return m_proofreadStack; }
    const std::vector<int64_t>& GetRootIDs() const { return m_graph.rootIDs; }
    // Whether the node lies on a checked segment.
    bool IsVisited(int64_t id) const;

    // --- Drawing ------------------------------------------------------------------------------

    // The planes the skeletons are cut by: the volume's cut planes while "cutSWC" is on, else
    // none. Taken on the engine thread: a background build must not read the project, which
    // the engine thread may be changing or destroying meanwhile.
    struct ClipPlanes
    {
        bool cut = false;
        std::vector<glm::vec4> planes;
        int count = 0;
    };
    static ClipPlanes ClipPlanesOf(BaseProject* project);

    // Draws the skeletons, helper nodes and edges, traces and Sholl shells into the renderer
    // (see swcmanagerdrawing.cpp), cut by the project's planes. Skips the skeleton while an
    // edit holds the mutex.
    void Update(GeometryRenderer* renderer, BaseProject* project, float elapsedSeconds);
    void Update(GeometryRenderer* renderer, const ClipPlanes& clip, float elapsedSeconds);
    // Times Update was called (also when it skipped).
    int GetUpdateCount() const { return m_updateCount; }
    std::mutex& GetGraphMutex() { return m_graphMutex; }

    // --- Files (swcmanagerfiles.cpp, swcmanagerhoc.cpp) ------------------------------------------

    // Replaces the stored skeletons by the SWC files' rows. False (store unchanged, reason
    // logged with the file and the line) when a file cannot be opened, holds a bad row or
    // offset line (a field that is not one number, such as "16x", names itself and its text)
    // or holds no row at all (comments only, or nothing).
    bool IngestSWCs(const std::vector<std::filesystem::path>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame);
    // Replaces the stored skeletons by a Vaa3D SWC file, divided by the voxel size and centred
    // on the volume extent (voxels). False (store unchanged, reason logged) on any unreadable
    // row or when the file holds no row.
    bool IngestSWCFromVaa3D(const std::filesystem::path& path, const glm::vec3& extent,
                            const std::string& projectName);
    // Adds the graph's nodes and edges to the store (same keys replaced). True.
    bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame);
    // One SWC file per component: the path without its last four characters, the component's
    // index in five digits, ".swc". False when a file cannot be created.
    bool DumpSWC(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName);
    // One CSV file per component: the path, then "<path minus 4> (k).csv".
    bool DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpPositionsCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpAdjListCSV(const std::filesystem::path& path);
    // Replaces the skeleton in memory by the neurons of a MouseLight JSON file. False (skeleton
    // unchanged) when the file cannot be read, is not JSON or holds a value of the wrong kind.
    bool ImportDragAndDroppedMouseLightJSON(const std::string& path);
    // Reads the voltage folder (setting "voltageFolder", default Documents/voltages): files
    // named by a number, one value per line.
    void ImportVoltageData();
    // The whole skeleton as one HOC file.
    bool DumpHOC(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName);
    // Replaces the stored skeletons (and section mappings) by the HOC files' sections. False
    // (store unchanged, reason logged) when no file opens or a number does not convert.
    bool IngestHOCs(const std::vector<std::filesystem::path>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame);

    // --- Accessors (no locking) -----------------------------------------------------------------

    const glm::mat4& GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    // Radius 0.000001 at the origin for an unknown node. fromSkeleton false: a helper node.
    SkeletonPoint GetVertex(int64_t id, bool fromSkeleton = true) const;
    bool IsLeaf(int64_t id) const;
    bool IsReady(int64_t id) const;
    bool IsTempTraceEmpty() const { return m_tempTrace.empty(); }
    bool GetShowSWC() const { return m_showSWC; }
    void SetShowSWC(bool show) { m_showSWC = show; }
    bool GetLoopControl() const { return m_loopControl; }
    bool GetComponentColoring() const { return m_componentColoring; }
    int GetVisitedCount() const { return m_visitedCount; }
    bool GetVisualizeHelperGraph() const { return m_visualizeHelperGraph; }
    void SetVisualizeHelperGraph(bool value) { m_visualizeHelperGraph = value; }
    bool GetVisualizeAllHelperGraphEdges() const { return m_visualizeAllHelperGraphEdges; }
    void SetVisualizeAllHelperGraphEdges(bool value) { m_visualizeAllHelperGraphEdges = value; }
    float GetHelperGraphRadius() const { return m_helperGraphRadius; }
    void SetHelperGraphRadius(float radius) { m_helperGraphRadius = radius; }
    // Replaces the helper nodes (under the graph mutex, as previews copy them); the graph and
    // the traces stay: callers clear them first.
    void SetHelperNodes(const std::vector<std::vector<double>>& nodes);
    void SetHoveredNode(bool hovered, const glm::vec3& position)
    {
        m_isNodeHovered = hovered;
        m_hoveredNodePosition = position;
    }
    bool GetIsDirectLinkingEnabled() const { return m_isDirectLinkingEnabled; }
    void SetIsDirectLinkingEnabled(bool value) { m_isDirectLinkingEnabled = value; }
    void SetShollOrigin(int64_t id)
    {
        m_shollOrigin = id;
        m_hasShollOrigin = true;
    }
    int64_t GetNumberOfNodesCalculated() const { return m_numberOfNodesCalculated; }

    // Inspection of the tables (callers hold no edit concurrently).
    const SWCP::Graph& GetGraph() const { return m_graph; }
    const NodeTable<std::vector<int64_t>>& GetAdjacency() const { return m_adjacency; }
    const std::vector<std::pair<int64_t, int64_t>>& GetEdgeVertexPairs() const { return m_edgeVertexPairs; }
    const std::map<int64_t, int32_t>& GetSectionMapping() const { return m_sectionMapping; }
    bool GetVoltagesLoaded() const { return m_voltagesLoaded; }
    const std::vector<std::map<int32_t, float>>& GetVoltages() const { return m_voltages; }
    float GetMinVoltage() const { return m_minVoltage; }
    float GetMaxVoltage() const { return m_maxVoltage; }

private:
    struct HelperGraph;
    struct SearchScratch;
    struct RankedNodes;
    // The outcome of a search between two helper nodes, as the last preview left it.
    struct SearchedPath
    {
        int64_t start = -1;
        int64_t goal = -1;
        // m_helperSerial when the search took the graph and the nodes.
        uint64_t serial = 0;
        bool found = false;
        // From the goal back to the start.
        std::vector<uint32_t> vertices;
    };
    // RebuildGraph, leaving the nodes by rank for PaintComponents.
    // REQUIRES: the caller holds m_graphMutex.
    void BuildTables(RankedNodes& ranked);
    // PaintAllComponents over nodes by rank. REQUIRES: the caller holds m_graphMutex.
    void PaintComponents(const RankedNodes& ranked);
    // Builds the contracted nodes after a load (proofreading mode).
    void BuildContractedNodes();
    // The depth-first walk that contracts the nodes below root.
    void AssignParents(int64_t root);
    // Sets the visited mark of a node (no-op for an unknown id).
    void SetNodeVisited(int64_t id, bool visited);
    std::vector<int64_t> NeighboursOf(int64_t id) const;
    // Appends a path to a trace. REQUIRES: the caller holds m_graphMutex.
    void AppendStep(std::vector<TracePoint>& trace, const std::vector<TracePoint>& points, bool onTheFly);

    // Writes are skipped in demo mode and before a store was given.
    bool CanWrite() const;
    // The store's voxel size, (1, 1, 1) when missing.
    glm::vec3 VoxelSize() const;
    void WriteVertex(const SWCP::Vertex& stored);
    void WriteEdge(const SWCP::Edge& edge);
    // Writes the node with the voxel-size division.
    void StoreNode(const SWCP::Vertex& node);
    // Deletes the stored section mappings of one node.
    void DeleteSectionMappings(int64_t id);
    // The node each component's export walk starts at: its first member that no edge from
    // another node reaches (a root), else (every member has a parent: a loop) its first member.
    std::vector<int64_t> ExportStarts(const std::vector<int64_t>& components) const;
    // The rows of one component's export walk: the start, then CollectSubtree, put in the order
    // of their ids where every parent's id is below its child's (a file's order); the parent
    // numbers are 1-based rows, -1 for the first.
    void ExportRows(int64_t startId, std::vector<SWCP::Vertex>& rows, std::vector<int64_t>& parents) const;
    // Component numbers with at least one member, ascending.
    std::vector<int64_t> NonEmptyComponents() const;
    // Replaces the stored skeleton by nodes, edges and section mappings in one go.
    void ReplaceStoredSkeleton(const std::vector<SWCP::Vertex>& nodes, const std::vector<SWCP::Edge>& edges,
                               const std::map<int64_t, int32_t>& sections);

    glm::mat4 m_transform{1.0f};
    SWCP::Graph m_graph;
    // The arenas of the tables rebuilt whole: the node index and adjacency (by RebuildGraph),
    // the component labels (by PaintAllComponents). Each arena is emptied as its tables are
    // rebuilt, so reloading does not grow it; what edits erase stays in it until then.
    std::pmr::monotonic_buffer_resource m_graphArena;
    std::pmr::monotonic_buffer_resource m_componentArena;
    NodeTable<std::vector<int64_t>> m_adjacency{&m_graphArena};
    NodeTable<int32_t> m_vertexIndex{&m_graphArena};
    std::vector<std::pair<int64_t, int64_t>> m_edgeVertexPairs;
    mutable std::mutex m_graphMutex;
    std::atomic<bool> m_visualizeHelperGraph{false};
    std::atomic<bool> m_visualizeAllHelperGraphEdges{true};
    float m_helperGraphRadius = 15.0f;
    std::atomic<bool> m_showSWC{true};
    std::atomic<bool> m_loopControl;
    std::atomic<bool> m_componentColoring;
    int32_t m_visitedCount = 0;
    int64_t m_componentCount = 0;
    NodeTable<int64_t> m_componentOf{&m_componentArena};
    NodeTable<std::vector<int64_t>> m_componentNodes{&m_componentArena};
    std::map<int64_t, int32_t> m_sectionMapping;
    ProjectIO::DBAccessor m_db;
    bool m_hasDB = false;
    std::map<int64_t, ContractedNode> m_contractedNodes;
    std::vector<int64_t> m_proofreadStack;
    std::vector<int64_t> m_visitHistory;
    bool m_voltagesLoaded = false;
    std::vector<std::map<int32_t, float>> m_voltages;
    float m_minVoltage = 0.0f;
    float m_maxVoltage = 0.0f;
    std::vector<std::vector<double>> m_helperNodes;
    std::vector<std::pair<int32_t, int32_t>> m_helperGraphEdges;
    // Replaced by RecalculateHelperGraph, emptied by ClearHelperGraph, both holding
    // m_helperGraphLock exclusively; searches hold it shared.
    std::shared_ptr<const HelperGraph> m_helperGraph;
    mutable std::shared_mutex m_helperGraphLock;
    // Bumped (under m_graphMutex) by every change of the helper nodes or of the helper graph.
    uint64_t m_helperSerial = 0;
    // Under m_graphMutex: the last preview's path, and search buffers lent to one search at a
    // time (kept so that a search allocates nothing in the size of the graph).
    SearchedPath m_previewPath;
    std::vector<std::shared_ptr<SearchScratch>> m_searchScratch;
    std::vector<TracePoint> m_onTheFlyTrace;
    std::vector<TracePoint> m_tempTrace;
    glm::vec3 m_hoveredNodePosition{0.0f};
    bool m_isNodeHovered = false;
    std::vector<int64_t> m_tempTraceSteps;
    // Files may bring any id, so the absence of an origin is told by the flag.
    int64_t m_shollOrigin = 0;
    bool m_hasShollOrigin = false;
    float m_shollRadius = 0.0f;
    int32_t m_shollShellCount = 0;
    bool m_isDirectLinkingEnabled = false;
    std::atomic<int64_t> m_numberOfNodesCalculated{0};
    std::atomic<int> m_updateCount{0};
};
