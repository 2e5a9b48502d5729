// The DVID slice tool in a real engine with the scripted headset, its project linked to the
// tests' DVID-like server on 127.0.0.1: the trigger's release lays the slice at the controller
// (its corner at the controller point, spanning the controller's -x and -z axes, facing its +y
// axis) with the volume's cut plane beside it, and the grabber shows it; the touchpad wheel
// steps a locked slice (0 -> 5 back, 5 -> 0 forward, jumps ignored); an unlocked slice follows
// the pointer in whole steps; a long touchpad hold hides the slice and toggles the lock; without
// a source the tool is unavailable and says so; the panel stores whole numbers.

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "../cutplanetool/cutplanetesting.h"
#include "dvidtestserver.h"
#include "foundation/voxels/dvidgrabber.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/dvidslicetool/dvidslicetoollogic.h"
#include "toolchain/components/dvidslicetool/dvidslicetoolmenuhandler.h"
#include "toolchain/components/dvidslicetool/dvidslicetoolscene.h"

namespace
{

using SB::BasicEvents::GUIAction;

class DVIDSliceToolTest : public CutPlaneTesting::CutPlaneToolTest
{
protected:
    static constexpr float StepAngle = 6.2831855f / 6.0f;

    void SetUp() override
    {
        CutPlaneToolTest::SetUp();
        if (IsSkipped())
            return;
        // Poses arrive as set (no smoothing), so one frame moves the hand all the way.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        ConfigManager::SetIntVariable("sliceSizeR", 32);
        ConfigManager::SetIntVariable("sliceDistR", 2);
        m_core->GetMenuStateMachine()->SelectTool(true, "DVIDSliceTool");
        Frame();
        ASSERT_EQ(m_toolchain->GetRightHandToolName(), "DVIDSliceTool");
    }
    // Opens the ramp volume and links it to the server's 8-bit instance.
    VoxelProject* OpenLinked()
    {
        VoxelProject* project = OpenProject();
        ProjectIO::Project file = project->GetProjectFile();
        EXPECT_TRUE(file.SetDVIDFields(file.GetCurrentExperiment(), m_server.Address(), "abc123", "gray"));
        project->GetDVIDGrabber()->Init(file.GetDBAccessor());
        EXPECT_TRUE(project->GetDVIDGrabber()->HasFetcher());
        return project;
    }
    DVIDSliceToolLogic* Logic() { return Tool()->GetComponent<DVIDSliceToolLogic>(); }
    DVIDSliceToolScene* Scene() { return Tool()->GetComponent<DVIDSliceToolScene>(); }
    DVIDSliceToolMenuHandler* Menu() { return Tool()->GetComponent<DVIDSliceToolMenuHandler>(); }
    DVIDGrabber& Grabber() { return *m_core->GetProject()->GetDVIDGrabber(); }
    // Waits for the fetches and shows their images, as the project's update does.
    void Show()
    {
        Grabber().WaitForFetches();
        m_core->GetCurrentProject()->Update(0.0f);
    }
    void Finger(float radians) { m_device->SetAxis(true, 0, 0.9f * glm::vec2(std::cos(radians), std::sin(radians))); }
    void PlaceSlice()
    {
        Trigger(true, true);
        Frame();
        Trigger(true, false);
        Frame();
        Show();
    }

    LvTest::DvidTestServer m_server;
};

TEST_F(DVIDSliceToolTest, AReleasedTriggerLaysTheSliceAtTheControllerAndCutsBesideIt)
{
    VoxelProject* project = OpenLinked();
    const glm::vec3 position(0.03f, 1.15f, -0.25f);
    m_device->SetHandPose(true, position, ScriptedDevice::OrientationFromAngles(glm::vec3(25.0f, -30.0f, 10.0f)));
    Frame();
    EXPECT_TRUE(Logic()->OnButtonPress(m_device->GetHand(true), nullptr, 4));
    EXPECT_TRUE(Logic()->OnButtonUnpress(m_device->GetHand(true), nullptr, 4));
    Show();

    const DVIDSliceParams& slice = Grabber().GetCurrentSlice();
    ASSERT_EQ(slice.width, 32);
    ASSERT_EQ(slice.height, 32);
    EXPECT_TRUE(Grabber().IsSliceVisible());
    EXPECT_TRUE(Grabber().IsSliceLocked());

    // Carried back into the scene: the slice's corner is the controller point, its axes are the
    // controller's -x and -z axes and its normal the +y axis.
    const ITransformation& t = *project->GetTransformation();
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const SB::VR::IControllerPtr hand = m_device->GetHand(true);
    const glm::mat4 axes = world.TransformMatrix(hand->GetPose());
    const glm::mat4 model = t.GetTransform();
    const auto direction = [&](const glm::vec3& v) { return glm::normalize(glm::vec3(model * glm::vec4(v, 0.0f))); };
    const glm::vec3 corner(model * glm::vec4(slice.centre - 16.0f * (slice.axisU + slice.axisV), 1.0f));
    EXPECT_LT(glm::distance(corner, world.TransformPoint(hand->GetPosition())), 1e-5f);
    EXPECT_LT(glm::distance(direction(slice.axisU), -glm::normalize(glm::vec3(axes[0]))), 1e-5f);
    EXPECT_LT(glm::distance(direction(slice.axisV), -glm::normalize(glm::vec3(axes[2]))), 1e-5f);
    EXPECT_LT(glm::distance(direction(slice.normal), glm::normalize(glm::vec3(axes[1]))), 1e-5f);
    EXPECT_NEAR(glm::length(slice.axisU), 1.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(slice.axisU, slice.axisV), 0.0f, 1e-6f);

    // The volume's cut faces away from the slice's normal, 0.02 room units along it.
    const glm::vec4 plane = project->GetOctree()->GetCutPlaneList()[size_t(project->GetOctree()->GetCutplaneIndex())];
    EXPECT_LT(glm::distance(glm::vec3(plane), -slice.normal), 1e-6f);
    const float gap = (glm::dot(glm::vec3(plane), slice.centre) + plane.w) * t.GetScale();
    EXPECT_NEAR(gap, 0.02f, 1e-5f);
}

TEST_F(DVIDSliceToolTest, TheWheelStepsALockedSliceOneAtATimeAndIgnoresJumps)
{
    OpenLinked();
    PlaceSlice();
    ASSERT_TRUE(Grabber().IsSliceLocked());
    // Let the wheel settle in step 0 under a resting finger.
    Finger(0.0f);
    m_device->SetButton(true, 3, SB::VR::VRScriptCommand::TOUCH);
    for (int i = 0; i < 3; ++i)
        Frame();
    ASSERT_EQ(Scene()->GetWheel().m_currentStep[0], 0);
    // From the middle of step 0; a finger turns at most a quarter turn in one frame, so the
    // jump of two steps starts near the end of a step.
    Scene()->GetWheel().m_position[0] = 0.5f * StepAngle;
    struct Case
    {
        float turnSteps; // counter-clockwise positive
        int32_t step;
        float moved; // along the normal
    };
    float angle = 0.0f;
    for (const Case& c : {Case{-1.0f, 5, -1.0f}, Case{1.0f, 0, 1.0f}, Case{1.0f, 1, 1.0f}, Case{0.45f, 1, 0.0f},
                          Case{1.4f, 3, 0.0f}, Case{-1.0f, 2, -1.0f}})
    {
        SCOPED_TRACE(c.turnSteps);
        const DVIDSliceParams before = Grabber().GetCurrentSlice();
        angle += c.turnSteps * StepAngle;
        Finger(angle);
        Frame();
        Show();
        ASSERT_EQ(Scene()->GetWheel().m_currentStep[0], c.step);
        const glm::vec3 shift = Grabber().GetCurrentSlice().centre - before.centre;
        EXPECT_NEAR(glm::dot(shift, before.normal), c.moved, 1e-4f);
    }
    // Unlocked, the wheel moves nothing.
    Grabber().SetSliceLocked(false);
    const glm::vec3 centre = Grabber().GetCurrentSlice().centre;
    angle += StepAngle;
    Finger(angle);
    Frame();
    Show();
    EXPECT_EQ(Grabber().GetCurrentSlice().centre, centre);
}

TEST_F(DVIDSliceToolTest, AnUnlockedSliceFollowsThePointerInWholeSteps)
{
    VoxelProject* project = OpenLinked();
    const glm::vec3 position(0.0f, 1.1f, -0.25f);
    m_device->SetHandPose(true, position, glm::quat(1, 0, 0, 0));
    Frame();
    PlaceSlice();
    // A touchpad click unlocks.
    m_device->SetButton(true, 3, SB::VR::VRScriptCommand::PRESS);
    Frame();
    m_device->SetButton(true, 3, SB::VR::VRScriptCommand::RELEASE);
    Frame();
    ASSERT_FALSE(Grabber().IsSliceLocked());
    Show();

    // One project step is one voxel: a scene length of the project's scale. The controller's
    // +y axis is the slice's normal; the script poses the hand in the device's tracking axes.
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const float step = project->GetTransformation()->GetScale() /
                       glm::length(glm::vec3(world.TransformMatrix(glm::mat4(1.0f))[0]));
    const glm::vec3 along(glm::inverse(SB::VR::TrackingToScene()) *
                          glm::vec4(glm::normalize(glm::vec3(m_device->GetHand(true)->GetPose()[1])), 0.0f));
    struct Case
    {
        float steps; // moved in one frame
        float moved;
    };
    glm::vec3 hand = position;
    for (const Case& c : {Case{0.6f, 0.0f}, Case{0.6f, 0.0f}, Case{3.5f, 3.0f}, Case{-2.2f, -2.0f}})
    {
        SCOPED_TRACE(c.steps);
        const DVIDSliceParams before = Grabber().GetCurrentSlice();
        hand += c.steps * step * along;
        m_device->SetHandPose(true, hand, glm::quat(1, 0, 0, 0));
        Frame();
        Frame();
        Show();
        EXPECT_NEAR(glm::dot(Grabber().GetCurrentSlice().centre - before.centre, before.normal), c.moved, 1e-3f);
    }
}

TEST_F(DVIDSliceToolTest, HoldingTheTouchpadHidesTheSliceAndTheReleaseTogglesTheLock)
{
    OpenLinked();
    PlaceSlice();
    const size_t pulses = PulsesOf(500);
    m_device->SetButton(true, 3, SB::VR::VRScriptCommand::PRESS);
    for (int i = 0; i < 15; ++i)
        Frame(0.1f);
    EXPECT_FALSE(Grabber().IsSliceVisible());
    EXPECT_EQ(PulsesOf(500), pulses + 1);
    EXPECT_TRUE(Grabber().IsSliceLocked());
    m_device->SetButton(true, 3, SB::VR::VRScriptCommand::RELEASE);
    Frame();
    EXPECT_FALSE(Grabber().IsSliceLocked());
    EXPECT_FALSE(Grabber().IsSliceVisible());
}

TEST_F(DVIDSliceToolTest, WithoutASourceTheToolIsUnavailableAndSaysSo)
{
    EXPECT_FALSE(Logic()->IsUnavailable()) << "no project: not unavailable";
    EXPECT_FALSE(Logic()->OnButtonUnpress(m_device->GetHand(true), nullptr, 4)) << "no project: not consumed";
    OpenProject();
    EXPECT_TRUE(Logic()->IsUnavailable());
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(0.1f);
    ASSERT_EQ(renderer.GetBillboards().size(), 1u);
    const GeometryRenderer::BillboardRecord& label = renderer.GetBillboards()[0];
    EXPECT_EQ(label.texture, m_core->GetLabelTextureFactory()->GetLabel(
                                 DVIDSliceToolLogic::NO_SOURCE_TEXT, glm::vec4(255.0f), glm::vec4(0, 0, 0, 1),
                                 TextEngine::GetInstance().GetFontStyle("ScaleBar"), glm::ivec2(200, 20), true));
    const GeometryRenderer::Vertex& at = renderer.GetVertices()[size_t(label.vertexIndex)];
    EXPECT_FLOAT_EQ(at.size, 0.0012f);
    const glm::vec3 pointer = Logic()->GetPointerPosition(m_device->GetHand(true));
    EXPECT_NEAR(glm::distance(at.position, pointer), 0.01f, 1e-5f);
    // The trigger lays nothing.
    PlaceSlice();
    EXPECT_FALSE(Grabber().IsSliceVisible());
    EXPECT_EQ(Grabber().GetCurrentSlice().width, 0);
}

TEST_F(DVIDSliceToolTest, APanelValueIsStoredAsAWholeNumberForTheHand)
{
    ASSERT_NE(Menu()->m_menu, nullptr);
    struct Case
    {
        const char* action;
        const char* setting;
        const char* label;
        float value;
        int32_t stored;
    };
    for (const Case& c : {Case{"slice_size", "sliceSizeR", "slice_size_value", 12.9f, 12},
                          Case{"slice_dist", "sliceDistR", "slice_dist_value", 7.2f, 7},
                          Case{"slice_size", "sliceSizeR", "slice_size_value", NAN, 12},
                          Case{"slice_size", "sliceSizeR", "slice_size_value", INFINITY, 12}})
    {
        GUIAction action;
        action.action = c.action;
        action.x = c.value;
        Menu()->EventReceiver_OnEvent(action);
        EXPECT_EQ(ConfigManager::GetIntVariable(c.setting), c.stored) << c.value;
        auto* label = dynamic_cast<SB::Label*>(Menu()->m_menu->FindChild(c.label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->m_text, " " + std::to_string(c.stored) + " ");
    }
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeL"), 256) << "the other hand keeps its own";
}

TEST_F(DVIDSliceToolTest, AHandEditedSliceSizeIsKeptWithinThePanelsRange)
{
    OpenLinked();
    struct Case
    {
        int32_t setting;
        int32_t side;
    };
    for (const Case& c : {Case{100000, 1024}, Case{0, 16}, Case{-5, 16}, Case{64, 64}})
    {
        ConfigManager::SetIntVariable("sliceSizeR", c.setting);
        DVIDSliceParams slice;
        glm::vec4 plane(0.0f);
        ASSERT_TRUE(Logic()->ComputeSlice(slice, plane));
        EXPECT_EQ(slice.width, c.side) << c.setting;
        EXPECT_EQ(slice.height, c.side) << c.setting;
    }
}

} // namespace

namespace
{

TEST_F(DVIDSliceToolTest, StepsTakenBeforeTheImageArrivesAddUp)
{
    OpenLinked();
    PlaceSlice();
    const DVIDSliceParams before = Grabber().GetCurrentSlice();
    ASSERT_GT(before.width, 0);
    Grabber().StepSlice(1);
    Grabber().StepSlice(1);
    Grabber().StepSlice(-3);
    Grabber().StepSlice(4);
    Show();
    EXPECT_NEAR(glm::dot(Grabber().GetCurrentSlice().centre - before.centre, before.normal), 3.0f, 1e-4f);
}

} // namespace
