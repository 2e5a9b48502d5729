// The raw-data patch of the cut-plane tool's scene: a slice of the resident voxels rendered into
// the scene's own target and queued as a textured quad in the project's slice renderer, with the
// framebuffer bindings of the caller left as they were; and the trigger with the patch switched
// on drawing it every frame.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "cutplanetesting.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/vrworldtransform.h"

namespace
{

using CutPlaneTesting::CutPlaneToolTest;

GLint Binding(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class CutPlanePatchTest : public CutPlaneToolTest
{
protected:
    static constexpr int ViewSize = 64;

    void SetUp() override
    {
        CutPlaneToolTest::SetUp();
        OctreeTest::UseDriverSettings();
        m_project = OpenProject();
        // Grey levels rise with the value: 0 black to 1 white.
        RenderSchemes& schemes = *m_project->GetRenderSchemes();
        *schemes.GetTransferFunction() =
            TransferFunction({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
        schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
        m_project->LoadFirstFrame();
        // Stream the volume's blocks in by drawing it until its frame is complete.
        m_view = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_view->Init(ViewSize, ViewSize, true, false, true, false), 0);
        SB::Camera camera;
        const glm::vec3 eye(0.0f, -2.2f, 1.2f);
        OctreeTest::AimCamera(camera, eye, glm::vec3(0.0f, 0.0f, 1.2f), 45.0f, ViewSize);
        m_project->GetOctree()->SetUseFakeHeadPosition(true);
        m_project->GetOctree()->SetFakeHeadPosition(eye);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
        {
            m_project->Update(0.0f);
            m_view->Bind();
            glViewport(0, 0, ViewSize, ViewSize);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            m_project->OnNonUIRender(m_view->GetDepthTexture()->GetName(), false, &camera);
            m_project->ResetDataSliceRenderer();
            quiet = m_project->IsBusy() ? 0 : quiet + 1;
        }
        ASSERT_FALSE(m_project->IsBusy());
    }
    void TearDown() override
    {
        m_view.reset();
        CutPlaneToolTest::TearDown();
    }

    VoxelProject* m_project = nullptr;
    std::unique_ptr<SB::FBO> m_view;
};

TEST_F(CutPlanePatchTest, ThePatchShowsTheRampAlongItsFirstAxisAndLeavesTheBindings)
{
    // The caller's own read and draw targets.
    SB::FBO read;
    SB::FBO draw;
    ASSERT_EQ(read.Init(8, 8, false, false, true, false), 0);
    ASSERT_EQ(draw.Init(8, 8, false, false, true, false), 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read.GetFramebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.GetFramebuffer());

    DataSliceRenderer& slices = *m_project->GetDataSliceRenderer();
    slices.Reset();
    // A square of 24 voxels in the project's x-z plane, half a voxel off the centre.
    Scene()->SetRawDataPatch(glm::vec3(0.0f, 0.5f, 0.0f), glm::mat4(1.0f), 24.0f);
    EXPECT_EQ(Binding(GL_READ_FRAMEBUFFER_BINDING), GLint(read.GetFramebuffer()));
    EXPECT_EQ(Binding(GL_DRAW_FRAMEBUFFER_BINDING), GLint(draw.GetFramebuffer()));

    ASSERT_EQ(slices.GetVertices().size(), 3u);
    ASSERT_EQ(slices.GetTextures().size(), 3u);
    for (const DataSliceRenderer::SliceTextureRef& ref : slices.GetTextures())
        EXPECT_EQ(ref.texture, Scene()->GetPatchTarget()->GetColorTexture());
    // The corner and its neighbours: texel (u, v) at P0 + u (P1 - P0) + v (P2 - P0), P1 - P0
    // along the project's x axis (scene lengths of 24 voxels).
    const glm::mat4 model = m_project->GetTransformation()->GetCorrectedTransform();
    const auto scene = [&](const glm::vec3& p) { return glm::vec3(model * glm::vec4(p, 1.0f)); };
    const glm::vec3 corners[3] = {scene({-12, 0.5f, 12}), scene({12, 0.5f, 12}), scene({-12, 0.5f, -12})};
    for (int i = 0; i < 3; ++i)
    {
        const float* p = slices.GetVertices()[size_t(i)].position;
        EXPECT_LT(glm::length(glm::vec3(p[0], p[1], p[2]) - corners[i]), 1e-4f) << i;
    }

    // The ramp rises along x only: along a row (u) the texels brighten, down a column (v) they
    // stay. The slab is thin (2 % of the patch), so single texels may miss the data: compare
    // the brightest texel of small windows.
    const SB::FBO& patch = *Scene()->GetPatchTarget();
    const std::vector<uint8_t> rgba = ReadPixels(patch.GetFramebuffer(), 512, 512);
    const auto window = [&](float u, float v) {
        int brightest = 0;
        for (int y = int(v * 512) - 16; y < int(v * 512) + 16; ++y)
            for (int x = int(u * 512) - 16; x < int(u * 512) + 16; ++x)
                brightest = std::max(brightest, int(rgba[size_t(y * 512 + x) * 4]));
        return brightest;
    };
    for (const float v : {0.2f, 0.8f})
    {
        SCOPED_TRACE(v);
        EXPECT_GT(window(0.15f, v), 0);
        EXPECT_GT(window(0.5f, v), window(0.15f, v) + 20);
        EXPECT_GT(window(0.85f, v), window(0.5f, v) + 20);
    }
    for (const float u : {0.15f, 0.5f, 0.85f})
        EXPECT_NEAR(window(u, 0.2f), window(u, 0.8f), 8) << "constant along z at u " << u;
}

TEST_F(CutPlanePatchTest, TheTriggerWithThePatchOnQueuesItEveryFrame)
{
    ConfigManager::SetBoolVariable("showPatchR", true);
    const glm::vec3 centre(m_project->GetTransformation()->GetCorrectedTransform() * glm::vec4(0, 0, 0, 1));
    const glm::vec3 tracking = m_core->GetVRWorldTransform()->InverseTransformPoint(centre);
    m_device->SetHandPose(true, glm::vec3(glm::inverse(SB::VR::TrackingToScene()) * glm::vec4(tracking, 1.0f)),
                          glm::quat(1, 0, 0, 0));
    Trigger(true, true);
    Frame();
    for (int frame = 0; frame < 3; ++frame)
    {
        m_project->GetDataSliceRenderer()->Reset();
        Frame();
        EXPECT_EQ(m_project->GetDataSliceRenderer()->GetVertices().size(), 3u) << frame;
    }
    EXPECT_NE(m_project->GetOctree()->GetCutPlaneList()[0], glm::vec4(0.0f));
}

} // namespace
