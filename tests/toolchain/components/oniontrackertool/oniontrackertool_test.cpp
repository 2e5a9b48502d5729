// The onion tracker in a real engine on a small time series: picking up a series' handle within
// 0.012 / scale of the tip or starting a new series, the drag's pulses, the grip's eraser, the
// recolour mode, the frame dial by the frame skip, and the panel's settings shared with the
// other hand's panel.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>

#include "configsettings/configmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "components/pointtracertool/timeframetesting.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolmenuhandler.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"

namespace
{

using namespace TimeFrameTesting;

class OnionTrackerTest : public TimeFrameToolTest
{
protected:
    OnionTrackerTest() : TimeFrameToolTest(8, "OnionTrackerTool") {}
    OnionTrackerToolScene& Scene(bool right = true) { return *Get<OnionTrackerToolScene>(right); }
    OnionTrackerToolLogic& Logic() { return *Get<OnionTrackerToolLogic>(true); }
    OnionTrackingManager& Onions() { return *Main()->GetOnionTrackingManager(); }
    float Scale() { return Main()->GetTransformation()->GetScale(); }
    // The series' points by frame (the first series when id is 0).
    std::map<int32_t, glm::vec3> Points(int32_t id = 0)
    {
        const auto& series = Onions().GetSeries();
        if (series.empty())
            return {};
        return (id == 0 ? series.begin() : series.find(id))->second.m_framePositions;
    }
    // The tip at a project position, hovering in the logic's update, with the volume's update.
    void TipAt(const glm::vec3& local)
    {
        PlaceTipInProject(true, local);
        FrameWithProject();
    }
};

TEST_F(OnionTrackerTest, APressNearAHandleDragsItAndFartherAwayStartsASeries)
{
    struct Case
    {
        float radii; // distance from the handle in 0.012 / scale
        bool drags;
    };
    for (const Case& c : {Case{0.3f, true}, Case{0.8f, true}, Case{1.6f, false}})
    {
        SCOPED_TRACE(c.radii);
        for (const auto& [id, series] : std::map(Onions().GetSeries()))
            Onions().DeleteSeries(series.m_grabHandle);
        const glm::vec3 handle(2.0f, 1.0f, 0.0f);
        Onions().CreatePointSeries(0, handle, GetOnionColorValue(3));
        FrameWithProject();
        const glm::vec3 near = handle + glm::vec3(c.radii * 0.012f / Scale(), 0.0f, 0.0f);
        TipAt(near);
        EXPECT_EQ(Logic().GetHoveredHandle() != nullptr, c.drags);
        Press(true, TRIGGER);
        EXPECT_TRUE(Logic().IsDragging()) << "a new series is dragged at once as well";
        const glm::vec3 moved = near + glm::vec3(0.0f, 3.0f, 1.0f);
        TipAt(moved);
        Release(true, TRIGGER);
        FrameWithProject();
        EXPECT_FALSE(Logic().IsDragging());
        const auto& series = Onions().GetSeries();
        ASSERT_EQ(series.size(), c.drags ? 1u : 2u);
        // The dragged series (the new one when a series was started) holds the tip's place.
        const std::map<int32_t, glm::vec3> points = series.rbegin()->second.m_framePositions;
        ASSERT_EQ(points.count(0), 1u);
        EXPECT_LT(glm::distance(points.at(0), moved), 0.05f);
        if (!c.drags)
        {
            EXPECT_EQ(series.rbegin()->second.m_color, GetOnionColorValue(0)) << "the scene's colour, Red";
            EXPECT_LT(glm::distance(series.begin()->second.m_framePositions.at(0), handle), 1e-4f);
        }
    }
}

TEST_F(OnionTrackerTest, DraggingPulsesEvery25MillimetresOverScale)
{
    const glm::vec3 start(0.0f);
    TipAt(start);
    Press(true, TRIGGER);
    ASSERT_TRUE(Logic().IsDragging());
    const size_t ticks = PulsesOf(true, 0.5f);
    const size_t strong = PulsesOf(true, 1.0f);
    // 0.1 / scale in ten steps: a tick at 0.03, 0.06 and 0.09.
    for (int k = 1; k <= 10; ++k)
        TipAt(start + glm::vec3(0.01f * float(k) / Scale(), 0.0f, 0.0f));
    EXPECT_EQ(PulsesOf(true, 0.5f) - ticks, 3u);
    Release(true, TRIGGER);
    EXPECT_EQ(PulsesOf(true, 1.0f) - strong, 1u) << "the drop";
}

TEST_F(OnionTrackerTest, TheGripErasesTheHoveredPointOfTheCurrentFrameOnly)
{
    const glm::vec3 at(-3.0f, 2.0f, 1.0f);
    Onions().CreatePointSeries(0, at, GetOnionColorValue(1));
    Main()->LoadFrame(1, false);
    Settle();
    TipAt(at);
    Press(true, TRIGGER);
    FrameWithProject(); // the grabbed handle's place goes into frame 1
    Release(true, TRIGGER);
    ASSERT_EQ(Points().size(), 2u) << "frame 1 holds the dragged point too";

    // Without a hovered handle the eraser does nothing.
    TipAt(at + glm::vec3(5.0f, 0.0f, 0.0f));
    Press(true, GRIP);
    EXPECT_EQ(Scene().GetColorId(), OnionTrackerToolScene::ERASER);
    Press(true, TRIGGER);
    Release(true, TRIGGER);
    EXPECT_EQ(Points().size(), 2u);
    TipAt(at);
    Press(true, TRIGGER);
    Release(true, TRIGGER);
    const std::map<int32_t, glm::vec3> left = Points();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, 0);
    Release(true, GRIP);
    EXPECT_EQ(Scene().GetColorId(), 0) << "the colour comes back with the grip";
}

TEST_F(OnionTrackerTest, TheRecolourModeRecoloursInsteadOfDragging)
{
    const glm::vec3 at(1.0f, 1.0f, 1.0f);
    Onions().CreatePointSeries(0, at, GetOnionColorValue(0));
    PanelAction(true, "onion_color_series", "", true);
    PanelAction(true, "select_onion_color", "5");
    TipAt(at);
    Press(true, TRIGGER);
    EXPECT_FALSE(Logic().IsDragging());
    Release(true, TRIGGER);
    ASSERT_EQ(Onions().GetSeries().size(), 1u);
    EXPECT_EQ(Onions().GetSeries().begin()->second.m_color, GetOnionColorValue(5));
}

TEST_F(OnionTrackerTest, TheDialStepsByTheFrameSkipAndTheScreenCountsFromOne)
{
    struct Case
    {
        int skip;
        float turn; // radians of the finger; negative is clockwise
        int expected;
    };
    // One step of the dial is pi/4; a clockwise step moves forward.
    const Case cases[] = {{1, -0.9f, 1}, {2, -0.9f, 2}, {3, -0.9f, 3}, {2, 0.9f, 0}, {1, 0.9f, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skip);
        SCOPED_TRACE(c.turn);
        const int start = c.turn < 0.0f ? 0 : c.skip;
        Main()->LoadFrame(start, false);
        Settle();
        PanelAction(true, "onion_frame_skip", "", false, float(c.skip));
        EXPECT_EQ(Scene().GetFrameSkip(), c.skip);
        Dial(c.turn / 3.0f, 3, 0.02f, 0.3f);
        for (int i = 0; i < 40; ++i)
            Frame(0.02f); // the lifted dial glides to the middle of its step
        EXPECT_EQ(Main()->GetCurrentFrameId(), c.expected);
        EXPECT_EQ(Lines(Scene().GetScreen()), "Frame: <c#a0a010ff>" + std::to_string(c.expected + 1) +
                                                  "</c><n>Frame Skip: <c#a0a010ff>" + std::to_string(c.skip) + "</c>");
    }
}

TEST_F(OnionTrackerTest, PanelValuesOutsideTheirRangeChangeNothing)
{
    PanelAction(true, "select_onion_color", "4");
    for (const char* value : {"7", "-1", "12", "x", ""})
    {
        SCOPED_TRACE(value);
        PanelAction(true, "select_onion_color", value);
        EXPECT_EQ(Scene().GetColorId(), 4);
    }
    PanelAction(true, "onion_frame_skip", "", false, 3.0f);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        PanelAction(true, "onion_frame_skip", "", false, bad);
        EXPECT_EQ(Scene().GetFrameSkip(), 3);
    }
    PanelAction(true, "onion_frame_skip", "", false, 0.0f);
    EXPECT_EQ(Scene().GetFrameSkip(), 1) << "a dial step moves at least one frame";
}

TEST_F(OnionTrackerTest, ASettingTickedOnOneHandRefreshesTheOtherHandsPanelOnly)
{
    SelectTool(false, "OnionTrackerTool");
    std::unique_ptr<SB::GUIElement> left(Get<OnionTrackerToolMenuHandler>(false)->CreateMenu());
    std::unique_ptr<SB::GUIElement> right(Get<OnionTrackerToolMenuHandler>(true)->CreateMenu());
    ASSERT_TRUE(left && right);
    SB::GUIElement* leftBox = ToolPanel::Find(left.get(), "show_series_numbers_checkbox");
    ASSERT_TRUE(ToolPanel::IsChecked(leftBox));

    PanelAction(true, "onion_series_numbers", "", false);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    EXPECT_EQ(Onions().GetAreMenusDirty(), std::make_pair(false, true));
    Frame();
    EXPECT_FALSE(ToolPanel::IsChecked(leftBox));
    EXPECT_EQ(Onions().GetAreMenusDirty(), std::make_pair(false, false));

    // The trails box saves its setting and marks the other panel the same way.
    PanelAction(false, "onion_trails", "", false);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("showOnionTrails"));
    EXPECT_EQ(Onions().GetAreMenusDirty(), std::make_pair(true, false));
    Frame();
    EXPECT_EQ(Onions().GetAreMenusDirty(), std::make_pair(false, false));
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", true);
    ConfigManager::SetBoolVariable("showOnionTrails", true);
}

} // namespace
