#pragma once
// SB::VRWorldTransform relates the tracking space of the VR devices (the room in which the
// headset, the controllers and the desktop's virtual eye are measured) to the scene: a turn
// about the scene's vertical axis +z by an angle, then a translation. A tracking-space point
// p lies at M p + T in the scene. Moving the user changes T, turning the user changes the
// angle; both can be animated over kAnimationDurationMs.
//
// The transform also carries the current eye pose and head position (tracking space), so
// that renderers, tools and audio can ask for the eye and head in the scene.
//
// Thread safety: none. One transform per engine, used on the engine thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB
{

class VRWorldTransform
{
public:
    // Length of a move or turn animation.
    static constexpr int kAnimationDurationMs = 100;

    // The identity transform with no animation.
    VRWorldTransform();

    // The turn about +z in radians.
    float GetRotation() const { return m_angle; }
    // Sets the angle and rebuilds the rotation and its inverse. Overwritten by the next
    // Update while a turn animates.
    void SetRotation(float radians);

    // T: the scene position of the tracking-space origin.
    const glm::vec3& GetPosition() const { return m_translation; }
    // Overwritten by the next Update while a move animates.
    void SetPosition(const glm::vec3& position) { m_translation = position; }

    // Pose and position of the eye being drawn, in tracking space.
    void SetEyeMatrix(const glm::mat4& eye) { m_eyeMatrix = eye; }
    const glm::mat4& GetEyeMatrix() const { return m_eyeMatrix; }
    void SetEyePosition(const glm::vec3& position) { m_eyePosition = position; }
    const glm::vec3& GetEyePosition() const { return m_eyePosition; }
    // Position of the head in tracking space, stored once per frame.
    void SetHeadPosition(const glm::vec3& position) { m_headPosition = position; }

    // M x E: the eye's orientation in the scene (T is not added; see GetWorldEyePosition).
    glm::mat4 GetWorldEyeMatrix() const;
    glm::vec3 GetWorldEyePosition() const;
    glm::vec3 GetWorldHeadPosition() const;

    // Tracking space to scene and back for points (M p + T; M^-1 (p - T)).
    glm::vec3 TransformPoint(const glm::vec3& point) const;
    glm::vec3 InverseTransformPoint(const glm::vec3& point) const;
    // Orientations only: M x m and M^-1 x m; T is neither added nor removed.
    glm::mat4 TransformMatrix(const glm::mat4& matrix) const;
    glm::mat4 InverseTransformMatrix(const glm::mat4& matrix) const;
    // A pose given as an orientation matrix and a tracking-space position, into the scene:
    // translation to TransformPoint(position) times TransformMatrix(orientation).
    glm::mat4 TransformPose(const glm::mat4& orientation, const glm::vec3& position) const;

    // Starts a straight move of T to the target. Restarts the shared animation timer, so a
    // turn that is running starts its progress again.
    void AnimatePositionTo(const glm::vec3& target);
    // Starts a turn along the shorter arc to the target angle. Restarts the shared timer.
    void AnimateRotationTo(float radians);
    // Stops both animations where the last Update left them.
    void StopAnimation();
    bool IsAnimating() const { return m_moving || m_turning; }

    // Advances the animations by the frame's elapsed seconds (whole milliseconds; the
    // fractions of each frame are dropped). An animation lands on its target once the timer
    // reaches kAnimationDurationMs and switches off in the first update past it.
    void Update(float elapsedSeconds);

private:
    glm::mat4 m_rotation;
    glm::mat4 m_inverseRotation;
    float m_angle = 0.0f;
    glm::vec3 m_translation{0.0f};
    glm::mat4 m_eyeMatrix;
    glm::vec3 m_eyePosition{0.0f};
    glm::vec3 m_headPosition{0.0f};
    bool m_moving = false;
    glm::vec3 m_moveTarget{0.0f};
    glm::vec3 m_moveStart{0.0f};
    bool m_turning = false;
    float m_turnTarget = 0.0f;
    float m_turnStart = 0.0f;
    int m_timer = 0; // milliseconds since the last animation start, shared by both
};

} // namespace SB
