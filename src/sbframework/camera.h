#pragma once
// SB::Camera is the engine's view camera: a position, an up vector, a viewing direction
// with an optional target, and a perspective frustum given by four half-angle tangents with
// near and far distances. From them it builds the projection, view and camera-to-world
// matrices that every renderer reads. OpenGL conventions: right-handed, the camera looks
// along its own -z with y up, and the projection maps the near plane to depth -1 and the far
// plane to +1.
//
// Setters never rebuild matrices: after changing the frustum call UpdateProjection; after
// moving or turning the camera call Update (UpdateProjection includes it).
//
// Thread safety: none. One camera per engine, used on the engine (render) thread.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB
{

class Camera
{
public:
    Camera();

    // Symmetric frustum from a vertical field of view in degrees and an aspect (width over
    // height). Returns the left (and right) tangent, which is also the horizontal one.
    float SetFieldOfView(float verticalDegrees, float aspect);
    // Asymmetric frustum from the tangents of the four half-angles, each positive towards its
    // own side (as a VR runtime reports them for an eye). The aspect is derived.
    void SetFOV(float left, float right, float up, float down);
    void SetNearFar(float nearDistance, float farDistance);

    // Rebuilds the projection, then the view matrices (Update).
    void UpdateProjection();
    // Rebuilds the view matrices from the up vector, the direction and the position.
    // REQUIRES: an up vector that is neither zero nor parallel to the direction; otherwise
    // the matrices are not finite.
    void Update();

    // Moves the eye; when tracking a target, re-aims at it.
    void SetPosition(const glm::vec3& position);
    // Looks along the direction (normalised for the view); the target becomes position plus
    // the direction as given.
    void SetDirection(const glm::vec3& direction);
    // Sets the target and aims at it.
    void LookAt(const glm::vec3& point);
    // Stored as given (not normalised).
    void SetUp(const glm::vec3& up) { m_up = up; }
    // When set, SetPosition re-aims the camera at the target.
    void SetTrackTarget(bool track) { m_trackTarget = track; }

    // Viewport height in pixels over the vertical field of view in radians; kept for the
    // volume renderer.
    void SetPixelsPerRadian(float pixelsPerRadian) { m_pixelsPerRadian = pixelsPerRadian; }
    float GetPixelsPerRadian() const { return m_pixelsPerRadian; }

    // Sets the matrices directly, for a camera that is never updated from a position and a
    // frustum (slice cameras); the next Update or UpdateProjection replaces them.
    void SetViewMatrix(const glm::mat4& view) { m_view = view; }
    void SetInverseViewMatrix(const glm::mat4& inverseView) { m_inverseView = inverseView; }
    void SetProjectionMatrix(const glm::mat4& projection) { m_projection = projection; }

    const glm::vec3& GetPosition() const { return m_position; }
    const glm::vec3& GetUp() const { return m_up; }
    glm::vec3 GetDirection() const { return -m_back; }
    const glm::vec3& GetTarget() const { return m_target; }
    float GetAspect() const { return m_aspect; }
    float GetLeftTangent() const { return m_left; }
    float GetRightTangent() const { return m_right; }
    float GetUpTangent() const { return m_upTangent; }
    float GetDownTangent() const { return m_down; }

    const glm::mat4& GetProjectionMatrix() const { return m_projection; }
    // World to camera.
    const glm::mat4& GetViewMatrix() const { return m_view; }
    // Camera to world.
    const glm::mat4& GetInverseViewMatrix() const { return m_inverseView; }

private:
    float m_aspect = 1.0f;
    float m_left = 1.0f;
    float m_right = 1.0f;
    float m_upTangent = 1.0f;
    float m_down = 1.0f;
    float m_near = 0.1f;
    float m_far = 100.0f;
    glm::vec3 m_up{0.0f};
    glm::vec3 m_back{0.0f, -1.0f, 0.0f}; // the camera's z axis: opposite to the view direction
    glm::vec3 m_position{0.0f};
    glm::vec3 m_target{0.0f, 1.0f, 0.0f};
    glm::mat4 m_projection;
    glm::mat4 m_inverseView;
    glm::mat4 m_view;
    glm::mat4 m_translationView;
    glm::mat4 m_rotationView; // rows: the camera's x, y and z axes
    bool m_trackTarget = false;
    float m_pixelsPerRadian = 0.0f;
};

} // namespace SB
