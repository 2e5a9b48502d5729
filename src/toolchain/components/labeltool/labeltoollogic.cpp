/*
 * Places, sizes and deletes text labels at the pointer tip. Holding the grip switches to delete
 * mode, and the trigger acts when it is released, so the mode at that moment decides between
 * placing and deleting. Update runs each frame to keep the mode in step with the grip, feed the
 * touchpad wheel into the label size and draw either the red crosshairs or a preview of the label.
 * The radial menu's callbacks change the label index that both the preview and the trigger use.
 * The project, its label manager and its transformation are looked up again on every call, so no
 * pointer to them outlives a change of project.
 */
#include "toolchain/components/labeltool/labeltoollogic.h"

#include <cstdlib>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/labelmanager/labelmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

namespace
{

const glm::ivec3 DELETE_RED(255, 0, 0);

// Accepts null, so a lookup's result can be passed straight in and tested once afterwards.
LabelManager* LabelsOf(BaseProject* project)
{
    return project != nullptr ? project->GetLabelManager() : nullptr;
}

} // namespace

LabelToolLogic::LabelToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

LabelToolLogic::~LabelToolLogic() = default;

void LabelToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_nextIcon = textures.GetTexture("next_icon.pvr", false);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", false);
    m_wheel.m_stepCount[0] = WHEEL_STEPS;
    m_wheel.m_inertia[0] = false;
    m_wheel.m_wrapAround = false;
    m_wheel.m_velocity[0] = 0.0f;
    m_wheel.m_position[0] = WHEEL_START;
    // Gives 3 * 0.00025 = 0.00075 without asking the wheel, whose start in step 7 would give
    // 0.00025. The size follows the wheel only from its first movement on.
    m_labelSize = float(m_sizeSteps) * SIZE_STEP;
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    // The radial menu is optional; placing, deleting and sizing work without it.
    if (radial == nullptr)
        return;
    radial->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
    radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, m_hideIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Hide Labels");
    // The callbacks hold a bare pointer to this object, so they must not run after it is
    // destroyed.
    radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, [this] { ToggleLabels(); });
    radial->SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, m_nextIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_RIGHT, "Next Label");
    radial->SetButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT, [this] { NextLabel(); });
    radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_previousIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Previous Label");
    radial->SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT,
                              [this] { PreviousLabel(); });
}

void LabelToolLogic::ToggleLabels()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetProject() == nullptr)
        return;
    // The setting itself is the state and no copy is kept here. Saving it at once lets the choice
    // outlast the session.
    const bool shown = !ConfigManager::GetBoolVariable("showLabels");
    ConfigManager::SetBoolVariable("showLabels", shown);
    ConfigManager::SaveConfig();
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        // The button names what the next selection will do, so it offers to hide while the labels
        // are shown.
        radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, shown ? m_hideIcon : m_showIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, shown ? "Hide Labels" : "Show Labels");
    }
}

void LabelToolLogic::NextLabel()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // The manager works out the neighbouring index; without a manager the index stays as it is.
    if (LabelManager* labels = LabelsOf(core != nullptr ? core->GetProject() : nullptr))
        m_currentLabel = labels->NextLabelIndex(m_currentLabel);
}

void LabelToolLogic::PreviousLabel()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (LabelManager* labels = LabelsOf(core != nullptr ? core->GetProject() : nullptr))
        m_currentLabel = labels->PreviousLabelIndex(m_currentLabel);
}

// Only the grip acts on the press. A trigger press is left unconsumed, since its work is done on
// release: letting go of the grip before the trigger places a label instead of deleting one.
bool LabelToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != GRIP)
        return false;
    m_deleteMode = true;
    return true;
}

bool LabelToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == GRIP)
    {
        m_deleteMode = false;
        return true;
    }
    if (button != TRIGGER)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    LabelManager* labels = LabelsOf(project);
    ITransformation* transformation = project != nullptr ? project->GetTransformation() : nullptr;
    if (labels == nullptr || transformation == nullptr)
        return true;
    if (m_deleteMode)
    {
        const LabelManager::LabelInstance found =
            labels->FindNearestLabelInstance(GetPointerPosition(controller), transformation);
        // An empty text means that no instance was close enough. The controller still vibrates
        // below in that case.
        if (!found.text.empty())
            labels->RemoveLabelInstance(found);
    }
    else
    {
        // Dividing by the project's scale turns the size shown at the tip into project units:
        // 0.001 with a unit scale of 1 and a scale of 2 is stored as 0.0005. A scale of zero or
        // less gives size 0 and avoids the division.
        const float scale = transformation->GetScale();
        const float size = scale > 0.0f ? m_labelSize * transformation->GetUnitScale() / scale : 0.0f;
        labels->AddLabelInstance(m_currentLabel, GetPointerPositionInProject(controller), size);
    }
    if (controller)
        controller->Vibrate(PULSE, 0);
    return true;
}

bool LabelToolLogic::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (button != TOUCHPAD || core == nullptr || core->GetCurrentProject() == nullptr)
        return false;
    m_wheel.BeginTouch(controller);
    return true;
}

// Unlike the touch, this does not ask for a current project, so a gesture begun before the project
// went away is still ended.
bool LabelToolLogic::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TOUCHPAD)
        return false;
    m_wheel.EndTouch();
    return true;
}

void LabelToolLogic::Update(float dt)
{
    if (m_tool == nullptr)
        return;
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    // Reads the grip itself each frame, so delete mode ends even when the release event did not
    // reach OnButtonUnpress.
    if (!ControllerButtonPressed(controller, GRIP) && m_deleteMode)
        m_deleteMode = false;
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    LabelManager* labels = LabelsOf(project);
    ITransformation* transformation = project != nullptr ? project->GetTransformation() : nullptr;
    if (m_deleteMode)
    {
        if (renderer != nullptr)
        {
            const glm::vec3 tip = GetPointerPosition(controller);
            DrawCrosshair(*renderer, core->GetUserGeometrySync(), tip, 0.01f, 0.001f, DELETE_RED);
            if (labels != nullptr && transformation != nullptr)
            {
                // The same lookup as in the trigger release, so the larger crosshair marks the
                // instance that a release at this tip would delete. Its position is stored in
                // project space and needs the transform before it is drawn.
                const LabelManager::LabelInstance found = labels->FindNearestLabelInstance(tip, transformation);
                if (!found.text.empty())
                    DrawCrosshair(*renderer, core->GetUserGeometrySync(),
                                  glm::vec3(transformation->GetTransform() * glm::vec4(found.position, 1.0f)), 0.02f,
                                  0.002f, DELETE_RED);
            }
        }
    }
    else if (labels != nullptr && transformation != nullptr)
    {
        const glm::vec3 tip = GetPointerPosition(controller);
        // The wheel turns only while the touchpad is not pressed (a press is the radial menu's).
        if (!ControllerButtonPressed(controller, TOUCHPAD))
        {
            m_wheel.Update(controller, dt);
            if (m_wheel.m_moved)
            {
                // Step 0 gives 8 and step 7 gives 1, so higher steps shrink the label; step 2
                // gives 6 * 0.00025 = 0.0015. With steps from 0 to 7 the size cannot become zero.
                m_sizeSteps = std::abs(m_wheel.m_currentStep[0] - WHEEL_STEPS);
                m_labelSize = float(m_sizeSteps) * SIZE_STEP;
                CancelToolSwipe(m_tool);
            }
        }
        const LabelManager::LabelTexture label = labels->GetLabel(m_currentLabel);
        if (label.texture != nullptr && renderer != nullptr)
        {
            renderer->SetTexture(label.texture, label.size, label.size / 2);
            // Drawn in scene space at the plain size; only the stored instance needs the division
            // by the project's scale.
            renderer->AddVertex(tip, m_labelSize, 255, 255, 255, 255);
            renderer->EndBillboards();
        }
    }
    // Set on every call with a tool: 1 while deleting, 0 while placing.
    m_tool->m_labelState = m_deleteMode ? 1 : 0;
}
