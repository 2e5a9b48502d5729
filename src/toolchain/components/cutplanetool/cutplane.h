#pragma once
// CutPlane is the logic of the cut-plane tool: while the trigger is held, the selected cut of
// the current volume project follows the controller (through the controller's position, facing
// along its downward axis), or, with slab clipping on for the hand, two planes keep a slab of
// adjustable width that starts at the controller. The radial menu selects the next of the ten
// cut slots, resets all cuts, switches between plane cuts and slab clipping and shows or hides
// the raw-data patch (a slice of the raw voxels drawn at the controller by the tool's scene).
// The touchpad wheel of the scene narrows (counter-clockwise) or widens (clockwise) the slab by
// 0.001 per frame in which its step changes; a turn across the wheel's wrap point counts in the
// direction of travel. Each frame the outline of the selected cut (or of all ten with
// "showAllPlanes") is drawn as a dashed polygon where the plane meets the project's box, in
// the slot's colour, except while a key-frame video is captured.
//
// The planes belong to the project: this class computes them in project coordinates and hands
// them to VoxelProject (SetCutPlaneObject, SetSlab, ResetCutPlaneObject, NextCutplaneObject),
// to the attached project when the two are bound, to the peers (MultiplayerClient::
// UpdateCutplanes) and to the world-state key frame under the current key-frame time.
//
// Neighbours, each skipped when absent: the current, main and attached projects of the Core,
// the VR selector and its device, the world transform, the key-frame manager, the multiplayer
// client, the sibling radial menu, scene (CutPlaneToolScene) and menu handler
// (CutPlaneToolMenuHandler). Without a current project Update does nothing and "Next
// Cutplane" does nothing; "Reset Cuts" still clears the peers' cuts, refreshes both panels and
// pulses.
//
// Per-hand settings: "useSlabClippingR/L", "slabWidthR/L", "showPatchR/L", "slicePatchSizeR/L"
// (the controller's hand while placing, the tool's hand for the radial menu); "showAllPlanes"
// and "snapToAxis". Every write is saved at once.
//
// Thread safety: none; engine thread only (the patch issues GL calls).
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class ITransformation;
class VoxelProject;

class CutPlane : public ToolComponent
{
public:
    // Slab width limits and the step of the wheel.
    static constexpr float SLAB_STEP = 0.001f;
    static constexpr float SLAB_MAX = 0.5f;

    explicit CutPlane(ToolchainTool* tool);
    ~CutPlane() override;

    // --- Component operations ----------------------------------------------------------
    // Trigger (4) press starts placement, release ends it; both consumed. Other buttons pass.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the six icons and fills the radial menu; reads "showAllPlanes".
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    // --- For the menu handler ------------------------------------------------------------
    // Section 3 of the radial menu for slab clipping on or off.
    void SetSlabClippingEntry(bool on);
    void SetShowAllPlanes(bool show) { m_showAllPlanes = show; }
    void SetSnapToAxis(bool snap) { m_snapToAxis = snap; }
    bool GetShowAllPlanes() const { return m_showAllPlanes; }
    bool GetSnapToAxis() const { return m_snapToAxis; }
    bool IsTriggerHeld() const { return m_triggerHeld; }

    // --- Placement ---------------------------------------------------------------------
    // The selected cut from m_point and m_normal (current and bound attached project), shared,
    // recorded in the key frame, both panels refreshed. Nothing without a current project.
    void PlaceCutPlane();
    // The slab of the hand's width from m_point along m_normal. Nothing without a project.
    void PlaceSlab();
    // Records the cuts in the world-state key frame under the current time, if there is one.
    void UpdateKeyFrame();
    // The dashed outline of one slot of the current project in the slot's colour.
    void DrawCutOutline(int slot);
    // The patch frame: its x and z columns span the patch, y is its normal (project axes).
    glm::mat4 GetPatchOrientation(const SB::VR::IControllerPtr& controller);

    // --- Radial actions (sections 0 to 3) ------------------------------------------------
    void NextCut();
    void ResetCuts();
    void ToggleSlabClipping();
    void ToggleRawDataPatch();

    // Placement point (scene) and normal (scene), as the last update computed them.
    glm::vec3 m_point{0.0f};
    glm::vec3 m_normal{0.0f};

    // --- Geometry (free of state; public for the tests) ------------------------------------
    // The unit axis of the largest-magnitude component (x wins ties and the zero vector),
    // +1 for a positive component, -1 otherwise.
    static glm::vec3 SnapToAxis(const glm::vec3& v);
    // Where the plane (a, b, c, d) crosses the twelve edges of the box, each crossing once
    // (a corner or edge in the plane is not repeated).
    static std::vector<glm::vec3> IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& min,
                                                        const glm::vec3& max);
    // The four box corners nearest the plane, nearest first.
    static std::vector<glm::vec3> NearestBoxCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max);
    // The outline polygon of a slot: the crossings (or, for a snapped plane that misses the
    // box, its nearest face), without duplicates, ordered around the first point.
    static std::vector<glm::vec3> OutlinePolygon(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max,
                                                 bool snapToAxis);
    // The plane through p with normal n (scene), in the project coordinates of t.
    static glm::vec4 ScenePlaneToProject(const ITransformation& t, const glm::vec3& p, const glm::vec3& n, bool snap);

    // "NAME" + "R" or "L".
    static std::string HandKey(const char* name, bool right);
    // The hand of the tool's controller; the tool's own hand flag while it has none.
    static bool ControllerHandOf(const ToolchainTool* tool);

private:
    bool ToolHand() const;
    bool ControllerHand() const { return ControllerHandOf(m_tool); }
    void ApplySlabStep(int32_t before, int32_t now);
    void Place();
    void PulseController();
    VoxelProject* BoundAttachedProject() const;

    bool m_triggerHeld = false;
    bool m_showAllPlanes = false;
    bool m_snapToAxis = false;
    std::shared_ptr<SB::Texture> m_lockCutIcon;
    std::shared_ptr<SB::Texture> m_resetCutIcon;
    std::shared_ptr<SB::Texture> m_slabOnIcon;
    std::shared_ptr<SB::Texture> m_slabOffIcon;
    std::shared_ptr<SB::Texture> m_patchOnIcon;
    std::shared_ptr<SB::Texture> m_patchOffIcon;
};
