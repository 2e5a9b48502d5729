/*
 * Turns finger movement on the touchpad into single slice steps: the touch callbacks start and end
 * the wheel's tracking, and Update advances the wheel before comparing its step with the one seen
 * last.
 */
#include "toolchain/components/dvidslicetool/dvidslicetoolscene.h"

#include "core/core.h"
#include "foundation/voxels/dvidgrabber.h"
#include "projects/baseproject.h"
#include "toolchain/toolchaintool.h"

DVIDSliceToolScene::DVIDSliceToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
    m_wheel.m_wrapAround = true;
}

DVIDSliceToolScene::~DVIDSliceToolScene() = default;

bool DVIDSliceToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 3)
        m_wheel.BeginTouch(controller);
    return true;
}

bool DVIDSliceToolScene::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 3)
        m_wheel.EndTouch();
    return true;
}

void DVIDSliceToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_wheel.m_stepCount[0] = WHEEL_STEPS;
    m_wheel.m_inertia[0] = false;
    m_wheel.m_velocity[0] = 0.0f;
}

void DVIDSliceToolScene::Update(float dt)
{
    m_wheel.Update(m_tool != nullptr ? m_tool->m_controller : nullptr, dt);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    DVIDGrabber* grabber = project != nullptr ? project->GetDVIDGrabber() : nullptr;
    if (grabber == nullptr || !grabber->IsSliceLocked())
        return;
    const int32_t step = m_wheel.m_currentStep[0];
    // Both tests work modulo 6: from 5, (5 + 1) % 6 = 0 is forward, and from 0, (0 + 6 - 1) % 6 =
    // 5 is back. Adding 6 first keeps the operand from going negative.
    if (step == (m_previousStep + 1) % WHEEL_STEPS)
        grabber->StepSlice(1);
    else if (step == (m_previousStep + WHEEL_STEPS - 1) % WHEEL_STEPS)
        grabber->StepSlice(-1);
    // Stored after a larger jump too, so the next single step is measured from where the wheel now
    // stands.
    m_previousStep = step;
}
