#pragma once
// SB::CameraFreeFlightController lets a desktop user fly through the scene: W, A, S, D, Q, E
// and the arrow keys move, dragging with the left mouse button looks around, and a joystick
// does both. It moves the translation of the VR world transform and places the camera at the
// transform's eye; it turns the camera's direction itself and adds every change of the
// camera's heading (its angle in the scene's x-y plane) to the transform's rotation once, so
// that the transform and the camera stay in step.
//
// The owner registers the four receiver bases with the event manager (mask 255), gives the
// controller the camera and a speed, and calls Update once per frame after the world
// transform's own update. The owner writes m_disabled, m_inputBlocked and m_standing directly; whenever
// it sets m_inputBlocked it also clears the movement keys (ClearMovementKeys).
//
// Thread safety: none; engine thread only, like the event manager, camera and transform.

#include <glm/vec3.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

namespace SB
{

class Camera;
class VRWorldTransform;

class CameraFreeFlightController : public EventReceiver<BasicEvents::OnMouseButtonEvent>,
                                   public EventReceiver<BasicEvents::OnMouseMoveEvent>,
                                   public EventReceiver<BasicEvents::OnKeyEvent>,
                                   public EventReceiver<BasicEvents::OnJoystickMoveEvent>
{
public:
    // The transform is not owned and must outlive the controller.
    explicit CameraFreeFlightController(VRWorldTransform* worldTransform);
    // The receiver bases unregister themselves from their manager.
    ~CameraFreeFlightController() override = default;

    // The driven camera, not owned. REQUIRES: set before Update or UpdateCamera do anything.
    void SetCamera(Camera* camera) { m_camera = camera; }
    // Scene units per second.
    void SetSpeed(float speed) { m_speed = speed; }

    // One frame: moves the world transform by the held keys and the joystick, turns by the
    // joystick, places the camera at the transform's world eye and carries a heading change
    // caused by a tracked target into the transform's rotation. cancelLook ends a mouse look.
    void Update(float elapsedSeconds, bool cancelLook);
    // Places and orients the camera at the world transform's eye, then rebuilds its view.
    void UpdateCamera();
    // Turns the camera: a positive yaw turns right, a positive pitch turns down. A pitch that
    // would carry the direction over the up axis is refused; the yaw still applies.
    void Rotate(float yaw, float pitch);

    void OnMouseButton(const BasicEvents::OnMouseButtonEvent& event);
    void OnMouseMove(const BasicEvents::OnMouseMoveEvent& event);
    void OnKey(const BasicEvents::OnKeyEvent& event);
    void OnJoystick(const BasicEvents::OnJoystickMoveEvent& event);

    void EventReceiver_OnEvent(const BasicEvents::OnMouseButtonEvent& event) override { OnMouseButton(event); }
    void EventReceiver_OnEvent(const BasicEvents::OnMouseMoveEvent& event) override { OnMouseMove(event); }
    void EventReceiver_OnEvent(const BasicEvents::OnKeyEvent& event) override { OnKey(event); }
    void EventReceiver_OnEvent(const BasicEvents::OnJoystickMoveEvent& event) override { OnJoystick(event); }

    // Releases the six movement keys (the owner calls it whenever it blocks the input).
    void ClearMovementKeys();
    bool IsMouseLooking() const { return m_mouseLook; }

    // While set, Update neither moves nor turns.
    bool m_disabled = false;
    // Set by the owner every frame while a menu or the GUI owns the input.
    bool m_inputBlocked = false;
    // Set by the owner while the display device tracks a standing user (floor-level
    // tracking space), cleared for a seated or any other space.
    bool m_standing = false;

private:
    float m_speed = 1.0f;
    bool m_forward = false;
    bool m_backward = false;
    bool m_left = false;
    bool m_right = false;
    bool m_up = false;
    bool m_down = false;
    bool m_mouseLook = false;
    bool m_rightButtonHeld = false;
    float m_joystickStrafe = 0.0f;
    float m_joystickForward = 0.0f;
    float m_joystickYaw = 0.0f;
    float m_joystickPitch = 0.0f;
    float m_lookSpeed = 1.0f;          // radians per second at full joystick deflection
    float m_mouseSensitivity = 0.002f; // radians per pixel
    float m_lastX = 0.0f;
    float m_lastY = 0.0f;
    Camera* m_camera = nullptr;
    VRWorldTransform* m_worldTransform;
};

} // namespace SB
