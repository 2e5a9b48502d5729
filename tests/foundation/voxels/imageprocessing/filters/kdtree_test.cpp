// The point k-d tree: its edge cases, its refusals, and radius queries over random and lattice
// point sets (ties, radii that hit points exactly) against scipy's cKDTree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/voxels/imageprocessing/filters/kdtree.h"
#include "testsupport.h"
#include "tifftesthelpers.h"

namespace
{

using Points = std::vector<KdTree::Point>;

std::vector<int64_t> Sorted(std::vector<int64_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Every index within radius, by brute force.
std::vector<int64_t> BruteForce(const Points& points, const KdTree::Point& q, double r)
{
    std::vector<int64_t> found;
    for (size_t i = 0; i < points.size(); ++i)
    {
        double d2 = 0.0;
        for (size_t c = 0; c < points[i].size(); ++c)
            d2 += (points[i][c] - q[c]) * (points[i][c] - q[c]);
        if (d2 <= r * r)
            found.push_back(int64_t(i));
    }
    return found;
}

} // namespace

TEST(KdTreeTest, EdgeCases)
{
    struct Case
    {
        const char* name;
        Points points;
        KdTree::Point query;
        double radius;
        std::vector<int64_t> expected; // sorted
    };
    const std::vector<Case> cases = {
        {"a point exactly at the radius", {{0, 0, 0}, {3, 4, 0}, {10, 0, 0}}, {0, 0, 0}, 5.0, {0, 1}},
        {"the query point itself", {{1, 2, 3}, {7, 7, 7}}, {1, 2, 3}, 0.0, {0}},
        {"empty list", {}, {1, 2, 3}, 100.0, {}},
        {"single point inside", {{1, 1, 1}}, {1, 1, 2}, 1.0, {0}},
        {"single point outside", {{1, 1, 1}}, {1, 1, 2.5}, 1.0, {}},
        {"duplicates are all returned", {{2, 2}, {2, 2}, {2, 2}, {5, 5}}, {2, 3}, 1.0, {0, 1, 2}},
        {"two coordinates", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {1.5, 0}, 0.5, {1, 2}},
    };
    for (const Case& c : cases)
    {
        const KdTree tree(c.points);
        EXPECT_EQ(Sorted(tree.QueryIndices(c.query, c.radius)), c.expected) << c.name;
        // Query gives the coordinates of the same points in the same order.
        const std::vector<int64_t> order = tree.QueryIndices(c.query, c.radius);
        const Points coordinates = tree.Query(c.query, c.radius);
        ASSERT_EQ(coordinates.size(), order.size()) << c.name;
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(coordinates[i], c.points[size_t(order[i])]) << c.name;
    }
}

TEST(KdTreeTest, APointOnTheFarSideExactlyAtTheRadiusIsFound)
{
    // Three points share the splitting coordinate x = 1; whichever lands beyond the root's
    // plane, the one at exactly the radius from the query must come back.
    Points points = {{1, -5}, {1, 5}, {1, 0}};
    std::sort(points.begin(), points.end());
    do
    {
        const KdTree tree(points);
        const std::vector<int64_t> found = tree.QueryIndices({0, 0}, 1.0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(points[size_t(found[0])], (KdTree::Point{1, 0}));
    } while (std::next_permutation(points.begin(), points.end()));
}

TEST(KdTreeTest, ResultsComeNodeFirstThenNearThenFar)
{
    // 1-D: the root is the median 2; the query 1.9 is on its left.
    const KdTree tree({{0}, {1}, {2}, {3}, {4}});
    EXPECT_EQ(tree.QueryIndices({1.9}, 10.0).front(), 2);
    const std::vector<int64_t> order = tree.QueryIndices({1.9}, 10.0);
    // Everything left of the root (0, 1) comes before everything right of it (3, 4).
    const auto position = [&](int64_t i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    EXPECT_LT(std::max(position(0), position(1)), std::min(position(3), position(4)));
}

TEST(KdTreeTest, RefusedInputRaisesAndFindsNothing)
{
    LvTest::ScopedDialogRecorder recorder;
    const KdTree uneven({{0, 0, 0}, {1, 1}});
    EXPECT_EQ(uneven.GetSize(), 0u);
    EXPECT_TRUE(uneven.QueryIndices({0, 0, 0}, 5.0).empty());
    EXPECT_EQ(recorder->CountAssertions("same number of coordinates"), 1u);

    const KdTree none({{}, {}});
    EXPECT_EQ(none.GetSize(), 0u);
    EXPECT_EQ(recorder->CountAssertions("without coordinates"), 1u);

    const KdTree tree({{0, 0, 0}, {1, 1, 1}});
    EXPECT_TRUE(tree.QueryIndices({0, 0}, 5.0).empty());
    EXPECT_EQ(recorder->CountAssertions("the query has 2 coordinates"), 1u);
    EXPECT_TRUE(tree.QueryIndices({0, 0, 0}, -1.0).empty());
    EXPECT_EQ(recorder->CountAssertions("radius"), 1u);
    // A longer query uses the tree's coordinates only.
    EXPECT_EQ(Sorted(tree.QueryIndices({0, 0, 0, 99}, 0.0)), (std::vector<int64_t>{0}));
    // A copy shares the nodes and answers alike.
    const KdTree copy = tree;
    EXPECT_EQ(Sorted(copy.QueryIndices({1, 1, 1}, 2.0)), (std::vector<int64_t>{0, 1}));
}

TEST(KdTreeTest, EverySmallSizeAndDimensionMatchesBruteForce)
{
    // Lists of 1 to 40 points with ties on every axis, in one to five coordinates (the build
    // keeps points of up to three coordinates in its records and reaches larger ones through
    // the list): every subtree shape of these sizes, each point and its neighbours queried.
    for (size_t dimension = 1; dimension <= 5; ++dimension)
        for (size_t n = 1; n <= 40; ++n)
        {
            Points points;
            for (size_t i = 0; i < n; ++i)
            {
                KdTree::Point p;
                for (size_t c = 0; c < dimension; ++c)
                    p.push_back(double((i * (2 * c + 3) + c) % 5));
                points.push_back(p);
            }
            const Points kept = points;
            const KdTree tree(points);
            EXPECT_EQ(points, kept) << "a list passed as it is stays as it was";
            Points handed = points;
            const KdTree moved(std::move(handed));
            EXPECT_TRUE(handed.empty()) << "a list handed over is released";
            ASSERT_EQ(tree.GetSize(), n);
            for (const KdTree::Point& q : points)
                for (double r : {0.0, 1.0, 1.5})
                {
                    const std::vector<int64_t> expected = BruteForce(points, q, r);
                    EXPECT_EQ(Sorted(tree.QueryIndices(q, r)), expected) << dimension << "-D, " << n << " points";
                    EXPECT_EQ(moved.QueryIndices(q, r), tree.QueryIndices(q, r));
                }
        }
}

TEST(KdTreeTest, RadiusQueriesMatchScipy)
{
    struct Set
    {
        const char* name;
        Points points;
        Points queries;
        std::vector<double> radii;
    };
    std::mt19937 random(41);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    Set scattered{"random", {}, {}, {0.5, 1.0, 2.5}};
    for (int i = 0; i < 3000; ++i)
        scattered.points.push_back({uniform(random), uniform(random), uniform(random)});
    for (int i = 0; i < 150; ++i)
        scattered.queries.push_back(i % 3 == 0 ? scattered.points[size_t(i)]
                                               : KdTree::Point{uniform(random), uniform(random), uniform(random)});
    // A lattice with repeated points: many ties along every axis, radii that hit points exactly.
    Set lattice{"lattice", {}, {}, {1.0, 2.0, 3.0, 1.5}};
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                for (int copies = 0; copies < ((x + y + z) % 5 == 0 ? 2 : 1); ++copies)
                    lattice.points.push_back({double(x), double(y), double(z)});
    for (int i = 0; i < 60; ++i)
        lattice.queries.push_back({double(i % 8), double((i * 3) % 8), double((i * 5) % 8) + (i % 4 == 0 ? 0.5 : 0.0)});
    Set plane{"2-D lattice", {}, {}, {1.0, 2.0, 5.0}};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            plane.points.push_back({double(x), double(y % 10)});
    for (int i = 0; i < 40; ++i)
        plane.queries.push_back({double(i % 20), double(i % 7)});

    LvTest::TempDir dir;
    for (const Set& set : {scattered, lattice, plane})
    {
        std::ostringstream text;
        text.precision(17);
        text << set.points.size() << " " << set.points[0].size() << "\n";
        for (const KdTree::Point& p : set.points)
        {
            for (double v : p)
                text << v << " ";
            text << "\n";
        }
        for (double r : set.radii)
            for (const KdTree::Point& q : set.queries)
            {
                text << r;
                for (double v : q)
                    text << " " << v;
                text << "\n";
            }
        LvTest::WriteWholeFile(dir / "set.txt", text.str());
        LvTest::WriteWholeFile(dir / "query.py",
                               "import sys\n"
                               "import numpy as np\n"
                               "from scipy.spatial import cKDTree\n"
                               "lines = open(sys.argv[1]).read().split('\\n')\n"
                               "n, k = map(int, lines[0].split())\n"
                               "points = np.array([[float(v) for v in l.split()] for l in lines[1:1 + n]])\n"
                               "tree = cKDTree(points)\n"
                               "for l in lines[1 + n:]:\n"
                               "    if not l.strip():\n"
                               "        continue\n"
                               "    v = [float(x) for x in l.split()]\n"
                               "    print(' '.join(str(i) for i in sorted(tree.query_ball_point(v[1:], v[0]))))\n");
        std::string output;
        ASSERT_EQ(ImageTest::RunCommand("/usr/bin/python3 " + (dir / "query.py").string() + " " + (dir / "set.txt").string(),
                                        output),
                  0)
            << output;
        std::istringstream answers(output);
        const KdTree tree(set.points);
        int compared = 0, nonEmpty = 0;
        for (double r : set.radii)
            for (const KdTree::Point& q : set.queries)
            {
                std::string line;
                ASSERT_TRUE(std::getline(answers, line)) << set.name;
                std::istringstream indices(line);
                std::vector<int64_t> expected;
                for (int64_t i = 0; indices >> i;)
                    expected.push_back(i);
                const std::vector<int64_t> found = Sorted(tree.QueryIndices(q, r));
                EXPECT_EQ(found, expected) << set.name << " r=" << r << " query " << q[0] << "," << q[1];
                EXPECT_EQ(found, BruteForce(set.points, q, r)) << set.name;
                ++compared;
                nonEmpty += expected.empty() ? 0 : 1;
            }
        // The sets are dense enough that most queries find something.
        EXPECT_GT(nonEmpty, compared / 2) << set.name;
    }
}

TEST(KdTreeTest, ALargeBuildKeepsItsShapeAndFindsEveryNeighbour)
{
    // 300,000 points on a coarse lattice, so nearly every coordinate is tied: a build this
    // large splits its first ranges over threads. The order of the results follows the tree's
    // shape, including which of the tied points became nodes, and the hill climbers sum in that
    // order; the fingerprint was taken from the single-threaded build.
    std::mt19937_64 random(2024);
    std::uniform_int_distribution<int> cell(0, 40);
    Points points(300000);
    for (KdTree::Point& p : points)
        p = {double(cell(random)), double(cell(random)) * 0.5, double(cell(random))};
    const KdTree tree(points);
    uint64_t fingerprint = 1469598103934665603ull;
    for (size_t q = 0; q < points.size(); q += 1500)
    {
        const std::vector<int64_t> found = tree.QueryIndices(points[q], 1.0);
        ASSERT_EQ(Sorted(found), BruteForce(points, points[q], 1.0)) << "query " << q;
        for (int64_t i : found)
            fingerprint = (fingerprint ^ uint64_t(i)) * 1099511628211ull;
    }
    EXPECT_EQ(fingerprint, 16454319914212422683ull) << std::hex << fingerprint;
}
