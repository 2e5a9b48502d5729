/*
 * Supplies the defaults a tool component inherits, the role numbers that index a tool's component
 * table, and helpers for its subclasses. The pointer helpers build on each other: a point ahead of
 * the controller is found in controller space, taken through the world transform, and then, if
 * wanted, through the inverse of the current project's transformation. Missing objects along that
 * path yield a fallback value instead of an error.
 */
#include "toolchain/toolcomponent.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <glm/vec4.hpp>

#include "core/core.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

// Starts at 0 and grows by one per role, which keeps the tables indexed by role id short.
int32_t ToolComponent::s_nextRoleId = 0;

ToolComponent::~ToolComponent() = default;

// False means not consumed, so a component without its own handler lets the event pass on to the
// next one in the queue; the three handlers below do the same.
bool ToolComponent::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

bool ToolComponent::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

bool ToolComponent::OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

bool ToolComponent::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

void ToolComponent::OnControllersChanged(SB::VR::TrackedDeviceList&, SB::VR::IControllerPtr, SB::VR::IControllerPtr)
{
}

void ToolComponent::Configure(const pugi::xml_node&)
{
}

void ToolComponent::Update(float)
{
}

// A scene must override this to be started: InitSceneIfNeeded passes over one that answers true.
bool ToolComponent::IsInactive()
{
    return true;
}

bool ToolComponent::IsUnavailable()
{
    return false;
}

int32_t ToolComponent::DrawRoleId()
{
    // Only ever called inside a function-local static's initialisation; those of different
    // roles may run on different threads, so the counter is advanced under a lock of its own.
    static std::mutex counterMutex;
    std::lock_guard<std::mutex> lock(counterMutex);
    return s_nextRoleId++;
}

int32_t ToolComponent::GetSceneRoleId()
{
    // Drawn on the first call and fixed from then on. The number depends on which role is asked
    // for first, so it must not be saved or assumed equal between runs.
    static const int32_t id = DrawRoleId();
    return id;
}

int32_t ToolComponent::GetMenuHandlerRoleId()
{
    static const int32_t id = DrawRoleId();
    return id;
}

glm::vec3 ToolComponent::GetPointerPosition(SB::VR::IControllerPtr controller) const
{
    return GetPointAhead(controller, 0.07f);
}

glm::vec3 ToolComponent::GetPointAhead(const SB::VR::IControllerPtr& controller, float distance) const
{
    // The origin stands for "no controller"; callers cannot tell it from a real point there.
    if (controller == nullptr)
        return glm::vec3(0.0f);
    const glm::mat4& orientation = controller->GetPose();
    // Ahead is the negative third axis of the pose: unrotated at (1, 1, 1) with no pose
    // translation, a distance of 0.07 gives (1, 1, 0.93). The distance is applied before the world
    // transform, so it is measured in controller space.
    const glm::vec3 tip =
        controller->GetPosition() + glm::vec3(orientation[3]) - distance * glm::vec3(orientation[2]);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    return world != nullptr ? world->TransformPoint(tip) : tip;
}

glm::mat4 ToolComponent::GetControllerPose(const SB::VR::IControllerPtr& controller) const
{
    return ControllerDisplay::ScenePose(m_tool != nullptr ? m_tool->GetCore() : nullptr, controller);
}

glm::vec3 ToolComponent::GetPointerPositionInProject(SB::VR::IControllerPtr controller) const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr || project->GetTransformation() == nullptr)
        return glm::vec3(0.0f);
    const glm::vec3 tip = GetPointerPosition(std::move(controller));
    // The w of 1 makes the project's translation count. A null controller therefore yields the
    // scene's origin seen from the project, which need not be zero.
    return glm::vec3(project->GetTransformation()->GetInverseTransform() * glm::vec4(tip, 1.0f));
}

glm::ivec3 ToolComponent::GetColorVariable255(const std::string& name)
{
    const glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(name);
    // Fractions are cut, not rounded (0.5 gives 127), alpha is dropped and nothing is clamped.
    return glm::ivec3(int(colour.r * 255.0f), int(colour.g * 255.0f), int(colour.b * 255.0f));
}

int32_t ToolComponent::AddFrameMilliseconds(int32_t count, float dt)
{
    // Whole milliseconds per frame: 0.0166 s adds 16, and a frame shorter than 1 ms adds nothing.
    const double add = std::trunc(double(dt) * 1000.0);
    // Written as a negation so that NaN, for which every comparison is false, leaves the count
    // unchanged along with zero and negative times.
    if (!(add > 0.0))
        return count;
    // Summed as double, which holds the int32_t range exactly, so the counter stops at its maximum
    // instead of overflowing, even for an infinite dt.
    const double sum = double(count) + add;
    return sum >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(sum);
}
