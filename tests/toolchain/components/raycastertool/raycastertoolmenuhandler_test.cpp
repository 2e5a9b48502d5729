// The ray caster tool's panel in a real engine with the scripted headset: the distance window
// stored in order when the knobs cross, a change on one hand's panel refreshing only the other
// hand's, the thickness and volume read-outs (0.00 and "units" before any site, the window's
// share of the box after), the box width's face area, the option arguments that change
// nothing, and the actions that work without a project.

#include "configsettings/configmanager.h"
#include "raycastertesting.h"
#include "sbframework/sbgui/doubleslider.h"
#include "sbframework/sbgui/histogram.h"
#include "sbframework/sbgui/label.h"
#include "toolchain/components/toolpanelcontrols.h"

namespace
{

using RayCasterTesting::RayCasterToolTest;
using SB::BasicEvents::GUIAction;

// Sends GUI events straight to the handler of either hand's panel and checks what they did to the
// ray caster, the tool logic and the labels. Both panels share the project's one ray caster, whose
// two update flags (right hand first, then left) carry a change across: the handler raises the
// other hand's flag, and the next Frame refreshes that panel and lowers the flag. The sending
// panel's read-outs can therefore be checked at once, the other hand's only after a Frame. Tests
// that touch the ray caster have to open the sheet first.
class RayCasterPanelTest : public RayCasterToolTest
{
protected:
    void SetUp() override
    {
        RayCasterToolTest::SetUp();
        // GTEST_SKIP in the base only leaves the base's SetUp, so without this return the panels
        // would be looked up in a fixture that was not set up.
        if (IsSkipped())
            return;
        ASSERT_NE(Panel(true)->m_menu, nullptr);
        ASSERT_NE(Panel(false)->m_menu, nullptr);
    }
    std::string Text(bool right, const char* name)
    {
        auto* label = dynamic_cast<SB::Label*>(Panel(right)->m_menu->FindChild(name));
        return label != nullptr ? label->m_text : "<none>";
    }
    bool Checked(bool right, const char* name) { return ToolPanel::IsChecked(Panel(right)->m_menu->FindChild(name)); }
    // Builds the event by hand, with the knobs of a double slider in x and y and a single slider's
    // value in x. No widget is operated, so a checkbox does not change just because its action was
    // sent.
    static GUIAction Action(const std::string& name, const std::string& argument = "", bool checked = false,
                            float x = 0.0f, float y = 0.0f)
    {
        GUIAction action;
        action.action = name;
        action.argument = argument;
        action.checked = checked;
        action.x = x;
        action.y = y;
        return action;
    }
};

TEST_F(RayCasterPanelTest, CrossedKnobsStoreTheWindowInOrder)
{
    OpenSheet();
    Panel()->EventReceiver_OnEvent(Action("ray_distance_thresholds", "", false, 0.8f, 0.2f));
    // Exact equality holds because the two values are only swapped, not computed.
    EXPECT_EQ(Analysis()->GetDistanceThresholds(), glm::vec2(0.2f, 0.8f));
    auto* histogram = dynamic_cast<SB::Histogram*>(Panel()->m_menu->FindChild("IntensityVsDisHistogram"));
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->m_xThresholds, glm::vec2(0.2f, 0.8f));
    // The left hand's panel takes the window on its next update.
    Frame();
    auto* slider = dynamic_cast<SB::DoubleSlider*>(Panel(false)->m_menu->FindChild("RayThresholdsSlider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetLow(), 0.2f);
    EXPECT_FLOAT_EQ(slider->GetHigh(), 0.8f);
}

TEST_F(RayCasterPanelTest, ShowRaysOnTheRightPanelRefreshesOnlyTheLeftOne)
{
    OpenSheet();
    RayCaster& caster = *Analysis();
    // Starting from lowered flags makes the mark left by the event the only one to be seen.
    caster.SetUpdateFlags({0, 0});
    ASSERT_TRUE(Checked(true, "show_ray_checkbox"));
    ASSERT_TRUE(Checked(false, "show_ray_checkbox"));
    Panel(true)->EventReceiver_OnEvent(Action("show_rays", "", false));
    EXPECT_EQ(caster.GetShowRays(), 0);
    EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{0, 1}));
    Frame();
    EXPECT_FALSE(Checked(false, "show_ray_checkbox")) << "the left panel refreshed";
    // The event said unchecked while the box stayed checked; a refresh of the right panel would
    // have cleared it to match the ray caster.
    EXPECT_TRUE(Checked(true, "show_ray_checkbox")) << "the right panel did not";
    EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{0, 0}));

    // From the left panel the other way round.
    Panel(false)->EventReceiver_OnEvent(Action("skip_preview", "", true));
    EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{1, 0}));
    Frame();
    EXPECT_TRUE(Checked(true, "skip_preview_checkbox"));
    EXPECT_FALSE(Checked(false, "skip_preview_checkbox"));
}

TEST_F(RayCasterPanelTest, ThicknessAndVolumeAreZeroBeforeASiteAndTheWindowsShareAfter)
{
    VoxelProject* project = OpenSheet();
    ASSERT_EQ(project->GetProjectUnit(), "??") << "the synthetic volume's store holds no unit";
    // The placeholder proves that the refresh writes the zeros, rather than finding them there
    // already.
    ToolPanel::SetText(Panel()->m_menu->FindChild("ThicknessText"), "-");
    ToolPanel::SetText(Panel()->m_menu->FindChild("VolumeText"), "-");
    Panel()->RefreshThicknessAndVolume();
    EXPECT_EQ(Text(true, "ThicknessText"), "Thickness: 0.00 units");
    EXPECT_EQ(Text(true, "VolumeText"), "Volume: 0.00 cubic units");

    // A box of full extents 4 x 6 x 8 with the window 0.25 to 0.75: 3 thick, 4 x 8 x 3 big.
    Analysis()->SetTransform(glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 3, 0, 0), glm::vec4(0, 0, 4, 0),
                                       glm::vec4(1, 1, 1, 1)));
    // The thickness runs along the box's y axis: (0.75 - 0.25) x 6 = 3. The event updates both
    // texts itself, so no Frame is needed.
    Panel()->EventReceiver_OnEvent(Action("ray_distance_thresholds", "", false, 0.25f, 0.75f));
    EXPECT_EQ(Text(true, "ThicknessText"), "Thickness: 3.00 units");
    EXPECT_EQ(Text(true, "VolumeText"), "Volume: 96.00 cubic units");
}

TEST_F(RayCasterPanelTest, ABoxScaleBelowOneStepShowsTheRequestedAreaWhileTheBoxTakesOneStep)
{
    OpenSheet();
    // (2 x 0.01 x 32)^2 = 0.4096.
    Panel()->EventReceiver_OnEvent(Action("boxScale", "", false, 0.01f));
    EXPECT_EQ(Text(true, "boxScaleValue"), "0.41 units2");
    // 0.01 is 0.32 of a step of 1/32, and the logic raises it to one whole step. The label above
    // still shows the request, since it was written from the event's value.
    EXPECT_NEAR(Caster()->GetBoxScale(), Step, 1e-6);
    // This refresh reads the width the logic really holds, so the label moves from the request to
    // the rounded box.
    Panel()->RefreshBoxScale();
    EXPECT_EQ(Text(true, "boxScaleValue"), "4.00 units2") << "one step: (2 x 32 / 32)^2";
}

TEST_F(RayCasterPanelTest, OptionArgumentsThatAreNoOptionChangeNothing)
{
    OpenSheet();
    RayCaster& caster = *Analysis();
    // Modes 0 to 3 are taken, and the whole text has to be a number: "1 " fails for its trailing
    // space, and the twenty nines exceed even 64 bits. Starting at 2 and 1 rather than 0 exposes a
    // failed parse that would be stored as zero.
    struct Case
    {
        const char* argument;
        int32_t lock;
        int32_t map;
    };
    // Each row starts from lock 2 and map 1.
    for (const Case& c : {Case{"3", 3, 3}, Case{"0", 0, 0}, Case{"7", 2, 1}, Case{"4", 2, 1}, Case{"-1", 2, 1},
                          Case{"x", 2, 1}, Case{"", 2, 1}, Case{"1 ", 2, 1}, Case{"99999999999999999999", 2, 1}})
    {
        // Set again for every row, so that a mode accepted in one row cannot pass for the
        // unchanged value in the next.
        Caster()->SetLockMode(2);
        caster.SetMapMode(1);
        Panel()->EventReceiver_OnEvent(Action("select_ray_lock_mode", c.argument));
        Panel()->EventReceiver_OnEvent(Action("select_ray_map_mode", c.argument));
        EXPECT_EQ(Caster()->GetLockMode(), c.lock) << '"' << c.argument << '"';
        EXPECT_EQ(caster.GetMapMode(), c.map) << '"' << c.argument << '"';
    }
}

TEST_F(RayCasterPanelTest, TheLockModeAndTheLaunchSettingWorkWithoutAProject)
{
    Panel()->EventReceiver_OnEvent(Action("select_ray_lock_mode", "1"));
    EXPECT_EQ(Caster()->GetLockMode(), 1);
    Panel()->EventReceiver_OnEvent(Action("cast_ray_on_launching", "", true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    // Switching it off again checks the other direction and leaves the global setting off.
    Panel()->EventReceiver_OnEvent(Action("cast_ray_on_launching", "", false));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    // Actions on the RayCaster need a project: nothing happens and nothing breaks.
    for (const char* action : {"export", "deleteSavedSites", "show_rays", "boxScale", "ray_distance_thresholds"})
        Panel()->EventReceiver_OnEvent(Action(action, "", true, 0.5f, 0.25f));
    // The boxScale event asked for 0.5, so the default width shows that it was dropped.
    EXPECT_FLOAT_EQ(Caster()->GetBoxScale(), 0.015f);
}

TEST_F(RayCasterPanelTest, ExportAndDeleteReachTheSavedSites)
{
    OpenSheet();
    // The logic needs an update with the volume open before the release has a box to place.
    Frame();
    RayCaster& caster = *Analysis();
    ASSERT_TRUE(ReleaseTrigger());
    caster.SetRayResults({{10.0f, 30.0f, 10.0f}}, {}, {{1.0f, 1.0f, 1.0f}});
    Caster()->SaveActiveSite();
    ASSERT_EQ(caster.GetSites().size(), 1u);
    // Export only raises a pending flag here, whereas the delete below empties the sites and their
    // labels at once, without a Frame.
    Panel()->EventReceiver_OnEvent(Action("export"));
    EXPECT_TRUE(caster.IsExportPending());
    Panel()->EventReceiver_OnEvent(Action("deleteSavedSites"));
    EXPECT_TRUE(caster.GetSites().empty());
    EXPECT_TRUE(caster.GetResultLabels().empty());
}

} // namespace
