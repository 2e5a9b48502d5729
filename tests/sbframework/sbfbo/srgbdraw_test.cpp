// A program built from the shaders in the resources draws through client-memory arrays
// (the compatibility profile) into an sRGB target; the stored values are the sRGB encoding
// of the linear colour.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "glcontext.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"

namespace
{

constexpr int SIZE = 16;

int EncodeSRGB(float linear)
{
    const float c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return int(std::lround(c * 255.0f));
}

class SRGBDrawTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        SB::Shader::ResetCurrentProgram();
    }

    // Draws a full-view triangle pair of a linear colour into the target, optionally with
    // sRGB writes on, and returns the centre pixel (of a plain target).
    std::array<uint8_t, 4> Draw(SB::Shader& shader, SB::FBO& target, const float colour[4], bool sRGBWrites,
                                bool readBack = true)
    {
        target.Bind();
        glViewport(0, 0, SIZE, SIZE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (sRGBWrites)
            glEnable(GL_FRAMEBUFFER_SRGB);
        shader.Use();
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(shader.u_WVP.location, 1, GL_FALSE, identity);
        glUniform4fv(shader.u_color.location, 1, colour);
        // Client memory, no buffer object and no vertex array object.
        const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(GLuint(shader.a_pos.location));
        glVertexAttribPointer(GLuint(shader.a_pos.location), 3, GL_FLOAT, GL_FALSE, 0, quad);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableVertexAttribArray(GLuint(shader.a_pos.location));
        glDisable(GL_FRAMEBUFFER_SRGB);

        std::array<uint8_t, 4> pixel{};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (readBack)
            glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        SB::FBO::Unbind();
        return pixel;
    }
};

TEST_F(SRGBDrawTest, ResourceProgramWritesSRGBEncodedColour)
{
    SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("flatcolor.fs", "flatcolor.vs");
    ASSERT_NE(shader->GetProgram(), SB::Shader::NO_PROGRAM);
    ASSERT_GE(shader->a_pos.location, 0);

    SB::FBO target;
    ASSERT_EQ(target.Init(SIZE, SIZE, true, false, true, true), 0);
    const float colour[4] = {0.5f, 0.2f, 0.05f, 1.0f};

    const std::array<uint8_t, 4> encoded = Draw(*shader, target, colour, true);
    EXPECT_NEAR(encoded[0], EncodeSRGB(0.5f), 2);  // 188
    EXPECT_NEAR(encoded[1], EncodeSRGB(0.2f), 2);  // 124
    EXPECT_NEAR(encoded[2], EncodeSRGB(0.05f), 2); // 63
    EXPECT_EQ(encoded[3], 255);

    // Without sRGB writes the linear values are stored as they are.
    const std::array<uint8_t, 4> plain = Draw(*shader, target, colour, false);
    EXPECT_NEAR(plain[0], 128, 2);
    EXPECT_NEAR(plain[1], 51, 2);
    EXPECT_NEAR(plain[2], 13, 2);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(SRGBDrawTest, MultisampledSRGBTargetResolvesToTheSameColour)
{
    // The manager's programs belong to the context of the test that first asked for them,
    // so this test builds its own from the same files.
    SB::Shader program;
    program.LoadFromFiles("", "flatcolor", SB::FileSystem::OpenFile("shaders/flatcolor.vs"),
                          SB::FileSystem::OpenFile("shaders/flatcolor.fs"), SB::FileHandle());
    SB::Shader* shader = &program;
    ASSERT_NE(shader->GetProgram(), SB::Shader::NO_PROGRAM);
    SB::FBO multisampled;
    ASSERT_EQ(multisampled.InitMultisample(SIZE, SIZE, true, false, true, true), 0);
    SB::FBO resolved;
    ASSERT_EQ(resolved.Init(SIZE, SIZE, false, false, true, true), 0);

    const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    Draw(*shader, multisampled, colour, true, false);
    multisampled.BindRead();
    resolved.BindDraw();
    glBlitFramebuffer(0, 0, SIZE, SIZE, 0, 0, SIZE, SIZE, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    SB::FBO::Unbind();

    std::array<uint8_t, 4> pixel{};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved.GetFramebuffer());
    glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_NEAR(pixel[0], EncodeSRGB(0.5f), 2);
    EXPECT_NEAR(pixel[1], EncodeSRGB(0.5f), 2);
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
