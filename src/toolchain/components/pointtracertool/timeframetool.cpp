/*
 * Finds the main project and its volume from a tool, carries points between the scene and that
 * project, and wires the frame-step buttons of a radial menu. The lookups chain: MainVolume
 * narrows what MainProject finds, and SingleFrame counts the frames of that volume. No state is
 * kept here, so a change of project shows at the next call.
 */
#include "toolchain/components/pointtracertool/timeframetool.h"

#include <algorithm>
#include <cmath>

#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/toolchaintool.h"

namespace TimeFrameTool
{

BaseProject* MainProject(const ToolchainTool* tool)
{
    Core* core = tool != nullptr ? tool->GetCore() : nullptr;
    return core != nullptr ? core->GetProject() : nullptr;
}

VoxelProject* MainVolume(const ToolchainTool* tool)
{
    return BaseProject::ToVoxelProject(MainProject(tool));
}

// The w of 1 lets the translation act on the point, and no divide by w follows, so the transform
// must be affine.
glm::vec3 ToProject(BaseProject& project, const glm::vec3& scenePoint)
{
    return glm::vec3(project.GetTransformation()->GetInverseTransform() * glm::vec4(scenePoint, 1.0f));
}

glm::vec3 ToScene(BaseProject& project, const glm::vec3& projectPoint)
{
    return glm::vec3(project.GetTransformation()->GetTransform() * glm::vec4(projectPoint, 1.0f));
}

float ProjectScale(BaseProject& project)
{
    // Zero, negative, infinite and NaN scales become 1, so a caller may divide by the result.
    const float scale = project.GetTransformation()->GetScale();
    return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

int FrameCount(const VoxelProject* volume)
{
    return volume != nullptr ? std::max(volume->GetFrameCount(), 0) : 0;
}

bool SingleFrame(const ToolchainTool* tool)
{
    return FrameCount(MainVolume(tool)) == 1;
}

BaseProject* BoundAttachedProject(Core* core)
{
    return core != nullptr && core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
}

void InstallFrameButtons(RadialMenuComponent& radial, const ToolchainTool* tool, std::shared_ptr<SB::Texture> next,
                         std::shared_ptr<SB::Texture> previous)
{
    radial.SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
    radial.SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, std::move(next));
    radial.SetButtonLabel(RadialMenuComponent::SECTION_RIGHT, "Next Frame");
    // The volume is looked up when the button is chosen, not when it is installed. The raw tool
    // pointer is captured, so the tool must outlive these callbacks.
    radial.SetButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT,
                             [tool]
                             {
                                 if (VoxelProject* volume = MainVolume(tool))
                                     volume->LoadNextFrame();
                             });
    radial.SetButtonIcon(RadialMenuComponent::SECTION_LEFT, std::move(previous));
    radial.SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Previous Frame");
    radial.SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT,
                             [tool]
                             {
                                 if (VoxelProject* volume = MainVolume(tool))
                                     volume->LoadPreviousFrame();
                             });
}

} // namespace TimeFrameTool
