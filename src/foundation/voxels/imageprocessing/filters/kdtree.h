#pragma once
// KdTree answers fixed-radius neighbour queries over a set of points given as coordinate
// vectors of doubles: every point whose Euclidean distance to the query is at most the radius
// (inclusive). It is built once from a point list and never changes; the counter's clustering
// asks it for the points within twice the blob radius of each point, the skeletons' helper
// graph for the points within its helper radius of each node.
//
// Shape: the median of each range (after sorting it by the splitting coordinate) becomes the
// node, the points before it the left subtree, the points after it the right one; the
// splitting coordinate cycles with the depth over the tree's dimension (the number of
// coordinates of its points). Queries return the node, then what the near side holds, then
// what the far side holds, recursively; callers that need another order sort themselves.
// A far side is searched whenever its splitting plane lies within the radius (ties included),
// so a point exactly at the radius is never missed.
//
// Refusals (each raised as an assertion, never thrown): points of unequal length, or points
// without coordinates, make an empty tree; a query with fewer coordinates than the tree's
// points, a negative or non-finite radius, give an empty result. Extra query coordinates are
// ignored.
//
// Copies share the immutable nodes, so copying a tree is cheap.
//
// Thread safety: a built tree is immutable; any number of threads may query it at once. A build
// over many points splits its first ranges over a few threads of its own and returns when they
// are done.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KdTree
{
public:
    using Point = std::vector<double>;

    // Builds the tree over the points; index i of a result names points[i]. The tree keeps
    // its own copy of the coordinates, so the list is only read: a caller that still needs it
    // passes it as it is, one that does not hands it over and it is released here.
    explicit KdTree(const std::vector<Point>& points);
    explicit KdTree(std::vector<Point>&& points);

    // Indices of every point within radius of the query, in search order.
    std::vector<int64_t> QueryIndices(const Point& query, double radius) const;
    // The same indices appended to found, for a caller querying every point in turn without a
    // list of its own per query.
    void AppendIndices(const Point& query, double radius, std::vector<int64_t>& found) const;
    // The coordinates of the same points, in the same order.
    std::vector<Point> Query(const Point& query, double radius) const;

    // Number of points held (0 for an empty or refused list) and their coordinate count.
    size_t GetSize() const;
    size_t GetDimension() const;

private:
    struct Nodes;

    // Orders the range [begin, begin + n) of point records (kdtree.cpp) into its subtree,
    // splitting along axis first.
    template <class Entry> static void Build(Entry* begin, size_t n, size_t axis, size_t dimension);
    // The same, with the left side of each of the first depth splits built on a thread of its
    // own; SplitDepth gives enough splits to keep the machine's cores busy.
    template <class Entry>
    static void BuildSplit(Entry* begin, size_t n, size_t axis, size_t dimension, size_t depth);
    static size_t SplitDepth();
    // Visits the nodes within the radius of the subtree held at [begin, begin + n).
    template <class Visit>
    void Search(size_t begin, size_t n, const double* query, double r2, size_t axis, Visit& visit) const;
    bool Accepts(const Point& query, double radius) const;

    // Shared, immutable after construction.
    std::shared_ptr<const Nodes> m_nodes;
};
