// The drawing tool in a real engine: strokes drawn with the scripted hand's trigger (point
// spacing, commit on release), whole-stroke erasing with the grip, undo and redo from the radial
// menu, the brush-size wheel and the panel's colour and brush.

#include <gtest/gtest.h>

#include <cmath>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "toolchain/components/drawingtool/drawingtoollogic.h"
#include "toolchain/components/drawingtool/drawingtoolmenuhandler.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace AnnotationTesting;

// Draws with the scripted hand and checks which points the tool keeps, when a stroke reaches the
// drawing manager, and how erasing, undo, brush size and panel choices change it. A growing stroke
// lives in the tool's logic while the trigger is down and moves to the manager's user strokes on
// release. Those strokes belong to the core and not to the project, so the fixture empties them
// before each test.
class DrawingToolTest : public AnnotationToolTest
{
protected:
    DrawingToolTest() : AnnotationToolTest("DrawingTool") {}
    void SetUp() override
    {
        AnnotationToolTest::SetUp();
        // A skip in the base setup ends that function alone, so it is checked here before the
        // engine is touched. The clearing lets the tests expect exact stroke counts.
        if (!IsSkipped())
            Drawings().GetUserStrokes().clear();
    }
    DrawingManager& Drawings() { return *m_core->GetDrawingManager(); }
    DrawingToolLogic& Logic() { return *Get<DrawingToolLogic>(true); }
    void Action(const std::string& name, const std::string& argument) { PanelAction(true, name, argument); }
    // A stroke through the project positions: trigger down at the first, a frame at each.
    void Stroke(const std::vector<glm::vec3>& path)
    {
        // The path needs at least one position. The tip goes there before the press, so the stroke
        // can't begin wherever the hand was last.
        PlaceTipInProject(true, path.front());
        Press(true, TRIGGER);
        for (const glm::vec3& p : path)
            PlaceTipInProject(true, p);
        Release(true, TRIGGER);
    }
    void Radial(int section)
    {
        // The assertion needs a function returning void, and its failure leaves this helper but
        // not the calling test.
        ASSERT_TRUE(Get<RadialMenuComponent>(true)->RunButtonCallback(section, RadialMenuComponent::ON_SELECT));
    }
};

TEST_F(DrawingToolTest, PointsAreSpacedMoreThanOneUnitApartAndTheStrokeCommitsOnRelease)
{
    // Spacing is measured from the last kept point, not from the last frame. 10 is kept, 10.6 is
    // 0.6 away and dropped, 11.2 is 1.2 away and kept, 11.5 is dropped, 12.6 is 1.4 past 11.2 and
    // kept, and its repeat at distance 0 is dropped.
    const std::vector<glm::vec3> path = {{10, 0, 0}, {10.6f, 0, 0}, {11.2f, 0, 0}, {11.5f, 0, 0}, {12.6f, 0, 0},
                                         {12.6f, 0, 0}};
    // Written out instead of using Stroke, because the points have to be read while the trigger is
    // still down.
    PlaceTipInProject(true, path.front());
    Press(true, TRIGGER);
    for (const glm::vec3& p : path)
        PlaceTipInProject(true, p);
    // The growing stroke, before the release: only points past one unit from the last.
    std::vector<float> xs;
    for (const DrawingManager::DrawingNode& node : Logic().GetStrokePoints())
        xs.push_back(node.position.x);
    ASSERT_EQ(xs.size(), 3u);
    EXPECT_NEAR(xs[0], 10.0f, 0.05f);
    EXPECT_NEAR(xs[1], 11.2f, 0.05f);
    EXPECT_NEAR(xs[2], 12.6f, 0.05f);
    EXPECT_TRUE(Drawings().GetUserStrokes().empty());
    Release(true, TRIGGER);
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 1u);
    EXPECT_EQ(Logic().GetStrokeNumber(), 1);
    const DrawingManager::DrawingNode& first = Drawings().GetUserStrokes()[0][0];
    EXPECT_EQ(first.action, DrawingManager::ACTION_ADD);
    // The brush radius is divided by the project's scale, so the stored width is in project units
    // like the positions.
    EXPECT_NEAR(first.width, Logic().GetBrushRadius() / Project()->GetTransformation()->GetScale(), 1e-4f);
    EXPECT_EQ(glm::ivec3(first.color), Drawings().GetHandColor(true));
}

TEST_F(DrawingToolTest, ANewStrokeNearTheLastEndWaitsUntilTheTipMovesAway)
{
    Stroke({{0, 5, 0}});
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 1u); // a single point is a stroke too
    // The last stroke ended at x = 0. The tip is 0.5 and then 0.8 from that end, too near to
    // begin, and the first point falls at 1.7. The new stroke therefore holds that one point.
    Stroke({{0.5f, 5, 0}, {0.8f, 5, 0}, {1.7f, 5, 0}});
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 2u);
    ASSERT_EQ(Drawings().GetUserStrokes()[1].size(), 1u);
    EXPECT_NEAR(Drawings().GetUserStrokes()[1][0].position.x, 1.7f, 0.05f);
}

TEST_F(DrawingToolTest, GripErasesWholeStrokesAndRestoresTheColour)
{
    // A colour picked explicitly lets the later check tell a restored choice from a default one.
    Action("select_count_color", "2");
    Stroke({{-20, 0, 0}, {-15, 0, 0}, {-10, 0, 0}});
    Stroke({{10, 10, 10}, {15, 10, 10}});
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 2u);
    // Within the brush radius of the middle point of the first stroke.
    PlaceTipInProject(true, glm::vec3(-15.0f, 0.5f, 0.0f));
    Press(true, GRIP);
    EXPECT_EQ(Drawings().GetPaletteIndex(true), DrawingToolLogic::ERASER);
    Press(true, TRIGGER);
    Frame();
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 1u);
    // The count alone wouldn't show which stroke went; x = 10 identifies the second as the
    // survivor.
    EXPECT_NEAR(Drawings().GetUserStrokes()[0][0].position.x, 10.0f, 0.05f);
    // The grip comes up while the trigger stays down: drawing goes on in the colour before.
    Release(true, GRIP);
    EXPECT_EQ(Drawings().GetPaletteIndex(true), 2);
    // Moving with the trigger still down gives the resumed drawing a point, and the release
    // commits it, which brings the count from one back to two.
    PlaceTipInProject(true, glm::vec3(0.0f, -20.0f, 0.0f));
    Release(true, TRIGGER);
    EXPECT_EQ(Drawings().GetUserStrokes().size(), 2u);
}

TEST_F(DrawingToolTest, RadialUndoAndRedoOutsideARoom)
{
    Stroke({{0, 5, 0}});
    Stroke({{10, 5, 0}});
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Undo");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_RIGHT), "Redo");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Swap Brush");
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_DOWN), "Clear");
    // The strokes start at x = 0 and x = 10, so the first coordinate shows that undo takes the
    // latest one and redo puts it back at the end.
    Radial(RadialMenuComponent::SECTION_LEFT);
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 1u);
    EXPECT_NEAR(Drawings().GetUserStrokes()[0][0].position.x, 0.0f, 0.05f);
    Radial(RadialMenuComponent::SECTION_RIGHT);
    ASSERT_EQ(Drawings().GetUserStrokes().size(), 2u);
    EXPECT_NEAR(Drawings().GetUserStrokes()[1][0].position.x, 10.0f, 0.05f);
    Radial(RadialMenuComponent::SECTION_UP);
    EXPECT_EQ(Drawings().GetBrushType(true), 1);
}

TEST_F(DrawingToolTest, WheelSetsTheBrushFromTheFirstToTheLastStep)
{
    EXPECT_FLOAT_EQ(Logic().GetBrushRadius(), 0.05f);
    struct Case
    {
        float turn;
        float radius;
    };
    // Each case turns far enough to reach a limit. The second starts from the first one's 0.1 and
    // has to come down to 0.005, and the cursor size must follow the brush both times.
    for (const Case& c : {Case{0.6f, 0.1f}, Case{-0.6f, 0.005f}})
    {
        SCOPED_TRACE(c.turn);
        TurnThumb(c.turn, 60);
        EXPECT_NEAR(Logic().GetBrushRadius(), c.radius, 1e-6f);
        EXPECT_NEAR(Logic().GetCursorSize(), c.radius, 1e-6f);
    }
}

TEST_F(DrawingToolTest, PanelTakesOnlyTheSevenColoursAndTheTwoBrushes)
{
    struct Case
    {
        const char* action;
        const char* argument;
        int palette;
        int countColour;
        int brush;
    };
    // The rows run in order and keep their state: a refused value is seen by the earlier one
    // staying. "7", "9" and "-1" leave colour 3, "6th" is read as 6 from its leading digit, and
    // "2" and "cube" leave brush 1. Colour rows must not disturb the brush, nor brush rows the
    // colour.
    const Case cases[] = {
        {"select_count_color", "3", 3, 3, 0},  {"select_count_color", "7", 3, 3, 0},
        {"select_count_color", "9", 3, 3, 0},  {"select_count_color", "-1", 3, 3, 0},
        {"select_count_color", "", 3, 3, 0},   {"select_count_color", "6th", 6, 6, 0},
        {"select_brush_type", "1", 6, 6, 1},   {"select_brush_type", "2", 6, 6, 1},
        {"select_brush_type", "cube", 6, 6, 1}, {"select_brush_type", "0", 6, 6, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + " " + c.argument);
        Action(c.action, c.argument);
        EXPECT_EQ(Drawings().GetPaletteIndex(true), c.palette);
        EXPECT_EQ(Drawings().GetCountColor(true), c.countColour);
        EXPECT_EQ(Drawings().GetBrushType(true), c.brush);
    }
    // Exact equality also shows that the choices made with this hand set no flag besides this one.
    EXPECT_EQ(Drawings().GetFlags(), DrawingToolMenuHandler::RIGHT_CHOSE);
}

} // namespace
