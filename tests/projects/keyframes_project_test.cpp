// The key-frame manager and tracks in a Core with graphics and opened volumes: snapshots of
// the shared state, applying them, the time-lapse frames following the time line, the render
// quality around a capture (and the menus it closes), the pivot widget and the camera track's
// view.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <glm/gtc/matrix_transform.hpp>

#include "voxelprojecttesting.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/cameratrack.h"
#include "keyframes/keyframemanager.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "keyframes/worldstatetrack.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"

namespace
{

using StateBlockFields = StateSync::WorldState::StateBlock;

class KeyFramesProjectTest : public VoxelProjectTest
{
protected:
    // Opens the project as the Core's main (or attached) project.
    VoxelProject* OpenInCore(const std::string& path, bool attached = false)
    {
        auto* project = new VoxelProject(m_core.get(), attached);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, attached, false));
        if (attached)
            m_core->SetAttachedProject(project);
        else
            m_core->SetProject(project);
        return project;
    }
    KeyFrameManager& Manager() { return *m_core->GetKeyFrameManager(); }
    WorldStateTrack& Track() { return *Manager().GetWorldStateTrack(); }
    glm::mat4 Head() { return World().GetBlockValue<glm::mat4>(StateBlockFields::HEAD_TRANSFORMS); }
    void SetHead(const glm::vec3& position) { World().SetBlockValue(StateBlockFields::HEAD_TRANSFORMS, glm::translate(glm::mat4(1.0f), position)); }
};

} // namespace

TEST_F(KeyFramesProjectTest, KeyFramesSnapshotTheSharedStateAndKeepTheirViewpoint)
{
    if (IsSkipped())
        return;
    SetHead(glm::vec3(1, 0, 0));
    World().SetBlockValue(StateBlockFields::PROJECT_TRANSFORMATION, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1)));
    Track().AddKeyFrame(0, 0, true);
    SetHead(glm::vec3(2, 0, 0));
    World().SetBlockValue(StateBlockFields::PROJECT_TRANSFORMATION, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2)));
    // Not recording the viewer: the earlier key frame's viewpoint is kept.
    Track().AddKeyFrame(1000, 0, false);
    const StateSync::WorldState second = Track().GetValueAt(1000);
    EXPECT_EQ(second.GetBlockValue<glm::mat4>(StateBlockFields::HEAD_TRANSFORMS)[3], glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(second.GetBlockValue<glm::mat4>(StateBlockFields::PROJECT_TRANSFORMATION)[3], glm::vec4(0, 0, 2, 1));
    // The live state is not shared with the key frame.
    World().SetBlockValue(StateBlockFields::PROJECT_TRANSFORMATION, glm::mat4(1.0f));
    EXPECT_EQ(Track().GetValueAt(1000).GetBlockValue<glm::mat4>(StateBlockFields::PROJECT_TRANSFORMATION)[3], glm::vec4(0, 0, 2, 1));

    // The previous camera: from the last key frame before the time, then the flag is cleared.
    SetHead(glm::vec3(5, 0, 0));
    Track().AddKeyFrame(3000, 0, true);
    SetHead(glm::vec3(9, 0, 0));
    Manager().SetUsePrevCamera(true);
    Track().AddKeyFrame(5000, 0, true);
    EXPECT_FALSE(Manager().GetUsePrevCamera());
    EXPECT_EQ(Track().GetValueAt(5000).GetBlockValue<glm::mat4>(StateBlockFields::HEAD_TRANSFORMS)[3], glm::vec4(5, 0, 0, 1));
    // At or before the first key frame there is no earlier viewpoint: nothing is added or
    // replaced, and the flag clears.
    const std::map<int32_t, int32_t> before = Track().GetKeyFrames();
    const int32_t first = before.begin()->first;
    const glm::vec4 firstHead = Track().GetValueAt(first).GetBlockValue<glm::mat4>(StateBlockFields::HEAD_TRANSFORMS)[3];
    for (const int32_t time : {0, first})
    {
        Manager().SetUsePrevCamera(true);
        Track().AddKeyFrame(time, 0, true);
        EXPECT_EQ(Track().GetKeyFrames(), before) << time;
        EXPECT_EQ(Track().GetValueAt(first).GetBlockValue<glm::mat4>(StateBlockFields::HEAD_TRANSFORMS)[3], firstHead) << time;
        EXPECT_FALSE(Manager().GetUsePrevCamera());
    }
    // On an empty track the flag only clears.
    Track().Clear();
    Manager().SetUsePrevCamera(true);
    Track().AddKeyFrame(0, 0, true);
    EXPECT_TRUE(Track().GetKeyFrames().empty());
    EXPECT_FALSE(Manager().GetUsePrevCamera());
}

TEST_F(KeyFramesProjectTest, ApplyingPutsTheValueIntoTheSharedStateAndTheCaptureCamera)
{
    if (IsSkipped())
        return;
    VoxelProject* project = OpenInCore(Make("apply", Raster::R16, 1));
    SetHead(glm::vec3(0, 0, 0));
    World().SetBlockValue(StateBlockFields::SURFACE_GLOBAL_OPACITY, 0.0f);
    Track().AddKeyFrame(0, 0, true);
    World().SetBlockValue(StateBlockFields::HEAD_TRANSFORMS,
                          glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0, 4, 0)), glm::radians(90.0f), glm::vec3(0, 0, 1)));
    World().SetBlockValue(StateBlockFields::SURFACE_GLOBAL_OPACITY, 1.0f);
    Track().AddKeyFrame(2000, 0, true);
    World().SetChanged(false);
    Manager().SetIsCapturing(true);
    Manager().SetTime(2000, true);
    EXPECT_TRUE(World().GetChanged());
    EXPECT_EQ(World().GetBlockValue<float>(StateBlockFields::SURFACE_GLOBAL_OPACITY), 1.0f);
    EXPECT_EQ(project->GetOctree()->GetFakeHeadPosition(), glm::vec3(0, 4, 0));
    // Looking along -z turned 90 degrees about z: the camera looks along -z still, from the head.
    EXPECT_EQ(m_core->GetCamera()->GetPosition(), glm::vec3(0, 4, 0));
    Manager().SetTime(1000, true);
    EXPECT_NEAR(World().GetBlockValue<float>(StateBlockFields::SURFACE_GLOBAL_OPACITY), 0.5f, 1e-6f);
    EXPECT_NEAR(project->GetOctree()->GetFakeHeadPosition().y, 2.0f, 1e-5f);
    Manager().SetIsCapturing(false);
    EXPECT_FALSE(Track().HasContentAt(1000));
    // Key frames recorded outside a session name no project: the open one stays named.
    std::string name;
    Manager().SetTime(0, true);
    EXPECT_TRUE(World().GetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, name));
    EXPECT_EQ(name, project->GetProjectName());
    EXPECT_FALSE(name.empty());
}

TEST_F(KeyFramesProjectTest, ATimeLapseVolumeFollowsTheTimeLine)
{
    if (IsSkipped())
        return;
    VoxelProject* project = OpenInCore(Make("lapse", Raster::R16, 10));
    project->SetPlayState(false, false);
    project->SetFrameHzIndex(1, false); // one frame per second
    for (const auto& [time, frame] : std::vector<std::pair<int32_t, int>>{{7000, 7}, {10000, 0}, {12999, 2}})
    {
        Manager().SetTime(time, false);
        EXPECT_EQ(project->GetCurrentFrameId(), frame) << time;
    }
    // An attached project steps by the larger frame count.
    m_core->SetAttachedProject(new VoxelProject(m_core.get(), true));
    Manager().SetTime(3000, false);
    EXPECT_EQ(project->GetCurrentFrameId(), 3);
    // A project created but not opened has no frames: nothing is stepped, nothing divides by 0.
    m_core->SetProject(new VoxelProject(m_core.get(), false));
    Manager().SetTime(4000, false);
    EXPECT_EQ(BaseProject::ToVoxelProject(m_core->GetProject())->GetCurrentFrameId(), -1);
}

TEST_F(KeyFramesProjectTest, ACaptureClosesTheMenusTakesTheFinestStrideAndGivesItBack)
{
    if (IsSkipped())
        return;
    VoxelProject* project = OpenInCore(Make("stride", Raster::R16, 1));
    RenderSchemes::Render::Parameter<float>* stride = project->GetRenderSchemes()->GetCurrentRender()->FindFloatParameter("Stride");
    ASSERT_NE(stride, nullptr);
    const float original = stride->value;
    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    dvr->SetVoxelDistortion(true);

    // Without "useHighDataQuality" nothing is saved; ending the capture sets the distortion
    // to the flag saved last (none: off).
    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", false);
    Manager().SetIsCapturing(true);
    EXPECT_EQ(stride->value, original);
    EXPECT_TRUE(dvr->IsVoxelDistortionOn());
    Manager().SetIsCapturing(false);
    EXPECT_EQ(Manager().GetSavedStride(0), -1.0f);
    EXPECT_FALSE(dvr->IsVoxelDistortionOn());

    dvr->SetVoxelDistortion(true);
    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", true);
    // Open menus close before the first captured frame.
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    menus.PushState<MainMenuState>();
    menus.PushState<HelpMenuState>();
    ASSERT_TRUE(menus.IsMenuOpen());
    Manager().SetIsCapturing(true);
    EXPECT_FALSE(menus.IsMenuOpen());
    EXPECT_EQ(stride->value, stride->min);
    EXPECT_FALSE(dvr->IsVoxelDistortionOn());
    EXPECT_TRUE(project->GetOctree()->GetForceHighRes());
    Manager().SetIsCapturing(false);
    EXPECT_EQ(stride->value, original);
    EXPECT_TRUE(dvr->IsVoxelDistortionOn());
    EXPECT_FALSE(project->GetOctree()->GetForceHighRes());
    EXPECT_EQ(Manager().GetSavedStride(0), -1.0f);
    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", false);
}

TEST_F(KeyFramesProjectTest, AHighQualityCaptureClosesTheOpenMenus)
{
    if (IsSkipped())
        return;
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    const struct
    {
        bool project;
        bool highQuality;
        size_t depthAfter;
    } cases[] = {{false, true, 2}, {true, false, 2}, {true, true, 0}};
    for (const auto& c : cases)
    {
        if (c.project && m_core->GetProject() == nullptr)
            OpenInCore(Make("menus", Raster::R16, 1));
        ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", c.highQuality);
        menus.PopAll();
        menus.PushState<HelpMenuState>();
        menus.PushState<HelpMenuState>();
        ASSERT_TRUE(menus.IsMenuOpen());
        Manager().SetIsCapturing(true);
        EXPECT_EQ(menus.GetDepth(), c.depthAfter) << c.project << " " << c.highQuality;
        Manager().SetIsCapturing(false);
    }
    menus.PopAll();
    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", false);
}

TEST_F(KeyFramesProjectTest, ReleasingThePivotSharesItAndUpdatesTheKeyFrameAtTheTime)
{
    if (IsSkipped())
        return;
    VoxelProject* project = OpenInCore(Make("pivot", Raster::R16, 1));
    ITransformation* placement = project->GetTransformation();
    World().SetBlockValue(StateBlockFields::ROTATION_POINT, glm::vec3(0.25f, 0.5f, 0.75f));
    World().SetBlockValue(StateBlockFields::ROTATION_DIRECTION, glm::vec3(0, 0, 1));
    Manager().SetShowRotationHandle(true);
    EXPECT_TRUE(Manager().GetPivotWidget()->m_showRotationHandle);
    Manager().Update(0.0f);
    // The widget sits at the shared pivot, carried into the room.
    const std::shared_ptr<InteractivePoint> pivot = Manager().GetPivotWidget();
    EXPECT_LT(glm::distance(pivot->m_position, placement->LocalToWorld(glm::vec3(0.25f, 0.5f, 0.75f))), 1e-5f);

    Track().AddKeyFrame(0, 0, true);
    pivot->m_isGrabbed = true;
    pivot->SetTransform(placement->LocalToWorld(glm::vec3(0.5f)), glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)));
    Manager().Update(0.0f);
    pivot->m_isGrabbed = false;
    Manager().Update(0.0f);
    const glm::vec3 point = World().GetBlockValue<glm::vec3>(StateBlockFields::ROTATION_POINT);
    EXPECT_LT(glm::distance(point, glm::vec3(0.5f)), 1e-4f);
    const glm::vec3 direction = World().GetBlockValue<glm::vec3>(StateBlockFields::ROTATION_DIRECTION);
    EXPECT_NEAR(glm::length(direction), 1.0f, 1e-5f);
    EXPECT_EQ(direction, Manager().GetRotationDirection());
    // The key frame at the time took the new pivot.
    const glm::vec3 stored = Track().GetValueAt(0).GetBlockValue<glm::vec3>(StateBlockFields::ROTATION_POINT);
    EXPECT_LT(glm::distance(stored, glm::vec3(0.5f)), 1e-4f);
}

TEST_F(KeyFramesProjectTest, TheIntroFollowsTheRoomsCameraNodes)
{
    if (IsSkipped())
        return;
    RoomManager& room = *m_core->GetRoom();
    // Camera_000 looks along +y from (0, -3, 1.6); Camera_001 along +x from (2, 0, 1.6).
    const glm::mat4 lookY = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    room.SetNodeWorldTransform("Camera_000", glm::translate(glm::mat4(1.0f), glm::vec3(0, -3, 1.6f)) * lookY);
    room.SetNodeWorldTransform("Camera_001",
                               glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 1.6f)) *
                                   glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0, 0, 1)) * lookY);
    CameraTrack& intro = *Manager().GetCameraTrack();
    EXPECT_EQ(intro.AddIntroKeyFrames(room), 2);
    EXPECT_EQ(intro.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {3000, 0}}));

    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    Manager().SetPlayIntroSequence(true);
    Manager().Update(0.0f);
    EXPECT_LT(glm::distance(world.GetPosition(), glm::vec3(0, -3, 1.6f)), 1e-5f);
    EXPECT_NEAR(world.GetRotation(), glm::radians(90.0f), 1e-5f);
    Manager().Update(1.5f);
    Manager().Update(0.0f);
    EXPECT_LT(glm::distance(world.GetPosition(), glm::vec3(1, -1.5f, 1.6f)), 1e-5f);
    EXPECT_NEAR(world.GetRotation(), glm::radians(45.0f), 1e-4f);

    // With the screen saver on the camera moves instead of the world.
    m_core->GetScreenSaver()->SetIsScreenSaverOn(true);
    Manager().SetTime(3000, true);
    EXPECT_LT(glm::distance(m_core->GetCamera()->GetPosition(), glm::vec3(2, 0, 1.6f)), 1e-5f);
    m_core->GetScreenSaver()->SetIsScreenSaverOn(false);

    // A view straight down has no heading: the world keeps its turn.
    intro.Clear();
    intro.AddKeyFrame(0, 0, glm::mat4(1.0f));
    world.SetRotation(0.3f);
    Manager().SetTime(0, true);
    EXPECT_EQ(world.GetRotation(), 0.3f);
    // Resetting the camera ends the intro and puts the viewer at the room's start.
    Manager().ResetCameraTransformation();
    EXPECT_FALSE(Manager().GetPlayIntroSequence());
    EXPECT_EQ(world.GetPosition(), glm::vec3(0, -1.5f, 1.5f));
    EXPECT_EQ(world.GetRotation(), 0.0f);
}

// In the headset's view a reset turns the viewer to face the project, unless the studio
// camera films: it films from where the view is, and the view stays.
TEST_F(KeyFramesProjectTest, AResetKeepsTheViewWhileTheStudioCameraFilms)
{
    if (IsSkipped())
        return;
    VRSelector& selector = *m_core->GetVRSelector();
    selector.Init(nullptr, nullptr, nullptr);
    auto device = std::make_shared<ScriptedDevice>();
    selector.SetDeviceMaker(VRSelector::STATE_OCULUS, [device] { return device; });
    ASSERT_TRUE(selector.TrySetState(VRSelector::STATE_OCULUS));
    ASSERT_NE(m_core->GetDroneCamera(), nullptr);
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::vec3 away(5.0f, 4.0f, 3.0f);
    for (const bool filming : {true, false})
    {
        m_core->GetDroneCamera()->SetDroneEnabled(filming);
        world.SetPosition(away);
        Manager().ResetCameraTransformation();
        EXPECT_EQ(world.GetPosition() == away, filming) << (filming ? "filming" : "not filming");
    }
    m_core->GetDroneCamera()->SetDroneEnabled(false);
}

// A key frame applied outside a narration puts its cut planes on the volume at the volume's
// next update; without a replay the volume keeps the user's own cuts.
TEST_F(KeyFramesProjectTest, AnAppliedKeyFramesCutPlanesReachTheVolume)
{
    if (IsSkipped())
        return;
    VoxelProject* project = OpenInCore(Make("cuts", Raster::R16, 1));
    const std::vector<glm::vec4> recorded{glm::vec4(0, 0, 1, -0.25f), glm::vec4(0, 1, 0, 0)};
    World().SetCutPlanes(recorded);
    Track().AddKeyFrame(0, 0, true);
    World().SetCutPlanes({});
    World().m_isPlayingBack = false;
    const auto planes = [&]
    {
        std::vector<glm::vec4> list = project->GetOctree()->GetCutPlaneList();
        list.resize(size_t(project->GetOctree()->GetCutPlaneCount()));
        return list;
    };
    project->Update(0.0f);
    EXPECT_TRUE(planes().empty()) << "no replay: the volume's own cuts";
    Manager().SetTime(0, true);
    project->Update(0.0f);
    EXPECT_EQ(planes(), recorded);
}
