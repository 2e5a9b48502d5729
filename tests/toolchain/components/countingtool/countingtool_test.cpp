// The counting tool in a real engine: the scripted headset's hands place, recolour and erase
// counting points in a converted volume, the read-out follows, the menu's colour, the radial
// sections, the hold-to-confirm countdowns, proofreading edits and the prompts after an
// automatic count; the points are read back after reopening the project.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/slider.h"
#include "toolchain/components/countingtool/countingtoollogic.h"
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "interactiveobject/interactiveobject.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/vrselector.h"

namespace
{

using namespace AnnotationTesting;
using ColorPoint = CountingPointManager::ColorPoint;

class CountingToolTest : public AnnotationToolTest
{
protected:
    CountingToolTest() : AnnotationToolTest("CountingTool") {}
    CountingPointManager& Points() { return *Project()->GetCountingPointManager(); }
    CountingToolScene& Scene(bool right = true) { return *Get<CountingToolScene>(right); }
    CountingToolMenuHandler& Menu(bool right = true) { return *Get<CountingToolMenuHandler>(right); }
    void Action(const std::string& name, const std::string& argument) { PanelAction(true, name, argument); }
    void HoldPress(const std::string& name, int32_t pointer, bool right)
    {
        SB::BasicEvents::GUIPress press;
        press.action = name;
        press.pointer = pointer;
        Menu(right).EventReceiver_OnEvent(press);
    }
    int CountOf(int colour)
    {
        const std::map<int32_t, int32_t> counts = Points().GetCountMap();
        const auto found = counts.find(colour);
        return found != counts.end() ? found->second : 0;
    }
    // The trigger pulled and released with the tip at a project position.
    void TriggerAt(const glm::vec3& local, bool right = true)
    {
        PlaceTipInProject(right, local);
        Click(right, TRIGGER);
    }
    float Reach() { return 0.02f / Project()->GetTransformation()->GetScale(); }
    std::vector<std::string> ScreenTexts(bool right = true)
    {
        std::vector<std::string> texts;
        for (const ControllerScreen::Line& line : Scene(right).GetScreen().GetLines())
            texts.push_back(line.text);
        return texts;
    }
};

TEST_F(CountingToolTest, TriggerPlacesRecoloursOrAddsBesideByReachColourAndThumb)
{
    struct Case
    {
        const char* name;
        int existing;  // colour of a point placed first (-1: none)
        float offset;  // the tip's distance from it, in reaches (0.02 scene units) before zooming
        bool thumb;    // the thumb rests on the touchpad
        float zoom;    // the project's scale is multiplied by this before the trigger
        std::map<int, int> counts;
        bool atOldPosition; // the new colour-3 point sits where the existing one was
    };
    const Case cases[] = {
        {"empty space", -1, 0.0f, false, 1.0f, {{3, 1}}, false},
        {"same colour near adds", 3, 0.5f, false, 1.0f, {{3, 2}}, false},
        {"other colour near recolours in place", 5, 0.5f, false, 1.0f, {{3, 1}, {5, 0}}, true},
        {"other colour near, thumb on the pad adds beside", 5, 0.5f, true, 1.0f, {{3, 1}, {5, 1}}, false},
        {"other colour just out of reach", 5, 1.05f, false, 1.0f, {{3, 1}, {5, 1}}, false},
        {"zoomed in twice: 0.9 old reaches is out", 5, 0.9f, false, 2.0f, {{3, 1}, {5, 1}}, false},
        {"zoomed in twice: 0.4 old reaches is in", 5, 0.4f, false, 2.0f, {{3, 1}, {5, 0}}, true},
        {"zoomed out twice: 1.5 old reaches is in", 5, 1.5f, false, 0.5f, {{3, 1}, {5, 0}}, true},
    };
    const glm::vec3 origin(-10.0f, 4.0f, 3.0f);
    ITransformation& transformation = *Project()->GetTransformation();
    const float baseScale = transformation.GetScale();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Points().EraseAllPoints();
        const glm::vec3 tip = origin + glm::vec3(c.offset * Reach(), 0.0f, 0.0f);
        transformation.SetUniformScale(baseScale * c.zoom);
        if (c.existing >= 0)
            Points().InsertPoint(origin, c.existing);
        Action("select_count_color", "3");
        if (c.thumb)
            Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
        TriggerAt(tip);
        if (c.thumb)
            Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
        for (const auto& [id, count] : c.counts)
            EXPECT_EQ(CountOf(id), count) << "colour " << id;
        bool found = false;
        for (const ColorPoint& point : Points().GetCountPointList())
            if (point.color == 3)
                found = found || glm::distance(point.position, c.atOldPosition ? origin : tip) < 0.01f * Reach();
        EXPECT_TRUE(found);
        transformation.SetUniformScale(baseScale);
    }
}

TEST_F(CountingToolTest, TriggerInEmptyProjectPlacesAtTheTipNotTheOrigin)
{
    const glm::vec3 tip(12.0f, -7.0f, 5.0f);
    TriggerAt(tip);
    const std::vector<ColorPoint> points = Points().GetCountPointList();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_LT(glm::distance(points[0].position, tip), 0.05f);
    EXPECT_EQ(points[0].color, 0);
}

TEST_F(CountingToolTest, GripEraserShowsCrosshairsErasesAndRestoresTheColour)
{
    Action("select_count_color", "3");
    // The first point of the new project, the one whose id (-1) is also "no point".
    const glm::vec3 target(8.0f, 8.0f, 8.0f);
    Points().InsertPoint(target, 3);
    ASSERT_EQ(Points().GetCountPointList()[0].uniqueID, -1);
    Points().InsertPoint(target + glm::vec3(20.0f, 0.0f, 0.0f), 3);
    PlaceTipInProject(true, target + glm::vec3(0.3f * Reach(), 0.0f, 0.0f));
    Press(true, GRIP);
    Frame();
    EXPECT_EQ(Scene().GetRawColor(), CountingToolScene::ERASER);
    EXPECT_EQ(ScreenTexts(), std::vector<std::string>{"<c#aa2222ff>ERASER MODE</c>"});
    EXPECT_EQ(Tool(true)->m_labelState, 1);
    // The second crosshair sits on the point the trigger would erase.
    const glm::vec3 marked = ToScene(target);
    bool onPoint = false;
    for (const GeometryRenderer::Vertex& v : m_core->GetGeometryRenderer()->GetVertices())
        onPoint = onPoint || glm::distance(v.position, marked + glm::vec3(0.01f, 0.0f, 0.0f)) < 1e-4f;
    EXPECT_TRUE(onPoint);

    Click(true, TRIGGER);
    EXPECT_EQ(CountOf(3), 1);
    Release(true, GRIP);
    Frame();
    EXPECT_EQ(Scene().GetColor(), 3);
    EXPECT_EQ(ScreenTexts(),
              (std::vector<std::string>{"<c#a0a010ff>Color:</c> Green", "<c#a0a010ff>Count:</c> 1"}));
    EXPECT_EQ(Tool(true)->m_labelState, 0);
}

TEST_F(CountingToolTest, ReadOutCountsAColourNeverUsedAsZero)
{
    Action("select_count_color", "6");
    Frame();
    EXPECT_EQ(ScreenTexts(),
              (std::vector<std::string>{"<c#a0a010ff>Color:</c> Violet", "<c#a0a010ff>Count:</c> 0"}));
}

TEST_F(CountingToolTest, MenuColourTakesOnlyTheSevenColours)
{
    struct Case
    {
        const char* argument;
        int expected;
    };
    // Starting from 2 each time: only 0..6 with digits at the start change the colour.
    const Case cases[] = {{"4", 4}, {" +5", 5}, {"1 trailing", 1}, {"0", 0}, {"7", 2},  {"8", 2},
                          {"-1", 2}, {"", 2},  {"red", 2},       {"99999999999", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        Action("select_count_color", "2");
        Action("select_count_color", c.argument);
        EXPECT_EQ(Scene().GetRawColor(), c.expected);
    }
}

TEST_F(CountingToolTest, RadialSectionsToggleThePointsOutsideProofreading)
{
    Press(true, TOUCHPAD);
    Release(true, TOUCHPAD);
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Hide Points");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Show Points Outside ROI");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_DOWN), "");
    EXPECT_FALSE(radial.HasButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT));
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    EXPECT_FALSE(Points().GetShowCount());
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT));
    EXPECT_TRUE(Points().GetShowOutsideROI());
    Press(true, TOUCHPAD);
    Release(true, TOUCHPAD);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Show Points");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Hide Points Outside ROI");
}

TEST_F(CountingToolTest, PointsAreStoredAndReadBackAfterReopening)
{
    Action("select_count_color", "1");
    TriggerAt(glm::vec3(4.0f, 4.0f, 4.0f));
    Action("select_count_color", "4");
    TriggerAt(glm::vec3(-12.0f, 6.0f, 0.0f));
    const std::vector<ColorPoint> before = Points().GetCountPointList();
    ASSERT_EQ(before.size(), 2u);
    Reopen();
    SelectTool(true, "CountingTool");
    const std::vector<ColorPoint> after = Points().GetCountPointList();
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(after[i].color, before[i].color);
        EXPECT_LT(glm::distance(after[i].position, before[i].position), 1e-3f);
    }
}

// The countdown buttons of the panel are held with the primary (right) hand's trigger; the
// counting tool is on the left hand here.
class CountingCountdownTest : public CountingToolTest
{
protected:
    void SetUp() override
    {
        CountingToolTest::SetUp();
        if (IsSkipped())
            return;
        SelectTool(false, "CountingTool");
        SelectTool(true, "transformTool");
    }
    // Holds the right trigger for the seconds in frames of 0.1 s, then releases it.
    void HoldTrigger(float seconds)
    {
        m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
        Frame(0.0f);
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.1f)
            Frame(0.1f);
        Release(true, TRIGGER, 0.0f);
    }
};

TEST_F(CountingCountdownTest, DeleteAllNeedsTheTriggerHeldPastTwoSeconds)
{
    Points().InsertPoint(glm::vec3(1.0f), 2);
    Points().InsertPoint(glm::vec3(5.0f), 3);
    const size_t pulsesBefore = PulsesOf(true, 1.0f);
    HoldPress("delete_all_points", 0, false);
    HoldTrigger(1.5f);
    EXPECT_EQ(Points().GetCountPointList().size(), 2u);
    EXPECT_FALSE(Menu(false).IsCountdownPending(CountingToolMenuHandler::COUNTDOWN_DELETE_ALL));
    EXPECT_EQ(PulsesOf(true, 1.0f), pulsesBefore);

    HoldPress("delete_all_points", 0, false);
    HoldTrigger(2.2f);
    EXPECT_TRUE(Points().GetCountPointList().empty());
    EXPECT_EQ(PulsesOf(true, 1.0f), pulsesBefore + 2);
}

TEST_F(CountingCountdownTest, EarlyReleaseOfTheCountWithdrawsTheVrOffTimer)
{
    VRSelector* selector = m_core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    ConfigManager::SetBoolVariable("autoCountVROff", true);
    HoldPress("run_tiled", 0, false);
    EXPECT_FLOAT_EQ(selector->GetVrOffTimer(), 1.0f);
    EXPECT_EQ(m_core->GetHUD()->GetLastWarningText(), "VR is turning off soon");
    // Released after half a second: the timer and the warning are withdrawn.
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    Frame(0.0f);
    Frame(0.25f);
    Frame(0.25f);
    Release(true, TRIGGER, 0.0f);
    EXPECT_FALSE(Menu(false).IsCountdownPending(CountingToolMenuHandler::COUNTDOWN_AUTO_COUNT));
    EXPECT_EQ(selector->GetVrOffTimer(), 0.0f);
    EXPECT_EQ(m_core->GetHUD()->GetLastWarningText(), "");
    ConfigManager::SetBoolVariable("autoCountVROff", false);
}

TEST_F(CountingCountdownTest, SettingUpRegionsFillsTheStrideControls)
{
    // The panel as the menus build it (the GUI tree would own it; the test does).
    std::unique_ptr<SB::GUIElement> panel(Menu(false).CreateMenu());
    ASSERT_NE(panel, nullptr);
    HoldPress("setup_proofread", 0, false);
    HoldTrigger(1.2f);
    CountProofreader* reader = Project()->GetCountProofreader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->HasRegions());
    EXPECT_EQ(reader->GetStep(), 1);
    // With K the largest stride: the slider spans 0..K-1 and stands at K-1 (stride 1), all of
    // the K+1 regions are visited.
    const int k = reader->GetStepPercents().empty() ? 2 : reader->GetStepPercents().rbegin()->first;
    auto* slider = dynamic_cast<SB::Slider*>(panel->FindChild("proofread_stride_slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetValue(), float(k > 1 ? k - 1 : 1));
    EXPECT_EQ(dynamic_cast<SB::Label*>(panel->FindChild("proofread_stride_value"))->m_text, "100.00");
    const int regions = k > 1 ? k + 1 : 1;
    EXPECT_EQ(dynamic_cast<SB::Label*>(panel->FindChild("region_count_Label"))->m_text,
              std::to_string(regions) + " of " + std::to_string(regions) + " regions");
    Menu(false).m_menu = nullptr;
}

TEST_F(CountingToolTest, ChannelKeptFromALargerProjectSelectsAnExistingOption)
{
    // A value from a four-channel project on this one-channel project.
    ConfigManager::SetIntVariable("autoCountChn", 3);
    EXPECT_EQ(CountingToolMenuHandler::ChannelOption(Project()->GetChannelCount()), 0);
    EXPECT_EQ(CountingToolMenuHandler::ChannelOption(4), 3);
    EXPECT_EQ(CountingToolMenuHandler::ChannelOption(2), 1);
    ConfigManager::SetIntVariable("autoCountChn", 0);
}

TEST_F(CountingToolTest, ProofreadingTriggerAddsMovesAndErasesProofPoints)
{
    Points().InsertPoint(glm::vec3(-20.0f, 0.0f, 0.0f), 1);
    Points().SetupProofreading();
    Points().StartProofreading();
    ASSERT_EQ(Points().GetState(), 1);
    Action("select_count_color", "2");
    const glm::vec3 a(10.0f, 10.0f, 10.0f);
    TriggerAt(a); // nothing near: a temporary point
    ASSERT_EQ(Points().GetTempPointCount(), 1u);
    const glm::vec3 moved = a + glm::vec3(0.4f * Reach(), 0.0f, 0.0f);
    TriggerAt(moved); // near the temporary point: it moves to the tip
    ASSERT_EQ(Points().GetTempPointCount(), 1u);
    EXPECT_LT(glm::distance(Points().GetTempPoints()[0], moved), 0.05f);
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
    TriggerAt(moved + glm::vec3(0.0f, 0.3f * Reach(), 0.0f)); // thumb on the pad: another one
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
    EXPECT_EQ(Points().GetTempPointCount(), 2u);
    // The counting point moves to the tip with its colour.
    const glm::vec3 counted = glm::vec3(-20.0f, 0.0f, 0.0f) + glm::vec3(0.0f, 0.0f, 0.4f * Reach());
    TriggerAt(counted);
    ASSERT_EQ(Points().GetCountPointList().size(), 1u);
    EXPECT_EQ(Points().GetCountPointList()[0].color, 1);
    EXPECT_LT(glm::distance(Points().GetCountPointList()[0].position, counted), 0.05f);
    // The eraser takes a temporary point out.
    PlaceTipInProject(true, moved);
    Press(true, GRIP);
    Click(true, TRIGGER);
    Release(true, GRIP);
    EXPECT_EQ(Points().GetTempPointCount(), 1u);
    // The radial menu steps through the regions.
    Press(true, TOUCHPAD);
    Release(true, TOUCHPAD);
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_RIGHT), "Next Region");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Previous Region");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "");
}

TEST_F(CountingToolTest, PromptsAskForTheColourFirstThenWhetherToSave)
{
    ConfirmationPrompt* prompt = m_core->GetConfirmationPrompt();
    ASSERT_NE(prompt, nullptr);
    const std::pair<glm::vec3, glm::vec3> box(glm::vec3(-30.0f), glm::vec3(30.0f));
    // A previous result and a new one are shown.
    Points().InsertTempPoints({glm::vec3(1.0f), glm::vec3(2.0f, 0.0f, 0.0f)}, box);
    Points().ClearTempPoints(false);
    Points().InsertTempPoints({glm::vec3(5.0f)}, box);
    Points().SetDrawTempPoints(true);
    Points().SetDrawLastTempPoints(true);
    Frame();
    ASSERT_TRUE(prompt->GetIsOpen());
    EXPECT_EQ(prompt->GetText(0), "Magenta Points");
    EXPECT_EQ(prompt->GetText(1), "Cyan Points");
    // A press of the tool is ignored while the question waits.
    const size_t points = Points().GetCountPointList().size();
    TriggerAt(glm::vec3(0.0f));
    EXPECT_EQ(Points().GetCountPointList().size(), points);
    // "Cyan Points" brings the previous result back; then the save question.
    prompt->GetButton(1).m_onRelease();
    Frame();
    Frame();
    EXPECT_EQ(Points().GetTempPointCount(), 2u);
    ASSERT_TRUE(prompt->GetIsOpen());
    EXPECT_EQ(prompt->GetText(0), "Save Points");
    EXPECT_EQ(prompt->GetText(1), "Discard Points");
    prompt->GetButton(0).m_onRelease();
    Frame();
    EXPECT_EQ(Points().GetTempPointCount(), 0u);
    EXPECT_EQ(Points().GetCountPointList().size(), points + 2);
    EXPECT_FALSE(Get<CountingToolLogic>(true)->GetSavePromptShown());
}

} // namespace
