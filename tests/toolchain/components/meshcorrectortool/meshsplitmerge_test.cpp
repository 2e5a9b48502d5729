// Cutting meshes by a plane and joining them, on the CPU: which half every triangle goes to
// and how a straddling one is cut, the closed cut, the index width of the results, the joined
// arrays and box, the derived names, and the halves' areas against VTK's clipping filter.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>

#include "foundation/meshset/surfacemesh.h"
#include "testsupport.h"
#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"

namespace
{

// A mesh of the given vertices (stride floats each) and triangles, 16-bit indices when
// narrow. Its box spans the positions.
std::shared_ptr<SurfaceMesh> MakeMesh(const std::vector<float>& vertices, int stride,
                                      const std::vector<uint32_t>& indices, bool narrow)
{
    auto mesh = std::make_shared<SurfaceMesh>("source.obj");
    // The corners start inverted (low at 1e30, high at -1e30), so the first vertex sets both. With
    // no vertices the box would stay inverted.
    glm::vec3 low(1e30f), high(-1e30f);
    // The bound stops before an incomplete last vertex, so the three position reads below stay
    // inside the array.
    for (size_t v = 0; v + stride <= vertices.size(); v += size_t(stride))
    {
        low = glm::min(low, glm::vec3(vertices[v], vertices[v + 1], vertices[v + 2]));
        high = glm::max(high, glm::vec3(vertices[v], vertices[v + 1], vertices[v + 2]));
    }
    mesh->SetVertices(std::vector<float>(vertices), stride);
    // Narrowing casts each index to 16 bits, so a narrow mesh may only name vertices up to 65,535.
    // It may own more than that, as long as no triangle uses them.
    if (narrow)
        mesh->SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        mesh->SetIndices32(std::vector<uint32_t>(indices));
    mesh->SetBoundingBox(low, high);
    return mesh;
}

// Relies on the position being the first three floats of a vertex; the stride comes from the mesh
// itself, so it works for the 4- and 5-float layouts alike.
glm::vec3 Position(const SurfaceMesh& mesh, uint32_t vertex)
{
    const float* v = &mesh.GetVertices()[size_t(vertex) * size_t(mesh.GetFloatsPerVertex())];
    return glm::vec3(v[0], v[1], v[2]);
}

// The triangles of a mesh as position triples.
std::vector<std::array<glm::vec3, 3>> Triangles(const SurfaceMesh& mesh)
{
    std::vector<std::array<glm::vec3, 3>> out;
    // Reads through GetIndex, so meshes of either index width give comparable triples. One or two
    // leftover indices are ignored, which makes a mesh with fewer than three indices an empty
    // list.
    for (int i = 0; i + 3 <= mesh.GetIndexCount(); i += 3)
        out.push_back({Position(mesh, mesh.GetIndex(i)), Position(mesh, mesh.GetIndex(i + 1)),
                       Position(mesh, mesh.GetIndex(i + 2))});
    return out;
}

// Sums half the cross product's length per triangle, in double so that thousands of small terms do
// not lose digits, and rounds to float once at the end. Degenerate triangles add nothing.
float Area(const SurfaceMesh& mesh)
{
    double area = 0.0;
    for (const auto& t : Triangles(mesh))
        area += 0.5 * double(glm::length(glm::cross(t[1] - t[0], t[2] - t[0])));
    return float(area);
}

// Compares by distance rather than per component, and prints both points on failure because a bare
// distance would not show which corner went wrong.
void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f)
{
    EXPECT_LT(glm::distance(a, b), tolerance) << a.x << ' ' << a.y << ' ' << a.z << " vs " << b.x << ' ' << b.y
                                              << ' ' << b.z;
}

// The plane y = 0 with a normal of length 2. Neither the side of a vertex nor the fraction at
// which an edge is crossed may depend on that length: for distances +2 and -2 the fraction is 2 /
// (2 + 2) = 0.5, the same as for +1 and -1.
const MeshCutPlane Y0{glm::vec3(0.0f), glm::vec3(0.0f, 2.0f, 0.0f)};

// Cuts one triangle per case and compares corner order as well as position. The rotated orders are
// cyclic shifts of (0, 1, 2), so the source winding carries over to all three resulting triangles.
TEST(MeshSplit, StraddlingTrianglesTurnSoThatTheLoneVertexComesLast)
{
    // Vertex k sits at x = k on the side its sign gives (y = +1 or -1); float 3 is a tag copied
    // from the first end of a cut edge, float 4 an attribute interpolated along it.
    struct Case
    {
        const char* signs;
        int rotated[3]; // (A, B, C) as vertex numbers 0 = a, 1 = b, 2 = c
    };
    // These are the six ways in which three signs can be mixed; +++ and --- do not straddle. In
    // "+-+", for instance, b is alone on its side, so the order becomes c, a, b with b last.
    const Case cases[] = {
        {"++-", {0, 1, 2}}, {"+--", {1, 2, 0}}, {"+-+", {2, 0, 1}},
        {"--+", {0, 1, 2}}, {"-+-", {2, 0, 1}}, {"-++", {1, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.signs);
        std::vector<float> vertices;
        glm::vec3 at[3];
        for (int k = 0; k < 3; ++k)
        {
            // z = k * k bends the three points off a common line, so the triangle has area for
            // every sign pattern.
            at[k] = glm::vec3(float(k), c.signs[k] == '+' ? 1.0f : -1.0f, float(k * k));
            // The tag differs per vertex and the attribute grows by 100, so a value copied from
            // the wrong end or not interpolated is visible in the numbers.
            vertices.insert(vertices.end(), {at[k].x, at[k].y, at[k].z, 10.0f + float(k), 100.0f * float(k)});
        }
        auto source = MakeMesh(vertices, 5, {0, 1, 2}, true);
        SurfaceMesh positive("p"), negative("n");
        SplitMesh(*source, Y0, positive, negative);
        const int A = c.rotated[0], B = c.rotated[1], C = c.rotated[2];
        // C is the vertex without a partner, so its sign tells which half gets the single
        // triangle; the other half gets the quad beside A and B as two triangles.
        const bool lonePositive = c.signs[C] == '+';
        SurfaceMesh& pair = lonePositive ? negative : positive;
        SurfaceMesh& lone = lonePositive ? positive : negative;
        // The ends of a cut edge sit at y = +1 and y = -1, so each crossing is the exact midpoint.
        // For "++-", A = (0, 1, 0) and C = (2, -1, 4) give ac = (1, 0, 2).
        const glm::vec3 ac = 0.5f * (at[A] + at[C]), bc = 0.5f * (at[B] + at[C]);
        const auto pairTriangles = Triangles(pair);
        const auto loneTriangles = Triangles(lone);
        // The counts are asserted, not just expected, because the loops below index these
        // triangles directly.
        ASSERT_EQ(pairTriangles.size(), 2u);
        ASSERT_EQ(loneTriangles.size(), 1u);
        // The quad A, B, bc, ac is split along the diagonal from ac to B, and both triangles run
        // the same way round as the source.
        const std::array<glm::vec3, 3> expectedPair[2] = {{at[A], at[B], ac}, {ac, at[B], bc}};
        for (int t = 0; t < 2; ++t)
            for (int k = 0; k < 3; ++k)
                ExpectNear(pairTriangles[t][k], expectedPair[t][k]);
        const std::array<glm::vec3, 3> expectedLone = {ac, bc, at[C]};
        for (int k = 0; k < 3; ++k)
            ExpectNear(loneTriangles[0][k], expectedLone[k]);
        // The crossing on A-C: tag of A, attribute halfway.
        const float* crossing = &lone.GetVertices()[size_t(lone.GetIndex(0)) * 5];
        // Compared exactly because the tag is copied, not blended: with A = 0 and C = 2 it must be
        // 10, where an average would give 11.
        EXPECT_EQ(crossing[3], 10.0f + float(A));
        // The attribute is the mean of the two ends: for A = 0 and C = 2 that is halfway between 0
        // and 200, so 100.
        EXPECT_NEAR(crossing[4], 50.0f * float(A + C), 1e-4f);
        EXPECT_EQ(lone.GetFloatsPerVertex(), 5);
    }
}

// A distance of exactly zero counts as negative, so this triangle is cut as two against one
// although nothing of it lies below the plane. Both crossings fall on c: from a the fraction is 2
// / (2 - 0) = 1.
TEST(MeshSplit, AVertexOnThePlaneIsNegativeAndItsCutEdgeEndsOnIt)
{
    // a and b above, c exactly on the plane.
    const std::vector<float> vertices = {0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0};
    auto source = MakeMesh(vertices, 4, {0, 1, 2}, true);
    SurfaceMesh positive("p"), negative("n");
    SplitMesh(*source, Y0, positive, negative);
    // Two triangles, the second with zero area: its corners are c, b and c again.
    EXPECT_EQ(positive.GetIndexCount(), 6);
    // The negative half still receives its one triangle, collapsed to a point; the split does not
    // drop degenerate pieces.
    ASSERT_EQ(negative.GetIndexCount(), 3);
    const auto triangles = Triangles(negative);
    for (const glm::vec3& corner : triangles[0])
        ExpectNear(corner, glm::vec3(0.0f, 0.0f, 1.0f));
    // The boxes hold only the classified vertices.
    EXPECT_EQ(negative.GetBoundingBox().boundsMin, glm::vec3(0.0f, 0.0f, 1.0f));
    // The positive half also uses crossing vertices at z = 1, yet its box ends at z = 0, the
    // largest z of a and b.
    EXPECT_EQ(positive.GetBoundingBox().boundsMax, glm::vec3(1.0f, 1.0f, 0.0f));
}

// A closed UV sphere of radius 1 (stride 4): one vertex per pole, rings between.
std::shared_ptr<SurfaceMesh> Sphere(int rings, int segments, bool narrow)
{
    // The north pole is vertex 0. Ring r starts at 1 + (r - 1) * segments, and the south pole
    // comes last.
    std::vector<float> vertices = {0.0f, 1.0f, 0.0f, 0.0f};
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            const float theta = 3.14159265f * float(r) / float(rings);
            const float phi = 6.2831853f * float(s) / float(segments);
            vertices.insert(vertices.end(), {std::sin(theta) * std::cos(phi), std::cos(theta),
                                             std::sin(theta) * std::sin(phi), 0.0f});
        }
    vertices.insert(vertices.end(), {0.0f, -1.0f, 0.0f, 0.0f});
    const uint32_t south = uint32_t(vertices.size() / 4 - 1);
    // The modulo joins the last segment to the first without a duplicate seam vertex: with 32
    // segments, at(1, 32) is at(1, 0), vertex 1. Without it the mesh would have an open seam and
    // the rim check would find edges that no cut made.
    auto at = [&](int r, int s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
    std::vector<uint32_t> indices;
    for (int s = 0; s < segments; ++s)
    {
        // One triangle per segment closes the top at the pole, two per segment fill each band
        // between neighbouring rings, and one closes the bottom.
        indices.insert(indices.end(), {0u, at(1, s + 1), at(1, s)});
        for (int r = 1; r + 1 < rings; ++r)
            indices.insert(indices.end(), {at(r, s), at(r, s + 1), at(r + 1, s), at(r + 1, s), at(r, s + 1),
                                           at(r + 1, s + 1)});
        indices.insert(indices.end(), {at(rings - 1, s), at(rings - 1, s + 1), south});
    }
    return MakeMesh(vertices, 4, indices, narrow);
}

// In the closed source every edge belongs to two triangles, so an edge used once in a half can
// only come from the cut. If neighbouring triangles made separate crossing vertices, the edge
// between them would count once on each side and bring vertices off the plane into the rim.
TEST(MeshSplit, HalvesShareOneVertexPerCutEdgeAndStayClosedAlongTheCut)
{
    auto source = Sphere(24, 32, true);
    // The plane passes about 0.24 from the centre (0.28 / 1.158), well inside the unit sphere, so
    // both halves get triangles.
    const MeshCutPlane plane{glm::vec3(0.1f, 0.2f, -0.1f), glm::vec3(0.3f, 1.0f, -0.5f)};
    SurfaceMesh positive("p"), negative("n");
    SplitMesh(*source, plane, positive, negative);
    // With a unit normal the dot product below is a true distance, so its tolerance is in the
    // sphere's own units.
    const glm::vec3 unit = glm::normalize(plane.normal);
    for (SurfaceMesh* half : {&positive, &negative})
    {
        // Edges used by one triangle only form the half's rim: every rim vertex lies on the
        // plane, and no two rim vertices share a position (one crossing vertex per edge).
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        for (int i = 0; i + 3 <= half->GetIndexCount(); i += 3)
            for (int k = 0; k < 3; ++k)
            {
                // The key holds the smaller index first, because neighbouring triangles run along
                // a shared edge in opposite directions: 5 to 9 and 9 to 5 both count under (5, 9).
                const uint32_t a = half->GetIndex(i + k), b = half->GetIndex(i + (k + 1) % 3);
                ++edges[{std::min(a, b), std::max(a, b)}];
            }
        std::set<uint32_t> rim;
        for (const auto& [edge, uses] : edges)
        {
            EXPECT_LE(uses, 2);
            if (uses == 1)
                rim.insert({edge.first, edge.second});
        }
        // An empty rim would let the checks below pass without testing anything.
        EXPECT_FALSE(rim.empty());
        std::vector<glm::vec3> positions;
        for (uint32_t v : rim)
        {
            EXPECT_NEAR(glm::dot(Position(*half, v) - plane.point, unit), 0.0f, 1e-5f);
            for (const glm::vec3& other : positions)
                EXPECT_GT(glm::distance(other, Position(*half, v)), 1e-6f);
            positions.push_back(Position(*half, v));
        }
    }
}

// The plane y = 2 clears the unit sphere, so every vertex lies on its negative side and no
// crossing vertex is made.
TEST(MeshSplit, AMissLeavesOneHalfEmptyAndTheOtherACopy)
{
    auto source = Sphere(6, 8, true);
    const MeshCutPlane above{glm::vec3(0.0f, 2.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f)};
    SurfaceMesh positive("p"), negative("n");
    SplitMesh(*source, above, positive, negative);
    // Fewer than three indices means no triangle, which is all that is asked of the empty half.
    EXPECT_LT(positive.GetIndexCount(), 3);
    EXPECT_EQ(negative.GetIndexCount(), source->GetIndexCount());
    // The whole array must match: same vertices, same order, nothing appended.
    EXPECT_EQ(negative.GetVertices(), source->GetVertices());
}

// A strip of quads along x from 0 to `quads`, two vertices per column.
std::shared_ptr<SurfaceMesh> Strip(int quads, bool narrow)
{
    // Column x holds vertices 2x (y = 0) and 2x + 1 (y = 1). A strip of n quads therefore has 2n +
    // 2 vertices, 6n indices and area n.
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (int x = 0; x <= quads; ++x)
        vertices.insert(vertices.end(), {float(x), 0.0f, 0.0f, 0.0f, float(x), 1.0f, 0.0f, 0.0f});
    for (uint32_t x = 0; x < uint32_t(quads); ++x)
        indices.insert(indices.end(), {2 * x, 2 * x + 2, 2 * x + 1, 2 * x + 1, 2 * x + 2, 2 * x + 3});
    return MakeMesh(vertices, 4, indices, narrow);
}

// Either cause alone must give 32-bit indices. The strip's positive half has 12,500 whole quads
// and three triangles of the cut one, 75,009 indices; its negative half has 25,005 and stays
// narrow.
TEST(MeshSplit, IndexWidthFollowsBothTheIndexCountAndTheVerticesNamed)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<SurfaceMesh> source;
        MeshCutPlane plane;
        bool positiveWide, negativeWide;
    };
    // 16,667 quads: 100,002 indices; cut at three quarters.
    auto strip = Strip(16667, false);
    // 70,000 vertices on a line, few triangles: one near the start, one at the end (positive),
    // one negative at the far end.
    std::vector<float> line;
    // Only vertices 69,997 to 69,999 get y = -1, so the plane y = 0 sends just the last triangle
    // to the negative half.
    for (int v = 0; v < 70000; ++v)
        line.insert(line.end(), {float(v), v >= 69997 ? -1.0f : 1.0f, float(v % 7), 0.0f});
    // The positive half has six indices but names vertex 69,992, beyond 16 bits. The negative half
    // is expected narrow although its corners were numbered from 69,997 in the source, so it must
    // number its vertices anew.
    auto sparse = MakeMesh(line, 4, {0, 1, 2, 69990, 69991, 69992, 69997, 69998, 69999}, false);
    const Case cases[] = {
        {"many indices", strip, {glm::vec3(12500.5f, 0, 0), glm::vec3(-1, 0, 0)}, true, false},
        {"few indices over many vertices", sparse, {glm::vec3(0.0f), glm::vec3(0, 1, 0)}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SurfaceMesh positive("p"), negative("n");
        SplitMesh(*c.source, c.plane, positive, negative);
        // An empty 32-bit array is how a mesh shows that its indices are held in 16 bits.
        EXPECT_EQ(positive.GetIndices32().empty(), !c.positiveWide);
        EXPECT_EQ(negative.GetIndices32().empty(), !c.negativeWide);
        // Every index still names the vertex it named: the halves' triangles are source triangles
        // (none straddles in these cases but the strip's one cut quad).
        EXPECT_NEAR(Area(positive) + Area(negative), Area(*c.source), 1e-2f);
    }
    // The corners of each sparse triangle lie on one line and enclose no area, so a position is
    // checked here instead: the second triangle must still start at (69990, 1, 4).
    SurfaceMesh positive("p"), negative("n");
    SplitMesh(*sparse, Y0, positive, negative);
    const auto triangles = Triangles(positive);
    ASSERT_EQ(triangles.size(), 2u);
    ExpectNear(triangles[1][0], glm::vec3(69990.0f, 1.0f, float(69990 % 7)));
}

// The joined width depends on the totals, not on the width of the sources: all four inputs are
// narrow, yet two of the pairs need 32 bits.
TEST(MeshMerge, SecondIndicesFollowTheFirstVerticesAtTheWidthTheyNeed)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<SurfaceMesh> first, second;
        bool wide;
    };
    // 40,002 and 30,000 indices: 70,002 in all.
    auto big = Strip(6667, true);
    // Together the strips have 13,336 + 10,002 = 23,338 vertices, which 16 bits could name, so the
    // index count alone makes this pair wide.
    auto small = Strip(5000, true);
    // 3 + 3 indices, but the first mesh has 70,000 vertices: the second's shift past 65,535.
    std::vector<float> line;
    for (int v = 0; v < 70000; ++v)
        line.insert(line.end(), {float(v), 0.0f, 0.0f, 0.0f});
    auto sparse = MakeMesh(line, 4, {0, 1, 2}, true);
    // After the 70,000 vertices of the sparse mesh, indices 0, 1, 2 become 70,000 to 70,002.
    // Merged with itself, this mesh stays at six vertices and six indices.
    auto tiny = MakeMesh({5, 5, 5, 0, 6, 5, 5, 0, 5, 6, 5, 0}, 4, {0, 1, 2}, true);
    const Case cases[] = {
        {"many indices", big, small, true},
        {"few indices over many vertices", sparse, tiny, true},
        {"small", tiny, tiny, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SurfaceMesh merged("m");
        ASSERT_TRUE(MergeMeshes(merged, *c.first, *c.second));
        EXPECT_EQ(merged.GetIndices32().empty(), !c.wide);
        EXPECT_EQ(merged.GetIndexCount(), c.first->GetIndexCount() + c.second->GetIndexCount());
        EXPECT_EQ(merged.GetVertexCount(), c.first->GetVertexCount() + c.second->GetVertexCount());
        const auto joined = Triangles(merged);
        const auto a = Triangles(*c.first);
        const auto b = Triangles(*c.second);
        // Triangle a.size() is the first one from the second mesh. If its indices were not shifted
        // by the first mesh's vertex count, it would show the first mesh's corners.
        ASSERT_EQ(joined.size(), a.size() + b.size());
        for (int k = 0; k < 3; ++k)
        {
            ExpectNear(joined.front()[k], a.front()[k]);
            ExpectNear(joined[a.size()][k], b.front()[k]);
            ExpectNear(joined.back()[k], b.back()[k]);
        }
    }
}

TEST(MeshMerge, KeepsFourFloatsOfAnyLayoutAndTheBoxOfBothBoxes)
{
    // Five floats per vertex (a colour word after the normal word): the first four are kept.
    auto coloured = MakeMesh({1, 2, 3, 7, 99, 4, 5, 6, 8, 99, 7, 8, 9, 9, 99}, 5, {0, 1, 2}, true);
    auto plain = MakeMesh({-1, 0, 0, 1, 0, -2, 0, 2, 0, 0, 10, 3}, 4, {0, 1, 2}, true);
    SurfaceMesh merged("m");
    ASSERT_TRUE(MergeMeshes(merged, *coloured, *plain));
    EXPECT_EQ(merged.GetFloatsPerVertex(), 4);
    // An exact comparison: the fifth float, 99, is gone from each coloured vertex, and the plain
    // vertices follow unchanged.
    EXPECT_EQ(merged.GetVertices(), (std::vector<float>{1, 2, 3, 7, 4, 5, 6, 8, 7, 8, 9, 9, -1, 0, 0, 1, 0, -2, 0,
                                                       2, 0, 0, 10, 3}));
    // The boxes are (1, 2, 3) to (7, 8, 9) and (-1, -2, 0) to (0, 0, 10). The result takes the
    // smaller minimum and the larger maximum on each axis, so its top corner mixes both: 7 and 8
    // from the first, 10 from the second.
    EXPECT_EQ(merged.GetBoundingBox().boundsMin, glm::vec3(-1.0f, -2.0f, 0.0f));
    EXPECT_EQ(merged.GetBoundingBox().boundsMax, glm::vec3(7.0f, 8.0f, 10.0f));

    // A source without its arrays is refused, the target left alone.
    auto empty = std::make_shared<SurfaceMesh>("e");
    empty->AllocateVertices(3);
    empty->FreeCpuGeometry();
    SurfaceMesh refused("r");
    // Here the second source is the one without arrays, so both must be checked before the target
    // is written.
    EXPECT_FALSE(MergeMeshes(refused, *coloured, *empty));
    EXPECT_EQ(refused.GetVertexCount(), 0);
}

TEST(MeshNames, DerivedNamesKeepTheLastElementAndItsLastExtension)
{
    struct Case
    {
        const char* name;
        const char* suffix;
        const char* derived;
    };
    // The directory is dropped and the suffix goes before the last dot only, so "scan.final" keeps
    // its inner dot. Without a dot the suffix ends the name.
    for (const Case& c : {Case{"scan.final.obj", "_p", "scan.final_p.obj"}, Case{"a/b/cell.obj", "_m", "cell_m.obj"},
                          Case{"cell", "_n", "cell_n"}, Case{"cell.obj", "_n", "cell_n.obj"}})
        EXPECT_EQ(MakeDerivedMeshName(c.name, c.suffix), c.derived) << c.name;
    // Taken names get a number before the extension.
    const std::set<std::string> taken = {"cell_p.obj", "cell_p2.obj"};
    // Numbering begins at 2: "cell_p.obj" and "cell_p2.obj" are both taken, so the third try is
    // the free one.
    EXPECT_EQ(MakeFreeMeshName("x/cell.obj", "_p", [&](const std::string& n) { return taken.count(n) > 0; }),
              "cell_p3.obj");
    // A free name is returned without a number, even while names with another suffix are taken.
    EXPECT_EQ(MakeFreeMeshName("cell.obj", "_n", [&](const std::string& n) { return taken.count(n) > 0; }),
              "cell_n.obj");
}

TEST(MeshSplit, HalvesHaveTheAreasOfVtksClip)
{
    struct Case
    {
        const char* name;
        MeshCutPlane plane;
    };
    auto source = Sphere(40, 48, true);
    // Through the centre, ring 20 of 40 lies on the plane up to rounding, so tiny distances decide
    // the sides. The plane near the rim passes about 0.93 from the centre and leaves only a small
    // cap.
    const Case cases[] = {
        {"through the centre", {glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)}},
        {"oblique, off centre", {glm::vec3(0.2f, -0.3f, 0.1f), glm::vec3(0.4f, 0.8f, -0.6f)}},
        {"near the rim", {glm::vec3(0.0f, 0.0f, 0.93f), glm::vec3(0.1f, 0.0f, 2.0f)}},
    };
    LvTest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.Path() / "mesh.txt").string();
        {
            // The inner scope closes the stream before the script starts, so the whole file is on
            // disk when it is read. Opening it again for the next case replaces the old content.
            std::ofstream out(path);
            // Nine significant digits are enough to restore a float exactly, so the script works
            // on the same coordinates as SplitMesh.
            out.precision(9);
            for (int v = 0; v < source->GetVertexCount(); ++v)
            {
                const glm::vec3 p = Position(*source, uint32_t(v));
                out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
            }
            // Indices are written as stored, counted from zero.
            for (int i = 0; i + 3 <= source->GetIndexCount(); i += 3)
                out << "f " << source->GetIndex(i) << ' ' << source->GetIndex(i + 1) << ' ' << source->GetIndex(i + 2)
                    << '\n';
            out << "p " << c.plane.point.x << ' ' << c.plane.point.y << ' ' << c.plane.point.z << ' '
                << c.plane.normal.x << ' ' << c.plane.normal.y << ' ' << c.plane.normal.z << '\n';
        }
        const std::string command = "/usr/bin/python3 " LUMIVOX_COMPONENT_TESTS_DIR "/meshcorrectortool/clip_reference.py " + path;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // The script prints the positive side's area first, then the negative side's.
        double expected[2] = {0.0, 0.0};
        EXPECT_EQ(std::fscanf(pipe, "%lf %lf", &expected[0], &expected[1]), 2);
        // Closing waits for the script and yields its exit status, so a failure after the numbers
        // were printed is noticed too.
        EXPECT_EQ(pclose(pipe), 0);
        SurfaceMesh positive("p"), negative("n");
        SplitMesh(*source, c.plane, positive, negative);
        EXPECT_NEAR(Area(positive), expected[0], 1e-4);
        EXPECT_NEAR(Area(negative), expected[1], 1e-4);
    }
}

} // namespace
