/*
 * Turns a resting thumb on the touchpad into a radius choice. OnButtonTouch remembers the
 * controller and restarts a timer; Update runs the timer, starts the wheel once the delay has
 * passed, draws the read-out and feeds the wheel; OnButtonUntouch clears this state again.
 * m_touchingController is what links them: while it is empty, neither the timer nor the read-out
 * runs. The radius itself lives in face 1 of the wheel, as an angle that the wheel resolves into a
 * step.
 */
#include "toolchain/components/swctool/swctoolscene.h"

#include <cstdio>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

} // namespace

SWCToolScene::SWCToolScene(ToolchainTool* tool) : DefaultToolScene(tool) {}

SWCToolScene::~SWCToolScene() = default;

// Read from the settings at each call, so a switch on the panel takes effect at the next touch or
// frame.
bool SWCToolScene::RadiusLocked() const
{
    const bool right =
        m_tool == nullptr || (m_tool->m_controller ? m_tool->m_controller->IsRightHand() : m_tool->m_isRightHand);
    return ConfigManager::GetBoolVariable(right ? "lockRadiusR" : "lockRadiusL");
}

void SWCToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_wheel.m_stepCount[0] = 4;
    m_wheel.m_stepCount[1] = RADIUS_STEPS;
    m_wheel.m_inertia[0] = true;
    m_wheel.m_inertia[1] = false;
    // This is pi / 4. With 50 steps of about 0.1257 radians it lies 6.25 steps in, which by the
    // layout in SetRadiusStep is index 6, so GetRadiusStep starts at 7.
    m_wheel.m_position[1] = 0.7853982f;
    m_wheel.m_velocity[0] = 0.0f;
    m_wheel.m_velocity[1] = 0.0f;
    m_wheel.m_wrapAround = false;
    // Picks the other face: 0 gives 1 and 1 gives 0. Adding 2 before the last remainder keeps the
    // result from going negative.
    m_wheel.m_targetIndex = ((m_wheel.m_activeIndex + 1) % 2 + 2) % 2;
}

void SWCToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    const std::shared_ptr<SB::SceneNode> root = GetControllerModel();
    // Plain pointers into the controller model: they are not owned here and do not keep the model
    // alive.
    m_trackpadNode = root != nullptr ? root->FindChild("trackpad") : nullptr;
    m_arrowNode = root != nullptr ? root->FindChild("arrow") : nullptr;
}

void SWCToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                       const SB::VR::IControllerPtr& controller)
{
    PoseWheelDial(m_wheel, m_trackpadNode, m_arrowNode);
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}

bool SWCToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button)
{
    DefaultToolScene::OnButtonTouch(controller, other, button);
    // With the radius locked the controller is not remembered, which keeps both the timer and the
    // read-out from starting.
    if (button == TOUCHPAD && !RadiusLocked())
    {
        m_touchingController = controller;
        m_touchTime = 0.0f;
        m_wheelStarted = false;
    }
    return false;
}

bool SWCToolScene::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button)
{
    DefaultToolScene::OnButtonUntouch(controller, other, button);
    // Not tied to the lock, so a touch that began before the radius was locked is still ended.
    // EndTouch also runs after a tap too short to have started the wheel.
    if (button == TOUCHPAD)
    {
        m_touchingController.reset();
        m_wheelStarted = false;
        m_touchTime = 0.0f;
        m_wheel.EndTouch();
    }
    return false;
}

void SWCToolScene::SetRadiusStep(int32_t step)
{
    const int32_t n = m_wheel.m_stepCount[1];
    // The half step aims at the middle of the step, away from its edges, where rounding could tip
    // it into a neighbour. Step 10 of 50 gives 9.5 * 0.1257, about 1.19 radians.
    m_wheel.m_position[1] = (TouchpadWheel::TWO_PI / float(n)) * (float(step - 1) + 0.5f);
    CancelToolSwipe(m_tool);
}

std::string SWCToolScene::ReadOutText(int32_t step, float projectScale, float skeletonScale, const std::string& unit)
{
    // Divides the scene radius by both scales to reach skeleton units; neither may be zero. Step
    // 10 is 0.03 scene units; with a project scale of 0.5 and a skeleton scale of 0.01 the text
    // shows 6.00.
    const float value = float(step) * SWCToolLogic::RADIUS_STEP / projectScale / skeletonScale;
    char text[160];
    std::snprintf(text, sizeof(text), "<c#555555ff><b>Radius:</b></c> %.2f <b>%s</b>", double(value), unit.c_str());
    return text;
}

void SWCToolScene::Update(float dt)
{
    m_readOut.clear();
    if (!m_wheelStarted && m_touchingController)
        m_touchTime += dt;
    // Runs once per touch: clearing the time here and setting m_wheelStarted, which stops the
    // timer above, keep it from starting again. The swipe is cancelled so that the same thumb
    // movement does not count as both.
    if (m_touchTime > TOUCH_DELAY && m_touchingController)
    {
        m_wheel.BeginTouch(m_touchingController);
        m_wheelStarted = true;
        m_touchTime = 0.0f;
        CancelToolSwipe(m_tool);
    }
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (m_touchingController && core != nullptr && core->GetProject() != nullptr)
        DrawReadOut();
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (!controller)
        return;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // The lock is tested again because it can be switched on while the thumb is already down. The
    // size test guards the index for controllers that report fewer buttons.
    if (states.size() > size_t(TOUCHPAD) && (states[TOUCHPAD] & 1) != 0 && !RadiusLocked())
        m_wheel.Update(controller, dt);
}

// Relies on Update having checked the tool and the core, which are used here without a test.
void SWCToolScene::DrawReadOut()
{
    Core* core = m_tool->GetCore();
    VoxelProject* project = core->GetCurrentProject();
    SWCManager* manager = project != nullptr ? project->GetSWCManager() : nullptr;
    if (manager == nullptr || project->GetTransformation() == nullptr)
        return;
    // Stored before the renderer is looked up, so GetReadOut returns the text even when nothing
    // can be drawn.
    m_readOut = ReadOutText(GetRadiusStep(), project->GetTransformation()->GetScale(),
                            SWCToolLogic::SkeletonScale(*manager), project->GetProjectUnit());
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (renderer == nullptr || labels == nullptr || !m_touchingController)
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const int32_t style = engine.GetFontStyle("Large");
    const glm::ivec2 size = engine.MeasureText(m_readOut, glm::ivec4(255), style);
    const SB::TexturePtr label =
        labels->GetLabel(m_readOut, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, true);
    glm::mat4 pose = m_touchingController->GetPose();
    // Drops the translation, leaving the orientation to supply the offset axes; the position comes
    // from the pointer instead.
    pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 axes = world != nullptr ? world->TransformMatrix(pose) : pose;
    const glm::vec3 position =
        GetPointerPosition(m_touchingController) + 0.075f * glm::vec3(axes[1]) + 0.01f * glm::vec3(axes[2]);
    renderer->AddVertex(position, 2.5e-4f, 0, 0, 0, 255);
    renderer->SetTexture(label, size, size / 2);
    renderer->EndBillboards();
}
