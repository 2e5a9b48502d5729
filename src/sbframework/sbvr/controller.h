#pragma once
// SB::VR::IController is a tracked hand controller: the pose of SB::VR::ITrackedDevice plus
// its analog axes, five button states, haptic pulses, a right-hand flag and the pointer (a
// ray tilted 30 degrees down from the controller's grip, as the tools aim with it).
//
// Button indices are the same for every runtime: 0 upper face button or menu button, 1
// never reported, 2 lower face button or grip, 3 stick or pad click, 4 trigger; some runtimes
// report further buttons as 5. A button state holds bit 0 touched and bit 1 pressed.
//
// Thread safety: none; render thread only (see SB::VR::ITrackedDevice).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec2.hpp>

#include "sbframework/sbvr/trackeddevice.h"

namespace SB::VR
{

class IController : public ITrackedDevice
{
public:
    static constexpr int BUTTON_COUNT = 5;
    static constexpr int VIBRATION_SLOTS = 5;
    // Bits of a button state.
    static constexpr int32_t BUTTON_TOUCHED = 1;
    static constexpr int32_t BUTTON_PRESSED = 2;

    using ITrackedDevice::ITrackedDevice;

    int GetType() override { return TYPE_CONTROLLER; }

    // The analog inputs (sticks, pads, triggers) as the runtime reports them.
    virtual const std::vector<glm::vec2>& GetAxes() = 0;
    // One state per button index 0 to 4.
    virtual const std::vector<int32_t>& GetButtonStates() = 0;
    // Queues a haptic pulse on an axis slot 0 to 4 as whole microseconds; the runtime's
    // Update spends it. Other axes are ignored.
    virtual void Vibrate(float milliseconds, int axis);
    // The pose times the pointer tilt: the pointer's orientation without translation.
    virtual glm::mat4 GetPointerTransform();
    // The pointer's tip: the position plus the tilted grip offset (0, -0.038, 0.070).
    virtual glm::vec3 GetPointerTip();

    // Set by the device listener when the devices change: true on the right controller.
    bool IsRightHand() const { return m_rightHand; }
    void SetRightHand(bool rightHand) { m_rightHand = rightHand; }

    // The queued pulse of an axis slot in microseconds (0 for slots out of range).
    int32_t GetQueuedVibration(int axis) const;

    // A rotation of -30 degrees about x whose fourth column is all zero, so that the
    // pointer transform carries no translation.
    static const glm::mat4& PointerTilt();

    // --- Least form, filled in by the runtimes that correct their controllers' poses --------
    // The pose and position with the runtime's correction for the controller model (mixed
    // reality controllers report their grip elsewhere); here the pose and position as read.
    virtual glm::mat4 GetCorrectedPose() { return GetPose(); }
    virtual glm::vec3 GetCorrectedPosition() { return GetPosition(); }

protected:
    bool m_rightHand = false;
    std::array<int32_t, VIBRATION_SLOTS> m_vibration{};
};

using IControllerPtr = std::shared_ptr<IController>;

} // namespace SB::VR
