// SWCManager: assisted tracing along shortest paths through the helper graph, and the Sholl
// analysis of a skeleton around one of its nodes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <boost/graph/detail/d_ary_heap.hpp>
#include <boost/graph/property_maps/null_property_map.hpp>
#include <boost/property_map/function_property_map.hpp>
#include <glm/glm.hpp>

#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/imageprocessing/filters/kdtree.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "taskmanager/taskmanager.h"

namespace
{

constexpr double UNREACHED = std::numeric_limits<double>::max();

// The fewest helper nodes worth a thread of their own when the graph is built: a thread's
// start costs about as much as a few dozen neighbour searches.
constexpr size_t HelperRangeNodes = 2048;

// Adds like a path length: an unreached end stays unreached.
double ClosedPlus(double a, double b)
{
    // Plain addition would turn two unreached ends into infinity, which no longer compares equal
    // to UNREACHED.
    return a == UNREACHED || b == UNREACHED ? UNREACHED : a + b;
}

using QueueEntry = std::pair<double, uint32_t>;

// The queue's storage lives in the search buffers; the heap borrows it so that its capacity
// outlives one search.
class BorrowedQueue
{
public:
    using value_type = QueueEntry;
    using size_type = size_t;
    // Copies point at the same vector, so a heap that keeps its own copy of this object still
    // fills the storage of SearchScratch. The null default is good for construction only: the
    // other methods follow the pointer.
    explicit BorrowedQueue(std::vector<QueueEntry>* entries = nullptr) : m_entries(entries) {}
    size_t size() const { return m_entries->size(); }
    bool empty() const { return m_entries->empty(); }
    void push_back(const QueueEntry& e) { m_entries->push_back(e); }
    void pop_back() { m_entries->pop_back(); }
    QueueEntry& back() { return m_entries->back(); }
    QueueEntry& operator[](size_t i) { return (*m_entries)[i]; }
    const QueueEntry& operator[](size_t i) const { return (*m_entries)[i]; }

private:
    std::vector<QueueEntry>* m_entries;
};

struct EntryRank
{
    double operator()(const QueueEntry& e) const { return e.first; }
};

// A four-ary heap ordered by rank alone, entries of equal rank in the heap's own order: the
// order the tree-search form of A* has always used, so equally short paths come out the same.
using SearchQueue =
    boost::d_ary_heap_indirect<QueueEntry, 4, boost::null_property_map<QueueEntry, size_t>,
                               boost::function_property_map<EntryRank, QueueEntry>, std::less<double>, BorrowedQueue>;

double Distance(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
}

bool SamePoint(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

glm::vec3 ToVec3(const std::vector<double>& p)
{
    return glm::vec3(p.size() > 0 ? float(p[0]) : 0.0f, p.size() > 1 ? float(p[1]) : 0.0f,
                     p.size() > 2 ? float(p[2]) : 0.0f);
}

} // namespace

// The helper graph in compressed rows: the out-edges of vertex v are the entries
// offsets[v] .. offsets[v + 1] of targets and weights, in the order they were linked (each
// linked pair twice, once from each end, as found). Built once, then only read.
struct SWCManager::HelperGraph
{
    // The leading 0 makes an empty graph count zero vertices instead of wrapping below zero. For
    // the links (0, 1) and (1, 2) the offsets are 0, 1, 3, 4 and the targets 1, 0, 2, 1.
    std::vector<uint32_t> offsets{0};
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    // The helper nodes it was built from, (x, y, z) in a row, when every node has three
    // coordinates; else empty.
    std::vector<double> xyz;
    // m_helperSerial when it was built.
    uint64_t serial = 0;

    size_t VertexCount() const { return offsets.size() - 1; }
};

// One search's working state; a vertex whose stamp is not the current generation reads as
// unreached, so nothing is cleared between searches.
struct SWCManager::SearchScratch
{
    std::vector<double> distances;
    std::vector<uint32_t> predecessors;
    std::vector<uint32_t> stamps;
    uint32_t generation = 0;
    std::vector<QueueEntry> queue;

    // A* from s until goal leaves the queue (true), or the queue runs dry (false); on true
    // path holds the vertices from the goal back to the start. Unreached vertices have
    // distance UNREACHED and themselves as predecessor.
    template <class Heuristic>
    bool Search(const HelperGraph& graph, uint32_t s, uint32_t goal, const Heuristic& heuristic,
                std::vector<uint32_t>& path)
    {
        const size_t n = graph.VertexCount();
        // New stamps take the generation of the search before, which the increment below makes
        // stale.
        if (stamps.size() < n)
        {
            distances.resize(n);
            predecessors.resize(n);
            stamps.resize(n, generation);
        }
        // When the counter wraps to 0, stamps from long ago could match again, so they are wiped
        // and counting restarts at 1.
        if (++generation == 0)
        {
            std::fill(stamps.begin(), stamps.end(), 0u);
            generation = 1;
        }
        // Has to come before the first write to a vertex in this search, or its distance and
        // predecessor would be left over from an older one.
        auto touch = [this](uint32_t v)
        {
            if (stamps[v] != generation)
            {
                stamps[v] = generation;
                distances[v] = UNREACHED;
                predecessors[v] = v;
            }
        };
        auto distance = [this](uint32_t v) { return stamps[v] == generation ? distances[v] : UNREACHED; };
        touch(s);
        distances[s] = 0.0;
        queue.clear();
        SearchQueue open{boost::function_property_map<EntryRank, QueueEntry>(),
                         boost::null_property_map<QueueEntry, size_t>(), std::less<double>(),
                         BorrowedQueue(&queue)};
        open.push(QueueEntry(heuristic(s), s));
        bool found = false;
        while (!open.empty())
        {
            // The heap has no index of its entries, so a vertex that got shorter is pushed again
            // rather than moved. Its better entry leaves first; the older one then finds nothing
            // left to shorten.
            const uint32_t v = open.top().second;
            open.pop();
            // The test comes when the goal is taken out, not when it is first reached. If it was
            // reached at length 10 and a vertex of rank 8 is still queued, that one goes first and
            // may lead to the goal in 9.
            if (v == goal)
            {
                found = true;
                break;
            }
            for (uint32_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e)
            {
                // Relaxes the edge either way, as an undirected edge is: the target from v,
                // else v from the target.
                const uint32_t w = graph.targets[e];
                const double weight = graph.weights[e];
                const double dv = distance(v);
                const double dw = distance(w);
                bool decreased = false;
                if (ClosedPlus(dv, weight) < dw)
                {
                    touch(w);
                    distances[w] = ClosedPlus(dv, weight);
                    if (distances[w] < dw)
                    {
                        predecessors[w] = v;
                        decreased = true;
                    }
                }
                else if (ClosedPlus(dw, weight) < dv)
                {
                    distances[v] = ClosedPlus(dw, weight);
                    if (distances[v] < dv)
                    {
                        predecessors[v] = w;
                        decreased = true;
                    }
                }
                if (decreased)
                    open.push(QueueEntry(ClosedPlus(distance(w), heuristic(w)), w));
            }
        }
        path.clear();
        // Follows the predecessors until a vertex is its own, which is the start. The bound on the
        // path's size ends the walk even if the predecessors ran in a circle.
        if (found)
            for (uint32_t v = goal; path.size() <= n;)
            {
                path.push_back(v);
                const uint32_t p = stamps[v] == generation ? predecessors[v] : v;
                if (p == v)
                    break;
                v = p;
            }
        return found;
    }
};

SWCManager::~SWCManager() = default;

// The graph is left standing, but the new serial tells ComputeShortestPath that its coordinates
// and the kept preview path no longer match the nodes.
void SWCManager::SetHelperNodes(const std::vector<std::vector<double>>& nodes)
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    m_helperNodes = nodes;
    ++m_helperSerial;
}

// Maps the caller's position in place into the skeleton's own coordinates and appends it, even
// when a node is already there. The index returned is the first node at that place, the one the
// graph's links refer to. A new node has no links until RecalculateHelperGraph runs.
int64_t SWCManager::InsertHelperNode(glm::vec3& position)
{
    std::vector<double> point;
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
        point = {double(position.x), double(position.y), double(position.z)};
        m_helperNodes.push_back(point);
        ++m_helperSerial;
    }
    return GetHelperNodeIndex(point);
}

int64_t SWCManager::GetHelperNodeIndex(const std::vector<double>& point) const
{
    for (size_t i = 0; i < m_helperNodes.size(); ++i)
        if (SamePoint(m_helperNodes[i], point))
            return int64_t(i);
    // One past the last index, not -1, means that no node lies there.
    return int64_t(m_helperNodes.size());
}

// Holds both locks to the end, the graph's lock first. Returns the number of links as found: two
// nodes within the radius of each other find each other once each and give 2.
int64_t SWCManager::RecalculateHelperGraph()
{
    std::unique_lock<std::shared_mutex> graphLock(m_helperGraphLock);
    std::lock_guard<std::mutex> lock(m_graphMutex);
    m_numberOfNodesCalculated = 0;
    std::cout << "Total points in kdPoints : " << m_helperNodes.size() << std::endl;
    const KdTree tree(m_helperNodes);
    const size_t n = m_helperNodes.size();
    const double radius = double(m_helperGraphRadius);

    auto graph = std::make_shared<HelperGraph>();
    if (std::all_of(m_helperNodes.begin(), m_helperNodes.end(), [](const std::vector<double>& p) { return p.size() == 3; }))
    {
        graph->xyz.reserve(3 * n);
        for (const std::vector<double>& p : m_helperNodes)
            graph->xyz.insert(graph->xyz.end(), p.begin(), p.end());
    }
    // The comparisons and lengths of the nodes read their coordinates from the graph's one
    // array where it has them, not from a list of their own each.
    const double* const xyz = graph->xyz.empty() ? nullptr : graph->xyz.data();
    auto same = [&](size_t a, size_t b)
    {
        if (xyz == nullptr)
            return SamePoint(m_helperNodes[a], m_helperNodes[b]);
        const double* p = xyz + 3 * a;
        const double* q = xyz + 3 * b;
        return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
    };
    auto length = [&](size_t a, size_t b)
    {
        if (xyz == nullptr)
            return Distance(m_helperNodes[a], m_helperNodes[b]);
        double sum = 0.0;
        for (size_t k = 0; k < 3; ++k)
            sum += (xyz[3 * a + k] - xyz[3 * b + k]) * (xyz[3 * a + k] - xyz[3 * b + k]);
        return std::sqrt(sum);
    };
    // Every node's neighbours within the radius, in the tree's search order. A node's twins
    // (helper nodes at its very place) are among its own neighbours, so every reference to a
    // duplicate resolves to the first helper node at its place from that list. The nodes are
    // searched in consecutive ranges on threads of their own, each range's lists kept apart
    // and read in order below: the graph is the one a single loop over the nodes builds.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // At least HelperRangeNodes nodes go to a range when there is more than one: 5000 nodes give 2
    // ranges on two cores or more, and fewer than 4096 stay on this thread.
    const size_t ranges = std::max<size_t>(1, std::min(cores, n / HelperRangeNodes));
    std::vector<std::vector<int64_t>> neighbours(ranges);
    std::vector<size_t> neighbourEnd(n);
    std::vector<int64_t> firstOf(n);
    // The list and the node entries written belong to one range alone, so the threads need no lock
    // for them. m_graphMutex, held by the calling thread, keeps the nodes from changing meanwhile.
    auto search = [&](size_t range)
    {
        std::vector<int64_t>& found = neighbours[range];
        // One range's end is computed just as the next one's start, so no node is missed or
        // searched twice: 10 nodes in 3 ranges split at 3 and 6.
        const size_t first = n * range / ranges, last = n * (range + 1) / ranges;
        found.reserve(8 * (last - first));
        for (size_t i = first; i < last; ++i)
        {
            const size_t begin = found.size();
            tree.AppendIndices(m_helperNodes[i], radius, found);
            // A position in this range's own list, which starts again at 0 for each range.
            neighbourEnd[i] = found.size();
            firstOf[i] = int64_t(i);
            // Takes the lowest index among the twins: with nodes 3 and 7 at one place, both get 3.
            for (size_t k = begin; k < found.size(); ++k)
                if (found[k] < firstOf[i] && same(size_t(found[k]), i))
                    firstOf[i] = found[k];
            ++m_numberOfNodesCalculated;
        }
    };
    std::vector<std::thread> searches;
    for (size_t range = 1; range < ranges; ++range)
    {
        try
        {
            searches.emplace_back(search, range);
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this one searches the range.
            search(range);
        }
    }
    search(0);
    for (std::thread& thread : searches)
        thread.join();

    size_t entries = 0;
    for (const std::vector<int64_t>& found : neighbours)
        entries += found.size();
    m_helperGraphEdges.clear();
    m_helperGraphEdges.reserve(entries);
    std::vector<double> weights;
    weights.reserve(entries);
    for (size_t range = 0; range < ranges; ++range)
    {
        const std::vector<int64_t>& found = neighbours[range];
        for (size_t i = n * range / ranges, k = 0; i < n * (range + 1) / ranges; ++i)
            for (; k < neighbourEnd[i]; ++k)
            {
                const size_t q = size_t(found[k]);
                // Drops the node itself and its twins, which would be links of length zero.
                if (same(q, i))
                    continue;
                // Both ends are the first node at their place, so a later twin ends up with no
                // links. If 3 and 7 are twins near 5, all four pairs found join 3 and 5. Indices
                // must fit 32 bits.
                m_helperGraphEdges.emplace_back(int32_t(firstOf[q]), int32_t(firstOf[i]));
                weights.push_back(length(i, q));
            }
    }

    // Each linked pair (a, b) is an out-edge of a and of b, in the order the pairs were found.
    std::vector<uint32_t> next(n + 1, 0);
    // Counts are kept one place up, so that the running sum turns them into row starts. The pairs
    // (0, 1) and (1, 2) give 0, 1, 2, 1 and then 0, 1, 3, 4.
    for (const auto& [a, b] : m_helperGraphEdges)
    {
        ++next[size_t(a) + 1];
        ++next[size_t(b) + 1];
    }
    for (size_t v = 0; v < n; ++v)
        next[v + 1] += next[v];
    // Copied before the fill, which uses next as the write position of each row and moves it on.
    graph->offsets = next;
    graph->targets.resize(next[n]);
    graph->weights.resize(next[n]);
    for (size_t k = 0; k < m_helperGraphEdges.size(); ++k)
    {
        const auto [a, b] = m_helperGraphEdges[k];
        graph->targets[next[size_t(a)]] = uint32_t(b);
        graph->weights[next[size_t(a)]++] = weights[k];
        graph->targets[next[size_t(b)]] = uint32_t(a);
        graph->weights[next[size_t(b)]++] = weights[k];
    }
    // Graph and nodes get the same new serial. Their being equal later shows that no node has
    // changed, and a preview path from the old graph no longer matches.
    graph->serial = ++m_helperSerial;
    // A search under way keeps the old graph alive through its own pointer and finishes on it.
    m_helperGraph = std::move(graph);
    return int64_t(m_helperGraphEdges.size());
}

// Records how many points the step added, which UndoTempTrace takes off again; that may be 0 when
// the whole path was already in the trace. The preview trace has no steps. The caller holds
// m_graphMutex.
void SWCManager::AppendStep(std::vector<TracePoint>& trace, const std::vector<TracePoint>& points, bool onTheFly)
{
    const size_t before = trace.size();
    trace.insert(trace.end(), points.begin(), points.end());
    if (!onTheFly)
        m_tempTraceSteps.push_back(int64_t(trace.size() - before));
}

// Joins the last two picks. State is taken under the locks, the search runs without them, and the
// result is stored under m_graphMutex again. Without a path a straight link from pick to pick is
// added and false returned; picks out of range add nothing.
bool SWCManager::ComputeShortestPath(const std::vector<int64_t>& picks, bool onTheFly)
{
    if (picks.size() < 2)
        return false;
    const int64_t s = picks[picks.size() - 2];
    const int64_t g = picks.back();

    // The graph is taken first, as RecalculateHelperGraph takes the two locks in that order.
    std::shared_ptr<const HelperGraph> graph;
    if (!m_isDirectLinkingEnabled)
    {
        std::shared_lock<std::shared_mutex> graphLock(m_helperGraphLock);
        graph = m_helperGraph;
    }
    uint64_t serial = 0;
    bool reused = false;
    bool found = false;
    std::vector<uint32_t> path;
    std::shared_ptr<SearchScratch> scratch;
    // The graph's own coordinates while the nodes are those it was built from; else a copy.
    std::vector<std::vector<double>> nodes;
    bool flat = false;
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        if (s < 0 || g < 0 || size_t(s) >= m_helperNodes.size() || size_t(g) >= m_helperNodes.size())
            return false;
        serial = m_helperSerial;
        flat = graph && graph->serial == serial && !graph->xyz.empty();
        if (!flat)
            nodes = m_helperNodes;
        // The path found for the preview is taken over when the same two picks are confirmed,
        // provided that neither nodes nor graph have changed since.
        if (!onTheFly && graph && m_previewPath.serial == serial && m_previewPath.start == s &&
            m_previewPath.goal == g)
        {
            reused = true;
            found = m_previewPath.found;
            path = m_previewPath.vertices;
        }
        else if (graph)
        {
            // Each running search needs a scratch of its own. It is taken out of the pool and put
            // back afterwards, so the pool grows to the largest number of searches that ran at
            // once.
            if (m_searchScratch.empty())
                scratch = std::make_shared<SearchScratch>();
            else
            {
                scratch = std::move(m_searchScratch.back());
                m_searchScratch.pop_back();
            }
        }
    }
    auto position = [&](size_t v)
    {
        if (!flat)
            return ToVec3(nodes[v]);
        const double* p = graph->xyz.data() + 3 * v;
        return glm::vec3(float(p[0]), float(p[1]), float(p[2]));
    };

    // A node added after the graph was built has no vertex in it: with 10 vertices, node 10 is not
    // searched for and gets the straight link.
    if (scratch && size_t(g) < graph->VertexCount() && size_t(s) < graph->VertexCount())
    {
        if (flat)
        {
            const double* xyz = graph->xyz.data();
            const double* goal = xyz + 3 * g;
            // The same sums, in the same order, as Distance.
            auto heuristic = [xyz, goal](uint32_t v)
            {
                const double* p = xyz + 3 * size_t(v);
                double sum = 0.0;
                for (size_t k = 0; k < 3; ++k)
                    sum += (p[k] - goal[k]) * (p[k] - goal[k]);
                return std::sqrt(sum);
            };
            found = scratch->Search(*graph, uint32_t(s), uint32_t(g), heuristic, path);
        }
        else
        {
            const std::vector<double>& goal = nodes[size_t(g)];
            auto heuristic = [&nodes, &goal](uint32_t v)
            { return v < nodes.size() ? Distance(nodes[v], goal) : 0.0; };
            found = scratch->Search(*graph, uint32_t(s), uint32_t(g), heuristic, path);
        }
    }

    std::lock_guard<std::mutex> lock(m_graphMutex);
    if (scratch)
        m_searchScratch.push_back(std::move(scratch));
    if (onTheFly && graph && !reused)
    {
        m_previewPath.start = s;
        m_previewPath.goal = g;
        // The serial from before the search, so a change made meanwhile keeps this path from being
        // reused.
        m_previewPath.serial = serial;
        m_previewPath.found = found;
        m_previewPath.vertices = path;
    }
    std::vector<TracePoint>& trace = onTheFly ? m_onTheFlyTrace : m_tempTrace;
    if (onTheFly)
        trace.clear();
    std::vector<TracePoint> points;
    if (found)
    {
        auto inTrace = [&trace, &points](int64_t index)
        {
            auto same = [index](const TracePoint& p) { return p.helperIndex == index; };
            return std::any_of(trace.begin(), trace.end(), same) || std::any_of(points.begin(), points.end(), same);
        };
        // Only points already in the trace are skipped: the path may cross itself.
        for (uint32_t v : path)
            if (!inTrace(int64_t(v)))
                points.push_back(TracePoint{int64_t(v), position(v)});
        // The path runs from goal to start, so the points are turned round. With 0, 1, 2 in the
        // trace and the path 4, 3, 2, node 2 is skipped and 3, 4 are appended.
        std::reverse(points.begin(), points.end());
    }
    else
    {
        // Both ends go in without the test above, so this step holds two points even when s
        // already ends the trace.
        points.push_back(TracePoint{s, position(size_t(s))});
        points.push_back(TracePoint{g, position(size_t(g))});
    }
    AppendStep(trace, points, onTheFly);
    return found;
}

void SWCManager::UndoTempTrace()
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    if (m_tempTraceSteps.empty())
        return;
    size_t n = size_t(m_tempTraceSteps.back());
    m_tempTraceSteps.pop_back();
    // A step longer than the trace cannot be undone on its own; then the whole trace and its steps
    // go.
    if (m_tempTrace.size() < n)
    {
        m_tempTraceSteps.clear();
        n = m_tempTrace.size();
    }
    m_tempTrace.resize(m_tempTrace.size() - n);
}

// Turns each pair of neighbouring trace points into an edge of the skeleton, then empties the
// trace; fewer than two points add nothing. m_graphMutex is taken for short reads and is free
// again whenever InsertPoint or InsertEdge is called.
void SWCManager::TempTracingToSWC(int type)
{
    auto nodeAt = [this](const glm::vec3& p, int64_t& id)
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        for (const SWCP::Vertex& v : m_graph.vertices)
            if (float(v.x) == p.x && float(v.y) == p.y && float(v.z) == p.z)
            {
                id = v.id;
                return true;
            }
        return false;
    };
    // InsertPoint maps through the inverse transform: hand it the project-space position.
    auto insert = [this, type](const glm::vec3& p)
    {
        glm::vec3 position = glm::vec3(m_transform * glm::vec4(p, 1.0f));
        return InsertPoint(position, 1.0f, type);
    };
    int64_t current = -1;
    for (size_t i = 0;; ++i)
    {
        TracePoint a, b;
        {
            std::lock_guard<std::mutex> lock(m_graphMutex);
            if (i + 1 >= m_tempTrace.size())
                break;
            a = m_tempTrace[i];
            b = m_tempTrace[i + 1];
        }
        const bool last = [&]
        {
            std::lock_guard<std::mutex> lock(m_graphMutex);
            return i + 2 == m_tempTrace.size();
        }();
        // The first pair may join existing nodes at both ends. One pass looks for both and stops
        // once it has them; what it does not find is inserted.
        if (i == 0)
        {
            int64_t start = -1, end = -1;
            bool haveStart = false, haveEnd = false;
            {
                std::lock_guard<std::mutex> lock(m_graphMutex);
                for (const SWCP::Vertex& v : m_graph.vertices)
                {
                    if (haveStart && haveEnd)
                        break;
                    const glm::vec3 p(float(v.x), float(v.y), float(v.z));
                    if (p == a.position)
                    {
                        start = v.id;
                        haveStart = true;
                    }
                    else if (p == b.position)
                    {
                        end = v.id;
                        haveEnd = true;
                    }
                }
            }
            if (!haveStart)
                start = insert(a.position);
            current = haveEnd ? end : insert(b.position);
            InsertEdge(current, start);
            continue;
        }
        const int64_t previous = current;
        int64_t existing = -1;
        // After the first pair only the last point may land on an existing node; those in between
        // are inserted as new ones. For three points the first turn links the second to the first,
        // and this one the third to the second.
        if (last && nodeAt(b.position, existing))
            current = existing;
        else
            current = insert(b.position);
        InsertEdge(current, previous);
    }
    // The steps count points of the trace, so the two are emptied together.
    std::lock_guard<std::mutex> lock(m_graphMutex);
    m_tempTrace.clear();
    m_tempTraceSteps.clear();
}

void SWCManager::ClearTempTrace()
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    m_tempTrace.clear();
    m_tempTraceSteps.clear();
}

void SWCManager::ClearOnTheFlyTrace()
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    m_onTheFlyTrace.clear();
}

void SWCManager::ClearHelperGraph()
{
    {
        // Same lock order as RecalculateHelperGraph. The block ends before the two calls below,
        // since they take m_graphMutex themselves and a std::mutex must not be locked twice by one
        // thread.
        std::unique_lock<std::shared_mutex> graphLock(m_helperGraphLock);
        std::lock_guard<std::mutex> lock(m_graphMutex);
        m_helperGraphEdges.clear();
        m_helperGraph.reset();
        m_helperNodes.clear();
        ++m_helperSerial;
    }
    ClearTempTrace();
    ClearOnTheFlyTrace();
}

// The id returned is a vertex id with skeletonNodes and an index into the helper nodes without.
// The caller's position is overwritten with the skeleton's own coordinates, while the place
// returned is mapped back through m_transform. Equal distances keep the first one found.
NearestNode SWCManager::GetNearestPoint(glm::vec3& position, bool skeletonNodes) const
{
    position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
    NearestNode nearest;
    nearest.position = glm::vec3(m_transform * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    float best = 3.4028235e38f;
    auto consider = [&](int64_t id, float radius, const glm::vec3& p)
    {
        const float d = glm::distance(p, position);
        if (d < best)
        {
            best = d;
            nearest.id = id;
            nearest.radius = radius;
            nearest.position = glm::vec3(m_transform * glm::vec4(p, 1.0f));
        }
    };
    if (skeletonNodes)
    {
        for (const SWCP::Vertex& v : m_graph.vertices)
            consider(v.id, v.radius, glm::vec3(float(v.x), float(v.y), float(v.z)));
    }
    else
    {
        for (size_t i = 0; i < m_helperNodes.size(); ++i)
            consider(int64_t(i), 1.0f, ToVec3(m_helperNodes[i]));
    }
    return nearest;
}

std::vector<TracePoint> SWCManager::GetTempTrace() const
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    return m_tempTrace;
}

std::vector<TracePoint> SWCManager::GetOnTheFlyTrace() const
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    return m_onTheFlyTrace;
}

std::vector<int64_t> SWCManager::GetTempTraceSteps() const
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    return m_tempTraceSteps;
}

std::vector<std::pair<int32_t, int32_t>> SWCManager::GetHelperGraphEdges() const
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    return m_helperGraphEdges;
}

// --- Sholl analysis ------------------------------------------------------------------------

void SWCManager::SetShollRadius(float step)
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    m_shollRadius = step;
    m_shollShellCount = 0;
    auto origin = m_vertexIndex.find(m_shollOrigin);
    glm::vec3 centre(0.0f);
    if (m_hasShollOrigin && origin != m_vertexIndex.end())
    {
        const SWCP::Vertex& o = m_graph.vertices[size_t(origin->second)];
        centre = glm::vec3(float(o.x), float(o.y), float(o.z));
    }
    const int64_t c = m_hasShollOrigin ? GetComponentOf(m_shollOrigin) : 0;
    if (c == 0)
        return;
    float farthest = 0.0f;
    auto members = m_componentNodes.find(c);
    if (members != m_componentNodes.end())
        for (int64_t id : members->second)
        {
            auto index = m_vertexIndex.find(id);
            if (index == m_vertexIndex.end())
                continue;
            const SWCP::Vertex& v = m_graph.vertices[size_t(index->second)];
            farthest = std::max(farthest, glm::distance(centre, glm::vec3(float(v.x), float(v.y), float(v.z))));
        }
    // A step that is not positive (or not a number) leaves no shells.
    if (!(step > 0.0f))
        return;
    // The shells reach out to the farthest node: a distance of 95 with a step of 10 gives 10
    // shells.
    const double count = std::ceil(double(farthest / step));
    // With more than 125 shells both values are set to 0, and ComputeShollAnalysis then counts
    // none. At a distance of 1000 a step of 8 gives exactly 125 and is kept, a step of 5 gives 200
    // and is not. The negated test also catches NaN.
    if (!(count <= 125.0))
    {
        m_shollRadius = 0.0f;
        m_shollShellCount = 0;
        return;
    }
    m_shollShellCount = int32_t(count);
}

SWCP::Vertex SWCManager::GetShollOrigin() const
{
    SWCP::Vertex none;
    none.radius = 0.0f;
    auto origin = m_vertexIndex.find(m_shollOrigin);
    if (!m_hasShollOrigin || origin == m_vertexIndex.end())
        return none;
    return m_graph.vertices[size_t(origin->second)];
}

// Measures the origin's component, writes the table as a CSV file and, given a capture manager,
// asks for a picture under the same base name, which is returned. An empty string means there is
// no origin to measure from.
std::string SWCManager::ComputeShollAnalysis(const std::string& units, CaptureManager* captureManager)
{
    auto origin = m_vertexIndex.find(m_shollOrigin);
    const int64_t c = m_hasShollOrigin ? GetComponentOf(m_shollOrigin) : 0;
    if (c == 0 || origin == m_vertexIndex.end())
        return std::string();
    const SWCP::Vertex& o = m_graph.vertices[size_t(origin->second)];
    const glm::vec3 centre(float(o.x), float(o.y), float(o.z));
    const std::string base = "sholl_" + SB::FileSystem::GenDateTimeSecStr();

    // Shells are counted only with a positive step: with none (hidden shells, too many of
    // them) a shell number would be a division by zero.
    const float step = m_shollRadius;
    const bool counting = step > 0.0f;
    const std::vector<int64_t>& members = m_componentNodes[c];
    const std::unordered_map<int64_t, bool> inComponent = [&members]
    {
        std::unordered_map<int64_t, bool> set;
        set.reserve(members.size());
        for (int64_t id : members)
            set[id] = true;
        return set;
    }();
    std::map<int64_t, int64_t> counts;
    int64_t total = 0;
    double length = 0.0;
    for (const auto& [parentIndex, childIndex] : m_edgeVertexPairs)
    {
        const SWCP::Vertex& p = m_graph.vertices[size_t(parentIndex)];
        const SWCP::Vertex& q = m_graph.vertices[size_t(childIndex)];
        // An edge joins nodes of one component, so testing one end is enough.
        if (inComponent.count(p.id) == 0)
            continue;
        const glm::vec3 pp(float(p.x), float(p.y), float(p.z));
        const glm::vec3 qp(float(q.x), float(q.y), float(q.z));
        // Summed before the counting test, so the length is reported without shells too, in the
        // skeleton's own coordinates.
        length += double(glm::distance(pp, qp));
        if (!counting)
            continue;
        // Rounded up, a distance gives the first sphere at or beyond it. With a step of 10, an
        // edge from 12 to 37 gives 2 and 4 and crosses spheres 2 and 3.
        const double a = std::ceil(double(glm::distance(centre, pp) / step));
        const double b = std::ceil(double(glm::distance(centre, qp) / step));
        // A node at the centre gives 0, and there is no sphere 0: from there to 25 the spheres
        // crossed are 1 and 2.
        const double lo = std::max(std::min(a, b), 1.0);
        const double hi = std::max(a, b);
        if (!(hi > lo))
            continue;
        total += int64_t(hi - lo);
        const int64_t top = std::min<int64_t>(int64_t(hi), int64_t(m_shollShellCount) + 1);
        for (int64_t k = int64_t(lo); k < top; ++k)
            ++counts[k];
    }

    {
        std::string text;
        char line[256];
        std::snprintf(line, sizeof(line), "# Dendrite Length: %f", length);
        text += line + units + "\r\n";
        text += "# Total Intersections: " + std::to_string(total) + "\r\n";
        text += "Sphere Number, Radius (" + (units.empty() ? std::string("units") : units) + "), Intersection Count\r\n";
        // Every shell gets a row, those without a crossing with a count of 0.
        if (counting)
            for (int k = 1; k <= m_shollShellCount; ++k)
            {
                auto count = counts.find(k);
                std::snprintf(line, sizeof(line), "%d, %.2f, %d\r\n", k, double(float(k) * step),
                              int(count != counts.end() ? count->second : 0));
                text += line;
            }
        SB::FileSystem::ReplaceWhole(std::filesystem::path(base + ".csv"), SB::Location::Documents, text.data(),
                                     text.size());
    }

    if (captureManager)
    {
        // The receiver may be called after this method has returned, so it holds base by value;
        // the capture manager is held as a plain pointer and must still exist then.
        captureManager->SetReciever(std::make_shared<FunctionCaptureReceiver>(
            glm::ivec2(1024, 1024), false,
            [captureManager, base](const Raster& frame)
            {
                captureManager->SetIsThumbnailCapture(false);
                TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>(
                    [frame, base](TaskManager::CompletionFunction&)
                    { WritePngFile(Resize(frame, glm::ivec2(1024, 1024)), base + ".png", SB::Location::Documents); }));
            }));
        captureManager->SetIsThumbnailCapture(true);
    }
    return base;
}
