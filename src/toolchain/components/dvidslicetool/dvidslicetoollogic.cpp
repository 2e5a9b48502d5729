/*
 * Turns the controller's pose into a square slice and a matching cut plane in the main project's
 * coordinates, and passes them to the project and its grabber. The button handlers mostly set
 * flags; Update acts on them each frame, timing the touchpad hold, stepping an unlocked slice
 * along with the pointer and placing the slice again while the trigger is held.
 * RequestSliceFromController is the one route for placing a slice, both from Update and from the
 * trigger release, and ComputeSlice does its geometry without changing any state. A missing
 * project or grabber ends the work early.
 */
#include "toolchain/components/dvidslicetool/dvidslicetoollogic.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/dvidgrabber.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/vrselector.h"

DVIDSliceToolLogic::DVIDSliceToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

DVIDSliceToolLogic::~DVIDSliceToolLogic() = default;

// Null when the tool, the Core or a suitable project is absent. A non-null result therefore also
// proves that m_tool and its Core exist, which later code relies on.
VoxelProject* DVIDSliceToolLogic::MainProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

DVIDGrabber* DVIDSliceToolLogic::Grabber() const
{
    VoxelProject* project = MainProject();
    return project != nullptr ? project->GetDVIDGrabber() : nullptr;
}

// Gives the key for the hand now holding the tool, for example "sliceSize" becomes "sliceSizeR" on
// the right. The tool's panel builds its keys the same way, so both use the same setting.
std::string DVIDSliceToolLogic::HandKey(const char* name) const
{
    return CutPlane::HandKey(name, CutPlane::ControllerHandOf(m_tool));
}

int32_t DVIDSliceToolLogic::SliceSize() const
{
    // A stored 0 gives 16 and a stored 5000 gives 1024.
    return std::clamp(ConfigManager::GetIntVariable(HandKey("sliceSize").c_str()), SLICE_SIZE_MIN, SLICE_SIZE_MAX);
}

bool DVIDSliceToolLogic::IsUnavailable()
{
    const DVIDGrabber* grabber = Grabber();
    // No grabber counts as available; only a grabber without a source makes the tool unavailable.
    return grabber != nullptr && !grabber->HasDVIDSource();
}

bool DVIDSliceToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 4)
    {
        m_triggerHeld = true;
        return true;
    }
    if (button == 3)
    {
        m_touchpadHeld = true;
        // Each press starts a fresh count, so short clicks do not add up to a hold.
        m_touchpadHoldTime = 0.0f;
        return true;
    }
    return false;
}

bool DVIDSliceToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 4)
    {
        // Cleared before the project check, so the flag cannot stay set when the project has gone
        // during the hold.
        m_triggerHeld = false;
        if (MainProject() == nullptr)
            return false;
        RequestSliceFromController();
        return true;
    }
    if (button == 3)
    {
        m_touchpadHeld = false;
        if (DVIDGrabber* grabber = Grabber())
            grabber->SetSliceLocked(!grabber->IsSliceLocked());
    }
    return false;
}

// Both outputs are written only on success; on false they keep what the caller put in.
bool DVIDSliceToolLogic::ComputeSlice(DVIDSliceParams& slice, glm::vec4& cutPlane) const
{
    VoxelProject* project = MainProject();
    if (project == nullptr || m_tool == nullptr || !m_tool->m_controller)
        return false;
    Core* core = m_tool->GetCore();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    const ITransformation& t = *project->GetTransformation();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();

    // The pose as an orientation: any translation it carries is the position's.
    glm::mat4 pose = controller->GetPose();
    glm::vec3 position = controller->GetPosition() + glm::vec3(pose[3]);
    pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // With the head-tracked desktop pointer the slice starts at the pointer's tip.
    const VRSelector* selector = core->GetVRSelector();
    // Moves the start 0.07 along the controller's own -z; the w of 0 makes this a direction.
    if (selector != nullptr && selector->GetCurrentState() == VRSelector::STATE_OCULUS)
        position += glm::vec3(pose * glm::vec4(0.0f, 0.0f, -0.07f, 0.0f));
    const glm::vec3 origin = world != nullptr ? world->TransformPoint(position) : position;
    const glm::mat4 axes = world != nullptr ? world->TransformMatrix(pose) : pose;

    // Everything in the project's coordinates, where the grabber draws the slice.
    const glm::mat4 toProject = t.GetInverseTransform();
    // The 3x3 part drops the translation, which must not affect directions. Any scale it still
    // carries is removed by normalising each axis below.
    const glm::mat3 rotate(toProject);
    const glm::vec3 first = glm::normalize(rotate * -glm::vec3(axes[0]));
    const glm::vec3 second = glm::normalize(rotate * -glm::vec3(axes[2]));
    const glm::vec3 normal = glm::normalize(rotate * glm::vec3(axes[1]));
    const glm::vec3 corner(toProject * glm::vec4(origin, 1.0f));

    const int32_t side = SliceSize();
    // The controller point is a corner, so the centre lies half a side along both axes: a side of
    // 256 moves it by 128 along each.
    slice.centre = corner + (float(side) / 2.0f) * (first + second);
    slice.normal = normal;
    slice.width = side;
    slice.height = side;
    slice.axisU = first;
    slice.axisV = second;

    const int32_t distance = ConfigManager::GetIntVariable(HandKey("sliceDist").c_str());
    // Hundredths of a room unit are divided by the project's scale to get project units: a
    // distance of 5 at scale 0.5 gives 0.05 / 0.5 = 0.1.
    const glm::vec3 through = slice.centre + normal * (0.01f * float(distance) / t.GetScale());
    // For a point p the plane's value is dot(normal, through - p). At the slice's centre that
    // equals the offset just added, so the slice lies on the positive side, and a distance of 0
    // puts the plane exactly through it.
    cutPlane = glm::vec4(-normal, glm::dot(normal, through));
    return true;
}

void DVIDSliceToolLogic::RequestSliceFromController()
{
    VoxelProject* project = MainProject();
    DVIDGrabber* grabber = project != nullptr ? project->GetDVIDGrabber() : nullptr;
    DVIDSliceParams slice;
    glm::vec4 cutPlane(0.0f);
    // Without a source no slice can come: the volume is not cut open for one.
    if (grabber == nullptr || !grabber->HasDVIDSource() || !ComputeSlice(slice, cutPlane))
        return;
    project->SetCutPlaneObject(cutPlane, false);
    grabber->RequestSlice(slice);
    // Locking stops Update from stepping the freshly placed slice with the pointer's motion.
    grabber->SetSliceLocked(true);
    grabber->SetSliceVisible(true);
}

void DVIDSliceToolLogic::Update(float dt)
{
    DVIDGrabber* grabber = Grabber();
    if (grabber == nullptr)
        return;
    // Time counts only while the slice is visible, so hiding it also stops the count and the
    // controller pulses once. The limit must be exceeded: with frames of 0.25 s, four reach 1.0
    // and the fifth hides the slice.
    if (m_touchpadHeld && grabber->IsSliceVisible())
    {
        m_touchpadHoldTime += dt;
        if (m_touchpadHoldTime > HIDE_HOLD)
        {
            m_touchpadHoldTime = 0.0f;
            if (m_tool->m_controller)
                m_tool->m_controller->Vibrate(HIDE_PULSE, 0);
            grabber->SetSliceVisible(false);
        }
    }
    if (!grabber->HasDVIDSource())
    {
        DrawNoSourceLabel();
        return;
    }
    if (!m_tool->m_controller)
        return;
    // The slice is the main project's, also while an attached project is the current one.
    const glm::vec3 pointer(MainProject()->GetTransformation()->GetInverseTransform() *
                            glm::vec4(GetPointerPosition(m_tool->m_controller), 1.0f));
    if (!grabber->IsSliceLocked())
    {
        // The pointer's motion since the last frame, projected on the step vector, is taken as a
        // number of steps: 2.7 moves two steps, -0.6 none. The fraction is dropped, not carried
        // over. The finite check and the clamp keep the conversion to an integer defined.
        const float along = glm::dot(pointer - m_lastPointer, grabber->GetStepVector());
        const int32_t steps = std::isfinite(along) ? int32_t(std::trunc(std::clamp(along, -1e6f, 1e6f))) : 0;
        // A request of the same plane would only fetch the shown image again.
        if (steps != 0)
            grabber->StepSlice(steps);
    }
    // Updated while locked too, so unlocking does not turn the motion made in the meantime into
    // one big jump.
    m_lastPointer = pointer;
    if (m_triggerHeld)
        RequestSliceFromController();
}

// Called from Update once a grabber was found, so the tool and its Core exist. The controller is
// still checked here because Update calls this before its own controller check.
void DVIDSliceToolLogic::DrawNoSourceLabel()
{
    Core* core = m_tool->GetCore();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    if (labels == nullptr || renderer == nullptr || !controller)
        return;
    const glm::ivec2 size(200, 20);
    const SB::TexturePtr texture =
        labels->GetLabel(NO_SOURCE_TEXT, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                         TextEngine::GetInstance().GetFontStyle("ScaleBar"), size, true);
    // 0.01 above the pointer along the controller's up axis, carried into the scene as a
    // direction (the world's translation belongs to points only).
    glm::mat4 pose = controller->GetPose();
    pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 axes = world != nullptr ? world->TransformMatrix(pose) : pose;
    const glm::vec3 position = GetPointerPosition(controller) + glm::vec3(axes * glm::vec4(0.0f, 0.01f, 0.0f, 0.0f));
    renderer->AddVertex(position, 0.0012f, 255, 0, 0, 255);
    renderer->SetTexture(texture, size, size / 2);
    renderer->EndBillboards();
}
