// The point tracer in a real engine on a small time series: the frame wheel's notches, its
// wrap and its at most one load per 100 ms, the wheel's guards, a volume without frames, placing
// and erasing trace points with the trigger, the radial draw/erase switch and the panel's colour.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/pointtracemanager/pointtracemanager.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "components/pointtracertool/timeframetesting.h"
#include "toolchain/components/pointtracertool/pointtracerlogic.h"
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace TimeFrameTesting;

constexpr float NOTCH = 0.7853982f;
// A little more than a notch: one frame of this turns the wheel one notch.
constexpr float ONE_NOTCH = 0.8f;

class PointTracerTest : public TimeFrameToolTest
{
protected:
    explicit PointTracerTest(int frames = 10) : TimeFrameToolTest(frames, "PointTracerTool") {}
    PointTracerToolScene& Scene() { return *Get<PointTracerToolScene>(true); }
    PointTracerLogic& Logic() { return *Get<PointTracerLogic>(true); }
    PointTraceManager& Traces() { return *Main()->GetPointTraceManager(); }
    RadialMenuComponent& Radial() { return *Get<RadialMenuComponent>(true); }
    // Turns notches (negative: counter-clockwise, back) one per frame, then holds the finger
    // still until the wheel has lost its speed, and lifts it.
    void Notches(int notches, float dt = 0.02f)
    {
        const float step = notches > 0 ? -ONE_NOTCH : ONE_NOTCH;
        const float end = step * float(std::abs(notches));
        Dial(step, std::abs(notches), dt);
        // Held still: the speed dies away before the finger lifts.
        m_device->SetAxis(true, 0, glm::vec2(std::cos(end), std::sin(end)));
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, dt);
        for (int i = 0; i < 40; ++i)
            Frame(dt);
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH, dt);
    }
    // Lets the dialled frame load: the 100 ms tick, then the volume's streaming.
    void Apply()
    {
        for (int i = 0; i < 3; ++i)
        {
            Frame(0.06f);
            Settle();
        }
    }
    void ReleaseTriggerAt(const glm::vec3& local)
    {
        PlaceTipInProject(true, local);
        Press(true, TRIGGER);
        Release(true, TRIGGER);
    }
};

class FramelessPointTracerTest : public PointTracerTest
{
protected:
    FramelessPointTracerTest() : PointTracerTest(0) {}
};

TEST_F(PointTracerTest, ANotchMovesByThePlaybackRateAndWrapsAroundTheFrames)
{
    struct Case
    {
        const char* name;
        int rateIndex; // 0.5, 1, 3, 5, 10, 15 ... frames per second
        int notches;   // positive: clockwise
        int expected;
    };
    const Case cases[] = {
        {"15 per second exceeds 10 frames: 1", 5, 1, 1}, {"3 per second: 3", 2, 1, 3},
        {"0.5 per second: at least 1", 0, 1, 1},         {"10 per second of 10 frames", 4, 1, 0},
        {"back from frame 0 at 3: N - 3", 2, -1, 7},     {"back from frame 0 at 1: the last frame", 5, -1, 9},
        {"past the last frame wraps", 2, 4, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Main()->SetFrameHzIndex(c.rateIndex, false);
        Main()->LoadFrame(0, false);
        Settle();
        Apply();
        ASSERT_EQ(Scene().GetTargetFrame(), 0);
        Notches(c.notches);
        EXPECT_EQ(Scene().GetTargetFrame(), c.expected);
        EXPECT_EQ(Scene().GetScreen().GetLines().at(0).text,
                  "Frame: <c#a0a010ff>" + std::to_string(c.expected) + "</c>");
        Apply();
        EXPECT_EQ(Main()->GetCurrentFrameId(), c.expected);
        EXPECT_LE(std::fabs(Scene().GetWheelResidual()), NOTCH);
    }
}

TEST_F(PointTracerTest, TheDialledFrameLoadsAtMostOncePer100Milliseconds)
{
    // One notch per 20 ms frame: the screen follows at once, the volume only every 100 ms, and
    // then straight to the dialled frame.
    struct Loaded
    {
        int frame;
        int atMs;
    };
    std::vector<Loaded> loads;
    std::vector<int> shown;
    int previous = Main()->GetCurrentFrameId();
    float angle = 0.0f;
    m_device->SetAxis(true, 0, glm::vec2(1.0f, 0.0f));
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, 0.02f);
    int ms = 0;
    for (int i = 0; i < 9; ++i)
    {
        angle -= ONE_NOTCH;
        m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
        Frame(0.02f);
        ms += 20;
        Settle();
        shown.push_back(Scene().GetTargetFrame());
        if (Main()->GetCurrentFrameId() != previous)
        {
            previous = Main()->GetCurrentFrameId();
            loads.push_back({previous, ms});
            EXPECT_EQ(previous, Scene().GetTargetFrame()) << "a load goes to the dialled frame";
        }
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_FALSE(loads.empty());
    for (size_t k = 1; k < loads.size(); ++k)
        EXPECT_GT(loads[k].atMs - loads[k - 1].atMs, 100);
    EXPECT_LT(loads.size(), shown.size());
}

TEST_F(PointTracerTest, ADialledFrameWaitsWhileTheVolumeIsBusyAndAdoptsFramesChangedElsewhere)
{
    Notches(1);
    Frame(0.12f); // the tick loads frame 1; the volume streams it and is busy
    ASSERT_EQ(Main()->GetCurrentFrameId(), 1);
    ASSERT_TRUE(Main()->IsBusy());
    Notches(1);
    Frame(0.12f);
    EXPECT_EQ(Main()->GetCurrentFrameId(), 1) << "busy: left for a later tick";
    EXPECT_TRUE(Scene().GetFrameChangePending());
    Settle();
    Frame(0.12f);
    EXPECT_EQ(Main()->GetCurrentFrameId(), 2);
    EXPECT_FALSE(Scene().GetFrameChangePending());

    // The next-frame button moves the volume; the wheel takes its frame over.
    Settle();
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT));
    Settle();
    Frame(0.12f);
    EXPECT_EQ(Main()->GetCurrentFrameId(), 3);
    EXPECT_EQ(Scene().GetTargetFrame(), 3);
}

TEST_F(PointTracerTest, TheWheelStaysFiniteForBrokenFrameTimesAndQuarterTurns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    float angle = 0.0f;
    for (float dt : {0.0f, -0.02f, nan, inf})
    {
        SCOPED_TRACE(dt);
        const int before = Scene().GetTargetFrame();
        m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, 0.02f);
        angle -= ONE_NOTCH;
        m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
        // The scene alone sees the broken frame time, turned and then released.
        for (int i = 0; i < 3; ++i)
            Scene().Update(dt);
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH, 0.02f);
        for (int i = 0; i < 3; ++i)
            Scene().Update(dt);
        EXPECT_EQ(Scene().GetTargetFrame(), (before + 1) % 10) << "the finger still turns the wheel";
        EXPECT_TRUE(std::isfinite(Scene().GetWheelAngle()));
        EXPECT_TRUE(std::isfinite(Scene().GetWheelVelocity()));
        EXPECT_TRUE(std::isfinite(Scene().GetWheelResidual()));
        // A sound frame time lets the wheel settle before the next case.
        for (int i = 0; i < 60; ++i)
            Frame(0.02f);
    }
    // A quarter turn clockwise from many directions: the sine of the turn is -1 up to rounding.
    for (int k = 0; k < 64; ++k)
    {
        const float start = 0.0981748f * float(k);
        m_device->SetAxis(true, 0, glm::vec2(std::cos(start), std::sin(start)));
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, 0.02f);
        const float end = start - 1.5707964f;
        m_device->SetAxis(true, 0, glm::vec2(std::cos(end), std::sin(end)));
        Frame(0.02f);
        ASSERT_TRUE(std::isfinite(Scene().GetWheelResidual())) << k;
        ASSERT_TRUE(std::isfinite(Scene().GetWheelVelocity())) << k;
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH, 0.02f);
    }
    EXPECT_GE(Scene().GetTargetFrame(), 0);
    EXPECT_LT(Scene().GetTargetFrame(), 10);
}

TEST_F(PointTracerTest, AnyTouchTurnsTheWheelAndIsConsumed)
{
    // The trigger's touch starts reading the touchpad's direction as well.
    m_device->SetAxis(true, 0, glm::vec2(1.0f, 0.0f));
    Button(true, TRIGGER, SB::VR::VRScriptCommand::TOUCH, 0.02f);
    m_device->SetAxis(true, 0, glm::vec2(std::cos(-ONE_NOTCH), std::sin(-ONE_NOTCH)));
    Frame(0.02f);
    EXPECT_EQ(Scene().GetTargetFrame(), 1);
    EXPECT_TRUE(Scene().OnButtonTouch(m_device->GetHand(true), nullptr, 5));
    EXPECT_TRUE(Scene().OnButtonUntouch(m_device->GetHand(true), nullptr, 5));
}

TEST_F(PointTracerTest, ReleasingTheTriggerPlacesOnePointPerFrameAndColour)
{
    const glm::vec3 a(-6.0f, 2.0f, 1.0f), b(4.0f, -3.0f, 2.0f);
    ReleaseTriggerAt(a);
    Main()->LoadFrame(2, false);
    Settle();
    ReleaseTriggerAt(b);
    PanelAction(true, "select_tracer_color", "3");
    ReleaseTriggerAt(a);
    const auto& traces = Traces().GetTraces();
    ASSERT_EQ(traces[0].pointMap.size(), 2u);
    EXPECT_LT(glm::distance(traces[0].pointMap.at(0), a), 0.05f);
    EXPECT_LT(glm::distance(traces[0].pointMap.at(2), b), 0.05f);
    ASSERT_EQ(traces[3].pointMap.size(), 1u);
    EXPECT_LT(glm::distance(traces[3].pointMap.at(2), a), 0.05f);
    // The same frame and colour again: the point moves, the trace keeps one per frame.
    ReleaseTriggerAt(b);
    ASSERT_EQ(traces[3].pointMap.size(), 1u);
    EXPECT_LT(glm::distance(traces[3].pointMap.at(2), b), 0.05f);
    EXPECT_EQ(Scene().GetScreen().GetLines().at(1).text, "Color: <c#a0a010ff>Green</c>");
}

TEST_F(PointTracerTest, TheEraserTakesTheNearestPointOfAnyColourAndFrameWithinReach)
{
    Traces().InsertPoint(2, 5, glm::vec3(0.0f));
    Traces().InsertPoint(4, 1, glm::vec3(3.0f, 0.0f, 0.0f));
    RadialMenuComponent& radial = Radial();
    ASSERT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_DOWN), "Erase Mode");
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT));
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_DOWN), "Draw Mode");
    Frame();
    EXPECT_EQ(Scene().GetScreen().GetLines().at(1).text, "<c#aa2222ff>ERASER MODE</c>");

    const float reach = PointTracerLogic::ERASE_REACH / Main()->GetTransformation()->GetScale();
    ASSERT_LT(reach, 1.0f);
    ReleaseTriggerAt(glm::vec3(0.0f, 1.5f * reach, 0.0f));
    EXPECT_EQ(Traces().GetTraces()[2].pointMap.size(), 1u) << "beyond reach: nothing";
    ReleaseTriggerAt(glm::vec3(3.0f - 0.5f * reach, 0.0f, 0.0f));
    EXPECT_TRUE(Traces().GetTraces()[4].pointMap.empty()) << "the nearest point, of frame 1 and Cyan";
    EXPECT_EQ(Traces().GetTraces()[2].pointMap.size(), 1u);

    // Back to the colour drawn before.
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT));
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_DOWN), "Erase Mode");
    EXPECT_EQ(Scene().GetColorName(), "Red");
}

TEST_F(PointTracerTest, PanelColoursOutsideTheSevenAreIgnored)
{
    std::unique_ptr<SB::GUIElement> panel(Get<PointTracerToolMenuHandler>(true)->CreateMenu());
    ASSERT_NE(panel, nullptr);
    PanelAction(true, "select_tracer_color", "5");
    ASSERT_EQ(Scene().GetColorId(), 5);
    for (const char* value : {"7", "8", "-1", "2147483647", "blue", ""})
    {
        SCOPED_TRACE(value);
        PanelAction(true, "select_tracer_color", value);
        EXPECT_EQ(Scene().GetColorId(), 5);
    }
    auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(panel.get(), "tracer_color_radio_button"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->m_selected, 5);
    // The eraser has no option: the radio keeps the colour it returns to.
    Logic().ToggleEraser();
    EXPECT_EQ(radio->m_selected, 5);
    Logic().ToggleEraser();
    EXPECT_EQ(Scene().GetColorId(), 5);
}

TEST_F(FramelessPointTracerTest, AVolumeWithoutFramesDialsFrameZeroAndLoadsNothing)
{
    ASSERT_EQ(Main()->GetFrameCount(), 0);
    EXPECT_FALSE(Logic().IsUnavailable());
    for (int notches : {1, -1, 3})
    {
        SCOPED_TRACE(notches);
        Notches(notches);
        Frame(0.12f);
        EXPECT_EQ(Scene().GetTargetFrame(), 0);
        EXPECT_FALSE(Scene().GetFrameChangePending());
        EXPECT_EQ(Scene().GetScreen().GetLines().at(0).text, "Frame: <c#a0a010ff>0</c>");
    }
}

TEST_F(PointTracerTest, OneFrameMakesTheToolUnavailable)
{
    EXPECT_FALSE(Logic().IsUnavailable());
    OpenSeries(1);
    EXPECT_TRUE(Logic().IsUnavailable());
}

} // namespace
