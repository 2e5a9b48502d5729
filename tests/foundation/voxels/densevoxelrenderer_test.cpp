// The dense renderer's drawing half: the screen grids, the cut-plane table, blend modes, the
// size a pass renders at, and the state a volume or slice pass leaves behind.

#include <gtest/gtest.h>

#include "foundation/voxels/densevoxelrenderer.h"
#include "octreetesthelpers.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

GLint Integer(GLenum name)
{
    // Room for one value, so use this only for states that have a single integer; GL_VIEWPORT
    // would write four.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

using DenseVoxelRendererTest = OctreeTest::OctreeGLTest;

} // namespace

TEST(DenseVoxelRendererGridTest, APlainGridHasItsBorderOnTheEdgesAndEveryCellDrawn)
{
    const std::vector<float> plain = DenseVoxelRenderer::BuildDistortionMesh(1.0f, 100, 100);
    // Four floats for each of the 100 * 100 vertices.
    ASSERT_EQ(plain.size(), 10000u * 4u);
    // Vertex (row i, column j) at 4 (i 100 + j): position, then grid coordinate.
    EXPECT_EQ(plain[0], -1.0f);
    EXPECT_EQ(plain[1], -1.0f);
    // Vertex 99 ends row 0, so its x is on the right edge; vertex 9999 is the last one, and + 1
    // picks its y.
    EXPECT_EQ(plain[4 * 99], 1.0f);
    EXPECT_EQ(plain[4 * 9999 + 1], 1.0f);
    // Inner vertices sit on the regular grid: column 50 of row 0 at u = 100/99 - 1.
    EXPECT_NEAR(plain[4 * 50], 100.0f / 99.0f - 1.0f, 1e-6f);
    // With coefficient 1 the grid coordinate equals the position, so nothing is distorted.
    EXPECT_NEAR(plain[4 * 50 + 2], 100.0f / 99.0f - 1.0f, 1e-6f);
    EXPECT_EQ(DenseVoxelRenderer::BuildDistortionMesh(1.0f, 100, 100), plain);

    // A distorted grid keeps the centre and pushes the border out by one cell.
    const std::vector<float> distorted = DenseVoxelRenderer::BuildDistortionMesh(2.0f, 3, 3);
    // In a 3 x 3 grid, vertex 4 is the centre and vertex 5 the middle of the right edge.
    EXPECT_NEAR(distorted[4 * 4], 0.0f, 1e-6f);
    EXPECT_NEAR(distorted[4 * 5], 1.0f + 1.0f, 1e-6f); // r = 1: s = 1, then + 2/(3 - 1)

    const std::vector<uint16_t> indices = DenseVoxelRenderer::BuildGridIndices(100, 100);
    // 99 * 99 cells of two triangles, six indices each: 9801 * 6 = 58806. The highest index, 9999,
    // fits 16 bits.
    EXPECT_EQ(indices.size(), 58806u);
    // The last cell: v = 98 * 100 + 98.
    const std::vector<uint16_t> last(indices.end() - 6, indices.end());
    // Two triangles with the same winding that share the diagonal from 9899 to 9998.
    EXPECT_EQ(last, (std::vector<uint16_t>{9898, 9899, 9998, 9899, 9999, 9998}));
}

TEST(DenseVoxelRendererGridTest, CutPlaneTableCountsAsTheOctreeDriverExpects)
{
    DenseVoxelRenderer renderer;
    EXPECT_EQ(renderer.GetCutPlane(0), glm::vec4(0, 0, -1, 1000000));
    for (int i = 0; i < 5; ++i)
        renderer.SetCutPlane(i, glm::vec4(1, 0, 0, float(i)));
    EXPECT_EQ(renderer.GetCutPlaneCount(), 5);
    // Slots 10 and -1 lie outside the table: the calls are ignored and the count stays.
    renderer.SetCutPlane(10, glm::vec4(1.0f));
    renderer.SetCutPlane(-1, glm::vec4(1.0f));
    EXPECT_EQ(renderer.GetCutPlaneCount(), 5);
    // A zero plane clears its slot and lowers the count by one, although slot 4 behind it is still
    // set.
    renderer.SetCutPlane(2, glm::vec4(0.0f));
    EXPECT_EQ(renderer.GetCutPlaneCount(), 4);
    // The count becomes the slot plus one, 7, although only the five slots 0, 1, 3, 4 and 6 hold
    // planes. It is therefore not a number of planes in use.
    renderer.SetCutPlane(6, glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(renderer.GetCutPlaneCount(), 7);
    renderer.ClearCutPlanes();
    EXPECT_EQ(renderer.GetCutPlaneCount(), 0);
}

TEST_F(DenseVoxelRendererTest, BlendModesSetTheirEquationAndFactors)
{
    const struct
    {
        int mode;
        bool enabled;
        GLint equation, source, destination;
    } cases[] = {
        {0, false, 0, 0, 0},
        {1, true, GL_MAX, GL_ONE, GL_ONE},
        {2, true, GL_FUNC_ADD, GL_ONE, GL_ONE},
        {3, true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {4, true, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const auto& c : cases)
    {
        ApplyBlendMode(c.mode);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.enabled) << c.mode;
        // With blending off the equation and factors have no effect, so the zeros in the table are
        // not compared.
        if (!c.enabled)
            continue;
        EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), c.equation) << c.mode;
        EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), c.source) << c.mode;
        EXPECT_EQ(Integer(GL_BLEND_DST_RGB), c.destination) << c.mode;
    }
    // Any other mode changes nothing.
    ApplyBlendMode(9);
    // The order of the table matters here: mode 4 ran last, so blending is still on and the source
    // factor is still GL_ONE.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_ONE);
}

TEST_F(DenseVoxelRendererTest, PassesRenderAtTheRequestedOrViewportSizeAndRestoreTheFrame)
{
    DenseVoxelRenderer renderer;
    renderer.Init(100, 100);
    SB::FBO frame;
    ASSERT_EQ(frame.Init(200, 120, true, false, true, false), 0);
    frame.Bind();
    // The viewport is where a pass takes its size from when none is requested, so it has to be set
    // before the sizes are asked for.
    glViewport(0, 0, 200, 120);
    // Foveation with coefficient 1 does not force 512 x 512.
    EXPECT_EQ(renderer.GetTargetSize(glm::ivec2(0, 0)), glm::ivec2(200, 120));
    // Only a request of zero in both directions falls back to the viewport; (0, 300) is returned
    // as it is.
    EXPECT_EQ(renderer.GetTargetSize(glm::ivec2(0, 300)), glm::ivec2(0, 300));
    ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", 1.5f);
    renderer.SetVoxelDistortion(true);
    // Distortion with a coefficient other than 1 replaces the viewport size by a fixed square.
    EXPECT_EQ(renderer.GetTargetSize(glm::ivec2(0, 0)), glm::ivec2(512, 512));
    // Switched off again so that the volume pass below renders at 200 x 120.
    renderer.SetVoxelDistortion(false);
    EXPECT_EQ(renderer.GetTargetSize(glm::ivec2(0, 0)), glm::ivec2(200, 120));

    SB::Camera camera;
    // The camera looks along +y, at right angles to this up vector, so the view is well defined.
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(glm::vec3(0, -5, 0));
    camera.LookAt(glm::vec3(0.0f));
    camera.UpdateProjection();
    // Puts the depth mask in a known state, which the check after the pass relies on.
    glDepthMask(GL_TRUE);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, frame.GetDepthTexture()->GetName());
    renderer.BeginVolumePass(camera, false, glm::ivec2(0, 0));
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), GLint(renderer.GetColourTarget()->GetFramebuffer()));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND)); // volume blend mode 0
    int w = 0, h = 0;
    renderer.GetColourTarget()->GetSize(w, h);
    EXPECT_EQ(glm::ivec2(w, h), glm::ivec2(200, 120));
    renderer.EndVolumePass();
    // The pass returns to the framebuffer that was bound when it began, not to the default one.
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), GLint(frame.GetFramebuffer()));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 200);
    EXPECT_EQ(viewport[3], 120);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // Starts at the opposite of the expected value, so the check cannot pass unless the query
    // writes it.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_ONE); // blit blend mode 4

    // Enabled beforehand so that both halves show: the slice pass turns it off, and its end turns
    // it on again.
    glEnable(GL_FRAMEBUFFER_SRGB);
    // An explicit size wins over the 200 x 120 viewport, and the colour target is resized to it.
    renderer.BeginSlicePass(glm::ivec2(512, 512));
    renderer.GetColourTarget()->GetSize(w, h);
    EXPECT_EQ(glm::ivec2(w, h), glm::ivec2(512, 512));
    EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    renderer.EndSlicePass();
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), GLint(frame.GetFramebuffer()));
    // Placed last so that an error raised by any GL call of either pass still shows up here.
    EXPECT_TRUE(DrainGLErrors().empty());
}
