#include "foundation/voxels/imageprocessing/filters/kdtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>

#include "sbframework/sbassert.h"

// The nodes in one array, in the order of their coordinate along the splits: the subtree of a
// range [begin, begin + n) has its node at begin + n / 2, the left subtree before it, the right
// one after it. The children follow from the range alone, so no links are stored, and a
// search reads one place per node. Node i is one record of dimension + 1 eight-byte slots: its
// point's coordinates, then the point's index. For points of up to three coordinates these are
// the very records the build orders, so the build writes the nodes in place.
struct KdTree::Nodes
{
    size_t dimension = 0;
    size_t size = 0;
    std::unique_ptr<std::byte[]> records;

    void Allocate(size_t n, size_t k)
    {
        dimension = k;
        size = n;
        // Left uninitialised: every record is written before it is read.
        records.reset(new std::byte[n * (k + 1) * sizeof(double)]);
    }
    const double* Coordinates(size_t node) const
    {
        return reinterpret_cast<const double*>(records.get()) + node * (dimension + 1);
    }
    int64_t Index(size_t node) const
    {
        int64_t index;
        std::memcpy(&index, Coordinates(node) + dimension, sizeof index);
        return index;
    }
};

namespace
{

// The point records the build moves while it splits ranges. A point of up to three
// coordinates carries them beside its index: the median search compares the records it moves
// and the node takes its coordinates from the median's record, where an index into the
// points would cost a scattered read per point and level (the larger part of a build over a
// million points).
template <size_t D> struct InlineEntry
{
    double coordinates[D];
    int64_t index;

    static InlineEntry Of(const KdTree::Point& p, int64_t i)
    {
        InlineEntry e;
        for (size_t c = 0; c < D; ++c)
            e.coordinates[c] = p[c];
        e.index = i;
        return e;
    }
    static void Prepare(InlineEntry*, size_t, size_t) {}
    double Key(size_t axis) const { return coordinates[axis]; }
};

// A point of more coordinates points at them and gathers its splitting coordinate for the
// range being split.
struct GatheredEntry
{
    double key;
    int64_t index;
    const double* point;

    static GatheredEntry Of(const KdTree::Point& p, int64_t i) { return {0.0, i, p.data()}; }
    static void Prepare(GatheredEntry* begin, size_t n, size_t axis)
    {
        for (GatheredEntry* e = begin; e != begin + n; ++e)
            e->key = e->point[axis];
    }
    double Key(size_t) const { return key; }
};

} // namespace

KdTree::KdTree(std::vector<Point>&& points) : KdTree(static_cast<const std::vector<Point>&>(points))
{
    std::vector<Point>().swap(points);
}

KdTree::KdTree(const std::vector<Point>& points)
{
    auto nodes = std::make_shared<Nodes>();
    const size_t dimension = points.empty() ? 0 : points.front().size();
    const bool even = std::all_of(points.begin(), points.end(), [&](const Point& p) { return p.size() == dimension; });
    LVASSERT(even, "KdTree: the points must all have the same number of coordinates.");
    LVASSERT(points.empty() || dimension > 0, "KdTree: points without coordinates are refused.");
    if (even && dimension > 0 && points.size() < size_t(INT32_MAX))
    {
        nodes->Allocate(points.size(), dimension);
        auto build = [&](auto record)
        {
            using Entry = decltype(record);
            static_assert(sizeof(Entry) == sizeof(double) * (std::size(Entry{}.coordinates) + 1));
            Entry* entries = reinterpret_cast<Entry*>(nodes->records.get());
            for (size_t i = 0; i < points.size(); ++i)
                new (entries + i) Entry(Entry::Of(points[i], int64_t(i)));
            BuildSplit(entries, points.size(), 0, dimension, SplitDepth());
        };
        switch (dimension)
        {
        case 1:
            build(InlineEntry<1>{});
            break;
        case 2:
            build(InlineEntry<2>{});
            break;
        case 3:
            build(InlineEntry<3>{});
            break;
        default:
        {
            std::vector<GatheredEntry> entries;
            entries.reserve(points.size());
            for (size_t i = 0; i < points.size(); ++i)
                entries.push_back(GatheredEntry::Of(points[i], int64_t(i)));
            BuildSplit(entries.data(), entries.size(), 0, dimension, SplitDepth());
            double* out = reinterpret_cast<double*>(nodes->records.get());
            for (const GatheredEntry& e : entries)
            {
                out = std::copy(e.point, e.point + dimension, out);
                std::memcpy(out++, &e.index, sizeof e.index);
            }
        }
        }
    }
    m_nodes = std::move(nodes);
}

namespace
{

// Ranges at least this long are worth a thread of their own: below it a thread's start costs
// more than the range's median searches.
constexpr size_t ThreadedRange = size_t(1) << 16;

// Moves the median of the range along axis (rank n / 2) to its place and returns that place.
// Only the place matters: what lies before it is not greater, what follows not smaller, along
// the splitting coordinate.
template <class Entry> size_t PlaceMedian(Entry* begin, size_t n, size_t axis)
{
    const size_t half = n / 2;
    Entry::Prepare(begin, n, axis);
    std::nth_element(begin, begin + half, begin + n,
                     [axis](const Entry& a, const Entry& b) { return a.Key(axis) < b.Key(axis); });
    return half;
}

} // namespace

size_t KdTree::SplitDepth()
{
    size_t depth = 0;
    for (unsigned cores = std::max(1u, std::thread::hardware_concurrency()); cores > 1; cores = (cores + 1) / 2)
        ++depth;
    return depth;
}

template <class Entry> void KdTree::BuildSplit(Entry* begin, size_t n, size_t axis, size_t dimension, size_t depth)
{
    // The two sides of a split are disjoint ranges whose order depends only on their own
    // contents, so building the left one on another thread gives the very tree a single thread
    // builds, ties included.
    if (depth == 0 || n < ThreadedRange)
    {
        Build(begin, n, axis, dimension);
        return;
    }
    const size_t half = PlaceMedian(begin, n, axis);
    const size_t next = (axis + 1) % dimension;
    std::thread left;
    try
    {
        left = std::thread([=] { BuildSplit(begin, half, next, dimension, depth - 1); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: this one builds both sides.
        Build(begin, half, next, dimension);
    }
    BuildSplit(begin + half + 1, n - half - 1, next, dimension, depth - 1);
    if (left.joinable())
        left.join();
}

template <class Entry> void KdTree::Build(Entry* begin, size_t n, size_t axis, size_t dimension)
{
    // A range of one point is its own node; the median of a longer one becomes its node.
    while (n > 1)
    {
        const size_t half = PlaceMedian(begin, n, axis);
        const size_t next = (axis + 1) % dimension;
        Build(begin, half, next, dimension);
        begin += half + 1;
        n -= half + 1;
        axis = next;
    }
}

template <class Visit>
void KdTree::Search(size_t begin, size_t n, const double* query, double r2, size_t axis, Visit& visit) const
{
    const Nodes& nodes = *m_nodes;
    const size_t k = nodes.dimension;
    while (n != 0)
    {
        const size_t half = n / 2;
        const size_t node = begin + half;
        const double* p = nodes.Coordinates(node);
        double d2 = 0.0;
        for (size_t i = 0; i < k; ++i)
        {
            const double d = p[i] - query[i];
            d2 += d * d;
        }
        if (!(r2 < d2))
            visit(node);
        // The left subtree holds [begin, node), the right one (node, begin + n).
        const double diff = p[axis] - query[axis];
        const size_t leftBegin = begin, leftCount = half, rightBegin = node + 1, rightCount = n - half - 1;
        const size_t nearBegin = diff > 0.0 ? leftBegin : rightBegin, nearCount = diff > 0.0 ? leftCount : rightCount;
        const size_t farBegin = diff > 0.0 ? rightBegin : leftBegin, farCount = diff > 0.0 ? rightCount : leftCount;
        const size_t next = (axis + 1) % k;
        if (r2 >= diff * diff)
        {
            Search(nearBegin, nearCount, query, r2, next, visit);
            begin = farBegin;
            n = farCount;
        }
        else
        {
            begin = nearBegin;
            n = nearCount;
        }
        axis = next;
    }
}

bool KdTree::Accepts(const Point& query, double radius) const
{
    const bool longEnough = query.size() >= m_nodes->dimension;
    LVASSERT(longEnough, "KdTree: the query has %zu coordinates, the tree's points %zu.", query.size(),
             m_nodes->dimension);
    const bool validRadius = std::isfinite(radius) && radius >= 0.0;
    LVASSERT(validRadius, "KdTree: the radius %g is refused.", radius);
    return longEnough && validRadius && m_nodes->size != 0;
}

std::vector<int64_t> KdTree::QueryIndices(const Point& query, double radius) const
{
    std::vector<int64_t> found;
    AppendIndices(query, radius, found);
    return found;
}

void KdTree::AppendIndices(const Point& query, double radius, std::vector<int64_t>& found) const
{
    if (!Accepts(query, radius))
        return;
    auto visit = [&](size_t node) { found.push_back(m_nodes->Index(node)); };
    Search(0, m_nodes->size, query.data(), radius * radius, 0, visit);
}

std::vector<KdTree::Point> KdTree::Query(const Point& query, double radius) const
{
    std::vector<Point> found;
    if (!Accepts(query, radius))
        return found;
    const size_t k = m_nodes->dimension;
    auto visit = [&](size_t node)
    {
        const double* p = m_nodes->Coordinates(node);
        found.emplace_back(p, p + k);
    };
    Search(0, m_nodes->size, query.data(), radius * radius, 0, visit);
    return found;
}

size_t KdTree::GetSize() const
{
    return m_nodes->size;
}

size_t KdTree::GetDimension() const
{
    return m_nodes->dimension;
}
