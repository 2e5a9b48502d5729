#pragma once
// CollisionModel ties a TriangleSource to one compact tree: Build makes the build tree,
// flattens it into the kind the create info asks for and hands the compact tree to the
// colliders (RayCollider, SphereOverlapCollider, BoxOverlapCollider). A model of one triangle
// has no tree; the colliders then test triangle 0 directly.
//
// Calling order: fill a TriangleSource and set its arrays, build a model over it, then query
// it with colliders. The source and its arrays must outlive the model. A model whose source is
// not set (never built, or its build failed) makes every query report nothing.
//
// Every failure is a false result and nothing else: missing or invalid source, a leaf limit
// other than 1, memory running out.
//
// Each build gets a stamp unique in the process (never 0), so a cache that remembers which
// model its result came from can tell a rebuilt model, or a new one at the same address, from
// the one it saw.
//
// Thread safety: a built model does not change during queries; any number of colliders, each
// with its own state, may query it at once, provided no Build or Refit runs at the same time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "collision/buildtree.h"

namespace Collision
{

class CompactTree;
struct TriangleSource;

struct CollisionModelCreateInfo
{
    const TriangleSource* source = nullptr;
    uint32_t leafLimit = 1;
    uint32_t splitRules = SPLIT_SPREAD_AXIS | SPLIT_AT_VERTEX_MEAN;
    bool pairedNodes = true;
    bool quantized = true;
    bool keepBuildTree = false;
};

class CollisionModel
{
public:
    enum Flags : uint32_t
    {
        MODEL_QUANTIZED = 0x1,
        MODEL_PAIRED_NODES = 0x2,
        MODEL_SINGLE_TRIANGLE = 0x4,
    };

    CollisionModel();
    virtual ~CollisionModel();
    CollisionModel(const CollisionModel&) = delete;
    CollisionModel& operator=(const CollisionModel&) = delete;

    // Builds the tree over the create info's source; the flags describe only the latest build.
    virtual bool Build(const CollisionModelCreateInfo& info);
    // Takes a tree that Store wrote for the same triangles instead of building one: the same
    // model as Build gives (quantised, paired nodes; a single triangle needs no bytes). The
    // bytes are untrusted (QuantizedPairedBoxTree::Restore checks them); refused bytes or a
    // create info asking for another kind fail as a failed build does.
    bool Restore(const CollisionModelCreateInfo& info, const uint8_t* bytes, size_t size);
    // Appends the stored form of the tree (QuantizedPairedBoxTree::Store; nothing for a built
    // single triangle); false, appending nothing, unless the model holds a quantised paired
    // tree or a single triangle.
    bool Store(std::vector<uint8_t>& out) const;
    // The compact tree's MemoryBytes, 0 without one.
    virtual uint32_t MemoryBytes() const;
    // Refits the compact tree's boxes to the source's current vertices (paired float trees
    // only); false without a compact tree.
    virtual bool Refit();

    uint32_t GetFlags() const { return flags_; }
    bool HasSingleTriangle() const { return (flags_ & MODEL_SINGLE_TRIANGLE) != 0; }
    const TriangleSource* GetTriangleSource() const { return source_; }
    const CompactTree* GetCompactTree() const { return compactTree_.get(); }
    // The build tree, when the create info asked to keep it.
    const BuildTree* GetBuildTree() const { return buildTree_.get(); }
    uint64_t GetBuildStamp() const { return stamp_; }

private:
    // What Build and Restore begin with: the info checked (false, nothing changed, when it
    // cannot make a model), the former model released, the source set; a single triangle
    // flagged.
    bool Start(const CollisionModelCreateInfo& info);
    void Release();
    bool Fail();

    const TriangleSource* source_ = nullptr;
    uint32_t flags_ = 0;
    std::unique_ptr<BuildTree> buildTree_;
    std::unique_ptr<CompactTree> compactTree_;
    uint64_t stamp_;
};

} // namespace Collision
