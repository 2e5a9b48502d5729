// The desktop device with a real (headless) context: the lazily built eye target, switching
// "MSAA" at run time, and the copy of the eye into the window, which must cover the view's
// own rectangle and nothing more.

#include <gtest/gtest.h>

#include <array>

#include "configsettings/configmanager.h"
#include "glcontext.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"
#include "testsupport.h"

namespace
{

// The sides differ so that a swapped width and height cannot pass.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;

// The setting is global and outlives a test, so each test sets the value it needs before its first
// frame.
void SetMSAA(bool on)
{
    ConfigManager::m_variables.SetBoolVariable("MSAA", on);
}

SB::ScreenBufferSizes Sizes(int width, int height)
{
    return SB::ScreenBufferSizes{width, height, width, height};
}

// GL_SAMPLES describes the bound framebuffer, so the one in question has to be bound first.
// Framebuffer 0 is bound on return, whatever was bound before. A target without multisampling
// gives 0, and the initial -1 remains if the query fails.
GLint Samples(uint32_t framebuffer)
{
    GLint samples = -1;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGetIntegerv(GL_SAMPLES, &samples);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return samples;
}

class NullVRTest : public LvTest::GLTest
{
protected:
    // Switches the setting back on, so that a test that turned it off does not affect the ones
    // after it.
    void TearDown() override
    {
        SetMSAA(true);
        LvTest::GLTest::TearDown();
    }

    // One desktop frame as the application runs it: resize, begin the eye, follow the MSAA
    // setting, fetch the depth texture, bind, clear to a colour, and finish the eye.
    void Frame(NullVR& device, const SB::ScreenBufferSizes& sizes, const float colour[4])
    {
        device.Resize(sizes);
        SB::VR::EyeView view;
        device.BeginEye(0, view);
        // May change which kind of target the device needs, so it has to come before the depth
        // texture is fetched and the framebuffer is bound.
        device.UpdateMSAA();
        EXPECT_NE(device.GetEyeDepthTexture(0), 0u);
        // Bound last of the preparations: the steps above can build a new target, and a binding
        // made earlier would still refer to the old one.
        device.BindFramebuffer();
        glViewport(0, 0, view.width, view.height);
        glClearColor(colour[0], colour[1], colour[2], colour[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The way of finishing must match the target that was just drawn, and both follow the same
        // setting. A multisampled eye has to be resolved before it can be shown.
        if (ConfigManager::m_variables.GetBoolVariable("MSAA"))
            device.EndEyeMultisampled(0, 16);
        else
            device.EndEye(0);
        device.SubmitFrame(sizes);
    }
};

TEST_F(NullVRTest, FirstResizeBuildsAnSRGBTargetWithDepthAtTheWindowSize)
{
    SetMSAA(false);
    NullVR device;
    // With a size of 0 x 0 there is nothing to build yet; the first Resize provides the size.
    ASSERT_TRUE(device.Init(0, 0));
    EXPECT_EQ(device.GetFramebuffer().GetFramebuffer(), SB::FBO::NO_FRAMEBUFFER); // built lazily

    device.Resize(Sizes(WIDTH, HEIGHT));
    SB::VR::EyeView view;
    device.BeginEye(0, view);
    EXPECT_EQ(view.width, WIDTH);
    EXPECT_EQ(view.height, HEIGHT);
    EXPECT_FLOAT_EQ(view.tanUp, NullVR::TAN_HALF_FOV);
    // The vertical angle is fixed and the horizontal one follows the window's aspect ratio, here
    // 64 / 48 or 4/3 of the vertical tangent.
    EXPECT_FLOAT_EQ(view.tanLeft, NullVR::TAN_HALF_FOV * WIDTH / HEIGHT);
    EXPECT_EQ(view.eyeMatrix, glm::mat4(1.0f));

    const uint32_t depth = device.GetEyeDepthTexture(0);
    ASSERT_NE(depth, 0u);
    // The depth texture handed to the renderer is the attachment of the eye's own framebuffer, not
    // a copy.
    EXPECT_EQ(depth, device.GetFramebuffer().GetDepthTexture()->GetName());
    GLint depthBits = 0;
    glBindTexture(GL_TEXTURE_2D, depth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &depthBits);
    EXPECT_GE(depthBits, 16);
    glBindTexture(GL_TEXTURE_2D, 0);

    // The colour target is sRGB with alpha, and complete.
    device.BindFramebuffer();
    // The encoding is asked of the attachment itself, since this is what decides whether GL can
    // convert linear colours to sRGB on writing.
    GLint encoding = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    EXPECT_EQ(encoding, GL_SRGB);
    GLint alphaBits = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                          &alphaBits);
    EXPECT_EQ(alphaBits, 8);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    SB::FBO::Unbind();
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(NullVRTest, DepthTextureRequestBuildsTheTargetWhenNothingElseDid)
{
    SetMSAA(false);
    NullVR device;
    // Here the size is given to Init, and neither Resize nor BeginEye is called, so the depth
    // request alone has to trigger the build.
    device.Init(WIDTH, HEIGHT);
    EXPECT_NE(device.GetEyeDepthTexture(0), 0u);
    int width = 0, height = 0;
    device.GetFramebuffer().GetSize(width, height);
    EXPECT_EQ(width, WIDTH);
    EXPECT_EQ(height, HEIGHT);
}

TEST_F(NullVRTest, SwitchingMSAARebuildsTheTargetOnTheNextFrame)
{
    SetMSAA(true);
    NullVR device;
    device.Init(0, 0);
    // The context is headless, so another framebuffer takes the place of the window and can be
    // read back.
    SB::FBO window;
    ASSERT_EQ(window.Init(WIDTH, HEIGHT, false, false, true, true), 0);
    device.SetMirrorFramebuffer(window.GetFramebuffer());
    // The colours use only 0 and 1, which sRGB encoding leaves unchanged, so the window can be
    // compared with exact bytes.
    const float red[4] = {1, 0, 0, 1};
    Frame(device, Sizes(WIDTH, HEIGHT), red);
    // Only more than one sample is required, because the driver may choose another count than the
    // one asked for.
    EXPECT_GT(Samples(device.GetFramebuffer().GetFramebuffer()), 1);
    EXPECT_TRUE(device.IsMultisampled());

    SetMSAA(false);
    EXPECT_FALSE(device.IsMultisampled()); // follows at once
    const float green[4] = {0, 1, 0, 1};
    // The setting and the target disagree until this frame, whose MSAA step replaces the target.
    Frame(device, Sizes(WIDTH, HEIGHT), green);
    EXPECT_EQ(Samples(device.GetFramebuffer().GetFramebuffer()), 0);
    // The pixel shows that the new target not only exists but also reaches the window. The colour
    // changes with every frame, so an old picture cannot pass.
    EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), WIDTH / 2, HEIGHT / 2), (std::array<uint8_t, 4>{0, 255, 0, 255}));

    SetMSAA(true);
    Frame(device, Sizes(WIDTH, HEIGHT), red);
    EXPECT_GT(Samples(device.GetFramebuffer().GetFramebuffer()), 1);
    EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), WIDTH / 2, HEIGHT / 2), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(NullVRTest, EyeIsCopiedIntoTheWindowAtItsOwnSize)
{
    // A window larger than the view: the copy fills the view's rectangle only, also for a
    // multisampled eye finished with the application's factor of 16.
    for (bool msaa : {true, false})
    {
        SCOPED_TRACE(msaa);
        SetMSAA(msaa);
        NullVR device;
        device.Init(0, 0);
        SB::FBO window;
        // The window is 256 x 192, four times the view on each side, and is filled with blue first
        // so that every pixel the copy touches can be recognised.
        ASSERT_EQ(window.Init(4 * WIDTH, 4 * HEIGHT, false, false, true, true), 0);
        window.Bind();
        glViewport(0, 0, 4 * WIDTH, 4 * HEIGHT);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        SB::FBO::Unbind();
        device.SetMirrorFramebuffer(window.GetFramebuffer());

        const float yellow[4] = {1, 1, 0, 1};
        Frame(device, Sizes(WIDTH, HEIGHT), yellow);
        const std::array<uint8_t, 4> eye{255, 255, 0, 255};
        const std::array<uint8_t, 4> untouched{0, 0, 255, 255};
        // The corners of the view, (0, 0) and (63, 47), must be copied, while (64, 47) and (63,
        // 48), one step beyond the right and top edges, must keep the blue. A copy that is scaled
        // or one pixel too large fails here.
        EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), 0, 0), eye);
        EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), WIDTH - 1, HEIGHT - 1), eye);
        EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), WIDTH, HEIGHT - 1), untouched);
        EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), WIDTH - 1, HEIGHT), untouched);
        EXPECT_EQ(LvTest::GLTest::ReadPixel(window.GetFramebuffer(), 4 * WIDTH - 1, 4 * HEIGHT - 1), untouched);

        // Framebuffer 0 is bound again for reading and drawing.
        GLint read = -1, draw = -1;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        EXPECT_EQ(read, 0);
        EXPECT_EQ(draw, 0);
        EXPECT_TRUE(DrainGLErrors().empty());
    }
}

TEST_F(NullVRTest, ResizeFollowsTheWindowAndKeepsTheTargetsFormat)
{
    SetMSAA(false);
    NullVR device;
    device.Init(0, 0);
    device.Resize(Sizes(WIDTH, HEIGHT));
    // The second size differs in both directions, 128 x 50. The target has to be resized without
    // falling back to a format other than sRGB.
    device.Resize(Sizes(2 * WIDTH, HEIGHT + 2));
    int width = 0, height = 0;
    device.GetFramebuffer().GetSize(width, height);
    EXPECT_EQ(width, 2 * WIDTH);
    EXPECT_EQ(height, HEIGHT + 2);
    EXPECT_EQ(device.GetSizes().m_windowWidth, 2 * WIDTH);
    device.BindFramebuffer();
    GLint encoding = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    EXPECT_EQ(encoding, GL_SRGB);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    SB::FBO::Unbind();
}

// Uses no GL fixture: a device created with a size of 0 builds no target, so these answers need no
// context.
TEST(NullVR, FixedAnswersOfTheDesktop)
{
    // Lives outside the inner block so that it still records the line written when the device is
    // destroyed at the end of that block.
    LvTest::ScopedLogCapture log;
    {
        NullVR device;
        EXPECT_TRUE(device.Init(0, 0));
        EXPECT_TRUE(device.IsReady());
        EXPECT_EQ(device.GetEyeCount(), 1);
        EXPECT_EQ(device.GetTrackingOrigin(), SB::VR::IDevice::TRACKING_EYE_LEVEL);
        EXPECT_EQ(device.GetHeadsetType(), SB::VR::IDevice::HEADSET_OTHER);
        EXPECT_EQ(device.GetHeadPosition(), glm::vec3(0.0f));
        EXPECT_TRUE(device.GetControllers().empty());
        EXPECT_FALSE(device.GetSplitEyeDisplay());
        EXPECT_FALSE(device.IsHeadsetWorn());
        EXPECT_EQ(device.GetControllerModel(true), "");
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("Creating NullVR"), std::string::npos);
    EXPECT_NE(text.find("Exiting NullVR"), std::string::npos);
}

} // namespace
