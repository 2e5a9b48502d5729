#pragma once
// ITransformation is a project's placement in the scene: the mapping between the world (metres
// of the shared room) and the volume's local frame, in which the volume is a box centred on the
// origin and measured in voxels. Tools change one part of the placement (position, rotation,
// uniform scale), peers exchange it as one matrix (GetLocalTransform / SetLocalTransform), and
// renderers fetch the matrices they draw with (GetCorrectedTransform and its inverse, which
// carry the per-axis correction for non-cubic voxels).
//
// Matrices are column-major (glm). The placement P = T(translation) R S(scale); the model matrix
// G is P, or T(offset) P in mirror mode; the corrected model matrix K = G S(correction). The
// base frame B = T(offset) R(base).
//
// Thread safety: none; the engine thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class GeometryRenderer;

class ITransformation
{
public:
    struct Box
    {
        glm::vec3 min = glm::vec3(-1.0f);
        glm::vec3 max = glm::vec3(1.0f);
    };
    struct Ray
    {
        glm::vec3 origin = glm::vec3(0.0f);
        glm::vec3 direction = glm::vec3(0.0f);
    };

    virtual ~ITransformation() = default;

    virtual Box GetBoundingBox() const = 0;
    virtual void SetBoundingBox(const Box& box) = 0;
    // The world position of the local origin.
    virtual void SetPosition(const glm::vec3& position) = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    // Zero, negative or non-finite scales are ignored (they would make the placement
    // singular).
    virtual void SetUniformScale(float scale) = 0;
    virtual void SetOffset(const glm::vec3&) {}
    virtual void SetBaseRotation(const glm::mat4&) {}
    virtual void SetCorrectionScale(const glm::vec3& scale) = 0;
    virtual glm::vec3 GetCorrectionScale() const = 0;
    virtual glm::vec3 GetPosition() const = 0;
    virtual glm::mat4 GetRotation() const = 0;
    virtual float GetScale() const = 0;
    virtual glm::vec3 GetOffset() const { return glm::vec3(0.0f); }
    virtual glm::mat4 GetBaseRotation() const { return glm::mat4(1.0f); }
    // Queues the box's wire frame in local coordinates (the renderer is drawn with K).
    virtual void DrawBoundingBox(GeometryRenderer& renderer, const glm::vec4& colour) = 0;
    virtual glm::mat4 GetTransform() const = 0;
    virtual glm::mat4 GetCorrectedTransform() const = 0;
    // Takes a model matrix (base frame included) apart into the placement parts.
    virtual void SetTransform(const glm::mat4& world) = 0;
    virtual void OnTransformReset(const glm::mat4&) {}
    // Takes a placement matrix (as peers send it) apart; in mirror mode the volume is lifted
    // so that no part of it lies below 0.8 in the room.
    virtual void SetLocalTransform(const glm::mat4& placement) = 0;
    virtual glm::mat4 GetInverseTransform() const = 0;
    virtual glm::mat4 GetInverseCorrectedTransform() const = 0;
    virtual glm::mat4 GetLocalTransform() const = 0;
    // Fits the volume into a cube of one unit in front of the room origin.
    virtual void Reset() = 0;
    virtual Ray BaseFrameToLocalRay(const Ray& ray) const = 0;
    virtual glm::vec3 WorldToLocal(const glm::vec3& point) const = 0;
    virtual glm::vec3 LocalToWorld(const glm::vec3& point) const = 0;
    virtual glm::vec3 BaseFrameToLocal(const glm::vec3& point) const { return point; }
    virtual float WorldLengthToLocal(float length) const = 0;
    // 1 / the largest extent of the box; 0.01 for an empty box.
    virtual float GetUnitScale() const = 0;
    virtual void Rotate(const glm::mat4& rotation) = 0;
    // Returns whether the mode changed (a change resets the placement).
    virtual bool SetMirrorMode(bool on) = 0;
};
