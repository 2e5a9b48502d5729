/*
 * Drives a touchpad wheel that sets a brush size and a small read-out screen that shows the
 * current mask. Button touches only open and close the wheel's hold on the thumb; Update turns the
 * wheel, hands a changed size to the sibling RoiToolLogic and decides whether the screen is
 * redrawn. Requests made through RequestReadoutRedraw just set flags, which the next Update
 * consumes through DrawReadout. Configure must run before the wheel's step and position agree.
 */
#include "toolchain/components/roitool/roitoolscene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/roitool/roitoollogic.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// The middle of the wheel's last step: 31 pi / 16.
constexpr float WHEEL_START = 31.0f * 3.14159265f / 16.0f;

// Returns a project only if it also has an ROI manager, so callers may dereference GetROIManager()
// after one null test.
VoxelProject* CurrentProject(ToolchainTool* tool)
{
    Core* core = tool != nullptr ? tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr && project->GetROIManager() != nullptr ? project : nullptr;
}

} // namespace

RoiToolScene::RoiToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
    // Axis 1 keeps this inertia; Configure later turns off the inertia of axis 0 and the
    // wrap-around.
    m_wheel.m_inertia[0] = m_wheel.m_inertia[1] = true;
    m_wheel.m_wrapAround = true;
}

RoiToolScene::~RoiToolScene() = default;

void RoiToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_wheel.m_stepCount[0] = WHEEL_STEPS;
    m_wheel.m_inertia[0] = false;
    m_wheel.m_wrapAround = false;
    m_wheel.m_velocity[0] = 0.0f;
    // Position and step must be changed together: a step spans 2 pi / 16, so step 15 runs from 30
    // pi / 16 to 2 pi and this position lies in its middle.
    m_wheel.m_position[0] = WHEEL_START;
    m_wheel.m_currentStep[0] = WHEEL_STEPS - 1;
    m_screen.Configure();
}

void RoiToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    m_screen.FindDisplayNode(*this);
}

void RoiToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    m_screen.Draw(*this, renderer, camera);
}

bool RoiToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject(m_tool);
    if (button != TOUCHPAD || project == nullptr || !project->GetROIManager()->GetLocked())
        return false;
    m_wheel.BeginTouch(controller);
    return true;
}

bool RoiToolScene::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    // Neither project nor lock is tested here, so a touch that began before the project closed or
    // the region was unlocked still ends.
    if (button != TOUCHPAD)
        return false;
    m_wheel.EndTouch();
    return true;
}

int32_t RoiToolScene::GetBrushSize() const
{
    // For steps 0 to 15 this equals 16 - step, so the size cannot reach 0: step 12 gives 4.
    return std::abs(m_wheel.GetStep() - WHEEL_STEPS);
}

void RoiToolScene::RequestReadoutRedraw(bool showMask, bool propagate)
{
    m_readoutDirty = true;
    m_showMaskLine = showMask;
    // The call passed to the other hand has propagate false; otherwise the two scenes would call
    // each other without end.
    if (!propagate || m_tool == nullptr)
        return;
    DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    const std::shared_ptr<Toolchain> toolchain = m_tool->GetToolchain();
    if (devices == nullptr || toolchain == nullptr)
        return;
    const SB::VR::IControllerPtr own = devices->GetOwnController();
    // Picks whichever of the two controllers is not the one this tool holds.
    const SB::VR::IControllerPtr other = own == m_tool->m_controller ? devices->GetOtherController() : own;
    const std::shared_ptr<ToolchainTool> tool = other != nullptr ? toolchain->GetDeviceTool(other) : nullptr;
    if (tool == nullptr || tool.get() == m_tool || tool->GetComponent<RoiToolLogic>() == nullptr)
        return;
    if (RoiToolScene* scene = tool->GetComponent<RoiToolScene>())
        scene->RequestReadoutRedraw(showMask, false);
}

void RoiToolScene::Update(float dt)
{
    VoxelProject* project = CurrentProject(m_tool);
    if (project == nullptr)
    {
        // The cleared flag outlives the missing project: once one is back, the mask line stays off
        // until a request asks for it.
        m_readoutDirty = true;
        m_showMaskLine = false;
        DrawReadout();
        return;
    }
    ROIManager& roi = *project->GetROIManager();
    if (m_readoutDirty || !roi.GetLocked())
        DrawReadout();
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    if (!controller)
        return;
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    // The size is tested before indexing. A state of 2 or more counts as pressed, and the wheel
    // then stands still, so a click does not alter the brush.
    const bool padPressed = buttons.size() > size_t(TOUCHPAD) && buttons[TOUCHPAD] >= 2;
    if (padPressed || roi.GetMaskEditMode() != 0)
        return;
    m_wheel.Update(controller, dt);
    // The logic is told only of real movement, so a resting wheel does not overwrite its size
    // every frame.
    if (!m_wheel.m_moved)
        return;
    if (RoiToolLogic* logic = GetSibling<RoiToolLogic>())
        logic->SetBrushSize(GetBrushSize());
    CancelToolSwipe(m_tool);
}

void RoiToolScene::DrawReadout()
{
    m_screen.BeginRedraw();
    VoxelProject* project = CurrentProject(m_tool);
    // When this fails, no line is added between BeginRedraw and EndRedraw, which leaves the screen
    // empty.
    if (project != nullptr && m_showMaskLine && project->GetROIManager()->GetLocked())
    {
        const uint16_t mask = project->GetROIManager()->GetMaskID();
        char text[160];
        std::snprintf(text, sizeof(text), "<c#%s>\u25a0</c>  Mask #<b>%u</b>",
                      GetComponentColorHex(RoiToolLogic::PaletteIndex(mask)).c_str(), unsigned(mask));
        m_screen.DrawLine(text, glm::ivec2(15, 35), "Regular", false);
        std::snprintf(text, sizeof(text), "<c#888888ff>%1.1f</c>",
                      double(project->GetOctree()->GetMaskedVolumeByID(mask)));
        m_screen.DrawLine(text, glm::ivec2(15, 55), "Small", true);
        // The exponent is a line of its own, set off by 5 from the unit's 55, so that the unit
        // reads as cubed.
        m_screen.DrawLine("<c#888888ff>3</c>", glm::ivec2(135, 50), "Small", true);
        std::string unit = project->GetProjectUnit();
        if (unit.empty() || unit == "??")
            unit = "units";
        m_screen.DrawLine("<c#888888ff>" + unit + "</c>", glm::ivec2(130, 55), "Small", false);
    }
    m_screen.EndRedraw();
    m_readoutDirty = false;
}
