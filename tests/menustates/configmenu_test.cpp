// The configuration menu: its tabs (only the shown one connected and handled), the settings
// its controls write and save at once (sliders on release), the room's table, chairs and sky,
// the capture-format cycles, the device names and the level meter, and the faults mended:
// a frame rate outside the list shows its value, an unparsable resolution leaves the setting.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "menutesting.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "vrwidgets/roommanager.h"

namespace
{

// The tests drive the real configuration menu by sending it the actions its controls would send
// and reading the result straight away, with no menu update between, so the handlers have to work
// synchronously. Open builds the state stack and returns the menu, Act sends one action, and the
// outcome is read from a label on the panel, from ConfigManager, from the room or from the saved
// file. A control's action counts only while its tab is shown, so tests of other tabs send the
// tab's button first. The last test calls the menu's static helpers and opens nothing.
class ConfigMenuTest : public LvTest::MenuTest
{
protected:
    // Goes through the main menu's own action, so the configuration menu lies on a MainMenuState
    // and closing it has a state to return to. The expectation does not stop the test, hence
    // callers that use the pointer assert it again.
    ConfigMenuState* Open()
    {
        Menus().PushState<StartMenuState>();
        Menus().PushState<MainMenuState>();
        Send("mm_config", "", MenuStateMachine::CHANNEL_MENU);
        auto* menu = dynamic_cast<ConfigMenuState*>(Menus().GetTopState());
        EXPECT_NE(menu, nullptr);
        return menu;
    }
    // The control's state travels in the event's general fields: a check box in checked, a
    // slider's value in x, and flag set while the slider is still held. With the default flag of
    // false a value counts as released.
    void Act(const std::string& action, const std::string& argument = "", bool checked = false, float value = 0.0f,
             bool inProgress = false)
    {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.x = value;
        event.flag = inProgress;
        m_core->GetEventManager()->Send(event, MenuStateMachine::CHANNEL_MENU);
    }
    std::string Text(const std::string& name)
    {
        const auto* label = dynamic_cast<const SB::Label*>(Menus().GetTopState()->GetPanel()->FindChild(name));
        return label != nullptr ? label->m_text : std::string("<none>");
    }
    // The settings file as saved.
    std::string SavedConfig()
    {
        // Opened anew on each call, so the text is what is on disk at that moment. A file that
        // cannot be opened gives an empty string, and the searches in it then fail.
        std::ifstream in(SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::RoamingAppData));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

TEST_F(ConfigMenuTest, OnlyTheShownTabIsAttachedAndHandled)
{
    ConfigMenuState* menu = Open();
    ASSERT_NE(menu, nullptr);
    SB::GUIElement* panel = menu->GetPanel();
    EXPECT_NE(panel->FindChild("check_showLabels"), nullptr);       // General
    EXPECT_EQ(panel->FindChild("label_workingset_size"), nullptr); // Rendering not attached
    EXPECT_EQ(Text("GeneralLabel"), "<b><c#e89c38ff>General</c></b>");
    // ActiveLine works the opposite way to its name: it is hidden on the shown tab's button and
    // visible on the others.
    EXPECT_FALSE(panel->FindChild("button_generalTab")->FindChild("ActiveLine")->m_visible);
    // "refresh" while another tab shows changes nothing; the button itself switches.
    Act("button_octreeTab", "refresh");
    EXPECT_EQ(menu->GetCurrentTab(), ConfigMenuState::TAB_GENERAL);
    Act("button_octreeTab");
    EXPECT_EQ(menu->GetCurrentTab(), ConfigMenuState::TAB_RENDERING);
    EXPECT_EQ(panel->FindChild("check_showLabels"), nullptr);
    EXPECT_NE(panel->FindChild("label_workingset_size"), nullptr);
    EXPECT_EQ(Text("GeneralLabel"), "General");
    EXPECT_TRUE(panel->FindChild("button_generalTab")->FindChild("ActiveLine")->m_visible);
    // A General control's action is unknown now: logged, nothing written.
    const bool labels = ConfigManager::GetBoolVariable("showLabels");
    // Sends the opposite of the stored value, so a write by mistake would show in the next
    // comparison.
    Act("showLabels", "", !labels);
    EXPECT_EQ(ConfigManager::GetBoolVariable("showLabels"), labels);
    // Every tab, back and forth; each list has one owner (the menu deleted below).
    for (const char* tab : {"button_captureTab", "button_audioTab", "button_controllerTab", "button_generalTab",
                            "button_octreeTab", "button_audioTab"})
        Act(tab);
    // The menu closes on the audio tab, not on the one it opened with, so its deletion in the next
    // update covers one attached list and several detached ones.
    Act("volaction_close");
    Menus().Update(0.016f);
    EXPECT_TRUE(Menus().IsTopMenu(MainMenuState::MENU_ID));
}

TEST_F(ConfigMenuTest, CheckBoxesAndSlidersSaveAtOnceSlidersOnRelease)
{
    ConfigMenuState* menu = Open();
    ASSERT_NE(menu, nullptr);
    Act("scaleBar", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
    // The file spells booleans with a capital, and floats with six decimals, as in the "2.500000"
    // looked for below.
    EXPECT_NE(SavedConfig().find("name=\"scaleBar\" value=\"True\""), std::string::npos);
    // Dragging: label and knob follow, nothing written; released: written and saved.
    const float before = ConfigManager::GetFloatVariable("radiusMultiplier");
    Act("radiusMultiplier", "", false, 2.5f, true);
    EXPECT_EQ(Text("radius_multiplier_value"), "2.5x");
    EXPECT_EQ(ConfigManager::GetFloatVariable("radiusMultiplier"), before);
    Act("radiusMultiplier", "", false, 2.5f, false);
    EXPECT_EQ(ConfigManager::GetFloatVariable("radiusMultiplier"), 2.5f);
    EXPECT_NE(SavedConfig().find("name=\"radiusMultiplier\" value=\"2.500000\""), std::string::npos);
    // The label turns the fraction into whole percent: 0.42 shows as 42%.
    Act("menuBrightness", "", false, 0.42f, false);
    EXPECT_EQ(Text("menuBrightnessValue"), "42%");
}

// The controller smoothing slider reaches only values that smooth: the setting divides each
// step of a controller's pose, so below 1 it is no smoothing at all; the stored default lies
// on the slider, and its two ends smooth differently.
TEST_F(ConfigMenuTest, TheControllerSmoothingSliderSpansTheSmoothingValues)
{
    ConfigMenuState* menu = Open();
    ASSERT_NE(menu, nullptr);
    // The slider can be found on the panel only once its tab is attached; without this step the
    // cast below would give null.
    Act("button_controllerTab");
    const auto* slider = dynamic_cast<const SB::Slider*>(menu->GetPanel()->FindChild("controllerSmoothingSlider"));
    ASSERT_NE(slider, nullptr);
    // A device's factor is the reciprocal of the setting, so a minimum of at least 1 keeps the
    // factor at or below 1; a setting of 4, for example, gives 0.25.
    EXPECT_GE(slider->m_minimum, 1.0f);
    const float stored = ConfigManager::GetFloatVariable("controllerSmoothing");
    EXPECT_GE(stored, slider->m_minimum);
    EXPECT_LE(stored, slider->m_maximum);
    Act("controllerSmoothingSlider", "", false, slider->m_minimum, false);
    // A released value reaches the tracked devices at once, with no update or restart of the menu.
    EXPECT_EQ(SB::VR::ITrackedDevice::SmoothingFactor(), 1.0f / slider->m_minimum);
    Act("controllerSmoothingSlider", "", false, slider->m_maximum, false);
    EXPECT_EQ(SB::VR::ITrackedDevice::SmoothingFactor(), 1.0f / slider->m_maximum);
    // The factor still belongs to the maximum sent just before, so this requires a maximum above
    // 1.
    EXPECT_LT(SB::VR::ITrackedDevice::SmoothingFactor(), 1.0f);
}

TEST_F(ConfigMenuTest, WorkingSetAndDepthWalkAndWrap)
{
    Open();
    Act("button_octreeTab");
    ConfigManager::SetFloatVariable("blockStop", 0.1f);
    std::vector<std::string> up;
    // up[i] is the label after i + 1 presses. From 0.1 in steps of 0.1, index 17 is the 18th
    // press: 0.1 + 1.8 = 1.9. The trailing space belongs to the label's text.
    for (int i = 0; i < 20; ++i)
    {
        Act("volaction_inc_workingset");
        up.push_back(Text("label_workingset_size"));
    }
    EXPECT_EQ(up[17], "1.900 ");
    EXPECT_EQ(up[18], "0.100 "); // the sum just passes 2.0 in single precision
    ConfigManager::SetFloatVariable("blockStop", 2.0f);
    std::vector<std::string> down;
    for (int i = 0; i < 20; ++i)
    {
        Act("volaction_dec_workingset");
        down.push_back(Text("label_workingset_size"));
    }
    // Downwards the 18th press gives 2.0 - 1.8 = 0.2, and the 19th shows the upper end, 2.0, where
    // exact arithmetic would give 0.1.
    EXPECT_EQ(down[17], "0.200 ");
    EXPECT_EQ(down[18], "2.000 ");
    // Unlike the working set, the depth stops at its ends: 10 stays 10 and 0 stays 0. Zero is
    // shown as "None", so stepping down from 1 stores 0 and changes the label to the word.
    struct Step
    {
        int from;
        const char* action;
        int stored;
        const char* label;
    };
    for (const Step s : {Step{10, "volaction_inc_maxdepth", 10, "10"}, Step{1, "volaction_dec_maxdepth", 0, "None"},
                         Step{0, "volaction_dec_maxdepth", 0, "None"}, Step{4, "volaction_inc_maxdepth", 5, "5"}})
    {
        ConfigManager::SetIntVariable("maxLevel", s.from);
        Act(s.action);
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), s.stored) << s.from << s.action;
        EXPECT_EQ(Text("label_maxdepth"), s.label);
    }
}

TEST_F(ConfigMenuTest, TableChairsAndSkyCycles)
{
    Open();
    Act("button_octreeTab");
    RoomManager& room = *m_core->GetRoom();
    // One press from a given seating mode and chair count. A null table means that the row does
    // not check the table's label.
    struct Step
    {
        int mode;
        int chairs;
        const char* action;
        const char* table;
        int chairsAfter;
    };
    // The modes run OFF, Conference, Round Table, Interview as 0 to 3 and wrap both ways. Removing
    // a chair from none goes round to the highest count, 10 in mode 1 and 12 in mode 2, while
    // adding stops there; with no table the count stays 0. Changing table also changes the chairs:
    // 14 in mode 1 become 12 at the round table.
    const Step steps[] = {
        {3, 2, "table_next", "OFF", 0},        {0, 0, "table_next", "Conference", 0},
        {1, 0, "remove_chair", nullptr, 10},   {2, 0, "remove_chair", nullptr, 12},
        {1, 10, "add_chair", nullptr, 10},     {0, 0, "add_chair", nullptr, 0},
        {0, 0, "table_prev", "Interview", 2},  {1, 14, "table_next", "Round Table", 12},
    };
    for (const Step& s : steps)
    {
        // Both values are set directly on the room, so a row does not depend on where the row
        // before it ended.
        room.SetTableSeating(uint8_t(s.mode));
        room.SetChairCount(s.chairs);
        Act(s.action);
        // Comparing a std::string with a null character pointer is undefined, so rows without a
        // table name must skip the label.
        if (s.table != nullptr)
        {
            EXPECT_EQ(Text("label_table"), s.table) << s.action;
        }
        EXPECT_EQ(room.GetChairCount(), s.chairsAfter) << s.action << " from " << s.mode;
        EXPECT_EQ(Text("chair_label"), std::to_string(s.chairsAfter)) << s.action;
    }
    // The cycle runs -1, 0, 1, 2 and back to -1, with "None" as one of its stops. The green
    // screen, -2, lies outside it: the arrow leaves it as it is.
    struct Sky
    {
        int from;
        const char* action;
        int to;
        const char* name;
    };
    for (const Sky s : {Sky{2, "skybox_next", -1, "None"}, Sky{-1, "skybox_next", 0, "Nebulae"},
                        Sky{-1, "skybox_prev", 2, "Sunset"}, Sky{-2, "skybox_next", -2, nullptr}})
    {
        ConfigManager::SetIntVariable("skyboxID", s.from);
        Act(s.action);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), s.to) << s.from << s.action;
        if (s.name != nullptr)
        {
            EXPECT_EQ(Text("label_skybox_name"), s.name);
        }
    }
    ConfigManager::SetIntVariable("skyboxID", 1);
    Act("enableGreenScreen", "", true);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    // Switching the green screen off gives no sky, -1, and not the sky 1 that was set before it
    // was switched on.
    Act("enableGreenScreen", "", false);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(Text("label_skybox_name"), "None");
}

TEST_F(ConfigMenuTest, CaptureFormatCyclesAndItsFaults)
{
    Open();
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
    ConfigManager::SetIntVariable("captureFrameRate", 50);
    // The three settings are written before the tab is shown, because the labels are read right
    // after it with no other action to refresh them.
    Act("button_captureTab");
    // A rate outside the list shows itself.
    EXPECT_EQ(Text("label_current_framerate"), "50");
    // In this mode the stored number is the picture's height: 1080 reads as 1920 x 1080. In the
    // stereo mode below, 4096 stands for both sides.
    EXPECT_EQ(Text("label_current_resolution"), "1920 x 1080");
    Act("vidcapture_increase_framerate");
    // An unlisted rate has no neighbours to step to: up from 50 gives 30 and down gives 60. The
    // rate is set to 50 again between the two presses, since the first has moved it onto the list.
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    ConfigManager::SetIntVariable("captureFrameRate", 50);
    Act("vidcapture_decrease_framerate");
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 60);
    Act("vidcapture_increase_state");
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Stereo for PC");
    // Changing the mode replaces the resolution too: 1080 becomes 4096 here, and the 5120 chosen
    // next gives way to 2048 x 2048 in the following mode.
    EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 4096);
    EXPECT_EQ(Text("label_current_capture_mode"), "Stereo for PC");
    EXPECT_EQ(Text("label_current_resolution"), "4096 x 4096");
    Act("vidcapture_increase_resolution");
    EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 5120);
    Act("vidcapture_increase_state");
    EXPECT_EQ(Text("label_current_resolution"), "2048 x 2048");
    // An unparsable resolution leaves the setting.
    ConfigManager::SetIntVariable("stereoResolution", 4096);
    // The whole text has to be a number that fits: "12x" is refused despite its leading digits,
    // and the twenty nines exceed even 64 bits.
    for (const char* bad : {"", "abc", "12x", "99999999999999999999"})
    {
        Act("stereoResolution", bad);
        EXPECT_EQ(ConfigManager::GetIntVariable("stereoResolution"), 4096) << bad;
    }
    Act("stereoResolution", "5120");
    EXPECT_EQ(ConfigManager::GetIntVariable("stereoResolution"), 5120);
}

TEST_F(ConfigMenuTest, DeviceNamesAndTheLevelMeter)
{
    // The shown name runs from after the first "(" to before the last ")", so "Out (A) (B)" gives
    // "A) (B". A missing ")" is accepted for an input but gives an empty name for an output, and a
    // name without brackets is empty for the input tested.
    struct Name
    {
        const char* full;
        bool input;
        const char* shown;
    };
    for (const Name n : {Name{"Headset (USB Audio)", true, "USB Audio"}, Name{"Microphone (USB Audio", true, "USB Audio"},
                         Name{"Microphone (USB Audio", false, ""}, Name{"Plain", true, ""},
                         Name{"Out (A) (B)", false, "A) (B"}})
        EXPECT_EQ(ConfigMenuState::DeviceDisplayName(n.full, n.input), n.shown) << n.full;
    // The heights fit 5 + 0.03 * level * w, with w of 1, 2, 3, 2, 1 from bar to bar and a cap of
    // 100. Level 1000 gives 35, 65, 95; level 2000 gives 65, then 125 cut to 100. Level 0 has the
    // heights of level 1, 5.03 for the outer bars.
    struct Level
    {
        int32_t level;
        float bars[5];
    };
    for (const Level l : {Level{0, {5.03f, 5.06f, 5.09f, 5.06f, 5.03f}}, Level{1000, {35, 65, 95, 65, 35}},
                          Level{2000, {65, 100, 100, 100, 65}}})
        for (int k = 1; k <= 5; ++k)
            EXPECT_NEAR(ConfigMenuState::LevelBarHeight(l.level, k), l.bars[k - 1], 1e-3f) << l.level << " bar " << k;
    EXPECT_EQ(ConfigMenuState::SkyboxName(-2), "Green Screen");
    EXPECT_EQ(ConfigMenuState::SkyboxName(-1), "None");
    EXPECT_EQ(ConfigMenuState::SkyboxName(1), "Sunny");
}
