#pragma once
// TransformationTool is the logic of the tool users hold by default ("transformTool"). With the
// grip or the trigger a hand grabs the main project (the Core's project), the attached project,
// both, or, for a project set to move its meshes only, its surfaces (the mesh set, or the
// highlighted mesh); one hand moves and turns what it holds rigidly, two hands on the same
// target also scale it about their midpoint. Two point-pair modes put the trigger to another
// use: it places pairs of corresponding points (a surface point and the volume point it belongs
// at, or an attached-project point and its main-project twin), and confirming fits a similarity
// (ComputeSimilarityTransform) that moves the surfaces onto the volume or the attached project
// onto the main one. The radial menu spins the project, shows a laser, resets the surfaces and
// switches to surfaces-only grabs; a six-arrow cursor marks the pointer tip.
//
// Frames. Tracking space is the controllers'; the Core's VR world transform W carries it into
// the scene. A project's ITransformation knows the scene, the project's outer frame (in which
// its placement, the "object matrix" GetLocalTransform, is expressed: the base frame) and the
// project coordinates (WorldToLocal; where its mesh set's matrix applies). For a project that
// moves its meshes only the handled matrices are mesh-set (or highlighted-mesh) matrices in
// project coordinates; otherwise placements in the outer frame. A hand's frame in a project is
// C = Translate(local(W c)) F^T (W P): c the controller position, P its orientation, local and F
// the project-coordinate or outer-frame map and rotation.
//
// Shared state. Both hands' instances cooperate through process-wide state: the start matrices
// (and inverses) of the grabbed objects, the hand-to-hand direction and midpoint at the last
// grab start in those start frames, which project alone was chosen, the project lock and the
// point-pair list with its awaiting-second-point flag. A grab start or end re-bases that state
// for whatever the other hand still holds, so a passage between one and two hands never jumps.
// Every new instance clears the chosen flags, the lock and the point list.
//
// Refusals and guards (what a user sees instead of a broken placement):
// - two-hand scale: a start distance of 0 (coinciding hands) or a non-finite ratio keeps the
//   last finite scale (1 at a grab's start); a matrix with a non-finite entry is never applied;
// - the hand-to-hand vector is always taken right hand minus left hand, whichever hand started
//   the grab and whichever instance applies the step, so the pair never flips the project;
// - confirming point pairs needs a point-set mode, at least four complete pairs, a project of
//   that mode and pairs that determine a similarity (IsSimilarityFitPossible: not coinciding,
//   not on one line); otherwise a 2 ms pulse on this hand and nothing changes (mode, list);
// - the fit never mirrors (see similaritytransform.h).
//
// Neighbours (each may be absent; the tool then skips what needs it): the Core's projects,
// world transform, geometry renderer and its user-geometry sync, multiplayer client, narration
// player, key-frame manager, HUD, VR selector and screen saver; siblings DefaultToolDevices,
// DefaultToolScene and RadialMenuComponent; the other hand's TransformationTool through the
// toolchain. Settings read: "showBoundingBox", "enableTeleport", "avatarColorARGB".
//
// Thread safety: none; the engine thread only (input dispatch, Update, the panel's events).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

class BaseProject;
class Core;
class ITransformation;
class MeshSet;
class SurfaceMesh;
class VoxelProject;

namespace SB
{
class Texture;
}

class TransformationTool : public ToolComponent
{
public:
    enum GrabTarget : int32_t
    {
        GRAB_NOTHING = 0,
        GRAB_MAIN = 1,
        GRAB_ATTACHED = 2,
        GRAB_BOTH = 3,
    };
    enum Mode : int32_t
    {
        MODE_TRANSFORM = 0,
        MODE_SURFACE_PAIRS = 1,
        MODE_PROJECT_PAIRS = 2,
    };
    using PointPair = std::pair<glm::vec3, glm::vec3>;
    // The list's limit, open pair included.
    static constexpr size_t MAX_POINT_ENTRIES = 100;
    static constexpr float HOVER_DISTANCE = 0.015f;
    static constexpr float TICK_DISTANCE = 0.05f;

    // Clears the shared chosen flags, the lock and the point list.
    explicit TransformationTool(ToolchainTool* tool);
    ~TransformationTool() override;

    // --- Component operations -----------------------------------------------------------
    // Grip or trigger in mode 0: grab start; trigger in a point mode: place a point;
    // touchpad: consumed to keep teleport off while "enableTeleport" is false (and in exhibit
    // mode, and while key frames are captured during narration playback). False without a
    // main project.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Grip or trigger in mode 0: grab end and hand-over; any release in a point mode clears the
    // hover and is consumed.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the six icons and fills the radial menu (sections 4, 2, 3, 1, 0).
    void Configure(const pugi::xml_node& element) override;
    // Laser, placements of this frame, feedback, point markers, cursor.
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }

    // --- Panel and shared operations -----------------------------------------------------
    // Sets the mode and the owning tool's point-set flag (mode != 0).
    void SetMode(int32_t mode);
    int32_t GetMode() const { return m_mode; }
    static void SetProjectLock(bool on);
    static bool GetProjectLock();
    int32_t GetGrabTarget() const { return m_grabTarget; }
    // Ends the grab of this instance without re-basing anything (the surfaces-only switch).
    void DropGrab() { m_grabTarget = GRAB_NOTHING; }
    bool IsPointerOn() const { return m_pointerOn; }
    bool IsPointHovered() const { return m_pointHovered; }

    // The list: one open pair of zeros, awaiting the first point.
    static void ClearPointPairs();
    // More than four entries (open pair included).
    static bool HasEnoughPointPairs();
    static bool IsAwaitingSecondPoint();
    static const std::vector<PointPair>& GetPointPairs();
    // The panel's "confirm_point_set": true when the fit was applied (mode back to 0).
    bool ConfirmPointPairs();
    // The open pair removed, points converted (surfaces: first points by inverse(M); projects:
    // both into the scene), the fit of the rest. REQUIRES: the checks of ConfirmPointPairs
    // passed (CanConfirmPointPairs).
    glm::mat4 ComputePointPairAlignment(const glm::mat4& meshSetMatrix, bool surfaces);
    // Whether a confirm would apply a fit now (mode, pair count, projects, geometry).
    bool CanConfirmPointPairs() const;
    // The panel's "reset_transformation": mode 1 identity mesh sets, mode 2 default
    // placements; then mode 0. False without a main project.
    bool ResetPlacement();
    // The panel's "save_surface_alignment": bakes each moved mesh's placement into its stored
    // geometry; the mesh set's matrix becomes the identity.
    void SaveSurfaceAlignment();
    // Clears the list, mode 0, section 3 back to "Transform Surfaces Only".
    void ResetToTransformMode();

    // --- Radial menu -----------------------------------------------------------------------
    void ToggleRotation();
    void TogglePointer();
    void ResetSurfaces();
    void ToggleSurfacesOnly();
    // The menu's project selection (decimal text; 0 main, 1 attached, 2 both).
    void OnWristSelection(const std::string& value);

    // --- Drawing -------------------------------------------------------------------------------
    // The six-arrow cursor at this hand's pointer tip (mode 0), coloured for userId (-1: the
    // local user).
    void DrawOverlay(int32_t userId);
    // Markers of the placed points, hover and dragging (Update calls it in the point modes).
    void DrawPointPairs();
    // The cursor's colour for a user (-1 the local one), RGB 0 to 255.
    glm::ivec3 CursorColour(int32_t userId) const;

    // --- Grab helpers (shared with the other hand's instance) ------------------------------------
    // (own point, other point): the two pointer tips in the attached (useAttached) or main
    // project's frame (project coordinates while surfaces move, else the outer frame).
    std::pair<glm::vec3, glm::vec3> ComputeHandPoints(bool useAttached) const;
    // The controller's frame in both projects, into target's grab frames.
    void RecordGrabFrames(TransformationTool& target, const SB::VR::IControllerPtr& controller) const;
    // The project's mesh manager has a highlighted mesh.
    static bool HasHighlightedMesh(VoxelProject* project);
    // Strictly inside the project's box (margin in scene units).
    static bool IsPointInProjectBox(const glm::vec3& scenePoint, ITransformation& transformation, float margin);

    // The icon of a name (null until Configure).
    std::shared_ptr<SB::Texture> GetIcon(size_t index) const { return index < m_icons.size() ? m_icons[index] : nullptr; }

private:
    // The projects and their flags as a grab's start or end sees them.
    struct GrabScene
    {
        BaseProject* main = nullptr;
        VoxelProject* mainVolume = nullptr;
        VoxelProject* attached = nullptr;
        bool mainMeshes = false;
        bool attachedMeshes = false;
        bool mainHighlight = false;
        bool attachedHighlight = false;
    };
    GrabScene Scene() const;
    // The start matrix of the main project when it is grabbed alone whatever the pointer
    // does (no attached project, or its highlighted mesh); true when the target is final.
    bool StartMainAlone(const GrabScene& g, int32_t& target);
    bool StartGrab(const SB::VR::IControllerPtr& controller, const SB::VR::IControllerPtr& other);
    bool EndGrab(const SB::VR::IControllerPtr& controller, const SB::VR::IControllerPtr& other);
    bool PlacePoint(const SB::VR::IControllerPtr& controller);
    bool PickMeshAtPointer(bool useAttached, const SB::VR::IControllerPtr& controller);
    bool ComputeOneHandTargets();
    void ApplyTwoHandStep(int32_t target);
    void ApplySplitStep(TransformationTool& other);
    void ApplyOneHand();
    void ApplyTargetToMeshSet(bool useAttached);
    // The highlighted-mesh placement of a project (mesh matrix from a set-space matrix).
    void ApplyToHighlightedMesh(VoxelProject& project, const glm::mat4& matrix);
    void ApplyToMeshSet(VoxelProject& project, const glm::mat4& matrix);
    void ApplyToObject(BaseProject& project, const glm::mat4& matrix);
    void GiveFeedback();
    void HandOver(int32_t target);
    void RecordStartVectors(const std::pair<glm::vec3, glm::vec3>& hands, bool ownIsRight);
    void DrawLaser();
    void SetSurfacesOnlySection(bool nextTurnsOn);


    // Neighbours.
    Core* GetCore() const;
    BaseProject* MainProject() const;
    VoxelProject* MainVolume() const;
    VoxelProject* AttachedProject() const;
    SB::VR::IControllerPtr OwnController() const;
    SB::VR::IControllerPtr OtherControllerOf(const SB::VR::IControllerPtr& controller) const;
    TransformationTool* OtherInstance(const SB::VR::IControllerPtr& otherController) const;
    bool NarrationPlaying() const;
    bool MoveMeshes() const;
    glm::mat4 ControllerFrame(BaseProject& project, const SB::VR::IControllerPtr& controller) const;
    glm::vec3 SceneOf(const glm::vec3& trackingPoint) const;
    glm::mat4 SceneOf(const glm::mat4& trackingPose) const;
    void Pulse(const SB::VR::IControllerPtr& controller, float strength) const;

    bool m_pointHovered = false;
    int32_t m_grabTarget = GRAB_NOTHING;
    glm::mat4 m_mainGrabFrame{1.0f};
    glm::mat4 m_attachedGrabFrame{1.0f};
    glm::vec3 m_lastPulsePosition{0.0f};
    glm::mat4 m_attachedTarget{1.0f};
    glm::mat4 m_mainTarget{1.0f};
    bool m_pointerOn = false;
    // Teleport, reset surfaces, laser pointer, surfaces only on, surfaces only off, rotate.
    std::array<std::shared_ptr<SB::Texture>, 6> m_icons;
    int32_t m_mode = MODE_TRANSFORM;
};
