// The neuron tracing tool in a real engine: the scripted headset's right hand places, picks,
// links, moves, deletes and retypes skeleton nodes in a converted volume, hides the skeleton,
// drags a Sholl radius, turns the radius wheel, traces through counting points in linking mode,
// and the panel's type list, tabs and refresh.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <chrono>
#include <utility>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "hud/hud.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/slider.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/components/swctool/swctoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace AnnotationTesting;
using Mode = SWCToolLogic::Mode;

// Fixture for driving the tool through the scripted right hand. Tests speak in project
// coordinates, while the tool's reaches and wheel steps are scene lengths, so the helpers divide
// by the project's scale to convert. Accessors look the component up on each call and take the
// right hand unless told otherwise.
class SWCToolTest : public AnnotationToolTest
{
protected:
    SWCToolTest() : AnnotationToolTest("SWCTool") {}
    void SetUp() override
    {
        // These settings are reached through static calls and do not belong to a fixture instance,
        // so a value left by one test could reach the next. They are written before the base
        // set-up so that it already starts from known values.
        ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite");
        for (const char* key : {"lockRadiusR", "lockRadiusL", "swcCutR", "swcCutL"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
        ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
        AnnotationToolTest::SetUp();
    }
    SWCToolLogic& Logic(bool right = true) { return *Get<SWCToolLogic>(right); }
    SWCToolScene& Scene(bool right = true) { return *Get<SWCToolScene>(right); }
    SWCToolMenuHandler& Menu(bool right = true) { return *Get<SWCToolMenuHandler>(right); }
    SWCManager& Skeleton() { return *Project()->GetSWCManager(); }
    float Scale() { return Project()->GetTransformation()->GetScale(); }
    // Project units that keep the tip clear of every node's hover reach.
    float Clear() { return 0.05f / Scale(); }
    // Project units well inside the hover reach.
    float Step() { return 0.005f / Scale(); }
    // A full press and release at one spot. What it does depends on the hover there: over free
    // space it places or extends, over a node it picks, so callers space their points by Clear()
    // when they want new nodes.
    void TriggerAt(const glm::vec3& local)
    {
        PlaceTipInProject(true, local);
        Click(true, TRIGGER);
    }
    // Pairs of child and parent ids. The set makes comparisons independent of the order in which
    // edges are stored, but not of their direction.
    std::set<std::pair<int64_t, int64_t>> Edges()
    {
        std::set<std::pair<int64_t, int64_t>> edges;
        for (const SWCP::Edge& e : Skeleton().GetGraph().edges)
            edges.emplace(e.idChild, e.idParent);
        return edges;
    }
    // Returns the first vertex within 0.5 project units, or -1 when there is none. With two nodes
    // closer together than that, the vertex order decides, so it suits only well separated points.
    int64_t NodeNear(const glm::vec3& local)
    {
        for (const SWCP::Vertex& v : Skeleton().GetGraph().vertices)
            if (glm::distance(glm::vec3(float(v.x), float(v.y), float(v.z)), local) < 0.5f)
                return v.id;
        return -1;
    }
    // With the default step, Frames(10) lets one second pass, which matters to the tests that hold
    // a button.
    void Frames(int n, float dt = 0.1f)
    {
        for (int i = 0; i < n; ++i)
            Frame(dt);
    }
    SB::GUIElement* Panel(const char* name) { return ToolPanel::Find(Menu().m_menu, name); }
    void Action(const std::string& name, const std::string& argument, bool checked = false, float x = 0.0f)
    {
        PanelAction(true, name, argument, checked, x);
    }
};

const glm::vec3 A(20.0f, 20.0f, 20.0f);

TEST_F(SWCToolTest, ChainPickAndExtendBuildEdgesChildToParent)
{
    // The points are spaced by Clear() so that each trigger finds nothing hovered and extends the
    // chain instead of picking the node before.
    const glm::vec3 B = A + glm::vec3(Clear(), 0.0f, 0.0f);
    const glm::vec3 C = B + glm::vec3(Clear(), 0.0f, 0.0f);
    TriggerAt(A);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_EXTEND);
    TriggerAt(B);
    TriggerAt(C);
    const int64_t a = NodeNear(A), b = NodeNear(B), c = NodeNear(C);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(Edges(), (std::set<std::pair<int64_t, int64_t>>{{b, a}, {c, b}}));
    EXPECT_EQ(Logic().GetCurrentNode(), c);

    // Finish the segment, hover A (select), pick it without creating a node, extend from it.
    Logic().FinishSegment();
    // With no segment in progress, resting the tip on A turns the next trigger into a pick. The
    // vertex count taken before the click shows that picking adds nothing.
    PlaceTipInProject(true, A);
    Frame();
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_SELECT);
    const size_t before = Skeleton().GetGraph().vertices.size();
    Click(true, TRIGGER);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), before);
    EXPECT_EQ(Logic().GetCurrentNode(), a);
    // D leaves A along y because B already lies along x, so the tip is clear of both nodes and the
    // trigger extends from the picked one.
    const glm::vec3 D = A - glm::vec3(0.0f, Clear(), 0.0f);
    TriggerAt(D);
    const int64_t d = NodeNear(D);
    // A now has two children, b from the first chain and d from this branch.
    EXPECT_TRUE(Edges().count({d, a}));
}

TEST_F(SWCToolTest, EmptySkeletonHoversNothingAndTheTriggerPlaces)
{
    // The nearest-node answer of an empty skeleton lies at the skeleton's origin.
    const glm::vec3 origin(0.0f);
    // At the origin the distance to that answer is zero, so a hover test going by distance alone
    // would report a node that does not exist.
    PlaceTipInProject(true, origin);
    Frames(2);
    EXPECT_EQ(Logic().GetHoveredNode(), -1);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_PLACE);
    Click(true, TRIGGER);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 1u);
}

// One held trigger passes through several modes: the press picks the node and extends, holding
// ends the segment and returns to select, the next frame starts the move, and the release goes
// back to place.
TEST_F(SWCToolTest, HoldPicksEndsTheSegmentMovesAndReleasesToPlace)
{
    TriggerAt(A);
    Logic().FinishSegment();
    PlaceTipInProject(true, A);
    Frame();
    ASSERT_EQ(Logic().GetMode(), Mode::MODE_SELECT);
    Press(true, TRIGGER);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_EXTEND);
    // Ten frames of 0.1 s hold the trigger for one second, enough to end the segment. The move
    // itself begins only on the following frame, hence the separate Frame() before the next check.
    Frames(10);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_SELECT);
    Frame();
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_MOVE);
    // Small steps keep the node under the tip while it follows.
    const int64_t a = NodeNear(A);
    glm::vec3 tip = A;
    for (int i = 0; i < 5; ++i)
    {
        // Each step is 0.2 * 0.005 = 0.001 scene units, so five of them travel 0.005 in total.
        tip += glm::vec3(0.2f * Step(), 0.0f, 0.0f);
        PlaceTipInProject(true, tip);
    }
    const SkeletonPoint moved = Skeleton().GetVertex(a);
    // The bound of 0.3 steps leaves room for the node to trail the tip by one move of 0.2 steps,
    // and the constant absorbs float rounding.
    EXPECT_LT(glm::distance(moved.position, tip), 0.3f * Step() + 1e-3f);
    Release(true, TRIGGER);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_PLACE);
}

TEST_F(SWCToolTest, GripDeletesTouchedNodesAndReturnsToTheModeItReplaced)
{
    TriggerAt(A);
    TriggerAt(A + glm::vec3(Clear(), 0.0f, 0.0f));
    ASSERT_EQ(Logic().GetMode(), Mode::MODE_EXTEND);
    Press(true, GRIP);
    Frame();
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_DELETE);
    // Entering delete ends the segment in progress.
    EXPECT_EQ(Logic().GetCurrentNode(), -1);
    PlaceTipInProject(true, A);
    // Deleting works while the trigger is held in delete mode, so frames run between press and
    // release. Only the node under the tip goes; its neighbour, Clear() away, must survive.
    Press(true, TRIGGER);
    Frames(2);
    Release(true, TRIGGER);
    EXPECT_EQ(NodeNear(A), -1);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 1u);
    // Released over the remaining node: back to selecting (place when nothing is hovered).
    PlaceTipInProject(true, A + glm::vec3(Clear(), 0.0f, 0.0f));
    Release(true, GRIP);
    Frame();
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_SELECT);
}

TEST_F(SWCToolTest, PickedNodeSetsTheWheelUnlessTheRadiusIsLocked)
{
    // Both passes share one skeleton. The locked pass shifts its node by Clear() on all three
    // axes, so the tip cannot hover the node left by the free pass.
    for (bool locked : {false, true})
    {
        SCOPED_TRACE(locked ? "locked" : "free");
        ConfigManager::SetBoolVariable("lockRadiusR", locked);
        glm::vec3 position = A + glm::vec3(locked ? Clear() : 0.0f);
        // A node of radius 0.0315 scene units: step 10 of the wheel (0.003 each).
        const int64_t id = Skeleton().InsertPoint(position, 0.0315f / Scale(), 0);
        // The tip goes to the position the skeleton reports for the node, so the hover does not
        // depend on it matching the requested one exactly.
        position = Skeleton().GetVertex(id).position;
        Logic().FinishSegment();
        PlaceTipInProject(true, position);
        Frame();
        ASSERT_EQ(Logic().GetHoveredNode(), id);
        // Element 1 is the wheel face that carries the radius. Its angle is compared exactly
        // below: a locked pick must not touch it at all, while a free pick must change it.
        const float wheelBefore = Scene().GetWheel().m_position[1];
        Click(true, TRIGGER);
        EXPECT_EQ(Scene().GetWheel().m_position[1] == wheelBefore, locked);
        if (!locked)
        {
            // The pick sets the wheel's angle, and the step is derived from it when the wheel
            // updates, so the thumb rests on the pad for two frames before the step is read.
            // 0.0315 / 0.003 = 10.5 is the middle of step 10, which leaves half a step of slack on
            // either side.
            Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
            Frames(2);
            Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
            EXPECT_EQ(Scene().GetRadiusStep(), 10);
        }
        Logic().FinishSegment();
    }
}

TEST_F(SWCToolTest, HideAndShowAndTouchSuppressesHover)
{
    TriggerAt(A);
    Logic().ToggleShowSWCs();
    EXPECT_FALSE(Skeleton().GetShowSWC());
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_HIDDEN);
    // While the skeleton is hidden, the trigger serves to show it again and the tool returns to
    // placing.
    Click(true, TRIGGER);
    EXPECT_TRUE(Skeleton().GetShowSWC());
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_PLACE);

    PlaceTipInProject(true, A);
    EXPECT_GE(Logic().GetHoveredNode(), 0);
    // The tip still rests on the node; the thumb on the touchpad alone must clear the hover.
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
    Frame();
    EXPECT_EQ(Logic().GetHoveredNode(), -1);
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
}

TEST_F(SWCToolTest, TraceCutFollowsTheControllerWhileOnAndStaysWhenTurnedOff)
{
    OctreeDriver& octree = *Project()->GetOctree();
    // Looks up the list and the current index on every call, so each use sees the plane as it is
    // at that moment.
    const auto current = [&]() { return octree.GetCutPlaneList()[size_t(octree.GetCutplaneIndex())]; };
    Action("swctool_cut", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("swcCutR"));
    PlaceTipInProject(true, A);
    // The plane is stored as a normal in xyz and an offset in w, so dot(normal, p) + w gives the
    // signed distance of p. For the tip at A that distance must be the tip's lead over the
    // controller, converted to project units.
    const glm::vec4 first = current();
    EXPECT_NE(first, glm::vec4(0.0f));
    // The plane passes through the controller: the tip lies 0.07 scene units in front of it.
    EXPECT_NEAR(glm::dot(glm::vec3(first), A) + first.w, 0.07f / Scale(), 0.01f / Scale());
    PlaceTipInProject(true, A + glm::vec3(Clear()));
    const glm::vec4 second = current();
    EXPECT_NE(second, first);
    // Switching off stops the following but leaves the plane where it was: moving the tip back to
    // A must not bring the first plane back.
    Action("swctool_cut", "", false);
    PlaceTipInProject(true, A);
    EXPECT_EQ(current(), second);
}

TEST_F(SWCToolTest, ShollRadiusIsTheNearestMultipleOfTheInterval)
{
    struct Case
    {
        float distance;
        int32_t interval;
        int32_t radius;
    };
    // The distance is divided by the interval, rounded and multiplied back: 26 / 10 = 2.6 gives
    // 30, 4 / 10 = 0.4 gives 0, and the half case 25 / 10 = 2.5 goes up to 30. An interval of zero
    // or less yields 0.
    const Case cases[] = {{26.0f, 10, 30}, {4.0f, 10, 0}, {26.0f, 0, 0}, {26.0f, -5, 0}, {25.0f, 10, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(SWCToolLogic::ShollRadius(c.distance, c.interval), c.radius) << c.distance << " " << c.interval;

    // Through the tool: the origin picked, the trigger dragged 26 units away.
    ConfigManager::SetIntVariable("shollRadiusInterval", 10);
    // Two nodes 40 units apart: the first serves as the origin of the measurement, and the drag to
    // 26 units ends short of the second.
    TriggerAt(A);
    TriggerAt(A + glm::vec3(40.0f, 0.0f, 0.0f));
    Action("sholl_analysis", "", true);
    ASSERT_EQ(Logic().GetMode(), Mode::MODE_SHOLL);
    PlaceTipInProject(true, A);
    // The trigger stays down from here to the end of the drag, and the radius is read after each
    // move. A drag of 4 units rounds down to 0, one of 26 up to 30.
    Press(true, TRIGGER);
    PlaceTipInProject(true, A + glm::vec3(4.0f, 0.0f, 0.0f));
    EXPECT_EQ(Skeleton().GetShollRadius(), 0.0f);
    PlaceTipInProject(true, A + glm::vec3(26.0f, 0.0f, 0.0f));
    EXPECT_EQ(Skeleton().GetShollRadius(), 30.0f);
    Release(true, TRIGGER);
}

TEST_F(SWCToolTest, SwcTypesAndTypeSelectionRefuseMalformedInput)
{
    struct Case
    {
        const char* types;
        int32_t first;
    };
    // The first type is the number before the first colon. An entry without a colon still counts
    // when it is a whole number, as in 7; text, a fraction or an empty list fall back to 0.
    const Case cases[] = {{"2:axon;3:dendrite", 2}, {"x:axon;3:dendrite", 0}, {"", 0}, {"7", 7}, {"1.5:a", 0}};
    for (const Case& c : cases)
    {
        ConfigManager::SetStringVariable("swcTypes", c.types);
        EXPECT_EQ(SWCToolLogic::FirstType(), c.first) << c.types;
    }
    // The loop above leaves a malformed list in the setting, so a valid one is restored before the
    // panel is filled from it.
    ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite");

    // Four types with the current type 2: the third row (axon) is selected.
    Logic().SetType(2);
    SelectTool(true, "SWCTool");
    auto* list = dynamic_cast<SB::RadioButton*>(Panel("swc_color_radio_button"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->m_optionCount, 4);
    EXPECT_EQ(list->m_selected, 2);
    // A row past the end, a negative one, text and an empty argument must each leave the current
    // type at 2.
    for (const char* argument : {"9", "-1", "abc", ""})
    {
        Action("select_swc_color", argument);
        EXPECT_EQ(Logic().GetType(), 2) << argument;
    }
    // In this list row n holds type n, so 3 means the same whether read as a row or as a type.
    Action("select_swc_color", "3");
    EXPECT_EQ(Logic().GetType(), 3);
    TriggerAt(A);
    EXPECT_EQ(Skeleton().GetGraph().vertices.front().type, 3);
}

TEST_F(SWCToolTest, AssistedTabShowsTheHelperRadiusAndARefreshEndsAssistanceAndLinking)
{
    SelectTool(true, "SWCTool");
    // The fraction is cut off, not rounded: 12.7 shows as 12 in both the label and the slider. The
    // radius is set before the tab opens because opening it fills the controls.
    Skeleton().SetHelperGraphRadius(12.7f);
    Action("assistedTab", "");
    EXPECT_EQ(dynamic_cast<SB::Label*>(Panel("knn_value"))->m_text, "12");
    EXPECT_EQ(dynamic_cast<SB::Slider*>(Panel("knn_slider"))->GetValue(), 12.0f);
    EXPECT_EQ(Menu().GetCurrentTab(), SWCToolMenuHandler::TAB_ASSISTED);
    SelectTool(true, "SWCTool");
    EXPECT_EQ(Menu().GetCurrentTab(), SWCToolMenuHandler::TAB_ASSISTED);

    // Both hands get a nonzero channel because the refresh has to reset both, even though only the
    // right hand's menu is refreshed.
    ConfigManager::SetIntVariable("assistedTracingCh.L", 3);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 2);
    Action("linker_type", "", true);
    // The helper graph is computed by a worker. The wait lets it finish, and the frame after it
    // gives the tool a chance to take up the result before the mode is checked.
    Logic().WaitForHelperGraph();
    Frame();
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_LINKING);
    Menu().RefreshMenu();
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 0);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_PLACE);
    EXPECT_FALSE(Logic().IsHelperGraphStarted());
}

TEST_F(SWCToolTest, RadiusWheelStepsClampsAndReadsOut)
{
    // Before any touch the step reads 1; the first touched frame derives 7 from the wheel's
    // starting angle.
    EXPECT_EQ(Scene().GetRadiusStep(), 1);
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
    Frame();
    EXPECT_EQ(Scene().GetRadiusStep(), 7);
    struct Case
    {
        int32_t set, step;
    };
    // Steps past the end are clamped, so 60 becomes 50, while values in range come back unchanged
    // after a frame.
    for (const Case& c : {Case{1, 1}, Case{60, 50}, Case{12, 12}})
    {
        Scene().SetRadiusStep(c.set);
        Frame();
        EXPECT_EQ(Scene().GetRadiusStep(), c.step) << c.set;
    }
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
    // Step 7 is 7 * 0.003 = 0.021 scene units; divided by the scale of 2 this is 0.0105, printed
    // with two decimals as 0.01.
    EXPECT_EQ(SWCToolScene::ReadOutText(7, 2.0f, 1.0f, "um"), "<c#555555ff><b>Radius:</b></c> 0.01 <b>um</b>");

    // A touch shorter than 0.3 s shows the read-out but the wheel does not follow the thumb.
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, 0.1f);
    Frame(0.1f);
    EXPECT_FALSE(Scene().IsWheelStarted());
    EXPECT_FALSE(Scene().GetReadOut().empty());
    // Three more frames of 0.1 s carry the same touch past the 0.3 s threshold, and only then does
    // the wheel start.
    Frames(3);
    EXPECT_TRUE(Scene().IsWheelStarted());
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
}

// --- Linking ----------------------------------------------------------------------------------

class SWCToolLinkingTest : public SWCToolTest
{
protected:
    // Counting points along x, 10 units apart, with a partner 1 unit above the first `pairs`.
    void AddPoints(int count, int pairs)
    {
        // Inserts count points in total: count - pairs on a grid six wide, plus one partner for
        // each of the first pairs. AddPoints(50, 3) gives 47 + 3 points. The number of pairs must
        // not exceed count - pairs, or some partners would never be inserted.
        CountingPointManager& points = *Project()->GetCountingPointManager();
        for (int i = 0; i < count - pairs; ++i)
        {
            glm::vec3 p(5.0f + 10.0f * float(i % 6), 5.0f + 10.0f * float(i / 6), 30.0f);
            points.InsertPoint(p, 0);
            if (i < pairs)
            {
                glm::vec3 q = p + glm::vec3(0.0f, 0.0f, 1.0f);
                points.InsertPoint(q, 1);
            }
        }
        // A radius of 2 joins partners 1 unit apart but not grid neighbours 10 units apart, so the
        // number of connections equals pairs.
        Skeleton().SetHelperGraphRadius(2.0f);
    }
    // Toggling starts the computation on a worker, the wait blocks until it is done, and the frame
    // lets the tool act on the result. Tests that need the finished graph go through here.
    void EnterLinking()
    {
        Logic().ToggleLinkingMode();
        Logic().WaitForHelperGraph();
        Frame();
    }
    // The false argument selects the helper graph instead of the skeleton. The tests rely on its
    // indices following the order in which the counting points were inserted.
    glm::vec3 HelperPosition(int64_t index) { return Skeleton().GetVertex(index, false).position; }
};

TEST_F(SWCToolLinkingTest, CompletionMessageOncePulseAndProgressBarGone)
{
    AddPoints(50, 3);
    const size_t before = PulsesOf(true, 1.0f);
    EnterLinking();
    // Extra frames after completion would expose a pulse repeated on every frame; the difference
    // from the earlier count must stay at one.
    Frames(2);
    EXPECT_EQ(m_core->GetHUD()->GetLastMessageText(), "Calculation complete. Found 3 connections between 50 nodes.");
    EXPECT_EQ(PulsesOf(true, 1.0f) - before, 1u);
    EXPECT_FALSE(m_core->GetHUD()->IsProgressVisible());
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_LINKING);
}

// Five points 10 units apart under a radius of 2 give a graph without edges, a result that must
// end the progress display just as a successful one does.
TEST_F(SWCToolLinkingTest, NoConnectionHidesTheProgressBar)
{
    AddPoints(5, 0);
    EnterLinking();
    Frame();
    EXPECT_FALSE(m_core->GetHUD()->IsProgressVisible());
}

TEST_F(SWCToolLinkingTest, PickAppendCommitAndUndo)
{
    // A chain of helper nodes 1 unit apart: every neighbour pair linked.
    CountingPointManager& points = *Project()->GetCountingPointManager();
    // Nodes sit at x = 10 to 21. With a radius of 1.5 a node reaches its neighbour at distance 1
    // but not the next one at 2, so a path from 0 to 10 has to visit every node between.
    for (int i = 0; i < 12; ++i)
    {
        glm::vec3 p(10.0f + float(i), 20.0f, 20.0f);
        points.InsertPoint(p, 0);
    }
    Skeleton().SetHelperGraphRadius(1.5f);
    EnterLinking();
    const int64_t a = 0, b = 5, c = 10;
    PlaceTipInProject(true, HelperPosition(a));
    Click(true, TRIGGER);
    ASSERT_EQ(Logic().GetMode(), Mode::MODE_LINKING_TRACE);
    EXPECT_EQ(Logic().GetStartNode(), a);
    for (int64_t goal : {b, c})
    {
        PlaceTipInProject(true, HelperPosition(goal));
        Click(true, TRIGGER);
    }
    // The selection lists only the picked nodes; the nodes passed on the way belong to the
    // temporary trace.
    EXPECT_EQ(Logic().GetLinkingSelection(), (std::vector<int64_t>{a, b, c}));
    EXPECT_FALSE(Skeleton().IsTempTraceEmpty());

    // The grip commits the trace in progress; releasing it goes back to picking a start.
    {
        SWCToolLogic& logic = Logic();
        const size_t nodes = Skeleton().GetGraph().vertices.size();
        Press(true, GRIP);
        Frame();
        EXPECT_EQ(logic.GetMode(), Mode::MODE_DELETE);
        EXPECT_TRUE(Skeleton().IsTempTraceEmpty());
        EXPECT_GT(Skeleton().GetGraph().vertices.size(), nodes);
        // The tip leaves the chain before the grip is released, so the mode that follows does not
        // depend on a node under it.
        PlaceTipInProject(true, glm::vec3(-25.0f));
        Release(true, GRIP);
        Frame();
        EXPECT_EQ(logic.GetMode(), Mode::MODE_LINKING);
        // The loop walks a copy because deleting changes the list it came from. Emptying the
        // skeleton here also keeps this first commit out of the vertex count at the end of the
        // test.
        for (const SWCP::Vertex& v : std::vector<SWCP::Vertex>(Skeleton().GetGraph().vertices))
            Skeleton().DeletePoint(v.id);
        for (int64_t pick : {a, b, c})
        {
            PlaceTipInProject(true, HelperPosition(pick));
            Click(true, TRIGGER);
        }
    }
    // Two undos: back to the start alone and mode 8.
    Logic().UndoTraceStep();
    // Each undo drops the last picked goal. The first removes c and the trace goes on; the second
    // removes b, and with no goal left the tool returns to choosing a start.
    EXPECT_EQ(Logic().GetLinkingSelection(), (std::vector<int64_t>{a, b}));
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_LINKING_TRACE);
    Logic().UndoTraceStep();
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_LINKING);

    // A, B, C, A commits the trace as skeleton nodes.
    for (int64_t pick : {a, b, c})
    {
        PlaceTipInProject(true, HelperPosition(pick));
        Click(true, TRIGGER);
    }
    // Picking the start again closes the trace and commits it, leaving the temporary trace empty.
    PlaceTipInProject(true, HelperPosition(a));
    Click(true, TRIGGER);
    EXPECT_EQ(Logic().GetMode(), Mode::MODE_LINKING);
    EXPECT_TRUE(Skeleton().IsTempTraceEmpty());
    // The parts 0 to 5 and 5 to 10 have six nodes each and share node 5: 6 + 6 - 1 = 11, so the
    // shared node must be stored once.
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 11u);
}

TEST_F(SWCToolLinkingTest, UnreachableGoalShowsPathNotFoundUnlessLinkingDirectly)
{
    CountingPointManager& points = *Project()->GetCountingPointManager();
    // The first two points are 1 unit apart and get linked; the third is 29 units from the nearest
    // one, far beyond the radius of 1.5, so no path in the graph leads to it.
    for (const glm::vec3& p : {glm::vec3(10, 20, 20), glm::vec3(11, 20, 20), glm::vec3(40, 20, 20)})
    {
        glm::vec3 q = p;
        points.InsertPoint(q, 0);
    }
    Skeleton().SetHelperGraphRadius(1.5f);
    EnterLinking();
    PlaceTipInProject(true, HelperPosition(0));
    Click(true, TRIGGER);
    for (bool direct : {false, true})
    {
        SCOPED_TRACE(direct ? "direct" : "graph");
        Skeleton().SetIsDirectLinkingEnabled(direct);
        // The tip first moves away so that arriving at the goal is a new hover in both passes.
        // Without this the second pass would begin with the tip already on the goal.
        PlaceTipInProject(true, glm::vec3(25, 35, 20));
        PlaceTipInProject(true, HelperPosition(2));
        // The search runs asynchronously, so its outcome is read only after the wait. Direct
        // linking needs no path through the graph and therefore must not report a missing one.
        Logic().WaitForSearches();
        EXPECT_EQ(Logic().GetPathNotFound(), !direct);
        Frame();
        if (!direct)
        {
            EXPECT_EQ(m_core->GetHUD()->GetLastMessageText(), "Path not found");
        }
    }
}

TEST_F(SWCToolLinkingTest, ToolDestroyedAndProjectClosedWhileTheGraphIsComputed)
{
    CountingPointManager& points = *Project()->GetCountingPointManager();
    // Fills layers of 40 * 40 = 1600 points at unit spacing, 12.5 layers in all. The radius of 1.5
    // also links diagonal neighbours at about 1.41, which makes the graph large enough to keep the
    // worker occupied.
    for (int i = 0; i < 20000; ++i)
    {
        glm::vec3 p(float(i % 40), float((i / 40) % 40), float(i / 1600));
        points.InsertPoint(p, 0);
    }
    Skeleton().SetHelperGraphRadius(1.5f);
    Logic().ToggleLinkingMode();
    // Neither waits for the worker to get far: the project goes first, then the tools.
    m_core->SetProject(nullptr);
    Frame();
    // The state machine gives up its toolchain before the object is destroyed, so it is not left
    // holding a dangling pointer.
    m_core->GetMenuStateMachine()->SetToolchain(nullptr);
    m_toolchain.reset();
    // There is no value to compare: the test passes by getting here without a crash or a hang.
    SUCCEED();
}

} // namespace

namespace
{

// Adds a volume with its blocks loaded and drawn through a plain grey ramp, so that assisted
// placement has an image to read. The set-up fails if loading does not settle, which keeps the
// tests from estimating on an incomplete volume.
class SWCToolAssistedTest : public SWCToolTest
{
protected:
    void SetUp() override
    {
        SWCToolTest::SetUp();
        // A skip inside the base set-up only returns from that function, so it is checked here
        // before the project is used.
        if (IsSkipped())
            return;
        OctreeTest::UseDriverSettings();
        VoxelProject* project = Reopen();
        RenderSchemes& schemes = *project->GetRenderSchemes();
        *schemes.GetTransferFunction() =
            TransferFunction({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
        schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
        project->LoadFirstFrame();
        // Stream the volume's blocks in by drawing it until its frame is complete.
        SB::FBO view;
        ASSERT_EQ(view.Init(64, 64, true, false, true, false), 0);
        SB::Camera camera;
        const glm::vec3 eye(0.0f, -2.2f, 1.2f);
        OctreeTest::AimCamera(camera, eye, glm::vec3(0.0f, 0.0f, 1.2f), 45.0f, 64);
        // The octree is given the camera's own eye point as head position, so both work from the
        // same viewpoint.
        project->GetOctree()->SetUseFakeHeadPosition(true);
        project->GetOctree()->SetFakeHeadPosition(eye);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Counts idle frames in a row; a busy frame sets it back to zero. Three are required,
        // because a single idle frame may fall between two batches of work.
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
        {
            project->Update(0.0f);
            view.Bind();
            glViewport(0, 0, 64, 64);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            project->OnNonUIRender(view.GetDepthTexture()->GetName(), false, &camera);
            project->ResetDataSliceRenderer();
            quiet = project->IsBusy() ? 0 : quiet + 1;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The loop also ends when the 60 s run out, so this check tells a finished load from a
        // timeout.
        ASSERT_FALSE(project->IsBusy());
    }
    // The sphere around voxel (16, 16, 16) of the 64^3 volume, whose project coordinates are
    // centred on the volume.
    const glm::vec3 m_sphere{16.5f - 32.0f, 16.5f - 32.0f, 16.5f - 32.0f};
    // Sets a patch 40 voxels wide and returns the tip that puts the patch's centre 3 voxels
    // across from the sphere's centre. The patch size is taken along the controller's axes in
    // project coordinates (as the tool takes them), which carry the scene's scale.
    glm::vec3 TipBeforeSphere()
    {
        // The translation is cleared because only the controller's axes matter here. The columns
        // of C are those axes in project coordinates, and their length is the number of project
        // units per unit of the controller's space.
        glm::mat4 pose = Tool(true)->m_controller->GetPose();
        pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        const glm::mat4 C = Project()->GetTransformation()->GetInverseTransform() *
                            m_core->GetVRWorldTransform()->TransformMatrix(pose);
        // E is the length that spans 40 voxels. If a column of C is 100 long, E is 0.4, the
        // setting becomes 0.8, and the tip is put 0.2 * 100 = 20 voxels back along the
        // controller's z axis.
        const float E = 40.0f / glm::length(glm::vec3(C[0]));
        ConfigManager::SetFloatVariable("patchSizeR", 2.0f * E);
        return m_sphere + glm::normalize(glm::vec3(C[0])) * 3.0f + (E / 2.0f) * glm::vec3(C[2]);
    }
};

// A structure drawn saturated still gives its centre; the node takes the wheel's radius.
TEST_F(SWCToolAssistedTest, SaturatedStructureKeepsTheCentreAndTheWheelsRadius)
{
    // Every value above the ground drawn white: the sphere reads 255 and has no ring level.
    RenderSchemes& schemes = *Project()->GetRenderSchemes();
    *schemes.GetTransferFunction() = TransferFunction(
        {{0.0f, glm::vec3(0.0f)}, {0.02f, glm::vec3(0.0f)}, {0.03f, glm::vec3(1.0f)}, {1.0f, glm::vec3(1.0f)}},
        {{0.0f, 0.0f}, {0.02f, 0.0f}, {0.03f, 1.0f}, {1.0f, 1.0f}});
    schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    const glm::vec3 sphere = m_sphere;
    ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
    const glm::vec3 tip = TipBeforeSphere();
    PlaceTipInProject(true, tip);
    Frame();
    // The patch's centre lies 3 voxels from the sphere's, so a bound of 1.5 cannot be met by
    // simply taking the middle of the patch.
    EXPECT_LT(glm::distance(Logic().GetAssistedPosition(), sphere), 1.5f);
    // Without a ring level the estimate has no finite radius, and the wheel's step times the step
    // size stands in for it.
    EXPECT_FLOAT_EQ(Logic().GetRadius(), float(Scene().GetRadiusStep()) * SWCToolLogic::RADIUS_STEP);
    const size_t before = Skeleton().GetGraph().vertices.size();
    Click(true, TRIGGER);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), before + 1);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
}

// The patch rendered in front of the pointer, read back and estimated: the node goes to the
// centre of the bright sphere in the patch, and a channel of 0 gives the tip back.
TEST_F(SWCToolAssistedTest, NodeSnapsToTheBrightStructureInThePatch)
{
    const glm::vec3 sphere = m_sphere;
    const glm::vec3 tip = TipBeforeSphere();
    // Channel 1 reads red, and so does the out-of-range 7, so both must snap to the sphere in the
    // same way.
    for (int channel : {1, 7})
    {
        SCOPED_TRACE(channel);
        ConfigManager::SetIntVariable("assistedTracingCh.R", channel);
        PlaceTipInProject(true, tip);
        Frame();
        EXPECT_LT(glm::distance(Logic().GetAssistedPosition(), sphere), 1.5f);
        EXPECT_TRUE(std::isfinite(Logic().GetRadius()));
        // The structure's own radius, not the wheel's.
        EXPECT_NE(Logic().GetRadius(), float(Scene().GetRadiusStep()) * SWCToolLogic::RADIUS_STEP);
        Click(true, TRIGGER);
        const SWCP::Vertex& placed = Skeleton().GetGraph().vertices.back();
        EXPECT_LT(glm::distance(glm::vec3(float(placed.x), float(placed.y), float(placed.z)), sphere), 1.5f);
        // Ending the segment and going back to place mode gives the second channel the same
        // starting state, without a current node to extend from.
        Logic().FinishSegment();
        Logic().SetMode(Mode::MODE_PLACE);
    }
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    // With assistance off the node must land at the raw tip. That is about 20 voxels from the
    // sphere, so the tolerance of 0.1 clearly separates it from a snapped position.
    PlaceTipInProject(true, tip + glm::vec3(0.0f, 0.0f, 0.5f));
    Click(true, TRIGGER);
    const SWCP::Vertex& placed = Skeleton().GetGraph().vertices.back();
    EXPECT_LT(glm::distance(glm::vec3(float(placed.x), float(placed.y), float(placed.z)), tip + glm::vec3(0, 0, 0.5f)),
              0.1f);
}

// The mapping is a static function, so this runs without the engine fixture. Channels 1 to 4 give
// red, green, blue and alpha; other values, negative ones included, fall back to red.
TEST(SWCToolChannelTest, ChannelSettingPicksTheComponentRead)
{
    struct Case
    {
        int32_t channel;
        uint32_t format;
    };
    for (const Case& c :
         {Case{1, GL_RED}, Case{2, GL_GREEN}, Case{3, GL_BLUE}, Case{4, GL_ALPHA}, Case{7, GL_RED}, Case{-2, GL_RED}})
        EXPECT_EQ(SWCToolLogic::ChannelFormat(c.channel), c.format) << c.channel;
}

} // namespace
