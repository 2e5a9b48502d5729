// The scripted VR device and its script: the parser's refusals with file and line, a script
// played frame by frame (poses in scene axes, eases, hands appearing, button and device
// events, haptic log, mouse and snapshot commands) and the mirror of one or both eyes.

#include <gtest/gtest.h>

#include <fstream>

#include "configsettings/configmanager.h"
#include "glcontext.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/sbvr/vrscript.h"
#include "testsupport.h"

namespace
{

using SB::VR::VRScript;
using SB::VR::VRScriptCommand;

// Compares each component on its own, so a failure names the axis that is off. The tolerance
// allows for the rounding that a turn through sines and cosines leaves behind. The checks don't
// end the test.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Writes the callbacks as strings into one list, so that a test can compare the order across
// different kinds of events, not just which ones came.
struct RecordingListener : SB::VR::IDeviceListener
{
    std::vector<std::string> events;
    // The hand is dereferenced to tell its side, so it must not be null. Pressing button 4 on the
    // right hand gives "press right 4".
    void Record(const char* what, const SB::VR::IControllerPtr& hand, int button)
    {
        events.push_back(std::string(what) + (hand->IsRightHand() ? " right " : " left ") + std::to_string(button));
    }
    // In the four button callbacks the second controller is ignored; the side comes from the first
    // one alone.
    void OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { Record("press", c, b); }
    void OnButtonUnpress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { Record("release", c, b); }
    void OnButtonTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { Record("touch", c, b); }
    void OnButtonUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr, int b) override { Record("untouch", c, b); }
    // A null hand leaves out its letter, while the number is the length of the device list:
    // "devices 1 R" means one device in the list, with a right hand and no left.
    void OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                          SB::VR::IControllerPtr right) override
    {
        events.push_back("devices " + std::to_string(devices.size()) + (left ? " L" : "") + (right ? " R" : ""));
    }
};

} // namespace

TEST(VRScriptTest, RefusesBadLinesWithFileAndLine)
{
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"head 0 1.7\n", "s.vr:1: a pose takes X Y Z and optionally YAW PITCH ROLL"},
        {"# fine\nframe 3\nframe 2\n", "s.vr:3: frames must not go back (frame 2 after 3)"},
        {"headset vive\n", "s.vr:1: unknown headset 'vive'"},
        {"left press 5\n", "s.vr:1: a button is a number 0 to 4"},
        {"right axis 5 0 0\n", "s.vr:1: axis takes an index 0 to 4 and two values"},
        {"head 0 1 0 over 0\n", "s.vr:1: over takes a number of frames from 1"},
        {"head 0 1 nan\n", "s.vr:1: a pose's values must be numbers"},
        {"mounted 2\n", "s.vr:1: mounted takes 0 or 1"},
        {"\n\njump 1\n", "s.vr:3: unknown command 'jump'"},
        {"mouse left\n", "s.vr:1: mouse takes X Y, down or up"},
        {"frame -1\n", "s.vr:1: frame takes one frame number"},
        {"head press 1\n", "s.vr:1: a pose takes X Y Z and optionally YAW PITCH ROLL"},
    };
    for (const auto& c : cases)
    {
        // A new script and error string for each case, so nothing left from the case before can
        // satisfy a check.
        VRScript script;
        std::string error;
        EXPECT_FALSE(script.Parse(c.text, "s.vr", error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(script.GetCommands().empty());
    }
    VRScript script;
    std::string error;
    // No line was read here, so the message has the path without a line number and ends in the
    // system's own text for a missing file.
    EXPECT_FALSE(script.Load("/nonexistent/s.vr", error));
    EXPECT_EQ(error, "/nonexistent/s.vr: cannot be opened: No such file or directory");
}

TEST(VRScriptTest, ParsesEveryCommandWithItsFrame)
{
    VRScript script;
    std::string error;
    // The text has eleven lines but gives ten commands: the frame line only sets the frame stored
    // in the commands after it. This is an ASSERT because the rest indexes the result.
    ASSERT_TRUE(script.Parse("headset htc   # the kind\n"
                             "mounted 0\n"
                             "head 0 1.7 0 90 -10 5 over 4\n"
                             "frame 5\n"
                             "left 0.2 1 -0.3\n"
                             "right touch 4\nright press 4\n"
                             "right axis 1 0.5 -1\n"
                             "mouse 320 240\nmouse down\n"
                             "snapshot out.png\n",
                             "s.vr", error))
        << error;
    const std::vector<VRScriptCommand>& commands = script.GetCommands();
    ASSERT_EQ(commands.size(), 10u);
    EXPECT_EQ(commands[0].kind, VRScriptCommand::HEADSET);
    EXPECT_EQ(commands[0].value, SB::VR::IDevice::HEADSET_HTC);
    EXPECT_EQ(commands[2].kind, VRScriptCommand::POSE);
    EXPECT_TRUE(commands[2].hasAngles);
    EXPECT_EQ(commands[2].angles, glm::vec3(90.0f, -10.0f, 5.0f));
    EXPECT_EQ(commands[2].over, 4);
    EXPECT_EQ(commands[2].frame, 0);
    EXPECT_EQ(commands[3].frame, 5);
    // The two fives have different sources: the frame is the number on the frame line, while the
    // line is the place of the left-hand pose in the text.
    EXPECT_EQ(commands[3].line, 5);
    EXPECT_EQ(commands[3].target, VRScriptCommand::TARGET_LEFT);
    EXPECT_FALSE(commands[3].hasAngles);
    // For a button command, value holds the action and button the number; the touch of the same
    // button is the command before, at index 4.
    EXPECT_EQ(commands[5].value, VRScriptCommand::PRESS);
    EXPECT_EQ(commands[5].button, 4);
    EXPECT_EQ(commands[6].kind, VRScriptCommand::AXIS);
    EXPECT_EQ(commands[7].kind, VRScriptCommand::MOUSE_MOVE);
    EXPECT_EQ(commands[8].value, 1);
    EXPECT_EQ(commands[9].file, "out.png");
    EXPECT_EQ(script.GetLastFrame(), 5);
    // The state follows from the headset line: htc gives 3, while oculus would give 2, the number
    // the device hands out in the playback test.
    EXPECT_EQ(script.GetFirstHeadsetState(), 3);
    EXPECT_EQ(VRScript::StateOfHeadset(SB::VR::IDevice::HEADSET_OCULUS), 2);
}

TEST(ScriptedDeviceTest, PlaysPosesButtonsMouseAndSnapshotsFrameByFrame)
{
    VRScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("headset oculus\n"
                             "head 0 1.6 0\n"
                             "head 1 1.6 0 90 0 0 over 2\n"
                             "frame 2\n"
                             "right 0.3 1.2 -0.4\nright touch 4\nright press 4\n"
                             "mouse 10 20\nmouse down\nmounted 0\n"
                             "frame 3\n"
                             "right release 4\nsnapshot a.png\nleft 0 1 0\n",
                             "s.vr", error))
        << error;
    ScriptedDevice device;
    ASSERT_TRUE(device.Init(0, 0));
    // The width comes back in the mouse events, which is why the move is later expected to end in
    // 640.
    device.SetWindowSize(640, 480);
    std::vector<std::string> mouse;
    // Both callbacks append to the local vector by reference, so it must still exist whenever the
    // device reports mouse input.
    device.SetMouseInput(
        [&](const SB::BasicEvents::OnMouseMoveEvent& e) {
            mouse.push_back("move " + std::to_string(int(e.x)) + " " + std::to_string(int(e.y)) + " " +
                            std::to_string(e.windowWidth));
        },
        [&](const SB::BasicEvents::OnMouseButtonEvent& e) {
            mouse.push_back(e.action == SB::BasicEvents::MOUSE_ACTION_PRESS ? "down" : "up");
        });
    device.Play(script);
    RecordingListener listener;

    // Frame 0: the head eases from (0, 1.6, 0) toward (1, 1.6, 0) turned 90 degrees left: half
    // way after the first of two frames. Tracking (x, y, z) is scene (x, -z, y).
    device.Update(1.0f / 60.0f);
    device.ProcessEvents(listener);
    // Taking the state also clears it: the first call gives 2 for the oculus line, the second -1
    // for nothing requested.
    EXPECT_EQ(device.TakeRequestedState(), 2);
    EXPECT_EQ(device.TakeRequestedState(), -1);
    ExpectNear(device.GetHeadPosition(), glm::vec3(0.5f, 0.0f, 1.6f));
    // The first update reports the devices even though no hand has appeared; the count of 0 shows
    // that the headset is not in the list.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"devices 0"}));
    // Frame 1 has no commands of its own, but the ease runs on: its second of two steps brings x
    // from 0.5 to 1.
    device.Update(1.0f / 60.0f);
    ExpectNear(device.GetHeadPosition(), glm::vec3(1.0f, 0.0f, 1.6f));
    EXPECT_TRUE(device.IsHeadsetWorn());
    SB::VR::EyeView left;
    SB::VR::EyeView right;
    device.BeginEye(0, left);
    device.BeginEye(1, right);
    // Turned 90 degrees about up: the eyes sit along the scene's y axis, the view looks along -x.
    ExpectNear(left.eyePosition, glm::vec3(1.0f, -ScriptedDevice::HALF_EYE_DISTANCE, 1.6f));
    // Looking along -x with z up, the right-hand side is +y, so the right eye gets the positive
    // offset and the left eye the negative one.
    ExpectNear(right.eyePosition, glm::vec3(1.0f, ScriptedDevice::HALF_EYE_DISTANCE, 1.6f));
    // The w of 0 makes this a direction, so the eye's position drops out and only the turn is
    // tested.
    ExpectNear(glm::vec3(left.eyeMatrix * glm::vec4(0, 0, -1, 0)), glm::vec3(-1.0f, 0.0f, 0.0f));

    // Emptied so that the next comparison sees the events of frame 2 alone.
    listener.events.clear();
    device.Update(1.0f / 60.0f); // frame 2
    device.ProcessEvents(listener);
    // The hand is announced before its buttons, and touch and press keep the script's order.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"devices 1 R", "touch right 4", "press right 4"}));
    ASSERT_NE(device.GetHand(true), nullptr);
    EXPECT_EQ(device.GetHand(false), nullptr);
    // Scripted as (0.3, 1.2, -0.4); in scene axes y becomes 0.4, the negated z, and the height 1.2
    // moves to z.
    ExpectNear(device.GetHand(true)->GetPosition(), glm::vec3(0.3f, 0.4f, 1.2f));
    // The state is a set of bits: touch is 1 and press is 2, together 3. The release in frame 3
    // takes away the press and leaves 1.
    EXPECT_EQ(device.GetHand(true)->GetButtonStates()[4], 3);
    EXPECT_EQ(mouse, (std::vector<std::string>{"move 10 20 640", "down"}));
    EXPECT_FALSE(device.IsHeadsetWorn());
    // Called between the updates of frames 2 and 3, so the log entry carries frame 2. The 2.5 is
    // in milliseconds and is logged as 2500 microseconds.
    device.GetHand(true)->Vibrate(2.5f, 1);
    EXPECT_TRUE(device.TakeSnapshots().empty());

    listener.events.clear();
    device.Update(1.0f / 60.0f); // frame 3
    device.ProcessEvents(listener);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"devices 2 L R", "release right 4"}));
    EXPECT_EQ(device.GetHand(true)->GetButtonStates()[4], 1);
    EXPECT_EQ(device.TakeSnapshots(), (std::vector<std::string>{"a.png"}));
    // Frame 3 is the last one in the script, so playing ends with this update, while the hands and
    // the haptic log can still be read.
    EXPECT_FALSE(device.IsPlaying());
    ASSERT_EQ(device.GetHapticLog().size(), 1u);
    EXPECT_TRUE(device.GetHapticLog()[0].rightHand);
    EXPECT_EQ(device.GetHapticLog()[0].axis, 1);
    EXPECT_EQ(device.GetHapticLog()[0].microseconds, 2500);
    EXPECT_EQ(device.GetHapticLog()[0].frame, 2);
    EXPECT_EQ(device.GetHand(true)->GetQueuedVibration(1), 0) << "spent by the frame's update";
}

class ScriptedDeviceGLTest : public LvTest::GLTest
{
protected:
    void MirrorBothWays(bool msaa);
};

// With and without multisampled eye targets (the multisampled eye is resolved, then scaled
// into its half of the window).
TEST_F(ScriptedDeviceGLTest, MirrorsTheLeftEyeOrBothSideBySide)
{
    for (const bool msaa : {false, true})
    {
        SCOPED_TRACE(msaa ? "multisampled" : "single-sampled");
        MirrorBothWays(msaa);
    }
    // The variable is shared by the whole process and the last pass leaves it on; switching it off
    // keeps later tests from inheriting it.
    ConfigManager::m_variables.SetBoolVariable("MSAA", false);
}

void ScriptedDeviceGLTest::MirrorBothWays(bool msaa)
{
    // Set before the device is created, so the setting is in place when its eye targets are made.
    ConfigManager::m_variables.SetBoolVariable("MSAA", msaa);
    constexpr int W = 64, H = 32;
    // Takes the place of the real window, so that the mirrored picture can be read back.
    SB::FBO window;
    // A failed ASSERT returns only from this helper; the caller's loop still goes on to its next
    // pass.
    ASSERT_EQ(window.Init(W, H, false, false, true, false), 0);
    ScriptedDevice device;
    device.Init(0, 0);
    device.SetMirrorFramebuffer(window.GetFramebuffer());
    const SB::ScreenBufferSizes sizes{W, H, W, H};
    // Draws one whole frame. The split is chosen before Resize and the eyes come after it, each
    // begun, cleared and ended before the next.
    const auto frame = [&](bool split) {
        device.SetSplitEyeDisplay(split);
        device.Resize(sizes);
        for (int eye = 0; eye < device.GetEyeCount(); ++eye)
        {
            SB::VR::EyeView view;
            device.BeginEye(eye, view);
            glViewport(0, 0, view.width, view.height);
            // Eye 0 is red and eye 1 blue, so a single pixel tells which eye was mirrored there.
            glClearColor(eye == 0 ? 1.0f : 0.0f, 0.0f, eye == 1 ? 1.0f : 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (device.IsMultisampled())
                device.EndEyeMultisampled(eye, 1);
            else
                device.EndEye(eye);
        }
    };
    // Reads one pixel at half height and unbinds the window again, so the next frame doesn't start
    // with it bound.
    const auto pixel = [&](int x) {
        std::array<unsigned char, 4> rgba{};
        window.BindRead();
        glReadPixels(x, H / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        SB::FBO::Unbind();
        return rgba;
    };
    frame(false);
    EXPECT_EQ(pixel(2)[0], 255);
    // x is 62, right of the middle at 32. Red here as well as at 2 shows that one eye covers both
    // halves.
    EXPECT_EQ(pixel(W - 2)[0], 255) << "the left eye fills the window";
    frame(true);
    EXPECT_EQ(pixel(2)[0], 255);
    EXPECT_EQ(pixel(W - 2)[2], 255) << "the right eye in the right half";
    // Without red, the pixel can't be left over from the unsplit frame before, which was red at
    // this same place.
    EXPECT_EQ(pixel(W - 2)[0], 0);
    EXPECT_TRUE(DrainGLErrors().empty());
}
