#pragma once
// BuildTree is the intermediate tree of boxes made by recursive subdivision of a triangle set;
// a CollisionModel flattens it into a compact tree and normally discards it. TreeBuilder
// decides how a node's triangles are split (the split rules below); TriangleTreeBuilder is the
// builder over a TriangleSource.
//
// Every node covers one contiguous run of the tree's index list (0 ... N-1, permuted by the
// subdivision, the positive child's run first). With leaf limit 1 every leaf holds exactly one
// triangle and all child pairs come from one node pool; such a tree is complete (2N - 1
// nodes), and only complete trees can be flattened.
//
// Failure is a false result and nothing else. The build is iterative, so its depth is not
// bounded by the thread's stack.
//
// Thread safety: a tree and its builder serve one thread; a built tree is read-only.

#include <cstdint>
#include <vector>

#include "collision/collisiontypes.h"

namespace Collision
{

struct TriangleSource;

enum SplitRule : uint32_t
{
    SPLIT_WIDEST_AXIS = 0x01,      // axis of the largest box extent
    SPLIT_SPREAD_AXIS = 0x02,      // axis of the largest variance of the triangle centroids
    SPLIT_FIRST_VALID_AXIS = 0x04, // axes by decreasing extent, the first that divides the run
    SPLIT_EVEN_AXIS = 0x08,        // the axis whose split is closest to half and half
    SPLIT_HALF_LIST = 0x10,        // the run cut in halves, without geometry
    SPLIT_AT_VERTEX_MEAN = 0x20,   // modifier: split at the run's mean vertex coordinate
};

struct BuildTreeNode
{
    Box box;
    // Address of an adjacent pair (positive child first); 0 for a leaf. The low bit set means
    // the pair lives in the tree's node pool, clear that it was allocated for this node.
    uintptr_t children = 0;
    uint32_t* triangles = nullptr; // start of the node's run in the index list
    uint32_t triangleCount = 0;

    bool IsLeaf() const { return children == 0; }
    const BuildTreeNode* Positive() const { return reinterpret_cast<const BuildTreeNode*>(children & ~uintptr_t(1)); }
    const BuildTreeNode* Negative() const { return Positive() + 1; }
};

class TreeBuilder
{
public:
    TreeBuilder(uint32_t leafLimit, uint32_t splitRules, uint32_t triangleCount);
    virtual ~TreeBuilder();

    // Bounds of a run of triangles; false without a run or for an empty one.
    virtual bool BoundsOf(const uint32_t* run, uint32_t count, Box& box) const = 0;
    // The value a partition along the axis compares against; by default the box centre.
    virtual float SplitValueFor(const uint32_t* run, uint32_t count, const Box& box, int axis) const;
    virtual float SplitValueOf(uint32_t triangle, int axis) const = 0;
    virtual glm::vec3 CentroidOf(uint32_t triangle, glm::vec3& centroid) const = 0;
    // By default: count > leaf limit.
    virtual bool ShouldSplit(const uint32_t* run, uint32_t count, const Box& box) const;

    uint32_t leafLimit;
    uint32_t splitRules;
    uint32_t triangleCount;
    BuildTreeNode* nodePool = nullptr;
    uint32_t nodeCounter = 0;
    uint32_t invalidSplitCounter = 0;
};

// BuildTree subdivides with this builder's own loops, without its virtual calls, whenever the
// leaf limit is 1 and the rules pick the widest or the spread axis; the tree is the same to
// the bit as the one the virtual calls give.
class TriangleTreeBuilder final : public TreeBuilder
{
public:
    // REQUIRES: source outlives the builder; triangleCount <= the source's triangle count.
    TriangleTreeBuilder(uint32_t leafLimit, uint32_t splitRules, uint32_t triangleCount,
                        const TriangleSource* source);

    bool BoundsOf(const uint32_t* run, uint32_t count, Box& box) const override;
    float SplitValueFor(const uint32_t* run, uint32_t count, const Box& box, int axis) const override;
    float SplitValueOf(uint32_t triangle, int axis) const override;
    glm::vec3 CentroidOf(uint32_t triangle, glm::vec3& centroid) const override;

    const TriangleSource* Source() const { return source_; }

private:
    // Works out the arrays below on the first call that reads them.
    void Prepare() const;

    const TriangleSource* source_;
    // Each triangle's centroid and vertex bounds, worked out once: a subdivision through the
    // virtual calls asks for them again at every level of the tree. Empty when there was no
    // memory for them; the values are then worked out from the source on each call.
    mutable bool prepared_ = false;
    mutable std::vector<glm::vec3> centroids_;
    mutable std::vector<glm::vec3> lows_;
    mutable std::vector<glm::vec3> highs_;
};

class BuildTree
{
public:
    BuildTree() = default;
    ~BuildTree();
    BuildTree(const BuildTree&) = delete;
    BuildTree& operator=(const BuildTree&) = delete;

    // Builds the hierarchy over builder->triangleCount triangles; false without a builder,
    // with 0 triangles, when memory runs out, or when a node had to be split but the split
    // rules hold none of the five partition bits (the tree is then built but incomplete).
    // Releases any previous contents first.
    bool Build(TreeBuilder* builder);

    const BuildTreeNode& Root() const { return root_; }
    uint32_t NodeCount() const { return nodeCount_; }
    const uint32_t* IndexList() const { return indices_; }
    // Every node but the root, NodeCount() - 1 of them in no particular order, when the tree
    // took them from its node pool (leaf limit 1); null otherwise.
    const BuildTreeNode* NodesBelowRoot() const { return nodeCount_ > 1 ? pool_ : nullptr; }
    // Complete: every leaf holds one triangle (2N - 1 nodes).
    bool IsComplete() const;

private:
    void Release();
    bool Subdivide(BuildTreeNode& node, TreeBuilder& builder);
    // The subdivision over a TriangleTreeBuilder's triangles (see there); false when it does
    // not apply or finds no memory, leaving the tree for the general one.
    bool SubdivideTriangles(TriangleTreeBuilder& builder);
    // Gives the node its pair of children: the first c triangles of its run, then the rest;
    // false, with noMemory_ set, when the pair cannot be allocated.
    bool Split(BuildTreeNode& node, TreeBuilder& builder, uint32_t c);

    bool missingRule_ = false;
    bool noMemory_ = false; // a child pair could not be allocated: the build fails
    BuildTreeNode root_;
    uint32_t* indices_ = nullptr;
    BuildTreeNode* pool_ = nullptr;
    uint32_t nodeCount_ = 0;
};

} // namespace Collision
