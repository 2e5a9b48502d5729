// The OpenVR device and its tracked objects against the test OpenVR runtime, in a headless
// GL context: start-up failures, eye targets submitted and mirrored, the devices following
// the runtime, button maps, role swaps, debouncing, haptics and detaching.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "fakeopenvrstate.h"
#include "eyescene.h"
#include "fakeruntime.h"
#include "glcontext.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "sbframework/sbvr/vivevr/vivecontroller.h"
#include "sbframework/sbvr/vivevr/vivevr.h"
#include "testsupport.h"

namespace
{

using Pixel = std::array<uint8_t, 4>;

// Keeps the callbacks in the order they arrive, with button reports in events and device-set
// reports in changes, so a test can check how many came, in what order and with which controllers.
// The stored pointers share ownership of the controllers.
class RecordingListener : public SB::VR::IDeviceListener
{
public:
    struct Event
    {
        // One of "press", "unpress", "touch" or "untouch", set by the callback that recorded the
        // event.
        std::string kind;
        SB::VR::IControllerPtr first, second;
        int button;
    };
    void OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override { events.push_back({"press", c, o, b}); }
    void OnButtonUnpress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override { events.push_back({"unpress", c, o, b}); }
    void OnButtonTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override { events.push_back({"touch", c, o, b}); }
    void OnButtonUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override { events.push_back({"untouch", c, o, b}); }
    // Stores only the size of the list, so a recorded change keeps its count when the device later
    // adds or drops objects.
    void OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr a, SB::VR::IControllerPtr b) override
    {
        changes.push_back({devices.size(), a, b});
    }
    struct Change
    {
        // Counts all tracked objects, not just controllers: a headset, two controllers and a base
        // station give 4.
        size_t count;
        SB::VR::IControllerPtr a, b;
    };
    std::vector<Event> events;
    std::vector<Change> changes;
};

// Runs a real ViveVR against the test runtime. The fixture and the device are given the same
// library, so what a test writes through m_runtime is what the device reads on its next call, and
// the pulses and submitted textures the device sends can be read back the same way.
class OpenVRTest : public LvTest::GLTest
{
protected:
    OpenVRTest() : m_runtime(LV_FAKE_OPENVR_LIBRARY, "fakevr_State", "fakevr_Reset") {}
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be checked
        // here before going on.
        if (IsSkipped())
            return;
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // m_runtime and m_queue without checking them.
        ASSERT_TRUE(m_runtime.Valid());
        m_queue = m_runtime.Symbol<void (*)(uint32_t, uint32_t, uint32_t)>("fakevr_Queue");
        ConfigManager::m_variables.SetStringVariable(OpenVRRuntime::LIBRARY_SETTING, LV_FAKE_OPENVR_LIBRARY);
        // A factor of 1 stores each pose as it comes. With a larger one, a position checked after
        // a few updates could still be on its way to the runtime's value.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        SmallEyes();
    }
    // Small eyes keep the software renderer quick.
    void SmallEyes()
    {
        m_runtime->renderWidth = 48;
        m_runtime->renderHeight = 40;
    }
    // The button stays 0 for events that concern a whole device, such as a role change or a
    // deactivation.
    void Queue(uint32_t type, uint32_t device, uint32_t button = 0) { m_queue(type, device, button); }
    // One turn of the main loop: Update advances the device's time and poses, then ProcessEvents
    // hands the queued events to the listener.
    void Frame(ViveVR& device, RecordingListener& listener, float seconds = 1.0f / 90.0f)
    {
        device.Update(seconds);
        device.ProcessEvents(listener);
    }
    // Starts a device and runs one frame, after which the listener holds the first device report
    // and controllers A and B can be fetched. Set models and makers in the runtime before calling
    // this. EXPECT is used because ASSERT needs a function that returns void.
    std::unique_ptr<ViveVR> StartedDevice(RecordingListener& listener)
    {
        auto device = std::make_unique<ViveVR>();
        EXPECT_TRUE(device->Init(0, 0));
        Frame(*device, listener);
        return device;
    }
    // The text is cut to the field's size and stays terminated. The model decides which controller
    // class is created, so it is set before the device starts.
    void SetModel(int device, const char* model)
    {
        std::snprintf(m_runtime->devices[device].modelNumber, sizeof(m_runtime->devices[device].modelNumber), "%s", model);
    }

    LvTest::FakeRuntime<FakeVrState> m_runtime;
    // Null until SetUp has looked it up, so Queue can only be used from a test body.
    void (*m_queue)(uint32_t, uint32_t, uint32_t) = nullptr;
};

TEST_F(OpenVRTest, StartFailuresAreLoggedAndLeaveTheDeviceNotReady)
{
    struct Case
    {
        const char* what;
        std::string library;
        // 0 lets the runtime start. The third case needs that, because Init must get past the
        // runtime to reach the compositor check.
        int32_t initError;
        bool compositorMissing;
        // Only a part of the expected log, searched for as a substring.
        const char* logged;
    };
    const Case cases[] = {
        {"no runtime library", "/nonexistent/libopenvr_api.so", 0, false, "Unable to init VR runtime: The OpenVR runtime library"},
        {"the runtime finds no headset", LV_FAKE_OPENVR_LIBRARY, 126, false, "Unable to init VR runtime: No headset found"},
        {"no compositor", LV_FAKE_OPENVR_LIBRARY, 0, true, "Compositor initialization failed. See log file for details\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the fault of the previous case, so each case fails for its own reason alone.
        m_runtime.Reset();
        m_runtime->initError = c.initError;
        m_runtime->compositorMissing = c.compositorMissing;
        ConfigManager::m_variables.SetStringVariable(OpenVRRuntime::LIBRARY_SETTING, c.library);
        // Created anew for each case and before Init, so a message from an earlier case cannot
        // satisfy the checks below.
        LvTest::ScopedLogCapture log;
        ViveVR device;
        EXPECT_FALSE(device.Init(0, 0));
        EXPECT_FALSE(device.IsReady());
        // The origin can still be asked for after a failed start, and the answer is then eye
        // level.
        EXPECT_EQ(device.GetTrackingOrigin(), SB::VR::IDevice::TRACKING_EYE_LEVEL);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("File:vivevr\nline:"), std::string::npos);
    }
}

TEST_F(OpenVRTest, EyesAreResolvedSubmittedAndMirroredSplitOrAsTheMiddleBand)
{
    ViveVR device;
    ASSERT_TRUE(device.Init(0, 0));
    EXPECT_TRUE(device.IsReady());
    device.CreateEyeTargets();
    EXPECT_EQ(device.GetRenderSize(), glm::ivec2(48, 40));
    EXPECT_TRUE(device.IsMultisampled());
    // The sample count is read from the texture currently bound to the multisample target, so the
    // eye's depth texture is bound first.
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, device.GetEyeDepthTexture(0));
    GLint samples = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);

    // An offscreen framebuffer plays the window, so its pixels can be read back. The texture comes
    // out through the reference and the framebuffer as the result, and the caller deletes both.
    // Its contents are undefined until the mirror draws into it.
    auto makeWindow = [](int width, int height, GLuint& texture) {
        GLuint framebuffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        return framebuffer;
    };
    // Eye 0: red in its lower half, green in its upper half; eye 1 blue.
    auto drawFrame = [&](const SB::ScreenBufferSizes& sizes) {
        device.Update(1.0f / 90.0f);
        for (int eye = 0; eye < 2; ++eye)
        {
            SB::VR::EyeView view;
            device.BeginEye(eye, view);
            EXPECT_EQ(view.width, 48);
            EXPECT_EQ(view.height, 40);
            glDisable(GL_FRAMEBUFFER_SRGB);
            glClearColor(eye == 0 ? 1.0f : 0.0f, 0.0f, eye == 0 ? 0.0f : 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            if (eye == 0)
            {
                glEnable(GL_SCISSOR_TEST);
                // Limits the second clear to rows 20 to 39, the upper half of the 40-row eye.
                glScissor(0, 20, 48, 20);
                glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                // The scissor test also clips blits and later clears, so it is switched off before
                // the eye is ended.
                glDisable(GL_SCISSOR_TEST);
            }
            device.EndEye(eye);
        }
        device.SubmitFrame(sizes);
    };

    GLuint windowTexture = 0;
    const GLuint window = makeWindow(64, 32, windowTexture);
    device.SetMirrorFramebuffer(window);
    drawFrame(SB::ScreenBufferSizes{64, 32, 64, 32});
    EXPECT_EQ(m_runtime->submitCount, 2);
    // The runtime must receive the resolved textures, not the multisampled ones the eyes are drawn
    // into.
    EXPECT_EQ(m_runtime->submitted[0], device.GetResolveTexture(0));
    EXPECT_EQ(m_runtime->submitted[1], device.GetResolveTexture(1));
    // With the split display each eye fills half of the 64-pixel width: x 5 falls in eye 0, red
    // below and green above, and x 40 in eye 1, which is blue.
    EXPECT_EQ(ReadPixel(window, 5, 5), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(ReadPixel(window, 5, 28), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(ReadPixel(window, 40, 5), (Pixel{0, 0, 255, 255}));

    // Split-eye off, a window 600 high: the left eye spans y -300 to 900, so the window
    // shows eye rows 10 to 30, the colour change at window row 300.
    GLuint tallTexture = 0;
    const GLuint tall = makeWindow(16, 600, tallTexture);
    device.SetMirrorFramebuffer(tall);
    device.SetSplitEyeDisplay(false);
    drawFrame(SB::ScreenBufferSizes{16, 600, 16, 600});
    EXPECT_EQ(ReadPixel(tall, 12, 0), (Pixel{255, 0, 0, 255}));
    // Each eye row covers 1200 / 40 = 30 window rows. The colour changes at eye row 20, ten rows
    // above the first visible one, which gives 10 * 30 = 300. Checking rows 299 and 300 catches a
    // shift of a single row.
    EXPECT_EQ(ReadPixel(tall, 12, 299), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(ReadPixel(tall, 12, 300), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(ReadPixel(tall, 12, 599), (Pixel{0, 255, 0, 255}));

    // The device still holds the second framebuffer as its mirror, so no frame may be submitted
    // after this.
    const GLuint framebuffers[2] = {window, tall};
    const GLuint textures[2] = {windowTexture, tallTexture};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(2, textures);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(OpenVRTest, ResolvedEyesEqualAMultisampledDesktopRenderOfTheSameView)
{
    // The desktop reference picture has to be multisampled like the eyes, or the edges would
    // differ. The setting is shared by the whole process, so it is put back at the end.
    ConfigManager::m_variables.SetBoolVariable("MSAA", true);
    ViveVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.CreateEyeTargets();
    device.Update(1.0f / 90.0f);
    SB::VR::EyeView views[2];
    // Fills in the views the device handed out. DesktopPicture then draws from the same views, so
    // both pictures show the scene from the same place.
    LvTest::DrawEyeScenes(device, views);
    for (int eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        const std::vector<uint8_t> resolved = LvTest::TexturePixels(device.GetResolveTexture(eye), views[eye].width, views[eye].height);
        const std::vector<uint8_t> desktop = LvTest::DesktopPicture(views[eye]);
        const LvTest::PictureDifference difference = LvTest::Compare(resolved, desktop, 2);
        EXPECT_EQ(difference.beyond, 0u) << "largest difference " << difference.largest;
        // Two blank pictures would also compare as equal, so the eye must show enough of the
        // scene. The first pixel's four bytes are passed as the colour to measure against.
        EXPECT_GT(LvTest::SceneCoverage(resolved, {resolved.begin(), resolved.begin() + 4}), 50u);
    }
    ConfigManager::m_variables.SetBoolVariable("MSAA", false);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(OpenVRTest, EyeViewsUseTheRuntimesTransformsOrTheMeasuredDistanceForWindowsMR)
{
    for (const char* maker : {"HTC", "WindowsMR"})
    {
        SCOPED_TRACE(maker);
        m_runtime.Reset();
        // The reset also takes back the sizes chosen in SetUp, so they are set again before the
        // eye targets are created.
        SmallEyes();
        std::snprintf(m_runtime->devices[0].manufacturer, 64, "%s", maker);
        // The offsets are deliberately uneven. Their distance is 0.05 + 0.02 = 0.07, so a headset
        // placed by distance has its eyes at -0.035 and 0.035, while one placed by the runtime's
        // transforms keeps -0.02 and 0.05.
        m_runtime->eyeToHead[0].m[0][3] = -0.02f;
        m_runtime->eyeToHead[1].m[0][3] = 0.05f;
        // Four different sizes, so that a swapped side shows up in the tangents below.
        m_runtime->projection[0][0] = -1.2f; // left
        m_runtime->projection[0][1] = 0.9f;  // right
        m_runtime->projection[0][2] = -1.1f; // top
        m_runtime->projection[0][3] = 1.3f;  // bottom
        ViveVR device;
        ASSERT_TRUE(device.Init(0, 0));
        EXPECT_FLOAT_EQ(device.GetEyeDistance(), 0.07f);
        device.CreateEyeTargets();
        device.Update(0.01f);
        SB::VR::EyeView left, right;
        device.BeginEye(0, left);
        device.BeginEye(1, right);
        // Compares the characters, since comparing the two pointers would not tell whether the
        // texts are equal.
        const bool windowsMR = std::strcmp(maker, "WindowsMR") == 0;
        // The head stands at tracking (0, 1.6, 0), the scene's (0, 0, 1.6).
        EXPECT_NEAR(left.eyePosition.x, windowsMR ? -0.035f : -0.02f, 1e-6f);
        EXPECT_NEAR(right.eyePosition.x, windowsMR ? 0.035f : 0.05f, 1e-6f);
        EXPECT_NEAR(left.eyePosition.z, 1.6f, 1e-6f);
        // The eye matrix holds no translation. The eye's place is passed separately in
        // eyePosition.
        EXPECT_EQ(left.eyeMatrix[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_FLOAT_EQ(left.tanLeft, 1.2f);
        EXPECT_FLOAT_EQ(left.tanRight, 0.9f);
        // The runtime's bottom value becomes the upward tangent, and its top value, with the sign
        // turned, the downward one.
        EXPECT_FLOAT_EQ(left.tanUp, 1.3f);
        EXPECT_FLOAT_EQ(left.tanDown, 1.1f);
        EXPECT_NEAR(device.GetHeadPosition().z, 1.6f, 1e-6f);
    }
}

TEST_F(OpenVRTest, HeadsetTypeAndTrackingOriginFromTheRuntime)
{
    const struct
    {
        const char* maker;
        int type;
    } makers[] = {{"HTC", 0}, {"Oculus", 1}, {"WindowsMR", 2}, {"htc", 3}, {"Valve", 3}, {"", 3}};
    // One device serves all the checks below: maker, tracking space and worn state are changed
    // after Init, and each query must answer from the runtime's current value.
    ViveVR device;
    ASSERT_TRUE(device.Init(0, 0));
    for (const auto& m : makers)
    {
        std::snprintf(m_runtime->devices[0].manufacturer, 64, "%s", m.maker);
        EXPECT_EQ(device.GetHeadsetType(), m.type) << m.maker;
    }
    // Pairs of the runtime's value and the expected origin. 0 and 1 change places, 2 stays, and
    // the unknown 7 is also reported as 2.
    const int spaces[][2] = {{1, 0}, {0, 1}, {2, 2}, {7, 2}};
    for (const auto& s : spaces)
    {
        m_runtime->trackingSpace = s[0];
        EXPECT_EQ(device.GetTrackingOrigin(), s[1]) << s[0];
    }
    // The headset counts as worn while bit 31 of its pressed mask is set. The 64-bit type matches
    // the mask and keeps the shift out of the sign bit of an int.
    m_runtime->devices[0].state.buttonPressed = uint64_t(1) << 31;
    EXPECT_TRUE(device.IsHeadsetWorn());
    m_runtime->devices[0].state.buttonPressed = 0;
    EXPECT_FALSE(device.IsHeadsetWorn());
}

TEST_F(OpenVRTest, DevicesFollowTheRuntimeAndRoleSwapsKeepAAndB)
{
    // Copying the headset's record gives the new slot the rest of the headset's data, so only the
    // class and the model need changing.
    m_runtime->devices[3] = m_runtime->devices[0];
    m_runtime->devices[3].deviceClass = OPENVR_CLASS_TRACKING_REFERENCE;
    std::snprintf(m_runtime->devices[3].renderModel, 64, "base_station");
    m_runtime->devices[5] = m_runtime->devices[0];
    m_runtime->devices[5].deviceClass = 3; // a generic tracker: no object
    SetModel(2, "WindowsMR: 0x045E/0x066A/0/2");
    LvTest::ScopedLogCapture log;
    RecordingListener listener;
    auto device = StartedDevice(listener);
    ASSERT_FALSE(listener.changes.empty());
    const RecordingListener::Change& first = listener.changes.front();
    // The runtime has five devices here, but the tracker in slot 5 gets no object, which leaves
    // four.
    EXPECT_EQ(first.count, 4u);
    ASSERT_TRUE(first.a && first.b);
    EXPECT_EQ(first.a->GetDeviceId(), 1);
    EXPECT_EQ(first.b->GetDeviceId(), 2);
    EXPECT_EQ(first.a->GetName(), "controller_left");
    // The model name picks the class: the WindowsMR model in slot 2 gives a WindowsMRController,
    // and the other controller must not be one.
    EXPECT_NE(dynamic_cast<WindowsMRController*>(first.b.get()), nullptr);
    EXPECT_EQ(dynamic_cast<WindowsMRController*>(first.a.get()), nullptr);
    std::vector<int> types;
    for (const SB::VR::ITrackedDevicePtr& d : device->GetControllers())
        types.push_back(d->GetType());
    EXPECT_EQ(types, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_NE(log.Text().find("Added OpenVR device: base_station"), std::string::npos);
    EXPECT_EQ(device->GetControllerModel(true), "WindowsMR: 0x045E/0x066A/0/2");
    EXPECT_EQ(device->GetControllerModel(false), "Vive Controller");
    // Poses reach the objects from the next update, in scene axes: tracking (0.2, 1.2, -0.3)
    // is (0.2, 0.3, 1.2).
    device->Update(0.01f);
    EXPECT_NEAR(first.b->GetPosition().y, 0.3f, 1e-6f);
    EXPECT_NEAR(first.b->GetPosition().z, 1.2f, 1e-6f);

    // The runtime swaps the hands: A and B stay with their controllers.
    listener.changes.clear();
    m_runtime->leftRole = 2;
    m_runtime->rightRole = 1;
    Queue(OPENVR_EVENT_DEVICE_ROLE_CHANGED, 1);
    Frame(*device, listener);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].a, first.a);
    EXPECT_EQ(listener.changes[0].b, first.b);

    // The base station switched off.
    m_runtime->devices[3].connected = 0;
    Queue(OPENVR_EVENT_DEVICE_DEACTIVATED, 3);
    Frame(*device, listener);
    EXPECT_NE(log.Text().find("Removed OpenVR device: base_station"), std::string::npos);
    EXPECT_EQ(device->GetControllers().size(), 3u);
}

TEST_F(OpenVRTest, ButtonEventsUseTheStandardOrWindowsMRMapAndTheirController)
{
    SetModel(2, "WindowsMR: 0x045E/0x066A/0/1");
    RecordingListener listener;
    auto device = StartedDevice(listener);
    const SB::VR::IControllerPtr a = device->GetControllerA();
    const SB::VR::IControllerPtr b = device->GetControllerB();
    ASSERT_TRUE(a && b);
    struct Case
    {
        const char* what;
        uint32_t type;
        uint32_t deviceIndex;
        uint32_t button;
        // Written to both x and y of axis 0 on device 2. A value other than 0 is what makes its
        // pad count as touched.
        float axis0;
        const char* kind;
        int index;
        bool fromB;
    };
    // The rows share one device, so the order of the pad rows matters. The touched press is
    // reported as 2 and remembered, the next release uses that up and also reports 2, and the
    // release after it falls back to 5.
    const Case cases[] = {
        {"menu on A", OPENVR_EVENT_BUTTON_PRESS, 1, 1, 0.0f, "press", 0, false},
        {"grip on A", OPENVR_EVENT_BUTTON_UNPRESS, 1, 2, 0.0f, "unpress", 2, false},
        {"A button on a standard controller", OPENVR_EVENT_BUTTON_PRESS, 1, 7, 0.0f, "press", 5, false},
        {"pad on A", OPENVR_EVENT_BUTTON_TOUCH, 1, 32, 0.0f, "touch", 3, false},
        {"trigger on A", OPENVR_EVENT_BUTTON_UNTOUCH, 1, 33, 0.0f, "untouch", 4, false},
        {"axis 2 on A", OPENVR_EVENT_BUTTON_PRESS, 1, 34, 0.0f, "press", 5, false},
        {"the headset reports with A first", OPENVR_EVENT_BUTTON_PRESS, 0, 1, 0.0f, "press", 0, false},
        {"WindowsMR A button", OPENVR_EVENT_BUTTON_PRESS, 2, 7, 0.0f, "press", 0, true},
        {"WindowsMR menu", OPENVR_EVENT_BUTTON_PRESS, 2, 1, 0.0f, "press", 5, true},
        {"WindowsMR pad untouched is index 5", OPENVR_EVENT_BUTTON_PRESS, 2, 32, 0.0f, "press", 5, true},
        {"WindowsMR pad touched is index 2", OPENVR_EVENT_BUTTON_PRESS, 2, 32, 0.5f, "press", 2, true},
        {"its release after the touch keeps 2", OPENVR_EVENT_BUTTON_UNPRESS, 2, 32, 0.0f, "unpress", 2, true},
        {"a second release is 5", OPENVR_EVENT_BUTTON_UNPRESS, 2, 32, 0.0f, "unpress", 5, true},
        {"WindowsMR trigger", OPENVR_EVENT_BUTTON_PRESS, 2, 33, 0.0f, "press", 4, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        listener.events.clear();
        m_runtime->devices[2].state.axis[0] = OpenVRControllerAxis{c.axis0, c.axis0};
        Queue(c.type, c.deviceIndex, c.button);
        // No Update runs between setting the axis and this call, so the touch has to be read from
        // the runtime while the event is handled.
        device->ProcessEvents(listener);
        // Stops the test before the first event is read from a list that might be empty.
        ASSERT_EQ(listener.events.size(), 1u);
        EXPECT_EQ(listener.events[0].kind, c.kind);
        EXPECT_EQ(listener.events[0].button, c.index);
        EXPECT_EQ(listener.events[0].first, c.fromB ? b : a);
        EXPECT_EQ(listener.events[0].second, c.fromB ? a : b);
    }
}

TEST_F(OpenVRTest, RepeatedReleasesWithinTheDebounceIntervalAreDropped)
{
    struct Case
    {
        const char* what;
        const char* maker;
        const char* model;
        uint32_t button; // released
    };
    // Debouncing has two separate triggers: in the first row the headset's maker, with an ordinary
    // controller, and in the second the controller's own model.
    const Case cases[] = {
        {"grip under an Oculus headset", "Oculus", "Vive Controller", 2},
        {"WindowsMR axis 2", "HTC", "WindowsMR: 0x045E/0x066A/0/1", 34},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_runtime.Reset();
        std::snprintf(m_runtime->devices[0].manufacturer, 64, "%s", c.maker);
        SetModel(1, c.model);
        RecordingListener listener;
        auto device = StartedDevice(listener);
        // Sends one release and returns how many reports reached the listener: 1 if accepted, 0 if
        // dropped.
        auto releases = [&] {
            listener.events.clear();
            Queue(OPENVR_EVENT_BUTTON_UNPRESS, 1, c.button);
            device->ProcessEvents(listener);
            return listener.events.size();
        };
        // Only the starting frame's 1/90 s has passed, which is less than the 0.2 s interval.
        EXPECT_EQ(releases(), 0u); // the timer starts at 0
        device->Update(0.25f);
        EXPECT_EQ(releases(), 1u);
        EXPECT_EQ(releases(), 0u); // within 0.2 s of the last accepted one
        device->Update(0.1f);
        EXPECT_EQ(releases(), 0u);
        device->Update(0.15f);
        // 0.1 + 0.15 = 0.25 s have passed since the last accepted release. The dropped one in
        // between must not restart the interval, or only 0.15 s would count and this one would be
        // dropped too.
        EXPECT_EQ(releases(), 1u);
        // Presses are never dropped.
        listener.events.clear();
        Queue(OPENVR_EVENT_BUTTON_PRESS, 1, c.button);
        device->ProcessEvents(listener);
        EXPECT_EQ(listener.events.size(), 1u);
    }
}

TEST_F(OpenVRTest, ControllerStatesAxesAndHaptics)
{
    SetModel(2, "WindowsMR: 0x045E/0x066A/0/2");
    RecordingListener listener;
    auto device = StartedDevice(listener);
    const SB::VR::IControllerPtr vive = device->GetControllerA();
    const SB::VR::IControllerPtr windowsMR = device->GetControllerB();
    ASSERT_TRUE(vive && windowsMR);
    // The shift is done in 64 bits because ids such as 33 and 34 lie beyond a 32-bit integer.
    auto bit = [](int id) { return uint64_t(1) << id; };
    struct Case
    {
        const char* what;
        bool windowsMR;
        uint64_t pressed, touched;
        // Each slot adds 2 for pressed and 1 for touched, so both give 3. The slots follow the
        // event indices: on a standard controller 0 is the menu, 2 the grip, 3 the pad and 4 the
        // trigger. On WindowsMR slot 0 is the A button, 2 the pad and 3 axis 2, and the pad's slot
        // stays 0 while A is down.
        std::vector<int32_t> states;
    };
    const Case cases[] = {
        {"menu pressed and touched", false, bit(1), bit(1), {3, 0, 0, 0, 0}},
        {"grip, pad touched, trigger pressed", false, bit(2) | bit(33), bit(32), {0, 0, 2, 1, 2}},
        {"WindowsMR A", true, bit(7), bit(7), {3, 0, 0, 0, 0}},
        {"WindowsMR pad pressed and touched", true, bit(32), bit(32), {0, 0, 3, 0, 0}},
        {"WindowsMR pad with A also down", true, bit(32) | bit(7), bit(32) | bit(7), {3, 0, 0, 0, 0}},
        {"WindowsMR axis 2 and trigger", true, bit(34) | bit(33), bit(34), {0, 0, 0, 3, 2}},
    };
    for (const Case& c : cases)
    {
        FakeVrDevice& d = m_runtime->devices[c.windowsMR ? 2 : 1];
        d.state.buttonPressed = c.pressed;
        d.state.buttonTouched = c.touched;
        // The states are read from the runtime when asked for, with no Update in between.
        EXPECT_EQ((c.windowsMR ? windowsMR : vive)->GetButtonStates(), c.states) << c.what;
    }
    // Each axis gets its own pair of values, so the results show which runtime axis landed in
    // which place.
    for (int i = 0; i < OPENVR_AXIS_COUNT; ++i)
        m_runtime->devices[1].state.axis[i] = m_runtime->devices[2].state.axis[i] = OpenVRControllerAxis{float(i), -float(i)};
    EXPECT_EQ(vive->GetAxes().size(), 5u);
    EXPECT_EQ(vive->GetAxes()[4], glm::vec2(4.0f, -4.0f));
    // A WindowsMR controller offers three axes, taken from the runtime's axes 2, 1 and 3 in that
    // order.
    EXPECT_EQ(windowsMR->GetAxes(), (std::vector<glm::vec2>{{2, -2}, {1, -1}, {3, -3}}));

    // 5 ms on axis 0: 3999 then 1001 microseconds in consecutive updates.
    const int before = m_runtime->pulseCount;
    vive->Vibrate(5.0f, 0);
    for (int i = 0; i < 3; ++i)
        device->Update(0.01f);
    // One update sends at most 3999 of the 5000 microseconds, the second sends the remaining 1001,
    // and the third finds nothing left to send.
    ASSERT_EQ(m_runtime->pulseCount - before, 2);
    EXPECT_EQ(m_runtime->pulses[before].microseconds, 3999);
    EXPECT_EQ(m_runtime->pulses[before + 1].microseconds, 1001);
    EXPECT_EQ(m_runtime->pulses[before].device, 1u);

    LvTest::ScopedDialogRecorder dialogs;
    // The last valid axis is 4. An index of 5 raises the assertion, which the recorder collects,
    // and queues nothing.
    vive->Vibrate(1.0f, 5);
    EXPECT_EQ(dialogs->CountAssertions("(axis >= 0) && (axis < vr::k_unControllerStateAxisCount)"), 1u);
    EXPECT_EQ(vive->GetQueuedVibration(5), 0);
}

TEST_F(OpenVRTest, ControllersHeldAfterTheDeviceEndsKeepTheirLastStates)
{
    RecordingListener listener;
    auto device = StartedDevice(listener);
    const SB::VR::IControllerPtr held = device->GetControllerA();
    ASSERT_TRUE(held);
    m_runtime->devices[1].state.buttonPressed = uint64_t(1) << 2;
    m_runtime->devices[1].state.axis[0] = OpenVRControllerAxis{0.5f, 0.25f};
    // Copies are needed, because the getters return references to lists that a later call may fill
    // again.
    const std::vector<int32_t> states = held->GetButtonStates();
    const std::vector<glm::vec2> axes = held->GetAxes();
    // Leaves a pulse waiting, so that the Update after the device's end would send it if the
    // controller still used the runtime.
    held->Vibrate(3.0f, 0);
    device.reset();
    EXPECT_EQ(m_runtime->shutdownCalls, 1);
    // Changed only after the device has ended, so a controller that still read the runtime would
    // return different states and axes.
    m_runtime->devices[1].state.buttonPressed = 0;
    m_runtime->devices[1].state.axis[0] = OpenVRControllerAxis{0.0f, 0.0f};
    EXPECT_EQ(held->GetButtonStates(), states);
    EXPECT_EQ(held->GetAxes(), axes);
    const int pulses = m_runtime->pulseCount;
    held->Update(0.01f);
    EXPECT_EQ(m_runtime->pulseCount, pulses);
}

} // namespace

// Frame after frame, and after a split-eye change, both resolved eyes and the window keep the
// bytes the frame path gave before it was made leaner (the digests of each frame's eyes and
// window; the headset moves 5 cm to the right each frame).
TEST_F(OpenVRTest, FramesKeepEveryByteOfBothEyesAndTheWindow)
{
    const LvTest::TestWindow window(96, 48);
    const SB::ScreenBufferSizes sizes{window.width, window.height, window.width, window.height};
    // One digest per frame. They depend on every byte of the pictures, so a change to the scene,
    // the eye size or the window size calls for new values.
    const std::vector<std::string> expected = {
        "9390f30f9ecf1c1f68601ca86b8d1e6819fb6a864089b4eb1e9cf04fc71c9354",
        "93ed6dbbd931e64b630e6e1b7d105acdb46343b2d76ece60b5e18c6fe7e10d5a",
        "5fc0c175a4736bbaefd5dbfa87fb629885265af3c60dbaa4a73b54b92f250b50",
        "b3d0b59fa5dade5f6acdfeee19056aba6f533b1b13e94ae932d7963267bd93ef",
    };
    ViveVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.CreateEyeTargets();
    device.SetMirrorFramebuffer(window.framebuffer);
    for (size_t frame = 0; frame < expected.size(); ++frame)
    {
        SCOPED_TRACE(frame);
        // Only the last frame turns the split display off, so the first three cover the steady
        // path and the fourth the change.
        if (frame + 1 == expected.size())
            device.SetSplitEyeDisplay(false);
        device.Update(1.0f / 90.0f);
        SB::VR::EyeView views[2];
        LvTest::DrawEyeScenes(device, views, glm::vec3(0.05f * float(frame), 0.0f, 0.0f));
        device.SubmitFrame(sizes);
        // Read after SubmitFrame, when the runtime holds this frame's textures and the window has
        // been drawn. The eyes are taken from what was submitted, so handing over a wrong texture
        // would also change the digest.
        const std::string digest = LvTest::FrameDigest(
            {LvTest::TexturePixels(m_runtime->submitted[0], views[0].width, views[0].height),
             LvTest::TexturePixels(m_runtime->submitted[1], views[1].width, views[1].height),
             LvTest::TexturePixels(window.texture, window.width, window.height)});
        EXPECT_EQ(digest, expected[frame]);
    }
    // Two submissions per frame, so four frames make eight.
    EXPECT_EQ(m_runtime->submitCount, 2 * int(expected.size()));
    EXPECT_TRUE(DrainGLErrors().empty());
}
