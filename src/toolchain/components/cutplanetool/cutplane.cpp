/*
 * Turns the controller's pose into cut planes in project coordinates and draws the outlines of the
 * cuts. The button handlers only record whether the trigger is held; Update settles that state,
 * applies a wheel step and then lets Place compute m_point and m_normal. PlaceCutPlane, PlaceSlab
 * and the snapped branch of GetPatchOrientation read these two members, so they depend on an
 * earlier Place. A plane is (normal, d) with dot(normal, p) + d = 0 for its points, and an
 * all-zero plane is an empty slot. The radial actions run outside that path and change settings or
 * the project's cuts directly.
 */
#include "toolchain/components/cutplanetool/cutplane.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/cutplanemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/vivevr/vivecontroller.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/vrselector.h"

namespace
{

// Pulse of the radial actions (milliseconds on axis 0).
constexpr float ACTION_PULSE = 2.0f;
// Outline: dash and gap length and line width in scene units.
constexpr float DASH_LENGTH = 0.05f;
constexpr float OUTLINE_SIZE = 0.003f;
// Outline points closer than this (project units) are one point.
constexpr float SAME_POINT = 1e-4f;

bool IsEmptyPlane(const glm::vec4& plane)
{
    return plane == glm::vec4(0.0f);
}

} // namespace

CutPlane::CutPlane(ToolchainTool* tool) : ToolComponent(tool) {}

CutPlane::~CutPlane() = default;

std::string CutPlane::HandKey(const char* name, bool right)
{
    return std::string(name) + (right ? "R" : "L");
}

bool CutPlane::ToolHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

bool CutPlane::ControllerHandOf(const ToolchainTool* tool)
{
    if (tool != nullptr && tool->m_controller)
        return tool->m_controller->IsRightHand();
    return tool != nullptr && tool->m_isRightHand;
}

bool CutPlane::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != 4)
        return false;
    // Only the state is kept here. Update places the cut on each frame while it is set, so a press
    // and release between two updates place nothing.
    m_triggerHeld = true;
    return true;
}

bool CutPlane::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != 4)
        return false;
    m_triggerHeld = false;
    return true;
}

void CutPlane::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_lockCutIcon = textures.GetTexture("Cutplane_LockCut.pvr", false);
    m_resetCutIcon = textures.GetTexture("Cutplane_ResetCut.pvr", false);
    m_slabOffIcon = textures.GetTexture("Cutplane_SlabOFF.pvr", false);
    m_slabOnIcon = textures.GetTexture("Cutplane_SlabON.pvr", false);
    m_patchOffIcon = textures.GetTexture("Cutplane_PatchOFF.pvr", false);
    m_patchOnIcon = textures.GetTexture("Cutplane_PatchON.pvr", false);

    // Each entry names what selecting it would do, not the current state: with the patch shown,
    // the lower section offers to hide it. The entries take their icons from the members, so the
    // textures must be loaded first.
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        const bool right = ToolHand();
        const bool patch = ConfigManager::GetBoolVariable(HandKey("showPatch", right).c_str());
        radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, m_lockCutIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Next Cutplane");
        radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, [this] { NextCut(); });
        radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, patch ? m_patchOffIcon : m_patchOnIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_DOWN, patch ? "Hide Raw Data Patch" : "Show Raw Data Patch");
        radial->SetButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT,
                                  [this] { ToggleRawDataPatch(); });
        radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_resetCutIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Reset Cuts");
        radial->SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT, [this] { ResetCuts(); });
        SetSlabClippingEntry(ConfigManager::GetBoolVariable(HandKey("useSlabClipping", right).c_str()));
        radial->SetButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT,
                                  [this] { ToggleSlabClipping(); });
        radial->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
    }
    m_showAllPlanes = ConfigManager::GetBoolVariable("showAllPlanes");
}

void CutPlane::SetSlabClippingEntry(bool on)
{
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    radial->SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, on ? m_slabOffIcon : m_slabOnIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_RIGHT, on ? "Use Plane Cuts" : "Use Slab Clipping");
}

// --- Radial actions -----------------------------------------------------------------------

void CutPlane::PulseController()
{
    if (m_tool != nullptr && m_tool->m_controller)
        m_tool->m_controller->Vibrate(ACTION_PULSE, 0);
}

// The project that must mirror a cut, or null when there is none. An attached project that is also
// the current one is left out, because the callers have already changed it: NextCut would
// otherwise advance the same project twice.
VoxelProject* CutPlane::BoundAttachedProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || !core->HasBoundProject())
        return nullptr;
    VoxelProject* attached = core->GetAttachedProject();
    return attached != core->GetCurrentProject() ? attached : nullptr;
}

void CutPlane::NextCut()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return;
    project->NextCutplaneObject();
    PulseController();
    if (VoxelProject* attached = BoundAttachedProject())
        attached->NextCutplaneObject();
}

void CutPlane::ResetCuts()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr)
    {
        project->ResetCutPlaneObject();
        project->SetHasOnScreenCutPlaneConfig(false);
        if (VoxelProject* attached = BoundAttachedProject())
        {
            attached->ResetCutPlaneObject();
            attached->SetHasOnScreenCutPlaneConfig(false);
        }
    }
    if (MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr)
        client->UpdateCutplanes(std::vector<glm::vec4>(OctreeDriver::MaxCutPlanes, glm::vec4(0.0f)));
    UpdateKeyFrame();
    if (CutPlaneToolMenuHandler* menu = GetSibling<CutPlaneToolMenuHandler>())
        menu->RequestRefresh(true);
    PulseController();
}

// Flips the saved setting and tells both panels. No plane is moved here: Place reads the setting
// of the controller's hand on its next call.
void CutPlane::ToggleSlabClipping()
{
    const std::string key = HandKey("useSlabClipping", ToolHand());
    const bool on = !ConfigManager::GetBoolVariable(key.c_str());
    ConfigManager::SetBoolVariable(key.c_str(), on);
    if (CutPlaneToolMenuHandler* menu = GetSibling<CutPlaneToolMenuHandler>())
        menu->SetSlabClippingChecked(on);
    SetSlabClippingEntry(on);
}

void CutPlane::ToggleRawDataPatch()
{
    const std::string key = HandKey("showPatch", ToolHand());
    const bool on = !ConfigManager::GetBoolVariable(key.c_str());
    ConfigManager::SetBoolVariable(key.c_str(), on);
    if (CutPlaneToolMenuHandler* menu = GetSibling<CutPlaneToolMenuHandler>())
        menu->SetShowPatchChecked(on);
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, on ? m_patchOffIcon : m_patchOnIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_DOWN, on ? "Hide Raw Data Patch" : "Show Raw Data Patch");
    }
}

// --- Per frame ----------------------------------------------------------------------------

void CutPlane::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    // A project can only come from a tool with a core, so past this check both are used without
    // further tests. The trigger state survives a frame without a project.
    if (project == nullptr)
        return;
    const SB::VR::IControllerPtr controller = m_tool->m_controller;

    // A release the virtual display took for itself never reached the tool.
    VRSelector* selector = core->GetVRSelector();
    if (controller && m_triggerHeld && selector != nullptr && selector->ShouldUseVirtualDisplay())
    {
        const std::vector<int32_t>& states = controller->GetButtonStates();
        if (states.size() > 4 && states[4] < 2)
            m_triggerHeld = false;
    }

    // The step is applied before Place, so a wheel turn with the trigger held already counts for
    // the slab that Place sets in the same frame.
    if (CutPlaneToolScene* scene = GetSibling<CutPlaneToolScene>())
        ApplySlabStep(scene->GetStepBefore(), scene->GetStepNow());

    if (m_triggerHeld && controller)
        Place();

    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
        return;
    if (m_showAllPlanes)
    {
        for (int slot = 0; slot < OctreeDriver::MaxCutPlanes; ++slot)
            DrawCutOutline(slot);
    }
    else
        DrawCutOutline(project->GetOctree()->GetCutplaneIndex());
}

// Reduces the wheel's movement to its direction: from step 3 to 7 the width changes by one
// SLAB_STEP, just as from 3 to 4. Equal steps leave early and touch nothing.
void CutPlane::ApplySlabStep(int32_t before, int32_t now)
{
    const int32_t last = CutPlaneToolScene::WHEEL_STEPS - 1;
    int direction = 0;
    // A turn across the wrap point counts in its direction of travel, so it is tested first:
    // 24 to 0 is a step forward although 0 < 24.
    if (before == last && now == 0)
        direction = 1;
    else if (before == 0 && now == last)
        direction = -1;
    else if (now > before)
        direction = 1;
    else if (now < before)
        direction = -1;
    if (direction == 0)
        return;
    const std::string key = HandKey("slabWidth", ControllerHand());
    float width = ConfigManager::GetFloatVariable(key.c_str());
    // Forward narrows. The test keeps the width above zero: 0.1 becomes 0.099, but a width of
    // SLAB_STEP or less stays. At a limit nothing is saved, yet the menu is still set and the
    // swipe cancelled below.
    if (direction > 0 && width > SLAB_STEP)
    {
        width -= SLAB_STEP;
        ConfigManager::SetFloatVariable(key.c_str(), width);
    }
    else if (direction < 0 && width < SLAB_MAX)
    {
        width += SLAB_STEP;
        ConfigManager::SetFloatVariable(key.c_str(), width);
    }
    if (CutPlaneToolMenuHandler* menu = GetSibling<CutPlaneToolMenuHandler>())
        menu->SetSlabWidth(width);
    if (m_triggerHeld)
        PlaceSlab();
    // The thumb turned the wheel: the same touch is no swipe.
    CancelToolSwipe(m_tool);
}

// Needs a tool, a current project and a controller, which Update checks before the call. m_point
// and m_normal are set first because the placement and the patch read them.
void CutPlane::Place()
{
    Core* core = m_tool->GetCore();
    VoxelProject* project = core->GetCurrentProject();
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    const bool right = controller->IsRightHand();

    std::shared_ptr<SB::VR::IDevice> device = core->GetVRSelector() != nullptr ? core->GetVRSelector()->GetVR() : nullptr;
    // Windows Mixed Reality controllers use the corrected position and pose. GetPatchOrientation
    // makes the same choice; if the two differed, the patch would no longer lie in the plane of
    // the cut.
    const bool mixedReality = device && ViveController::IsWindowsMRController(device->GetControllerModel(right));
    const glm::vec3 position = mixedReality ? controller->GetCorrectedPosition() : controller->GetPosition();
    const glm::mat4 pose = mixedReality ? controller->GetCorrectedPose() : controller->GetPose();

    OctreeDriver* octree = project->GetOctree();
    ITransformation* transformation = project->GetTransformation();
    const bool orthogonal = octree->GetIsOrthogonalPatchesEnabled();
    const bool raw = !orthogonal && ConfigManager::GetBoolVariable(HandKey("showPatch", right).c_str());
    glm::vec3 trackingPoint = position;
    float patchScene = 0.0f;
    if (orthogonal || raw)
    {
        // The patch hangs beside the controller: v is its edge in scene units.
        const float size = ConfigManager::GetFloatVariable(HandKey("slicePatchSize", right).c_str());
        // With a scale of 0.5, a size of 100 and a unit scale of 2 this is 25. The edge computed
        // at the end is then 25 / 0.5 = 50, so the project's scale cancels out there.
        patchScene = transformation->GetScale() * size / transformation->GetUnitScale();
        // Half the patch's edge is added to a fixed gap, so that the gap stays the same for
        // patches of different sizes. An edge of 0.1 gives e = -0.02 - 0.05 = -0.07 along the
        // pose's x axis, and along its z axis f = -0.07, or -0.13 on an Oculus headset.
        const float e = -0.02f - patchScene / 2.0f;
        const float f = (device && device->GetHeadsetType() == SB::VR::IDevice::HEADSET_OCULUS ? -0.08f : -0.02f) -
                        patchScene / 2.0f;
        trackingPoint = position + glm::vec3(pose[3]) + f * glm::vec3(pose[2]) + e * glm::vec3(pose[0]);
    }
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // With a patch on, this point is the patch's centre and not the controller, so the cut runs
    // through the middle of the patch.
    m_point = world != nullptr ? world->TransformPoint(trackingPoint) : trackingPoint;
    const glm::mat4 scenePose = world != nullptr ? world->TransformMatrix(pose) : pose;
    m_normal = glm::vec3(scenePose * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));

    if (ConfigManager::GetBoolVariable(HandKey("useSlabClipping", right).c_str()))
        PlaceSlab();
    else
        PlaceCutPlane();

    if (orthogonal || raw)
    {
        const glm::vec3 centre = transformation->WorldToLocal(m_point);
        const glm::mat4 orientation = GetPatchOrientation(controller);
        // Project coordinates are voxels: the patch's edge there is its scene edge over the
        // project's scale.
        const float edge = patchScene / transformation->GetScale();
        if (raw)
        {
            if (CutPlaneToolScene* scene = GetSibling<CutPlaneToolScene>())
                scene->SetRawDataPatch(centre, orientation, edge);
        }
        else
            octree->SetOrthogonalPatches(centre, orientation, edge);
    }
}

// The point is carried over as a position (fourth component 1), the normal as a direction (0).
// Normalising follows the correction scale, which can change the length. Snapping comes before the
// distance term, so the snapped plane still passes through the point: normal (0, 0, 1) and point
// (5, 5, 20) give (0, 0, 1, -20). n must not be zero, as it has no direction to normalise.
glm::vec4 CutPlane::ScenePlaneToProject(const ITransformation& t, const glm::vec3& p, const glm::vec3& n, bool snap)
{
    const glm::vec3 point(t.GetInverseCorrectedTransform() * glm::vec4(p, 1.0f));
    glm::vec3 normal = glm::normalize(glm::vec3(t.GetInverseTransform() * glm::vec4(n, 0.0f)) * t.GetCorrectionScale());
    if (snap)
        normal = SnapToAxis(normal);
    return glm::vec4(normal, -glm::dot(normal, point));
}

void CutPlane::PlaceCutPlane()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return;
    project->SetCutPlaneObject(ScenePlaneToProject(*project->GetTransformation(), m_point, m_normal, m_snapToAxis), true);
    // The scene plane is converted again here, because the attached project has its own
    // transformation and so its own coordinates.
    if (VoxelProject* attached = BoundAttachedProject())
        attached->SetCutPlaneObject(ScenePlaneToProject(*attached->GetTransformation(), m_point, m_normal, false), true);
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateCutplanes(project->GetOctree()->GetCutPlaneList());
    UpdateKeyFrame();
    if (CutPlaneToolMenuHandler* menu = GetSibling<CutPlaneToolMenuHandler>())
        menu->RequestRefresh(true);
}

void CutPlane::PlaceSlab()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return;
    const ITransformation& t = *project->GetTransformation();
    const float width = ConfigManager::GetFloatVariable(HandKey("slabWidth", ControllerHand()).c_str());
    const glm::vec4 nearPlane = ScenePlaneToProject(t, m_point, m_normal, m_snapToAxis);
    const glm::vec3 normal(nearPlane);
    // The far point is moved in the scene and then converted, so the project's scale enters the
    // slab's thickness. With snapping, only the part of the move along the chosen axis counts.
    const glm::vec3 far(t.GetInverseCorrectedTransform() * glm::vec4(m_point + width * m_normal, 1.0f));
    // The far plane faces back towards the near one, so points inside the slab give positive
    // values for both. Near (0, 0, 1, -20) and a far point at z = 30 give (0, 0, -1, 30); a point
    // at z = 25 then yields 5 and 5.
    const glm::vec4 farPlane(-normal, glm::dot(normal, far));
    project->SetSlab(nearPlane, farPlane, true);
    if (VoxelProject* attached = BoundAttachedProject())
        attached->SetSlab(nearPlane, farPlane, false);
    UpdateKeyFrame();
}

void CutPlane::UpdateKeyFrame()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    KeyFrameManager* keyFrames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    if (keyFrames == nullptr)
        return;
    const std::pair<int32_t, int32_t> frame = keyFrames->GetKeyFrameTime(KeyFrameManager::TRACK_WORLD_STATE);
    if (frame.first == -1 && frame.second == -1)
        return;
    if (std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(KeyFrameManager::TRACK_WORLD_STATE))
        track->AddKeyFrame(frame.first, frame.second, false);
}

glm::mat4 CutPlane::GetPatchOrientation(const SB::VR::IControllerPtr& controller)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return glm::mat4(1.0f);
    const ITransformation& t = *project->GetTransformation();
    // A snapped patch takes its direction from the project's axes, not from the controller's pose.
    // The vector snapped here must match the one in ScenePlaneToProject, so that patch and cut
    // choose the same axis.
    if (m_snapToAxis)
    {
        const glm::vec3 s = SnapToAxis(
            glm::normalize(glm::vec3(t.GetInverseTransform() * glm::vec4(m_normal, 0.0f)) * t.GetCorrectionScale()));
        // The patch's normal is its y axis, so a cut across y needs no turn. The first matrix
        // turns y onto z, the second turns y onto -x; the sign of s does not matter for the plane
        // the patch lies in. Comparing with exactly 1 works because SnapToAxis writes only 0, 1
        // and -1.
        glm::mat4 turn(1.0f);
        if (std::abs(s.z) == 1.0f)
            turn = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));
        else if (std::abs(s.x) == 1.0f)
            turn = glm::mat4(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));
        return turn * t.GetInverseCorrectedTransform() * t.GetRotation();
    }
    glm::mat4 pose(1.0f);
    if (controller)
    {
        std::shared_ptr<SB::VR::IDevice> device =
            core->GetVRSelector() != nullptr ? core->GetVRSelector()->GetVR() : nullptr;
        const bool mixedReality =
            device && ViveController::IsWindowsMRController(device->GetControllerModel(controller->IsRightHand()));
        pose = mixedReality ? controller->GetCorrectedPose() : controller->GetPose();
    }
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    return t.GetInverseCorrectedTransform() * (world != nullptr ? world->TransformMatrix(pose) : pose);
}

// --- Outlines -----------------------------------------------------------------------------

glm::vec3 CutPlane::SnapToAxis(const glm::vec3& v)
{
    // The strict comparison lets the lower axis win a tie: (0.2, -0.9, 0.3) gives (0, -1, 0), and
    // (0.5, -0.5, 0) gives (1, 0, 0).
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(v[k]) > std::abs(v[axis]))
            axis = k;
    glm::vec3 result(0.0f);
    result[axis] = v[axis] > 0.0f ? 1.0f : -1.0f;
    return result;
}

// Solves the plane equation along each edge for the fraction t at which the edge meets the plane.
// The points come out in the order of the edges, which is not an outline; OutlinePolygon sorts
// them.
std::vector<glm::vec3> CutPlane::IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& min,
                                                       const glm::vec3& max)
{
    std::vector<glm::vec3> points;
    const glm::vec3 normal(plane);
    // Three edges meet in a corner, so a plane through it finds that point up to three times; the
    // tolerance absorbs rounding between them.
    auto add = [&points](const glm::vec3& p) {
        for (const glm::vec3& q : points)
            if (glm::length(p - q) <= SAME_POINT)
                return;
        points.push_back(p);
    };
    for (int k = 0; k < 3; ++k)
    {
        // The two other axes, in order.
        const int a = k == 0 ? 1 : 0;
        const int b = 3 - k - a;
        const float length = max[k] - min[k];
        // Zero means that the plane runs parallel to these edges or the box is flat along k, and t
        // would divide by zero. If such an edge lies in the plane, edges along the other axes
        // supply its ends.
        if (plane[k] * length == 0.0f)
            continue;
        // The four edges along axis k, from their lower ends: (a, b) = (min, min), (max, min),
        // (min, max), (max, max).
        for (int e = 0; e < 4; ++e)
        {
            glm::vec3 lower = min;
            lower[a] = (e & 1) ? max[a] : min[a];
            lower[b] = (e & 2) ? max[b] : min[b];
            // t is 0 at the lower end and 1 at the upper. Plane (0, 0, 1, -20) and z from 0 to 80
            // give t = 20 / 80 = 0.25, a crossing at z = 20.
            const float t = -(glm::dot(normal, lower) + plane.w) / (plane[k] * length);
            // Both ends count: a plane through a corner or along an edge keeps that point
            // (each once, through add).
            if (t >= 0.0f && t <= 1.0f)
            {
                glm::vec3 p = lower;
                p[k] += t * length;
                add(p);
            }
        }
    }
    return points;
}

// Supplies an outline when a snapped plane lies outside the box. For plane (0, 0, 1, -100) and z
// from 0 to 80 the upper corners are 20 away and the lower ones 100, so the upper face is
// returned. The normal must not be zero, since the distances are divided by its length.
std::vector<glm::vec3> CutPlane::NearestBoxCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max)
{
    const glm::vec3 normal(plane);
    const float length = glm::length(normal);
    std::vector<std::pair<float, glm::vec3>> corners;
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec3 c((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        corners.emplace_back(std::abs(glm::dot(normal, c) + plane.w) / length, c);
    }
    std::stable_sort(corners.begin(), corners.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    std::vector<glm::vec3> nearest;
    for (int i = 0; i < 4; ++i)
        nearest.push_back(corners[size_t(i)].second);
    return nearest;
}

std::vector<glm::vec3> CutPlane::OutlinePolygon(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max,
                                                bool snapToAxis)
{
    // An empty slot must leave before the nearest-corner fallback, which would divide by the zero
    // length of its normal.
    if (IsEmptyPlane(plane))
        return {};
    std::vector<glm::vec3> points = IntersectPlaneWithBox(plane, min, max);
    if (points.empty() && snapToAxis)
        points = NearestBoxCorners(plane, min, max);
    if (points.size() < 2)
        return points;
    const glm::vec3 first = points.front();
    const glm::vec3 normal(plane);
    // The first point stays in place and the others are sorted by angle around it. As it is a
    // corner of a convex polygon, the others span less than a half turn, so the sign of the cross
    // product orders them consistently. With normal (0, 0, 1) and first at the origin, (0, 1, 0)
    // comes before (1, 0, 0), as the product is -1. Unsorted points could join into lines across
    // the polygon.
    std::sort(points.begin() + 1, points.end(), [&](const glm::vec3& p, const glm::vec3& q) {
        return glm::dot(glm::cross(p - first, q - first), normal) < 0.0f;
    });
    return points;
}

void CutPlane::DrawCutOutline(int slot)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr || slot < 0 || slot >= OctreeDriver::MaxCutPlanes)
        return;
    GeometryRenderer* renderer = project->GetGrFront();
    if (renderer == nullptr)
        return;
    const std::vector<glm::vec4> planes = project->GetOctree()->GetCutPlaneList();
    if (size_t(slot) >= planes.size())
        return;
    const ITransformation& t = *project->GetTransformation();
    const ITransformation::Box box = t.GetBoundingBox();
    BaseProject* main = core->GetProject();
    const glm::vec4 colour = main != nullptr && main->GetCutPlaneManager() != nullptr
                                 ? main->GetCutPlaneManager()->GetColor(slot)
                                 : glm::vec4(255.0f);
    const std::vector<glm::vec3> points = OutlinePolygon(planes[size_t(slot)], box.min, box.max, m_snapToAxis);
    // The front renderer draws in project units: dash and width are scene lengths carried over.
    const float dash = t.WorldLengthToLocal(DASH_LENGTH);
    const float width = t.WorldLengthToLocal(OUTLINE_SIZE);
    // A dash of zero would never advance the loop below, and the negated comparison also turns
    // away NaN. An empty slot ends here too, as its polygon has no points.
    if (points.size() < 2 || !(dash > 0.0f) || !std::isfinite(dash))
        return;
    const int r = int(colour.r), g = int(colour.g), b = int(colour.b), a = int(colour.a);
    for (size_t i = 0; i < points.size(); ++i)
    {
        const glm::vec3 from = points[i];
        const glm::vec3 edge = points[(i + 1) % points.size()] - from;
        const float length = glm::length(edge);
        if (!(length > 0.0f))
            continue;
        const glm::vec3 u = edge / length;
        // m moves twice per pass: by a dash in the body and by an equal gap in the loop header.
        // Length 10 and dash 4 draw 0 to 4 and 8 to 10, the last dash being cut off at the corner.
        for (float m = 0.0f; m < length; m += dash)
        {
            renderer->AddVertex(from + u * m, width, r, g, b, a);
            m = std::min(m + dash, length);
            renderer->AddVertex(from + u * m, width, r, g, b, a);
            renderer->EndLines();
        }
    }
}
