// The instanced sphere renderer: colours kept linear, one frame's spheres drawn in one pass
// and dropped by Clear.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "enginefixture.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenerenderer.h"

class PrimativeMeshRendererTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        m_spheres = m_core->GetInstancedMeshRenderer();
        ASSERT_NE(m_spheres, nullptr);
        ASSERT_NE(m_spheres->GetModel(), nullptr);
    }
    void TearDown() override
    {
        m_core.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }

    // Draws the queued spheres into a 64 x 64 target seen from (0, -3, 0) towards +y and
    // returns the centre pixel.
    std::array<uint8_t, 4> DrawCentre()
    {
        SB::FBO target;
        target.Init(64, 64, true, false, true, false);
        target.Bind();
        glViewport(0, 0, 64, 64);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SB::Camera& camera = *m_core->GetCamera();
        camera.SetNearFar(0.07f, 100.0f);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetPosition(glm::vec3(0.0f, -3.0f, 0.0f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetFieldOfView(60.0f, 1.0f);
        camera.Update();
        camera.UpdateProjection();
        SB::SceneRenderer renderer;
        glDisable(GL_DEPTH_TEST);
        m_spheres->Draw(renderer);
        const std::array<uint8_t, 4> pixel = ReadPixel(target.GetFramebuffer(), 32, 32);
        SB::FBO::Unbind();
        return pixel;
    }

    std::unique_ptr<Core> m_core;
    PrimativeMeshRenderer* m_spheres = nullptr;
};

TEST_F(PrimativeMeshRendererTest, ColoursAreStoredLinear)
{
    m_spheres->AddSphere(glm::mat4(1.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    m_spheres->AddSphere(glm::mat4(1.0f), glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    ASSERT_EQ(m_spheres->GetColours().size(), 2u);
    EXPECT_EQ(m_spheres->GetColours()[0], glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    // 0.5 ^ 2.2 = 0.2176
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(m_spheres->GetColours()[1][channel], 0.2176f, 1e-4f);
    EXPECT_EQ(m_spheres->GetColours()[1].a, 1.0f);
    // Clear without a draw drops them undrawn.
    m_spheres->Clear();
    EXPECT_TRUE(m_spheres->GetTransforms().empty());
    EXPECT_TRUE(m_spheres->GetColours().empty());
}

TEST_F(PrimativeMeshRendererTest, QueuedSpheresDrawInOnePassUntilCleared)
{
    // Nothing queued: the target keeps its clear colour.
    std::array<uint8_t, 4> pixel = DrawCentre();
    EXPECT_LT(int(pixel[0]) + pixel[1] + pixel[2], 10);

    // A green sphere of radius 0.5 at the origin and a red one off to the side.
    m_spheres->AddSphere(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)), glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    m_spheres->AddSphere(glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 0.0f, 0.0f)), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    pixel = DrawCentre();
    EXPECT_GT(pixel[1], 40);
    EXPECT_GT(int(pixel[1]), 2 * int(pixel[0]));
    // Every view of the frame draws them again; Clear ends the frame.
    EXPECT_GT(DrawCentre()[1], 40);
    m_spheres->Clear();
    pixel = DrawCentre();
    EXPECT_LT(int(pixel[0]) + pixel[1] + pixel[2], 10);
    EXPECT_TRUE(DrainGLErrors().empty());
}
