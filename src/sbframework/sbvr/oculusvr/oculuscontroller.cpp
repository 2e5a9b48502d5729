/*
 * Translates the input record last stored by SetInputState into axes and button states, and plays
 * the pulse queued in vibration slot 0. The right-hand flag selects the array index, the button
 * bits and the haptic target.
 */
#include "sbframework/sbvr/oculusvr/oculuscontroller.h"

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"

OculusController::OculusController(const std::string& name, ovrSession session)
    : IController(name, 1), m_axes(3, glm::vec2(0.0f)), m_buttonStates(BUTTON_COUNT, 0), m_session(session)
{
}

void OculusController::Update(float seconds)
{
    const int32_t handType = m_rightHand ? ovrControllerType_RTouch : ovrControllerType_LTouch;
    if (m_vibration[0] <= 0)
        ovr_SetControllerVibration(m_session, handType, 0.0f, 0.0f);
    else
    {
        ovr_SetControllerVibration(m_session, handType, 0.0f, 255.0f);
        // With frames of 0.01 s each update takes 1000 off, so a queued 2500 goes 1500, 500, -500
        // and drives three frames; the next one sends zero amplitude.
        m_vibration[0] += int32_t(double(seconds) * -100000.0);
    }
}

const std::vector<glm::vec2>& OculusController::GetAxes()
{
    const size_t hand = Hand();
    m_axes.assign(3, glm::vec2(0.0f));
    m_axes[0] = glm::vec2(m_input.Thumbstick[hand].x, m_input.Thumbstick[hand].y);
    m_axes[1] = glm::vec2(m_input.IndexTrigger[hand], 0.0f);
    m_axes[2] = glm::vec2(m_input.HandTrigger[hand], 0.0f);
    return m_axes;
}

// Returns a reference to a member that the next call rebuilds, so a caller comparing two frames
// has to copy it.
const std::vector<int32_t>& OculusController::GetButtonStates()
{
    const bool right = m_rightHand;
    const uint32_t upper = right ? ovrButton_B : ovrButton_Y;
    const uint32_t lower = right ? ovrButton_A : ovrButton_X;
    const uint32_t stick = right ? ovrButton_RThumb : ovrButton_LThumb;
    const uint32_t trigger = right ? ovrTouch_RIndexTrigger : ovrTouch_LIndexTrigger;
    const uint32_t buttons = m_input.Buttons;
    const uint32_t touches = m_input.Touches;
    auto state = [](bool pressed, bool touched) { return (pressed ? BUTTON_PRESSED : 0) + (touched ? BUTTON_TOUCHED : 0); };
    m_buttonStates.assign(BUTTON_COUNT, 0);
    m_buttonStates[0] = state(buttons & upper, touches & upper);
    m_buttonStates[1] = 0;
    m_buttonStates[2] = state(buttons & lower, false);
    m_buttonStates[3] = state(buttons & stick, touches & stick);
    // Pressed comes from the analog trigger value, touched from the touch bits, so a resting
    // finger gives 1 and a pull to 0.5 gives 3.
    m_buttonStates[4] = state(m_input.IndexTrigger[Hand()] > 0.1f, touches & trigger);
    return m_buttonStates;
}
