/*
 * Tests the four flat trees made from a build tree: full or paired nodes, with float or quantised
 * boxes. Mostly a mesh goes through a build tree or a whole model, BuildFrom flattens the result,
 * and the node array is read back for counts, links and boxes. Other tests carry on from there,
 * refitting after the vertices move or writing the tree to bytes and restoring it. Nodes link to
 * each other by address, with the low bit set for a triangle, so links are turned into ids before
 * they enter a fingerprint.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collision/buildtree.h"
#include "collision/compacttree.h"
#include "meshgen.h"

using namespace Collision;
using CollisionTest::MeshModel;
using CollisionTest::TestMesh;
using CollisionTest::TreeKind;

namespace
{

// State handed through Visit's user pointer: the addresses seen so far and the count at which
// Record stops asking to go deeper. The default limit is out of reach, so a plain Visited walks
// the whole tree.
struct Visited
{
    std::vector<const void*> nodes;
    size_t stopAfter = SIZE_MAX;
};

// Callback for Visit; returning false declines to descend below this node. The node is stored
// before the count is compared, so with stopAfter 1 the first node is recorded and then 1 < 1
// declines.
bool Record(const void* node, void* user)
{
    auto& visited = *static_cast<Visited*>(user);
    visited.nodes.push_back(node);
    return visited.nodes.size() < visited.stopAfter;
}

// Real bounds of every node of a float tree, by id, and the dequantised bounds of the
// quantised tree of the same layout.
template <class FloatTree, class QuantizedTree>
void ExpectQuantizedBoxesContainRealOnes(const FloatTree& real, const QuantizedTree& quantized)
{
    // Boxes are paired by index, which needs two trees of the same layout from the same build
    // tree. The assertion returns from this helper before an index could run past the shorter
    // array.
    ASSERT_EQ(real.GetNodeCount(), quantized.GetNodeCount());
    const glm::vec3 cf = quantized.GetCentreFactors(), ef = quantized.GetExtentsFactors();
    for (uint32_t i = 0; i < real.GetNodeCount(); ++i)
    {
        const auto& r = real.GetNodes()[i];
        const auto& q = quantized.GetNodes()[i];
        for (int axis = 0; axis < 3; ++axis)
        {
            // A stored integer times its axis factor gives the real value: centre 100 with factor
            // 0.5 is 50, extents 10 with factor 0.25 is 2.5, so the box runs from 47.5 to 52.5.
            const float qc = float(q.centre[axis]) * cf[axis];
            const float qe = float(q.extents[axis]) * ef[axis];
            // The comparison is one-sided and has no tolerance: a quantised box may be larger than
            // the real one, but one smaller by a single rounding step could make a query miss a
            // triangle.
            EXPECT_LE(qc - qe, r.centre[axis] - r.extents[axis]) << "node " << i << " axis " << axis;
            EXPECT_GE(qc + qe, r.centre[axis] + r.extents[axis]) << "node " << i << " axis " << axis;
        }
    }
}

} // namespace

TEST(CompactTree, NodeCountsAndBytesOfEachKind)
{
    const TestMesh mesh = CollisionTest::RandomSoup(100, 11);
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        SCOPED_TRACE(kind.name);
        MeshModel built(mesh, kind);
        ASSERT_TRUE(built.built);
        const CompactTree* tree = built.model.GetCompactTree();
        ASSERT_NE(tree, nullptr);
        // 100 triangles need 99 internal nodes. The full kinds store the leaves too, 100 + 99 =
        // 199, while the paired kinds keep each leaf as a reference inside its parent.
        const uint32_t nodes = kind.paired ? 99 : 199;
        EXPECT_EQ(tree->GetNodeCount(), nodes);
        const size_t nodeSize = kind.quantized ? (kind.paired ? sizeof(QuantizedPairedBoxNode) : sizeof(QuantizedFullBoxNode))
                                               : (kind.paired ? sizeof(PairedBoxNode) : sizeof(FullBoxNode));
        // The model's figure covers the node array alone. With 8-byte references a quantised
        // paired node takes 16 + 16 = 32 bytes, so 99 of them make 3168.
        EXPECT_EQ(built.model.MemoryBytes(), nodes * nodeSize);
        Visited visited;
        EXPECT_TRUE(tree->Visit(&Record, &visited));
        EXPECT_EQ(visited.nodes.size(), nodes);
        EXPECT_FALSE(tree->Visit(nullptr, nullptr));
    }
    // The quantised paired node is six 16-bit values and two references (aligned).
    EXPECT_EQ(sizeof(QuantizedPairedBoxNode), 16 + 2 * sizeof(uintptr_t));
}

// Two triangles are the smallest mesh with a tree, so every reference can be checked by hand.
TEST(CompactTree, TwoTriangles)
{
    TestMesh mesh;
    mesh.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh.AddTriangle({5, 0, 0}, {6, 0, 0}, {5, 1, 0});
    MeshModel paired(mesh, CollisionTest::kTreeKinds[1]);
    // The cast is unchecked and relies on entry 1 of kTreeKinds being the paired float kind;
    // reordering that table breaks the casts in this file.
    const auto& pairedTree = *static_cast<const PairedBoxTree*>(paired.model.GetCompactTree());
    ASSERT_EQ(pairedTree.GetNodeCount(), 1u);
    // A side holding a triangle is stored as 2 x index + 1, so triangle 1 reads 3 and triangle 0
    // reads 1. The set low bit tells it from a child's address, which is even because nodes are
    // aligned.
    EXPECT_EQ(pairedTree.GetNodes()[0].positive, 2u * 1 + 1); // triangle 1, the greater x
    EXPECT_EQ(pairedTree.GetNodes()[0].negative, 2u * 0 + 1);

    MeshModel full(mesh, CollisionTest::kTreeKinds[0]);
    const auto& fullTree = *static_cast<const FullBoxTree*>(full.model.GetCompactTree());
    ASSERT_EQ(fullTree.GetNodeCount(), 3u);
    const FullBoxNode* nodes = fullTree.GetNodes();
    // A full node has one reference for two children, which works because siblings lie next to
    // each other: the positive child at the address, the negative one right after it.
    EXPECT_EQ(nodes[0].reference, reinterpret_cast<uintptr_t>(&nodes[1]));
    EXPECT_EQ(nodes[1].reference, 3u);
    EXPECT_EQ(nodes[2].reference, 1u);
    // The vertices span x 0 to 6 and y 0 to 1 at z 0, which puts the root's centre at (3, 0.5, 0).
    EXPECT_EQ(nodes[0].centre, glm::vec3(3.0f, 0.5f, 0.0f));
}

TEST(CompactTree, ChildrenHaveHigherIdsAndVisitStopsDescending)
{
    const TestMesh mesh = CollisionTest::Icosphere(2);
    MeshModel built(mesh, CollisionTest::kTreeKinds[3]);
    const auto& tree = *static_cast<const QuantizedPairedBoxTree*>(built.model.GetCompactTree());
    const QuantizedPairedBoxNode* nodes = tree.GetNodes();
    // Counts how many sides name each node. Exactly one for each node but the root, together with
    // children always having the higher id, rules out shared nodes and cycles. It also means that
    // a pass from the last node to the first meets children before their parents.
    std::vector<int> parents(tree.GetNodeCount(), 0);
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        for (uintptr_t side : {nodes[i].positive, nodes[i].negative})
            if ((side & 1) == 0)
            {
                // Subtracting the start of the array turns the child's address into its id.
                const auto child = reinterpret_cast<const QuantizedPairedBoxNode*>(side) - nodes;
                EXPECT_GT(child, int64_t(i));
                ++parents[child];
            }
    for (uint32_t i = 1; i < tree.GetNodeCount(); ++i)
        EXPECT_EQ(parents[i], 1);
    // Declining to descend at the root visits the root alone.
    Visited visited;
    visited.stopAfter = 1;
    // Declining to descend is not a failure, so Visit still returns true.
    EXPECT_TRUE(tree.Visit(&Record, &visited));
    EXPECT_EQ(visited.nodes.size(), 1u);
    EXPECT_EQ(visited.nodes[0], &nodes[0]);
}

TEST(CompactTree, RefusesIncompleteTrees)
{
    const TestMesh mesh = CollisionTest::RandomSoup(40, 5);
    // Leaf limit 3 leaves runs of several triangles in the leaves. A flat leaf reference has room
    // for one triangle index, so no kind can represent such a tree.
    CollisionTest::MeshTree built(mesh, 3, SPLIT_SPREAD_AXIS);
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    ASSERT_FALSE(tree.IsComplete());
    FullBoxTree full;
    PairedBoxTree paired;
    QuantizedFullBoxTree quantizedFull;
    QuantizedPairedBoxTree quantizedPaired;
    for (CompactTree* kind : std::initializer_list<CompactTree*>{&full, &paired, &quantizedFull, &quantizedPaired})
    {
        EXPECT_FALSE(kind->BuildFrom(&tree));
        EXPECT_FALSE(kind->BuildFrom(nullptr));
    }
}

TEST(CompactTree, QuantizedBoxesContainTheRealBoxes)
{
    // Ordinary meshes, a small mesh far from the origin, and meshes flat on one axis (every
    // extent on that axis 0) at heights where the truncated centre falls off the plane.
    const TestMesh meshes[] = {
        CollisionTest::RandomSoup(2000, 1),
        CollisionTest::Icosphere(3, 50.0f),
        CollisionTest::RandomSoup(500, 2, 0.001f, glm::vec3(1000.0f, -2000.0f, 5.0f)),
        CollisionTest::RandomSoup(300, 9, 1e-4f, glm::vec3(3.0f, 0.0f, 0.0f)),
        CollisionTest::FlatGrid(12, 0.3f),
        CollisionTest::FlatGrid(12, 1.3f),
        CollisionTest::FlatGrid(12, -7.77f, 0.37f),
        CollisionTest::FlatGrid(5, 123.456f),
        CollisionTest::FlatGrid(5, 0.0f),
    };
    for (const TestMesh& mesh : meshes)
    {
        // One build tree feeds all four kinds, so node i of a float tree and node i of the
        // quantised tree with the same layout describe the same box.
        CollisionTest::MeshTree built(mesh);
        ASSERT_TRUE(built.built);
        const BuildTree& tree = built.tree;
        FullBoxTree full;
        PairedBoxTree paired;
        QuantizedFullBoxTree quantizedFull;
        QuantizedPairedBoxTree quantizedPaired;
        ASSERT_TRUE(full.BuildFrom(&tree));
        ASSERT_TRUE(paired.BuildFrom(&tree));
        ASSERT_TRUE(quantizedFull.BuildFrom(&tree));
        ASSERT_TRUE(quantizedPaired.BuildFrom(&tree));
        ExpectQuantizedBoxesContainRealOnes(full, quantizedFull);
        ExpectQuantizedBoxesContainRealOnes(paired, quantizedPaired);
        // On a flat axis every real extent is 0, yet the truncated centre may miss the plane, so
        // the extents need a nonzero factor to widen the box over the gap. A zero factor is
        // accepted only where the centre factor is 0 too, as every centre then decodes to exactly
        // 0.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_TRUE(quantizedPaired.GetExtentsFactors()[axis] != 0.0f ||
                        quantizedPaired.GetCentreFactors()[axis] == 0.0f);
    }
}

// Splits every run down to single triangles with a leaf limit above 1, so that the complete
// tree it gives takes each child pair from an allocation of its own instead of the node pool.
class UnpooledBuilder final : public TreeBuilder
{
public:
    // The base gets leaf limit 2, which keeps the build off the node pool, while inner_ gets limit
    // 1 and the same rules. Reading splitRules here is fine because a base is constructed before
    // the members. The source is passed on as a pointer, so it has to outlive the build.
    UnpooledBuilder(uint32_t count, const TriangleSource* source)
        : TreeBuilder(2, SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN, count), inner_(1, splitRules, count, source)
    {
    }
    // This and the other geometric queries go to inner_, so both builds see the same boxes, split
    // values and centroids and cut their runs in the same places.
    bool BoundsOf(const uint32_t* run, uint32_t count, Box& box) const override { return inner_.BoundsOf(run, count, box); }
    float SplitValueFor(const uint32_t* run, uint32_t count, const Box& box, int axis) const override
    {
        return inner_.SplitValueFor(run, count, box, axis);
    }
    float SplitValueOf(uint32_t triangle, int axis) const override { return inner_.SplitValueOf(triangle, axis); }
    glm::vec3 CentroidOf(uint32_t triangle, glm::vec3& centroid) const override
    {
        return inner_.CentroidOf(triangle, centroid);
    }
    // Goes by the count alone and ignores the limit of 2 given to the base: a run of two is still
    // split, which leaves one triangle in each leaf and makes the tree complete.
    bool ShouldSplit(const uint32_t*, uint32_t count, const Box&) const override { return count > 1; }

private:
    // Answers geometric queries only; it is never given to a build itself.
    TriangleTreeBuilder inner_;
};

// Compares the stored integers and factors exactly. The sides are left out because they hold
// addresses, which differ between two separate node arrays.
template <class Tree>
void ExpectSameQuantizedTrees(const BuildTree& pooled, const BuildTree& unpooled)
{
    Tree a, b;
    ASSERT_TRUE(a.BuildFrom(&pooled));
    ASSERT_TRUE(b.BuildFrom(&unpooled));
    ASSERT_EQ(a.GetNodeCount(), b.GetNodeCount());
    EXPECT_EQ(a.GetCentreFactors(), b.GetCentreFactors());
    EXPECT_EQ(a.GetExtentsFactors(), b.GetExtentsFactors());
    for (uint32_t i = 0; i < a.GetNodeCount(); ++i)
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_EQ(a.GetNodes()[i].centre[axis], b.GetNodes()[i].centre[axis]) << "node " << i;
            EXPECT_EQ(a.GetNodes()[i].extents[axis], b.GetNodes()[i].extents[axis]) << "node " << i;
        }
}

TEST(CompactTree, QuantizedTreesOfPooledAndUnpooledBuildsAgree)
{
    // The quantisation reads the largest box of the tree wherever the tree keeps its nodes.
    const TestMesh mesh = CollisionTest::RandomSoup(200, 9, 0.2f);
    // The rules have to match those in UnpooledBuilder's constructor, or the two trees would
    // differ for reasons unrelated to where their nodes are kept.
    const CollisionTest::MeshTree pooled(mesh, 1, SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN);
    ASSERT_TRUE(pooled.built);
    const TriangleSource source = CollisionTest::SourceOf(mesh);
    UnpooledBuilder builder(mesh.TriangleCount(), &source);
    BuildTree unpooled;
    ASSERT_TRUE(unpooled.Build(&builder));
    ASSERT_TRUE(unpooled.IsComplete());
    // Proves that this build really took no pool; otherwise the comparison would set two pooled
    // trees against each other and show nothing.
    ASSERT_EQ(unpooled.NodesBelowRoot(), nullptr);
    ExpectSameQuantizedTrees<QuantizedPairedBoxTree>(pooled.tree, unpooled);
    ExpectSameQuantizedTrees<QuantizedFullBoxTree>(pooled.tree, unpooled);
}

TEST(CompactTree, FloatTreesKeepTheirArrayForTheSameCount)
{
    const TestMesh mesh = CollisionTest::RandomSoup(50, 4);
    CollisionTest::MeshTree built(mesh);
    ASSERT_TRUE(built.built);
    const BuildTree& tree = built.tree;
    PairedBoxTree paired;
    ASSERT_TRUE(paired.BuildFrom(&tree));
    const PairedBoxNode* first = paired.GetNodes();
    ASSERT_TRUE(paired.BuildFrom(&tree));
    // 50 triangles give 49 paired nodes both times, so the second build refills the array it
    // already has and node addresses taken after the first one stay usable.
    EXPECT_EQ(paired.GetNodes(), first);
}

TEST(CompactTree, RefitFollowsMovedVertices)
{
    TestMesh mesh = CollisionTest::RandomSoup(200, 8);
    MeshModel paired(mesh, CollisionTest::kTreeKinds[1]);
    ASSERT_TRUE(paired.built);
    // The coordinates change in place, x = 1 becoming 12, and the vector keeps its size. The model
    // reads the mesh's array through its source, so growing the vector here could move the data
    // away from under it.
    for (size_t i = 0; i < mesh.vertices.size(); i += 3)
        mesh.vertices[i] = mesh.vertices[i] * 2.0f + 10.0f; // x -> 2x + 10
    ASSERT_TRUE(paired.model.Refit());
    const auto& tree = *static_cast<const PairedBoxTree*>(paired.model.GetCompactTree());
    // The root box is the bounds of all vertices; every triangle lies in each box above it.
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    // Both bounds start inverted at infinity, so the first vertex replaces them whatever its
    // coordinates are.
    for (uint32_t v = 0; v < mesh.vertices.size() / 3; ++v)
    {
        lo = glm::min(lo, mesh.Vertex(v));
        hi = glm::max(hi, mesh.Vertex(v));
    }
    const PairedBoxNode& root = tree.GetNodes()[0];
    for (int axis = 0; axis < 3; ++axis)
    {
        // The first two checks demand exact containment and the next two a tight fit, so a refit
        // that merely inflated the old box would fail as well.
        EXPECT_LE(root.centre[axis] - root.extents[axis], lo[axis]);
        EXPECT_GE(root.centre[axis] + root.extents[axis], hi[axis]);
        EXPECT_NEAR(root.centre[axis] - root.extents[axis], lo[axis], 1e-5f);
        EXPECT_NEAR(root.centre[axis] + root.extents[axis], hi[axis], 1e-5f);
    }
    // Only the paired float kind refits.
    for (const auto& kind : {CollisionTest::kTreeKinds[0], CollisionTest::kTreeKinds[2], CollisionTest::kTreeKinds[3]})
    {
        // Built afresh from the moved mesh, so nothing but the kind can be the cause of the
        // refusal.
        MeshModel other(mesh, kind);
        EXPECT_FALSE(other.model.Refit());
    }
}

namespace
{

// A node's side as an id (child node) or as its leaf reference, independent of addresses.
template <class Node>
uint64_t SideOf(uintptr_t reference, const Node* base)
{
    // A leaf reference already consists of the triangle index and the low bit, with no address in
    // it.
    if ((reference & 1) != 0)
        return reference;
    // The id is shifted to keep the low bit clear, so a node and a triangle never give the same
    // value: node 3 becomes 6, triangle 3 is 7. The base has to be the array the reference points
    // into, as the subtraction has no meaning across arrays.
    return uint64_t(reinterpret_cast<const Node*>(reference) - base) << 1;
}

// Adds a tree of any kind to a fingerprint, in an order the expected values depend on. The fields
// a kind has are found at compile time, so one function serves all four.
template <class Tree>
void AddNodes(CollisionTest::Fingerprint& print, const Tree& tree)
{
    print.Add(tree.GetNodeCount());
    const auto* nodes = tree.GetNodes();
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        print.Add(nodes[i].centre);
        print.Add(nodes[i].extents);
        // Full nodes have a single reference; paired nodes have a positive and a negative side.
        if constexpr (requires { nodes[i].reference; })
            print.Add(SideOf(nodes[i].reference, nodes));
        else
        {
            print.Add(SideOf(nodes[i].positive, nodes));
            print.Add(SideOf(nodes[i].negative, nodes));
        }
    }
    // The factors belong to the quantised kinds alone. They have to be included because equal
    // integers under different factors stand for different boxes.
    if constexpr (requires { tree.GetCentreFactors(); })
    {
        print.Add(tree.GetCentreFactors());
        print.Add(tree.GetExtentsFactors());
    }
}

template <class Tree>
void AddTree(CollisionTest::Fingerprint& print, const BuildTree& built)
{
    Tree tree;
    // The result is recorded rather than asserted, so a refusal becomes part of the fingerprint
    // and AddNodes then adds whatever the tree holds after it.
    print.Add(tree.BuildFrom(&built));
    AddNodes(print, tree);
}

} // namespace

TEST(CompactTree, TreesKeepTheirShape)
{
    // Per mesh, one fingerprint over the four kinds flattened from its tree of the models'
    // usual rule: every stored box to the bit, every side and the quantisation factors. The
    // values were taken from the straightforward flattening and quantisation.
    const std::map<std::string, uint64_t> expected = {
        {"soup", 0x64aec338c94721c5}, {"plane", 0x1440997a4b67aa51}, {"grid", 0xdc0c807475fe4091},
        {"duplicates", 0xcbf560ea4518ce55}, {"one triangle", 0x62d5302c53087395},
        {"far from the origin", 0x643c160ebc87368a}, {"icosphere", 0x03b49f954529fdb1},
        {"signed zeros", 0x2d5f445a95653d3f}, {"not a number", 0x39742be995374c65}, {"chain", 0x269e70baba5dda99},
        {"ripples", 0xbaf25afe97b38a00}};
    for (const CollisionTest::NamedMesh& named : CollisionTest::FingerprintMeshes())
    {
        CollisionTest::MeshTree built(named.mesh);
        ASSERT_TRUE(built.built) << named.name;
        CollisionTest::Fingerprint print;
        // All four kinds go into one fingerprint, and the expected values hold for this order of
        // calls.
        AddTree<FullBoxTree>(print, built.tree);
        AddTree<PairedBoxTree>(print, built.tree);
        AddTree<QuantizedFullBoxTree>(print, built.tree);
        AddTree<QuantizedPairedBoxTree>(print, built.tree);
        const auto found = expected.find(named.name);
        // A mesh with no entry in the table fails too, and the message prints the value that was
        // computed for it.
        EXPECT_TRUE(found != expected.end() && found->second == print.value) << named.name << ": " << print.Hex();
    }
}

TEST(CompactTree, StoredTreesComeBackAsBuilt)
{
    // Every mesh of the fingerprints: the tree restored from its stored form has every box,
    // side and factor of the built one, and stores the same bytes again.
    for (const CollisionTest::NamedMesh& named : CollisionTest::FingerprintMeshes())
    {
        if (named.mesh.TriangleCount() < 2)
            continue; // no tree to keep
        CollisionTest::MeshTree built(named.mesh);
        ASSERT_TRUE(built.built) << named.name;
        QuantizedPairedBoxTree tree;
        ASSERT_TRUE(tree.BuildFrom(&built.tree)) << named.name;
        std::vector<uint8_t> stored;
        tree.Store(stored);
        EXPECT_EQ(stored.size(), StoredTreeBytes(tree.GetNodeCount())) << named.name;
        QuantizedPairedBoxTree restored;
        // The triangle count comes from the mesh, not from the bytes, which gives Restore
        // something independent to check them against.
        ASSERT_TRUE(restored.Restore(stored.data(), stored.size(), named.mesh.TriangleCount())) << named.name;
        CollisionTest::Fingerprint builtPrint, restoredPrint;
        // The two trees live in different arrays, so they are compared through fingerprints, where
        // sides are ids instead of addresses.
        AddNodes(builtPrint, tree);
        AddNodes(restoredPrint, restored);
        EXPECT_EQ(restoredPrint.value, builtPrint.value) << named.name;
        std::vector<uint8_t> again;
        restored.Store(again);
        // Equal bytes on the second pass show that the stored form loses nothing and does not
        // depend on where the nodes lie in memory.
        EXPECT_EQ(again, stored) << named.name;
    }
}

TEST(CompactTree, DamagedStoredTreesAreRefused)
{
    const TestMesh mesh = CollisionTest::FlatGrid(6, 0.5f);
    const uint32_t triangles = mesh.TriangleCount();
    CollisionTest::MeshTree built(mesh);
    ASSERT_TRUE(built.built);
    QuantizedPairedBoxTree tree;
    ASSERT_TRUE(tree.BuildFrom(&built.tree));
    std::vector<uint8_t> good;
    tree.Store(good);
    const uint32_t nodes = tree.GetNodeCount();
    ASSERT_EQ(nodes, triangles - 1);
    // Writes a uint32 or float at a byte offset of a copy of the good form.
    const auto with = [&](size_t at, auto value) {
        // The type of the value decides how many bytes are overwritten. It has to be a 4-byte
        // type; a double would spill into the next field.
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + at, &value, sizeof(value));
        return bytes;
    };
    // Byte offset of a node's side. Six float factors fill bytes 0 to 23, the node count is at 24
    // and the nodes start at 28, each with 12 bytes of box and two 4-byte sides. The positive side
    // of node 3 is at 28 + 60 + 12 = 100.
    const auto side = [](uint32_t node, bool negative) { return 28 + 20 * size_t(node) + 12 + (negative ? 4 : 0); };
    uint32_t rootPositive, lastNegative;
    std::memcpy(&rootPositive, good.data() + side(0, false), 4);
    std::memcpy(&lastNegative, good.data() + side(nodes - 1, true), 4);
    // The cases below copy these two sides elsewhere to name a node or a triangle twice, which
    // works only if the first is a node and the second a triangle.
    ASSERT_EQ(rootPositive & 1, 0u) << "the root's positive side is a node";
    ASSERT_EQ(lastNegative & 1, 1u) << "the last node's negative side is a triangle";
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t triangles;
    };
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1), longer = good;
    longer.push_back(0);
    // Each case departs from a valid input in one respect. In the stored form a side is a node id
    // shifted left by one, or a triangle index shifted likewise with the low bit set. So 3 << 1
    // names node 3, a plain 0 names the root, and shifting the node or triangle count itself gives
    // the first index out of range.
    const std::vector<Case> cases = {
        {"one byte short", shorter, triangles},
        {"one byte too many", longer, triangles},
        {"empty", {}, triangles},
        {"for another triangle count", good, triangles + 1},
        {"node count not the triangles'", with(24, nodes + 1), triangles},
        {"a factor not a number", with(0, std::nanf("")), triangles},
        {"an infinite factor", with(16, INFINITY), triangles},
        {"a leaf past the triangles", with(side(nodes - 1, true), (triangles << 1) | 1u), triangles},
        {"a side naming its own node", with(side(3, false), 3u << 1), triangles},
        {"a side naming the root", with(side(nodes - 1, true), 0u), triangles},
        {"a node past the array", with(side(0, false), nodes << 1), triangles},
        {"a node named twice", with(side(0, true), rootPositive), triangles},
        {"a triangle named twice", with(side(0, false), lastNegative), triangles},
    };
    for (const Case& c : cases)
    {
        QuantizedPairedBoxTree restored;
        EXPECT_FALSE(restored.Restore(c.bytes.data(), c.bytes.size(), c.triangles)) << c.name;
        // A refusal leaves the tree empty, with none of the nodes read before the damage was
        // found.
        EXPECT_EQ(restored.GetNodeCount(), 0u) << c.name;
        EXPECT_EQ(restored.GetNodes(), nullptr) << c.name;
    }
    QuantizedPairedBoxTree restored;
    // The undamaged bytes have to pass, or the refusals above could come from something all the
    // cases share.
    EXPECT_TRUE(restored.Restore(good.data(), good.size(), triangles));
}

TEST(CollisionModel, RestoredModelsAnswerAsBuiltOnes)
{
    // A model restored from a stored tree walks the same tree as the built one (a paired
    // quantised model; one triangle needs no tree); a model of another kind is not stored, and
    // refused bytes leave a model that reports nothing.
    const TestMesh soup = CollisionTest::RandomSoup(200, 5);
    const TreeKind quantizedPaired = CollisionTest::kTreeKinds[3];
    MeshModel built(soup, quantizedPaired);
    ASSERT_TRUE(built.built);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(built.model.Store(stored));
    Collision::TriangleSource source = CollisionTest::SourceOf(soup);
    Collision::CollisionModelCreateInfo info;
    // Only the source is filled in, yet the restored model must report the same flags as the model
    // built with the paired quantised kind.
    info.source = &source;
    Collision::CollisionModel restored;
    ASSERT_TRUE(restored.Restore(info, stored.data(), stored.size()));
    EXPECT_EQ(restored.GetFlags(), built.model.GetFlags());
    std::vector<uint8_t> again;
    ASSERT_TRUE(restored.Store(again));
    EXPECT_EQ(again, stored);

    MeshModel floatPaired(soup, CollisionTest::kTreeKinds[1]);
    std::vector<uint8_t> none;
    // The refusal also leaves the output vector empty, so no partial form can be mistaken for a
    // stored tree.
    EXPECT_FALSE(floatPaired.model.Store(none));
    EXPECT_TRUE(none.empty());

    stored.pop_back();
    EXPECT_FALSE(restored.Restore(info, stored.data(), stored.size()));
    // The model held a working tree until this call. Unlike a Build refused for its create info or
    // source, which keeps the earlier build, a refused Restore drops it.
    EXPECT_EQ(restored.GetTriangleSource(), nullptr);
    EXPECT_EQ(restored.GetCompactTree(), nullptr);

    const TestMesh one = CollisionTest::Duplicates(1);
    Collision::TriangleSource single = CollisionTest::SourceOf(one);
    info.source = &single;
    // One triangle has no tree, so no bytes are needed, and the model that was just emptied by a
    // refusal can be used again.
    EXPECT_TRUE(restored.Restore(info, nullptr, 0));
    EXPECT_TRUE(restored.HasSingleTriangle());
    // Success with an empty output matches the Restore above, which accepts zero bytes for such a
    // mesh.
    EXPECT_TRUE(restored.Store(none));
    EXPECT_TRUE(none.empty());
}
