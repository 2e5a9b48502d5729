// The renderer's lists as clients fill them: runs closed by each End operation, the state
// carried to following runs, clearing with a kept skeleton, the clip-plane slots, and the
// geometry of the user markers. Nothing here draws; see geometrydraw_test.cpp.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "geometryrenderer/geometryrenderer.h"
#include "testsupport.h"

namespace
{

using Indices = std::vector<int32_t>;

void AddVertices(GeometryRenderer& renderer, int count)
{
    for (int i = 0; i < count; ++i)
        renderer.AddVertex(glm::vec3(float(i), 0.0f, 0.0f), 0.1f, 255, 255, 255);
}

TEST(GeometryRenderer, EndOperationsTurnThePendingRunIntoPrimitives)
{
    GeometryRenderer renderer(GeometryRenderer::CORE_CLIP_PLANES);
    AddVertices(renderer, 3);
    renderer.EndLines();
    EXPECT_EQ(renderer.GetLines(), (Indices{0, 1, 1, 2}));
    renderer.EndPoints(); // nothing pending
    EXPECT_TRUE(renderer.GetPoints().empty());

    AddVertices(renderer, 3);
    renderer.EndPointsAndLines();
    EXPECT_EQ(renderer.GetPoints(), (Indices{3, 4, 5}));
    EXPECT_EQ(renderer.GetLines(), (Indices{0, 1, 1, 2, 3, 4, 4, 5}));

    AddVertices(renderer, 2);
    renderer.EndCylinders();
    EXPECT_EQ(renderer.GetCylinders(), (Indices{6, 7}));

    // One vertex makes no segment, but its point or sphere.
    AddVertices(renderer, 1);
    renderer.EndSWC();
    AddVertices(renderer, 1);
    renderer.EndLines();
    EXPECT_EQ(renderer.GetSWCSpheres(), (Indices{8}));
    EXPECT_TRUE(renderer.GetSWCCylinders().empty());
    EXPECT_EQ(renderer.GetLines().size(), 8u);

    AddVertices(renderer, 2);
    renderer.EndSWCCylinders();
    AddVertices(renderer, 2);
    renderer.EndSWCSpheres();
    EXPECT_EQ(renderer.GetSWCCylinders(), (Indices{10, 11}));
    EXPECT_EQ(renderer.GetSWCSpheres(), (Indices{8, 12, 13}));
    EXPECT_EQ(renderer.GetPendingStart(), 14);
}

TEST(GeometryRenderer, ColourComponentsKeepTheirLowByte)
{
    GeometryRenderer renderer(0);
    renderer.AddVertex(glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, 300, 20, 20, 255);
    renderer.AddVertex(glm::vec3(0.0f), 0.5f, -1, 256, 7);
    const GeometryRenderer::Vertex& first = renderer.GetVertices()[0];
    EXPECT_EQ(first.color[0], 44);
    EXPECT_EQ(first.position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(first.size, 0.5f);
    const GeometryRenderer::Vertex& second = renderer.GetVertices()[1];
    EXPECT_EQ(second.color[0], 255);
    EXPECT_EQ(second.color[1], 0);
    EXPECT_EQ(second.color[2], 7);
    EXPECT_EQ(second.color[3], 255);
}

TEST(GeometryRenderer, RecordRunsCarryTheCurrentTextureOrientationAndFlags)
{
    GeometryRenderer renderer(0);
    // Cubes before any orientation use the all-zero matrix.
    AddVertices(renderer, 1);
    renderer.EndCubes();
    EXPECT_EQ(renderer.GetCubes()[0].orientation, glm::mat4(0.0f));
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.0f, 0.0f, 1.0f));
    renderer.SetOrientation(turn);
    AddVertices(renderer, 2);
    renderer.EndCubes();
    EXPECT_EQ(renderer.GetCubes()[2].orientation, turn);
    EXPECT_EQ(renderer.GetCubes()[2].vertexIndex, 2);

    // A billboard run before any texture records no texture.
    AddVertices(renderer, 1);
    renderer.EndBillboards();
    EXPECT_FALSE(renderer.GetBillboards()[0].texture);
    renderer.SetTexture(nullptr, 4, 0, 4, 4);
    AddVertices(renderer, 3);
    renderer.EndLitTriangles();
    AddVertices(renderer, 3);
    renderer.EndTexturedTriangles();
    ASSERT_EQ(renderer.GetTriangles().size(), 6u);
    EXPECT_EQ(renderer.GetTriangles()[0].flag, 1);
    EXPECT_EQ(renderer.GetTriangles()[3].flag, 0);
    EXPECT_EQ(renderer.GetTriangles()[5].subRect, glm::ivec4(4, 0, 4, 4));
    EXPECT_EQ(renderer.GetTriangles()[5].vertexIndex, 9);

    AddVertices(renderer, 3);
    renderer.EndDepthFlagTriangles(true);
    AddVertices(renderer, 3);
    renderer.EndDepthFlagTriangles(false);
    EXPECT_EQ(renderer.GetDepthFlagTriangles()[0].flag, 1);
    EXPECT_EQ(renderer.GetDepthFlagTriangles()[3].flag, 0);
}

TEST(GeometryRenderer, OpenRunIsTakenByTheNextEndAndDroppedByClear)
{
    GeometryRenderer renderer(0);
    AddVertices(renderer, 2);
    renderer.Clear(false);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_EQ(renderer.GetPendingStart(), 0);
    AddVertices(renderer, 2);
    renderer.EndLines();
    EXPECT_EQ(renderer.GetLines(), (Indices{0, 1}));

    // Discarding pending vertices never touches closed ones.
    AddVertices(renderer, 3);
    renderer.DiscardPendingVertices(0);
    EXPECT_EQ(renderer.GetVertices().size(), 2u);
    AddVertices(renderer, 3);
    renderer.DiscardPendingVertices(4);
    EXPECT_EQ(renderer.GetVertices().size(), 4u);
}

TEST(GeometryRenderer, ClearKeepsTheMarkedSkeletonAndStartsAfterIt)
{
    GeometryRenderer renderer(0);
    // A skeleton of 5 spheres and 4 segments (8 cylinder indices), each with vertices of
    // its own, as skeleton owners build it.
    AddVertices(renderer, 5);
    renderer.EndSWCSpheres();
    for (int i = 0; i < 4; ++i)
    {
        AddVertices(renderer, 2);
        renderer.EndSWCCylinders();
    }
    renderer.MarkPersistentSWC();
    AddVertices(renderer, 2);
    renderer.EndSWC(); // this frame's extra skeleton
    AddVertices(renderer, 2);
    renderer.EndLines();

    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 13u);
    EXPECT_EQ(renderer.GetSWCSpheres().size(), 5u);
    EXPECT_EQ(renderer.GetSWCCylinders().size(), 8u);
    EXPECT_TRUE(renderer.GetLines().empty());
    AddVertices(renderer, 2);
    renderer.EndLines();
    EXPECT_EQ(renderer.GetLines(), (Indices{13, 14}));

    renderer.Clear(false);
    EXPECT_TRUE(renderer.GetSWCSpheres().empty());
    EXPECT_TRUE(renderer.GetVertices().empty());
}

// A skeleton built in another renderer is appended as if its runs had been closed here, after
// this renderer's lists and vertices; a run still open here stays open, after the block.
TEST(GeometryRenderer, AppendedSkeletonFollowsTheListsAndLeavesTheOpenRunOpen)
{
    GeometryRenderer block(0);
    AddVertices(block, 2);
    block.EndSWCEnclosed();
    AddVertices(block, 1);
    block.EndSWCSpheres();

    GeometryRenderer renderer(0);
    AddVertices(renderer, 2);
    renderer.EndSWC();
    renderer.AddVertex(glm::vec3(9.0f), 0.5f, 1, 2, 3); // open
    renderer.AppendSkeleton(block);
    EXPECT_EQ(renderer.GetSWCSpheres(), (Indices{0, 1, 2, 3, 4}));
    EXPECT_EQ(renderer.GetSWCSpheresEnclosed(), (std::vector<uint8_t>{0, 0, 1, 1, 0}));
    EXPECT_EQ(renderer.GetSWCCylinders(), (Indices{0, 1, 2, 3}));
    ASSERT_EQ(renderer.GetVertices().size(), 6u);
    EXPECT_EQ(renderer.GetVertices()[4].position, glm::vec3(0.0f));
    EXPECT_EQ(renderer.GetVertices()[5].position, glm::vec3(9.0f));
    renderer.EndPoints();
    EXPECT_EQ(renderer.GetPoints(), (Indices{5}));
}

TEST(GeometryRenderer, KeptSkeletonThatWasNotFirstKeepsEveryVertexItUses)
{
    GeometryRenderer renderer(0);
    AddVertices(renderer, 4);
    renderer.EndLines();
    AddVertices(renderer, 2);
    renderer.EndSWCSpheres(); // indices 4 and 5, but only 2 kept vertices by count
    renderer.MarkPersistentSWC();
    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 6u);
    EXPECT_EQ(renderer.GetVertices()[5].position.x, 1.0f);
    EXPECT_EQ(renderer.GetPendingStart(), 6);
}

TEST(GeometryRenderer, ClipPlanesStayWithinTheSlots)
{
    const std::vector<glm::vec4> planes(12, glm::vec4(1.0f, 0.0f, 0.0f, -2.0f));
    GeometryRenderer core(GeometryRenderer::CORE_CLIP_PLANES);
    core.SetClipPlanes(planes, 12);
    EXPECT_EQ(core.GetClipPlaneCount(), 0);
    EXPECT_TRUE(core.GetClipPlanes().empty());

    GeometryRenderer project(GeometryRenderer::PROJECT_CLIP_PLANES);
    project.SetClipPlanes(planes, 12);
    EXPECT_EQ(project.GetClipPlaneCount(), 10);
    EXPECT_EQ(project.GetClipPlanes().size(), 10u);
    EXPECT_EQ(project.GetClipPlanes()[9], planes[0]);

    // An empty list sets the count and keeps the planes.
    project.SetClipPlanes({}, 3);
    EXPECT_EQ(project.GetClipPlaneCount(), 3);
    EXPECT_EQ(project.GetClipPlanes()[0], planes[0]);
    project.SetClipPlanes({glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)}, 2); // a list shorter than the count
    EXPECT_EQ(project.GetClipPlanes()[0], glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_EQ(project.GetClipPlanes()[1], planes[0]);
    project.SetClipPlanes(planes, -4);
    EXPECT_EQ(project.GetClipPlaneCount(), 0);
    project.SetClipPlanes(planes, 2);
    project.ClearClipPlanes();
    EXPECT_EQ(project.GetClipPlaneCount(), 0);
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    EXPECT_LT(glm::distance(actual, expected), 1e-5f)
        << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ")";
}

TEST(GeometryRenderer, UserMarkerFrameAndFeaturesFollowThePoseAndEmotion)
{
    // A quarter turn about z, at (1, 2, 1.5): the pose's x axis points along world y, its y
    // axis along world -x. The outer corner 0.18 across and 0.12 up, taken against the axes,
    // lands at (1 + 0.12, 2 - 0.18, 1.5); the inner one, 0.12 and 0.06 and 0.12 deeper along
    // z, at (1.06, 1.88, 1.62).
    glm::mat4 quarter(1.0f);
    quarter[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    quarter[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    quarter[3] = glm::vec4(1.0f, 2.0f, 1.5f, 1.0f);
    GeometryRenderer frameOnly(0);
    frameOnly.DrawUserMarker(200, 101, 50, quarter, 0.5f, false, 1);
    // Outer rectangle (5), four joins (8), inner rectangle (5), all as skeleton runs.
    ASSERT_EQ(frameOnly.GetVertices().size(), 18u);
    EXPECT_EQ(frameOnly.GetSWCSpheres().size(), 18u);
    EXPECT_EQ(frameOnly.GetSWCCylinders().size(), 2u * (4 + 4 + 4));
    const GeometryRenderer::Vertex& corner = frameOnly.GetVertices()[0];
    EXPECT_EQ(corner.color[0], 100); // halved colour
    EXPECT_EQ(corner.color[1], 50);
    EXPECT_EQ(corner.color[2], 25);
    EXPECT_FLOAT_EQ(corner.size, 0.006f);
    ExpectNear(corner.position, glm::vec3(1.12f, 1.82f, 1.5f), "outer corner");
    const GeometryRenderer::Vertex& innerCorner = frameOnly.GetVertices()[6];
    EXPECT_EQ(innerCorner.color[0], 20); // dark: the marker colour / 5
    ExpectNear(innerCorner.position, glm::vec3(1.06f, 1.88f, 1.62f), "inner corner");
    EXPECT_TRUE(frameOnly.GetTriangles().empty());

    // Any pose: the outer rectangle (0.36 by 0.24) is centred on the head in the plane of the
    // pose's x and y axes, the inner one sits 0.12 behind it along z, and the features stand
    // out of the face on the other side, towards whoever the head looks at.
    LvTest::ScopedDialogRecorder recorder;
    glm::mat4 tilted = glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, -2.0f, 0.5f)));
    tilted[3] = glm::vec4(-3.0f, 0.5f, 2.0f, 1.0f);
    const glm::vec3 head(tilted[3]);
    const glm::vec3 up(tilted[1]);
    const glm::vec3 back(tilted[2]);
    GeometryRenderer face(0);
    face.DrawUserMarker(255, 255, 255, tilted, 0.0f, true, 1);
    const auto& v = face.GetVertices();
    ASSERT_GE(v.size(), 23u);
    glm::vec3 outerCentre(0.0f);
    glm::vec3 innerCentre(0.0f);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(glm::dot(v[i].position - head, back), 0.0f, 1e-6f) << i;
        outerCentre += v[i].position / 4.0f;
        innerCentre += v[13 + i].position / 4.0f;
    }
    ExpectNear(v[4].position, v[0].position, "the outer rectangle closes");
    ExpectNear(outerCentre, head, "outer centre");
    ExpectNear(innerCentre, head + 0.12f * back, "inner centre");
    const float sides[2] = {glm::distance(v[0].position, v[1].position), glm::distance(v[1].position, v[2].position)};
    EXPECT_NEAR(std::min(sides[0], sides[1]), 0.24f, 1e-5f);
    EXPECT_NEAR(std::max(sides[0], sides[1]), 0.36f, 1e-5f);
    // The two eye dots (after the frame and the face's triangle): level, in front, 0.066 apart.
    const glm::vec3 eyes[2] = {v[21].position, v[22].position};
    for (const glm::vec3& eye : eyes)
    {
        EXPECT_LT(glm::dot(eye - head, back), 0.0f);
        EXPECT_GT(glm::dot(eye - head, up), 0.0f); // above the centre
    }
    EXPECT_NEAR(glm::dot(eyes[0] - eyes[1], up), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::distance(eyes[0], eyes[1]), 0.066f, 1e-5f);
    // The mouth below the eyes.
    for (size_t i = 23; i < v.size(); ++i)
        EXPECT_LT(glm::dot(v[i].position - head, up), 0.0f) << i;

    // Emotion 3 (angry) with activity 2.5, held to 1: the outer brow ends stand higher than
    // the inner ones. With the identity pose "up" is y and the points are negated against the
    // axes: the outer end at x = -0.0495 is 1.25 x 0.045 = 0.05625 up, the inner end 0.045.
    // Without a context the face texture cannot load: its absence is raised once, for the
    // first face, and the marker is built all the same.
    GeometryRenderer angry(0);
    angry.DrawUserMarker(255, 255, 255, glm::mat4(1.0f), 2.5f, true, 3);
    const auto& vertices = angry.GetVertices();
    // After the frame (18), the face (3) and the two eye dots (2) come the brows.
    ASSERT_GE(vertices.size(), 27u);
    EXPECT_EQ(angry.GetTriangles().size(), 3u);
    EXPECT_EQ(angry.GetTriangles()[0].flag, 0);
    ExpectNear(vertices[23].position, glm::vec3(-0.0495f, 0.05625f, -0.0072f), "outer brow end");
    ExpectNear(vertices[24].position, glm::vec3(-0.0165f, 0.045f, -0.0072f), "inner brow end");
    ExpectNear(vertices[25].position, glm::vec3(0.0495f, 0.05625f, -0.0072f), "other outer brow end");
    EXPECT_FLOAT_EQ(vertices[21].size, 0.012f); // eye dots
    // The mouth with its open part (activity above 0.1): 7 points; the lower lip, its fifth
    // and sixth, 0.03 + 0.06 = 0.09 down, and the run closes at its start, 0.0375 down.
    ASSERT_EQ(vertices.size(), 27u + 7u);
    ExpectNear(vertices[31].position, glm::vec3(-0.048f, -0.09f, -0.0072f), "lower lip");
    ExpectNear(vertices[32].position, glm::vec3(0.048f, -0.09f, -0.0072f), "lower lip");
    ExpectNear(vertices[33].position, vertices[27].position, "the mouth closes");
    ExpectNear(vertices[27].position, glm::vec3(0.048f, -0.0375f, -0.0072f), "mouth corner");
    EXPECT_EQ(recorder->CountAssertions("file.Valid()"), 1u);
    angry.DrawUserMarker(255, 255, 255, glm::mat4(1.0f), 0.0f, true, 3);
    EXPECT_EQ(recorder->CountAssertions("file.Valid()"), 1u); // the renderer keeps its face texture
}

TEST(GeometryRenderer, HappyMarkerWearsATiltedHatAndTheHatAloneIsUpright)
{
    LvTest::ScopedDialogRecorder recorder; // no face texture without a context
    GeometryRenderer happy(0);
    happy.DrawUserMarker(10, 10, 10, glm::mat4(1.0f), 0.0f, true, 4);
    // Cone: tip at (1.55 k, -0.225) with k = 0.125, base radius 0.0632.
    const auto& cylinders = happy.GetSWCCylinders();
    ASSERT_GE(cylinders.size(), 8u);
    const auto& vertices = happy.GetVertices();
    bool foundCone = false;
    for (size_t i = 0; i + 1 < vertices.size(); ++i)
    {
        if (vertices[i + 1].size == 0.0632f)
        {
            foundCone = true;
            EXPECT_NEAR(vertices[i].position.x, -1.55f * 0.125f, 1e-6f);
            EXPECT_NEAR(vertices[i].position.y, 0.225f, 1e-6f);
            EXPECT_NEAR(vertices[i + 1].position.x, -0.125f, 1e-6f);
        }
    }
    EXPECT_TRUE(foundCone);

    GeometryRenderer hat(0);
    hat.DrawUserHat(10, 10, 10, glm::mat4(1.0f));
    // Cone (2 vertices) and three strokes (2 each), all upright.
    ASSERT_EQ(hat.GetVertices().size(), 8u);
    EXPECT_EQ(hat.GetSWCCylinders().size(), 2u + 3u * 2u);
    EXPECT_EQ(hat.GetSWCSpheres().size(), 6u);
    EXPECT_FLOAT_EQ(hat.GetVertices()[0].position.x, 0.0f);
    EXPECT_FLOAT_EQ(hat.GetVertices()[1].size, 0.0632f);
    EXPECT_EQ(hat.GetVertices()[0].color[0], 5);
}

} // namespace
