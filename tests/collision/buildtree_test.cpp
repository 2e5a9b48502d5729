#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "collision/buildtree.h"
#include "meshgen.h"

using namespace Collision;
using CollisionTest::MeshTree;
using CollisionTest::SourceOf;
using CollisionTest::TestMesh;

namespace
{

// Leaves in tree order (positive first), each leaf's run.
void CollectLeaves(const BuildTreeNode& node, std::vector<std::vector<uint32_t>>& leaves)
{
    if (node.IsLeaf())
    {
        leaves.emplace_back(node.triangles, node.triangles + node.triangleCount);
        return;
    }
    EXPECT_EQ(node.Positive()->triangles, node.triangles);
    EXPECT_EQ(node.Positive()->triangleCount + node.Negative()->triangleCount, node.triangleCount);
    CollectLeaves(*node.Positive(), leaves);
    CollectLeaves(*node.Negative(), leaves);
}

// Every vertex of every triangle below a node lies inside the node's box.
void ExpectBoxesHoldTriangles(const BuildTreeNode& node, const TestMesh& mesh)
{
    for (uint32_t i = 0; i < node.triangleCount; ++i)
        for (int k = 0; k < 3; ++k)
        {
            const glm::vec3 p = mesh.Vertex(mesh.indices[3 * node.triangles[i] + k]);
            for (int axis = 0; axis < 3; ++axis)
            {
                EXPECT_GE(p[axis], node.box.centre[axis] - node.box.extents[axis]);
                EXPECT_LE(p[axis], node.box.centre[axis] + node.box.extents[axis]);
            }
        }
    if (!node.IsLeaf())
    {
        ExpectBoxesHoldTriangles(*node.Positive(), mesh);
        ExpectBoxesHoldTriangles(*node.Negative(), mesh);
    }
}

// Every partition rule, alone and at the vertex mean.
const uint32_t kRules[] = {SPLIT_WIDEST_AXIS,
                           SPLIT_SPREAD_AXIS,
                           SPLIT_FIRST_VALID_AXIS,
                           SPLIT_EVEN_AXIS,
                           SPLIT_HALF_LIST,
                           SPLIT_WIDEST_AXIS | SPLIT_AT_VERTEX_MEAN,
                           SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN,
                           SPLIT_FIRST_VALID_AXIS | SPLIT_AT_VERTEX_MEAN,
                           SPLIT_EVEN_AXIS | SPLIT_AT_VERTEX_MEAN};

// Nothrow array allocations on this thread (the form the build tree takes its memory in) all
// fail once this many more have been made; below zero none fails.
thread_local int t_arraysBeforeFailure = -1;

} // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (t_arraysBeforeFailure == 0)
        return nullptr;
    if (t_arraysBeforeFailure > 0)
        --t_arraysBeforeFailure;
    try
    {
        return ::operator new[](size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

TEST(TriangleSource, ValidityAndArrays)
{
    TriangleSource source;
    EXPECT_FALSE(source.IsValid());
    const uint32_t indices[3] = {0, 1, 2};
    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_FALSE(source.SetArrays(nullptr, vertices));
    EXPECT_EQ(source.vertices, nullptr);
    EXPECT_FALSE(source.SetArrays(indices, nullptr));
    EXPECT_EQ(source.triangleIndices, nullptr);
    EXPECT_TRUE(source.SetArrays(indices, vertices));
    EXPECT_FALSE(source.IsValid());
    source.triangleCount = 1;
    source.vertexCount = 3;
    EXPECT_TRUE(source.IsValid());

    const float* v[3];
    uint32_t fetched[3];
    float scratch[3][3];
    source.FetchTriangleWithIndices(v, fetched, 0, scratch);
    EXPECT_EQ(v[0], &vertices[0]);
    EXPECT_EQ(v[1], &vertices[3]);
    EXPECT_EQ(v[2], &vertices[6]);
    EXPECT_EQ(fetched[2], 2u);
}

TEST(BuildTree, RefusesMissingBuilderAndZeroTriangles)
{
    BuildTree tree;
    EXPECT_FALSE(tree.Build(nullptr));
    TestMesh mesh = CollisionTest::Cube();
    TriangleSource source = SourceOf(mesh);
    TriangleTreeBuilder builder(1, 0x22, 0, &source);
    EXPECT_FALSE(tree.Build(&builder));
}

TEST(BuildTree, OneTriangleIsALeaf)
{
    TestMesh mesh = CollisionTest::Duplicates(1);
    MeshTree built(mesh, 1, 0x22, 1);
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    EXPECT_EQ(tree.NodeCount(), 1u);
    EXPECT_TRUE(tree.Root().IsLeaf());
    EXPECT_TRUE(tree.IsComplete());
    EXPECT_EQ(tree.Root().box.centre, glm::vec3(0.5f, 0.5f, 0.0f));
    EXPECT_EQ(tree.Root().box.extents, glm::vec3(0.5f, 0.5f, 0.0f));
}

TEST(BuildTree, TwoTrianglesPutTheGreaterCentroidFirst)
{
    // Triangle 0 lies at smaller x than triangle 1: the spread axis is x and triangle 1 goes
    // to the positive child.
    TestMesh apart;
    apart.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    apart.AddTriangle({5, 0, 0}, {6, 0, 0}, {5, 1, 0});
    MeshTree built(apart, 1, 0x22, 2);
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    TreeBuilder& builder = built.builder;
    EXPECT_EQ(tree.NodeCount(), 3u);
    EXPECT_EQ(builder.invalidSplitCounter, 0u);
    EXPECT_EQ(tree.Root().Positive()->triangles[0], 1u);
    EXPECT_EQ(tree.Root().Negative()->triangles[0], 0u);

    // Coinciding centroids: the degenerate rule gives the first triangle to the positive child.
    const TestMesh twins = CollisionTest::Duplicates(2);
    MeshTree same(twins);
    ASSERT_TRUE(same.built);
    EXPECT_EQ(same.tree.NodeCount(), 3u);
    EXPECT_EQ(same.builder.invalidSplitCounter, 1u);
    EXPECT_EQ(same.tree.Root().Positive()->triangles[0], 0u);
}

TEST(BuildTree, IdenticalTrianglesAreCutInHalves)
{
    TestMesh mesh = CollisionTest::Duplicates(9);
    MeshTree built(mesh, 1, 0x22, 9);
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    TreeBuilder& builder = built.builder;
    EXPECT_TRUE(tree.IsComplete());
    EXPECT_EQ(tree.NodeCount(), 17u);
    EXPECT_EQ(builder.invalidSplitCounter, 8u); // every internal node
    EXPECT_EQ(tree.Root().Positive()->triangleCount, 4u);
    EXPECT_EQ(tree.Root().Negative()->triangleCount, 5u);
}

TEST(BuildTree, LeafLimitAboveOneLeavesRuns)
{
    TestMesh mesh = CollisionTest::RandomSoup(64, 7);
    MeshTree built(mesh, 4, SPLIT_SPREAD_AXIS, 64);
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    EXPECT_FALSE(tree.IsComplete());
    std::vector<std::vector<uint32_t>> leaves;
    CollectLeaves(tree.Root(), leaves);
    EXPECT_TRUE(std::any_of(leaves.begin(), leaves.end(), [](const auto& run) { return run.size() > 1; }));
    for (const auto& run : leaves)
        EXPECT_LE(run.size(), 4u);
    ExpectBoxesHoldTriangles(tree.Root(), mesh);
}

TEST(BuildTree, EveryRuleGivesACompleteTree)
{
    const TestMesh meshes[] = {CollisionTest::RandomSoup(300, 3), CollisionTest::Icosphere(2),
                               CollisionTest::FlatGrid(6, 0.5f), CollisionTest::Duplicates(5)};
    for (const TestMesh& mesh : meshes)
        for (uint32_t rule : kRules)
        {
            SCOPED_TRACE(rule);
            TriangleSource source = SourceOf(mesh);
            TriangleTreeBuilder builder(1, rule, mesh.TriangleCount(), &source);
            BuildTree tree;
            ASSERT_TRUE(tree.Build(&builder));
            EXPECT_TRUE(tree.IsComplete());
            std::vector<std::vector<uint32_t>> leaves;
            CollectLeaves(tree.Root(), leaves);
            std::vector<uint32_t> seen;
            for (const auto& run : leaves)
            {
                ASSERT_EQ(run.size(), 1u);
                seen.push_back(run[0]);
            }
            std::sort(seen.begin(), seen.end());
            for (uint32_t i = 0; i < seen.size(); ++i)
                EXPECT_EQ(seen[i], i);
            EXPECT_EQ(seen.size(), mesh.TriangleCount());
            ExpectBoxesHoldTriangles(tree.Root(), mesh);
        }
}

TEST(BuildTree, RulesChooseTheirAxis)
{
    // Four triangles with centroids x = 0, 1, 2, 9 (all y = z = 0.33 apart from a wide
    // triangle 3 spanning y): the widest box extent is y, the largest centroid spread is x.
    TestMesh mesh;
    mesh.AddTriangle({-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 1, 0});  // centroid x 0
    mesh.AddTriangle({0.5f, 0, 0}, {1.5f, 0, 0}, {1, 1, 0});   // x 1
    mesh.AddTriangle({1.5f, 0, 0}, {2.5f, 0, 0}, {2, 1, 0});   // x 2
    mesh.AddTriangle({8.5f, -40, 0}, {9.5f, 40, 0}, {9, 1, 0}); // x 9, spans y -40 ... 40
    TriangleSource source = SourceOf(mesh);
    auto firstSplit = [&](uint32_t rule) {
        TriangleTreeBuilder builder(1, rule, 4, &source);
        BuildTree tree;
        EXPECT_TRUE(tree.Build(&builder));
        const BuildTreeNode& positive = *tree.Root().Positive();
        std::vector<uint32_t> run(positive.triangles, positive.triangles + positive.triangleCount);
        std::sort(run.begin(), run.end());
        return run;
    };
    // Widest axis y (extent 40), box centre y 0.5: centroids y are 0.33 (0, 1, 2) and 0.33
    // (3): none above 0.5, degenerate, halves in the original order.
    EXPECT_EQ(firstSplit(SPLIT_WIDEST_AXIS), (std::vector<uint32_t>{0, 1}));
    // Spread axis x, box centre x 4.5: only triangle 3 above.
    EXPECT_EQ(firstSplit(SPLIT_SPREAD_AXIS), (std::vector<uint32_t>{3}));
    // Vertex mean on x: (0+1+2+9) x 3 / 12 = 3: only triangle 3 above.
    EXPECT_EQ(firstSplit(SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN), (std::vector<uint32_t>{3}));
    // First valid axis: y is widest but does not divide; x does.
    EXPECT_EQ(firstSplit(SPLIT_FIRST_VALID_AXIS), (std::vector<uint32_t>{3}));
    // Even axis: x gives 1 of 4, y 0 of 4, z 0 of 4: x is the most even.
    EXPECT_EQ(firstSplit(SPLIT_EVEN_AXIS), (std::vector<uint32_t>{3}));
    EXPECT_EQ(firstSplit(SPLIT_EVEN_AXIS | SPLIT_AT_VERTEX_MEAN), (std::vector<uint32_t>{3}));
    // Half list: the first two of the run, without geometry.
    EXPECT_EQ(firstSplit(SPLIT_HALF_LIST), (std::vector<uint32_t>{0, 1}));
}

TEST(BuildTree, RulesWithoutAPartitionBitFail)
{
    TestMesh mesh = CollisionTest::Cube();
    TriangleSource source = SourceOf(mesh);
    TriangleTreeBuilder builder(1, SPLIT_AT_VERTEX_MEAN, mesh.TriangleCount(), &source);
    BuildTree tree;
    EXPECT_FALSE(tree.Build(&builder));
    EXPECT_TRUE(tree.Root().IsLeaf());
    EXPECT_FALSE(tree.IsComplete());
}

TEST(BuildTree, MemoryRunningOutFailsTheBuild)
{
    // The build's arrays in the order it takes them: the index list, then with leaf limit 1
    // the node pool and the subdivision's triangle records (without which it subdivides
    // through the builder and gives the same tree), else one allocation per child pair.
    struct Case
    {
        uint32_t leafLimit;
        int arraysBeforeFailure;
        bool built;
    };
    const Case cases[] = {{1, 0, false}, {1, 1, false}, {1, 2, true},
                          {4, 0, false}, {4, 1, false}, {4, 6, false}};
    const TestMesh mesh = CollisionTest::RandomSoup(64, 7);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "leaf limit " << test.leafLimit << ", failing after "
                                        << test.arraysBeforeFailure);
        const MeshTree reference(mesh, test.leafLimit);
        ASSERT_TRUE(reference.built);
        const std::vector<uint32_t> referenceList(reference.tree.IndexList(), reference.tree.IndexList() + 64);

        TriangleSource source = SourceOf(mesh);
        TriangleTreeBuilder builder(test.leafLimit, 0x22, mesh.TriangleCount(), &source);
        BuildTree tree;
        t_arraysBeforeFailure = test.arraysBeforeFailure;
        const bool built = tree.Build(&builder);
        t_arraysBeforeFailure = -1;
        EXPECT_EQ(built, test.built);
        if (built)
        {
            EXPECT_EQ(tree.NodeCount(), reference.tree.NodeCount());
            EXPECT_EQ(std::vector<uint32_t>(tree.IndexList(), tree.IndexList() + 64), referenceList);
        }
        else
        {
            // Nothing half built is left behind.
            EXPECT_EQ(tree.NodeCount(), 0u);
            EXPECT_EQ(tree.IndexList(), nullptr);
            EXPECT_TRUE(tree.Root().IsLeaf());
        }
        // The same tree builds again once memory is there.
        ASSERT_TRUE(tree.Build(&builder));
        EXPECT_EQ(tree.NodeCount(), reference.tree.NodeCount());
        EXPECT_EQ(std::vector<uint32_t>(tree.IndexList(), tree.IndexList() + 64), referenceList);
    }
}

TEST(BuildTree, DeepTreesBuildWithoutRecursion)
{
    // Centroids x = -2^i: the vertex mean keeps all but the lowest triangle above it, so
    // each split peels one triangle off and the tree is as deep as the float range allows.
    TestMesh mesh;
    for (int i = 0; i < 120; ++i)
    {
        const float x = -std::ldexp(1.0f, i);
        mesh.AddTriangle({x, 0, 0}, {x, 1, 0}, {x, 0, 1});
    }
    MeshTree built(mesh, 1, SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN, mesh.TriangleCount());
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    EXPECT_TRUE(tree.IsComplete());
    ExpectBoxesHoldTriangles(tree.Root(), mesh);
}

TEST(BuildTree, TreesKeepTheirShape)
{
    // Per mesh, one fingerprint over its trees of every rule (leaf limit 1) and of two rules
    // with leaf limit 4: every node's box to the bit, its run and the final index list. The
    // values were taken from the straightforward subdivision; a faster one must match them.
    const std::pair<uint32_t, uint32_t> runs[] = {{4, SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN}, {4, SPLIT_WIDEST_AXIS}};
    const std::map<std::string, uint64_t> expected = {
        {"soup", 0xccd501d4e8840123}, {"plane", 0x1cb3bc013ba78b65}, {"grid", 0xe6982a9e6b88a4c3},
        {"duplicates", 0x42800cbea38e5dad}, {"one triangle", 0xda8df488f89229bb},
        {"far from the origin", 0x859b31467cb1502c}, {"icosphere", 0x346ab9a614e9cd4a},
        {"signed zeros", 0x7a436a475e220f58}, {"not a number", 0x5bf0ddbbbee8b715}, {"chain", 0x4140e0ae6dbeb772},
        {"ripples", 0x9b5cb722629d5871}};
    for (const CollisionTest::NamedMesh& named : CollisionTest::FingerprintMeshes())
    {
        CollisionTest::Fingerprint print;
        auto add = [&](uint32_t leafLimit, uint32_t rule) {
            MeshTree built(named.mesh, leafLimit, rule);
            print.Add(built.built);
            print.Add(built.tree.NodeCount());
            print.Add(built.builder.invalidSplitCounter);
            const uint32_t* list = built.tree.IndexList();
            for (uint32_t i = 0; i < named.mesh.TriangleCount(); ++i)
                print.Add(list[i]);
            std::vector<const BuildTreeNode*> pending{&built.tree.Root()};
            while (!pending.empty())
            {
                const BuildTreeNode* node = pending.back();
                pending.pop_back();
                print.Add(node->box.centre);
                print.Add(node->box.extents);
                print.Add(uint32_t(node->triangles - list));
                print.Add(node->triangleCount);
                print.Add(node->IsLeaf());
                if (!node->IsLeaf())
                {
                    pending.push_back(node->Negative());
                    pending.push_back(node->Positive());
                }
            }
        };
        for (uint32_t rule : kRules)
            add(1, rule);
        for (const auto& [leafLimit, rule] : runs)
            add(leafLimit, rule);
        const auto found = expected.find(named.name);
        EXPECT_TRUE(found != expected.end() && found->second == print.value) << named.name << ": " << print.Hex();
    }
}
