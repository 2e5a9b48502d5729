// Render targets on a real driver: formats, rebuilds that keep names and restore the
// caller's state, multisampling within the driver's limits, and float targets.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "glcontext.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfbo/floatfbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"

namespace
{

using SB::FBO;

// The value starts at 0 because a failed query leaves it untouched, so an unknown name reads as 0.
GLint GetInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Queries one attachment of a framebuffer by binding it, and leaves framebuffer 0 bound
// afterwards. A test that checks the current binding has to do so before calling this, and one
// that needs its own binding has to bind again.
GLint Attachment(GLuint framebuffer, GLenum attachment, GLenum parameter)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint value = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, parameter, &value);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return value;
}

// Reads a property of level 0 of the colour texture and leaves no 2D texture bound. It asks
// GL_TEXTURE_2D, so it suits single-sample targets only: a multisampled texture lives on another
// texture target.
GLint ColorLevelParameter(FBO& target, GLenum name)
{
    target.BindColorTexture(0);
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Adds nothing to its base; it gives these tests a suite name while they use the base's helpers,
// such as ReadPixel.
class FBOTest : public LvTest::GLTest
{
};

TEST_F(FBOTest, InitBuildsTheColourAndDepthTexturesAndUnbinds)
{
    FBO target;
    EXPECT_EQ(target.GetFramebuffer(), FBO::NO_FRAMEBUFFER);
    // After the size, the flags are depth, linear filter, alpha and sRGB, in that order.
    ASSERT_EQ(target.Init(1280, 720, true, true, true, true), 0);
    EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(ColorLevelParameter(target, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    EXPECT_EQ(ColorLevelParameter(target, GL_TEXTURE_WIDTH), 1280);
    SB::TexturePtr depth = target.GetDepthTexture();
    ASSERT_TRUE(depth);
    EXPECT_EQ(Attachment(target.GetFramebuffer(), GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              GLint(depth->GetName()));
    depth->Bind(0);
    GLint depthFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &depthFormat);
    EXPECT_EQ(depthFormat, GL_DEPTH_COMPONENT);
    depth->Unbind();
    int w = 0;
    int h = 0;
    target.GetSize(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FBOTest, ColourFormatAndFilterFollowTheFlags)
{
    struct Case
    {
        bool linear, alpha, sRGB;
        GLint format;
    };
    // Alpha chooses between the RGBA and RGB formats and sRGB between the sRGB and plain ones, so
    // the four rows cover each pairing of the two. The linear flag shows in the filter instead.
    const Case cases[] = {
        {true, true, true, GL_SRGB8_ALPHA8},
        {false, true, false, GL_RGBA8},
        {true, false, true, GL_SRGB8},
        {false, false, false, GL_RGB8},
    };
    for (const Case& c : cases)
    {
        FBO target;
        ASSERT_EQ(target.Init(16, 8, false, c.linear, c.alpha, c.sRGB), 0);
        EXPECT_EQ(ColorLevelParameter(target, GL_TEXTURE_INTERNAL_FORMAT), c.format);
        EXPECT_FALSE(target.GetDepthTexture());
        // The format helper above unbound the texture, so it is bound again before its parameters
        // are read.
        target.BindColorTexture(0);
        GLint filter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        EXPECT_EQ(filter, c.linear ? GL_LINEAR : GL_NEAREST);
        GLint wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FBOTest, ResizeKeepsNamesAndRestoresTheCallersBindingAndViewport)
{
    FBO target;
    ASSERT_EQ(target.Init(32, 16, true, false, true, false), 0);
    // Plays the caller's own target, whose binding has to survive the resize of the other one.
    FBO callers;
    ASSERT_EQ(callers.Init(8, 8, false, false, true, false), 0);
    const GLuint framebuffer = target.GetFramebuffer();
    const GLint colour = Attachment(framebuffer, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
    const GLuint depth = target.GetDepthTexture()->GetName();

    callers.Bind();
    // Values that match no target's size, so a viewport left over from the rebuild at 64 by 48
    // would be noticed.
    glViewport(1, 2, 3, 4);
    target.Resize(64, 48);
    // Binding and viewport are checked before the attachment queries below, since those change the
    // binding themselves.
    EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), GLint(callers.GetFramebuffer()));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 3, 4}));
    EXPECT_EQ(target.GetFramebuffer(), framebuffer);
    // The colour and depth textures get new storage under their old names, so whoever holds a name
    // or texture pointer can go on using it after a resize.
    EXPECT_EQ(Attachment(framebuffer, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), colour);
    EXPECT_EQ(target.GetDepthTexture()->GetName(), depth);
    EXPECT_EQ(ColorLevelParameter(target, GL_TEXTURE_WIDTH), 64);

    // The same size again does nothing: not even the binding is touched.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(5, 6, 7, 8);
    // The attachment queries left framebuffer 0 bound, so the caller's target is bound once more
    // for the second check.
    callers.Bind();
    target.Resize(64, 48);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 5);
    EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), GLint(callers.GetFramebuffer()));
    FBO::Unbind();
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FBOTest, MultisampleRequestIsClampedToTheDriversLimit)
{
    const int limit = GetInteger(GL_MAX_SAMPLES);
    FBO multisampled;
    LvTest::ScopedLogCapture log;
    ASSERT_EQ(multisampled.InitMultisample(32, 32, true, false, true, true), 0) << log.Text();
    // The smaller of request and limit wins: with a driver limit of 4 and a larger request, the
    // target has 4 samples.
    EXPECT_EQ(multisampled.GetSamples(), std::min(FBO::REQUESTED_SAMPLES, limit));
    // The colour attachment has to be a texture and not a renderbuffer.
    EXPECT_EQ(Attachment(multisampled.GetFramebuffer(), GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
              GL_TEXTURE);

    // Clear it to a colour and resolve into a plain target: the view is not black.
    multisampled.Bind();
    glViewport(0, 0, 32, 32);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Pixels cannot be read straight from a multisampled framebuffer, so the image is first
    // resolved by a blit into a single-sample target. Such a blit may not scale, which is why both
    // targets are 32 by 32.
    FBO resolved;
    ASSERT_EQ(resolved.Init(32, 32, false, false, true, true), 0);
    multisampled.BindRead();
    resolved.BindDraw();
    glBlitFramebuffer(0, 0, 32, 32, 0, 0, 32, 32, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    FBO::Unbind();
    const std::array<uint8_t, 4> pixel = LvTest::GLTest::ReadPixel(resolved.GetFramebuffer(), 16, 16);
    // The clear colour uses only 0 and 1, which sRGB encoding leaves unchanged, so exact bytes can
    // be expected: 0 for red and 255 for green.
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FBOTest, RepeatedMultisampleResizesAllocateNothingOnTheSide)
{
    FBO target;
    ASSERT_EQ(target.InitMultisample(16, 16, false, false, true, false), 0);
    EXPECT_FALSE(target.GetDepthTexture());
    // Sizes run from 17 to 24 and each differs from the one before, so none of the eight calls can
    // be passed over as unchanged.
    for (int size = 17; size < 25; ++size)
        target.ResizeMultisample(size, size);
    // Resizing a multisampled target gives it depth.
    ASSERT_TRUE(target.GetDepthTexture());
    EXPECT_EQ(Attachment(target.GetFramebuffer(), GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              GLint(target.GetDepthTexture()->GetName()));
    // No renderbuffer was made along the way.
    for (GLuint name = 1; name < 64; ++name)
        EXPECT_FALSE(glIsRenderbuffer(name)) << name;
    target.Bind();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    FBO::Unbind();
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FBOTest, RecreateMakesFreshObjectsWithADepthTextureWithoutStorage)
{
    FBO target;
    ASSERT_EQ(target.Init(8, 8, false, true, true, false), 0);
    EXPECT_FALSE(target.GetDepthTexture());
    // Kept to prove that the old object is gone. The names must differ for that: if the driver
    // gave the same name out again, the check with glIsFramebuffer would find the new object.
    const GLuint oldFramebuffer = target.GetFramebuffer();
    target.Recreate(false);
    EXPECT_NE(target.GetFramebuffer(), oldFramebuffer);
    EXPECT_FALSE(glIsFramebuffer(oldFramebuffer));
    SB::TexturePtr depth = target.GetDepthTexture();
    ASSERT_TRUE(depth);
    depth->Bind(0);
    // Starts at -1 so that the expected 0 can only come from the driver, which reports width 0 for
    // a texture level without storage.
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    depth->Unbind();
    // The colour texture, unlike the depth texture, does get storage, at the size the target had
    // before.
    EXPECT_EQ(ColorLevelParameter(target, GL_TEXTURE_WIDTH), 8);

    // The argument selects multisampling, and the sample count is clamped to the driver's limit
    // just as in InitMultisample.
    target.Recreate(true);
    EXPECT_EQ(target.GetSamples(), std::min(FBO::REQUESTED_SAMPLES, GetInteger(GL_MAX_SAMPLES)));
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FBOTest, AttachedColourTextureReplacesTheOwnOne)
{
    FBO target;
    ASSERT_EQ(target.Init(8, 8, false, false, true, false), 0);
    SB::TexturePtr texture = SB::Texture::Create();
    texture->Bind(0);
    // The texture needs storage before it is attached, because a framebuffer with an attachment of
    // no size is incomplete. It has the same 8 by 8 size as the target.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture->Unbind();
    target.AttachColorTexture(texture);
    EXPECT_EQ(Attachment(target.GetFramebuffer(), GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              GLint(texture->GetName()));
    EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(FBOTest, IncompleteTargetLogsItsStatus)
{
    FBO target;
    LvTest::ScopedLogCapture log;
    // A zero-sized colour texture is a legal call but gives an attachment without an image, so the
    // completeness check fails, Init returns -1 and the status is logged. Framebuffer 0 must be
    // bound again on this path too.
    EXPECT_EQ(target.Init(0, 0, false, false, true, false), -1);
    EXPECT_NE(log.Text().find("E: INCOMPLETE_ATTACHMENT\n"), std::string::npos) << log.Text();
    EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), 0);
    // The target keeps its objects; a later rebuild succeeds.
    target.Resize(4, 4);
    target.Bind();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    FBO::Unbind();
    // Errors from the zero-sized attempt are not checked here, only cleared so that they do not
    // show up in a later test.
    DrainGLErrors();
}

TEST_F(FBOTest, FloatTargetHoldsOneFloatChannel)
{
    SB::FloatFBO target;
    // Name 0 is never a real texture, so it marks a target that has not been initialised.
    EXPECT_EQ(target.GetTexture(), 0u);
    ASSERT_EQ(target.Init(8, 4), 0);
    target.BindTexture(0);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_R32F);

    glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
    glViewport(0, 0, 8, 4);
    // 0.25 tells a float channel from an 8-bit one: a byte would store 64 of 255 and read back as
    // about 0.251, which fails the comparison below.
    glClearColor(0.25f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    float value = 0;
    glReadPixels(3, 2, 1, 1, GL_RED, GL_FLOAT, &value);
    EXPECT_FLOAT_EQ(value, 0.25f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const GLuint oldTexture = target.GetTexture();
    // A viewport unlike either target size, so that the check after the resize shows whether it
    // was restored.
    glViewport(9, 9, 9, 9);
    target.Resize(16, 8);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 9);
    // Holds in both permitted cases: the resize kept the texture name, or it made a new texture
    // and deleted the old one. Only an old texture left alive beside a new one fails.
    EXPECT_FALSE(glIsTexture(oldTexture) && oldTexture != target.GetTexture());
    target.BindTexture(0);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 16);
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
