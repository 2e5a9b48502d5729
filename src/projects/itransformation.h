#pragma once
// ITransformation is a project's placement in the scene: a position, a rotation and a
// uniform scale, composed as translate x rotate x scale. Cards record it, the card restore
// moves projects through their default placement (BaseProject::ResetPositionInRoom), and
// renderers read the matrix.
//
// Thread safety: none; engine thread only, like the project that owns it.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class ITransformation
{
public:
    virtual ~ITransformation() = default;

    // The 4x4 placement matrix: translate(position) x rotation x scale.
    virtual glm::mat4 GetMatrix() const = 0;
    virtual glm::vec3 GetPosition() const = 0;
    // The rotation as a 4x4 matrix.
    virtual glm::mat4 GetRotation() const = 0;
    // The uniform scale factor.
    virtual float GetScale() const = 0;
};

// The plain placement that projects own.
class ProjectTransformation : public ITransformation
{
public:
    glm::mat4 GetMatrix() const override;
    glm::vec3 GetPosition() const override { return m_position; }
    glm::mat4 GetRotation() const override;
    float GetScale() const override { return m_scale; }

    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetRotation(const glm::quat& rotation) { m_rotation = rotation; }
    void SetScale(float scale) { m_scale = scale; }
    const glm::quat& GetRotationQuat() const { return m_rotation; }

    // Whether the placement changed since it was last shared.
    bool GetChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

private:
    glm::vec3 m_position{0.0f};
    glm::quat m_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float m_scale = 1.0f;
    bool m_changed = false;
};
