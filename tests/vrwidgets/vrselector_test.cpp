// The start screen and display state: the states' devices and queries, headset requests
// with and without a device, the prompts and their timers, the control styles per state,
// the GUI actions and the mouse forwarding to the strip loaded from its layout file, and the
// configured sound devices opened again on every display change.

#include <gtest/gtest.h>

#include "../audio/audiotesting.h"
#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "audio/capture/audiocapture.h"
#include "configsettings/configmanager.h"
#include "enginefixture.h"
#include "menustates/menustatemachine.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "toolchain/toolchain.h"
#include "testsupport.h"
#include "vrwidgets/vrselector.h"
#include "widgetcore.h"

namespace
{

// Builds the event that a strip control would send, so a test can hand it straight to
// EventReceiver_OnEvent without an event manager. The checked flag is passed only for the
// split_eye box; the buttons leave it false.
SB::BasicEvents::GUIAction Action(const char* name, bool checked = false)
{
    SB::BasicEvents::GUIAction action;
    action.action = name;
    action.checked = checked;
    return action;
}

// Compares the exact dynamic type, so a class derived from NullVR would not count as the desktop
// device. The null test has to come first because typeid evaluates *device here.
bool IsDesktopDevice(const std::shared_ptr<SB::VR::IDevice>& device)
{
    return device != nullptr && typeid(*device) == typeid(NullVR);
}

// Gives each test the GL engine fixture and a known split-eye setting. The setting lives in
// ConfigManager and not in the selector, so a new selector alone would not reset it.
class VRSelectorTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        ConfigManager::m_variables.SetBoolVariable("splitEyeDisplay", false);
    }
    // Undoes the set-up in reverse: the caches go while the base fixture is still up, then the
    // base tears itself down.
    void TearDown() override
    {
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

} // namespace

// Follows one selector from construction through Init, failed headset requests and successful
// ones. The device makers are installed only after the failures, so the same requests for states 2
// and 3 are seen with both outcomes.
TEST_F(VRSelectorTest, StatesDevicesAndQueries)
{
    VRSelector selector(nullptr);
    EXPECT_EQ(selector.GetCurrentState(), 0);
    EXPECT_EQ(selector.GetVR(), nullptr) << "empty until Init";
    EXPECT_FALSE(selector.ShouldUseVirtualDisplay());
    EXPECT_FALSE(selector.ShouldUseHeadTrackedPointer());

    auto toolchain = std::make_shared<Toolchain>();
    selector.Init(nullptr, nullptr, toolchain);
    EXPECT_TRUE(IsDesktopDevice(selector.GetVR()));
    ASSERT_NE(selector.GetRoot(), nullptr) << "the strip's layout loads";

    // Without a headset's runtime: state 1, the desktop device, a red prompt.
    EXPECT_FALSE(selector.TrySetState(2));
    // A refused headset request does not keep the old state: the selector was in 0 and ends in 1,
    // although TrySetState returned false.
    EXPECT_EQ(selector.GetCurrentState(), 1);
    EXPECT_TRUE(IsDesktopDevice(selector.GetVR()));
    EXPECT_EQ(selector.GetPromptText(), "No oculus detected");
    EXPECT_EQ(selector.GetPromptColour(), VRSelector::PROMPT_RED);
    EXPECT_FALSE(selector.TrySetState(3));
    EXPECT_EQ(selector.GetPromptText(), "No HMD detected");

    // With a device for each headset state.
    std::shared_ptr<ScriptedDevice> oculus = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> openVR = std::make_shared<ScriptedDevice>();
    openVR->SetHeadsetType(SB::VR::IDevice::HEADSET_HTC);
    // Each maker hands out the same shared pointer every time, which lets GetVR be compared by
    // identity further down.
    selector.SetDeviceMaker(2, [&] { return oculus; });
    selector.SetDeviceMaker(3, [&] { return openVR; });
    // The rows run in order on one selector, so each starts in the state the previous row left.
    // Request 7 is refused and stays in 1, the state reached just before it. The virtual display
    // is on in states 2 and 3, the head-tracked pointer in 2 alone.
    const struct
    {
        int request;
        bool result;
        int state;
        bool virtualDisplay;
        bool headTracked;
    } cases[] = {
        {2, true, 2, true, true}, {3, true, 3, true, false}, {1, true, 1, false, false},
        {7, false, 1, false, false}, {0, true, 0, false, false}, {3, true, 3, true, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(selector.TrySetState(c.request), c.result) << c.request;
        EXPECT_EQ(selector.GetCurrentState(), c.state) << c.request;
        EXPECT_EQ(selector.ShouldUseVirtualDisplay(), c.virtualDisplay) << c.request;
        EXPECT_EQ(selector.ShouldUseHeadTrackedPointer(), c.headTracked) << c.request;
    }
    EXPECT_EQ(selector.GetVR(), openVR);
    // The last row entered a headset state successfully, so no red message from the earlier
    // refusals may remain.
    EXPECT_EQ(selector.GetPromptText(), "");
    // 2 -> 3 and back to 3 from a desktop state: only the change between headsets enables
    // every tool again.
    EXPECT_EQ(toolchain->GetEnableAllToolsCount(), 1);
}

// One selector is led through states 0, 1, 2 and back to 0 by GUI actions and timers. The blocks
// build on each other: the prompts are tested in state 1 and the split-eye box in state 2, so
// moving a block changes what it checks.
TEST_F(VRSelectorTest, GUIActionsPromptsAndStyles)
{
    VRSelector selector(nullptr);
    selector.Init(nullptr, nullptr, nullptr);
    // Read from the loader by name, so the style checks follow the theme's colour instead of a
    // fixed number.
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentBrightSolid");
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_VR).icon, VRSelector::ICON_OFF);
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_OCULUS).colour, VRSelector::UNAVAILABLE);

    // A headset button in state 0 changes nothing.
    selector.EventReceiver_OnEvent(Action("vr_oculus"));
    EXPECT_EQ(selector.GetCurrentState(), 0);
    // Leaving state 0 needs no headset, and it is what makes the headset buttons usable: the same
    // vr_oculus action that was ignored above works later from state 1.
    selector.EventReceiver_OnEvent(Action("vr_enable"));
    EXPECT_EQ(selector.GetCurrentState(), 1);
    EXPECT_EQ(selector.GetPromptText(), "Select VR device:");
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_VR).colour, accent);
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_VR).icon, VRSelector::ICON_NOT_SELECTED);
    EXPECT_TRUE(selector.GetControlStyle(VRSelector::CONTROL_OCULUS).interactive);
    EXPECT_FALSE(selector.GetControlStyle(VRSelector::CONTROL_SPLIT_EYE).interactive);

    // "Saving image..." for 2 s; a red message within them goes with it; later ones stay.
    const SB::ScreenBufferSizes sizes{640, 360, 640, 360};
    selector.EventReceiver_OnEvent(Action("catalogue"));
    EXPECT_EQ(selector.GetPromptText(), "Saving image...");
    EXPECT_EQ(selector.GetPictureRequestCount(), 1);
    // 1.5 s of the 2 s have run when the tutorial message replaces the text. It does not restart
    // the timer, so the next 0.5 s completes the 2 s and clears the new message too.
    selector.Update(sizes, glm::vec2(72.0f / 92.0f), 1.5f);
    selector.EventReceiver_OnEvent(Action("vr_tutorial"));
    EXPECT_EQ(selector.GetPromptText(), "No tutorial available");
    selector.Update(sizes, glm::vec2(72.0f / 92.0f), 0.5f);
    EXPECT_EQ(selector.GetPromptText(), "");
    EXPECT_EQ(selector.GetPromptColour(), VRSelector::PROMPT_RED) << "the colour is kept";
    // With no picture timer running, the same message outlasts a 10 s update.
    selector.EventReceiver_OnEvent(Action("vr_tutorial"));
    selector.Update(sizes, glm::vec2(1.0f), 10.0f);
    EXPECT_EQ(selector.GetPromptText(), "No tutorial available");

    // In a headset state: the split-eye box follows the device and the setting.
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    selector.SetDeviceMaker(2, [&] { return device; });
    selector.EventReceiver_OnEvent(Action("vr_oculus"));
    ASSERT_EQ(selector.GetCurrentState(), 2);
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_OPENVR).colour, VRSelector::UNAVAILABLE);
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_SPLIT_EYE).colour, VRSelector::DIM);
    // One event must reach both the live device and the stored setting. The control is DIM while
    // unchecked and takes the accent colour once checked.
    selector.EventReceiver_OnEvent(Action("split_eye", true));
    EXPECT_TRUE(device->GetSplitEyeDisplay());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    EXPECT_TRUE(selector.GetControlStyle(VRSelector::CONTROL_SPLIT_EYE).checked);
    EXPECT_EQ(selector.GetControlStyle(VRSelector::CONTROL_SPLIT_EYE).colour, accent);
    // The same action asks for a different prompt here than in state 1, where it started a picture
    // request.
    selector.EventReceiver_OnEvent(Action("catalogue"));
    EXPECT_EQ(selector.GetPromptText(), "Use VR camera tool");
    // The Oculus button in state 2 changes nothing.
    selector.EventReceiver_OnEvent(Action("vr_oculus"));
    EXPECT_EQ(selector.GetVR(), device);

    // The VR-off timer: nothing for 0 or less; back to the desktop once 1 s has run.
    selector.SetVrOffTimer(0.0f);
    selector.SetVrOffTimer(-1.0f);
    selector.Update(sizes, glm::vec2(1.0f), 5.0f);
    EXPECT_EQ(selector.GetCurrentState(), 2);
    selector.SetVrOffTimer(1.0f);
    // 0.6 s leaves 0.4 s on the timer, so the state holds; the next update uses up the rest. The
    // timer leads to state 0, not to state 1 as a failed headset request does.
    selector.Update(sizes, glm::vec2(1.0f), 0.6f);
    EXPECT_EQ(selector.GetCurrentState(), 2);
    selector.Update(sizes, glm::vec2(1.0f), 0.4f);
    EXPECT_EQ(selector.GetCurrentState(), 0);
    EXPECT_TRUE(IsDesktopDevice(selector.GetVR()));
    // The split_eye action wrote true into the shared setting, so it is put back for whatever runs
    // next.
    ConfigManager::m_variables.SetBoolVariable("splitEyeDisplay", false);
}

// Sends raw mouse events and expects a state change, which covers the whole path: window pixels to
// layout coordinates, hit test, the control's action, and the selector's reaction to it.
TEST_F(VRSelectorTest, MouseForwardingClicksTheStripsControls)
{
    SB::EventManager events;
    VRSelector selector(nullptr);
    selector.Init(&events, nullptr, nullptr);
    // The selector listens on the event manager it was given in Init, so the action fired by a
    // clicked control can come back to it as a GUIAction.
    events.AddReceiver<SB::BasicEvents::GUIAction>(&selector, 0xFF);
    const SB::ScreenBufferSizes sizes{800, 450, 800, 450};
    // Uses the same 800 by 450 window as the move event below, and 0 s so that no timer advances.
    selector.Update(sizes, glm::vec2(72.0f / 92.0f), 0.0f);
    SB::GUIElement* button = selector.GetRoot()->FindChild("vr_enable");
    ASSERT_NE(button, nullptr);
    // The control's centre in window pixels, from its layout rectangle (x from -aspect to
    // aspect, y from -1 at the bottom to 1).
    const SB::GUIRect rect = button->GetRect();
    const float cx = 0.5f * (rect.left + rect.right);
    const float cy = 0.5f * (rect.top + rect.bottom);
    SB::BasicEvents::OnMouseMoveEvent move;
    // Inverts the layout mapping: x = -800/450 gives pixel 0 and x = 0 gives 400. Pixel rows count
    // downwards, so y = 1 gives 0 and y = -1 gives 450.
    move.x = (cx * 450.0f + 800.0f) / 2.0f;
    move.y = (1.0f - cy) * 450.0f / 2.0f;
    move.windowWidth = 800;
    move.windowHeight = 450;
    // The move has to come before the clicks, since the button events set no position of their
    // own.
    selector.EventReceiver_OnEvent(move);
    SB::BasicEvents::OnMouseButtonEvent click;
    click.button = SB::BasicEvents::MOUSE_BUTTON_RIGHT;
    click.action = SB::BasicEvents::MOUSE_ACTION_PRESS;
    selector.EventReceiver_OnEvent(click);
    click.action = SB::BasicEvents::MOUSE_ACTION_RELEASE;
    selector.EventReceiver_OnEvent(click);
    EXPECT_EQ(selector.GetCurrentState(), 0) << "the right button is ignored";
    click.button = SB::BasicEvents::MOUSE_BUTTON_LEFT;
    click.action = SB::BasicEvents::MOUSE_ACTION_PRESS;
    selector.EventReceiver_OnEvent(click);
    click.action = SB::BasicEvents::MOUSE_ACTION_RELEASE;
    selector.EventReceiver_OnEvent(click);
    EXPECT_EQ(selector.GetCurrentState(), 1);

    // While hidden the controls ignore the mouse.
    selector.SetIsHidden(true);
    click.action = SB::BasicEvents::MOUSE_ACTION_PRESS;
    selector.EventReceiver_OnEvent(click);
    click.action = SB::BasicEvents::MOUSE_ACTION_RELEASE;
    selector.EventReceiver_OnEvent(click);
    EXPECT_EQ(selector.GetCurrentState(), 1);
}

using VRSelectorAudioTest = LvTest::WidgetCoreTest;

// Every row opens the desk microphone by hand, changes the display state and looks at which input
// is open afterwards. The core comes from the widget fixture, whose scripted device makes state 3
// reachable.
TEST_F(VRSelectorAudioTest, DisplayChangesOpenTheConfiguredMicrophoneAgain)
{
    // Two microphones through the capture seam; the user has picked the desk one by hand since.
    LvTest::TempDir folder;
    auto capture = std::make_shared<Audio::WavFileCapture>();
    for (const char* name : {"Desk microphone", "USB headset"})
    {
        AudioTest::WriteWav(folder.Path() / (std::string(name) + ".wav"), std::vector<int16_t>(2000, 100), 12000);
        capture->AddDevice(name, folder.Path() / (std::string(name) + ".wav"));
    }
    AudioDeviceSelector& devices = *m_core->GetAudioScene()->GetDeviceSelector();
    ASSERT_TRUE(devices.SetCaptureBackend(capture));
    // Taken before any display change, as the value the output must still have after each row.
    const std::string output = devices.GetCurrentOutputDeviceName();
    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    const std::string speakers = ConfigManager::GetStringVariable("defaultAudioOutput");
    // No output has this name, so the attempt to open the configured speakers must leave the
    // current output alone.
    ConfigManager::m_variables.SetStringVariable("defaultAudioOutput", "No such speakers");

    // Row one goes to the headset and row two back to the desktop, so both directions reopen the
    // configured device. The partial name and the lower-case name both fail to match "USB
    // headset".
    const struct
    {
        const char* configured;
        int state;
        const char* opened;
    } cases[] = {
        {"USB headset", 3, "USB headset"},
        {"USB headset", 0, "USB headset"},
        {"USB", 3, "Desk microphone"},            // the name must match exactly
        {"usb headset", 3, "Desk microphone"},
        {"Studio microphone", 0, "Desk microphone"}, // not present: nothing changes
        {"", 1, "Desk microphone"},
    };
    for (const auto& c : cases)
    {
        ConfigManager::m_variables.SetStringVariable("defaultAudioInput", c.configured);
        // Starting from the desk microphone makes the result clear: "USB headset" can only come
        // from the display change, and "Desk microphone" means that nothing was opened. Picking a
        // device by hand must not overwrite the configured name set just above.
        ASSERT_TRUE(devices.SetInputDevice("Desk microphone"));
        EXPECT_TRUE(m_core->GetVRSelector()->TrySetState(c.state)) << c.configured;
        EXPECT_EQ(devices.GetCurrentInputDeviceName(), c.opened) << c.configured << " " << c.state;
        EXPECT_EQ(devices.GetCurrentOutputDeviceName(), output) << "an output not listed is not opened";
    }
    // The settings outlast the core, so the values saved at the start are put back.
    ConfigManager::m_variables.SetStringVariable("defaultAudioInput", input);
    ConfigManager::m_variables.SetStringVariable("defaultAudioOutput", speakers);
}

// Both functions are called without a selector, so no GL context or fixture is needed.
TEST(VRSelectorTitleTest, FontStyleAndAlpha)
{
    // The areas sit on the limits: 150000 already counts as Regular, while 1200000 is still Large
    // and only a larger area gives Heading2. A float holds all these whole numbers exactly, so a
    // difference of 1 is not lost.
    const struct
    {
        float area;
        const char* style;
    } styles[] = {{149999.0f, "Small"},    {150000.0f, "Regular"}, {250000.0f, "Medium"},
                  {1000000.0f, "Large"},   {1200000.0f, "Large"},  {1200001.0f, "Heading2"}};
    for (const auto& s : styles)
        EXPECT_STREQ(VRSelector::TitleFontStyle(s.area), s.style) << s.area;
    EXPECT_EQ(VRSelector::TitleAlpha(0.0f), 200);
    EXPECT_EQ(VRSelector::TitleAlpha(1.0f), 50);
    // The alpha stops at 0: a straight line through the two values above, 200 - 150 * x, would
    // give about -67 here.
    EXPECT_EQ(VRSelector::TitleAlpha(16.0f / 9.0f), 0);
    EXPECT_EQ(VRSelector::TitleAlpha(5.0f), 0);
}
