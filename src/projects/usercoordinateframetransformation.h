#pragma once
// UserCoordinateFrameTransformation is the placement of a project in the room (see
// ITransformation): position, rotation and uniform scale kept as separate parts, plus the
// volume's box, the per-axis correction for non-cubic voxels, the mirror-mode offset and the
// base rotation. A volume project creates one when it is initialised.
//
// Decomposition (SetTransform, SetLocalTransform): the translation is the last column, the
// scale the mean length of the rows of the upper 3 x 3 part, the rotation that part divided by
// the scale; a non-uniform scale becomes uniform and a shear is kept in the rotation. A matrix
// whose scale comes out zero or not finite (a peer's broken matrix) is ignored whole.
//
// Thread safety: none; the engine thread only.

#include "projects/itransformation.h"

class UserCoordinateFrameTransformation : public ITransformation
{
public:
    UserCoordinateFrameTransformation() = default;

    Box GetBoundingBox() const override { return {m_boundingBoxMin, m_boundingBoxMax}; }
    void SetBoundingBox(const Box& box) override;
    void SetPosition(const glm::vec3& position) override;
    void SetRotation(const glm::mat4& rotation) override;
    void SetUniformScale(float scale) override;
    void SetOffset(const glm::vec3& offset) override { m_offset = offset; }
    void SetBaseRotation(const glm::mat4& rotation) override { m_baseRotation = rotation; }
    void SetCorrectionScale(const glm::vec3& scale) override { m_correctionScale = scale; }
    glm::vec3 GetCorrectionScale() const override { return m_correctionScale; }
    glm::vec3 GetPosition() const override { return m_translation + m_offset; }
    glm::mat4 GetRotation() const override { return m_baseRotation * m_rotation; }
    float GetScale() const override { return m_scale.x; }
    glm::vec3 GetOffset() const override { return m_offset; }
    glm::mat4 GetBaseRotation() const override { return m_baseRotation; }
    // Nothing for a box whose scaled diagonal is 100 or more, or an empty one; a corrected
    // matrix with non-number diagonal entries is reported ("GetCorrectedTransform returned
    // NaNs") and nothing is drawn.
    void DrawBoundingBox(GeometryRenderer& renderer, const glm::vec4& colour) override;
    glm::mat4 GetTransform() const override;
    glm::mat4 GetCorrectedTransform() const override;
    void SetTransform(const glm::mat4& world) override;
    void SetLocalTransform(const glm::mat4& placement) override;
    glm::mat4 GetInverseTransform() const override;
    glm::mat4 GetInverseCorrectedTransform() const override;
    glm::mat4 GetLocalTransform() const override;
    void Reset() override;
    Ray BaseFrameToLocalRay(const Ray& ray) const override;
    glm::vec3 WorldToLocal(const glm::vec3& point) const override;
    glm::vec3 LocalToWorld(const glm::vec3& point) const override;
    glm::vec3 BaseFrameToLocal(const glm::vec3& point) const override;
    float WorldLengthToLocal(float length) const override;
    float GetUnitScale() const override;
    void Rotate(const glm::mat4& rotation) override { m_rotation = m_rotation * rotation; }
    bool SetMirrorMode(bool on) override;
    bool GetMirrorMode() const { return m_mirrorMode; }

private:
    // Stores the parts of a matrix; false (nothing stored) when its scale is zero or not
    // finite.
    bool Decompose(const glm::mat4& matrix);
    glm::mat4 GetBaseFrame() const;

    glm::vec3 m_boundingBoxMin = glm::vec3(-1.0f);
    glm::vec3 m_boundingBoxMax = glm::vec3(1.0f);
    glm::vec3 m_correctionScale = glm::vec3(1.0f);
    glm::vec3 m_translation = glm::vec3(0.0f);
    glm::mat4 m_rotation = glm::mat4(1.0f);
    glm::vec3 m_scale = glm::vec3(1.0f);
    glm::vec3 m_offset = glm::vec3(0.0f);
    glm::mat4 m_baseRotation = glm::mat4(1.0f);
    bool m_mirrorMode = false;
};
