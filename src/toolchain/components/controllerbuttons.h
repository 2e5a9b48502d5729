#pragma once
// The state of one button of a hand controller as the tools read it every frame: bit 0
// touched, bit 1 pressed (buttons numbered 0 menu, 2 grip, 3 touchpad, 4 trigger). A missing
// controller or a button the controller does not report reads as 0.
//
// Thread safety: as the controller's GetButtonStates (engine thread).

#include <cstdint>

#include "sbframework/sbvr/controller.h"

// The buttons by number, as the tools' button events carry them.
inline constexpr int32_t GRIP = 2;
inline constexpr int32_t TOUCHPAD = 3;
inline constexpr int32_t TRIGGER = 4;

int32_t ControllerButtonState(const SB::VR::IControllerPtr& controller, int32_t button);
// Bit 1 of the state.
inline bool ControllerButtonPressed(const SB::VR::IControllerPtr& controller, int32_t button)
{
    return (ControllerButtonState(controller, button) & 2) != 0;
}
