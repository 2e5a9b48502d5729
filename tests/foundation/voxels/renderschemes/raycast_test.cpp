// The shared ray caster of the generated programs, drawn once over a small block: the ray
// setup, the block box, the scene depth, the nearer blocks' colour and the cut planes, checked
// on single pixels whose outcome is known without a reference renderer.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "renderschemestesting.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

using Render = RenderSchemes::Render;
constexpr int SIZE = 64;
constexpr int BLOCK = 16;

class RaycastTest : public LvTest::ShippedSchemesGLTest
{
protected:
    void SetUp() override
    {
        LvTest::ShippedSchemesGLTest::SetUp();
        if (IsSkipped())
            return;
        m_schemes = std::make_unique<RenderSchemes>();
        m_target.Init(SIZE, SIZE, false, false, true, false);

        // A block of constant value 0.8 (R8), on unit 0.
        m_block = SB::Texture::Create();
        std::vector<uint8_t> voxels(BLOCK * BLOCK * BLOCK, 204);
        glBindTexture(GL_TEXTURE_3D, m_block->GetName());
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, BLOCK, BLOCK, BLOCK, 0, GL_RED, GL_UNSIGNED_BYTE, voxels.data());
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ZERO};
        glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glBindTexture(GL_TEXTURE_3D, 0);

        m_previous = Texture2D(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, std::vector<uint8_t>(SIZE * SIZE * 4, 0).data());
        SetSceneDepth(NO_SURFACE);
    }
    void TearDown() override
    {
        m_schemes.reset();
        m_block.reset();
        m_previous.reset();
        m_depth.reset();
        LvTest::ShippedSchemesGLTest::TearDown();
    }

    static SB::TexturePtr Texture2D(GLenum internal, GLenum format, GLenum type, const void* data)
    {
        SB::TexturePtr texture = SB::Texture::Create();
        glBindTexture(GL_TEXTURE_2D, texture->GetName());
        glTexImage2D(GL_TEXTURE_2D, 0, internal, SIZE, SIZE, 0, format, type, data);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    // The scene's distance per pixel, in local units from the near plane along the ray (what
    // the renderer's depth conversion writes); NO_SURFACE where nothing is in the way.
    static constexpr float NO_SURFACE = 1.0e30f;
    void SetSceneDepth(float depth)
    {
        std::vector<float> texels(SIZE * SIZE, depth);
        m_depth = Texture2D(GL_R32F, GL_RED, GL_FLOAT, texels.data());
    }

    // Draws the current render's program over the block (16 voxels, centred on the origin)
    // seen from 40 voxels away along +z, into the target; returns the target's pixels.
    std::vector<uint8_t> Draw(const std::vector<glm::vec4>& planes = {})
    {
        Render* render = m_schemes->GetCurrentRender();
        m_schemes->SetCurrentPalette(0); // grey
        m_schemes->ApplyCurrentPalette();
        render->Apply();
        SB::Shader* shader = render->GetShader();
        const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 40), glm::vec3(0), glm::vec3(0, 1, 0));
        const glm::mat4 projection = glm::perspective(glm::radians(40.0f), 1.0f, 1.0f, 100.0f);
        const glm::mat4 world(1.0f);
        auto set = [shader](const char* name) { return shader->GetParameter(name).location; };
        glUniformMatrix4fv(set("u_cameraTransform"), 1, GL_FALSE, glm::value_ptr(glm::inverse(world) * glm::inverse(view)));
        glUniformMatrix4fv(set("u_View"), 1, GL_FALSE, glm::value_ptr(view));
        glUniformMatrix4fv(set("u_IWVP"), 1, GL_FALSE, glm::value_ptr(glm::inverse(projection * view * world)));
        for (const char* name : {"u_W", "u_IW", "u_colorMatrix", "u_roiITransform", "u_rayTransform"})
            glUniformMatrix4fv(set(name), 1, GL_FALSE, glm::value_ptr(glm::mat4(1.0f)));
        // Every sampler on its own unit, as the renderer sets them (samplers of different kinds
        // left on one unit make the draw fail); nothing bound to the shaping-table units.
        const int units[][2] = {{set("u_voxels"), 0},   {set("u_voxelsG"), 1},     {set("u_noise"), 2},
                                {set("u_texture"), 3},  {set("u_depth"), 4},       {set("u_colormap"), 5},
                                {set("u_mask"), 6},     {set("u_shapeLut"), 7},    {set("u_brickRange"), 8},
                                {set("u_visibleCount"), 9}};
        for (const auto& unit : units)
            glUniform1i(unit[0], unit[1]);
        glUniform3f(set("u_map"), BLOCK / 2.0f, BLOCK / 2.0f, BLOCK / 2.0f);
        glUniform3f(set("u_bbMax"), 1, 1, 1);
        glUniform3f(set("u_bbMaxObj"), BLOCK / 2.0f, BLOCK / 2.0f, BLOCK / 2.0f);
        glUniform3f(set("u_bbMinObj"), -BLOCK / 2.0f, -BLOCK / 2.0f, -BLOCK / 2.0f);
        glUniform1f(set("u_scale"), 1.0f);
        glUniform3f(set("u_headPosition"), 0, 0, 40);
        glUniform1i(set("u_planeSize"), int(planes.size()));
        if (!planes.empty())
            glUniform4fv(set("u_planeList[0]"), GLsizei(planes.size()), glm::value_ptr(planes[0]));

        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, m_block->GetName());
        m_previous->Bind(3);
        m_depth->Bind(4);
        glActiveTexture(GL_TEXTURE0);

        m_target.Bind();
        glViewport(0, 0, SIZE, SIZE);
        glDisable(GL_BLEND);
        // The target holds what the nearer blocks left, as the renderer's does (the program
        // reads it from the framebuffer where the context can, else from unit 3).
        glClearColor(m_left.r, m_left.g, m_left.b, m_left.a);
        glClear(GL_COLOR_BUFFER_BIT);
        const float quad[] = {-1, -1, -1, -1, 1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, 1};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(shader->a_pos.location);
        glVertexAttribPointer(shader->a_pos.location, 2, GL_FLOAT, GL_FALSE, 16, quad);
        glEnableVertexAttribArray(shader->a_uv.location);
        glVertexAttribPointer(shader->a_uv.location, 2, GL_FLOAT, GL_FALSE, 16, quad + 2);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableVertexAttribArray(shader->a_pos.location);
        glDisableVertexAttribArray(shader->a_uv.location);

        std::vector<uint8_t> pixels(SIZE * SIZE * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        SB::FBO::Unbind();
        return pixels;
    }

    static std::array<int, 4> Pixel(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const uint8_t* p = &pixels[(y * SIZE + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<RenderSchemes> m_schemes;
    SB::FBO m_target;
    glm::vec4 m_left{0.0f}; // the target's colour before a draw, m_previous's texels

    SB::TexturePtr m_block, m_previous, m_depth;
};

TEST_F(RaycastTest, TheBlockCoversTheCentreAndNothingElse)
{
    // The block spans about +-12 of 64 pixels around the centre at this distance.
    for (int render : {0, 1, 2, 3, 4})
    {
        m_schemes->ActivateRender(render, true);
        SCOPED_TRACE(m_schemes->GetCurrentRender()->GetName());
        const std::vector<uint8_t> pixels = Draw();
        const std::array<int, 4> centre = Pixel(pixels, SIZE / 2, SIZE / 2);
        EXPECT_GT(centre[3], 100);
        EXPECT_GT(centre[0], 50);
        EXPECT_EQ(centre[0], centre[1]) << "grey palette";
        EXPECT_EQ(Pixel(pixels, 2, 2), (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_EQ(Pixel(pixels, SIZE / 2, 2), (std::array<int, 4>{0, 0, 0, 0}));
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(RaycastTest, SceneDepthNearerBlocksAndCutPlanesHideTheBlock)
{
    // A scene surface in front of the block ends every ray before it.
    SetSceneDepth(0.0f);
    EXPECT_EQ(Pixel(Draw(), SIZE / 2, SIZE / 2)[3], 0);
    SetSceneDepth(NO_SURFACE);

    // A cut plane whose kept side excludes the block (z > 100 kept).
    EXPECT_EQ(Pixel(Draw({glm::vec4(0, 0, 1, -100)}), SIZE / 2, SIZE / 2)[3], 0);
    // One that keeps it.
    EXPECT_GT(Pixel(Draw({glm::vec4(0, 0, 1, 100)}), SIZE / 2, SIZE / 2)[3], 100);

    // What an opaque nearer block left stays in front.
    std::vector<uint8_t> red(SIZE * SIZE * 4, 0);
    for (int i = 0; i < SIZE * SIZE; ++i)
    {
        red[4 * i] = 255;
        red[4 * i + 3] = 255;
    }
    m_previous = Texture2D(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, red.data());
    m_left = glm::vec4(1, 0, 0, 1);
    EXPECT_EQ(Pixel(Draw(), SIZE / 2, SIZE / 2), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
