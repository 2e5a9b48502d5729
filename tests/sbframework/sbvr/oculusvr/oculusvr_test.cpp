// The headset runtime's eye buffers and display device against the test runtime, in a
// headless GL context: swap chains, framebuffers, commits, the layer and the mirror read back
// from the runtime's textures, controllers following hand tracking, Touch input as events,
// haptics and frame pacing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "fakeovrstate.h"
#include "eyescene.h"
#include "fakeruntime.h"
#include "glcontext.h"
#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/oculusvr/oculuscontroller.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/oculusvr/texturebuffer.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

// Used both for the directory the shim searches and for the library the test opens itself. The two
// have to agree, because the test controls the runtime through state inside that library.
const std::string FAKE_DIR = LV_FAKE_OVR_DIR;
using Pixel = std::array<uint8_t, 4>;

// The runtime bound to the test runtime with a session, and the runtime's state.
class HeadsetTest : public LvTest::GLTest
{
protected:
    // The members are initialised in the order of their declaration, so the search directory is
    // set before the runtime is opened.
    HeadsetTest()
        : m_directory("LIBOVR_DLL_DIR", FAKE_DIR),
          m_runtime(FAKE_DIR + "/libOVRRT64_1.so", "fakeovr_State", "fakeovr_Reset")
    {
    }
    // The base class may skip the test, which does not end this function, so the check has to come
    // before the runtime is used.
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_runtime.Valid());
        LvTest::TrustHeadsetRuntime(FAKE_DIR);
        // Tests compare controller positions after a single frame, so the smoothing is set to a
        // known value and not left to the configuration.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        // Small eyes keep the software renderer quick.
        m_runtime->recommended[0] = m_runtime->recommended[1] = ovrSizei{32, 32};
    }
    // The runtime is shut down while the GL context still exists. This also covers tests that open
    // a session without a device to close it.
    void TearDown() override
    {
        ovr_Shutdown();
        GLTest::TearDown();
    }
    // Uses expectations because it returns a value. After a failure the session can be null, which
    // the expectations have then already reported.
    ovrSession OpenSession()
    {
        EXPECT_EQ(ovr_Initialize(), ovrSuccess);
        ovrSession session = nullptr;
        ovrGraphicsLuid adapter{};
        EXPECT_EQ(ovr_Create(&session, &adapter), ovrSuccess);
        return session;
    }
    static GLint BoundFramebuffer()
    {
        GLint framebuffer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        return framebuffer;
    }
    // A texture's RGBA8 pixel, read through a framebuffer of its own.
    static Pixel TexturePixel(uint32_t texture, int x, int y)
    {
        // The texture is attached only for the read. The read binding is 0 afterwards, not what it
        // was before, so callers cannot rely on an earlier one.
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const Pixel pixel = ReadPixel(framebuffer, x, y);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return pixel;
    }

    // Must stay above m_runtime: members are constructed in this order and destroyed in reverse,
    // so the variable is set for as long as the runtime is open.
    LvTest::ScopedEnvironmentVariable m_directory;
    LvTest::FakeRuntime<FakeOvrState> m_runtime;
};

TEST_F(HeadsetTest, EachChainImageGetsAFramebufferAndDepthTextureThatFollowTheCurrentIndex)
{
    const ovrSession session = OpenSession();
    // Different lengths show that the buffer asks the runtime how many images the chain has
    // instead of assuming a number. With a length of 1 the index never moves.
    for (const int length : {1, 3, 5})
    {
        SCOPED_TRACE(length);
        // Set before the buffer is made, since the chain is created in its constructor.
        m_runtime->chainLength = length;
        {
            SB::TextureBuffer buffer(session, glm::ivec2(24, 16));
            EXPECT_EQ(buffer.GetSize(), glm::ivec2(24, 16));
            ASSERT_EQ(buffer.GetFramebuffers().size(), size_t(length));
            ASSERT_EQ(buffer.GetDepthTextures().size(), size_t(length));
            for (int i = 0; i < length; ++i)
            {
                glBindTexture(GL_TEXTURE_2D, buffer.GetDepthTextures()[size_t(i)]);
                GLint width = 0, height = 0, format = 0;
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
                EXPECT_EQ(width, 24);
                EXPECT_EQ(height, 16);
                EXPECT_EQ(format, GL_DEPTH_COMPONENT24);
                glBindFramebuffer(GL_FRAMEBUFFER, buffer.GetFramebuffers()[size_t(i)]);
                EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
            }
            // The bound framebuffer and the depth texture follow the runtime's index, which
            // moves on with every commit.
            for (int frame = 0; frame < 2 * length; ++frame)
            {
                // Selects the framebuffer of the image the runtime currently offers. Using any
                // other would draw into an image that is not about to be shown.
                buffer.SetAndClearRenderSurface();
                // Two rounds of the chain are run so that the index has to wrap: a length of 3
                // gives 0, 1, 2, 0, 1, 2.
                const size_t expected = size_t(frame % length);
                EXPECT_EQ(BoundFramebuffer(), GLint(buffer.GetFramebuffers()[expected]));
                EXPECT_EQ(buffer.GetCurrentDepthTexture(), buffer.GetDepthTextures()[expected]);
                GLint viewport[4] = {};
                glGetIntegerv(GL_VIEWPORT, viewport);
                EXPECT_EQ(viewport[2], 24);
                EXPECT_EQ(viewport[3], 16);
                // Only the commit moves the runtime's index. Without it every round would get the
                // same image again.
                EXPECT_EQ(buffer.Commit(), ovrSuccess);
            }
            EXPECT_EQ(m_runtime->chainsAlive, 1);
        }
        // The chain belongs to the buffer and must be gone when the buffer's block ends, while the
        // session is still open.
        EXPECT_EQ(m_runtime->chainsAlive, 0);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(HeadsetTest, ARefusedChainOrAnIndexOutsideTheChainBindsNothing)
{
    const ovrSession session = OpenSession();
    // A framebuffer that the buffer does not know. If it is still bound after the call, nothing
    // else was bound in its place, not even framebuffer 0.
    GLuint sentinel = 0;
    glGenFramebuffers(1, &sentinel);
    struct Case
    {
        const char* what;
        bool failChain;
        int badIndex;
    };
    for (const Case& c : {Case{"refused chain", true, -1}, Case{"index past the chain", false, 3},
                          Case{"negative index", false, -7}})
    {
        SCOPED_TRACE(c.what);
        m_runtime->failChains = c.failChain;
        m_runtime->badCurrentIndex = c.badIndex;
        SB::TextureBuffer buffer(session, glm::ivec2(8, 8));
        // Only the refused chain is null. In the other two cases the chain exists and the index
        // alone is unusable, so checking the chain is not enough.
        EXPECT_EQ(buffer.GetChain() == nullptr, c.failChain);
        // Bound after the construction, which works with framebuffers of its own.
        glBindFramebuffer(GL_FRAMEBUFFER, sentinel);
        buffer.SetAndClearRenderSurface();
        EXPECT_EQ(BoundFramebuffer(), GLint(sentinel));
        // Texture name 0 tells the caller that there is no depth texture, so the index must be
        // checked before the list is accessed.
        EXPECT_EQ(buffer.GetCurrentDepthTexture(), 0u);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &sentinel);
}

TEST_F(HeadsetTest, ANullSessionIsAnAssertionAndAMissingRuntimeCommitsNothing)
{
    // Records the assertion instead of showing it, and the constructor then runs on with the null
    // session. The object it leaves behind must be usable and empty.
    LvTest::ScopedDialogRecorder dialogs;
    SB::TextureBuffer buffer(nullptr, glm::ivec2(8, 8));
    EXPECT_EQ(dialogs->CountAssertions("m_session"), 1u);
    EXPECT_TRUE(buffer.GetFramebuffers().empty());
    EXPECT_EQ(buffer.Commit(), ovrError_NotInitialized);
}

TEST(OculusFrameInterval, PacesOnlyForAPositiveFiniteRate)
{
    // The interval is in seconds and computed in double; 1.0f / 90.0f would fail this comparison.
    EXPECT_DOUBLE_EQ(OculusVR::FrameInterval(90.0f), 1.0 / 90.0);
    EXPECT_DOUBLE_EQ(OculusVR::FrameInterval(72.0f), 1.0 / 72.0);
    // An interval of 0 means no waiting. NaN needs care, because every ordered comparison with it
    // is false, so a check such as rate <= 0 lets it through. Infinity would pass a check for
    // positive values alone.
    for (const float rate : {0.0f, -60.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(OculusVR::FrameInterval(rate), 0.0) << rate;
}

// Records events the way the tool chain takes them: it marks the right controller.
class RecordingListener : public SB::VR::IDeviceListener
{
public:
    struct Event
    {
        std::string kind;
        SB::VR::IControllerPtr controller;
        int button;
    };
    void OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { events.push_back({"press", c, b}); }
    void OnButtonUnpress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { events.push_back({"unpress", c, b}); }
    void OnButtonTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { events.push_back({"touch", c, b}); }
    void OnButtonUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { events.push_back({"untouch", c, b}); }
    // Either hand may be missing, hence the null checks. The number of devices is stored at the
    // time of the call, because the list belongs to the device and changes later.
    void OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left, SB::VR::IControllerPtr right) override
    {
        if (right)
            right->SetRightHand(true);
        if (left)
            left->SetRightHand(false);
        changes.push_back({devices.size(), left, right});
    }
    struct Change
    {
        size_t count;
        SB::VR::IControllerPtr left, right;
    };
    std::vector<Event> events;
    std::vector<Change> changes;
};

class OculusDeviceTest : public HeadsetTest
{
protected:
    // Update reads the runtime's state and ProcessEvents reports the differences, so the order
    // matters: events asked for first would describe the previous update.
    void Frame(OculusVR& device, RecordingListener& listener)
    {
        device.Update(1.0f / 90.0f);
        device.ProcessEvents(listener);
    }
};

TEST_F(OculusDeviceTest, WithoutARuntimeOrASessionInitFailsAndShutsDown)
{
    {
        // Hides the value set by the fixture. It is restored at the end of the block, so the
        // second device below finds the runtime again.
        LvTest::ScopedEnvironmentVariable nowhere("LIBOVR_DLL_DIR", std::nullopt);
        OculusVR device;
        EXPECT_FALSE(device.Init(0, 0));
        EXPECT_FALSE(device.IsReady());
        EXPECT_FALSE(OVRShim::IsRuntimeBound());
    }
    // Here the runtime is found and initialised, and only the creation of the session fails. Init
    // then has to undo the part that succeeded, which is why exactly one shutdown is expected.
    m_runtime->createResult = -1006;
    OculusVR device;
    EXPECT_FALSE(device.Init(0, 0));
    EXPECT_EQ(m_runtime->createCalls, 1);
    EXPECT_EQ(m_runtime->shutdownCalls, 1);
    EXPECT_FALSE(OVRShim::IsRuntimeBound());
}

TEST_F(OculusDeviceTest, EyesAreSubmittedAndMirroredSideBySideOrLeftAlone)
{
    LvTest::ScopedLogCapture log;
    // Held by a pointer so that the test can destroy the device in the middle and then look at the
    // runtime's counters.
    auto device = std::make_unique<OculusVR>();
    ASSERT_TRUE(device->Init(0, 0));
    EXPECT_TRUE(device->IsReady());
    EXPECT_NE(log.Text().find("VR Product name: Test Headset"), std::string::npos);
    EXPECT_NE(log.Text().find("VR Manufacturer: Test Maker"), std::string::npos);
    device->CreateEyeTargets();
    // The start screen's 0 x 0 mirror is refused and logged; the first frame rebuilds it.
    EXPECT_NE(log.Text().find("ERROR: Failed to create mirror texture: The test runtime refused the mirror size"),
              std::string::npos);
    // The runtime recommends 32 x 32 for each eye, and the buffer has twice that on each side.
    EXPECT_EQ(device->GetEyeBuffer(0)->GetSize(), glm::ivec2(64, 64));

    // Half as high as wide, so that the two square eyes fit side by side in 32 x 32 pixels each.
    const int width = 64, height = 32;
    GLuint window = 0, windowTexture = 0;
    glGenTextures(1, &windowTexture);
    glBindTexture(GL_TEXTURE_2D, windowTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &window);
    glBindFramebuffer(GL_FRAMEBUFFER, window);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, windowTexture, 0);
    device->SetMirrorFramebuffer(window);
    SB::ScreenBufferSizes sizes{width, height, width, height};

    // Eye 0 red below and green in its top quarter, eye 1 blue.
    auto drawFrame = [&] {
        device->Update(1.0f / 90.0f);
        for (int eye = 0; eye < 2; ++eye)
        {
            SB::VR::EyeView view;
            device->BeginEye(eye, view);
            EXPECT_EQ(view.width, 64);
            EXPECT_FLOAT_EQ(view.tanLeft, 1.0f);
            glDisable(GL_FRAMEBUFFER_SRGB);
            glClearColor(eye == 0 ? 1.0f : 0.0f, 0.0f, eye == 0 ? 0.0f : 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (eye == 0)
            {
                // Marks rows 48 to 63. The mark makes the picture asymmetric, so an eye that
                // arrives upside down is noticed.
                glEnable(GL_SCISSOR_TEST);
                glScissor(0, 48, 64, 16);
                glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glDisable(GL_SCISSOR_TEST);
            }
            // Commits the eye's image. SubmitFrame passes on what was committed, so both eyes must
            // be ended first.
            device->EndEye(eye);
        }
        device->SubmitFrame(sizes);
    };
    drawFrame();
    EXPECT_EQ(m_runtime->submitCount, 1);
    EXPECT_EQ(m_runtime->mirrorWidth, width);
    EXPECT_EQ(m_runtime->mirrorHeight, height);
    EXPECT_EQ(m_runtime->mirrorOptions, ovrMirrorOption_Default);
    const ovrLayerEyeFov& layer = m_runtime->lastLayer;
    EXPECT_EQ(layer.Header.Type, ovrLayerType_EyeFov);
    EXPECT_EQ(layer.Header.Flags, 3u);
    EXPECT_EQ(layer.Viewport[1].Size.w, 64);
    EXPECT_EQ(layer.ColorTexture[0], device->GetEyeBuffer(0)->GetChain());
    EXPECT_FLOAT_EQ(m_runtime->lastViewScale.HmdSpaceToWorldScaleInMeters, 500.0f);
    // The left eye sits 32 mm to the left of the middle of the head.
    EXPECT_FLOAT_EQ(m_runtime->lastViewScale.HmdToEyePose[0].Position.x, -0.032f);
    // What the runtime received: the committed images.
    EXPECT_EQ(TexturePixel(m_runtime->submittedTextures[0], 10, 10), (Pixel{255, 0, 0, 255}));
    // Row 60 lies in the green part, row 10 in the red one.
    EXPECT_EQ(TexturePixel(m_runtime->submittedTextures[0], 10, 60), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(TexturePixel(m_runtime->submittedTextures[1], 10, 10), (Pixel{0, 0, 255, 255}));
    // The window: left eye left, right eye right, upright (green at the top).
    EXPECT_EQ(ReadPixel(window, 5, 5), (Pixel{255, 0, 0, 255}));
    // The 64 rows of the eye are reduced to 32, so green fills rows 24 to 31 of the window.
    EXPECT_EQ(ReadPixel(window, 5, 30), (Pixel{0, 255, 0, 255}));
    // The right half of the window begins at x = 32, so x = 50 belongs to the right eye.
    EXPECT_EQ(ReadPixel(window, 50, 5), (Pixel{0, 0, 255, 255}));

    // Split-eye off: the next frame rebuilds the mirror with the left eye alone.
    device->SetSplitEyeDisplay(false);
    // The option is fixed when a mirror is created, so switching it needs a new mirror texture.
    drawFrame();
    EXPECT_EQ(m_runtime->mirrorOptions, ovrMirrorOption_LeftEyeOnly);
    // One for the first frame and one for this change. The refused 0 x 0 request from the start is
    // not counted.
    EXPECT_EQ(m_runtime->mirrorCreates, 2);
    // The same place showed the right eye before. Now the left eye fills the whole width.
    EXPECT_EQ(ReadPixel(window, 50, 5), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(ReadPixel(window, 50, 30), (Pixel{0, 255, 0, 255}));

    // A window the runtime refuses: logged, the mirror stays empty until the size changes.
    m_runtime->maxMirrorSize = 50;
    // The start already logged the same message, so the old text has to go before the next search.
    log.Clear();
    // Both the new size and the limit matter: 80 is above 50, and the changed size is what makes
    // the device ask for another mirror.
    sizes = SB::ScreenBufferSizes{80, 40, 80, 40};
    drawFrame();
    EXPECT_NE(log.Text().find("ERROR: Failed to create mirror texture"), std::string::npos);
    EXPECT_EQ(m_runtime->mirrorTexture, 0u);
    // The headset still gets its frame when the mirror fails.
    EXPECT_EQ(m_runtime->submitCount, 3);

    // The scene pass clears the whole eye itself, so beginning an eye binds the next image as
    // it stands, without a clear of its own: every image of the right eye was drawn blue.
    ASSERT_LE(m_runtime->chainLength, 3);
    // A colour that no eye was drawn with. If BeginEye cleared the image, the pixel below would
    // read as zeros and not as blue. Three frames have been drawn, so a chain of up to three
    // images has no undrawn one left.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    SB::VR::EyeView view;
    device->BeginEye(1, view);
    GLubyte pixel[4] = {};
    // Reads from the framebuffer that BeginEye has just bound, before anything is drawn into it.
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ((Pixel{pixel[0], pixel[1], pixel[2], pixel[3]}), (Pixel{0, 0, 255, 255}));
    device->EndEye(1);

    // The GL objects of the window are deleted only after this, as the device still refers to the
    // framebuffer.
    device.reset();
    // The device ends its session and the runtime.
    EXPECT_EQ(m_runtime->destroyCalls, 1);
    EXPECT_EQ(m_runtime->shutdownCalls, 1);
    EXPECT_EQ(m_runtime->chainsAlive, 0);
    EXPECT_FALSE(OVRShim::IsRuntimeBound());
    glDeleteFramebuffers(1, &window);
    glDeleteTextures(1, &windowTexture);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(OculusDeviceTest, EyeImagesEqualADesktopRenderOfTheSameView)
{
    OculusVR device;
    ASSERT_TRUE(device.Init(32, 32));
    device.CreateEyeTargets();
    device.Update(1.0f / 90.0f);
    SB::VR::EyeView views[2];
    // Fills the views as it draws, and the desktop render below uses the same ones, so both
    // pictures have the same projection and size.
    LvTest::DrawEyeScenes(device, views);
    device.SubmitFrame(SB::ScreenBufferSizes{}); // no window to mirror into
    std::vector<uint8_t> submitted[2];
    for (int eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        submitted[eye] = LvTest::TexturePixels(m_runtime->submittedTextures[eye], views[eye].width, views[eye].height);
        const std::vector<uint8_t> desktop = LvTest::DesktopPicture(views[eye]);
        // Channels may differ by up to 2, which allows for rounding between the two ways of
        // rendering; no pixel may differ by more.
        const LvTest::PictureDifference difference = LvTest::Compare(submitted[eye], desktop, 2);
        EXPECT_EQ(difference.beyond, 0u) << "largest difference " << difference.largest;
        // Two empty pictures would also be equal. The first texel is taken as the background, and
        // more than 50 pixels have to differ from it, so something was really drawn.
        EXPECT_GT(LvTest::SceneCoverage(submitted[eye], {submitted[eye].begin(), submitted[eye].begin() + 4}), 50u);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(OculusDeviceTest, AZeroRefreshRateSubmitsWithoutPacing)
{
    OculusVR device;
    // Changed before Init, because the device may read the headset's description there. A rate of
    // 0 gives an interval of 0, where dividing by it would give an endless wait.
    m_runtime->hmd.DisplayRefreshRate = 0.0f;
    ASSERT_TRUE(device.Init(16, 16));
    device.CreateEyeTargets();
    const SB::ScreenBufferSizes sizes{16, 16, 16, 16};
    // No eye is drawn: the test is only about three submissions that come through without waiting.
    for (int frame = 0; frame < 3; ++frame)
    {
        device.Update(0.01f);
        device.SubmitFrame(sizes);
    }
    EXPECT_EQ(m_runtime->submitCount, 3);
}

TEST_F(OculusDeviceTest, ControllersFollowHandTrackingAndTheHeadIsTracked)
{
    OculusVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.CreateEyeTargets();
    RecordingListener listener;
    // Both hands appear in the same update and are reported together in a single event.
    Frame(device, listener);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].count, 2u);
    ASSERT_TRUE(listener.changes[0].left && listener.changes[0].right);
    EXPECT_EQ(listener.changes[0].left->GetName(), "left_controller");
    EXPECT_EQ(listener.changes[0].right->GetName(), "right_controller");
    // Tracking (x, y, z) is the scene's (x, -z, y).
    EXPECT_NEAR(listener.changes[0].right->GetPosition().x, 0.2f, 1e-6f);
    // The runtime's right hand is at (0.2, -0.4, -0.3): its negated z of 0.3 becomes the scene's
    // y, and its y of -0.4 becomes the scene's z.
    EXPECT_NEAR(listener.changes[0].right->GetPosition().y, 0.3f, 1e-6f);
    EXPECT_NEAR(listener.changes[0].right->GetPosition().z, -0.4f, 1e-6f);
    // The head between the eyes.
    m_runtime->tracking.HeadPose.ThePose.Position = ovrVector3f{0.1f, 0.2f, -0.5f};
    // Head movement needs an update but no event processing. Tracking (0.1, 0.2, -0.5) becomes
    // (0.1, 0.5, 0.2) in the scene.
    device.Update(0.01f);
    const glm::vec3 head = device.GetHeadPosition();
    EXPECT_NEAR(head.x, 0.1f, 1e-6f);
    EXPECT_NEAR(head.y, 0.5f, 1e-6f);
    EXPECT_NEAR(head.z, 0.2f, 1e-6f);
    // Kept for comparison with the controller that exists after the hand was lost and found again.
    const SB::VR::IControllerPtr firstRight = device.GetRightController();

    Frame(device, listener); // nothing changed: no event
    EXPECT_EQ(listener.changes.size(), 1u);

    // Index 1 is the right hand and index 0 the left.
    m_runtime->tracking.HandStatusFlags[1] = 0;
    Frame(device, listener);
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(listener.changes[1].count, 1u);
    EXPECT_FALSE(listener.changes[1].right);
    EXPECT_EQ(device.GetControllers().size(), 1u);

    // Orientation alone is enough for a hand to count as present; its position does not have to be
    // tracked.
    m_runtime->tracking.HandStatusFlags[1] = ovrStatus_OrientationTracked;
    Frame(device, listener);
    ASSERT_EQ(listener.changes.size(), 3u);
    ASSERT_TRUE(listener.changes[2].right);
    // A hand that comes back gets a new controller object, so a pointer kept from before the loss
    // does not refer to the current one.
    EXPECT_NE(listener.changes[2].right, firstRight);

    m_runtime->tracking.HandStatusFlags[0] = m_runtime->tracking.HandStatusFlags[1] = 0;
    Frame(device, listener);
    EXPECT_TRUE(device.GetControllers().empty());
    // Losing both hands in one update gives one event, not two.
    ASSERT_EQ(listener.changes.size(), 4u);
    EXPECT_FALSE(listener.changes[3].left || listener.changes[3].right);

    // The headset's status is asked for directly, so no update is needed between the change and
    // the answer.
    m_runtime->status.HmdMounted = 0;
    EXPECT_FALSE(device.IsHeadsetWorn());
    m_runtime->status.HmdMounted = 1;
    EXPECT_TRUE(device.IsHeadsetWorn());
}

TEST_F(OculusDeviceTest, TouchesArriveBeforePressesAndOneFramePressesAreLost)
{
    OculusVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.CreateEyeTargets();
    RecordingListener listener;
    Frame(device, listener);
    // The first frame creates the controllers, and the second lets the previous and the current
    // state agree. Whatever was reported until then is dropped, so the counts below start from
    // rest.
    Frame(device, listener);
    listener.events.clear();

    // B touched and pressed in one frame: the touch first, then the press.
    m_runtime->input[1].Buttons = ovrButton_B;
    m_runtime->input[1].Touches = ovrButton_B;
    Frame(device, listener);
    // Fatal, because the entries are accessed by index next.
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[0].kind, "touch");
    EXPECT_EQ(listener.events[1].kind, "press");
    EXPECT_EQ(listener.events[0].button, 0);
    EXPECT_EQ(listener.events[1].controller, device.GetRightController());

    // Released and pressed again between two updates: no difference, no event.
    listener.events.clear();
    // Both writes happen between two updates. The device compares only the states it sees at
    // updates, and B is down in both, so the short release leaves no trace.
    m_runtime->input[1].Buttons = 0;
    m_runtime->input[1].Buttons = ovrButton_B;
    Frame(device, listener);
    EXPECT_TRUE(listener.events.empty());

    // The left trigger past 0.1 presses index 4 of the left controller.
    m_runtime->input[0].IndexTrigger[0] = 0.5f;
    Frame(device, listener);
    // There is no touch event, since only the trigger's value was changed and not its touch flag.
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].kind, "press");
    EXPECT_EQ(listener.events[0].button, 4);
    EXPECT_EQ(listener.events[0].controller, device.GetLeftController());

    // A hand lost while its states differ reports nothing more without its controller.
    listener.events.clear();
    // The trigger is released in the same update in which the hand disappears, so there is a
    // change of state that no longer has a controller to belong to.
    m_runtime->input[0].IndexTrigger[0] = 0.0f;
    m_runtime->tracking.HandStatusFlags[0] = 0;
    Frame(device, listener);
    Frame(device, listener);
    // The list may also be empty. What counts is that no event carries a null controller, which a
    // listener could not handle.
    for (const RecordingListener::Event& event : listener.events)
        EXPECT_TRUE(event.controller != nullptr) << event.kind;
}

TEST(OculusControllerMaps, ButtonStatesAndAxesPerHand)
{
    struct Case
    {
        const char* what;
        bool right;
        uint32_t buttons;
        uint32_t touches;
        float trigger;
        // One entry for each button: B or Y at 0, A or X at 2, the stick at 3 and the trigger at
        // 4, while 1 stays 0 in all cases here. Bit 1 means touched and bit 2 pressed, so 3 is
        // both.
        std::vector<int32_t> states;
    };
    // The trigger limit is exclusive: at 0.1 with the touch flag the state is 1, at 0.11 it is 3.
    // Buttons of the other hand are ignored, and A gives 2 even with its touch flag set.
    const Case cases[] = {
        {"nothing", true, 0, 0, 0.0f, {0, 0, 0, 0, 0}},
        {"B pressed and touched", true, ovrButton_B, ovrButton_B, 0.0f, {3, 0, 0, 0, 0}},
        {"Y touched only", false, 0, ovrButton_Y, 0.0f, {1, 0, 0, 0, 0}},
        {"the right hand ignores Y", true, ovrButton_Y, ovrButton_Y, 0.0f, {0, 0, 0, 0, 0}},
        {"A pressed is never touched", true, ovrButton_A, ovrButton_A, 0.0f, {0, 0, 2, 0, 0}},
        {"X pressed", false, ovrButton_X, 0, 0.0f, {0, 0, 2, 0, 0}},
        {"right stick pressed and touched", true, ovrButton_RThumb, ovrButton_RThumb, 0.0f, {0, 0, 0, 3, 0}},
        {"left stick touched", false, 0, ovrButton_LThumb, 0.0f, {0, 0, 0, 1, 0}},
        {"right trigger touched at 0.1", true, 0, ovrTouch_RIndexTrigger, 0.1f, {0, 0, 0, 0, 1}},
        {"left trigger past 0.1 and touched", false, 0, ovrTouch_LIndexTrigger, 0.11f, {0, 0, 0, 0, 3}},
    };
    for (const Case& c : cases)
    {
        // The session can be null, because mapping an input state to buttons and axes needs
        // nothing from the runtime.
        OculusController controller(c.right ? "right_controller" : "left_controller", nullptr);
        controller.SetRightHand(c.right);
        ovrInputState input{};
        input.Buttons = c.buttons;
        input.Touches = c.touches;
        // Only the values of the hand under test are filled. A controller that read the other
        // hand's entry would get zeros.
        input.IndexTrigger[c.right ? 1 : 0] = c.trigger;
        input.HandTrigger[c.right ? 1 : 0] = 0.75f;
        input.Thumbstick[c.right ? 1 : 0] = ovrVector2f{0.25f, -0.5f};
        controller.SetInputState(input);
        EXPECT_EQ(controller.GetButtonStates(), c.states) << c.what;
        const std::vector<glm::vec2>& axes = controller.GetAxes();
        ASSERT_EQ(axes.size(), 3u);
        EXPECT_EQ(axes[0], glm::vec2(0.25f, -0.5f)) << c.what;
        // Axis 0 is the stick, axis 1 the index trigger and axis 2 the hand trigger. Triggers have
        // one value, so their y stays 0.
        EXPECT_EQ(axes[1], glm::vec2(c.trigger, 0.0f)) << c.what;
        EXPECT_EQ(axes[2], glm::vec2(0.75f, 0.0f)) << c.what;
    }
}

TEST_F(OculusDeviceTest, AVibrationOfTwoMillisecondsLastsTwoUpdates)
{
    OculusVR device;
    ASSERT_TRUE(device.Init(0, 0));
    RecordingListener listener;
    Frame(device, listener);
    ASSERT_TRUE(device.GetRightController());
    // The runtime's list may already have entries from the first frame, so only those added from
    // here on are looked at.
    const int before = m_runtime->vibrationCount;
    device.GetRightController()->Vibrate(2.0f, 0);
    // One update more than the vibration lasts, so that the call that switches it off is seen too.
    for (int i = 0; i < 3; ++i)
        device.Update(1.0f / 90.0f);
    std::vector<float> right;
    for (int i = before; i < m_runtime->vibrationCount; ++i)
        if (m_runtime->vibrations[i].controllerType == ovrControllerType_RTouch)
        {
            // Calls for the left hand are filtered out, as they would mix with the expected
            // sequence.
            right.push_back(m_runtime->vibrations[i].amplitude);
            EXPECT_EQ(m_runtime->vibrations[i].frequency, 0.0f);
        }
    // Two updates with the vibration on and a third that ends it. The duration is counted in
    // updates, not measured in time: at 90 updates per second, two of them take about 22 ms.
    EXPECT_EQ(right, (std::vector<float>{255.0f, 255.0f, 0.0f}));
}

} // namespace

// Frame after frame, through every image of the swap chains and a split-eye change, both
// submitted eyes and the window keep the bytes the frame path gave before it was made leaner
// (the digests of each frame's eyes and window; the scene moves 5 cm to the right each frame).
TEST_F(OculusDeviceTest, FramesKeepEveryByteOfBothEyesAndTheWindow)
{
    // Turns off the pacing, which has no effect on the pictures but would make each frame wait.
    m_runtime->hmd.DisplayRefreshRate = 0.0f;
    const LvTest::TestWindow window(96, 48);
    const SB::ScreenBufferSizes sizes{window.width, window.height, window.width, window.height};
    // One digest covers all three pictures of a frame, so a mismatch tells the frame but not the
    // picture. The values also depend on the renderer: one that rounds differently changes them
    // without any change in the device.
    const std::vector<std::string> expected = {
        "60d6561167b1d4922ec4babffb688ebc8759004aa059fbddbfcdf00317753d4e",
        "2f920161095b7c5938cabbf1c433d104bc9aa5549a32be252cbf5c07ba9424e3",
        "c4d8cb0f3b84664b5da79deeba41dd1d785aadb7875a51536ba3c13dec0d61a5",
        "a27e6f86e1da0000368588892aa1e055317d7e7d96d073b22498b3f1384e7e12",
        "7f456e28cb325e39fda4cc6c1e4441ce1759ee03914655915098135829caecaf",
    };
    OculusVR device;
    ASSERT_TRUE(device.Init(window.width, window.height));
    device.CreateEyeTargets();
    device.SetMirrorFramebuffer(window.framebuffer);
    for (size_t frame = 0; frame < expected.size(); ++frame)
    {
        SCOPED_TRACE(frame);
        // The last frame switches to the left eye alone, so the fifth digest includes a mirror
        // that was rebuilt between two frames.
        if (frame + 1 == expected.size())
            device.SetSplitEyeDisplay(false);
        device.Update(1.0f / 90.0f);
        SB::VR::EyeView views[2];
        // The shift grows from 0 to 0.2 over the five frames, so a stale image from an earlier
        // frame cannot produce the expected digest.
        LvTest::DrawEyeScenes(device, views, glm::vec3(0.05f * float(frame), 0.0f, 0.0f));
        device.SubmitFrame(sizes);
        // Taken after SubmitFrame, when the runtime has the committed eyes and the window has its
        // copy. The order of the three pictures is part of the digest.
        const std::string digest = LvTest::FrameDigest(
            {LvTest::TexturePixels(m_runtime->submittedTextures[0], views[0].width, views[0].height),
             LvTest::TexturePixels(m_runtime->submittedTextures[1], views[1].width, views[1].height),
             LvTest::TexturePixels(window.texture, window.width, window.height)});
        EXPECT_EQ(digest, expected[frame]);
    }
    EXPECT_EQ(m_runtime->submitCount, int(expected.size()));
    EXPECT_TRUE(DrainGLErrors().empty());
}
