#pragma once
// What the two time-frame tools (the point tracer and the onion tracker) share: they work on
// the Core's main project (never the current one) and its volume's frames, carry the pointer
// tip into that project's coordinates, are unavailable while the volume has exactly one frame,
// and put the same frame-step and show/hide buttons on their radial menu.
//
// Every lookup answers null (or the neutral value) when a neighbour is missing: no tool, no
// Core, no main project or a main project that is no volume project.
//
// Thread safety: none; engine thread only.

#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "core/core.h"
#include "projects/baseproject.h"
#include "toolchain/radialmenucomponent.h"

class ToolchainTool;
class VoxelProject;
namespace SB
{
class Texture;
}

namespace TimeFrameTool
{

// The Core's main project, or null.
BaseProject* MainProject(const ToolchainTool* tool);
// The main project as a volume project, or null.
VoxelProject* MainVolume(const ToolchainTool* tool);
// A scene point in the main project's coordinates (through its inverse transform).
glm::vec3 ToProject(BaseProject& project, const glm::vec3& scenePoint);
// A project point in the scene.
glm::vec3 ToScene(BaseProject& project, const glm::vec3& projectPoint);
// The main project's transformation scale, 1 when it is not a positive number.
float ProjectScale(BaseProject& project);
// True while the main volume has exactly one frame (false without one).
bool SingleFrame(const ToolchainTool* tool);
// The frame count of the volume, 0 when it is null or reports none.
int FrameCount(const VoxelProject* volume);

// Sections 3 ("Next Frame") and 2 ("Previous Frame") step the main volume; section 4 reads
// "Cancel".
void InstallFrameButtons(RadialMenuComponent& radial, const ToolchainTool* tool, std::shared_ptr<SB::Texture> next,
                         std::shared_ptr<SB::Texture> previous);

// Section 0 shows or hides the points of a manager of the main project (and of the attached
// project while it is bound to it): the button names what it will do ("Hide Points" while
// shown). Manager is OnionTrackingManager or PointTraceManager; getter the project's getter of
// it. Nothing without a main project or its manager.
// The attached project while it is bound to the main one, else null.
BaseProject* BoundAttachedProject(Core* core);

template <class Manager>
void InstallShowHideButton(RadialMenuComponent& radial, const ToolchainTool* tool,
                           Manager* (BaseProject::*getter)() const, const std::shared_ptr<SB::Texture>& showIcon,
                           const std::shared_ptr<SB::Texture>& hideIcon)
{
    BaseProject* project = MainProject(tool);
    Manager* manager = project != nullptr ? (project->*getter)() : nullptr;
    if (manager == nullptr)
        return;
    const bool shown = manager->GetShowPoints();
    Core* core = project->GetCore();
    radial.SetButtonIcon(RadialMenuComponent::SECTION_UP, shown ? hideIcon : showIcon);
    radial.SetButtonLabel(RadialMenuComponent::SECTION_UP, shown ? "Hide Points" : "Show Points");
    // The project may have been closed between the press and the choice: only the Core's
    // current main project is touched.
    radial.SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT,
                             [core, project, getter, shown]
                             {
                                 if (core == nullptr || core->GetProject() != project)
                                     return;
                                 if (BaseProject* attached = BoundAttachedProject(core))
                                     if (Manager* other = (attached->*getter)())
                                         other->SetShowPoints(!shown);
                                 if (Manager* own = (project->*getter)())
                                     own->SetShowPoints(!shown);
                             });
}

} // namespace TimeFrameTool
