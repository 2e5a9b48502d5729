// The measuring tool in a real engine: the scripted headset's hands place distance and angle
// measurements in a converted volume, drag their points and the scale bar, delete them with
// the grip, and the read-out and the panels follow. Expected lengths and angles are worked out
// from the tip positions the tests choose.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "components/annotationtools/annotationtesting.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "interactiveobject/interactivepointdual.h"
#include "sbframework/sbgui/button.h"
#include "toolchain/components/measuringtool/measuringtoollogic.h"
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace AnnotationTesting;

// Plays measuring sessions through the scripted hands and compares three views of the result: the
// logic's pending points, the manager's stored measurements and the scene's read-out. A click adds
// a pending point, and finishing, hiding, or the last click of a segment or angle moves the
// pending points into the manager. Pressing the trigger over a stored point or the scale bar
// starts a drag instead, which follows the tip on each frame until release. Moving the tip alone
// changes nothing on screen, so tests run a frame before they read hover, drag or text. Both hands
// work on the same manager.
class MeasuringToolTest : public AnnotationToolTest
{
protected:
    MeasuringToolTest() : AnnotationToolTest("MeasuringTool") {}
    void SetUp() override
    {
        // These settings are global, so a value left by an earlier test would change what the
        // clicks do here. They are cleared before the base set-up runs.
        ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
        ConfigManager::SetBoolVariable("measureLineSegments", false);
        AnnotationToolTest::SetUp();
    }
    MeasuringToolManager& Manager() { return *Project()->GetMeasuringToolManager(); }
    MeasuringToolLogic& Logic(bool right = true) { return *Get<MeasuringToolLogic>(right); }
    MeasuringToolScene& Scene(bool right = true) { return *Get<MeasuringToolScene>(right); }
    RadialMenuComponent& Radial(bool right = true) { return *Get<RadialMenuComponent>(right); }
    void ClickAt(const glm::vec3& local, bool right = true)
    {
        // The tip has to be in place first, since the click takes its point from the pose at that
        // moment.
        PlaceTipInProject(right, local);
        Click(right, TRIGGER);
    }
    void Finish(bool right = true)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(Radial(right).RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT));
    }
    std::vector<std::string> ScreenTexts(bool right = true)
    {
        std::vector<std::string> texts;
        for (const ControllerScreen::Line& line : Scene(right).GetScreen().GetLines())
            texts.push_back(line.text);
        return texts;
    }
    static std::string Value(const char* label, float value)
    {
        char text[96];
        // Two decimals, as on the screen: 17.72005 becomes 17.72. Comparing whole strings
        // therefore also checks the rounding and the colour markup.
        std::snprintf(text, sizeof(text), "%s: <c#a0a010ff>%.2f</c>", label, double(value));
        return text;
    }
    // Pulses of the tool's strength on the right hand after the log's first `from` entries.
    size_t PulsesSince(size_t from) const
    {
        size_t n = 0;
        const auto& log = m_device->GetHapticLog();
        // Starting at a log size noted earlier leaves out pulses from before the step under test.
        for (size_t i = from; i < log.size(); ++i)
            n += log[i].rightHand && log[i].microseconds == 2000 ? 1 : 0;
        return n;
    }
    // Tolerance of a position that went through the scripted device's pose (project units).
    float Slack() { return 1e-3f / Project()->GetTransformation()->GetScale(); }
};

// A to B is 12 along x and B to C is 9 along y, so the polyline is 21 long and the angle at B is
// 90 degrees.
const glm::vec3 A(-8.0f, 2.0f, 1.0f);
const glm::vec3 B(4.0f, 2.0f, 1.0f);
const glm::vec3 C(4.0f, 11.0f, 1.0f);
const glm::vec3 D(1.0f, -6.0f, 5.0f);

TEST_F(MeasuringToolTest, ThreeClicksShowLocalAndTotalAndFinishStoresThePolylineWithItsLabel)
{
    ClickAt(A);
    ClickAt(B);
    ClickAt(C);
    EXPECT_EQ(Logic().GetPointCount(), 3);
    // There is one length per point, not per segment; the first point has nothing before it and
    // holds 0.
    ASSERT_EQ(Logic().GetSegmentLengths().size(), 3u);
    EXPECT_EQ(Logic().GetSegmentLengths()[0], 0.0f);
    EXPECT_NEAR(Logic().GetSegmentLengths()[1], 12.0f, Slack());
    EXPECT_NEAR(Logic().GetSegmentLengths()[2], 9.0f, Slack());
    // The tip moves without a click, so the segment from C to D is only pending.
    PlaceTipInProject(true, D);
    Frame();
    const float local = glm::distance(C, D);
    // C to D is (-3, -17, 4), so Local is sqrt(314) = 17.72 and Total is 21 + 17.72 = 38.72.
    EXPECT_EQ(ScreenTexts(), (std::vector<std::string>{"Distance Mode", Value("Local", local),
                                                       Value("Total", 21.0f + local)}));
    EXPECT_EQ(Scene().GetScreen().GetLines()[0].colour, glm::ivec4(0, 255, 0, 255));

    Finish();
    // Three points, not four: the pending segment to D is shown but not stored.
    ASSERT_EQ(Manager().GetDistanceMeasurements().size(), 1u);
    const MeasuringToolManager::Measurement& stored = Manager().GetDistanceMeasurements()[0];
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_NEAR(stored[2].totalLength, 21.0f, 3.0f * Slack());
    ASSERT_EQ(Manager().GetLabels().size(), 1u);
    // The label floats 0.012 scene units below the midpoint of the last segment.
    const glm::vec3 label = ToScene((B + C) * 0.5f) + glm::vec3(0.0f, 0.0f, -0.012f);
    // The midpoint is (4, 6.5, 1) in project units. The offset is added after the conversion to
    // the scene, so it does not grow or shrink with the project's scale.
    EXPECT_LT(glm::distance(Manager().GetLabels()[0]->m_position, label), 1e-3f);
    EXPECT_EQ(Logic().GetPointCount(), 0);
    // The trigger release after a finish places nothing: the next click starts afresh.
    ClickAt(D);
    EXPECT_EQ(Logic().GetPointCount(), 1);
}

TEST_F(MeasuringToolTest, LineSegmentOptionStoresAtTheSecondClickWithTwoPulses)
{
    ConfigManager::SetBoolVariable("measureLineSegments", true);
    ClickAt(A);
    // Noted after the first click, so only the pulses of the second are counted.
    const size_t mark = m_device->GetHapticLog().size();
    ClickAt(B);
    // One pulse more than the single one the cut-plane test expects of a click that stores
    // nothing.
    EXPECT_EQ(PulsesSince(mark), 2u);
    ASSERT_EQ(Manager().GetDistanceMeasurements().size(), 1u);
    EXPECT_EQ(Manager().GetDistanceMeasurements()[0].size(), 2u);
    // Begins a new segment instead of extending the stored one: one point is pending and the
    // stored count stays at 1.
    ClickAt(C);
    EXPECT_EQ(Logic().GetPointCount(), 1);
    EXPECT_EQ(Manager().GetDistanceMeasurements().size(), 1u);
}

TEST_F(MeasuringToolTest, AngleModeStoresTheAngleAtTheSecondPointAndIgnoresTheOptions)
{
    // With this option on, a second click in distance mode would store and clear the points. Here
    // both must stay pending for the third click to complete the angle.
    ConfigManager::SetBoolVariable("measureLineSegments", true);
    ConfigManager::SetBoolVariable("measureWithinCutplanes", true);
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT));
    EXPECT_TRUE(Manager().IsAngleMode());
    // The radial caption names the mode a select would switch to, not the current one.
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Distance Mode");
    ClickAt(A);
    ClickAt(B);
    PlaceTipInProject(true, C);
    Frame();
    // The arms from B are (-12, 0, 0) and (0, 9, 0); their dot product is 0, which gives 90
    // degrees.
    EXPECT_EQ(ScreenTexts(), (std::vector<std::string>{"Angle Mode", Value("Angle", 90.0f)}));
    Click(true, TRIGGER);
    EXPECT_EQ(Logic().GetAnglePointCount(), 0);
    ASSERT_EQ(Manager().GetAngleMeasurements().size(), 1u);
    const MeasuringToolManager::AngleAnchor& angle = Manager().GetAngleMeasurements()[0];
    EXPECT_LT(glm::distance(angle.position, B), Slack());
    EXPECT_NEAR(angle.angle, 90.0f, 0.05f);
}

TEST_F(MeasuringToolTest, ZeroArmsGiveZeroDegreesNeverNaN)
{
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT));
    ClickAt(A);
    ClickAt(B);
    // The tip still on the vertex: the pending angle's second arm has no length.
    Frame();
    // Compared exactly: a zero-length arm has no direction, and dividing by its length would give
    // NaN.
    EXPECT_EQ(Scene().GetAngle(), 0.0f);
    EXPECT_EQ(ScreenTexts().back(), Value("Angle", 0.0f));
    // The third click on the vertex stores 0 degrees.
    Click(true, TRIGGER);
    ASSERT_EQ(Manager().GetAngleMeasurements().size(), 1u);
    EXPECT_EQ(Manager().GetAngleMeasurements()[0].angle, 0.0f);
    // Rounding past +-1 stays finite: nearly parallel and nearly opposite arms.
    const struct
    {
        glm::vec3 a, c;
        float degrees;
    } arms[] = {{{1e-3f, 0, 0}, {3e3f, 1e-9f, 0}, 0.0f}, {{1e-3f, 0, 0}, {-3e3f, 1e-9f, 0}, 180.0f}};
    // The cosine of such arms can round to just outside -1 to 1, where acos returns NaN. The very
    // different arm lengths make rounding matter.
    for (const auto& arm : arms)
    {
        const float degrees = MeasuringToolManager::ComputeAngle(arm.a, glm::vec3(0.0f), arm.c);
        EXPECT_TRUE(std::isfinite(degrees));
        EXPECT_NEAR(degrees, arm.degrees, 0.01f);
    }
}

TEST_F(MeasuringToolTest, CutPlanesRejectPointsOnTheCutAwaySideOnly)
{
    ConfigManager::SetBoolVariable("measureWithinCutplanes", true);
    OctreeDriver& octree = *Project()->GetOctree();
    // The plane x = 2 (a = 1, d = -2): x >= 2 is kept. The unused slots (all zero) give
    // exactly 0 for every point, which accepts.
    octree.SelectCutplaneIndex(0);
    // A point is kept when x - 2 is not negative: x = 5 gives 3 and is accepted, x = -3 gives -5
    // and is refused.
    octree.SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, -2.0f), false);
    struct Case
    {
        const char* name;
        float x;
        bool accepted;
    };
    const Case cases[] = {{"kept side", 5.0f, true}, {"cut-away side", -3.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Counted relative to the state before the click, because the point accepted in the first
        // case stays pending during the second.
        const int before = Logic().GetPointCount();
        const size_t mark = m_device->GetHapticLog().size();
        ClickAt(glm::vec3(c.x, 0.0f, 0.0f));
        EXPECT_EQ(Logic().GetPointCount(), before + (c.accepted ? 1 : 0));
        // A refused click pulses once as well, so the pulse does not tell whether a point was
        // placed.
        EXPECT_EQ(PulsesSince(mark), 1u);
    }
    octree.ResetCutplane(false);
    // The position refused above is accepted once the plane is reset, which brings the pending
    // points to 2.
    ClickAt(glm::vec3(-3.0f, 0.0f, 0.0f));
    EXPECT_EQ(Logic().GetPointCount(), 2);
}

TEST_F(MeasuringToolTest, ScaleBarCornerIsHoveredDraggedAndPlacesNoPoint)
{
    const glm::vec3 corner = Manager().GetScaleBarPosition();
    const float length = Manager().GetScaleBarLength();
    ASSERT_GT(length, 0.0f);
    // The grab range scales with the bar: a tenth of its length from the corner still selects it,
    // while half its length, tried at the end, does not.
    PlaceTipInProject(true, corner + glm::vec3(0.1f * length, 0.0f, 0.0f));
    Frame();
    EXPECT_TRUE(Manager().IsScaleBarSelected());
    Press(true, TRIGGER);
    EXPECT_TRUE(Logic().IsDraggingScaleBar());
    const glm::vec3 moved = corner + glm::vec3(3.0f, 4.0f, 0.0f);
    PlaceTipInProject(true, moved);
    Frame();
    // The corner ends up at the tip itself; the small offset at which it was grabbed is not kept.
    EXPECT_LT(glm::distance(Manager().GetScaleBarPosition(), moved), Slack());
    Release(true, TRIGGER);
    EXPECT_FALSE(Logic().IsDraggingScaleBar());
    // The press and release that moved the bar must not also count as a click that places a point.
    EXPECT_EQ(Logic().GetPointCount(), 0);
    PlaceTipInProject(true, moved + glm::vec3(0.5f * length, 0.0f, 0.0f));
    Frame();
    EXPECT_FALSE(Manager().IsScaleBarSelected());
}

TEST_F(MeasuringToolTest, DraggingAPointRecomputesItsMeasurementAndTheReadOut)
{
    // Stored directly, with one length per point, so the drag starts from known values and no
    // pending points.
    Manager().SaveDistanceMeasurement({A, B, C}, {0.0f, 12.0f, 9.0f});
    PlaceTipInProject(true, B);
    Frame();
    Press(true, TRIGGER);
    ASSERT_TRUE(Logic().IsEditing());
    EXPECT_FALSE(Scene().GetAngleMode());
    // The read-out totals only up to the dragged point: 12 at B, not the full 21.
    EXPECT_NEAR(Scene().GetTotalLength(), 12.0f, 1e-4f);
    const glm::vec3 moved(4.0f, 2.0f, -11.0f); // 12 from A's x, 12 down: |A->B'| = sqrt(12^2 + 12^2)
    PlaceTipInProject(true, moved);
    Frame();
    const MeasuringToolManager::Measurement& m = Manager().GetDistanceMeasurements()[0];
    const float first = std::sqrt(144.0f + 144.0f);
    // From (4, 2, -11) to C is (0, 9, 12), so this is 15. With the first segment at 16.97 the new
    // total is 31.97.
    const float second = glm::distance(moved, C);
    EXPECT_NEAR(m[1].segmentLength, first, Slack());
    EXPECT_NEAR(m[2].segmentLength, second, 2.0f * Slack());
    EXPECT_NEAR(m[2].totalLength, first + second, 3.0f * Slack());
    // The dragged point ends the first segment, so local and total are the same 16.97.
    EXPECT_NEAR(Scene().GetLocalLength(), first, Slack());
    EXPECT_NEAR(Scene().GetTotalLength(), first, Slack());
    Release(true, TRIGGER);
    EXPECT_FALSE(Logic().IsEditing());
    // Releasing ends the edit and clears the read-out, while the measurement keeps its new
    // lengths.
    EXPECT_EQ(Scene().GetTotalLength(), 0.0f);
    EXPECT_EQ(Logic().GetPointCount(), 0);
}

TEST_F(MeasuringToolTest, TheOtherHandsUndoDuringADragEndsTheDragWithoutWritingThroughAStaleRecord)
{
    // The left hand needs the tool as well, so that its panel can run the undo.
    SelectTool(false, "MeasuringTool");
    Manager().SaveDistanceMeasurement({A, B}, {0.0f, 12.0f});
    // Saved last, so this is the one the undo removes, and D is a point on it.
    Manager().SaveDistanceMeasurement({C, D}, {0.0f, glm::distance(C, D)});
    PlaceTipInProject(true, D);
    Frame();
    Press(true, TRIGGER);
    ASSERT_TRUE(Logic().IsEditing());
    // The left hand's panel undoes the last measurement: the dragged one is freed.
    PanelAction(false, "measuring_undo", "");
    // A drag still running would write this position on the next frame. The frame has to notice
    // that its measurement is gone and stop.
    PlaceTipInProject(true, glm::vec3(9.0f, 9.0f, 9.0f));
    Frame();
    EXPECT_FALSE(Logic().IsEditing());
    ASSERT_EQ(Manager().GetDistanceMeasurements().size(), 1u);
    // The survivor has moved to the end of the list, so its second point is checked to be still at
    // B.
    EXPECT_LT(glm::distance(Manager().GetDistanceMeasurements()[0][1].position, B), 1e-5f);
    // The trigger is still down from the ended drag; letting it go must neither place a point nor
    // store anything.
    Release(true, TRIGGER);
    EXPECT_EQ(Logic().GetPointCount(), 0);
    EXPECT_EQ(Manager().GetDistanceMeasurements().size(), 1u);
}

TEST_F(MeasuringToolTest, GripReleaseDeletesTheHoveredMeasurementOrOnlyThePendingOne)
{
    Manager().SaveDistanceMeasurement({A, B}, {0.0f, 12.0f});
    Manager().AddAngleMeasurement(A, B, C);
    struct Case
    {
        const char* name;
        glm::vec3 tip;
        size_t distances, angles;
    };
    // The cases run on the same data, so the expected counts build on each other. The order
    // matters: A lies on both measurements, and only after the angle is gone does it stand for the
    // distance alone.
    const Case cases[] = {{"over nothing", D, 1, 1}, {"over the angle's arm", C, 1, 0}, {"over the distance", A, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts with one pending point, which is dropped whether or not a stored
        // measurement is deleted too.
        ClickAt(glm::vec3(-2.0f, -2.0f, -2.0f)); // a pending point to drop
        PlaceTipInProject(true, c.tip);
        Press(true, GRIP);
        Click(true, TRIGGER);
        // The counts are read only after the grip is up, since the deletion completes with its
        // release.
        Release(true, GRIP);
        EXPECT_EQ(Manager().GetDistanceMeasurements().size(), c.distances);
        EXPECT_EQ(Manager().GetAngleMeasurements().size(), c.angles);
        EXPECT_EQ(Logic().GetPointCount(), 0);
    }
}

TEST_F(MeasuringToolTest, HideStoresThePendingDistanceAndTheNextPressShowsAgain)
{
    ClickAt(A);
    ClickAt(B);
    // Hiding with two points pending stores them as a finished distance, so they are not lost.
    ASSERT_TRUE(Radial().RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    EXPECT_FALSE(Manager().IsVisible());
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_UP), "Show Measurements");
    EXPECT_EQ(Manager().GetDistanceMeasurements().size(), 1u);
    Press(true, TRIGGER);
    EXPECT_TRUE(Manager().IsVisible());
    Release(true, TRIGGER);
}

TEST_F(MeasuringToolTest, AnOptionSetOnOneHandsPanelShowsOnTheOtherHandsPanel)
{
    SelectTool(false, "MeasuringTool");
    // Both panels must exist, since each is read as the other hand's in the loop below.
    for (bool right : {true, false})
        ASSERT_NE(Get<MeasuringToolMenuHandler>(right)->m_menu, nullptr);
    for (bool fromRight : {false, true})
    {
        SCOPED_TRACE(fromRight ? "from the right hand" : "from the left hand");
        // Always the opposite of the current value, so each pass makes a real change: false to
        // true from the left hand, then true to false from the right.
        const bool value = !ConfigManager::GetBoolVariable("measureLineSegments");
        PanelAction(fromRight, "measure_line_segments", "", value);
        EXPECT_EQ(ConfigManager::GetBoolVariable("measureLineSegments"), value);
        // The other panel catches up during this frame, and the manager's refresh flags are back
        // to 0 after it.
        Frame();
        SB::GUIElement* other = Get<MeasuringToolMenuHandler>(!fromRight)->m_menu;
        EXPECT_EQ(ToolPanel::IsChecked(ToolPanel::Find(other, "measure_line_segments_checkbox")), value);
        EXPECT_EQ(Manager().GetMenuRefreshFlags(), 0);
    }
    // The panel's mode switch: the screen follows, the radial section keeps its icon.
    PanelAction(true, "angle_tool", "");
    EXPECT_TRUE(Manager().IsAngleMode());
    EXPECT_TRUE(Scene().GetAngleMode());
    // Unlike a select on the radial section itself, the panel's switch leaves the caption at
    // "Angle Mode" although that mode is already on.
    EXPECT_EQ(Radial().GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Angle Mode");
}

TEST_F(MeasuringToolTest, WithoutAProjectTheScreenAsksForOneAndButtonsAreNotConsumed)
{
    // Leaves a point pending, so the count of 0 below shows that losing the project clears it.
    ClickAt(A);
    // From here on Manager() and Slack() must not be used, as both go through the project.
    m_core->SetProject(nullptr);
    Frame();
    EXPECT_EQ(ScreenTexts(), std::vector<std::string>{"Load Project"});
    EXPECT_EQ(Scene().GetScreen().GetLines()[0].colour, glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(Logic().GetPointCount(), 0);
    // The handlers are called directly to read their result: false means the button was not
    // consumed.
    EXPECT_FALSE(Logic().OnButtonPress(Tool(true)->m_controller, nullptr, TRIGGER));
    EXPECT_FALSE(Logic().OnButtonUnpress(Tool(true)->m_controller, nullptr, TRIGGER));
}

} // namespace
