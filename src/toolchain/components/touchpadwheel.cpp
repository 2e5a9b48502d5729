#include "toolchain/components/touchpadwheel.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbscene/scenenode.h"

namespace
{

constexpr float PI = 3.1415927f;
constexpr float HALF_PI = 1.5707964f;
// Flip animation per update (radians), independent of the frame time.
constexpr float FLIP_STEP = 0.1f;
// Glide towards the middle of a step (radians per second) and its dead band.
constexpr float GLIDE_SPEED = 2.0f;
constexpr float GLIDE_LOW = 0.49f;
constexpr float GLIDE_HIGH = 0.51f;

// The touchpad position: the controller's first axis, (0, 0) without one.
glm::vec2 TouchpadPosition(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return glm::vec2(0.0f);
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes.front();
}

} // namespace

void TouchpadWheel::BeginTouch(const SB::VR::IControllerPtr& controller)
{
    m_touching = true;
    const glm::vec2 p = TouchpadPosition(controller);
    const float length = glm::length(p);
    m_lastDirection = length > 0.001f ? p / length : p;
}

int32_t TouchpadWheel::GetStep(int face) const
{
    return face == 0 || face == 1 ? m_currentStep[face] : 0;
}

void TouchpadWheel::Update(SB::VR::IControllerPtr controller, float dt)
{
    // A broken or backward frame time moves nothing and keeps the velocity.
    const bool timed = std::isfinite(dt) && dt > 0.0f;
    const float seconds = timed ? dt : 0.0f;
    const int active = ActiveFace();

    m_delta = 0.0f;
    m_moved = false;
    if (m_touching)
    {
        const glm::vec2 p = TouchpadPosition(controller);
        const float length = glm::length(p);
        if (length > TURN_RADIUS)
        {
            const glm::vec2 d = p / length;
            // Rounding can carry the cross product of two unit vectors just past 1.
            const float sine = std::clamp(d.y * m_lastDirection.x - d.x * m_lastDirection.y, -1.0f, 1.0f);
            m_delta += std::asin(sine);
            m_lastDirection = d;
            m_moved = true;
        }
        else if (length > BRAKE_RADIUS)
        {
            m_lastDirection = p / length;
            m_velocity[active] *= 0.9f;
        }
    }
    m_position[active] += m_delta;
    if (m_moved)
    {
        if (timed)
            m_velocity[active] = m_delta * 0.3f / seconds + m_velocity[active] * 0.7f;
    }
    else if (m_inertia[active])
    {
        m_velocity[active] *= 0.99f;
        m_position[active] += seconds * m_velocity[active];
    }

    for (int face = 0; face < FACE_COUNT; ++face)
        if (m_stepCount[face] > 0)
            MapFace(face, controller, seconds);

    const float before = m_flipAngle;
    const float after = FaceOf(m_targetIndex) == 1 ? std::min(before + FLIP_STEP, PI) : std::max(before - FLIP_STEP, 0.0f);
    m_flipAngle = after;
    if ((before - HALF_PI) * (after - HALF_PI) < 0.0f)
        m_activeIndex = m_targetIndex;
}

void TouchpadWheel::MapFace(int face, const SB::VR::IControllerPtr& controller, float seconds)
{
    const int32_t n = m_stepCount[face];
    const float count = float(n);
    const float step = (1.0f / count) * TWO_PI;
    float t = m_position[face] / step;
    if (!std::isfinite(t))
    {
        // Back to the middle of the last reported step: a non-finite angle has no step.
        t = float(std::clamp(m_currentStep[face], 0, n - 1)) + 0.5f;
        m_velocity[face] = 0.0f;
    }
    if (m_wrapAround)
    {
        t = (count + t) - count * std::floor((count + t) * (1.0f / count));
        // Rounding of the product can leave t one whole turn off.
        if (t >= count)
            t -= count;
        if (t < 0.0f)
            t += count;
    }
    else
        t = std::clamp(t, 0.0f, count - 1.0f);
    m_position[face] = t * step;
    const float k = std::floor(t);
    const float fraction = t - k;
    if (!m_touching)
    {
        // A glide wider than the dead band (at 90 frames a second it is four times as wide at
        // 25 steps) ends at the middle instead of swinging across it forever.
        const float middle = (k + 0.5f) * step;
        if (fraction < GLIDE_LOW)
            m_position[face] = std::min(t * step + GLIDE_SPEED * seconds, middle);
        else if (fraction > GLIDE_HIGH)
            m_position[face] = std::max(t * step - GLIDE_SPEED * seconds, middle);
    }
    const int32_t reported = std::clamp(int32_t(k), int32_t(0), n - 1);
    if (controller && reported != m_currentStep[face])
    {
        m_currentStep[face] = reported;
        controller->Vibrate(STEP_PULSE, 0);
    }
}

namespace
{

void SetLocal(SB::SceneNode* node, const glm::mat4& matrix)
{
    if (node == nullptr)
        return;
    std::vector<glm::mat4>& matrices = node->GetLocalMatrices();
    if (matrices.empty())
        matrices.push_back(matrix);
    else
        matrices[0] = matrix;
    node->MarkDirty();
}

} // namespace

void PoseWheelNodes(const TouchpadWheel& wheel, SB::SceneNode* trackpad, SB::SceneNode* arrow)
{
    const int active = wheel.ActiveFace();
    const glm::mat4 flip = glm::rotate(glm::mat4(1.0f), wheel.m_flipAngle, glm::vec3(1.0f, 0.0f, 0.0f));
    const float turn = active == 1 ? -wheel.m_position[active] : wheel.m_position[active];
    SetLocal(trackpad, flip * glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0.0f, 0.0f, 1.0f)));
    SetLocal(arrow, flip);
}
