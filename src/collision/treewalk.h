#pragma once
// Internal to the collision layer: what the four compact-tree kinds have in common, seen by
// the code that builds and walks them. NodeTraits<Node> reads a node's box and its two sides
// the same way for every kind; Walk is the one walker of every collider (ray, segment,
// sphere, box, with or without triangle tests) over every kind; ForTreeKind picks the kind of
// a model's tree at run time.

#include <cstdint>

#include "collision/colliderbase.h"
#include "collision/collisionmodel.h"
#include "collision/indexlist.h"
#include "collision/trianglesource.h"
#include "collision/compacttree.h"

namespace Collision::Detail
{

struct Dequantization
{
    glm::vec3 centre{1.0f};
    glm::vec3 extents{1.0f};
};

inline bool IsLeafReference(uintptr_t reference)
{
    return (reference & 1) != 0;
}

inline uint32_t LeafTriangle(uintptr_t reference)
{
    return uint32_t(reference >> 1);
}

inline uintptr_t LeafReference(uint32_t triangle)
{
    return (uintptr_t(triangle) << 1) | 1;
}

template <class Node>
struct NodeTraits;

// Full kinds: one reference; the negative child is the node after the positive one.
template <class Node>
struct FullTraits
{
    static constexpr bool kFull = true;
    static bool IsLeafNode(const Node& node) { return IsLeafReference(node.reference); }
    static uintptr_t Positive(const Node& node) { return node.reference; }
    static uintptr_t Negative(const Node& node) { return node.reference + sizeof(Node); }
};

// Paired kinds: both sides are references of their own; there are no leaf nodes.
template <class Node>
struct PairedTraits
{
    static constexpr bool kFull = false;
    static bool IsLeafNode(const Node&) { return false; }
    static uintptr_t Positive(const Node& node) { return node.positive; }
    static uintptr_t Negative(const Node& node) { return node.negative; }
};

struct FloatBox
{
    template <class Node>
    static void Read(const Node& node, const Dequantization&, glm::vec3& centre, glm::vec3& extents)
    {
        centre = node.centre;
        extents = node.extents;
    }
};

struct QuantizedBox
{
    template <class Node>
    static void Read(const Node& node, const Dequantization& factors, glm::vec3& centre, glm::vec3& extents)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            centre[axis] = float(node.centre[axis]) * factors.centre[axis];
            extents[axis] = float(node.extents[axis]) * factors.extents[axis];
        }
    }
};

template <>
struct NodeTraits<FullBoxNode> : FullTraits<FullBoxNode>, FloatBox
{
};
template <>
struct NodeTraits<PairedBoxNode> : PairedTraits<PairedBoxNode>, FloatBox
{
};
template <>
struct NodeTraits<QuantizedFullBoxNode> : FullTraits<QuantizedFullBoxNode>, QuantizedBox
{
};
template <>
struct NodeTraits<QuantizedPairedBoxNode> : PairedTraits<QuantizedPairedBoxNode>, QuantizedBox
{
};

// The walk shared by every collider. A Query supplies:
//   bool Enter(centre, extents)     count the box test; false rejects the node;
//   bool Contains(centre, extents)  the node lies wholly inside the volume (then every
//                                   triangle below is added without a test);
//   void Leaf(triangle)             test (or take) one triangle;
//   bool Stop()                     first contact reached;
//   void AddAll(node)               add every triangle below the node.
// Positive sides are walked recursively, negative sides by the loop, so the depth of the
// recursion is that of the positive chains only.
template <class Node, class Query>
void Walk(const Node* node, Query& query)
{
    using Traits = NodeTraits<Node>;
    for (;;)
    {
        glm::vec3 centre, extents;
        Traits::Read(*node, query.factors, centre, extents);
        if (!query.Enter(centre, extents))
            return;
        if (query.Contains(centre, extents))
        {
            query.AddAll(node);
            return;
        }
        if constexpr (Traits::kFull)
        {
            if (Traits::IsLeafNode(*node))
            {
                query.Leaf(LeafTriangle(node->reference));
                return;
            }
        }
        const uintptr_t positive = Traits::Positive(*node);
        if (IsLeafReference(positive))
            query.Leaf(LeafTriangle(positive));
        else
            Walk(reinterpret_cast<const Node*>(positive), query);
        if (query.Stop())
            return;
        const uintptr_t negative = Traits::Negative(*node);
        if (IsLeafReference(negative))
        {
            query.Leaf(LeafTriangle(negative));
            return;
        }
        node = reinterpret_cast<const Node*>(negative);
    }
}

// Adds every triangle below a node, positive side first, depth first, through the walk
// itself: every node is entered, none is contained, every leaf is taken.
template <class Sink>
struct AddEverything
{
    Sink& sink;
    Dequantization factors;
    bool Enter(const glm::vec3&, const glm::vec3&) { return true; }
    bool Contains(const glm::vec3&, const glm::vec3&) { return false; }
    void Leaf(uint32_t triangle) { sink.Add(triangle); }
    bool Stop() { return sink.Stop(); }
    template <class Node>
    void AddAll(const Node*)
    {
    }
};

template <class Node, class Sink>
void AddAllBelow(const Node* node, Sink& sink)
{
    AddEverything<Sink> everything{sink, {}};
    Walk(node, everything);
}

// Calls fn(nodes, factors) with the root node of the model's compact tree, typed by its kind.
// REQUIRES: the model has a compact tree.
template <class Fn>
void ForTreeKind(const CollisionModel& model, Fn&& fn)
{
    const CompactTree* tree = model.GetCompactTree();
    const uint32_t flags = model.GetFlags();
    const bool paired = (flags & CollisionModel::MODEL_PAIRED_NODES) != 0;
    if (flags & CollisionModel::MODEL_QUANTIZED)
    {
        Dequantization factors;
        if (paired)
        {
            const auto* kind = static_cast<const QuantizedPairedBoxTree*>(tree);
            factors = {kind->GetCentreFactors(), kind->GetExtentsFactors()};
            fn(kind->GetNodes(), factors);
        }
        else
        {
            const auto* kind = static_cast<const QuantizedFullBoxTree*>(tree);
            factors = {kind->GetCentreFactors(), kind->GetExtentsFactors()};
            fn(kind->GetNodes(), factors);
        }
    }
    else if (paired)
    {
        fn(static_cast<const PairedBoxTree*>(tree)->GetNodes(), Dequantization{});
    }
    else
    {
        fn(static_cast<const FullBoxTree*>(tree)->GetNodes(), Dequantization{});
    }
}

// The walk of the volume colliders: node test, whole node inside the volume, triangle test
// (or none with QUERY_SKIP_PRIMITIVE_TESTS). Collider supplies NodeOverlaps, NodeInside and
// TriangleTouches; the walker keeps the counters, the contact flag and the touched list.
template <class Collider, bool kSkip>
struct VolumeWalker
{
    Collider& collider;
    Dequantization factors;

    bool Enter(const glm::vec3& centre, const glm::vec3& extents)
    {
        ++collider.boxTests_;
        return collider.NodeOverlaps(centre, extents);
    }
    bool Contains(const glm::vec3& centre, const glm::vec3& extents)
    {
        if (!collider.NodeInside(centre, extents))
            return false;
        collider.flags_ |= QUERY_CONTACT;
        return true;
    }
    void Leaf(uint32_t triangle)
    {
        if (kSkip || collider.TriangleTouches(triangle))
            collider.Touch(triangle);
    }
    bool Stop() { return collider.ContactFound(); }
    void Add(uint32_t triangle) { collider.touched_->Add(triangle); }
    template <class Node>
    void AddAll(const Node* node)
    {
        AddAllBelow(node, *this);
    }
};

// Walks the model's tree for a volume collider. A model without a compact tree (one
// triangle) has every triangle of its source tested directly.
template <class Collider>
void WalkVolume(Collider& collider, const CollisionModel& model)
{
    if (model.GetCompactTree() == nullptr)
    {
        VolumeWalker<Collider, false> tester{collider, {}};
        const auto count = uint32_t(model.GetTriangleSource()->triangleCount);
        for (uint32_t t = 0; t < count && !tester.Stop(); ++t)
            tester.Leaf(t);
        return;
    }
    ForTreeKind(model, [&](const auto* root, const Dequantization& factors) {
        if (collider.SkipPrimitiveTests())
        {
            VolumeWalker<Collider, true> walker{collider, factors};
            Walk(root, walker);
        }
        else
        {
            VolumeWalker<Collider, false> walker{collider, factors};
            Walk(root, walker);
        }
    });
}

} // namespace Collision::Detail
