// The mesh set drawn under EGL with the engine's mesh and highlight programs: an opaque and a
// half-transparent mesh, a cut plane, a hidden mesh and the highlight overlay, checked by
// pixels.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "enginefixture.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "meshrecordtesting.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"

namespace
{

using MeshRecordTesting::BoxMesh;

constexpr int Size = 128;

class MeshSetDrawTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        glGenFramebuffers(1, &m_framebuffer);
        glGenRenderbuffers(2, m_renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Size, Size);
        glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, Size, Size);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_renderbuffers[1]);
        glViewport(0, 0, Size, Size);
        m_camera.SetFieldOfView(40.0f, 1.0f);
        m_camera.SetNearFar(0.1f, 100.0f);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 10.0f));
        m_camera.LookAt(glm::vec3(0.0f));
        m_camera.UpdateProjection();
    }
    void TearDown() override
    {
        if (m_framebuffer != 0)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &m_framebuffer);
            glDeleteRenderbuffers(2, m_renderbuffers);
        }
        ReleaseCaches();
        EngineGLTest::TearDown();
    }

    void Clear()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The pixel a scene point falls on.
    std::array<uint8_t, 4> At(const glm::vec3& point) const
    {
        const glm::vec4 clip = m_camera.GetProjectionMatrix() * m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::ivec2 p = glm::ivec2((glm::vec2(clip) / clip.w * 0.5f + 0.5f) * float(Size));
        return ReadPixel(m_framebuffer, p.x, p.y);
    }
    // A box mesh on the GPU, added to the set in a colour and an opacity.
    std::shared_ptr<SurfaceMesh> Add(MeshSet& set, const char* name, float x, const glm::vec3& colour, float opacity)
    {
        auto mesh = BoxMesh(name, glm::vec3(x - 1.0f, -1.0f, -1.0f), glm::vec3(x + 1.0f, 1.0f, 1.0f));
        mesh->Upload(false);
        set.AddMesh(mesh);
        mesh->SetColor(colour);
        mesh->SetOpacity(opacity);
        return mesh;
    }

    GLuint m_framebuffer = 0;
    GLuint m_renderbuffers[2] = {0, 0};
    SB::Camera m_camera;
};

TEST_F(MeshSetDrawTest, OpaqueTransparentCutHiddenAndHighlightedMeshes)
{
    MeshSet set(nullptr, false);
    MeshManager manager;
    set.SetManager(&manager);
    const auto red = Add(set, "red", -2.5f, glm::vec3(255.0f, 0.0f, 0.0f), 1.0f);
    const auto green = Add(set, "green", 2.5f, glm::vec3(0.0f, 255.0f, 0.0f), 0.5f);
    set.Update(nullptr, glm::vec3(0.0f, 0.0f, 10.0f), 0.0f);
    const glm::vec3 redFace(-2.5f, 0.0f, 1.0f), greenFace(2.5f, 0.0f, 1.0f), between(0.0f, 0.0f, 1.0f);

    Clear();
    set.Render(m_camera);
    auto pixel = At(redFace);
    EXPECT_GT(pixel[0], 150);
    EXPECT_LT(pixel[1], 40);
    // Half transparent over black: about half the lit green.
    pixel = At(greenFace);
    EXPECT_GT(pixel[1], 50);
    EXPECT_LT(pixel[1], 200);
    EXPECT_LT(pixel[0], 40);
    EXPECT_EQ(At(between)[0] + At(between)[1] + At(between)[2], 0);

    // A plane keeping x >= 0 cuts the red mesh away.
    set.SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 0);
    set.SetCutPlaneCount(1);
    Clear();
    set.Render(m_camera);
    EXPECT_LT(At(redFace)[0], 40);
    EXPECT_GT(At(greenFace)[1], 50);
    set.SetCutPlaneCount(0);

    // A hidden mesh is not drawn until all are shown again.
    red->SetVisible(false);
    Clear();
    set.Render(m_camera);
    EXPECT_LT(At(redFace)[0], 40);
    set.RequestShowAllMeshes();
    Clear();
    set.Render(m_camera);
    EXPECT_GT(At(redFace)[0], 150);
    EXPECT_TRUE(red->IsVisible());

    // The highlight overlay in (1, 0.6, 0.02) over the highlighted mesh only; drawn before
    // the meshes it lies behind them.
    manager.SetHighlightedMesh(red);
    Clear();
    set.DrawHighlights(m_camera);
    pixel = At(redFace);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_NEAR(pixel[1], 153, 2);
    EXPECT_LT(pixel[2], 10);
    EXPECT_EQ(At(greenFace)[0] + At(greenFace)[1], 0);
    set.Render(m_camera);
    pixel = At(redFace);
    EXPECT_GT(pixel[0], 150);
    EXPECT_LT(pixel[1], 40) << "the mesh covers its overlay";
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
