#include "collision/compacttree.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "collision/buildtree.h"
#include "collision/collisiontypes.h"
#include "collision/trianglesource.h"
#include "collision/treewalk.h"

namespace Collision
{

namespace
{

using Detail::LeafReference;
using Detail::NodeTraits;

bool IsCompleteTree(const BuildTree* tree)
{
    return tree != nullptr && tree->IsComplete();
}

template <class Node>
void CopyBox(Node& node, const BuildTreeNode& from)
{
    node.centre = from.box.centre;
    node.extents = from.box.extents;
}

// Ids depth first: at an internal node the next two ids are taken together (positive, then
// negative), then the positive subtree is numbered completely, then the negative one.
// setBox(node, from) stores a build node's box in the kind's form.
template <class Node, class SetBox>
void FlattenFull(const BuildTree& tree, Node* out, SetBox setBox)
{
    struct Task
    {
        const BuildTreeNode* node;
        uint32_t id;
    };
    uint32_t next = 1;
    std::vector<Task> pending{{&tree.Root(), 0}};
    while (!pending.empty())
    {
        const Task task = pending.back();
        pending.pop_back();
        Node& node = out[task.id];
        setBox(node, *task.node);
        if (task.node->IsLeaf())
        {
            node.reference = LeafReference(task.node->triangles[0]);
            continue;
        }
        const uint32_t positive = next;
        next += 2;
        node.reference = reinterpret_cast<uintptr_t>(&out[positive]);
        pending.push_back({task.node->Negative(), positive + 1});
        pending.push_back({task.node->Positive(), positive});
    }
}

// One node per internal build node; a side's id is taken when that side is reached, so the
// negative side is numbered after the whole positive subtree.
template <class Node, class SetBox>
void FlattenPaired(const BuildTree& tree, Node* out, SetBox setBox)
{
    struct Task
    {
        const BuildTreeNode* child;
        uint32_t parent;
        bool negative;
    };
    uint32_t next = 1;
    setBox(out[0], tree.Root());
    std::vector<Task> pending{{tree.Root().Negative(), 0, true}, {tree.Root().Positive(), 0, false}};
    while (!pending.empty())
    {
        const Task task = pending.back();
        pending.pop_back();
        uintptr_t reference;
        if (task.child->IsLeaf())
        {
            reference = LeafReference(task.child->triangles[0]);
        }
        else
        {
            const uint32_t id = next++;
            reference = reinterpret_cast<uintptr_t>(&out[id]);
            setBox(out[id], *task.child);
            pending.push_back({task.child->Negative(), id, true});
            pending.push_back({task.child->Positive(), id, false});
        }
        (task.negative ? out[task.parent].negative : out[task.parent].positive) = reference;
    }
}

template <class Node, class SetBox>
void Flatten(const BuildTree& tree, Node* out, SetBox setBox)
{
    if constexpr (NodeTraits<Node>::kFull)
        FlattenFull(tree, out, setBox);
    else
        FlattenPaired(tree, out, setBox);
}

uint32_t NodeCountOf(const BuildTree& tree, bool paired)
{
    const uint32_t triangles = tree.Root().triangleCount;
    return paired ? triangles - 1 : 2 * triangles - 1;
}

// The float kinds keep their node array when the count is unchanged.
template <class Node>
bool BuildFloatTree(const BuildTree* tree, std::unique_ptr<Node[]>& nodes, uint32_t& nodeCount)
{
    constexpr bool paired = !NodeTraits<Node>::kFull;
    if (!IsCompleteTree(tree))
        return false;
    const uint32_t count = NodeCountOf(*tree, paired);
    if (count == 0)
        return false;
    if (!nodes || count != nodeCount)
    {
        nodes.reset(new (std::nothrow) Node[count]);
        nodeCount = nodes ? count : 0;
        if (!nodes)
            return false;
    }
    Flatten(*tree, nodes.get(), [](Node& node, const BuildTreeNode& from) { CopyBox(node, from); });
    return true;
}

template <class Int>
Int TruncateInto(float value)
{
    // Toward zero, saturating; a NaN stores 0.
    if (!(value == value))
        return 0;
    const float lo = float(std::numeric_limits<Int>::min());
    const float hi = float(std::numeric_limits<Int>::max());
    if (value <= lo)
        return std::numeric_limits<Int>::min();
    if (value >= hi)
        return std::numeric_limits<Int>::max();
    return Int(value);
}

// Widens the largest magnitudes seen to a box's centre and extents, axis by axis (a NaN
// widens nothing). The largest of a set is the same whatever the order it is read in.
void WidenMagnitudes(const Box& box, glm::vec3& cmax, glm::vec3& emax)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        const float c = std::fabs(box.centre[axis]), e = std::fabs(box.extents[axis]);
        cmax[axis] = c > cmax[axis] ? c : cmax[axis];
        emax[axis] = e > emax[axis] ? e : emax[axis];
    }
}

// Stores every box in 16 bits such that the stored box contains the real one, flattening the
// build tree straight into the quantised nodes.
template <class QuantizedNode>
bool BuildQuantizedTree(const BuildTree* tree, std::unique_ptr<QuantizedNode[]>& nodes, uint32_t& nodeCount,
                        glm::vec3& centreFactors, glm::vec3& extentsFactors)
{
    constexpr bool paired = !NodeTraits<QuantizedNode>::kFull;
    if (!IsCompleteTree(tree))
        return false;
    const uint32_t count = NodeCountOf(*tree, paired);
    if (count == 0)
        return false;

    // The boxes the kind keeps: every node's, or with paired nodes the internal nodes' only.
    // A pooled tree's nodes are read in memory order, any other's by a walk.
    glm::vec3 cmax(-FLT_MAX), emax(-FLT_MAX);
    if (const BuildTreeNode* below = tree->NodesBelowRoot())
    {
        WidenMagnitudes(tree->Root().box, cmax, emax);
        for (uint32_t i = 0; i + 1 < tree->NodeCount(); ++i)
            if (!paired || !below[i].IsLeaf())
                WidenMagnitudes(below[i].box, cmax, emax);
    }
    else
    {
        std::vector<const BuildTreeNode*> pending{&tree->Root()};
        while (!pending.empty())
        {
            const BuildTreeNode* node = pending.back();
            pending.pop_back();
            if (node->IsLeaf())
            {
                if (!paired)
                    WidenMagnitudes(node->box, cmax, emax);
                continue;
            }
            WidenMagnitudes(node->box, cmax, emax);
            pending.push_back(node->Positive());
            pending.push_back(node->Negative());
        }
    }

    glm::vec3 centreQ, extentsQ;
    for (int axis = 0; axis < 3; ++axis)
    {
        centreQ[axis] = cmax[axis] != 0.0f ? 32767.0f / cmax[axis] : 0.0f;
        extentsQ[axis] = emax[axis] != 0.0f ? 32767.0f / emax[axis] : 0.0f;
        centreFactors[axis] = centreQ[axis] != 0.0f ? 1.0f / centreQ[axis] : 0.0f;
        extentsFactors[axis] = extentsQ[axis] != 0.0f ? 1.0f / extentsQ[axis] : 0.0f;
        // The truncated centre may sit up to one centre step off the real one, and the
        // extents must be able to grow over that step. On an axis where every extent is 0 (a
        // mesh flat on it) the extents factor would be 0, and where the boxes are small
        // beside their distance from the origin 65535 extent steps may not reach one centre
        // step: there, one extent step is one centre step.
        const float step = centreFactors[axis];
        if (step != 0.0f && extentsFactors[axis] * 65535.0f < emax[axis] + 2.0f * step)
        {
            extentsFactors[axis] = step;
            extentsQ[axis] = 1.0f / step;
        }
    }

    nodes.reset(new (std::nothrow) QuantizedNode[count]);
    nodeCount = nodes ? count : 0;
    if (!nodes)
        return false;

    Flatten(*tree, nodes.get(), [&](QuantizedNode& to, const BuildTreeNode& from) {
        const Box& box = from.box;
        for (int axis = 0; axis < 3; ++axis)
        {
            to.centre[axis] = TruncateInto<int16_t>(box.centre[axis] * centreQ[axis]);
            to.extents[axis] = TruncateInto<uint16_t>(box.extents[axis] * extentsQ[axis]);
        }
        for (int axis = 0; axis < 3; ++axis)
        {
            const float qc = float(to.centre[axis]) * centreFactors[axis];
            // The real box, as the node tests see it; the stored box must cover it.
            const float hi = box.centre[axis] + box.extents[axis];
            const float lo = box.centre[axis] - box.extents[axis];
            for (;;)
            {
                const float qe = float(to.extents[axis]) * extentsFactors[axis];
                if (Covers(qc, qe, lo, hi))
                    break;
                if (++to.extents[axis] == 0)
                {
                    to.extents[axis] = 65535;
                    break;
                }
            }
        }
    });
    return true;
}

// Preorder from node 0, positive side first, without recursion.
template <class Node>
bool VisitNodes(const Node* nodes, uint32_t nodeCount, VisitCallback callback, void* userData)
{
    using Traits = NodeTraits<Node>;
    if (callback == nullptr)
        return false;
    if (nodeCount == 0)
        return true;
    std::vector<const Node*> pending{nodes};
    while (!pending.empty())
    {
        const Node* node = pending.back();
        pending.pop_back();
        if (!callback(node, userData) || Traits::IsLeafNode(*node))
            continue;
        for (uintptr_t side : {Traits::Negative(*node), Traits::Positive(*node)})
            if (!Detail::IsLeafReference(side))
                pending.push_back(reinterpret_cast<const Node*>(side));
    }
    return true;
}

} // namespace

CompactTree::~CompactTree() = default;

template <class Node>
bool NodeArrayTree<Node>::Visit(VisitCallback callback, void* userData) const
{
    return VisitNodes(nodes_.get(), this->nodeCount_, callback, userData);
}

template class NodeArrayTree<FullBoxNode>;
template class NodeArrayTree<PairedBoxNode>;
template class NodeArrayTree<QuantizedFullBoxNode>;
template class NodeArrayTree<QuantizedPairedBoxNode>;

bool CompactTree::RefitBoxes(const TriangleSource*)
{
    return false;
}

bool FullBoxTree::BuildFrom(const BuildTree* tree)
{
    return BuildFloatTree(tree, nodes_, nodeCount_);
}

bool PairedBoxTree::BuildFrom(const BuildTree* tree)
{
    return BuildFloatTree(tree, nodes_, nodeCount_);
}

bool PairedBoxTree::RefitBoxes(const TriangleSource* source)
{
    if (source == nullptr)
        return false;
    // Children have higher ids than their parents: from the last id to the first, every
    // child is finished before its parent reads it.
    for (uint32_t i = nodeCount_; i-- > 0;)
    {
        PairedBoxNode& node = nodes_[i];
        glm::vec3 lo(FLT_MAX), hi(-FLT_MAX);
        for (uintptr_t side : {node.positive, node.negative})
        {
            if (Detail::IsLeafReference(side))
            {
                const float* v[3];
                float scratch[3][3];
                source->FetchTriangle(v, Detail::LeafTriangle(side), scratch);
                for (const float* p : v)
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        lo[axis] = std::fmin(lo[axis], p[axis]);
                        hi[axis] = std::fmax(hi[axis], p[axis]);
                    }
            }
            else
            {
                const auto& child = *reinterpret_cast<const PairedBoxNode*>(side);
                for (int axis = 0; axis < 3; ++axis)
                {
                    lo[axis] = std::fmin(lo[axis], child.centre[axis] - child.extents[axis]);
                    hi[axis] = std::fmax(hi[axis], child.centre[axis] + child.extents[axis]);
                }
            }
        }
        const Box box = BoxFromBounds(lo, hi);
        node.centre = box.centre;
        node.extents = box.extents;
    }
    return true;
}

bool QuantizedFullBoxTree::BuildFrom(const BuildTree* tree)
{
    return BuildQuantizedTree(tree, nodes_, nodeCount_, centreFactors_, extentsFactors_);
}

bool QuantizedPairedBoxTree::BuildFrom(const BuildTree* tree)
{
    return BuildQuantizedTree(tree, nodes_, nodeCount_, centreFactors_, extentsFactors_);
}

namespace
{

template <class T>
void Append(std::vector<uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
T ReadAt(const uint8_t* bytes, size_t& at)
{
    T value;
    std::memcpy(&value, bytes + at, sizeof(T));
    at += sizeof(T);
    return value;
}

} // namespace

void QuantizedPairedBoxTree::Store(std::vector<uint8_t>& out) const
{
    if (nodeCount_ == 0)
        return;
    const QuantizedPairedBoxNode* first = nodes_.get();
    // A side's address becomes its node id, which is what the address means within the array.
    const auto sideOf = [first](uintptr_t side) {
        return Detail::IsLeafReference(side)
                   ? uint32_t(side)
                   : uint32_t(reinterpret_cast<const QuantizedPairedBoxNode*>(side) - first) << 1;
    };
    out.reserve(out.size() + StoredTreeBytes(nodeCount_));
    for (int axis = 0; axis < 3; ++axis)
        Append(out, centreFactors_[axis]);
    for (int axis = 0; axis < 3; ++axis)
        Append(out, extentsFactors_[axis]);
    Append(out, nodeCount_);
    for (uint32_t i = 0; i < nodeCount_; ++i)
    {
        const QuantizedPairedBoxNode& node = first[i];
        for (int axis = 0; axis < 3; ++axis)
            Append(out, node.centre[axis]);
        for (int axis = 0; axis < 3; ++axis)
            Append(out, node.extents[axis]);
        Append(out, sideOf(node.positive));
        Append(out, sideOf(node.negative));
    }
}

bool QuantizedPairedBoxTree::Restore(const uint8_t* bytes, size_t size, uint32_t triangleCount)
{
    nodes_.reset();
    nodeCount_ = 0;
    if (bytes == nullptr || triangleCount < 2 || size != StoredTreeBytes(size_t(triangleCount) - 1))
        return false;
    size_t at = 0;
    glm::vec3 centreFactors, extentsFactors;
    for (int axis = 0; axis < 3; ++axis)
        centreFactors[axis] = ReadAt<float>(bytes, at);
    for (int axis = 0; axis < 3; ++axis)
        extentsFactors[axis] = ReadAt<float>(bytes, at);
    const auto count = ReadAt<uint32_t>(bytes, at);
    if (count != triangleCount - 1)
        return false;
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(centreFactors[axis]) || !std::isfinite(extentsFactors[axis]))
            return false;
    std::unique_ptr<QuantizedPairedBoxNode[]> nodes(new (std::nothrow) QuantizedPairedBoxNode[count]);
    if (!nodes)
        return false;
    // Every node but the root and every triangle must be named exactly once, each node by one
    // of lower id: then the sides form one tree, and a walk neither loops nor leaves the array.
    std::vector<bool> named(size_t(count) + triangleCount, false);
    const auto resolve = [&](uint32_t side, uint32_t parent, uintptr_t& reference) {
        const uint32_t index = side >> 1;
        if ((side & 1) != 0)
        {
            if (index >= triangleCount || named[size_t(count) + index])
                return false;
            named[size_t(count) + index] = true;
            reference = Detail::LeafReference(index);
            return true;
        }
        if (index <= parent || index >= count || named[index])
            return false;
        named[index] = true;
        reference = reinterpret_cast<uintptr_t>(&nodes[index]);
        return true;
    };
    for (uint32_t i = 0; i < count; ++i)
    {
        QuantizedPairedBoxNode& node = nodes[i];
        for (int axis = 0; axis < 3; ++axis)
            node.centre[axis] = ReadAt<int16_t>(bytes, at);
        for (int axis = 0; axis < 3; ++axis)
            node.extents[axis] = ReadAt<uint16_t>(bytes, at);
        const auto positive = ReadAt<uint32_t>(bytes, at);
        const auto negative = ReadAt<uint32_t>(bytes, at);
        if (!resolve(positive, i, node.positive) || !resolve(negative, i, node.negative))
            return false;
    }
    // The 2 x count sides named 2 x count distinct things, as many as there are non-root
    // nodes and triangles together: each of them once.
    nodes_ = std::move(nodes);
    nodeCount_ = count;
    centreFactors_ = centreFactors;
    extentsFactors_ = extentsFactors;
    return true;
}

} // namespace Collision
