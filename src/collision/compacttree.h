#pragma once
// The compact trees that colliders walk: flat node arrays flattened from a complete BuildTree,
// in four kinds. Node 0 is the root; a child always has a higher id than its parent.
//
// Node reference (one pointer-sized word): odd = a leaf, the triangle index being the value
// shifted right by one; even = the address of a child node.
//   FullBoxTree            2N - 1 nodes; float box; one reference: a leaf, or the positive
//                          child's address with the negative child the next node.
//   PairedBoxTree          N - 1 nodes (no leaf nodes); float box; positive and negative
//                          references.
//   QuantizedFullBoxTree   as FullBoxTree with a 16-bit box.
//   QuantizedPairedBoxTree as PairedBoxTree with a 16-bit box.
// A quantised box's real centre is the stored centre x the tree's centre factor, its real
// extent the stored extent x the extents factor, per axis; every quantised box contains the
// real box of its node, so a quantised tree never misses what the float tree finds.
//
// Thread safety: a built tree is read-only (except RefitBoxes) and may be walked by any number
// of threads at once; building or refitting must not overlap a walk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

namespace Collision
{

class BuildTree;
struct TriangleSource;

struct FullBoxNode
{
    glm::vec3 centre;
    glm::vec3 extents;
    uintptr_t reference;
};

struct PairedBoxNode
{
    glm::vec3 centre;
    glm::vec3 extents;
    uintptr_t positive;
    uintptr_t negative;
};

struct QuantizedFullBoxNode
{
    int16_t centre[3];
    uint16_t extents[3];
    uintptr_t reference;
};

struct QuantizedPairedBoxNode
{
    int16_t centre[3];
    uint16_t extents[3];
    uintptr_t positive;
    uintptr_t negative;
};

// Called on each visited node (a pointer to the kind's node type); returns whether to descend.
using VisitCallback = bool (*)(const void* node, void* userData);

class CompactTree
{
public:
    virtual ~CompactTree();
    // Flattens a complete build tree; false for a missing or incomplete one.
    virtual bool BuildFrom(const BuildTree* tree) = 0;
    // Recomputes the boxes from the source's current vertices; only PairedBoxTree does.
    virtual bool RefitBoxes(const TriangleSource* source);
    // Preorder from node 0, positive side first; false without a callback.
    virtual bool Visit(VisitCallback callback, void* userData) const = 0;
    // Node count x the size of one node of the kind.
    virtual uint32_t MemoryBytes() const = 0;

    uint32_t GetNodeCount() const { return nodeCount_; }

protected:
    uint32_t nodeCount_ = 0;
};

// The node array, and what every kind does with it alike.
template <class Node>
class NodeArrayTree : public CompactTree
{
public:
    bool Visit(VisitCallback callback, void* userData) const override;
    uint32_t MemoryBytes() const override { return nodeCount_ * uint32_t(sizeof(Node)); }
    const Node* GetNodes() const { return nodes_.get(); }

protected:
    std::unique_ptr<Node[]> nodes_;
};

// The quantised kinds' dequantisation factors (real = stored x factor, per axis).
template <class Node>
class QuantizedNodeArrayTree : public NodeArrayTree<Node>
{
public:
    const glm::vec3& GetCentreFactors() const { return centreFactors_; }
    const glm::vec3& GetExtentsFactors() const { return extentsFactors_; }

protected:
    glm::vec3 centreFactors_{0.0f};
    glm::vec3 extentsFactors_{0.0f};
};

// Instantiated once, with the tree code.
extern template class NodeArrayTree<FullBoxNode>;
extern template class NodeArrayTree<PairedBoxNode>;
extern template class NodeArrayTree<QuantizedFullBoxNode>;
extern template class NodeArrayTree<QuantizedPairedBoxNode>;

class FullBoxTree final : public NodeArrayTree<FullBoxNode>
{
public:
    bool BuildFrom(const BuildTree* tree) override;
};

class PairedBoxTree final : public NodeArrayTree<PairedBoxNode>
{
public:
    bool BuildFrom(const BuildTree* tree) override;
    bool RefitBoxes(const TriangleSource* source) override;
};

class QuantizedFullBoxTree final : public QuantizedNodeArrayTree<QuantizedFullBoxNode>
{
public:
    bool BuildFrom(const BuildTree* tree) override;
};

class QuantizedPairedBoxTree final : public QuantizedNodeArrayTree<QuantizedPairedBoxNode>
{
public:
    bool BuildFrom(const BuildTree* tree) override;

    // The stored form (little-endian): the centre and extents factors (six float32), the node
    // count (uint32), then per node its centre (three int16), extents (three uint16) and
    // positive and negative sides (two uint32: a leaf is triangle x 2 + 1, a node id x 2).
    // Appended to out; nothing for a tree without nodes.
    void Store(std::vector<uint8_t>& out) const;
    // The stored form back, for a mesh of triangleCount triangles. The bytes are untrusted:
    // their size must be exactly the form's for triangleCount - 1 nodes, the factors finite,
    // every side a node of a higher id or a triangle of the mesh, and the sides together name
    // every node but the root and every triangle exactly once. False otherwise, leaving no tree.
    bool Restore(const uint8_t* bytes, size_t size, uint32_t triangleCount);
};

// Bytes of the stored form of a QuantizedPairedBoxTree of nodeCount nodes.
constexpr size_t StoredTreeBytes(size_t nodeCount)
{
    return 28 + 20 * nodeCount;
}

} // namespace Collision
