#include "collision/buildtree.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "collision/trianglesource.h"

namespace Collision
{

namespace
{

// The node pool is raw storage freed without destructors.
static_assert(std::is_trivially_destructible_v<BuildTreeNode>);

constexpr float kOneThird = 0.33333334f; // the float nearest to one third

const uint32_t kGeometricRules = SPLIT_WIDEST_AXIS | SPLIT_SPREAD_AXIS | SPLIT_EVEN_AXIS | SPLIT_FIRST_VALID_AXIS;

// Moves every triangle whose split value is strictly above v to the front of the run and
// returns how many there are.
uint32_t Partition(const TreeBuilder& builder, uint32_t* run, uint32_t n, const Box& box, int axis)
{
    const float v = builder.SplitValueFor(run, n, box, axis);
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (builder.SplitValueOf(run[i], axis) > v)
        {
            std::swap(run[i], run[c]);
            ++c;
        }
    }
    return c;
}

// Widens lo and hi to the triangle's three vertices (a NaN coordinate widens nothing).
void ExtendBounds(const float* const v[3], glm::vec3& lo, glm::vec3& hi)
{
    for (int k = 0; k < 3; ++k)
        for (int axis = 0; axis < 3; ++axis)
        {
            if (v[k][axis] < lo[axis])
                lo[axis] = v[k][axis];
            if (v[k][axis] > hi[axis])
                hi[axis] = v[k][axis];
        }
}

// Lower axis wins ties: y beats x only when strictly larger, z likewise against the winner.
int LargestAxis(const glm::vec3& v)
{
    int axis = v.y > v.x ? 1 : 0;
    if (v.z > v[axis])
        axis = 2;
    return axis;
}

// One triangle as the specialised subdivision reads it: its centroid, then its corners, each
// x, y, z. Four floats loaded at any of the four points hold its three coordinates in the
// lanes x, y, z (the fourth lane, the next float, is never used); the record array ends with
// one spare record so that the last corner's load stays inside it.
struct TriangleRecord
{
    float centroid[3];
    float corners[3][3];
};
static_assert(sizeof(TriangleRecord) == 12 * sizeof(float));

// What the first pass over a run gathers: the vertex bounds and the sums of the centroids
// and of the corners, axis by axis in the lanes x, y, z. Each lane is the scalar loop's
// value to the bit: SSE lanes round as scalar floats do, and no sum is reordered.
struct RunSums
{
    __m128 lo = _mm_set1_ps(FLT_MAX);
    __m128 hi = _mm_set1_ps(-FLT_MAX);
    __m128 centroidSum = _mm_setzero_ps();
    __m128 cornerSum = _mm_setzero_ps();
};

inline void AddRecord(const TriangleRecord& record, RunSums& sums)
{
    const float* f = record.centroid;
    const __m128 centroid = _mm_loadu_ps(f);
    const __m128 a = _mm_loadu_ps(f + 3), b = _mm_loadu_ps(f + 6), c = _mm_loadu_ps(f + 9);
    // As ExtendBounds: a corner replaces a bound only when strictly beyond it (min and max
    // return their second operand otherwise, a NaN corner included), corners in order.
    sums.lo = _mm_min_ps(c, _mm_min_ps(b, _mm_min_ps(a, sums.lo)));
    sums.hi = _mm_max_ps(c, _mm_max_ps(b, _mm_max_ps(a, sums.hi)));
    sums.centroidSum = _mm_add_ps(sums.centroidSum, centroid);
    sums.cornerSum = _mm_add_ps(_mm_add_ps(_mm_add_ps(sums.cornerSum, a), b), c);
}

// The first pass over two sibling runs at once: each run's sums are one chain of dependent
// additions, so two independent chains side by side keep the adder busy where one would
// wait on its own latency. Every sum still adds in its run's order.
void SumRuns(const TriangleRecord* first, uint32_t firstCount, RunSums& firstSums, const TriangleRecord* second,
             uint32_t secondCount, RunSums& secondSums)
{
    RunSums x = firstSums, y = secondSums;
    const uint32_t both = std::min(firstCount, secondCount);
    for (uint32_t i = 0; i < both; ++i)
    {
        AddRecord(first[i], x);
        AddRecord(second[i], y);
    }
    for (uint32_t i = both; i < firstCount; ++i)
        AddRecord(first[i], x);
    for (uint32_t i = both; i < secondCount; ++i)
        AddRecord(second[i], y);
    firstSums = x;
    secondSums = y;
}

inline void AddSquare(const TriangleRecord& record, __m128 mean, __m128& variance)
{
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(record.centroid), mean);
    variance = _mm_add_ps(variance, _mm_mul_ps(d, d));
}

// The centroids' squared deviations from their mean, summed in run order, over two sibling
// runs at once (as SumRuns).
void SquareSums(const TriangleRecord* first, uint32_t firstCount, __m128 firstMean, __m128& firstVariance,
                const TriangleRecord* second, uint32_t secondCount, __m128 secondMean, __m128& secondVariance)
{
    __m128 x = _mm_setzero_ps(), y = _mm_setzero_ps();
    const uint32_t both = std::min(firstCount, secondCount);
    for (uint32_t i = 0; i < both; ++i)
    {
        AddSquare(first[i], firstMean, x);
        AddSquare(second[i], secondMean, y);
    }
    for (uint32_t i = both; i < firstCount; ++i)
        AddSquare(first[i], firstMean, x);
    for (uint32_t i = both; i < secondCount; ++i)
        AddSquare(second[i], secondMean, y);
    firstVariance = x;
    secondVariance = y;
}

glm::vec3 Lanes(__m128 value)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, value);
    return {lanes[0], lanes[1], lanes[2]};
}

// Queues a split node's children so that the positive one comes off the stack first.
void PushChildren(const BuildTreeNode& node, std::vector<BuildTreeNode*>& pending)
{
    auto* pair = reinterpret_cast<BuildTreeNode*>(node.children & ~uintptr_t(1));
    pending.push_back(&pair[1]);
    pending.push_back(&pair[0]);
}

} // namespace

TreeBuilder::TreeBuilder(uint32_t leafLimit_, uint32_t splitRules_, uint32_t triangleCount_)
    : leafLimit(leafLimit_), splitRules(splitRules_), triangleCount(triangleCount_)
{
}

TreeBuilder::~TreeBuilder() = default;

float TreeBuilder::SplitValueFor(const uint32_t*, uint32_t, const Box& box, int axis) const
{
    return box.centre[axis];
}

bool TreeBuilder::ShouldSplit(const uint32_t*, uint32_t count, const Box&) const
{
    return count > leafLimit;
}

TriangleTreeBuilder::TriangleTreeBuilder(uint32_t leafLimit_, uint32_t splitRules_, uint32_t triangleCount_,
                                         const TriangleSource* source)
    : TreeBuilder(leafLimit_, splitRules_, triangleCount_), source_(source)
{
}

void TriangleTreeBuilder::Prepare() const
{
    if (prepared_)
        return;
    prepared_ = true;
    if (source_ == nullptr || triangleCount == 0)
        return;
    try
    {
        centroids_.resize(triangleCount);
        lows_.resize(triangleCount);
        highs_.resize(triangleCount);
    }
    catch (const std::bad_alloc&)
    {
        centroids_ = {};
        lows_ = {};
        highs_ = {};
        return;
    }
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        const float* v[3];
        float scratch[3][3];
        source_->FetchTriangle(v, t, scratch);
        glm::vec3 lo(FLT_MAX), hi(-FLT_MAX);
        ExtendBounds(v, lo, hi);
        lows_[t] = lo;
        highs_[t] = hi;
        for (int axis = 0; axis < 3; ++axis)
            centroids_[t][axis] = (v[0][axis] + v[1][axis] + v[2][axis]) * kOneThird;
    }
}

bool TriangleTreeBuilder::BoundsOf(const uint32_t* run, uint32_t count, Box& box) const
{
    if (run == nullptr || count == 0)
        return false;
    Prepare();
    glm::vec3 lo(FLT_MAX), hi(-FLT_MAX);
    if (!lows_.empty())
    {
        // The same comparisons as over the vertices, so the box is the same to the bit.
        for (uint32_t i = 0; i < count; ++i)
        {
            const glm::vec3& low = lows_[run[i]];
            const glm::vec3& high = highs_[run[i]];
            for (int axis = 0; axis < 3; ++axis)
            {
                if (low[axis] < lo[axis])
                    lo[axis] = low[axis];
                if (high[axis] > hi[axis])
                    hi[axis] = high[axis];
            }
        }
    }
    else
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* v[3];
            float scratch[3][3];
            source_->FetchTriangle(v, run[i], scratch);
            ExtendBounds(v, lo, hi);
        }
    box = BoxFromBounds(lo, hi);
    return true;
}

float TriangleTreeBuilder::SplitValueFor(const uint32_t* run, uint32_t count, const Box& box, int axis) const
{
    if ((splitRules & SPLIT_AT_VERTEX_MEAN) == 0)
        return TreeBuilder::SplitValueFor(run, count, box, axis);
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float* v[3];
        float scratch[3][3];
        source_->FetchTriangle(v, run[i], scratch);
        sum += v[0][axis];
        sum += v[1][axis];
        sum += v[2][axis];
    }
    return sum / float(count * 3);
}

float TriangleTreeBuilder::SplitValueOf(uint32_t triangle, int axis) const
{
    glm::vec3 centroid;
    return CentroidOf(triangle, centroid)[axis];
}

glm::vec3 TriangleTreeBuilder::CentroidOf(uint32_t triangle, glm::vec3& centroid) const
{
    Prepare();
    if (!centroids_.empty())
        return centroid = centroids_[triangle];
    const float* v[3];
    float scratch[3][3];
    source_->FetchTriangle(v, triangle, scratch);
    for (int axis = 0; axis < 3; ++axis)
        centroid[axis] = (v[0][axis] + v[1][axis] + v[2][axis]) * kOneThird;
    return centroid;
}

BuildTree::~BuildTree()
{
    Release();
}

void BuildTree::Release()
{
    // Pairs allocated outside the pool belong to their parent: gather them all, then free
    // them, without recursion. A build with a pool takes every pair from it.
    std::vector<const BuildTreeNode*> pending;
    if (pool_ == nullptr)
        pending.push_back(&root_);
    std::vector<BuildTreeNode*> owned;
    while (!pending.empty())
    {
        const BuildTreeNode* node = pending.back();
        pending.pop_back();
        if (node->IsLeaf())
            continue;
        if ((node->children & 1) == 0)
            owned.push_back(const_cast<BuildTreeNode*>(node->Positive()));
        pending.push_back(node->Positive());
        pending.push_back(node->Negative());
    }
    for (BuildTreeNode* pair : owned)
        delete[] pair;
    delete[] indices_;
    indices_ = nullptr;
    ::operator delete[](pool_);
    pool_ = nullptr;
    root_ = BuildTreeNode{};
    nodeCount_ = 0;
}

bool BuildTree::IsComplete() const
{
    return nodeCount_ != 0 && uint64_t(nodeCount_) == 2 * uint64_t(root_.triangleCount) - 1;
}

bool BuildTree::Build(TreeBuilder* builder)
{
    if (builder == nullptr || builder->triangleCount == 0)
        return false;
    Release();
    builder->nodeCounter = 1;
    builder->invalidSplitCounter = 0;
    builder->nodePool = nullptr;
    missingRule_ = false;
    noMemory_ = false;

    const uint32_t n = builder->triangleCount;
    indices_ = new (std::nothrow) uint32_t[n];
    if (indices_ == nullptr)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        indices_[i] = i;
    root_.triangles = indices_;
    root_.triangleCount = n;

    if (builder->leafLimit == 1)
    {
        // Raw storage: Split makes each pair in it as the subdivision reaches it, so the pool
        // is written once rather than first cleared.
        pool_ = static_cast<BuildTreeNode*>(
            ::operator new[]((2 * uint64_t(n) - 1) * sizeof(BuildTreeNode), std::nothrow));
        if (pool_ == nullptr)
        {
            Release();
            return false;
        }
        builder->nodePool = pool_;
    }

    auto* triangles = dynamic_cast<TriangleTreeBuilder*>(builder);
    if (triangles == nullptr || !SubdivideTriangles(*triangles))
    {
        // Depth first, the positive child's subtree completely before the negative child's.
        std::vector<BuildTreeNode*> pending{&root_};
        while (!pending.empty())
        {
            BuildTreeNode* node = pending.back();
            pending.pop_back();
            if (!builder->BoundsOf(node->triangles, node->triangleCount, node->box))
            {
                Release();
                return false;
            }
            if (Subdivide(*node, *builder))
                PushChildren(*node, pending);
            else if (noMemory_)
            {
                Release();
                return false;
            }
        }
    }
    nodeCount_ = builder->nodeCounter;
    builder->nodePool = nullptr;
    return !missingRule_;
}

bool BuildTree::Subdivide(BuildTreeNode& node, TreeBuilder& builder)
{
    const uint32_t n = node.triangleCount;
    uint32_t* run = node.triangles;
    if (n == 1 || !builder.ShouldSplit(run, n, node.box))
        return false;

    const uint32_t rules = builder.splitRules;
    const Box& box = node.box;
    uint32_t c = 0;
    if (rules & SPLIT_WIDEST_AXIS)
    {
        c = Partition(builder, run, n, box, LargestAxis(box.extents));
    }
    else if (rules & SPLIT_SPREAD_AXIS)
    {
        glm::vec3 mean(0.0f);
        glm::vec3 centroid;
        for (uint32_t i = 0; i < n; ++i)
            mean += builder.CentroidOf(run[i], centroid);
        mean *= 1.0f / float(n);
        glm::vec3 variance(0.0f);
        for (uint32_t i = 0; i < n; ++i)
        {
            const glm::vec3 d = builder.CentroidOf(run[i], centroid) - mean;
            variance += d * d;
        }
        variance *= 1.0f / float(n - 1);
        c = Partition(builder, run, n, box, LargestAxis(variance));
    }
    else if (rules & SPLIT_EVEN_AXIS)
    {
        float imbalance[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            const float half = float(Partition(builder, run, n, box, axis)) / float(n) - 0.5f;
            imbalance[axis] = half * half;
        }
        int axis = imbalance[0] > imbalance[1] ? 1 : 0;
        if (imbalance[2] < imbalance[axis])
            axis = 2;
        c = Partition(builder, run, n, box, axis);
    }
    else if (rules & SPLIT_FIRST_VALID_AXIS)
    {
        // Axes by decreasing extent; equal extents keep the order x, y, z.
        int order[3] = {0, 1, 2};
        for (int i = 1; i < 3; ++i)
            for (int j = i; j > 0 && box.extents[order[j]] > box.extents[order[j - 1]]; --j)
                std::swap(order[j], order[j - 1]);
        for (int axis : order)
        {
            c = Partition(builder, run, n, box, axis);
            if (c > 0 && c < n)
                break;
        }
    }
    else if (rules & SPLIT_HALF_LIST)
    {
        c = n / 2;
    }
    else
    {
        missingRule_ = true;
        return false;
    }

    if ((rules & kGeometricRules) != 0 && (c == 0 || c == n))
    {
        if (builder.leafLimit != 1)
            return false;
        ++builder.invalidSplitCounter;
        c = n / 2;
    }

    return Split(node, builder, c);
}

bool BuildTree::Split(BuildTreeNode& node, TreeBuilder& builder, uint32_t c)
{
    const uint32_t n = node.triangleCount;
    uint32_t* run = node.triangles;
    BuildTreeNode* pair;
    if (builder.nodePool != nullptr)
    {
        pair = &builder.nodePool[builder.nodeCounter - 1];
        node.children = reinterpret_cast<uintptr_t>(pair) | 1;
    }
    else
    {
        pair = new (std::nothrow) BuildTreeNode[2];
        if (pair == nullptr)
        {
            noMemory_ = true;
            return false;
        }
        node.children = reinterpret_cast<uintptr_t>(pair);
    }
    builder.nodeCounter += 2;
    new (&pair[0]) BuildTreeNode{};
    new (&pair[1]) BuildTreeNode{};
    pair[0].triangles = run;
    pair[0].triangleCount = c;
    pair[1].triangles = run + c;
    pair[1].triangleCount = n - c;
    return true;
}

bool BuildTree::SubdivideTriangles(TriangleTreeBuilder& builder)
{
    const uint32_t rules = builder.splitRules;
    const bool widest = (rules & SPLIT_WIDEST_AXIS) != 0;
    const bool vertexMean = (rules & SPLIT_AT_VERTEX_MEAN) != 0;
    const TriangleSource* source = builder.Source();
    if (builder.leafLimit != 1 || builder.nodePool == nullptr || source == nullptr ||
        (!widest && (rules & SPLIT_SPREAD_AXIS) == 0))
        return false;
    const uint32_t n = builder.triangleCount;
    std::unique_ptr<TriangleRecord[]> records(new (std::nothrow) TriangleRecord[size_t(n) + 1]);
    if (!records)
        return false;
    for (uint32_t t = 0; t < n; ++t)
    {
        const float* v[3];
        float scratch[3][3];
        source->FetchTriangle(v, t, scratch);
        TriangleRecord& record = records[t];
        for (int axis = 0; axis < 3; ++axis)
        {
            for (int k = 0; k < 3; ++k)
                record.corners[k][axis] = v[k][axis];
            record.centroid[axis] = (v[0][axis] + v[1][axis] + v[2][axis]) * kOneThird;
        }
    }
    records[n] = TriangleRecord{};

    // The order of the general subdivision, and its arithmetic operation for operation: the
    // bounds compare in run order (which of two equal zeros a box keeps depends on it), the
    // sums add in run order, the partition swaps as Partition does. The records move with
    // the index list, so every pass reads them in sequence. Siblings go through their
    // passes together (their runs are disjoint, so neither sees the other's work); the
    // positive pair's subtree is still finished before the negative one's.
    struct Group
    {
        BuildTreeNode* nodes; // the root alone, or a pair of siblings
        uint32_t count;
    };
    std::vector<Group> pending{{&root_, 1}};
    while (!pending.empty())
    {
        const Group group = pending.back();
        pending.pop_back();
        BuildTreeNode* nodes[2] = {&group.nodes[0], group.count == 2 ? &group.nodes[1] : nullptr};
        TriangleRecord* runs[2] = {};
        uint32_t counts[2] = {};
        for (uint32_t k = 0; k < group.count; ++k)
        {
            runs[k] = records.get() + (nodes[k]->triangles - indices_);
            counts[k] = nodes[k]->triangleCount;
        }
        RunSums sums[2];
        SumRuns(runs[0], counts[0], sums[0], runs[1], counts[1], sums[1]);

        __m128 variance[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        if (!widest)
        {
            // Only runs that will be split need their spread.
            __m128 mean[2];
            uint32_t spreadCounts[2];
            for (int k = 0; k < 2; ++k)
            {
                spreadCounts[k] = counts[k] > 1 ? counts[k] : 0;
                mean[k] = _mm_mul_ps(sums[k].centroidSum, _mm_set1_ps(1.0f / float(counts[k])));
            }
            SquareSums(runs[0], spreadCounts[0], mean[0], variance[0], runs[1], spreadCounts[1], mean[1],
                       variance[1]);
        }

        for (uint32_t k = 0; k < group.count; ++k)
        {
            BuildTreeNode* node = nodes[k];
            const uint32_t count = counts[k];
            node->box = BoxFromBounds(Lanes(sums[k].lo), Lanes(sums[k].hi));
            if (count == 1)
                continue;
            const int axis = LargestAxis(
                widest ? node->box.extents : Lanes(_mm_mul_ps(variance[k], _mm_set1_ps(1.0f / float(count - 1)))));
            const float value =
                vertexMean ? Lanes(sums[k].cornerSum)[axis] / float(count * 3) : node->box.centre[axis];
            TriangleRecord* run = runs[k];
            uint32_t* list = node->triangles;
            uint32_t c = 0;
            for (uint32_t i = 0; i < count; ++i)
                if (run[i].centroid[axis] > value)
                {
                    std::swap(run[i], run[c]);
                    std::swap(list[i], list[c]);
                    ++c;
                }
            if (c == 0 || c == count)
            {
                ++builder.invalidSplitCounter;
                c = count / 2;
            }
            Split(*node, builder, c);
        }
        for (uint32_t k = group.count; k-- > 0;)
            if (!nodes[k]->IsLeaf())
                pending.push_back({reinterpret_cast<BuildTreeNode*>(nodes[k]->children & ~uintptr_t(1)), 2});
    }
    return true;
}

} // namespace Collision
