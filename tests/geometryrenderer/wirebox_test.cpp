// Wire boxes and dashed lines through a recording UserGeometrySync: the runs the renderer
// closes and the text the recorder writes for the peers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"

namespace
{

using Indices = std::vector<int32_t>;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(WireBoxTest, ADashedLineAlternatesDashesAndGapsAndEndsAtItsEnd)
{
    GeometryRenderer renderer(0);
    UserGeometrySync recorder(&renderer, nullptr, nullptr, nullptr);
    renderer.DrawDashedLine(&recorder, glm::vec3(0.0f), glm::vec3(2.5f, 0.0f, 0.0f), 1.0f, 0.5f,
                            glm::ivec4(1, 2, 3, 4));
    ASSERT_EQ(renderer.GetVertices().size(), 4u);
    const float xs[4] = {0.0f, 1.0f, 2.0f, 2.5f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(renderer.GetVertices()[size_t(i)].position, glm::vec3(xs[i], 0.0f, 0.0f)) << i;
    EXPECT_EQ(renderer.GetLines(), (Indices{0, 1, 2, 3}));
    EXPECT_EQ(recorder.GetText(), "0.000,0.000,0.000,0.500,1,2,3,4;1.000,0.000,0.000,0.500,1,2,3,4;l:"
                                  "2.000,0.000,0.000,0.500,1,2,3,4;2.500,0.000,0.000,0.500,1,2,3,4;l:");
}

TEST(WireBoxTest, LinesWithoutLengthOrUsableDashDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        glm::vec3 to;
        float dash;
    };
    for (const Case& c : {Case{glm::vec3(0.0f), 1.0f}, Case{glm::vec3(1.0f), 0.0f}, Case{glm::vec3(1.0f), -1.0f},
                          Case{glm::vec3(1.0f), nan}, Case{glm::vec3(nan), 1.0f}, Case{glm::vec3(inf), 1.0f},
                          Case{glm::vec3(1e9f, 0, 0), 1e-6f}})
    {
        GeometryRenderer renderer(0);
        renderer.DrawDashedLine(nullptr, glm::vec3(0.0f), c.to, c.dash, 1.0f, glm::ivec4(255));
        EXPECT_TRUE(renderer.GetVertices().empty()) << c.dash << " " << c.to.x;
    }
    // A NaN transform moves the corners to NaN: the dashed box draws nothing either.
    GeometryRenderer renderer(0);
    renderer.DrawWireBox(nullptr, glm::vec3(0.0f), glm::vec3(1.0f), glm::mat4(nan), 0.1f, 1.0f, glm::ivec4(255));
    EXPECT_TRUE(renderer.GetVertices().empty());
}

TEST(WireBoxTest, ASolidBoxIsFourRunsAndADashedOneTwelveEdges)
{
    GeometryRenderer renderer(0);
    UserGeometrySync recorder(&renderer, nullptr, nullptr, nullptr);
    renderer.DrawWireBox(&recorder, glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f), -1.0f, 0.1f,
                         glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(Count(recorder.GetText(), "l:"), 4u);
    ASSERT_EQ(renderer.GetVertices().size(), 16u);
    // The outline of the bottom and top faces, then the verticals k1-k5, k2-k6, k3-k7.
    const glm::vec3 expected[16] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 3},
                                    {1, 0, 3}, {1, 2, 3}, {0, 2, 3}, {0, 0, 3}, {1, 0, 0}, {1, 0, 3},
                                    {1, 2, 0}, {1, 2, 3}, {0, 2, 0}, {0, 2, 3}};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(renderer.GetVertices()[i].position, expected[i]) << i;
    EXPECT_EQ(renderer.GetLines().size(), 24u);

    // Dashed, moved by a transform: each unit edge is one dash of 0.6 (the gap then passes
    // the edge's end), the corners moved before any edge is drawn.
    GeometryRenderer dashed(0);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f));
    dashed.DrawWireBox(nullptr, glm::vec3(0.0f), glm::vec3(1.0f), moved, 0.6f, 0.1f, glm::ivec4(255));
    ASSERT_EQ(dashed.GetVertices().size(), 24u);
    EXPECT_EQ(dashed.GetVertices()[0].position, glm::vec3(10.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(dashed.GetVertices()[1].position.x, 10.6f);
    // The tag form records nothing and draws the same solid box.
    GeometryRenderer tagged(0);
    tagged.DrawWireBox("ROI", glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f), -1.0f, 0.1f,
                       glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(tagged.GetLines(), renderer.GetLines());
}
