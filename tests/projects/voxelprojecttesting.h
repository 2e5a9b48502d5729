#pragma once
// The fixture of the volume project's tests: an EGL context with the engine's resources and
// render schemes (from the octree driver's fixture), an engine Core for the projects, and on
// request an off-screen view: the volume (one unit wide after the placement's reset) seen
// from 1.5 units along -y, so that the volume's x runs left to right.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "octreetesthelpers.h"
#include "core/core.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace LvTest
{

class VoxelProjectGLTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        if (IsSkipped())
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        m_schemesOpen = true;
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
    }
    void TearDown() override
    {
        m_frame.reset();
        m_core.reset();
        OctreeTest::OctreeGLTest::TearDown();
    }

    static constexpr int Size = 96;

    // Makes the off-screen view.
    void MakeView()
    {
        m_frame = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_frame->Init(Size, Size, true, false, true, false), 0);
        OctreeTest::AimCamera(m_camera, m_eye, glm::vec3(0.0f, 0.0f, 1.2f), 45.0f, Size);
    }

    // Binds the view and clears it to the colour (depth to far).
    void ClearView(const glm::vec4& colour = glm::vec4(0.0f))
    {
        m_frame->Bind();
        glViewport(0, 0, Size, Size);
        glClearColor(colour.r, colour.g, colour.b, colour.a);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Draws the project once into the view, as the application draws a view.
    void Draw(VoxelProject& project)
    {
        ClearView();
        project.OnNonUIRender(m_frame->GetDepthTexture()->GetName(), false, &m_camera);
        project.ResetDataSliceRenderer();
    }

    // The view's picture (RGBA rows, the bottom row first); sRGB writes end.
    std::vector<uint8_t> ReadView()
    {
        std::vector<uint8_t> pixels(Size * Size * 4);
        m_frame->BindRead();
        glReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_FRAMEBUFFER_SRGB);
        return pixels;
    }

    std::unique_ptr<Core> m_core;
    glm::vec3 m_eye = glm::vec3(0.0f, -2.2f, 1.2f);
    SB::Camera m_camera;
    std::unique_ptr<SB::FBO> m_frame;
};

} // namespace LvTest
