/*
 * Checks the button number against the reported states before indexing: with five states, button 5
 * reads 0.
 */
#include "toolchain/components/controllerbuttons.h"

int32_t ControllerButtonState(const SB::VR::IControllerPtr& controller, int32_t button)
{
    if (controller == nullptr || button < 0)
        return 0;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    return size_t(button) < states.size() ? states[size_t(button)] : 0;
}
