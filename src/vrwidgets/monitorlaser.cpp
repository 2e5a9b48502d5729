/*
 * Turns a mouse position on the desktop mirror into a world-space ray and draws it as a fading
 * beam. OnMouse maps the point into one eye's view through WindowToView, unprojects it with that
 * eye's stored projection and the camera's view matrix, and restarts the fade. Update draws the
 * latest ray and runs the fade down once the button is up. The eye matrices start as the identity,
 * so they have to be set before OnMouse gives a meaningful direction.
 */
#include "vrwidgets/monitorlaser.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/vrselector.h"

namespace
{

// Below this the divisor is too close to zero (or past it) for the correction to mean
// anything: the point would fly off or flip through the centre.
constexpr float MIN_LENS_DIVISOR = 0.05f;

} // namespace

MonitorLaser::MonitorLaser(Core* core) : m_core(core) {}

glm::vec2 MonitorLaser::UndoLens(glm::vec2 point, glm::vec2 centre)
{
    const glm::vec2 d = point - centre;
    const float r2 = glm::dot(d, d);
    const float divisor = 1.0f + 0.55f * r2 - 0.25f * r2 * r2;
    // The negated comparison also catches a NaN divisor. At r2 = 1 the divisor is 1.3, so the
    // offset from the centre shrinks to about 0.77 of its length.
    if (!(divisor > MIN_LENS_DIVISOR))
        return point;
    return centre + d / divisor;
}

std::pair<glm::vec2, bool> MonitorLaser::WindowToView(glm::vec2 ndc) const
{
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    const std::shared_ptr<SB::VR::IDevice> device = selector != nullptr ? selector->GetVR() : nullptr;
    return WindowToView(ndc, device != nullptr && device->GetSplitEyeDisplay(),
                        selector != nullptr ? selector->GetCurrentState() : VRSelector::STATE_DESKTOP);
}

std::pair<glm::vec2, bool> MonitorLaser::WindowToView(glm::vec2 ndc, bool splitEye, int displayState)
{
    glm::vec2 view;
    bool right = false;
    if (splitEye)
    {
        // Each half of the window is stretched to the full -1 to 1 range: ndc.x = 0.5 and -0.5
        // both give 0, the middle of the right and left eye. Exactly 0 counts as the right eye's
        // left edge.
        right = ndc.x >= 0.0f;
        view = glm::vec2(right ? 2.0f * ndc.x - 1.0f : 2.0f * ndc.x + 1.0f, ndc.y);
    }
    else
        view = glm::vec2(ndc.x, ndc.y * 0.5f);
    if (displayState == VRSelector::STATE_OCULUS)
        view = UndoLens(view, glm::vec2(right ? -0.33f : 0.33f, 0.37f));
    return {view, right};
}

void MonitorLaser::OnMouse(glm::vec2 p, const SB::ScreenBufferSizes& sizes)
{
    if (sizes.m_framebufferWidth <= 0 || sizes.m_framebufferHeight <= 0)
        return;
    const float windowHeight = float(sizes.m_windowHeight);
    // Multiplying by the window height turns p back into pixels: with window and framebuffer both
    // 800 wide, mouse x 600 gives 400 / 800 = 0.5.
    const glm::vec2 ndc(p.x * windowHeight / float(sizes.m_framebufferWidth),
                        (p.y * windowHeight - 1.0f) / float(sizes.m_framebufferHeight));
    const auto [view, right] = WindowToView(ndc);
    const glm::mat4& eye = right ? m_rightEye : m_leftEye;
    const SB::Camera* camera = m_core != nullptr ? m_core->GetCamera() : nullptr;
    const glm::mat4 viewMatrix = camera != nullptr ? camera->GetViewMatrix() : glm::mat4(1.0f);
    const glm::mat4 inverse = glm::inverse(eye * viewMatrix);
    // The same view point is unprojected on the near and far planes; dividing by w undoes the
    // perspective, and the difference is the direction.
    glm::vec4 nearPoint = inverse * glm::vec4(view.x, view.y, -1.0f, 1.0f);
    glm::vec4 farPoint = inverse * glm::vec4(view.x, view.y, 1.0f, 1.0f);
    nearPoint /= nearPoint.w;
    farPoint /= farPoint.w;
    const glm::vec3 ray = glm::vec3(farPoint) - glm::vec3(nearPoint);
    const float length = glm::length(ray);
    // A degenerate matrix gives no direction: normalising would make NaN; no laser then.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    m_origin = world != nullptr ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    m_direction = ray / length;
    m_remaining = FADE_TIME;
}

int MonitorLaser::GetAlpha() const
{
    if (m_remaining <= 0.0f)
        return 0;
    return int(m_remaining / FADE_TIME * 255.0f);
}

void MonitorLaser::Update(float seconds)
{
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    const int state = selector != nullptr ? selector->GetCurrentState() : VRSelector::STATE_DESKTOP;
    const DroneCamera* drone = m_core != nullptr ? m_core->GetDroneCamera() : nullptr;
    if (state == VRSelector::STATE_DESKTOP || state == VRSelector::STATE_CHOOSING ||
        (drone != nullptr && drone->GetIsDroneEnabled()) || m_remaining <= 0.0f)
        return;
    // m_core cannot be null here: without a core the state is STATE_DESKTOP, which has already
    // returned.
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (geometry != nullptr)
    {
        const glm::vec3 start = m_origin + 0.25f * m_direction - glm::vec3(0.0f, 0.0f, 0.1f);
        const glm::vec3 end = start + 100.0f * m_direction;
        const int alpha = GetAlpha();
        geometry->AddVertex(start, 2.0f * WIDTH, 0, 225, 255, alpha);
        geometry->EndPoints();
        geometry->AddVertex(start, WIDTH, 0, 225, 255, alpha);
        geometry->AddVertex(end, WIDTH, 0, 225, 255, alpha);
        geometry->EndCylinders();
    }
    // While the button is held the time stays put, so the beam keeps its alpha; the last step may
    // go below zero, hence the <= 0 tests.
    if (!m_pressed)
        m_remaining -= seconds;
}
