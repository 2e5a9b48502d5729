/*
 * Feeds touches of the controller's pad into a two-face wheel and turns the step of face 1 into
 * the radius of the cut marker. Touch and untouch events only start and end the hold, while Update
 * advances the hold and the wheel each frame and PoseControllerModel shows the result on the dial.
 */
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"

#include "core/core.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/scenenode.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/toolchaintool.h"

namespace
{
}

MeshCorrectorToolScene::MeshCorrectorToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
    m_wheel.m_inertia[0] = true;
    m_wheel.m_inertia[1] = true;
    m_wheel.m_wrapAround = true;
}

MeshCorrectorToolScene::~MeshCorrectorToolScene() = default;

bool MeshCorrectorToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_hold.Touch(std::move(controller));
    return false;
}

bool MeshCorrectorToolScene::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_hold.Untouch(m_wheel);
    return false;
}

void MeshCorrectorToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    // Wrap-around stays on: past step 49 the size starts again at step 0.
    m_wheel.ConfigureSizeFace(SIZE_STEPS, SIZE_START);
}

void MeshCorrectorToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    // The shared pointer is local, so the two raw node pointers stay valid only while the
    // controller model itself lives; without a model both become null.
    const std::shared_ptr<SB::SceneNode> root = GetControllerModel();
    m_trackpadNode = root != nullptr ? root->FindChild("trackpad") : nullptr;
    m_arrowNode = root != nullptr ? root->FindChild("arrow") : nullptr;
}

void MeshCorrectorToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                                 const SB::VR::IControllerPtr& controller)
{
    PoseWheelDial(m_wheel, m_trackpadNode, m_arrowNode);
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}

float MeshCorrectorToolScene::GetCutMarkerRadius() const
{
    // The added 1 keeps the radius above zero at step 0: step 0 gives 0.0008, step 25 gives 0.0208
    // and step 49 gives 0.04.
    return float(m_wheel.m_currentStep[1] + 1) * RADIUS_STEP;
}

void MeshCorrectorToolScene::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        return;
    // Runs before the click test, so the touch keeps being timed while the pad is pressed.
    m_hold.Update(dt, m_wheel, m_tool);
    // A click of the pad holds the dial still.
    if (ControllerButtonPressed(m_tool->m_controller, TOUCHPAD))
        return;
    m_wheel.Update(m_tool->m_controller, dt);
}
