#include "foundation/voxels/imageprocessing/filters/kdtree.h"

#include <algorithm>
#include <cmath>

#include "sbframework/sbassert.h"

// The nodes live in one array: node i holds the index of its point, its coordinates (at
// coordinates[i * dimension]) and its children (-1 stands for the empty node).
struct KdTree::Nodes
{
    size_t dimension = 0;
    int32_t root = -1;
    std::vector<int64_t> index;
    std::vector<double> coordinates;
    std::vector<int32_t> left;
    std::vector<int32_t> right;
};

KdTree::KdTree(std::vector<Point> points)
{
    auto nodes = std::make_shared<Nodes>();
    const size_t dimension = points.empty() ? 0 : points.front().size();
    const bool even = std::all_of(points.begin(), points.end(), [&](const Point& p) { return p.size() == dimension; });
    LVASSERT(even, "KdTree: the points must all have the same number of coordinates.");
    LVASSERT(points.empty() || dimension > 0, "KdTree: points without coordinates are refused.");
    if (even && dimension > 0 && points.size() < size_t(INT32_MAX))
    {
        nodes->dimension = dimension;
        nodes->index.reserve(points.size());
        nodes->coordinates.reserve(points.size() * dimension);
        nodes->left.reserve(points.size());
        nodes->right.reserve(points.size());
        // The coordinates side by side: the median searches compare them millions of times,
        // and one array costs a cache miss where a list of vectors costs two.
        std::vector<double> flat;
        flat.reserve(points.size() * dimension);
        for (const Point& p : points)
            flat.insert(flat.end(), p.begin(), p.end());
        std::vector<Entry> order(points.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i].index = int64_t(i);
        nodes->root = Build(*nodes, order.data(), order.size(), 0, flat);
    }
    m_nodes = std::move(nodes);
}

int32_t KdTree::Build(Nodes& nodes, Entry* begin, size_t n, size_t axis, const std::vector<double>& flat)
{
    if (n == 0)
        return -1;
    const size_t k = nodes.dimension;
    const size_t half = n / 2;
    // The range's splitting coordinates are gathered beside their indices once, so that the
    // median search compares neighbouring memory. Only the median's place matters: what lies
    // before it is not greater, what follows not smaller, along the splitting coordinate.
    for (Entry* e = begin; e != begin + n; ++e)
        e->key = flat[size_t(e->index) * k + axis];
    std::nth_element(begin, begin + half, begin + n, [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const int64_t median = begin[half].index;
    const int32_t node = int32_t(nodes.index.size());
    nodes.index.push_back(median);
    const double* p = &flat[size_t(median) * k];
    nodes.coordinates.insert(nodes.coordinates.end(), p, p + k);
    nodes.left.push_back(-1);
    nodes.right.push_back(-1);
    const size_t next = (axis + 1) % k;
    const int32_t left = Build(nodes, begin, half, next, flat);
    const int32_t right = Build(nodes, begin + half + 1, n - half - 1, next, flat);
    nodes.left[size_t(node)] = left;
    nodes.right[size_t(node)] = right;
    return node;
}

template <class Visit>
void KdTree::Search(int32_t node, const double* query, double r2, size_t axis, Visit& visit) const
{
    const Nodes& nodes = *m_nodes;
    while (node >= 0)
    {
        const double* p = &nodes.coordinates[size_t(node) * nodes.dimension];
        double d2 = 0.0;
        for (size_t i = 0; i < nodes.dimension; ++i)
        {
            const double d = p[i] - query[i];
            d2 += d * d;
        }
        if (!(r2 < d2))
            visit(node);
        const double diff = p[axis] - query[axis];
        const int32_t nearSide = diff > 0.0 ? nodes.left[size_t(node)] : nodes.right[size_t(node)];
        const int32_t farSide = diff > 0.0 ? nodes.right[size_t(node)] : nodes.left[size_t(node)];
        const size_t next = (axis + 1) % nodes.dimension;
        if (r2 >= diff * diff)
        {
            Search(nearSide, query, r2, next, visit);
            node = farSide;
        }
        else
            node = nearSide;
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
    return longEnough && validRadius && m_nodes->root >= 0;
}

std::vector<int64_t> KdTree::QueryIndices(const Point& query, double radius) const
{
    std::vector<int64_t> found;
    if (!Accepts(query, radius))
        return found;
    auto visit = [&](int32_t node) { found.push_back(m_nodes->index[size_t(node)]); };
    Search(m_nodes->root, query.data(), radius * radius, 0, visit);
    return found;
}

std::vector<KdTree::Point> KdTree::Query(const Point& query, double radius) const
{
    std::vector<Point> found;
    if (!Accepts(query, radius))
        return found;
    const size_t k = m_nodes->dimension;
    auto visit = [&](int32_t node)
    {
        const double* p = &m_nodes->coordinates[size_t(node) * k];
        found.emplace_back(p, p + k);
    };
    Search(m_nodes->root, query.data(), radius * radius, 0, visit);
    return found;
}

size_t KdTree::GetSize() const
{
    return m_nodes->index.size();
}

size_t KdTree::GetDimension() const
{
    return m_nodes->dimension;
}
