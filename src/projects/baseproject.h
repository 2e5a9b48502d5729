#pragma once
// BaseProject is a project placed in the scene: the main project or the attached one that
// the Core's project slots own. It is deleted through its virtual destructor, so a derived
// project held as BaseProject* is destroyed completely.
//
// It carries the placement (a transformation, the default placement that ResetPositionInRoom
// applies, the transform-dirty flag that the application reads each frame to send the
// placement to the peers), the bounding box and its fade, the frustum marker of a recorded
// viewpoint, continuous rotation about the world axes, the per-view drawing hook, the
// cut-plane entry points that a volume project fills in, and one of each per-project
// annotation manager. It answers the voice commands "annotation" (skeleton, counting-point
// and trace visibility) and "room".
//
// Drawing: the managers draw into the project's own pair of geometry renderers. Skeletons
// and structures are rebuilt on a worker of the global task pool into the back renderer;
// when that build has finished, the next Update swaps the pair, so the front renderer
// (GetGrFront, drawn by the derived project once per view) holds the last finished build's
// skeleton plus this frame's other annotations, drawn on the engine thread.
//
// Without a Core the project keeps only its placement, frustum data and flags: it has no
// managers (their getters return null), renderers or voice commands, and a volume project
// cannot be initialised from it. The renderers need a Core with graphics, voice commands the
// Core's voice-command and event managers.
//
// Per frame the application calls Update (main project first, then the attached one) and,
// for every drawn view, OnNonUIRender.
//
// Thread safety: engine thread, except the background build, which the geometry mutex
// serialises against destruction: a derived destructor calls LockGeometryForDestruction
// first, so a running build finishes before the derived members go.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "projects/usercoordinateframetransformation.h"
#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

class Core;
class CountingPointManager;
class CountProofreader;
class CutPlaneManager;
class DecoratorToolManager;
class DVIDGrabber;
class GeometryRenderer;
class HeadSlabManager;
class LabelManager;
class MeasuringToolManager;
class MeshManager;
class MeshReviewPointManager;
class OnionTrackingManager;
class PDBManager;
class PointTraceManager;
class RayCaster;
class ROIManager;
class SWCManager;
class VoxelProject;

namespace SB
{
class Camera;
}
namespace VoiceCmd
{
class RuleGroup;
}

class BaseProject : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    // The kinds of project (GetType).
    enum Type
    {
        TYPE_BASE = 0,
        TYPE_VOXEL = 1,
    };
    // The voice-command ids: the grammar is registered under the first, the expression that
    // recognised phrases are matched against is kept under the second.
    static constexpr int VOICE_GRAMMAR_RULE_ID = 2;
    static constexpr int VOICE_COMMAND_RULE_ID = 5;
    // Primitives the project's renderers reserve clip-plane slots for.
    static constexpr int RENDERER_CLIP_PLANES = 10;

    // attached: the project was created as the attached one. core (may be null) gives the
    // project the engine's shared services.
    explicit BaseProject(bool attached = false) : BaseProject(nullptr, attached) {}
    BaseProject(Core* core, bool attached);
    ~BaseProject() override;
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    // A recognised voice command: under the command id, "annotation" flips the skeleton,
    // counting-point and trace visibility each, "room" shows or hides the room.
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;
    virtual Type GetType() const { return TYPE_BASE; }
    // Draws the project for one view: depthTexture is the scene's depth (multisampled or
    // not), camera the view's camera (may be null: nothing is drawn).
    virtual void OnNonUIRender(uint32_t depthTexture, bool multisampledDepth, SB::Camera* camera) {}
    // Advances the project by one frame: the fade clock, the DVID view and meshes, continuous
    // rotation, the background geometry build and buffer swap, the bounding box, the key
    // frames, the annotation managers, mirror mode and the frustum marker.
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
    // the attached project 1.42 to the side), in mirror mode in front of the user's chair,
    // and marks the placement changed.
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

    // The per-project managers (null without a Core).
    PointTraceManager* GetPointTraceManager() const { return m_pointTraceManager.get(); }
    SWCManager* GetSWCManager() const { return m_swcManager.get(); }
    // The same manager shared, for work on other threads that must not outlive it.
    std::shared_ptr<SWCManager> GetSharedSWCManager() const { return m_swcManager; }
    PDBManager* GetPDBManager() const { return m_pdbManager.get(); }
    CountingPointManager* GetCountingPointManager() const { return m_countingPointManager.get(); }
    MeshReviewPointManager* GetMeshReviewPointManager() const { return m_meshReviewPointManager.get(); }
    CountProofreader* GetCountProofreader() const { return m_countProofreader.get(); }
    CutPlaneManager* GetCutPlaneManager() const { return m_cutPlaneManager.get(); }
    // Also null once a volume project's teardown released it.
    ROIManager* GetROIManager() const { return m_roiManager.get(); }
    RayCaster* GetRayCaster() const { return m_rayCaster.get(); }
    MeasuringToolManager* GetMeasuringToolManager() const { return m_measuringToolManager.get(); }
    DecoratorToolManager* GetDecoratorToolManager() const { return m_decoratorToolManager.get(); }
    // Also null once a volume project's teardown released it.
    MeshManager* GetMeshManager() const { return m_meshManager.get(); }
    HeadSlabManager* GetSlabManager() const { return m_headSlabManager.get(); }
    DVIDGrabber* GetDVIDGrabber() const { return m_dvidGrabber.get(); }
    OnionTrackingManager* GetOnionTrackingManager() const { return m_onionTrackingManager.get(); }
    LabelManager* GetLabelManager() const { return m_labelManager.get(); }

    // The renderer this frame's annotations are drawn into and that is drawn; null without
    // a Core with graphics.
    GeometryRenderer* GetGrFront() const { return m_frontRenderer.get(); }
    // Whether the background build has finished (a new one starts with the next Update).
    bool GetIsGeometryReady() const { return m_geometryReady->load(); }
    // The inverse of the frustum marker's perspective (60 degrees, 16:9, 0.15 to 100).
    const glm::mat4& GetProjection() const { return m_projection; }
    // The eight clip-space cube corners the frustum marker is made of.
    static const std::array<glm::vec3, 8>& GetFrustumCorners();

    // Shows or hides the room.
    void ToggleRoom();
    // Draws the frustum marker with the Core's renderer, fading with the bounding box's
    // clock; the frame its alpha would go negative draws it once more and ends it.
    void RenderFrustum();
    void SetTransformationTestDVR() {}

protected:
    // The project's voice grammar: the words "annotation" and "room"; applied under the
    // grammar id, its expression kept under the command id.
    void UpdateVCmdGrammarRule();
    // Both renderers draw skeletons with the opacity a squared, until the next swap.
    void UpdateAlpha(float a);
    // First thing of a derived destructor: waits for a running background build and keeps
    // any later one from touching the project. The base destructor releases the lock.
    void LockGeometryForDestruction();

    Core* m_core = nullptr;
    std::shared_ptr<PointTraceManager> m_pointTraceManager;
    std::shared_ptr<SWCManager> m_swcManager;
    std::shared_ptr<PDBManager> m_pdbManager;
    std::shared_ptr<CountingPointManager> m_countingPointManager;
    std::shared_ptr<MeshReviewPointManager> m_meshReviewPointManager;
    std::shared_ptr<CountProofreader> m_countProofreader;
    std::shared_ptr<CutPlaneManager> m_cutPlaneManager;
    std::shared_ptr<ROIManager> m_roiManager;
    std::shared_ptr<RayCaster> m_rayCaster;
    std::shared_ptr<MeasuringToolManager> m_measuringToolManager;
    std::shared_ptr<DecoratorToolManager> m_decoratorToolManager;
    std::shared_ptr<MeshManager> m_meshManager;
    std::shared_ptr<HeadSlabManager> m_headSlabManager;
    std::shared_ptr<DVIDGrabber> m_dvidGrabber;
    std::shared_ptr<OnionTrackingManager> m_onionTrackingManager;
    std::shared_ptr<LabelManager> m_labelManager;

private:
    void CreateManagers();
    void RegisterVoiceCommands();
    void CreateRenderers();
    void UpdateRotation(float elapsedSeconds);
    void UpdateBackgroundGeometry(float elapsedSeconds);
    void UpdateBoundingBox();
    void UpdateAnnotationManagers(float elapsedSeconds);
    void UpdateMirrorMode();
    bool IsMirrorModeEnabled() const;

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
    glm::mat4 m_projection{1.0f};
    int m_boundingBoxFades = 0;
    bool m_boundingBoxEnabled = false;
    bool m_boundingBoxFading = false;
    int32_t m_fadeTimeMs = 0;
    glm::ivec4 m_boundingBoxColor{76, 157, 189, 100};
    bool m_rotateX = false;
    bool m_rotateY = false;
    bool m_rotateZ = false;
    std::shared_ptr<VoiceCmd::RuleGroup> m_grammarRule;
    std::array<std::shared_ptr<GeometryRenderer>, 2> m_renderers;
    std::shared_ptr<GeometryRenderer> m_backRenderer;
    std::shared_ptr<GeometryRenderer> m_frontRenderer;
    float m_skeletonAlpha = 1.0f;
    // Shared with the background build, which may outlive the project.
    std::shared_ptr<std::atomic<bool>> m_geometryReady = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::mutex> m_geometryMutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::atomic<bool>> m_isDestroyed = std::make_shared<std::atomic<bool>>(false);
    bool m_geometryLockedForDestruction = false;
};
