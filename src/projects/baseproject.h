#pragma once
// BaseProject is a project placed in the scene: the main project or the attached one that
// the Core's project slots own. It is deleted through its virtual destructor, so a derived
// project held as BaseProject* is destroyed completely.
//
// So far it carries what the Core's slot rules, the frame and the card restore need: the
// per-frame update, the downcasts to the volume kinds, the attached and move-meshes-only
// flags, the display name, the placement (a transformation and the default placement that
// ResetPositionInRoom applies), the frustum of a recorded viewpoint and the bounding-box
// fade. Drawing and the per-project managers are built with the projects subsystem.
//
// Thread safety: none; engine thread only.

#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "projects/usercoordinateframetransformation.h"

class VoxelProject;

class BaseProject
{
public:
    // attached: the project was created as the attached one.
    explicit BaseProject(bool attached = false) : m_isAttached(attached) {}
    virtual ~BaseProject() = default;
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    // Advances the project by one frame.
    virtual void Update(float elapsedSeconds) {}

    // The project itself when it is a volume project, else null.
    virtual VoxelProject* AsVoxelProject() { return nullptr; }
    // The project itself when it is a sparse volume project, else null.
    virtual VoxelProject* AsSparseVoxelProject() { return nullptr; }

    // Null for null, else the project's own downcast.
    static VoxelProject* ToVoxelProject(BaseProject* project);
    static VoxelProject* ToSparseVoxelProject(BaseProject* project);

    bool GetIsAttached() const { return m_isAttached; }
    // Whether transforms move only the project's meshes.
    void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
    bool GetMoveMeshOnly() const { return m_moveMeshOnly; }

    // The display name (the project's library name unless a shared name replaced it).
    const std::string& GetProjectName() const { return m_projectName; }
    void SetProjectName(const std::string& name) { m_projectName = name; }

    // The placement in the scene; never null.
    ITransformation* GetTransformation() { return &m_transformation; }
    UserCoordinateFrameTransformation& GetProjectTransformation() { return m_transformation; }
    // Whether the placement changed since it was last shared.
    bool GetTransformationChanged() const { return m_transformationChanged; }
    void SetTransformationChanged(bool changed) { m_transformationChanged = changed; }

    // The default placement that ResetPositionInRoom applies (identity at first). The scale
    // is kept per axis as given; the placement's uniform scale is its x.
    void SetProjectDefaultPosition(const glm::vec3& position) { m_defaultPosition = position; }
    void SetProjectDefaultRotation(const glm::quat& rotation) { m_defaultRotation = rotation; }
    void SetProjectDefaultScale(const glm::vec3& scale) { m_defaultScale = scale; }
    const glm::vec3& GetProjectDefaultPosition() const { return m_defaultPosition; }
    const glm::quat& GetProjectDefaultRotation() const { return m_defaultRotation; }
    const glm::vec3& GetProjectDefaultScale() const { return m_defaultScale; }
    // Moves the project to its default placement and marks the placement changed.
    void ResetPositionInRoom();

    // Stores a viewpoint (camera position, 4x4 orientation) whose frustum the project draws.
    void SetFrustum(const glm::vec3& cameraPosition, const glm::mat4& matrix);
    bool HasFrustum() const { return m_hasFrustum; }
    const glm::vec3& GetFrustumPosition() const { return m_frustumPosition; }
    const glm::mat4& GetFrustumMatrix() const { return m_frustumMatrix; }

    // Starts the bounding-box fade; the count of fades started so far.
    void FadeBoundingBox() { ++m_boundingBoxFades; }
    int GetBoundingBoxFadeCount() const { return m_boundingBoxFades; }

private:
    bool m_isAttached;
    bool m_moveMeshOnly = false;
    std::string m_projectName;
    UserCoordinateFrameTransformation m_transformation;
    bool m_transformationChanged = false;
    glm::vec3 m_defaultPosition{0.0f};
    glm::quat m_defaultRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_defaultScale{1.0f};
    bool m_hasFrustum = false;
    glm::vec3 m_frustumPosition{0.0f};
    glm::mat4 m_frustumMatrix{1.0f};
    int m_boundingBoxFades = 0;
};
