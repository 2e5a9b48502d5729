// Assisted tracing and the Sholl analysis of SWCManager, in a real project store; random
// clouds are checked against scipy's k-d tree and networkx's shortest paths.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/voxels/imageprocessing/filters/kdtree.h"
#include "scopedenv.h"
#include "skeletontesting.h"

namespace
{

using LvTest::SkeletonStoreTest;
using Points = std::vector<std::vector<double>>;

// The tests work on helper nodes, which are addressed by their index, and on the traces searched
// through the graph that links them. They are separate from the skeleton's own nodes until a trace
// is committed.
class Tracing : public SkeletonStoreTest
{
protected:
    // The order matters: the nodes and the radius must both be set before the recalculation, which
    // is the step that links them. Setting either alone leaves the old graph in place.
    std::unique_ptr<SWCManager> WithHelpers(const Points& points, float radius)
    {
        auto manager = Loaded();
        manager->SetHelperNodes(points);
        manager->SetHelperGraphRadius(radius);
        manager->RecalculateHelperGraph();
        return manager;
    }
    // Reduces a trace to its helper indices, so that paths can be compared as plain lists.
    static std::vector<int64_t> Indices(const std::vector<TracePoint>& trace)
    {
        std::vector<int64_t> out;
        for (const TracePoint& p : trace)
            out.push_back(p.helperIndex);
        return out;
    }
};

TEST_F(Tracing, LinksPairsWithinTheRadiusTwiceAndInclusively)
{
    struct Case
    {
        Points points;
        float radius;
        // Counts directed entries, so a linked pair adds two.
        int64_t edges;
    };
    // 3-4-5 makes the first distance exactly 5, which still links. Three close nodes form three
    // pairs, 6 entries. With twins 0 and 1, the pairs (0, 2) and (1, 2) give 4 entries, and the
    // pair of twins itself is dropped.
    const Case cases[] = {
        {{{0, 0, 0}, {3, 4, 0}}, 5.0f, 2},                // exactly the radius apart
        {{{0, 0, 0}, {3, 4.0001, 0}}, 5.0f, 0},           // slightly farther
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 2.0f, 6},     // three pairwise close
        {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 2.0f, 4},     // a duplicate is never linked to its twin
    };
    for (const Case& c : cases)
    {
        auto manager = WithHelpers(c.points, c.radius);
        // WithHelpers has already built the graph once, so the same count here shows that a
        // rebuild replaces the entries and does not add to them.
        EXPECT_EQ(manager->RecalculateHelperGraph(), c.edges) << "recalculating again";
        // Twins are counted too, although the graph never names the second one.
        EXPECT_EQ(manager->GetNumberOfNodesCalculated(), int64_t(c.points.size()));
        // Every entry comes with its mirror; duplicates resolve to the first of them.
        std::multiset<std::pair<int32_t, int32_t>> entries;
        for (auto e : manager->GetHelperGraphEdges())
            entries.insert(e);
        for (auto [a, b] : entries)
            EXPECT_EQ(entries.count({b, a}), entries.count({a, b}));
        // True for the last case only. The links of node 1 are entered under node 0, so each
        // direction between 0 and 2 appears twice and index 1 not at all.
        if (c.points[0] == c.points[1])
        {
            EXPECT_EQ(entries.count({0, 2}), 2u);
            EXPECT_EQ(entries.count({2, 0}), 2u);
        }
    }
}

// A cloud large enough to be searched in several ranges at once gives the entries of one
// radius query per node, node after node in the tree's search order, twins resolved to the
// first node at their place (the order the path searches break their ties by).
TEST_F(Tracing, ALargeGraphKeepsTheOrderOfOneQueryPerNode)
{
    // A fixed seed, so each run sees the same cloud.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(0.0, 30.0);
    Points points;
    for (int i = 0; i < 12000; ++i)
    {
        // Each seventh point repeats an earlier one: i = 13 copies point 4. Most multiples of 11
        // share the place (0, 0, 1), with the sign of zero varying, and the rounded z gives many
        // equal coordinates. Together they test twins and ties.
        if (i % 7 == 6)
            points.push_back(points[size_t(i) / 3]);
        else if (i % 11 == 0)
            points.push_back({i % 2 == 0 ? -0.0 : 0.0, 0.0, 1.0});
        else
            points.push_back({coordinate(random), coordinate(random), std::round(coordinate(random))});
    }
    const float radius = 1.7f;
    auto manager = WithHelpers(points, radius);
    // The first node at each place, -0 and 0 alike.
    std::map<std::vector<double>, int32_t> firsts;
    auto first = [&](size_t i)
    {
        // Adding 0.0 turns -0.0 into 0.0. The emplace keeps an entry that is already there, so a
        // place stays mapped to the index that registered it first.
        const std::vector<double> place = {points[i][0] + 0.0, points[i][1] + 0.0, points[i][2] + 0.0};
        return firsts.emplace(place, int32_t(i)).first->second;
    };
    // All places are registered in index order before the queries. Otherwise a query that meets a
    // later twin first would register the wrong index.
    for (size_t i = 0; i < points.size(); ++i)
        first(i);
    const KdTree tree(points);
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (size_t i = 0; i < points.size(); ++i)
        for (int64_t q : tree.QueryIndices(points[i], radius))
            if (first(size_t(q)) != first(i))
                expected.emplace_back(first(size_t(q)), first(i));
    // Makes sure that the comparison below is not passed by a nearly empty graph.
    ASSERT_GT(expected.size(), 10000u);
    // The vectors are compared as they are, unsorted, so a change in the order of entries fails as
    // well.
    EXPECT_EQ(manager->GetHelperGraphEdges(), expected);
    EXPECT_EQ(manager->GetNumberOfNodesCalculated(), int64_t(points.size()));
}

TEST_F(Tracing, HelperNodeIndicesNameTheFirstEqualNode)
{
    auto manager = Loaded();
    manager->SetHelperNodes({{1, 2, 3}, {4, 5, 6}});
    // A point that is not found gives the number of nodes, here 2, not a negative index.
    EXPECT_EQ(manager->GetHelperNodeIndex({7, 8, 9}), 2);
    EXPECT_EQ(manager->GetHelperNodeIndex({1, 2}), 2) << "a shorter point matches nothing";
    glm::vec3 again(4.0f, 5.0f, 6.0f);
    // The node is appended although its place is taken: the index returned is that of the earlier
    // twin, 1, while the count goes to 3.
    EXPECT_EQ(manager->InsertHelperNode(again), 1);
    EXPECT_EQ(manager->GetHelperNodeCount(), 3u);
    // The transform maps project into skeleton space.
    manager->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)));
    glm::vec3 moved(20.0f, 0.0f, 0.0f);
    // The position is converted in place before it is stored: the shift of 10 is taken off, so 20
    // becomes 10. The new node is the fourth, index 3.
    EXPECT_EQ(manager->InsertHelperNode(moved), 3);
    EXPECT_EQ(moved, glm::vec3(10.0f, 0.0f, 0.0f));
}

TEST_F(Tracing, StepsSearchOrFallBackToAStraightSegment)
{
    // A chain 0-1-2-3 one unit apart, and a far node 4.
    const Points chain = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {50, 0, 0}};
    // Radius 1 links each node of the chain to its neighbours only, and node 4 stays unlinked.
    auto manager = WithHelpers(chain, 1.0f);

    EXPECT_TRUE(manager->ComputeShortestPath({0, 2}, false));
    // Only the last two picks are searched, here 2 to 3. The path starts where the trace ends, so
    // one point is added, and the steps record 3 and 1 points.
    EXPECT_TRUE(manager->ComputeShortestPath({0, 2, 3}, false));
    EXPECT_EQ(Indices(manager->GetTempTrace()), (std::vector<int64_t>{0, 1, 2, 3})) << "b is not repeated";
    EXPECT_EQ(manager->GetTempTraceSteps(), (std::vector<int64_t>{3, 1}));

    // Without a path, both picks are appended as a straight segment, so 3 appears twice and the
    // step counts two points. The result tells a found path from this fallback.
    EXPECT_FALSE(manager->ComputeShortestPath({3, 4}, false)) << "unreachable";
    EXPECT_EQ(Indices(manager->GetTempTrace()), (std::vector<int64_t>{0, 1, 2, 3, 3, 4}));
    EXPECT_EQ(manager->GetTempTraceSteps().back(), 2);

    // An undo removes as many points as the last step recorded: 6 - 2 = 4, then 4 - 1 = 3.
    manager->UndoTempTrace();
    EXPECT_EQ(Indices(manager->GetTempTrace()), (std::vector<int64_t>{0, 1, 2, 3}));
    manager->UndoTempTrace();
    EXPECT_EQ(Indices(manager->GetTempTrace()), (std::vector<int64_t>{0, 1, 2}));

    manager->SetIsDirectLinkingEnabled(true);
    // A path from 0 to 3 exists, yet the two picks are joined directly and the result is false, as
    // for an unreachable node.
    EXPECT_FALSE(manager->ComputeShortestPath({0, 3}, false)) << "direct linking never searches";
    EXPECT_EQ(Indices(manager->GetTempTrace()), (std::vector<int64_t>{0, 1, 2, 0, 3}));
    manager->SetIsDirectLinkingEnabled(false);

    // The preview replaces itself and leaves the undo stack alone.
    EXPECT_TRUE(manager->ComputeShortestPath({3, 1}, true));
    // A second preview overwrites the first. The undo steps still number two, one from the search
    // and one from the direct link.
    EXPECT_TRUE(manager->ComputeShortestPath({0, 1}, true));
    EXPECT_EQ(Indices(manager->GetOnTheFlyTrace()), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(manager->GetTempTraceSteps().size(), 2u);

    // Refused picks append nothing.
    for (const std::vector<int64_t>& picks :
         {std::vector<int64_t>{}, std::vector<int64_t>{1}, std::vector<int64_t>{0, 5}, std::vector<int64_t>{-1, 0}})
    {
        // No pick, a single pick, index 5 with nodes 0 to 4 and a negative index: each is refused
        // before the trace is touched, so it keeps its 5 points.
        EXPECT_FALSE(manager->ComputeShortestPath(picks, false));
        EXPECT_EQ(manager->GetTempTrace().size(), 5u);
    }

    manager->ClearTempTrace();
    // An undo with no step left must do nothing.
    manager->UndoTempTrace();
    EXPECT_TRUE(manager->IsTempTraceEmpty());
    // Clearing the graph drops the helper nodes and the preview too, so picks that were valid
    // before are refused.
    manager->ClearHelperGraph();
    EXPECT_EQ(manager->GetHelperNodeCount(), 0u);
    EXPECT_TRUE(manager->GetOnTheFlyTrace().empty());
    EXPECT_FALSE(manager->ComputeShortestPath({0, 1}, false));
}

// A committed step may take the preview's path only while neither the helper nodes nor the
// graph changed: each edit between the preview and the commit must show in the step.
TEST_F(Tracing, AnEditBetweenPreviewAndCommitIsSearchedAfresh)
{
    const Points chain = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Node 1 is moved out of reach, and node 3 lies sqrt(1 + 0.25) = 1.118 from both ends. With
    // radius 1.2 the only path is 0, 3, 2.
    const Points detour = {{0, 0, 0}, {1, 5, 0}, {2, 0, 0}, {1, 0.5, 0}};
    // The same indices one unit higher: only the positions can tell a stale path from a fresh one.
    const Points shifted = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
    // The edit runs between a preview and a commit of the same picks; found, indices and positions
    // describe the committed step.
    struct Case
    {
        const char* edit;
        std::function<void(SWCManager&)> apply;
        bool found;
        std::vector<int64_t> indices;
        std::vector<glm::vec3> positions;
    };
    const std::vector<Case> cases = {
        {"none", [](SWCManager&) {}, true, {0, 1, 2}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {"nodes moved, graph rebuilt",
         [&](SWCManager& m)
         {
             m.SetHelperNodes(detour);
             m.SetHelperGraphRadius(1.2f);
             m.RecalculateHelperGraph();
         },
         true,
         {0, 3, 2},
         {{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 0}}},
        {"nodes moved, graph kept", [&](SWCManager& m) { m.SetHelperNodes(shifted); }, true, {0, 1, 2},
         {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}},
        {"node inserted", [](SWCManager& m)
         {
             // The new node is far from the chain, and the radius of 0.5 then unlinks all nodes,
             // so the step falls back to the straight segment.
             glm::vec3 far(9.0f, 9.0f, 9.0f);
             m.InsertHelperNode(far);
             m.SetHelperGraphRadius(0.5f);
             m.RecalculateHelperGraph();
         },
         false, {0, 2}, {{0, 0, 0}, {2, 0, 0}}},
        {"graph rebuilt unlinked",
         [](SWCManager& m)
         {
             // The nodes stay and only the graph changes, so comparing the nodes alone would not
             // be enough to notice this edit.
             m.SetHelperGraphRadius(0.5f);
             m.RecalculateHelperGraph();
         },
         false, {0, 2}, {{0, 0, 0}, {2, 0, 0}}},
        {"graph cleared", [](SWCManager& m) { m.ClearHelperGraph(); }, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        auto manager = WithHelpers(chain, 1.0f);
        // The preview must succeed, or there would be no earlier path that the commit could
        // wrongly take.
        ASSERT_TRUE(manager->ComputeShortestPath({0, 2}, true)) << c.edit;
        c.apply(*manager);
        EXPECT_EQ(manager->ComputeShortestPath({0, 2}, false), c.found) << c.edit;
        const std::vector<TracePoint> trace = manager->GetTempTrace();
        EXPECT_EQ(Indices(trace), c.indices) << c.edit;
        std::vector<glm::vec3> positions;
        for (const TracePoint& p : trace)
            positions.push_back(p.position);
        // Checked besides the indices, because with the nodes moved and the graph kept the indices
        // are those of the preview.
        EXPECT_EQ(positions, c.positions) << c.edit;
    }
}

TEST_F(Tracing, CommittingReusesOnlyTheEndNodes)
{
    auto manager = Loaded();
    // Both skeleton nodes lie on the path traced below: the first at its start, the middle one at
    // its interior point (2, 0, 0).
    glm::vec3 first(0.0f), middle(2.0f, 0.0f, 0.0f);
    const int64_t start = manager->InsertPoint(first, 3.0f, 1);
    manager->InsertPoint(middle, 3.0f, 1);
    manager->SetHelperNodes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    manager->SetHelperGraphRadius(1.0f);
    manager->RecalculateHelperGraph();
    ASSERT_TRUE(manager->ComputeShortestPath({0, 3}, false));
    // The argument becomes the type of the new nodes. Committing also empties the trace and its
    // undo steps.
    manager->TempTracingToSWC(3);
    EXPECT_TRUE(manager->IsTempTraceEmpty());
    EXPECT_TRUE(manager->GetTempTraceSteps().empty());

    // Four points: the start reused, three new nodes (the interior one at (2,0,0) too).
    const SWCP::Graph& graph = manager->GetGraph();
    // Two nodes from before plus three new ones; the four traced points are joined by three edges.
    ASSERT_EQ(graph.vertices.size(), 5u);
    ASSERT_EQ(graph.edges.size(), 3u);
    // The new nodes follow the two old ones in the list, and they do not take over the radius 3 of
    // the start node.
    for (size_t i = 2; i < 5; ++i)
    {
        EXPECT_EQ(graph.vertices[i].radius, 1.0f);
        EXPECT_EQ(graph.vertices[i].type, 3);
    }
    EXPECT_EQ(graph.edges[0].idParent, start);
    EXPECT_EQ(graph.edges[0].idChild, graph.vertices[2].id);
    // A second node at the place of the middle one: an interior point is never joined to a node it
    // happens to touch, which would link the trace to another component.
    EXPECT_EQ(graph.vertices[3].x, 2.0);
    // The commit must reach the store as well as the graph in memory.
    EXPECT_EQ(StoredNodes().size(), 5u);
    EXPECT_EQ(StoredKeys("edge::").size(), 3u);
    // The new edges join the last new node to the component of the start node.
    EXPECT_EQ(manager->GetComponentOf(start), manager->GetComponentOf(graph.vertices[4].id));

    // A trace that ends on a node links to it.
    manager->SetHelperNodes({{0, 0, 0}, {0, 1, 0}, {3, 0, 0}});
    manager->SetHelperGraphRadius(5.0f);
    manager->RecalculateHelperGraph();
    manager->SetIsDirectLinkingEnabled(true);
    // Direct linking returns false by design, so the result is not checked.
    manager->ComputeShortestPath({1, 2}, false);
    manager->TempTracingToSWC(3);
    EXPECT_EQ(manager->GetGraph().vertices.size(), 6u);
    EXPECT_EQ(manager->GetGraph().edges.size(), 4u);
}

TEST_F(Tracing, NearestPointPrefersTheFirstOfEquals)
{
    auto manager = Loaded();
    glm::vec3 none(1.0f);
    // With no node to find, the result has radius 0.
    EXPECT_EQ(manager->GetNearestPoint(none).radius, 0.0f);
    // Both nodes are one unit from the query, so the one inserted first must win.
    glm::vec3 a(1.0f, 0.0f, 0.0f), b(-1.0f, 0.0f, 0.0f);
    const int64_t idA = manager->InsertPoint(a, 2.0f, 0);
    manager->InsertPoint(b, 2.0f, 0);
    glm::vec3 query(0.0f);
    const NearestNode nearest = manager->GetNearestPoint(query);
    EXPECT_EQ(nearest.id, idA);
    EXPECT_EQ(nearest.radius, 2.0f);
    manager->SetHelperNodes({{5, 5, 5}, {0, 0, 1}, {0, 0, -1}});
    glm::vec3 helperQuery(0.0f);
    // With false, the helper nodes are searched and the id is a helper index. Nodes 1 and 2 tie at
    // distance 1, while node 0 is about 8.7 away.
    const NearestNode helper = manager->GetNearestPoint(helperQuery, false);
    EXPECT_EQ(helper.id, 1);
    EXPECT_EQ(helper.radius, 1.0f);
    EXPECT_EQ(helper.position, glm::vec3(0.0f, 0.0f, 1.0f));
}

// Random clouds: the helper edges equal scipy's query_pairs, path lengths networkx's.
TEST_F(Tracing, RandomCloudsAgreeWithScipyAndNetworkx)
{
    // The script prints the number of pairs, then the pairs, each once with the lower index first,
    // and last one line per query: the path length, or "none" if the two are not connected.
    const std::string script = R"(
import sys, networkx as nx, numpy as np
from scipy.spatial import cKDTree
pts = np.loadtxt(sys.argv[1], ndmin=2)
r = float(sys.argv[2])
pairs = sorted(cKDTree(pts).query_pairs(r))
print(len(pairs))
for a, b in pairs: print(a, b)
g = nx.Graph()
g.add_nodes_from(range(len(pts)))
for a, b in pairs: g.add_edge(a, b, weight=float(np.linalg.norm(pts[a] - pts[b])))
for line in open(sys.argv[3]):
    s, t = map(int, line.split())
    try: print('%.9f' % nx.shortest_path_length(g, s, t, weight='weight'))
    except nx.NetworkXNoPath: print('none')
)";
    for (unsigned seed : {7u, 1234u})
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> coordinate(0.0, 100.0);
        Points points(400);
        std::ostringstream cloud;
        // 17 significant digits carry a double through text unchanged, so both sides work on the
        // same points.
        cloud.precision(17);
        for (auto& p : points)
        {
            p = {coordinate(random), coordinate(random), coordinate(random)};
            cloud << p[0] << " " << p[1] << " " << p[2] << "\n";
        }
        std::vector<std::pair<int64_t, int64_t>> queries;
        std::ostringstream queryText;
        std::uniform_int_distribution<int64_t> index(0, int64_t(points.size()) - 1);
        for (int k = 0; k < 20; ++k)
        {
            queries.emplace_back(index(random), index(random));
            queryText << queries.back().first << " " << queries.back().second << "\n";
        }
        LvTest::WriteWholeFile(m_dir / "cloud.txt", cloud.str());
        LvTest::WriteWholeFile(m_dir / "queries.txt", queryText.str());
        std::string output;
        // The 12 passed here must equal the radius given to WithHelpers below.
        ASSERT_EQ(LvTest::RunPythonScript(m_dir.Path(), script,
                                          (m_dir / "cloud.txt").string() + " 12 " + (m_dir / "queries.txt").string(),
                                          output),
                  0)
            << output;
        // One stream serves both parts: the pairs are read here, and the loop over the queries
        // goes on from where they end.
        std::istringstream in(output);
        size_t pairCount = 0;
        in >> pairCount;
        std::set<std::pair<int32_t, int32_t>> expected;
        for (size_t k = 0; k < pairCount; ++k)
        {
            int32_t a, b;
            in >> a >> b;
            expected.insert({a, b});
        }
        auto manager = WithHelpers(points, 12.0f);
        const auto edges = manager->GetHelperGraphEdges();
        // The script lists a pair once, the manager enters it in both directions.
        ASSERT_EQ(edges.size(), 2 * pairCount);
        std::set<std::pair<int32_t, int32_t>> found;
        // Sorting the two indices folds an entry and its mirror into the script's form.
        for (auto [a, b] : edges)
            found.insert({std::min(a, b), std::max(a, b)});
        EXPECT_EQ(found, expected);

        for (auto [s, t] : queries)
        {
            std::string answer;
            in >> answer;
            // As a preview, each search replaces the last one, so the trace holds just this
            // query's path.
            const bool reached = manager->ComputeShortestPath({s, t}, true);
            const std::vector<TracePoint> path = manager->GetOnTheFlyTrace();
            if (answer == "none")
            {
                EXPECT_FALSE(reached) << s << " " << t;
                continue;
            }
            ASSERT_TRUE(reached) << s << " " << t;
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(path.front().helperIndex, s);
            EXPECT_EQ(path.back().helperIndex, t);
            // The lengths are compared, not the nodes, since two paths may be equally short. The
            // sum runs over the original double coordinates, as in the script.
            double length = 0.0;
            for (size_t k = 1; k < path.size(); ++k)
            {
                const auto& p = points[size_t(path[k - 1].helperIndex)];
                const auto& q = points[size_t(path[k].helperIndex)];
                length += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2]));
            }
            EXPECT_NEAR(length, std::stod(answer), 1e-6) << s << " " << t;
        }
    }
}

// Previews on worker threads race recalculation and clearing; run under TSan.
TEST_F(Tracing, PreviewsRaceRecalculationAndClearing)
{
    auto manager = Loaded();
    Points points;
    // A grid of 20 by 10 nodes; radius 1.5 links the neighbours along the rows, the columns and
    // the diagonals (1.414).
    for (int i = 0; i < 200; ++i)
        points.push_back({double(i % 20), double(i / 20), 0.0});
    manager->SetHelperNodes(points);
    manager->SetHelperGraphRadius(1.5f);
    manager->RecalculateHelperGraph();
    std::atomic<bool> stop{false};
    std::vector<std::thread> previews;
    for (int t = 0; t < 2; ++t)
        previews.emplace_back(
            [&, t]
            {
                for (int k = 0; k < 200 && !stop; ++k)
                {
                    // The results are ignored: depending on the moment, the graph may be whole,
                    // rebuilt or empty. What counts is that the calls can overlap with the edits
                    // below.
                    manager->ComputeShortestPath({int64_t(t), int64_t(199 - k % 50)}, true);
                    manager->GetOnTheFlyTrace();
                }
            });
    for (int round = 0; round < 10; ++round)
    {
        // Rounds 2, 5 and 8 also clear the graph, which drops the nodes too. Setting them again at
        // the end of the round gives the next recalculation something to link.
        manager->RecalculateHelperGraph();
        if (round % 3 == 2)
            manager->ClearHelperGraph();
        manager->SetHelperNodes(points);
    }
    stop = true;
    // The threads use the manager and the flag by reference, so they must end before either goes
    // out of scope.
    for (auto& thread : previews)
        thread.join();
    // With the workers gone, the count returned must again match the entries stored.
    EXPECT_EQ(manager->RecalculateHelperGraph(), int64_t(manager->GetHelperGraphEdges().size()));
}

// --- Sholl -----------------------------------------------------------------------------------

class Sholl : public SkeletonStoreTest
{
protected:
    // A straight chain of four nodes one unit apart, the origin at its end.
    std::unique_ptr<SWCManager> Chain(int nodes = 4)
    {
        auto manager = Loaded();
        std::vector<int64_t> ids;
        for (int i = 0; i < nodes; ++i)
        {
            glm::vec3 p(float(i), 0.0f, 0.0f);
            ids.push_back(manager->InsertPoint(p, 1.0f, 3));
            // Each node becomes the child of the one before it; InsertEdge takes the child first.
            if (i > 0)
                manager->InsertEdge(ids[size_t(i)], ids[size_t(i) - 1]);
        }
        // With the origin at node 0, a node's distance from it is its x.
        manager->SetShollOrigin(ids.front());
        return manager;
    }
    std::string Analyse(SWCManager& manager, const std::string& units)
    {
        // The analysis returns a path without extension, relative to the documents folder, or an
        // empty string if nothing was written.
        const std::string base = manager.ComputeShollAnalysis(units, nullptr);
        EXPECT_FALSE(base.empty());
        return LvTest::ReadWholeFile(SB::FileSystem::GetAbsolutePath(base + ".csv", SB::Location::Documents));
    }
    LvTest::ScopedLumivoxRoot m_root;
};

TEST_F(Sholl, CountsCrossingsOfTheChainShellByShell)
{
    struct Case
    {
        float step;
        int shells;
        std::string units;
        std::string csv;
    };
    // A segment counts on the shells from its nearer end up to, but not including, its farther
    // end. With step 1, the segment from 1 to 2 counts on shell 1, the one from 2 to 3 on shell 2,
    // and shell 3 at the tip gets 0. With step 0.5, the segments count on shell 1, on 2 and 3, and
    // on 4 and 5: 5 in total.
    const Case cases[] = {
        {1.0f, 3, "um",
         "# Dendrite Length: 3.000000um\r\n# Total Intersections: 2\r\n"
         "Sphere Number, Radius (um), Intersection Count\r\n1, 1.00, 1\r\n2, 2.00, 1\r\n3, 3.00, 0\r\n"},
        {0.5f, 6, "",
         "# Dendrite Length: 3.000000\r\n# Total Intersections: 5\r\n"
         "Sphere Number, Radius (units), Intersection Count\r\n1, 0.50, 1\r\n2, 1.00, 1\r\n3, 1.50, 1\r\n"
         "4, 2.00, 1\r\n5, 2.50, 1\r\n6, 3.00, 0\r\n"},
        // Over 125 shells, and hidden shells: no step, so nothing is counted.
        {0.02f, 0, "um",
         "# Dendrite Length: 3.000000um\r\n# Total Intersections: 0\r\n"
         "Sphere Number, Radius (um), Intersection Count\r\n"},
        {0.0f, 0, "um",
         "# Dendrite Length: 3.000000um\r\n# Total Intersections: 0\r\n"
         "Sphere Number, Radius (um), Intersection Count\r\n"},
    };
    for (const Case& c : cases)
    {
        auto manager = Chain();
        manager->SetShollRadius(c.step);
        // 3 / 0.02 would be 150 shells, over the limit, so the count is 0. The file is still
        // written, with the length but no rows.
        EXPECT_EQ(manager->GetShollShellCount(), c.shells) << c.step;
        EXPECT_EQ(Analyse(*manager, c.units), c.csv) << c.step;
    }
    // 125 shells are allowed, 126 are not.
    auto manager = Chain();
    manager->SetShollRadius(3.0f / 125.0f);
    EXPECT_EQ(manager->GetShollShellCount(), 125);
    // 125.5 steps need a 126th shell. The step is then refused and the radius set back to 0, not
    // cut to the largest allowed.
    manager->SetShollRadius(3.0f / 125.5f);
    EXPECT_EQ(manager->GetShollShellCount(), 0);
    EXPECT_EQ(manager->GetShollRadius(), 0.0f);
}

TEST_F(Sholl, AnOriginOutsideEveryComponentWritesNothing)
{
    auto manager = Loaded();
    manager->SetShollRadius(1.0f);
    EXPECT_EQ(manager->GetShollShellCount(), 0);
    EXPECT_EQ(manager->GetShollOrigin().radius, 0.0f);
    // Without a component around the origin there is no length to report, so no file is named at
    // all, unlike the case of zero shells above.
    EXPECT_TRUE(manager->ComputeShollAnalysis("um", nullptr).empty());
    // No node has this id, since the skeleton is empty.
    manager->SetShollOrigin(42);
    EXPECT_TRUE(manager->ComputeShollAnalysis("um", nullptr).empty());
}

// A random tree: the rows equal a numpy count of the crossings.
TEST_F(Sholl, RandomTreeRowsEqualANumpyCount)
{
    auto manager = Loaded();
    std::mt19937 random(99);
    std::normal_distribution<float> step(0.0f, 1.5f);
    std::vector<glm::vec3> positions{glm::vec3(0.0f)};
    std::vector<int64_t> ids;
    glm::vec3 p0(0.0f);
    ids.push_back(manager->InsertPoint(p0, 1.0f, 3));
    std::ostringstream edges;
    for (int i = 1; i < 300; ++i)
    {
        // The parent is drawn from the nodes made so far, so the result is one connected tree
        // without cycles.
        std::uniform_int_distribution<int> parent(0, i - 1);
        const int from = parent(random);
        glm::vec3 p = positions[size_t(from)] + glm::vec3(step(random), step(random), step(random));
        positions.push_back(p);
        // The insertion gets a copy, so the line written below uses the same p that the list of
        // positions holds.
        glm::vec3 copy = p;
        ids.push_back(manager->InsertPoint(copy, 1.0f, 3));
        manager->InsertEdge(ids.back(), ids[size_t(from)]);
        // Nine significant digits carry a float through text unchanged, and the script reads the
        // values back as 32-bit floats.
        edges.precision(9);
        edges << positions[size_t(from)].x << " " << positions[size_t(from)].y << " " << positions[size_t(from)].z
              << " " << p.x << " " << p.y << " " << p.z << "\n";
    }
    // Node 0 lies at (0, 0, 0), which lets the script take the length of a position as its
    // distance from the origin.
    manager->SetShollOrigin(ids[0]);
    manager->SetShollRadius(1.0f);
    const int shells = manager->GetShollShellCount();
    // A tree with hardly any shells would make the comparison below say little.
    ASSERT_GT(shells, 3);
    const std::string csv = Analyse(*manager, "um");
    LvTest::WriteWholeFile(m_dir / "edges.txt", edges.str());
    // The ends are rounded up to shell numbers, the nearer one to at least 1, and shell k counts
    // when nearer <= k < farther. Ends at 0.4 and 2.3 give 1 and 3, so shells 1 and 2 count.
    const std::string script = R"(
import sys, numpy as np
e = np.loadtxt(sys.argv[1], dtype=np.float32)
a = np.ceil(np.linalg.norm(e[:, :3], axis=1) / np.float32(1.0))
b = np.ceil(np.linalg.norm(e[:, 3:], axis=1) / np.float32(1.0))
lo, hi = np.maximum(np.minimum(a, b), 1), np.maximum(a, b)
n = int(sys.argv[2])
print('# Total Intersections: %d' % int(np.sum(np.maximum(hi - lo, 0))))
for k in range(1, n + 1): print('%d, %.2f, %d' % (k, k, int(np.sum((lo <= k) & (k < hi)))))
)";
    std::string output;
    ASSERT_EQ(LvTest::RunPythonScript(m_dir.Path(), script, (m_dir / "edges.txt").string() + " " + std::to_string(shells),
                                      output),
              0)
        << output;
    // The script prints neither the length line nor the column header, so both are cut from the
    // file's text, and the carriage returns go as well. What remains must match character for
    // character.
    std::string got = csv.substr(csv.find("# Total"));
    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
    const std::string header = "Sphere Number, Radius (um), Intersection Count\n";
    got.replace(got.find(header), header.size(), "");
    EXPECT_EQ(got, output);
}

} // namespace
