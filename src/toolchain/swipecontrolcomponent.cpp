/*
 * Hands touches and frame updates to one of two swipe modes and chooses between them by headset.
 * The choice is made in Update, so until the first one with an active VR display there is no mode:
 * touches return false and a cancel has no effect.
 */
#include "toolchain/swipecontrolcomponent.h"

#include "core/core.h"
#include "sbframework/sbvr/device.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/swipemode.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/vrselector.h"

// Both modes exist from the start, so a switch only changes which one m_currentMode shares.
SwipeControlComponent::SwipeControlComponent(ToolchainTool* tool)
    : ToolComponent(tool), m_stickMode(std::make_shared<SwipeStickMode>(tool)),
      m_touchpadMode(std::make_shared<SwipeTouchpadMode>(tool))
{
}

SwipeControlComponent::~SwipeControlComponent() = default;

bool SwipeControlComponent::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                          int32_t button)
{
    const std::shared_ptr<SwipeMode> mode = m_currentMode;
    return mode != nullptr && mode->OnButtonTouch(controller, other, button);
}

bool SwipeControlComponent::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                            int32_t button)
{
    const std::shared_ptr<SwipeMode> mode = m_currentMode;
    return mode != nullptr && mode->OnButtonUntouch(controller, other, button);
}

void SwipeControlComponent::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // Passing this test means that the core, and with it the tool and the VR selector, exist; the
    // lines below use them untested.
    if (!SwipeMode::VRDisplayActive(core))
        return;
    const int32_t kind = DefaultToolScene::HeadsetKindOf(core);
    // NO_HEADSET_YET makes the first comparison fail for kinds 0 to 3, which forces the first
    // choice.
    if (kind != m_headsetKind)
    {
        m_headsetKind = kind;
        // No device reads as kind 3: a touchpad.
        const std::shared_ptr<SB::VR::IDevice> device = core->GetVRSelector()->GetVR();
        const bool stick = kind == SB::VR::IDevice::HEADSET_OCULUS ||
                           (device != nullptr && DefaultToolScene::IsReverbModel(device->GetControllerModel(m_tool->m_isRightHand)));
        if (stick)
            m_currentMode = m_stickMode;
        else
            m_currentMode = m_touchpadMode;
    }
    if (m_currentMode != nullptr)
        m_currentMode->Update(dt);
}

void SwipeControlComponent::CancelSwipe()
{
    if (m_currentMode != nullptr)
        m_currentMode->CancelSwipe();
}
