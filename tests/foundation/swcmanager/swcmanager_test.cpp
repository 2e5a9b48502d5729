// The skeleton store on a real project store: ids, edits and what each writes, loading
// (order, units, migration, dangling edges), component labels through merges and splits,
// and a chain of a million nodes through load, labelling and export.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "foundation/swcmanager/componentcolors.h"
#include "projectfileio/coordinateframe.h"
#include "skeletontesting.h"

namespace
{

using LvTest::Text;

class SkeletonStore : public LvTest::SkeletonStoreTest
{
protected:
    // A node at (x, 0, 0) of radius 1 and type 3.
    int64_t Add(SWCManager& manager, float x)
    {
        glm::vec3 position(x, 0.0f, 0.0f);
        return manager.InsertPoint(position, 1.0f, 3);
    }
    // Members of the component of id.
    std::string Members(const SWCManager& manager, int64_t id)
    {
        const int64_t c = manager.GetComponentOf(id);
        return c == 0 ? "none" : Text(manager.GetComponentNodes().at(c));
    }
};

TEST_F(SkeletonStore, HandsOutIdsAfterTheLargestAndStoresEachEdit)
{
    auto manager = Loaded();
    EXPECT_EQ(Add(*manager, 0.0f), 0);
    EXPECT_EQ(Add(*manager, 1.0f), 1);
    manager->DeletePoint(1);
    EXPECT_EQ(Add(*manager, 2.0f), 1);
    manager->InsertEdge(1, 0);
    glm::vec3 moved(7.0f, 8.0f, 9.0f);
    manager->UpdatePosition(1, moved);
    manager->UpdateType(1, 5);
    // Unknown ids change nothing.
    manager->UpdateType(42, 1);
    manager->DeletePoint(42);
    const auto nodes = StoredNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes.at("1").x, 7.0);
    EXPECT_EQ(nodes.at("1").type, 5);
    EXPECT_TRUE(nodes.at("1").visited);
    EXPECT_EQ(StoredKeys("edge::"), std::vector<std::string>{"0-1"});

    // Demo mode keeps the change in memory only.
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    Add(*manager, 3.0f);
    manager->InsertEdge(2, 1);
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    EXPECT_EQ(manager->GetGraph().vertices.size(), 3u);
    EXPECT_EQ(StoredNodes().size(), 2u);
    EXPECT_EQ(StoredKeys("edge::").size(), 1u);
}

TEST_F(SkeletonStore, LinksMergeComponentsAndLoopControlRefusesACycle)
{
    auto manager = Loaded();
    for (int i = 0; i < 8; ++i)
        Add(*manager, float(i));
    // Two single nodes make one component: the parent first.
    manager->InsertEdge(1, 0);
    EXPECT_EQ(Members(*manager, 0), "0 1 ");
    manager->InsertEdge(2, 1);
    // A component of five: 3-4-5-6-7.
    for (int64_t i = 4; i <= 7; ++i)
        manager->InsertEdge(i, i - 1);
    const int64_t five = manager->GetComponentOf(3);
    // The three nodes move into the five's component, whichever end is the parent.
    manager->InsertEdge(3, 2);
    EXPECT_EQ(manager->GetComponentOf(0), five);
    EXPECT_EQ(Members(*manager, 0), "3 4 5 6 7 0 1 2 ");

    // With loop control a link inside one component is refused; without it, it is added.
    const size_t edges = manager->GetGraph().edges.size();
    ConfigManager::m_variables.SetBoolVariable("loopControl", true);
    SWCManager controlled;
    controlled.InjectDB(m_db);
    controlled.InsertEdge(7, 0);
    EXPECT_EQ(controlled.GetGraph().edges.size(), edges);
    EXPECT_EQ(StoredKeys("edge::").size(), edges);
    ConfigManager::m_variables.SetBoolVariable("loopControl", false);
    manager->InsertEdge(7, 0);
    EXPECT_EQ(manager->GetGraph().edges.size(), edges + 1);

    // Equal sizes: the child's component joins the parent's.
    SWCManager pairs;
    pairs.InjectDB(LvTest::OpenStore(m_dir / "pairs"));
    for (int i = 0; i < 4; ++i)
        Add(pairs, float(i));
    pairs.InsertEdge(1, 0);
    pairs.InsertEdge(3, 2);
    const int64_t parentComponent = pairs.GetComponentOf(0);
    pairs.InsertEdge(2, 1);
    EXPECT_EQ(pairs.GetComponentOf(3), parentComponent);
    // Links to unknown nodes or to the node itself are refused.
    pairs.InsertEdge(3, 99);
    pairs.InsertEdge(3, 3);
    EXPECT_EQ(pairs.GetGraph().edges.size(), 3u);
}

TEST_F(SkeletonStore, DeletingSplitsTheComponentAndRemovesExactlyItsRecords)
{
    auto manager = Loaded();
    // A star: centre 0 with arms 1, 2 and 3, and a leaf 4 below 3.
    for (int i = 0; i < 5; ++i)
        Add(*manager, float(i));
    for (int64_t arm : {1, 2, 3})
        manager->InsertEdge(arm, 0);
    manager->InsertEdge(4, 3);
    const int64_t old = manager->GetComponentOf(0);

    // A leaf: one node record and one edge record go.
    manager->DeletePoint(4);
    EXPECT_EQ(StoredNodes().size(), 4u);
    EXPECT_EQ(StoredKeys("edge::").size(), 3u);
    EXPECT_TRUE(manager->IsLeaf(3));

    manager->DeletePoint(0);
    const int64_t c1 = manager->GetComponentOf(1);
    const int64_t c2 = manager->GetComponentOf(2);
    const int64_t c3 = manager->GetComponentOf(3);
    EXPECT_NE(c1, c2);
    EXPECT_NE(c1, old);
    EXPECT_NE(c2, old);
    EXPECT_EQ(c3, old);
    EXPECT_EQ(Members(*manager, 1), "1 ");
    EXPECT_EQ(Members(*manager, 3), "3 ");
    EXPECT_EQ(manager->GetComponentOf(0), 0);
    EXPECT_TRUE(manager->GetEdgeVertexPairs().empty());
    EXPECT_TRUE(StoredKeys("edge::").empty());
    EXPECT_EQ(StoredNodes().size(), 3u);

    // The tables agree with a fresh load (ids of the lists, sorted by the load).
    auto reloaded = Loaded();
    EXPECT_EQ(reloaded->GetGraph().vertices.size(), manager->GetGraph().vertices.size());
}

TEST_F(SkeletonStore, LoadsInIdOrderScaledByTheVoxelSize)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f));
    {
        auto manager = Loaded();
        glm::vec3 position(10.0f, 4.0f, 6.0f);
        EXPECT_EQ(manager->InsertPoint(position, 1.0f, 2), 0);
    }
    const auto nodes = StoredNodes();
    EXPECT_EQ(nodes.at("0").x, 5.0);
    EXPECT_EQ(nodes.at("0").y, 2.0);
    EXPECT_EQ(nodes.at("0").z, 3.0);
    EXPECT_FLOAT_EQ(nodes.at("0").radius, 0.5f);

    for (int64_t id : {10, 11, 2})
    {
        SWCP::Vertex v(id, 1, double(id), 0.0, 0.0, 1.0f);
        v.visited = true;
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), v);
    }
    auto manager = Loaded();
    std::vector<int64_t> order;
    for (const SWCP::Vertex& v : manager->GetGraph().vertices)
    {
        order.push_back(v.id);
        EXPECT_FALSE(v.visited);
    }
    EXPECT_EQ(Text(order), "0 2 10 11 ");
    const SkeletonPoint first = manager->GetVertex(0);
    EXPECT_EQ(first.position, glm::vec3(10.0f, 4.0f, 6.0f));
    EXPECT_FLOAT_EQ(first.radius, 1.0f);
    EXPECT_EQ(manager->GetVertex(10).position, glm::vec3(20.0f, 0.0f, 0.0f));
    // An unknown id: a tiny radius at the origin.
    const SkeletonPoint unknown = manager->GetVertex(77);
    EXPECT_FLOAT_EQ(unknown.radius, 0.000001f);
    EXPECT_EQ(unknown.position, glm::vec3(0.0f));
    // Through the transform.
    manager->SetTransform(glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 2, 0),
                                    glm::vec4(1, 1, 1, 1)));
    EXPECT_EQ(manager->GetVertex(0).position, glm::vec3(21.0f, 9.0f, 13.0f));
}

// Keys sort as text; nodes load in the order of the numbers the keys end in, records under
// one number in key order: numbers without gaps (also below zero), with gaps, and one number
// under two keys. Each record is told by its x, its place in the list of keys.
TEST_F(SkeletonStore, LoadsNodesInTheOrderOfTheirKeyNumbers)
{
    struct Case
    {
        std::vector<std::string> keys;
        std::string loaded;
    };
    const Case cases[] = {
        {{"-3", "-2", "-1", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
         "-3 -2 -1 0 1 2 3 4 5 6 7 8 9 10 11 12 "},
        {{"2", "10", "11", "1000"}, "2 10 11 1000 "},
        {{"5", "05", "7"}, "05 5 7 "},
    };
    for (const Case& c : cases)
    {
        m_db.DeletePrefix("");
        for (size_t k = 0; k < c.keys.size(); ++k)
            m_db.SetValue(m_db.ScopedKey("swcVertices::" + c.keys[k]),
                          SWCP::Vertex(std::stoll(c.keys[k]), 1, double(k), 0, 0, 1));
        auto manager = Loaded();
        std::string loaded;
        for (const SWCP::Vertex& v : manager->GetGraph().vertices)
        {
            const std::string& key = c.keys.at(size_t(v.x));
            EXPECT_EQ(v.id, std::stoll(key));
            loaded += key + " ";
        }
        EXPECT_EQ(loaded, c.loaded);
    }
}

// A manager loaded again, after edits, holds what a new one loads, as does painting again.
TEST_F(SkeletonStore, ReloadingReplacesTheTablesOfEdits)
{
    for (int64_t id = 1; id <= 6; ++id)
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, 1, double(id), 0, 0, 1));
    for (const auto& [p, c] : {std::pair<int64_t, int64_t>{1, 2}, {2, 3}, {4, 5}})
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey({p, c})), SWCP::Edge(p, c));
    auto manager = Loaded();
    for (int round = 0; round < 3; ++round)
    {
        manager->InsertEdge(6, 3);
        manager->DeletePoint(2);
        glm::vec3 position(9.0f, 0.0f, 0.0f);
        manager->InsertEdge(manager->InsertPoint(position, 1.0f, 3), 5);
        manager->InjectDB(m_db);
        const auto fresh = Loaded();
        EXPECT_EQ(manager->GetAdjacency(), fresh->GetAdjacency());
        EXPECT_EQ(manager->GetComponentNodes(), fresh->GetComponentNodes());
        for (const SWCP::Vertex& v : fresh->GetGraph().vertices)
        {
            EXPECT_EQ(manager->GetComponentOf(v.id), fresh->GetComponentOf(v.id));
            EXPECT_EQ(manager->GetVertex(v.id).position, fresh->GetVertex(v.id).position);
        }
        manager->PaintAllComponents();
        EXPECT_EQ(manager->GetComponentNodes(), fresh->GetComponentNodes());
    }
    // The edits were stored: node 2 is gone, 6 hangs from 3 and the new nodes from 5.
    EXPECT_EQ(manager->GetGraph().vertices.size(), 8u);
    EXPECT_EQ(Text(manager->GetAdjacency().at(6)), "3 ");
}

TEST_F(SkeletonStore, MigratesOldRecordsOnceIntoStoreUnits)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f, 4.0f, 6.0f));
    SWCP::Vertex old(3, 2, 10.0, 20.0, 30.0, 8.0f);
    m_db.SetValue(m_db.ScopedKey("vertex::3"), old);
    auto manager = Loaded();
    EXPECT_TRUE(StoredKeys("vertex::").empty());
    const auto nodes = StoredNodes();
    ASSERT_EQ(nodes.count("3"), 1u);
    EXPECT_EQ(nodes.at("3").x, 5.0);
    EXPECT_EQ(nodes.at("3").y, 5.0);
    EXPECT_EQ(nodes.at("3").z, 5.0);
    EXPECT_FLOAT_EQ(nodes.at("3").radius, 2.0f);
    ASSERT_EQ(manager->GetGraph().vertices.size(), 1u);
    EXPECT_EQ(manager->GetGraph().vertices[0].x, 10.0);
    EXPECT_FLOAT_EQ(manager->GetGraph().vertices[0].radius, 8.0f);
}

TEST_F(SkeletonStore, AnEdgeToAMissingNodeStaysInTheListOnly)
{
    for (int64_t id : {1, 2})
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, 1, 0, 0, 0, 1));
    m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey({1, 2})), SWCP::Edge(1, 2));
    m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey({2, 9})), SWCP::Edge(2, 9));
    auto manager = Loaded();
    EXPECT_EQ(manager->GetGraph().edges.size(), 2u);
    EXPECT_EQ(manager->GetEdgeVertexPairs().size(), 1u);
    EXPECT_EQ(Text(manager->GetAdjacency().at(2)), "1 ");
    EXPECT_EQ(manager->GetComponentOf(9), 0);
}

TEST_F(SkeletonStore, DeletingKeepsTheDrawnEdgesOnTheirNodes)
{
    // A star 0-1, 0-2, 0-3 with a tail 3-4 and a dangling edge 4-9; each case deletes in turn
    // (the last node in the list, the first, a middle one) and the drawn edges must name, by
    // position, exactly the stored edges between nodes that are left.
    const std::vector<std::vector<int64_t>> cases = {{4}, {0}, {3, 1}, {2, 4, 0}};
    for (const std::vector<int64_t>& deletions : cases)
    {
        m_db.DeletePrefix("");
        for (int64_t id = 0; id <= 4; ++id)
            m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, 1, float(id), 0, 0, 1));
        for (const SWCP::Edge edge : {SWCP::Edge(0, 1), SWCP::Edge(0, 2), SWCP::Edge(0, 3), SWCP::Edge(3, 4),
                                      SWCP::Edge(4, 9)})
            m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey(edge)), edge);
        auto manager = Loaded();
        for (int64_t id : deletions)
            manager->DeletePoint(id);
        std::multiset<std::pair<int64_t, int64_t>> drawn;
        const auto& vertices = manager->GetGraph().vertices;
        for (const auto& [a, b] : manager->GetEdgeVertexPairs())
        {
            ASSERT_LT(size_t(std::max(a, b)), vertices.size());
            drawn.emplace(vertices[size_t(a)].id, vertices[size_t(b)].id);
        }
        std::multiset<std::pair<int64_t, int64_t>> stored;
        for (const SWCP::Edge& edge : manager->GetGraph().edges)
            if (manager->GetComponentOf(edge.idParent) != 0 && manager->GetComponentOf(edge.idChild) != 0)
                stored.emplace(edge.idParent, edge.idChild);
        EXPECT_EQ(drawn, stored) << "deleting " << Text(deletions);
        for (const auto& [id, neighbours] : manager->GetAdjacency())
        {
            EXPECT_FALSE(neighbours.empty()) << "node " << id << " after deleting " << Text(deletions);
            for (int64_t deleted : deletions)
                EXPECT_EQ(std::count(neighbours.begin(), neighbours.end(), deleted), 0);
        }
    }
}

// What a load builds beside the plain construction from the loaded lists: the drawn edges by
// position and each node's neighbours in edge order, for ids with and without gaps, with a
// node linked to itself and an edge to a node that is not there; every node in the list of the
// component it is labelled with.
TEST_F(SkeletonStore, LoadBuildsTheDrawnEdgesAndNeighboursInEdgeOrder)
{
    for (const std::vector<int64_t>& ids : {std::vector<int64_t>{3, 4, 5, 6, 7, 8}, {2, 10, 11, 40, 1000, 1001}})
    {
        m_db.DeletePrefix("");
        for (int64_t id : ids)
            m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, 1, float(id), 0, 0, 1));
        const std::pair<size_t, size_t> links[] = {{0, 1}, {0, 2}, {2, 3}, {3, 3}, {4, 1}, {0, 4}};
        for (const auto& [p, c] : links)
            m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey({ids[p], ids[c]})), SWCP::Edge(ids[p], ids[c]));
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey({ids[1], 99999})), SWCP::Edge(ids[1], 99999));
        auto manager = Loaded();

        const auto& vertices = manager->GetGraph().vertices;
        std::map<int64_t, int64_t> index;
        for (size_t i = 0; i < vertices.size(); ++i)
            index[vertices[i].id] = int64_t(i);
        std::vector<std::pair<int64_t, int64_t>> pairs;
        SWCManager::NodeTable<std::vector<int64_t>> adjacency;
        for (const SWCP::Edge& edge : manager->GetGraph().edges)
        {
            if (index.count(edge.idParent) == 0 || index.count(edge.idChild) == 0)
                continue;
            pairs.emplace_back(index[edge.idParent], index[edge.idChild]);
            adjacency[edge.idChild].push_back(edge.idParent);
            adjacency[edge.idParent].push_back(edge.idChild);
        }
        EXPECT_EQ(manager->GetGraph().edges.size(), 7u);
        EXPECT_EQ(manager->GetEdgeVertexPairs(), pairs) << Text(ids);
        EXPECT_EQ(manager->GetAdjacency(), adjacency) << Text(ids);
        size_t listed = 0;
        for (const auto& [c, members] : manager->GetComponentNodes())
            for (int64_t id : members)
            {
                EXPECT_EQ(manager->GetComponentOf(id), c) << id;
                ++listed;
            }
        EXPECT_EQ(listed, ids.size());
        // The chain 0-1-2-3-4 and the lone node 5.
        EXPECT_EQ(manager->GetComponentOf(ids[5]), 2);

        // Components and their member order as a plain depth-first pre-order walk over the
        // neighbour lists makes them, from each vertex in load order not yet reached.
        SWCManager::NodeTable<std::vector<int64_t>> components;
        std::set<int64_t> reached;
        for (const SWCP::Vertex& v : vertices)
        {
            if (!reached.insert(v.id).second)
                continue;
            std::vector<int64_t>& members = components[int64_t(components.size()) + 1];
            std::function<void(int64_t)> visit = [&](int64_t id)
            {
                members.push_back(id);
                for (int64_t n : adjacency[id])
                    if (reached.insert(n).second)
                        visit(n);
            };
            visit(v.id);
        }
        EXPECT_EQ(manager->GetComponentNodes(), components) << Text(ids);
    }
}

TEST_F(SkeletonStore, LabelsComponentsFromTheLowestIdAndCyclesThePalette)
{
    // Chains 5-6-7 and 1-2; then 256 single nodes.
    auto add = [this](int64_t id) { m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, 1, 0, 0, 0, 1)); };
    auto link = [this](int64_t p, int64_t c) { m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey({p, c})), SWCP::Edge(p, c)); };
    for (int64_t id : {1, 2, 5, 6, 7})
        add(id);
    link(6, 5);
    link(6, 7);
    link(1, 2);
    auto manager = Loaded();
    EXPECT_EQ(manager->GetComponentOf(2), 1);
    EXPECT_EQ(manager->GetComponentOf(7), 2);
    EXPECT_EQ(Text(manager->GetComponentNodes().at(2)), "5 6 7 ");
    const auto first = manager->GetComponentNodes();
    manager->PaintAllComponents();
    EXPECT_EQ(manager->GetComponentNodes(), first);

    for (int64_t id = 100; id < 354; ++id)
        add(id);
    manager = Loaded();
    // Components 1 and 2 are the chains; node 353 is the 256th component.
    EXPECT_EQ(manager->GetComponentOf(353), 256);
    EXPECT_EQ(manager->GetColorByComponent(353), glm::vec3(255.0f, 0.0f, 182.0f));
    EXPECT_EQ(manager->GetColorByComponent(99999), glm::vec3(255.0f));
}

TEST_F(SkeletonStore, DeletingANodeDropsItsSectionMapping)
{
    for (int64_t id : {1, 10})
    {
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, 1, 0, 0, 0, 1));
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::SectionMappingKey(id, 4)),
                      SkeletonRecords::SectionMapping{id, 4});
    }
    auto manager = Loaded();
    EXPECT_EQ(manager->GetSectionMapping().size(), 2u);
    manager->DeletePoint(1);
    EXPECT_EQ(StoredKeys("sectionMapping::"), std::vector<std::string>{"10-4"});
    EXPECT_EQ(manager->GetSectionMapping().count(1), 0u);
}

TEST_F(SkeletonStore, AMillionNodeChainLoadsLabelsAndExports)
{
    // A chain walked one node deeper per node: a recursive walk would need a million frames.
    constexpr int Count = 1000000;
    {
        std::ofstream file(m_dir / "chain.swc", std::ios::binary);
        std::string text;
        for (int i = 1; i <= Count; ++i)
            text += std::to_string(i) + " 3 " + std::to_string(i) + " 0 0 1 " + std::to_string(i == 1 ? -1 : i - 1) + "\n";
        file << text;
    }
    ProjectIO::CoordinateFrame frame;
    {
        SWCManager importer;
        importer.InjectDB(m_db);
        ASSERT_TRUE(importer.IngestSWCs({m_dir / "chain.swc"}, "chain", frame));
    }
    auto manager = Loaded();
    ASSERT_EQ(manager->GetGraph().vertices.size(), size_t(Count));
    EXPECT_EQ(manager->GetComponentNodes().size(), 1u);
    EXPECT_EQ(manager->GetComponentNodes().at(1).size(), size_t(Count));
    ASSERT_TRUE(manager->DumpSWC(m_dir / "out.swc", frame, "chain"));
    std::ifstream out(m_dir / "out00000.swc");
    std::string line;
    std::string last;
    int rows = 0;
    while (std::getline(out, line))
        if (!line.empty() && line[0] != '#')
        {
            ++rows;
            last = line;
        }
    EXPECT_EQ(rows, Count);
    // Positions as the shortest text that reads back as the float: 1e+06.
    EXPECT_EQ(last, "1000000 3 1e+06 0 0 1 999999");
    // The middle node's deletion splits the chain into two labelled halves.
    manager->DeletePoint(Count / 2);
    EXPECT_NE(manager->GetComponentOf(1), manager->GetComponentOf(Count));
    EXPECT_EQ(manager->GetComponentNodes().at(manager->GetComponentOf(1)).size(), size_t(Count / 2 - 1));
}

} // namespace
