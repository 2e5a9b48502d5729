/*
 * Flies the camera by way of the VR world transform. Event handlers mostly just record state (held
 * keys, joystick deflections, the last pointer position), and Update turns that state into
 * movement once per frame; a mouse drag is the exception and rotates the camera at once.
 * Translation goes into the transform first and the camera is then placed at its eye, while
 * turning goes the other way, from the camera's direction into the transform's rotation.
 */
#include "sbframework/camerafreeflightcontroller.h"

#include <cmath>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "sbframework/camera.h"
#include "sbframework/vrworldtransform.h"

namespace SB
{

namespace
{

// Right-hand rule about the normalised axis (Rodrigues' formula).
glm::vec3 RotateAbout(const glm::vec3& v, float angle, const glm::vec3& axis)
{
    // With the axis +z and a quarter turn, +x becomes +y. The axis may have any length but zero.
    const glm::vec3 n = glm::normalize(axis);
    const float c = std::cos(angle);
    return v * c + glm::cross(n, v) * std::sin(angle) + n * glm::dot(n, v) * (1.0f - c);
}

// The angle of a direction in the scene's x-y plane, from +x towards +y; none when the
// direction is vertical.
std::optional<float> Heading(const glm::vec3& direction)
{
    // atan2 would still return a number here, and the callers would take it for a real heading and
    // add a false turn.
    if (direction.x == 0.0f && direction.y == 0.0f)
        return std::nullopt;
    return std::atan2(direction.y, direction.x);
}

// Joystick dead zone: small deflections read as 0.
float DeadZone(float value)
{
    // Values beyond the zone pass unscaled: 0.1 gives 0, 0.2 stays 0.2.
    return std::fabs(value) > 0.1f ? value : 0.0f;
}

} // namespace

CameraFreeFlightController::CameraFreeFlightController(VRWorldTransform* worldTransform)
    : m_worldTransform(worldTransform)
{
}

void CameraFreeFlightController::ClearMovementKeys()
{
    m_forward = m_backward = m_left = m_right = m_up = m_down = false;
}

void CameraFreeFlightController::Rotate(float yaw, float pitch)
{
    if (!m_camera)
        return;
    const glm::vec3 up = m_camera->GetUp();
    const std::optional<float> before = Heading(m_camera->GetDirection());

    // The yaw is negated because a positive angle about the up axis turns left. Facing +y with up
    // +z, a positive yaw turns towards +x, and the left axis is then about -x, around which a
    // positive pitch tips the view down.
    const glm::vec3 yawed = RotateAbout(m_camera->GetDirection(), -yaw, up);
    const glm::vec3 left = glm::cross(up, yawed);
    const glm::vec3 pitched = RotateAbout(yawed, pitch, left);
    // A pitch past the up axis would flip the left axis: refuse it, keep the yaw.
    const glm::vec3 result = glm::dot(glm::cross(up, pitched), left) > 0.0f ? pitched : yawed;
    m_camera->SetDirection(result);

    const std::optional<float> after = Heading(result);
    // The difference may be off by a whole turn where atan2 wraps: going from 3.1 to -3.1 adds
    // -6.2 instead of about 0.083, which is the same angle. A vertical direction on either side
    // adds nothing.
    if (before && after)
        m_worldTransform->SetRotation(m_worldTransform->GetRotation() + (*after - *before));
}

void CameraFreeFlightController::Update(float elapsedSeconds, bool cancelLook)
{
    if (cancelLook)
        m_mouseLook = false;
    if (!m_camera)
        return;

    // Being disabled skips only the movement and the joystick turn; the camera is still placed at
    // the eye below.
    if (!m_disabled)
    {
        const glm::vec3 forward = m_camera->GetDirection();
        const glm::vec3 up = m_camera->GetUp();
        // Normalised because the cross product shortens as the view tilts up or down, which would
        // slow strafing. Forward is not levelled, so flying ahead while looking down also
        // descends.
        const glm::vec3 side = glm::normalize(glm::cross(up, forward)); // the camera's left
        const float step = elapsedSeconds * m_speed;

        // Opposite keys cancel, and keys add to the joystick: W with a deflection of 0.5 moves at
        // 1.5 times the speed.
        const float fb = m_joystickForward + (m_forward ? 1.0f : 0.0f) - (m_backward ? 1.0f : 0.0f);
        const float lr = m_joystickStrafe + (m_left ? 1.0f : 0.0f) - (m_right ? 1.0f : 0.0f);
        const float ud = (m_up ? 1.0f : 0.0f) - (m_down ? 1.0f : 0.0f);
        m_worldTransform->SetPosition(m_worldTransform->GetPosition() + forward * step * fb + side * step * lr +
                                      up * step * ud);

        const float yawStep = m_lookSpeed * m_joystickYaw * elapsedSeconds;
        const float pitchStep = m_lookSpeed * m_joystickPitch * elapsedSeconds;
        // Rotate carries its own heading change into the transform.
        if (yawStep != 0.0f || pitchStep != 0.0f)
            Rotate(yawStep, pitchStep);
    }

    // Only the turn caused by moving (a camera tracking its target) is left to carry over;
    // the heading is taken after the joystick turn so that it is not added twice.
    const std::optional<float> before = Heading(m_camera->GetDirection());
    // This turns the camera only when it tracks its target; otherwise both headings agree and the
    // rotation stays as it is. The view matrices are not rebuilt here.
    m_camera->SetPosition(m_worldTransform->GetWorldEyePosition());
    const std::optional<float> after = Heading(m_camera->GetDirection());
    if (before && after)
        m_worldTransform->SetRotation(m_worldTransform->GetRotation() + (*after - *before));
}

void CameraFreeFlightController::UpdateCamera()
{
    if (!m_camera)
        return;
    const glm::mat4 eye = m_worldTransform->GetWorldEyeMatrix();
    // The position comes before the direction, because SetDirection derives the target from it and
    // also overrides any re-aiming done by SetPosition.
    m_camera->SetPosition(m_worldTransform->GetWorldEyePosition());
    m_camera->SetUp(glm::vec3(eye[1]));
    m_camera->SetDirection(-glm::vec3(eye[2]));
    m_camera->Update();
}

void CameraFreeFlightController::OnKey(const BasicEvents::OnKeyEvent& event)
{
    using namespace BasicEvents;
    // Releases are dropped too while blocked, so a key held at that moment would stay set without
    // ClearMovementKeys.
    if (m_inputBlocked)
        return;
    // Repeats are ignored, so a key still held after the flags were cleared does not resume
    // movement until it is pressed again.
    if (event.action != KEY_ACTION_PRESS && event.action != KEY_ACTION_RELEASE)
        return;
    const bool pressed = event.action == KEY_ACTION_PRESS;
    switch (event.key)
    {
    case KEY_W:
    case KEY_UP:
        m_forward = pressed;
        break;
    case KEY_S:
    case KEY_DOWN:
        m_backward = pressed;
        break;
    case KEY_A:
    case KEY_LEFT:
        m_left = pressed;
        break;
    case KEY_D:
    case KEY_RIGHT:
        m_right = pressed;
        break;
    case KEY_Q:
    case KEY_HOST_UP:
        m_up = pressed;
        break;
    case KEY_E:
    case KEY_HOST_DOWN:
        m_down = pressed;
        break;
    default:
        break;
    }
}

void CameraFreeFlightController::OnMouseButton(const BasicEvents::OnMouseButtonEvent& event)
{
    using namespace BasicEvents;
    if (m_inputBlocked)
    {
        m_mouseLook = false;
        return;
    }
    if (event.action == MOUSE_ACTION_PRESS)
    {
        if (event.button == MOUSE_BUTTON_LEFT)
        {
            // A right press ends a look and prevents a new one while held; after its release,
            // looking needs a fresh left press.
            if (!m_rightButtonHeld)
                m_mouseLook = true;
        }
        else if (event.button == MOUSE_BUTTON_RIGHT)
        {
            m_mouseLook = false;
            m_rightButtonHeld = true;
        }
    }
    else if (event.action == MOUSE_ACTION_RELEASE)
    {
        if (event.button == MOUSE_BUTTON_LEFT)
            m_mouseLook = false;
        else if (event.button == MOUSE_BUTTON_RIGHT)
            m_rightButtonHeld = false;
    }
}

void CameraFreeFlightController::OnMouseMove(const BasicEvents::OnMouseMoveEvent& event)
{
    // Window y grows downwards, matching the positive pitch: 10 pixels right and 5 down give a yaw
    // of 0.02 and a pitch of 0.01 radians.
    if (m_mouseLook && m_camera && !m_inputBlocked)
        Rotate((event.x - m_lastX) * m_mouseSensitivity, (event.y - m_lastY) * m_mouseSensitivity);
    // Always track the pointer, so that no jump follows a blocked or idle period.
    m_lastX = event.x;
    m_lastY = event.y;
}

void CameraFreeFlightController::OnJoystick(const BasicEvents::OnJoystickMoveEvent& event)
{
    // Positive strafe means left in Update, so axis0 is negated: 0.5 moves right. The values
    // persist until the next joystick event, and Update applies them every frame.
    m_joystickStrafe = -DeadZone(event.axis0);
    m_joystickForward = DeadZone(event.axis1);
    m_joystickYaw = DeadZone(event.axis2);
    m_joystickPitch = -DeadZone(event.axis3);
}

} // namespace SB
