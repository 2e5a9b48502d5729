/*
 * Owns the life of a model's tree: Build and Restore both pass through Start, which checks the
 * info and drops the former model, then either flatten a fresh build tree or read stored bytes.
 * Any failure after Start goes through Fail, which empties the model again. The flags record which
 * kind of tree is held, and Store relies on them.
 */
#include "collision/collisionmodel.h"

#include <atomic>
#include <new>

#include "collision/compacttree.h"
#include "collision/trianglesource.h"

namespace Collision
{

namespace
{

uint64_t NextStamp()
{
    // fetch_add returns the old value, so the first stamp is 1. Relaxed order is enough because
    // only uniqueness matters.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

CollisionModel::CollisionModel() : stamp_(NextStamp())
{
}

CollisionModel::~CollisionModel() = default;

void CollisionModel::Release()
{
    buildTree_.reset();
    compactTree_.reset();
    flags_ = 0;
    source_ = nullptr;
    // A failed build that got past Start also changes the stamp, so results cached from the former
    // tree no longer match.
    stamp_ = NextStamp();
}

bool CollisionModel::Start(const CollisionModelCreateInfo& info)
{
    // A refusal here comes before Release, so the former model stays usable. A count of 0 passes
    // and fails later, when that model is already gone.
    if (info.source == nullptr || !info.source->IsValid() || info.leafLimit != 1 || info.source->triangleCount < 0)
        return false;
    Release();
    source_ = info.source;
    if (info.source->triangleCount == 1)
        flags_ |= MODEL_SINGLE_TRIANGLE;
    return true;
}

bool CollisionModel::Build(const CollisionModelCreateInfo& info)
{
    if (!Start(info))
        return false;
    if (HasSingleTriangle())
        return true;
    const auto count = uint32_t(info.source->triangleCount);

    auto buildTree = std::unique_ptr<BuildTree>(new (std::nothrow) BuildTree);
    TriangleTreeBuilder builder(info.leafLimit, info.splitRules, count, info.source);
    if (!buildTree || !buildTree->Build(&builder))
        return Fail();

    CompactTree* tree = nullptr;
    if (info.pairedNodes && info.quantized)
        tree = new (std::nothrow) QuantizedPairedBoxTree;
    else if (info.pairedNodes)
        tree = new (std::nothrow) PairedBoxTree;
    else if (info.quantized)
        tree = new (std::nothrow) QuantizedFullBoxTree;
    else
        tree = new (std::nothrow) FullBoxTree;
    if (tree == nullptr)
        return Fail();
    compactTree_.reset(tree);
    if (info.pairedNodes)
        flags_ |= MODEL_PAIRED_NODES;
    if (info.quantized)
        flags_ |= MODEL_QUANTIZED;

    // The flags and the tree are set before this can fail; Fail clears both together.
    if (!compactTree_->BuildFrom(buildTree.get()))
        return Fail();
    if (info.keepBuildTree)
        buildTree_ = std::move(buildTree);
    return true;
}

bool CollisionModel::Restore(const CollisionModelCreateInfo& info, const uint8_t* bytes, size_t size)
{
    // The kind is tested before Start so that a wrong request leaves the former model in place.
    if (!info.pairedNodes || !info.quantized || !Start(info))
        return false;
    if (HasSingleTriangle())
        return true;
    auto tree = std::unique_ptr<QuantizedPairedBoxTree>(new (std::nothrow) QuantizedPairedBoxTree);
    if (!tree || !tree->Restore(bytes, size, uint32_t(info.source->triangleCount)))
        return Fail();
    compactTree_ = std::move(tree);
    flags_ |= MODEL_PAIRED_NODES | MODEL_QUANTIZED;
    return true;
}

bool CollisionModel::Store(std::vector<uint8_t>& out) const
{
    if (source_ != nullptr && HasSingleTriangle())
        return true;
    if ((flags_ & (MODEL_PAIRED_NODES | MODEL_QUANTIZED)) != (MODEL_PAIRED_NODES | MODEL_QUANTIZED) || !compactTree_)
        return false;
    // The cast holds because both flags are set together only when the tree was created as a
    // QuantizedPairedBoxTree.
    static_cast<const QuantizedPairedBoxTree&>(*compactTree_).Store(out);
    return true;
}

// A failed build leaves no source, so queries report nothing rather than walk half a tree.
bool CollisionModel::Fail()
{
    Release();
    return false;
}

uint32_t CollisionModel::MemoryBytes() const
{
    return compactTree_ ? compactTree_->MemoryBytes() : 0;
}

bool CollisionModel::Refit()
{
    return compactTree_ ? compactTree_->RefitBoxes(source_) : false;
}

} // namespace Collision
