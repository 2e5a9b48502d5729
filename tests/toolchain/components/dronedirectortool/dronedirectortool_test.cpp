// The studio camera director tool in a whole application, driven through the scripted headset,
// its radial menu and its panel: the selfie stick's growth and haptic ticks, the camera placed
// at the stick's tip and shared, the script list, the font size buttons with stored sizes out
// of range, the saved settings, both hands' focus labels, and nothing moving while key frames
// are captured to video.

#include "configsettings/configmanager.h"
#include "datalibraries/scriptlibraries.h"
#include "keyframes/keyframemanager.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/dronedirectortool/dronedirectortoollogic.h"
#include "toolchain/components/dronedirectortool/dronedirectortoolmenuhandler.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/teleprompter.h"

#include "../presentationtesting.h"

namespace
{

constexpr int TRIGGER = 4;
using R = RadialMenuComponent;

// Drives the camera director tool on both hands and follows its effects into the camera, the
// teleprompter, the shared world state and the stored settings. Input comes as trigger presses,
// radial menu callbacks or panel actions. Some results show at once and others after the next
// frame, so the frames between an action and its check are part of what is tested.
class DirectorToolTest : public PresentationTesting::PresentationAppTest
{
protected:
    void SetUp() override
    {
        PresentationAppTest::SetUp();
        if (IsSkipped())
            return;
        // Both hands get the tool because the focus tests compare the panel of the acting hand
        // with that of the other.
        Select(true, "droneDirectorTool");
        Select(false, "droneDirectorTool");
    }
    DroneDirectorToolLogic& Logic(bool right) { return Component<DroneDirectorToolLogic>(right); }
    DroneDirectorToolMenuHandler& Menu(bool right) { return Component<DroneDirectorToolMenuHandler>(right); }
    std::string LabelText(bool right, const char* name)
    {
        auto* label = dynamic_cast<SB::Label*>(Menu(right).m_menu->FindChild(name));
        // A missing child or one of another type gives a null cast, and "?" then fails the text
        // comparison with a readable value.
        return label != nullptr ? label->m_text : "?";
    }
    DroneCamera& Camera() { return *m_core->GetDroneCamera(); }
    // The tip expected for the right controller, by hand: its position 1.07 + length ahead.
    glm::vec3 ExpectedTip(float length)
    {
        // The stick points along the controller's negative z axis and starts 0.07 ahead, so a
        // length of 1 reaches 1.07. The sum is made in tracking space and converted to world space
        // last.
        const glm::vec3 p = Controller(true)->GetPosition() + glm::vec3(Controller(true)->GetPose()[3]) -
                            (length + 0.07f) * glm::vec3(Controller(true)->GetPose()[2]);
        return m_core->GetVRWorldTransform()->TransformPoint(p);
    }
};

TEST_F(DirectorToolTest, TheStickGrowsHalfAUnitASecondWithTicksAndPulsesPastTen)
{
    EXPECT_FLOAT_EQ(Logic(true).GetStickLength(), 1.0f);
    // Remembering the log's size keeps haptics from the setup out of the tick list.
    const size_t before = m_device->GetHapticLog().size();
    // Twenty frames of 0.05 s make one second, which at half a unit per second takes the length
    // from 1.0 to 1.5.
    for (int i = 0; i < 20; ++i)
    {
        Radial(true).RunButtonCallback(R::SECTION_UP, R::WHILE_CURRENT);
        Frame(0.05f);
    }
    EXPECT_NEAR(Logic(true).GetStickLength(), 1.5f, 1e-4f);
    // A tick each time more than 0.125 s gathered: every third frame of 0.05 s.
    std::vector<int> frames;
    for (size_t i = before; i < m_device->GetHapticLog().size(); ++i)
        if (m_device->GetHapticLog()[i].microseconds == 2000 && m_device->GetHapticLog()[i].rightHand)
            frames.push_back(m_device->GetHapticLog()[i].frame);
    ASSERT_GE(frames.size(), 2u);
    // The gathered time goes 0.05, 0.10, 0.15 and passes 0.125 on the third frame. The even gap of
    // three shows that gathering starts again from zero after a tick.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i] - frames[i - 1], 3);
    Radial(true).RunButtonCallback(R::SECTION_UP, R::ON_LEAVE);
    // If the stick were still growing, these two frames would add 0.05, far outside the tolerance.
    Frames(2, 0.05f);
    EXPECT_NEAR(Logic(true).GetStickLength(), 1.5f, 1e-4f) << "leaving the section stops it";

    // Up to the far limit, where every frame pulses and the length stays.
    for (int i = 0; i < 20; ++i)
    {
        Radial(true).RunButtonCallback(R::SECTION_UP, R::WHILE_CURRENT);
        Frame(1.0f);
    }
    const float atLimit = Logic(true).GetStickLength();
    // Growth stops once the length has passed 10, so the last step may overshoot by up to 0.5. The
    // exact value depends on rounding near 10, hence a range here.
    EXPECT_GT(atLimit, 10.0f);
    EXPECT_LE(atLimit, 10.5f);
    const size_t pulses = PulsesOf(2000, true);
    for (int i = 0; i < 3; ++i)
    {
        Radial(true).RunButtonCallback(R::SECTION_UP, R::WHILE_CURRENT);
        Frame(1.0f);
    }
    EXPECT_EQ(PulsesOf(2000, true), pulses + 3);
    EXPECT_FLOAT_EQ(Logic(true).GetStickLength(), atLimit);
    Radial(true).RunButtonCallback(R::SECTION_UP, R::ON_SELECT);
}

TEST_F(DirectorToolTest, ReleasePlacesTheCameraBeyondTheTipAndSharesItsTransform)
{
    Button(true, TRIGGER, true);
    Frame();
    EXPECT_TRUE(Logic(true).IsTriggerHeld());
    Frame();
    EXPECT_TRUE(Camera().GetIsDroneEnabled()) << "switched on at its next update";
    // The quaternion takes w first, so this is no rotation, and the camera's offset from the tip
    // can be written below as a plain 0.05 along z.
    m_device->SetHandPose(true, glm::vec3(0.1f, 1.3f, -0.4f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    Frame();
    const glm::vec3 expected = ExpectedTip(1.0f) + glm::vec3(0.0f, 0.0f, 0.05f);
    EXPECT_LT(glm::length(Camera().GetDronePosition() - expected), 1e-4f) << "the camera follows while held";
    Button(true, TRIGGER, false);
    // A frame after the release, with the hand still, must leave the camera where it was last
    // carried.
    Frame();
    EXPECT_FALSE(Logic(true).IsTriggerHeld());
    EXPECT_LT(glm::length(Camera().GetDronePosition() - expected), 1e-4f);
    const glm::mat4 shared = m_core->GetWorldState()->GetBlockValue<glm::mat4>(
        StateSync::WorldState::StateBlock::DRONE_CAMERA_TRANSFORM);
    // Compared without tolerance: the shared block has to hold the very transform the camera has,
    // not one computed again.
    EXPECT_EQ(shared, Camera().GetTransform());
    EXPECT_EQ(Radial(true).GetButtonLabel(R::SECTION_RIGHT), "Turn Studio Camera Off");
}

TEST_F(DirectorToolTest, NothingMovesWhileKeyFramesAreCaptured)
{
    const glm::vec3 start = Camera().GetDronePosition();
    // Set before the trigger goes down, so the whole press, stick growth and release fall inside
    // the capture.
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    Button(true, TRIGGER, true);
    Frame();
    for (int i = 0; i < 4; ++i)
    {
        Radial(true).RunButtonCallback(R::SECTION_UP, R::WHILE_CURRENT);
        Frame();
    }
    Button(true, TRIGGER, false);
    Frame();
    // Exact equality is meant here, since even a tiny movement would show in the captured video.
    EXPECT_EQ(Camera().GetDronePosition(), start);
    EXPECT_FLOAT_EQ(Logic(true).GetStickLength(), 1.0f);
    EXPECT_FALSE(Camera().GetIsDroneEnabled());
    // Switched off again so that the teardown doesn't run in the capturing state.
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(DirectorToolTest, TheRadialMenuSwitchesTheCameraAndItsFocusAndMarksBothPanels)
{
    EXPECT_EQ(Radial(true).GetButtonLabel(R::SECTION_CENTER), "Cancel");
    EXPECT_EQ(Radial(true).GetButtonLabel(R::SECTION_RIGHT), "Turn Studio Camera Off");
    EXPECT_EQ(Radial(true).GetButtonLabel(R::SECTION_LEFT), "Focus On Data");
    Radial(true).RunButtonCallback(R::SECTION_RIGHT, R::ON_SELECT);
    EXPECT_TRUE(Camera().GetIsDroneEnabled());
    Radial(true).RunButtonCallback(R::SECTION_RIGHT, R::ON_SELECT);
    EXPECT_FALSE(Camera().GetIsDroneEnabled());
    EXPECT_EQ(Radial(true).GetButtonLabel(R::SECTION_RIGHT), "Turn Studio Camera On");

    Radial(true).RunButtonCallback(R::SECTION_LEFT, R::ON_SELECT);
    EXPECT_EQ(Camera().GetFocusMode(), 1);
    // The button names the mode it would switch to: focus mode 1 is data, so it now offers the
    // user.
    EXPECT_EQ(Radial(true).GetButtonLabel(R::SECTION_LEFT), "Focus On User");
    Frame();
    EXPECT_EQ(LabelText(true, "label_focus_name"), "Data");
    EXPECT_EQ(LabelText(false, "label_focus_name"), "Data");
    // The panel's swap on the left hand reaches the right hand's label at its next update.
    PanelAction(false, "swap_focus_mode");
    EXPECT_EQ(Camera().GetFocusMode(), 0);
    EXPECT_EQ(LabelText(false, "label_focus_name"), "User");
    // The acting hand's label changes at once, while the other hand still shows the old text until
    // its own update in the next frame.
    EXPECT_EQ(LabelText(true, "label_focus_name"), "Data");
    Frame();
    EXPECT_EQ(LabelText(true, "label_focus_name"), "User");
    // Both panels have redrawn by now, so neither hand may still be marked for an update.
    EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(false, false));
}

TEST_F(DirectorToolTest, FontButtonsKeepTheSizeInRangeWhateverIsStored)
{
    struct Case
    {
        int stored;
        const char* shown;
        const char* action;
        int after;
        const char* afterName;
    };
    // Sizes run from 0, the largest, to 5, the smallest, so "font_smaller" raises the index. A
    // stored 9 counts as 5: smaller stays at 5 and bigger gives 4. A stored -3 counts as 0: bigger
    // stays at 0 and smaller gives 1.
    for (const Case c : {Case{9, "Smallest", "font_smaller", 5, "Smallest"},
                         Case{9, "Smallest", "font_bigger", 4, "Smaller"},
                         Case{-3, "Large", "font_bigger", 0, "Large"},
                         Case{-3, "Large", "font_smaller", 1, "Medium"}, Case{2, "Regular", "font_bigger", 1, "Medium"}})
    {
        ConfigManager::SetIntVariable("teleprompterFontSize", c.stored);
        // Selecting the tool again makes the panel show the value just stored.
        Select(true, "droneDirectorTool");
        EXPECT_EQ(LabelText(true, "label_font_name"), c.shown) << c.stored;
        PanelAction(true, c.action);
        EXPECT_EQ(ConfigManager::GetIntVariable("teleprompterFontSize"), c.after) << c.stored << c.action;
        EXPECT_EQ(LabelText(true, "label_font_name"), c.afterName);
    }
}

TEST_F(DirectorToolTest, SettingsAreSavedAndTheScriptListHighlightsTheLastScript)
{
    TeleprompterScriptLibrary& scripts = *m_core->GetTeleprompterScriptLibrary();
    ASSERT_TRUE(scripts.CreateScript("intro", "Welcome."));
    ASSERT_TRUE(scripts.CreateScript("outro", "Thank you."));
    ConfigManager::SetFloatVariable("scrollSpeed", 0.2f);
    Select(true, "droneDirectorTool");
    EXPECT_EQ(LabelText(true, "scrollSpeedValue"), "20%");
    Frame();
    auto* list = dynamic_cast<SB::ScrollWindow*>(Menu(true).m_menu->FindChild("scripts_scrollwindow"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 2u);
    // Two rows of 85 less 30 give a length of 140.
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 2 * 85.0f - 30.0f);
    const std::string selected = Menu(true).GetSelectedScript();
    // With no script picked yet, the highlight falls on the last name in the teleprompter's own
    // list.
    EXPECT_EQ(selected, m_core->GetTeleprompter()->GetScriptNames().back());

    PanelAction(true, "scrollSpeed", "", 0.35f);
    // A value changed on the panel is shown with two decimals, unlike the "20%" shown when the
    // tool was selected.
    EXPECT_EQ(LabelText(true, "scrollSpeedValue"), "35.00%");
    PanelAction(true, "mirrorsize", "", 1.5f);
    EXPECT_EQ(LabelText(true, "mirrorSizeValue"), "1.50");
    PanelAction(true, "singleScript", "", 0.0f, true);
    EXPECT_TRUE(m_core->GetTeleprompter()->GetSingleScript());
    PanelAction(true, "toggleTeleprompter", "", 0.0f, true);
    EXPECT_TRUE(m_core->GetTeleprompter()->GetIsVisible());
    // Read back from the saved configuration (the values changed in memory only).
    ConfigManager::m_variables.SetFloatVariable("scrollSpeed", 0.0f);
    ConfigManager::m_variables.SetFloatVariable("mirrorSize", 0.0f);
    ConfigManager::m_variables.SetBoolVariable("SingleScript", false);
    ConfigManager::LoadConfig();
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("scrollSpeed"), 0.35f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mirrorSize"), 1.5f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("SingleScript"));

    PanelAction(true, "selected_script", "intro");
    EXPECT_EQ(m_core->GetTeleprompter()->GetCurrentScriptName(), "intro");
    // The teleprompter takes the chosen script at once, while the panel's highlight is checked
    // after a frame.
    Frame();
    EXPECT_EQ(Menu(true).GetSelectedScript(), "intro");
    PanelAction(true, "droneToggle");
    // The camera was off, so the toggle turns it on, and the check box is read after the panel has
    // had an update.
    Frame();
    EXPECT_TRUE(dynamic_cast<SB::CheckBox*>(Menu(true).m_menu->FindChild("toggle_drone_camera"))->IsChecked());
}

} // namespace
