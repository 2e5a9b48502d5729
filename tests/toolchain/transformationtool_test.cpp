// The transformation tool in an engine core, worked through the scripted VR device: one hand
// moves and turns a project rigidly, two hands scale and turn it about their midpoint (both
// press orders), releasing either hand leaves no jump, coinciding hands never break the
// placement, one project per hand, the project lock, the box faces, the haptic ticks; point
// pairs between the attached and the main project (confirm, refusals, the list's limit, hover
// and dragging); the radial menu's actions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "hud/hud.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"

namespace
{

using Command = SB::VR::VRScriptCommand;
constexpr int TRANSFORM_GRIP = 4; // the trigger: a short grip would switch tools
// The same button as TRANSFORM_GRIP. Which of the two happens depends on the tool's mode: a press
// grabs a project, or places a point in MODE_PROJECT_PAIRS.
constexpr int TRIGGER = 4;

// The tolerance applies to the distance between the points, not to each axis. A NaN in either
// point also fails, because a comparison with NaN is false.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const std::string& what)
{
    EXPECT_NEAR(glm::distance(actual, expected), 0.0f, tolerance)
        << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ") expected (" << expected.x << ", "
        << expected.y << ", " << expected.z << ")";
}

// The base fixture provides the core, the scripted device and the toolchain. The tests here set
// hand poses and buttons on the device, run frames so that the tool acts on them, and compare
// where points of a project end up in the scene.
class TransformationToolTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        LvTest::ToolchainEngineTest::SetUp();
        ConfigManager::m_variables.SetBoolVariable("showBoundingBox", true);
        m_main = AddProject(false);
        ArriveHands();
        // No grab yet: the hands rest far apart.
        PlaceTip(true, glm::vec3(0.1f, 0.0f, 1.2f));
        PlaceTip(false, glm::vec3(-0.1f, 0.0f, 1.2f));
        Frame();
    }

    VoxelProject* AddProject(bool attached)
    {
        auto* project = new VoxelProject(m_core.get(), attached);
        project->Init();
        if (attached)
            m_core->SetAttachedProject(project);
        else
            m_core->SetProject(project);
        project->ResetPositionInRoom();
        return project;
    }

    SB::VR::IControllerPtr Hand(bool right) const { return m_device->GetHand(right); }
    // Looked up anew on every call, so it follows a change of the hand's tool. The result is null
    // when the hand has no tool or the tool lacks the component.
    TransformationTool* Tool(bool right)
    {
        const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(Hand(right));
        return tool != nullptr ? tool->GetComponent<TransformationTool>() : nullptr;
    }

    const SB::VRWorldTransform& World() const { return *m_core->GetVRWorldTransform(); }
    // The controller's position and orientation in the scene.
    glm::vec3 Position(bool right) const { return World().TransformPoint(Hand(right)->GetPosition()); }
    glm::mat3 Orientation(bool right) const { return glm::mat3(World().TransformMatrix(Hand(right)->GetPose())); }
    // The hand posed so that its pointer tip (0.07 behind the controller's third axis) is at
    // tip in the scene, turned by yawDegrees about the vertical.
    void PlaceTip(bool right, const glm::vec3& tip, float yawDegrees = 0.0f)
    {
        const glm::quat orientation = glm::angleAxis(glm::radians(yawDegrees), glm::vec3(0.0f, 1.0f, 0.0f));
        // Sets only the orientation for now. Orientation on the next line reads it back from the
        // device, and the position cannot be worked out before the hand is turned.
        m_device->SetHandPose(right, glm::vec3(0.0f), orientation);
        // Tip subtracts 0.07 of the third axis, so the controller goes that much the other way:
        // with an axis of (0, 0, 1), a tip at z = 1.2 needs the controller at z = 1.27. The
        // inverse transform then leaves the scene for the controller's own space.
        const glm::vec3 position = World().InverseTransformPoint(tip + 0.07f * Orientation(right)[2]);
        // The device takes poses in script space, before TrackingToScene is applied, so the
        // position is passed through its inverse. The w of 1 makes the translation count.
        const glm::vec3 script = glm::vec3(glm::inverse(SB::VR::TrackingToScene()) * glm::vec4(position, 1.0f));
        m_device->SetHandPose(right, script, orientation);
    }
    glm::vec3 Tip(bool right) const { return Position(right) - 0.07f * Orientation(right)[2]; }
    // Runs a frame after the change, so the tool has handled the button on return. Two calls are
    // two frames, which makes the order of presses real.
    void Button(bool right, int button, int action)
    {
        m_device->SetButton(right, button, action);
        Frame();
    }
    // A scene point carried along with the project from now on.
    glm::vec3 Glue(BaseProject& project, const glm::vec3& scene)
    {
        // The result is in the project's own coordinates, so it stays the same while the project
        // moves. Take it before the move and pass it to Where afterwards.
        return project.GetTransformation()->WorldToLocal(scene);
    }
    glm::vec3 Where(BaseProject& project, const glm::vec3& local)
    {
        return project.GetTransformation()->LocalToWorld(local);
    }
    // Both tips beside m, half apart along x, then both hands grab (first the given one).
    void GrabWithBoth(const glm::vec3& m, float half, bool rightFirst = true)
    {
        PlaceTip(true, m + glm::vec3(half, 0.0f, 0.0f));
        PlaceTip(false, m - glm::vec3(half, 0.0f, 0.0f));
        // The hands must be in place one frame before the presses, or the move to the start would
        // be part of the grab.
        Frame();
        Button(rightFirst, TRANSFORM_GRIP, Command::PRESS);
        Button(!rightFirst, TRANSFORM_GRIP, Command::PRESS);
    }
    // Both tips at m plus and minus half, for two frames.
    void MoveBoth(const glm::vec3& m, const glm::vec3& half)
    {
        PlaceTip(true, m + half);
        PlaceTip(false, m - half);
        Frame();
        Frame();
    }
    // Counts over the whole log, which keeps pulses from earlier in the test, so callers compare
    // the counts before and after a step.
    int Pulses(bool right, int microseconds) const
    {
        int count = 0;
        for (const ScriptedDevice::HapticPulse& pulse : m_device->GetHapticLog())
            count += pulse.rightHand == right && pulse.microseconds == microseconds ? 1 : 0;
        return count;
    }

    VoxelProject* m_main = nullptr;
};

TEST_F(TransformationToolTest, OneHandMovesAndTurnsTheProjectRigidly)
{
    ASSERT_NE(Tool(true), nullptr) << "the default tool holds the transformation tool";
    const glm::vec3 c0 = Position(true);
    const glm::mat3 r0 = Orientation(true);
    const glm::vec3 x0 = Tip(true) + glm::vec3(0.05f, 0.02f, -0.03f);
    const glm::vec3 local = Glue(*m_main, x0);
    Button(true, TRANSFORM_GRIP, Command::PRESS);
    EXPECT_EQ(Tool(true)->GetGrabTarget(), TransformationTool::GRAB_MAIN);
    PlaceTip(true, glm::vec3(0.25f, -0.1f, 1.3f), 30.0f);
    Frame();
    const glm::vec3 c1 = Position(true);
    // For the rotation r0 the transpose is the inverse, so the check below takes the offset at the
    // grab into the hand's own frame and turns it out again with the new orientation.
    const glm::mat3 r1 = Orientation(true);
    // The glued point keeps its place relative to the controller.
    ExpectNear(Where(*m_main, local), c1 + r1 * glm::transpose(r0) * (x0 - c0), 1e-4f, "glued point");
    EXPECT_NEAR(m_main->GetTransformation()->GetScale(), 0.5f, 1e-5f) << "one hand never scales";
    EXPECT_TRUE(m_main->GetTransformationChanged());
    Button(true, TRANSFORM_GRIP, Command::RELEASE);
    EXPECT_EQ(Tool(true)->GetGrabTarget(), TransformationTool::GRAB_NOTHING);
}

TEST_F(TransformationToolTest, TwoHandsScaleAndTurnAboutTheirMidpointInEitherPressOrder)
{
    // The scale sets the length of the hand vectors in the project's frame: 2 * 0.25 / 0.5 = 1 for
    // the unit rows, 2 * 0.25 / 0.125 = 4 for the long ones, where 4 * 4 gives the 16.
    const struct
    {
        const char* name;
        bool rightFirst;
        float objectScale;
        float startHalf, endHalf;
        float turnDegrees;
    } cases[] = {
        {"apart twice, right first", true, 0.5f, 0.1f, 0.2f, 0.0f},
        {"apart twice, left first", false, 0.5f, 0.1f, 0.2f, 0.0f},
        // |u| |v| = 1: the hand vectors, in the project's frame (scale 0.5), are one unit long.
        {"turned, unit vectors, right first", true, 0.5f, 0.25f, 0.25f, 60.0f},
        {"turned, unit vectors, left first", false, 0.5f, 0.25f, 0.25f, 60.0f},
        // |u| |v| = 16.
        {"turned, long vectors", true, 0.125f, 0.25f, 0.25f, 60.0f},
        {"together and turned back", false, 0.5f, 0.2f, 0.1f, -45.0f},
    };
    const glm::vec3 m(0.0f, 0.05f, 1.25f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the placement left by the case before. The scale is set after it, because u and v
        // below are computed from that scale.
        m_main->ResetPositionInRoom();
        m_main->GetTransformation()->SetUniformScale(c.objectScale);
        const glm::vec3 x0 = m + glm::vec3(0.04f, -0.03f, 0.02f);
        const glm::vec3 local = Glue(*m_main, x0);
        GrabWithBoth(m, c.startHalf, c.rightFirst);
        const float a = glm::radians(c.turnDegrees);
        MoveBoth(m, c.endHalf * glm::vec3(std::cos(a), std::sin(a), 0.0f));
        // The quaternion normalise(1 + u.v, u x v) halved: for unit hand vectors half the turn,
        // for long ones nearly all of it (k = |u| |v|).
        const float u = 2.0f * c.startHalf / c.objectScale;
        // Divided by the scale at the grab, not by the one the project has after the move: both
        // hand vectors are measured in the frame the project had when the second hand closed.
        const float v = 2.0f * c.endHalf / c.objectScale;
        const float k = u * v;
        // For unit vectors at 60 degrees this is atan2(0.866, 1.5), or 30 degrees. With k = 16 it
        // is atan2(13.86, 9), about 57 degrees.
        const float expected = std::atan2(k * std::sin(a), 1.0f + k * std::cos(a));
        const float factor = c.endHalf / c.startHalf;
        const glm::mat3 turn(glm::rotate(glm::mat4(1.0f), expected, glm::vec3(0.0f, 0.0f, 1.0f)));
        ExpectNear(Where(*m_main, local), m + factor * (turn * (x0 - m)), 2e-4f, "glued point");
        EXPECT_NEAR(m_main->GetTransformation()->GetScale(), c.objectScale * factor, 1e-4f);
        ExpectNear(Where(*m_main, Glue(*m_main, m)), m, 1e-5f, "the midpoint stays");
        Button(true, TRANSFORM_GRIP, Command::RELEASE);
        Button(false, TRANSFORM_GRIP, Command::RELEASE);
    }
    EXPECT_NEAR(std::atan2(std::sin(glm::radians(60.0f)), 1.0f + std::cos(glm::radians(60.0f))), glm::radians(30.0f),
                1e-6f)
        << "unit vectors turn by half the angle";
}

TEST_F(TransformationToolTest, ReleasingEitherHandFirstLeavesNoJump)
{
    for (const bool releaseRight : {true, false})
    {
        SCOPED_TRACE(releaseRight ? "right released first" : "left released first");
        m_main->ResetPositionInRoom();
        const glm::vec3 m(0.0f, 0.0f, 1.2f);
        GrabWithBoth(m, 0.1f);
        MoveBoth(m, glm::vec3(0.2f, 0.0f, 0.0f));
        // Taken while both hands hold still, so any later difference comes from the release and
        // not from movement.
        const glm::mat4 before = m_main->GetTransformation()->GetLocalTransform();
        Button(releaseRight, TRANSFORM_GRIP, Command::RELEASE);
        // One more frame, so that the remaining hand has acted on its own at least once. Going on
        // from references taken for two hands would show here as a jump.
        Frame();
        const glm::mat4 after = m_main->GetTransformation()->GetLocalTransform();
        for (int i = 0; i < 4; ++i)
            ExpectNear(glm::vec3(after[i]), glm::vec3(before[i]), 1e-5f, "column " + std::to_string(i));
        // The other hand carries on rigidly from there.
        const bool holder = !releaseRight;
        const glm::vec3 start = Tip(holder);
        const glm::vec3 local = Glue(*m_main, start);
        PlaceTip(holder, start + glm::vec3(0.03f, 0.04f, -0.02f));
        Frame();
        ExpectNear(Where(*m_main, local), start + glm::vec3(0.03f, 0.04f, -0.02f), 1e-4f, "carried on");
        Button(holder, TRANSFORM_GRIP, Command::RELEASE);
    }
}

TEST_F(TransformationToolTest, CoincidingHandsKeepTheLastFiniteScale)
{
    const glm::vec3 m(0.0f, 0.0f, 1.2f);
    // With a half distance of 0 both tips are at the same point, so the ratio of the distances has
    // a zero divisor. The hands then move 0.4 apart, and the scale still has to be 0.5 and every
    // matrix entry finite.
    GrabWithBoth(m, 0.0f);
    MoveBoth(m, glm::vec3(0.2f, 0.0f, 0.0f));
    const glm::mat4 placement = m_main->GetTransformation()->GetLocalTransform();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(std::isfinite(placement[i][j]));
    EXPECT_NEAR(m_main->GetTransformation()->GetScale(), 0.5f, 1e-5f);
}

TEST_F(TransformationToolTest, EachHandHoldsItsOwnProjectUnlessLocked)
{
    VoxelProject* attached = AddProject(true);
    const glm::vec3 mainCentre = Where(*m_main, glm::vec3(0.0f));
    const glm::vec3 attachedCentre = Where(*attached, glm::vec3(0.0f));
    // A box reaches from -1 to 1 in local units, so at scale 0.5 its corners are about 0.87 from
    // its centre. Centres more than 1 apart are each outside the other's box, and either hand
    // points into one project only.
    ASSERT_GT(glm::distance(mainCentre, attachedCentre), 1.0f) << "the attached project stands beside the main one";
    PlaceTip(true, mainCentre);
    PlaceTip(false, attachedCentre);
    Frame();
    const glm::vec3 mainLocal = Glue(*m_main, mainCentre);
    const glm::vec3 attachedLocal = Glue(*attached, attachedCentre);
    Button(true, TRANSFORM_GRIP, Command::PRESS);
    Button(false, TRANSFORM_GRIP, Command::PRESS);
    EXPECT_EQ(Tool(true)->GetGrabTarget(), TransformationTool::GRAB_MAIN);
    EXPECT_EQ(Tool(false)->GetGrabTarget(), TransformationTool::GRAB_ATTACHED);
    const glm::vec3 dr(0.05f, 0.0f, 0.02f), dl(-0.03f, 0.04f, 0.0f);
    PlaceTip(true, mainCentre + dr);
    PlaceTip(false, attachedCentre + dl);
    Frame();
    Frame();
    ExpectNear(Where(*m_main, mainLocal), mainCentre + dr, 1e-4f, "main follows the right hand");
    ExpectNear(Where(*attached, attachedLocal), attachedCentre + dl, 1e-4f, "attached follows the left hand");
    Button(true, TRANSFORM_GRIP, Command::RELEASE);
    Button(false, TRANSFORM_GRIP, Command::RELEASE);

    // Locked: pointing into one project still takes both.
    TransformationTool::SetProjectLock(true);
    const glm::vec3 mainNow = Where(*m_main, mainLocal);
    const glm::vec3 attachedNow = Where(*attached, attachedLocal);
    PlaceTip(true, mainNow);
    Frame();
    Button(true, TRANSFORM_GRIP, Command::PRESS);
    EXPECT_EQ(Tool(true)->GetGrabTarget(), TransformationTool::GRAB_BOTH);
    // Only the right hand moves, and it is outside the attached project's box, yet that project
    // still has to shift by dr.
    PlaceTip(true, mainNow + dr);
    Frame();
    ExpectNear(Where(*m_main, mainLocal), mainNow + dr, 1e-4f, "locked main");
    ExpectNear(Where(*attached, attachedLocal), attachedNow + dr, 1e-4f, "locked attached moves alike");
    Button(true, TRANSFORM_GRIP, Command::RELEASE);
    // The lock is static and outlives this fixture, so it has to be off again before another test
    // grabs.
    TransformationTool::SetProjectLock(false);
}

TEST_F(TransformationToolTest, ABoxFaceCountsAsOutside)
{
    ITransformation& t = *m_main->GetTransformation();
    // The limit is strict on both sides: 0.999 is inside, 1 and -1 are outside. One coordinate at
    // the limit is enough, whatever the other two are.
    const struct
    {
        glm::vec3 local;
        bool inside;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f}, true},    {{0.999f, 0.0f, 0.0f}, true},   {{1.0f, 0.0f, 0.0f}, false},
        {{0.0f, -1.0f, 0.0f}, false}, {{0.0f, 0.0f, 1.001f}, false}, {{-0.5f, 0.5f, -0.999f}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransformationTool::IsPointInProjectBox(t.LocalToWorld(c.local), t, 0.0f), c.inside)
            << c.local.x << " " << c.local.y << " " << c.local.z;
}

TEST_F(TransformationToolTest, AGrabTicksOncePerFiveCentimetres)
{
    const glm::vec3 start(0.0f, 0.0f, 1.2f);
    PlaceTip(true, start);
    Frame();
    const int before = Pulses(true, 500);
    Button(true, TRANSFORM_GRIP, Command::PRESS);
    Frame(); // the first tick, where the grab began
    // Steps of 0.049 stay just under the limit, so no single step ticks. The distance is measured
    // from the last tick: at k = 1 it is 0.049 and nothing happens, at k = 2 it is 0.098 and the
    // second tick comes.
    for (int k = 1; k <= 6; ++k)
    {
        PlaceTip(true, start + glm::vec3(0.049f * float(k), 0.0f, 0.0f));
        Frame();
    }
    // Ticks at 0, 0.098, 0.196 and 0.294: each more than 0.05 from the one before.
    EXPECT_EQ(Pulses(true, 500) - before, 4);
    Button(true, TRANSFORM_GRIP, Command::RELEASE);
}

class PointPairTest : public TransformationToolTest
{
protected:
    void SetUp() override
    {
        TransformationToolTest::SetUp();
        m_attached = AddProject(true);
        Tool(true)->SetMode(TransformationTool::MODE_PROJECT_PAIRS);
    }
    // One trigger press of the right hand with its tip at the point.
    void PlaceAt(const glm::vec3& scene)
    {
        // The handlers below are called directly, without a frame, and work from the pose just
        // set. The press is followed by its release, so the next call starts from a released
        // trigger.
        PlaceTip(true, scene);
        Tool(true)->OnButtonPress(Hand(true), Hand(false), TRIGGER);
        Tool(true)->OnButtonUnpress(Hand(true), Hand(false), TRIGGER);
    }

    VoxelProject* m_attached = nullptr;
};

TEST_F(PointPairTest, FourPairsMoveTheAttachedProjectOntoTheMainOne)
{
    // The second points are the first ones turned a quarter about z, scaled 0.8 and shifted.
    const glm::mat4 truth = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, -0.2f, 0.05f)) *
                            glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(0.8f));
    // Read from the right, truth scales, turns and then shifts. The first point (1.3, 0.1, 1.0)
    // becomes (1.04, 0.08, 0.8), then (-0.08, 1.04, 0.8), and its partner is (0.02, 0.84, 0.85).
    const glm::vec3 firsts[] = {{1.3f, 0.1f, 1.0f}, {1.6f, 0.2f, 1.1f}, {1.4f, -0.2f, 1.4f}, {1.5f, 0.3f, 1.3f}};
    std::vector<glm::vec3> locals;
    for (const glm::vec3& p : firsts)
    {
        PlaceAt(p);
        // Kept in the attached project's coordinates: the confirm moves that project, and these
        // are then mapped out again to see whether they land on the second points.
        locals.push_back(Glue(*m_attached, p));
        PlaceAt(glm::vec3(truth * glm::vec4(p, 1.0f)));
    }
    // Eight placements fill four pairs, and a fifth, empty entry is open for the next first point.
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 5u);
    EXPECT_TRUE(Tool(true)->ConfirmPointPairs());
    EXPECT_EQ(Tool(true)->GetMode(), TransformationTool::MODE_TRANSFORM);
    EXPECT_FALSE(Tool(true)->GetTool()->m_pointSet);
    for (size_t i = 0; i < locals.size(); ++i)
        ExpectNear(Where(*m_attached, locals[i]), glm::vec3(truth * glm::vec4(firsts[i], 1.0f)), 1e-3f,
                   "pair " + std::to_string(i));
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 4u) << "the open pair is gone, the pairs stay";
    EXPECT_TRUE(m_attached->GetTransformationChanged());
}

TEST_F(PointPairTest, RefusedConfirmsPulseAndChangeNothing)
{
    const glm::vec3 points[] = {{1.3f, 0.1f, 1.0f}, {1.6f, 0.2f, 1.1f}, {1.4f, -0.2f, 1.4f},
                                {1.5f, 0.3f, 1.3f}, {1.2f, 0.0f, 1.2f}, {1.35f, 0.15f, 1.05f}};
    // Each row breaks one condition. Three full pairs are too few, and the half pair does not
    // count. First points on one line leave the turn about that line undetermined. Second points
    // that coincide give neither a size nor a direction.
    const struct
    {
        const char* name;
        // Placements in order (first, second, first...).
        std::vector<glm::vec3> placements;
    } cases[] = {
        {"three pairs and a half", {points[0], points[1], points[2], points[3], points[4], points[5], points[1]}},
        {"collinear first points",
         {glm::vec3(1.1f, 0, 1), points[0], glm::vec3(1.2f, 0, 1), points[1], glm::vec3(1.3f, 0, 1), points[2],
          glm::vec3(1.4f, 0, 1), points[3]}},
        {"coinciding second points", {points[0], points[4], points[1], points[4], points[2], points[4], points[3], points[4]}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The list is static and a refused confirm leaves it as it is, so the pairs of the
        // previous case have to be cleared here.
        TransformationTool::ClearPointPairs();
        Tool(true)->SetMode(TransformationTool::MODE_PROJECT_PAIRS);
        for (const glm::vec3& p : c.placements)
            PlaceAt(p);
        const std::vector<TransformationTool::PointPair> list = TransformationTool::GetPointPairs();
        const bool awaiting = TransformationTool::IsAwaitingSecondPoint();
        const glm::mat4 placement = m_attached->GetTransformation()->GetLocalTransform();
        const int pulses = Pulses(true, 2000);
        EXPECT_FALSE(Tool(true)->ConfirmPointPairs());
        EXPECT_EQ(Pulses(true, 2000), pulses + 1) << "a long pulse";
        EXPECT_EQ(TransformationTool::GetPointPairs(), list);
        EXPECT_EQ(TransformationTool::IsAwaitingSecondPoint(), awaiting);
        EXPECT_EQ(Tool(true)->GetMode(), TransformationTool::MODE_PROJECT_PAIRS);
        EXPECT_EQ(m_attached->GetTransformation()->GetLocalTransform(), placement);
    }
}

TEST_F(PointPairTest, WithoutTheAttachedProjectNothingIsPlacedOrConfirmed)
{
    m_core->SetAttachedProject(nullptr);
    PlaceAt(glm::vec3(0.1f, 0.1f, 1.1f));
    // The one entry is the open one that is there before any point is placed; a placed first point
    // would make IsAwaitingSecondPoint true.
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 1u);
    EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint());
    const int pulses = Pulses(true, 2000);
    EXPECT_FALSE(Tool(true)->ConfirmPointPairs());
    EXPECT_EQ(Pulses(true, 2000), pulses + 1);
    Frame(); // markers are not drawn without the attached project
}

TEST_F(PointPairTest, TheListHoldsAtMostAHundredEntries)
{
    // 230 presses would make 115 pairs, more than the list takes. The rising z keeps every point
    // different from the others.
    for (int i = 0; i < 230; ++i)
        PlaceAt(glm::vec3(0.01f * float(i % 17) + 0.05f, 0.013f * float(i % 11), 1.0f + 0.002f * float(i)));
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), TransformationTool::MAX_POINT_ENTRIES);
    EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint());
    EXPECT_TRUE(TransformationTool::HasEnoughPointPairs());
}

TEST_F(PointPairTest, AHoveredPointIsDraggedNotPlacedAgain)
{
    const glm::vec3 p(1.3f, 0.1f, 1.0f);
    PlaceAt(p);
    ASSERT_TRUE(TransformationTool::IsAwaitingSecondPoint());
    // The tip stays on the point: it is hovered, and the trigger drags it instead of placing.
    Frame();
    EXPECT_TRUE(Tool(true)->IsPointHovered());
    Button(true, TRIGGER, Command::TOUCH);
    Button(true, TRIGGER, Command::PRESS);
    EXPECT_TRUE(TransformationTool::IsAwaitingSecondPoint()) << "nothing placed";
    const glm::vec3 moved = p + glm::vec3(0.01f, 0.0f, 0.0f);
    PlaceTip(true, moved);
    Frame();
    // First points are stored in the attached project's coordinates, so the expected place is
    // converted the same way.
    ExpectNear(TransformationTool::GetPointPairs()[0].first, Glue(*m_attached, moved), 1e-4f, "dragged");
    Button(true, TRIGGER, Command::RELEASE);
    EXPECT_FALSE(Tool(true)->IsPointHovered()) << "a release ends the hover";
}

TEST_F(TransformationToolTest, RadialSectionsSpinPointAndSwitchSurfaces)
{
    TransformationTool& tool = *Tool(true);
    RadialMenuComponent& radial = *tool.GetTool()->GetComponent<RadialMenuComponent>();
    EXPECT_EQ(radial.GetButtonLabel(0), "Rotate Data");
    EXPECT_EQ(radial.GetButtonLabel(4), "Cancel");
    EXPECT_NE(tool.GetIcon(5), nullptr) << "the rotate icon is generated";
    tool.ToggleRotation();
    EXPECT_TRUE(m_main->GetRotateZ()) << "alone, the spin changes here";
    tool.ToggleRotation();
    EXPECT_FALSE(m_main->GetRotateZ());
    tool.TogglePointer();
    // The label names what the next press does, so it reads Off while the pointer is on.
    EXPECT_EQ(radial.GetButtonLabel(1), "Turn Off Pointer");
    Frame(); // draws the laser
    tool.TogglePointer();
    EXPECT_EQ(radial.GetButtonLabel(1), "Turn On Pointer");
    // A project without surfaces or structures stays whole.
    tool.ToggleSurfacesOnly();
    // The request is refused as a whole: the flag stays off, the label keeps its text and the HUD
    // gives the reason.
    EXPECT_FALSE(m_main->GetMoveMeshOnly());
    EXPECT_EQ(m_core->GetHUD()->GetLastMessageText(), "Project doesn't contain Meshes");
    EXPECT_EQ(radial.GetButtonLabel(3), "Transform Surfaces Only");
    // Reset Surfaces without a mesh set changes no placement.
    const glm::mat4 placement = m_main->GetTransformation()->GetLocalTransform();
    tool.ResetSurfaces();
    EXPECT_EQ(m_main->GetTransformation()->GetLocalTransform(), placement);
    // The cursor takes the accent colour, brighter while grabbing.
    const glm::ivec3 idle = tool.CursorColour(-1);
    // The hand still rests where SetUp put it, inside the main project's box, so this press starts
    // a grab.
    Button(true, TRANSFORM_GRIP, Command::PRESS);
    EXPECT_NE(tool.CursorColour(-1), idle);
    Button(true, TRANSFORM_GRIP, Command::RELEASE);
}

} // namespace
