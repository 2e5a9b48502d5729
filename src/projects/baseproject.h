#pragma once
// BaseProject is a project placed in the scene: the main project or the attached one that
// the Core's project slots own. It is deleted through its virtual destructor, so a derived
// project held as BaseProject* is destroyed completely.
//
// It carries the placement (a transformation, the default placement that ResetPositionInRoom
// applies, the transform-dirty flag that the application reads each frame to send the
// placement to the peers), the bounding box and its fade, the frustum marker of a recorded
// viewpoint, continuous rotation about the world axes, the per-view drawing hook and the
// cut-plane entry points that a volume project fills in. The per-project annotation managers
// are built with their own subsystems; until then the project holds none and skips them.
//
// Per frame the application calls Update (main project first, then the attached one) and,
// for every drawn view, OnNonUIRender.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "projects/usercoordinateframetransformation.h"

class Core;
class DVIDGrabber;
class VoxelProject;

namespace SB
{
class Camera;
}

class BaseProject
{
public:
    // The kinds of project (GetType).
    enum Type
    {
        TYPE_BASE = 0,
        TYPE_VOXEL = 1,
    };

    // attached: the project was created as the attached one. core (may be null) gives the
    // project the engine's shared services.
    explicit BaseProject(bool attached = false) : m_isAttached(attached) {}
    BaseProject(Core* core, bool attached) : m_core(core), m_isAttached(attached) {}
    virtual ~BaseProject() = default;
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    virtual Type GetType() const { return TYPE_BASE; }
    // Draws the project for one view: depthTexture is the scene's depth (multisampled or
    // not), camera the view's camera (may be null: nothing is drawn).
    virtual void OnNonUIRender(uint32_t depthTexture, bool multisampledDepth, SB::Camera* camera) {}
    // Advances the project by one frame: the fade clock, continuous rotation, the bounding
    // box and the frustum marker.
    virtual void Update(float elapsedSeconds);
    // Cut planes and the head slab; a plain project has none.
    virtual void SetCutPlaneObject(const glm::vec4& plane, bool share = true) {}
    virtual void SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share = true) {}
    virtual void ResetCutPlaneObject() {}
    virtual void NextCutplaneObject() {}
    virtual void PreviousCutplaneObject() {}
    // Re-reads the annotations after the project database changed behind the project's back.
    virtual void ReinjectDB() {}
    virtual std::string GetProjectUnit() const { return ""; }
    // Sends everything a new peer needs to show the project as this user does.
    virtual void ShareProjectSettings() {}

    // The project itself when it is a volume project, else null.
    virtual VoxelProject* AsVoxelProject() { return nullptr; }
    // The project itself when it is a sparse volume project, else null.
    virtual VoxelProject* AsSparseVoxelProject() { return nullptr; }

    // Null for null, else the project's own downcast.
    static VoxelProject* ToVoxelProject(BaseProject* project);
    static VoxelProject* ToSparseVoxelProject(BaseProject* project);

    Core* GetCore() const { return m_core; }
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
    // Whether the placement changed since it was last shared (the transform-dirty flag: the
    // application sends the placement to the peers and clears it).
    bool GetTransformationChanged() const { return m_transformationChanged; }
    void SetTransformationChanged(bool changed) { m_transformationChanged = changed; }

    // The default placement that ResetPositionInRoom applies. The scale is kept per axis as
    // given; the placement's uniform scale is its x.
    void SetProjectDefaultPosition(const glm::vec3& position);
    void SetProjectDefaultRotation(const glm::quat& rotation);
    void SetProjectDefaultScale(const glm::vec3& scale);
    const glm::vec3& GetProjectDefaultPosition() const { return m_defaultPosition; }
    const glm::quat& GetProjectDefaultRotation() const { return m_defaultRotation; }
    const glm::vec3& GetProjectDefaultScale() const { return m_defaultScale; }
    // Moves the project to its default placement (without one: the transformation's reset,
    // the attached project 1.42 to the side) and marks the placement changed.
    void ResetPositionInRoom();

    // Stores a viewpoint (camera position, 4x4 orientation) whose frustum the project draws.
    void SetFrustum(const glm::vec3& cameraPosition, const glm::mat4& matrix);
    bool HasFrustum() const { return m_hasFrustum; }
    const glm::vec3& GetFrustumPosition() const { return m_frustumPosition; }
    const glm::mat4& GetFrustumMatrix() const { return m_frustumMatrix; }

    // Shows the bounding box fading out over 5 s (and restarts the fade clock).
    void FadeBoundingBox();
    int GetBoundingBoxFadeCount() const { return m_boundingBoxFades; }
    // Hides the box and ends a fade.
    void StopFadingBoundingBox();
    // While a fade runs, disabling changes nothing and enabling first ends the fade.
    void SetBoundingBoxEnabled(bool enabled, const glm::ivec4& colour);
    bool GetBoundingBoxEnabled() const { return m_boundingBoxEnabled; }
    bool GetBoundingBoxFading() const { return m_boundingBoxFading; }
    const glm::ivec4& GetBoundingBoxColor() const { return m_boundingBoxColor; }
    // Milliseconds since the last FadeBoundingBox (grows every Update).
    int32_t GetFadeTimeMs() const { return m_fadeTimeMs; }

    // Continuous rotation about the world X, Y, Z axis through the project's position, at
    // 0.5 radians per second.
    void SetRotateX(bool on) { m_rotateX = on; }
    void SetRotateY(bool on) { m_rotateY = on; }
    void SetRotateZ(bool on) { m_rotateZ = on; }
    bool GetRotateX() const { return m_rotateX; }
    bool GetRotateY() const { return m_rotateY; }
    bool GetRotateZ() const { return m_rotateZ; }

    // The project's DVID slice view (never null); advanced by Update.
    DVIDGrabber* GetDVIDGrabber() const { return m_dvidGrabber.get(); }

protected:
    Core* m_core = nullptr;

private:
    bool m_isAttached;
    bool m_moveMeshOnly = false;
    std::string m_projectName;
    UserCoordinateFrameTransformation m_transformation;
    bool m_transformationChanged = false;
    bool m_hasDefaultTransform = false;
    glm::vec3 m_defaultPosition{0.0f};
    glm::quat m_defaultRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_defaultScale{1.0f};
    bool m_hasFrustum = false;
    glm::vec3 m_frustumPosition{0.0f};
    glm::mat4 m_frustumMatrix{1.0f};
    int m_boundingBoxFades = 0;
    bool m_boundingBoxEnabled = false;
    bool m_boundingBoxFading = false;
    int32_t m_fadeTimeMs = 0;
    glm::ivec4 m_boundingBoxColor{76, 157, 189, 100};
    bool m_rotateX = false;
    bool m_rotateY = false;
    bool m_rotateZ = false;
    static std::shared_ptr<DVIDGrabber> MakeDVIDGrabber();
    std::shared_ptr<DVIDGrabber> m_dvidGrabber = MakeDVIDGrabber();
};
