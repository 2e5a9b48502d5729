// The cut-plane tool's logic driven through the scripted headset in a real engine: placement
// by the held trigger (checked against points of the scene plane carried into the project),
// the next cut and its wrap, reset without a project, the slab width on the touchpad wheel
// (limits, both wrap transitions, one step per frame, the far plane following), outlines and
// key frames; and the outline geometry of a plane and a box.

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "cutplanetesting.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "projects/cutplanemanager.h"
#include "toolchain/radialmenucomponent.h"
#include "projects/itransformation.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{

using CutPlaneTesting::CutPlaneToolTest;
using Block = StateSync::WorldState::StateBlock;

// The project plane must hold the scene plane: three scene points of the plane through the
// controller, perpendicular to its downward axis, evaluate to 0, and one below the controller
// to the positive side.
void ExpectPlaneThroughController(const glm::vec4& plane, const ITransformation& t, const glm::vec3& point,
                                  const glm::vec3& down)
{
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here. An all-zero plane is an empty slot.
    ASSERT_NE(plane, glm::vec4(0.0f));
    EXPECT_NEAR(glm::length(glm::vec3(plane)), 1.0f, 1e-5f);
    // The normal is made unit length so that the offsets below are true scene distances.
    const glm::vec3 n = glm::normalize(down);
    // The cross product with a nearly parallel axis would be close to zero, so y replaces x once
    // |n.x| reaches 0.9. For n = (0, -1, 0) this gives a = (0, 0, 1) and b = (-1, 0, 0), both
    // lying in the plane.
    const glm::vec3 a = glm::normalize(glm::cross(n, std::abs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0)));
    const glm::vec3 b = glm::cross(n, a);
    // The corrected transform leads from the project to the scene; its inverse brings scene points
    // to where the plane's coefficients apply.
    const glm::mat4 toProject = glm::inverse(t.GetCorrectedTransform());
    const auto evaluate = [&](const glm::vec3& scene) {
        const glm::vec3 p(toProject * glm::vec4(scene, 1.0f));
        // In units of the project's voxels per scene unit, so 1e-5 of a scene unit counts.
        return (glm::dot(glm::vec3(plane), p) + plane.w) * t.GetScale();
    };
    // Three points off one line fix the plane's tilt as well as its distance; the controller's
    // point alone would accept any plane through it.
    for (const glm::vec3& q : {point, point + 0.1f * a, point - 0.07f * b})
        EXPECT_NEAR(evaluate(q), 0.0f, 1e-5f);
    // The three zeros hold for the negated plane too, so this point settles the sign: 0.05 below
    // the controller must evaluate above 0.
    EXPECT_GT(evaluate(point + 0.05f * n), 0.0f);
}

// Places a cut in slot 0, a second one in slot 1 from another pose, then steps round to slot 0 and
// overwrites it. The index and the count are checked apart, because NextCut moves the index
// without filling a slot.
TEST_F(CutPlaneToolTest, AHeldTriggerPlacesTheSelectedCutAndNextCutplaneWrapsAfterNine)
{
    VoxelProject* project = OpenProject();
    ASSERT_NE(project, nullptr);
    OctreeDriver& octree = *project->GetOctree();
    const glm::vec3 position(0.05f, 1.15f, -0.2f);
    const glm::quat turn = ScriptedDevice::OrientationFromAngles(glm::vec3(20.0f, 35.0f, -10.0f));
    m_device->SetHandPose(true, position, turn);
    Trigger(true, true);
    Frame();
    Frame();
    EXPECT_TRUE(Logic()->IsTriggerHeld());

    // The controller's pose as the device reports it, carried into the scene.
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    const glm::vec3 point = world.TransformPoint(hand->GetPosition());
    // With w = 0 only the rotation of the two matrices acts on the axis; w = 1 would add their
    // translations and spoil the direction.
    const glm::vec3 down(world.TransformMatrix(hand->GetPose()) * glm::vec4(0, -1, 0, 0));
    // This is a copy, so the comparisons further down are against the first placement even after
    // the octree's list has changed.
    std::vector<glm::vec4> planes = octree.GetCutPlaneList();
    ExpectPlaneThroughController(planes[0], *project->GetTransformation(), point, down);
    EXPECT_EQ(octree.GetCutPlaneCount(), 1);

    // The release ends placement; the next cut goes to slot 1 and slot 0 stays.
    Trigger(true, false);
    Frame();
    EXPECT_FALSE(Logic()->IsTriggerHeld());
    // Earlier steps may have pulsed already, so the count is taken first and only the difference
    // is checked.
    const size_t pulses = PulsesOf(2000);
    Logic()->NextCut();
    EXPECT_EQ(PulsesOf(2000), pulses + 1);
    EXPECT_EQ(octree.GetCutplaneIndex(), 1);
    // The pose differs from the first in both position and orientation, so a write to the wrong
    // slot would show in slot 0.
    m_device->SetHandPose(true, position + glm::vec3(0.02f, 0, 0), glm::quat(1, 0, 0, 0));
    Trigger(true, true);
    Frame();
    Frame();
    Trigger(true, false);
    Frame();
    const std::vector<glm::vec4> after = octree.GetCutPlaneList();
    EXPECT_EQ(after[0], planes[0]);
    EXPECT_NE(after[1], glm::vec4(0.0f));
    EXPECT_EQ(octree.GetCutPlaneCount(), 2);

    // Slots 2 to 9, then slot 0 again.
    for (int slot = 2; slot <= 9; ++slot)
    {
        Logic()->NextCut();
        EXPECT_EQ(octree.GetCutplaneIndex(), slot);
    }
    // From slot 9 the index returns to 0, so the selection runs through ten slots.
    Logic()->NextCut();
    EXPECT_EQ(octree.GetCutplaneIndex(), 0);
    // The hand still has the second pose, so the plane written now cannot equal the one first
    // placed in slot 0.
    Trigger(true, true);
    Frame();
    Frame();
    EXPECT_NE(octree.GetCutPlaneList()[0], planes[0]) << "the next placement overwrites slot 0";
}

// Writes cuts straight into the shared world state, as no project is there to place them. NextCut
// must then stay silent, while ResetCuts clears the blocks, pulses once and asks the panel for a
// refresh.
TEST_F(CutPlaneToolTest, ResetCutsWithoutAProjectStillClearsThePeersCutsAndPulses)
{
    StateSync::WorldState& world = *m_core->GetWorldState();
    world.SetBlockValue(Block::CUT_PLANES, glm::vec4(1.0f, 0.0f, 0.0f, 3.0f));
    // A vec4 takes 16 bytes, so slot 9 begins 144 bytes after slot 0. Filling the first and the
    // last slot shows that the reset covers both ends.
    world.SetBlockValue(Block::CUT_PLANES + 16 * 9, glm::vec4(0.0f, 1.0f, 0.0f, 2.0f));
    const size_t pulses = PulsesOf(2000);
    Logic()->NextCut();
    EXPECT_EQ(PulsesOf(2000), pulses) << "next does nothing without a project";
    Logic()->ResetCuts();
    EXPECT_EQ(world.GetBlockValue<glm::vec4>(Block::CUT_PLANES), glm::vec4(0.0f));
    EXPECT_EQ(world.GetBlockValue<glm::vec4>(Block::CUT_PLANES + 16 * 9), glm::vec4(0.0f));
    EXPECT_EQ(PulsesOf(2000), pulses + 1);
    EXPECT_TRUE(Menu()->IsRefreshRequested());

    // With a project its cuts go too.
    VoxelProject* project = OpenProject();
    Trigger(true, true);
    Frame();
    Frame();
    Trigger(true, false);
    Frame();
    // One cut must exist before the reset, or the zero count expected afterwards would prove
    // nothing.
    ASSERT_EQ(project->GetOctree()->GetCutPlaneCount(), 1);
    Logic()->ResetCuts();
    EXPECT_EQ(project->GetOctree()->GetCutPlaneCount(), 0);
    EXPECT_EQ(project->GetOctree()->GetCutPlaneList()[0], glm::vec4(0.0f));
}

// Adds the touchpad wheel to the fixture, with slab clipping on for the right hand and a project
// open. Finger only moves the contact point; Touch also sends the touch and runs a frame. A test
// touches first, then moves the finger and runs a frame to turn the wheel.
class SlabWheelTest : public CutPlaneToolTest
{
protected:
    // The wheel has 25 steps, numbered 0 to 24, of 14.4 degrees each.
    static constexpr float StepAngle = 6.2831855f / 25.0f;

    void SetUp() override
    {
        CutPlaneToolTest::SetUp();
        // This has to follow the base SetUp, which switches slab clipping off for both hands.
        ConfigManager::SetBoolVariable("useSlabClippingR", true);
        m_project = OpenProject();
        // Let the wheel settle in the middle of step 0.
        for (int i = 0; i < 10; ++i)
            Frame();
        // The wrap test counts from step 0, so a wheel that settled elsewhere stops the setup
        // here.
        ASSERT_EQ(Scene()->GetStepNow(), 0);
    }
    // The finger at an angle on the touchpad.
    void Finger(float radians)
    {
        // Angle 0 points along +x and growing angles run counter-clockwise, which is the direction
        // that narrows the slab.
        m_device->SetAxis(true, 0, 0.9f * glm::vec2(std::cos(radians), std::sin(radians)));
    }
    void Touch(float radians)
    {
        // The finger is in place before the touch is sent, so the touch begins at this angle and
        // not at an older one.
        Finger(radians);
        m_device->SetButton(true, 3, SB::VR::VRScriptCommand::TOUCH);
        Frame();
    }
    float Width() const { return ConfigManager::GetFloatVariable("slabWidthR"); }

    VoxelProject* m_project = nullptr;
};

// Each row sets a width, touches the wheel, turns it within one frame and then rests for another
// frame, so both the size of a change and its stopping are checked.
TEST_F(SlabWheelTest, OneStepNarrowsOrWidensByAThousandthWithinTheLimits)
{
    struct Case
    {
        float width;
        float turnSteps; // counter-clockwise positive
        float expected;
    };
    // The limits are compared with the width before the step: 0.0015 may still narrow to 0.0005
    // and 0.4995 may widen to 0.5005, while 0.001 and 0.5 stay put. A turn of 2.6 steps changes
    // the width by the same 0.001 as a single step.
    const Case cases[] = {
        {0.1f, 1.0f, 0.099f},   {0.1f, -1.0f, 0.101f}, {0.0015f, 1.0f, 0.0005f}, {0.001f, 1.0f, 0.001f},
        {0.4995f, -1.0f, 0.5005f}, {0.5f, -1.0f, 0.5f}, {0.1f, 2.6f, 0.099f},     {0.1f, -2.6f, 0.101f},
    };
    // The angle carries over between rows, so each touch starts where the last turn ended. In
    // steps it runs 1, 0, 1, 2, 1, 0, 2.6, 0.
    float angle = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.turnSteps);
        ConfigManager::SetFloatVariable("slabWidthR", c.width);
        Touch(angle);
        angle += c.turnSteps * StepAngle;
        Finger(angle);
        Frame();
        EXPECT_NEAR(Width(), c.expected, 1e-6f) << "one change per frame, however far the wheel turned";
        // The finger has not moved since the last frame, so a resting finger must not go on
        // changing the width.
        Frame();
        EXPECT_NEAR(Width(), c.expected, 1e-6f);
        // Lifting the finger ends the row's turn before the next row sets a new width.
        m_device->SetButton(true, 3, SB::VR::VRScriptCommand::UNTOUCH);
        Frame();
    }
}

TEST_F(SlabWheelTest, ATurnAcrossTheWrapPointCountsInItsDirectionOfTravel)
{
    // Clockwise from step 0 to step 24 widens; counter-clockwise back from 24 to 0 narrows.
    Touch(0.0f);
    // One step below 0 is 345.6 degrees, which is step 24. The raw difference of +24 must count as
    // one clockwise step, so the width goes from 0.1 to 0.101.
    Finger(-StepAngle);
    Frame();
    ASSERT_EQ(Scene()->GetStepBefore(), 0);
    ASSERT_EQ(Scene()->GetStepNow(), 24);
    EXPECT_NEAR(Width(), 0.101f, 1e-6f);
    // Going back, the raw difference is -24 but the travel is one step counter-clockwise, which
    // takes the 0.001 off again.
    Finger(0.0f);
    Frame();
    ASSERT_EQ(Scene()->GetStepBefore(), 24);
    ASSERT_EQ(Scene()->GetStepNow(), 0);
    EXPECT_NEAR(Width(), 0.1f, 1e-6f);
}

// Places a slab and keeps the trigger down while the wheel turns, so the width change has to reach
// the plane in slot 1 while slot 0 stays exactly as it was.
TEST_F(SlabWheelTest, WithTheTriggerHeldTheFarPlaneFollowsTheWidthAtOnce)
{
    m_device->SetHandPose(true, glm::vec3(0.0f, 1.2f, -0.2f), glm::quat(1, 0, 0, 0));
    Trigger(true, true);
    Frame();
    Frame();
    const std::vector<glm::vec4> before = m_project->GetOctree()->GetCutPlaneList();
    ASSERT_NE(before[1], glm::vec4(0.0f)) << "a slab fills two slots";
    // The two planes of a slab face each other: their normals are exact opposites.
    EXPECT_EQ(glm::vec3(before[0]), -glm::vec3(before[1]));
    Touch(0.0f);
    // Five steps in one frame still count as one change, hence 0.001 and not 0.005 below.
    Finger(-StepAngle * 5.0f);
    Frame();
    const std::vector<glm::vec4> after = m_project->GetOctree()->GetCutPlaneList();
    EXPECT_EQ(after[0], before[0]);
    // The slab is 0.001 scene units wider: the far plane moves by that in project units.
    const float moved = (after[1].w - before[1].w) * m_project->GetTransformation()->GetScale();
    // The absolute value leaves open which way w grows. The tolerance is a tenth of the expected
    // step, so no movement at all would fail, and so would five steps.
    EXPECT_NEAR(std::abs(moved), 0.001f, 1e-4f);
    // With slab clipping off touches pass on to the other components (not consumed).
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
    EXPECT_FALSE(Scene()->OnButtonTouch(m_device->GetHand(true), nullptr, 3));
    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    EXPECT_TRUE(Scene()->OnButtonTouch(m_device->GetHand(true), nullptr, 2));
}

// Holds the trigger with the controller inside the volume and checks what a frame leaves behind:
// outline vertices lying on the plane in the slot's colour, and the same plane in the key frame.
// Capturing is switched on last, with the trigger still down, so only that flag can account for
// the missing outlines.
TEST_F(CutPlaneToolTest, OutlinesInTheSlotColourUnlessCapturingAndKeyFramesRecordTheCuts)
{
    VoxelProject* project = OpenProject();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // The cut is recorded into an existing key frame, so one must stand at time 0 before the
    // trigger is pulled.
    keyFrames.GetKeyFrameTrack(KeyFrameManager::TRACK_WORLD_STATE)->AddKeyFrame(0, 2000, true);
    ASSERT_EQ(keyFrames.GetKeyFrameTime(KeyFrameManager::TRACK_WORLD_STATE).first, 0);

    // The controller at the volume's centre.
    const glm::vec3 centre(project->GetTransformation()->GetCorrectedTransform() * glm::vec4(0, 0, 0, 1));
    // The device takes poses before two transforms are applied, so both are undone in reverse
    // order: the world transform here, then TrackingToScene in the next statement.
    const glm::vec3 tracking = m_core->GetVRWorldTransform()->InverseTransformPoint(centre);
    m_device->SetHandPose(true, glm::vec3(glm::inverse(SB::VR::TrackingToScene()) * glm::vec4(tracking, 1.0f)),
                          ScriptedDevice::OrientationFromAngles(glm::vec3(0.0f, 20.0f, 0.0f)));
    Trigger(true, true);
    Frame();
    GeometryRenderer& front = *project->GetGrFront();
    // Vertices of earlier frames are dropped, so those read below come from the single frame that
    // follows.
    front.Clear(false);
    Frame();
    const glm::vec4 plane = project->GetOctree()->GetCutPlaneList()[0];
    ASSERT_NE(plane, glm::vec4(0.0f));
    const std::vector<GeometryRenderer::Vertex>& vertices = front.GetVertices();
    ASSERT_FALSE(vertices.empty());
    const glm::vec4 colour = project->GetCutPlaneManager()->GetColor(0);
    for (const GeometryRenderer::Vertex& v : vertices)
    {
        // The plane is applied to the positions directly, so the outline is in project space and
        // the tolerance is in project units.
        EXPECT_NEAR(glm::dot(glm::vec3(plane), v.position) + plane.w, 0.0f, 1e-2f);
        EXPECT_EQ(int(v.color[0]), int(colour.r));
        EXPECT_EQ(int(v.color[1]), int(colour.g));
    }

    const WorldStateTrack& track = *keyFrames.GetWorldStateTrack();
    EXPECT_EQ(track.GetFrames().at(0).state.GetBlockValue<glm::vec4>(Block::CUT_PLANES), plane)
        << "the key frame under the current time records the cut";

    keyFrames.SetIsCapturing(true);
    front.Clear(false);
    Frame();
    EXPECT_TRUE(front.GetVertices().empty()) << "no outlines while capturing";
    // Capturing is switched off again so that the fixture's teardown does not run with it on.
    keyFrames.SetIsCapturing(false);
}

TEST(CutPlaneGeometry, SnapToAxis)
{
    struct Case
    {
        glm::vec3 v;
        glm::vec3 axis;
    };
    // The largest component by size wins and keeps its sign. The tie of 0.5 and 0.5 goes to x,
    // 0.31 beats 0.3 for z, and the zero vector yields -x, so callers get an axis even without a
    // direction.
    const Case cases[] = {
        {{0.2f, -0.9f, 0.1f}, {0, -1, 0}}, {{0.5f, 0.5f, 0.1f}, {1, 0, 0}}, {{0, 0, 0}, {-1, 0, 0}},
        {{0.1f, 0.3f, 0.31f}, {0, 0, 1}},  {{-2, 1, 1}, {-1, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutPlane::SnapToAxis(c.v), c.axis);
}

// Cuts the box from -1 to 1 with planes that pass through faces, edges and corners, where several
// box edges meet the plane at one point. Each outline must have the right number of points, all on
// the plane, none repeated, and in order around the polygon.
TEST(CutPlaneGeometry, OutlinesKeepEveryCornerOnceInOrder)
{
    const glm::vec3 lo(-1.0f), hi(1.0f);
    // Three equal components of 1/sqrt(3) make a unit normal.
    const float third = 1.0f / std::sqrt(3.0f);
    struct Case
    {
        const char* what;
        glm::vec4 plane;
        size_t points;
    };
    // The corner (1, 1, 1) evaluates to 3 * 0.577 = 1.732, so an offset of -sqrt(3) touches it
    // alone; likewise 2 * 0.7071 = 1.4142 leaves just the edge x = y = 1. The normal (1, 1, 0) has
    // length 1.414, so the outline must not depend on unit normals.
    const Case cases[] = {
        {"through the centre, diagonal: a hexagon", {third, third, third, 0.0f}, 6},
        {"along x = 0: a square", {1, 0, 0, 0}, 4},
        {"on the face x = 1", {1, 0, 0, -1}, 4},
        {"through one corner only", {third, third, third, -std::sqrt(3.0f)}, 1},
        {"along an edge only", {0.70710677f, 0.70710677f, 0, -1.4142135f}, 2},
        {"through two opposite edges", {0.70710677f, -0.70710677f, 0, 0}, 4},
        {"through a corner and across", {1, 1, 0, 0}, 4},
        {"missing the box", {1, 0, 0, -3}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<glm::vec3> points = CutPlane::OutlinePolygon(c.plane, lo, hi, false);
        ASSERT_EQ(points.size(), c.points);
        for (size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_NEAR(glm::dot(glm::vec3(c.plane), points[i]) + c.plane.w, 0.0f, 1e-5f);
            for (size_t j = i + 1; j < points.size(); ++j)
                EXPECT_GT(glm::length(points[i] - points[j]), 1e-3f) << "no point twice";
        }
        // A convex polygon in order: every turn has the same sense.
        if (points.size() >= 3)
        {
            const glm::vec3 n(c.plane);
            for (size_t i = 0; i < points.size(); ++i)
            {
                // The indices wrap round, so the corners at the end and the start of the list are
                // checked as well.
                const glm::vec3 a = points[(i + 1) % points.size()] - points[i];
                const glm::vec3 b = points[(i + 2) % points.size()] - points[(i + 1) % points.size()];
                // Seen from the side the normal points to, the points run clockwise, which makes
                // the product negative. The small allowance above zero is for rounding.
                EXPECT_LT(glm::dot(glm::cross(a, b), n), 1e-5f);
            }
        }
    }

    // A snapped plane outside the box outlines the nearest face.
    const std::vector<glm::vec3> face = CutPlane::OutlinePolygon({0, 0, 1, -3}, lo, hi, true);
    // The plane is z = 3, beyond the box. With the last argument true it is drawn on the face z =
    // 1, whereas the table's plane at x = 3, passed with false, gives no points.
    ASSERT_EQ(face.size(), 4u);
    for (const glm::vec3& p : face)
        EXPECT_EQ(p.z, 1.0f);
    // Snapping must not turn an empty slot into a face, although it moves other planes onto the
    // box.
    EXPECT_TRUE(CutPlane::OutlinePolygon({0, 0, 0, 0}, lo, hi, true).empty()) << "an empty slot";
}

// Adds components one at a time and looks up the others after each step, both through the tool and
// from a sibling. A missing component comes back as null, so callers can test for it.
TEST(CutPlaneLookups, ARoleNeverRegisteredOrPastTheTableIsNull)
{
    ToolchainTool tool(nullptr, "tool");
    EXPECT_EQ(tool.GetComponent<CutPlane>(), nullptr);
    tool.AddComponent<CutPlaneToolScene>();
    EXPECT_EQ(tool.GetComponent<CutPlane>(), nullptr);
    EXPECT_EQ(tool.GetComponent<CutPlaneToolMenuHandler>(), nullptr);
    CutPlane* logic = tool.AddComponent<CutPlane>();
    EXPECT_EQ(tool.GetComponent<CutPlane>(), logic);
    // The scene was added before the logic, so a sibling lookup does not depend on being added
    // later.
    EXPECT_NE(logic->GetSibling<CutPlaneToolScene>(), nullptr);
    EXPECT_EQ(logic->GetSibling<CutPlaneToolMenuHandler>(), nullptr);
}

} // namespace

namespace
{

// Each toggle is checked in the hand's setting and in the radial label, which names what the next
// press will do. The second part places a cut with a tilted controller and snapping on.
TEST_F(CutPlaneToolTest, TheRadialMenuTogglesTheHandsSettingsAndSnappedCutsFollowTheNearestAxis)
{
    RadialMenuComponent* radial = Tool()->GetComponent<RadialMenuComponent>();
    ASSERT_NE(radial, nullptr);
    const char* labels[5] = {"Next Cutplane", "Show Raw Data Patch", "Reset Cuts", "Use Slab Clipping", "Cancel"};
    for (int section = 0; section < 5; ++section)
        EXPECT_EQ(radial->GetButtonLabel(section), labels[section]) << section;
    EXPECT_NE(radial->GetButtonIcon(0), nullptr) << "the icons are drawn by the build";

    Logic()->ToggleSlabClipping();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useSlabClippingR"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useSlabClippingL"));
    EXPECT_EQ(radial->GetButtonLabel(3), "Use Plane Cuts");
    Logic()->ToggleRawDataPatch();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showPatchR"));
    EXPECT_EQ(radial->GetButtonLabel(1), "Hide Raw Data Patch");
    // Both settings go back to off, so the snapped placement below makes a plain cut without a
    // slab or a patch.
    Logic()->ToggleSlabClipping();
    Logic()->ToggleRawDataPatch();
    EXPECT_EQ(radial->GetButtonLabel(3), "Use Slab Clipping");
    EXPECT_EQ(radial->GetButtonLabel(1), "Show Raw Data Patch");

    // Snapped: a controller tilted a little places a cut along a project axis.
    VoxelProject* project = OpenProject();
    // Switched on in the panel, which hands the setting to the logic when it rebuilds.
    Menu()->EventReceiver_OnEvent(SB::BasicEvents::GUIAction{"snap_to_axis", "", true});
    Frame();
    EXPECT_TRUE(Logic()->GetSnapToAxis());
    // With tilts of 10, 15 and 5 degrees an unsnapped normal would have no component of exactly 1.
    m_device->SetHandPose(true, glm::vec3(0.0f, 1.0f, -0.3f), ScriptedDevice::OrientationFromAngles(glm::vec3(10, 15, 5)));
    Trigger(true, true);
    Frame();
    Frame();
    const glm::vec4 plane = project->GetOctree()->GetCutPlaneList()[0];
    // A component of exactly 1 or -1 adds 1, a zero adds nothing and anything else adds 100. The
    // sum is 1 only for an axis: (0, -1, 0) gives 1, (0.6, 0.8, 0) gives 200.
    int units = 0;
    for (int k = 0; k < 3; ++k)
        units += std::abs(plane[k]) == 1.0f ? 1 : (plane[k] == 0.0f ? 0 : 100);
    EXPECT_EQ(units, 1) << plane.x << " " << plane.y << " " << plane.z;
}

} // namespace
