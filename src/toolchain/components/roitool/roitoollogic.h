#pragma once
// RoiToolLogic turns one hand's controller input into edits of the current volume project's
// region of interest and its masks. Two phases, kept apart by the ROIManager's locked flag:
//
// - Box mode (not locked): the trigger draws a new box (press starts it at the pointer,
//   release finishes it), or grabs the highlighted corner or edge and drags it; the handles
//   nearest the pointer are drawn from 0.2 scene units and highlighted (grabbable) below 0.03;
//   a corner wins a tie with an edge. The grip cancels a drag or a box being drawn. Only one
//   hand works on the box at a time. The radial menu saves the box (locking it), discards it,
//   or picks one of three whole-volume rendering options.
// - Mask mode (locked): the trigger edits masks in the manager's edit mode: 0 Paint (one brush
//   stroke a frame while held; the grip makes it erase), 1 Select (the mask under the pointer
//   becomes current), 2 Merge (a source, then the masks swept while held), 3 Delete (the
//   mask under the pointer, every frame while held), 4 Dilate (while held). After a release,
//   the first update in which the renderer holds no waiting stroke, probe or queued operation
//   saves the dense mask raster (in mask-block mode the next update saves the changed mask
//   blocks). The radial menu cycles the
//   mask visibility (1 shown, 2 unmasked hidden, 0 masks hidden), steps the
//   current mask id (1-255, or 1-16 for overlapping masks), undoes a merge or delete, and sets
//   the dilation limit.
//
// After the ROI menu started a mesh creation (SetMeshesPending), the tool asks, once the
// meshes are made, whether to save or discard them (the Core's confirmation prompt). That
// question belongs to the project it was started for: when the project goes, it is dropped.
//
// Voxels change on the GPU: strokes and probes are requests to the project's
// DenseVoxelRenderer, applied at its next mask pass (or per block by the octree driver in
// mask-block mode). Strokes are shared with peers as 84-byte MaskStroke records while the
// multiplayer client is active.
//
// Neighbours (looked up when used; a missing one is skipped): the Core's current project and
// its ROIManager, OctreeDriver, DenseVoxelRenderer (weak), MeshManager and mesh set; the Core's
// geometry renderer, user-geometry sync, confirmation prompt, virtual display, multiplayer
// client and attached project; the tool's RadialMenuComponent, RoiToolScene and
// DefaultToolDevices; the other hand's RoiToolLogic. Every action, including those of the
// radial menu and the prompt, works on the project current when it runs.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class DenseVoxelRenderer;
class ROIManager;
class RoiToolScene;
class VoxelProject;
struct MaskStroke;

class RoiToolLogic : public ToolComponent
{
public:
    // Scene distances of the handles: highlighted (grabbable) below GRAB_DISTANCE, drawn
    // below SHOW_DISTANCE.
    static constexpr float GRAB_DISTANCE = 0.03f;
    static constexpr float SHOW_DISTANCE = 0.2f;
    // Radius of one brush-size step (scene units).
    static constexpr float BRUSH_STEP = 0.004f;
    // MaskStroke flags.
    static constexpr uint32_t STROKE_ERASE_CURRENT = 256;
    static constexpr uint32_t STROKE_ERASE = 512;
    static constexpr uint32_t STROKE_CLEAR_ID = 1024;
    static constexpr uint32_t STROKE_BLANK = 4096;

    explicit RoiToolLogic(ToolchainTool* tool);
    ~RoiToolLogic() override;

    // Touchpad: rebuilds the radial menu unless meshes are pending (never consumed). Grip:
    // the eraser in Paint mode (consumed). Trigger: box or mask mode (consumed). Nothing
    // without a current project.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Grip: ends a drag, a box being drawn and the eraser (consumed). Trigger: finishes the
    // box or the mask edit and stores the mask.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the icons.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // --- Called by the tool's scene and menu -----------------------------------------------
    // The brush radius becomes n x 0.004 scene units.
    void SetBrushSize(int n) { m_brushRadius = float(n) * BRUSH_STEP; }
    float GetBrushRadius() const { return m_brushRadius; }
    // The ROI menu started a mesh creation for the current project: once it ends, the
    // save/discard question opens.
    void SetMeshesPending();
    static bool GetMeshesPending() { return s_meshesPending; }
    // Trigger, prompt and pending meshes cleared; radial menu rebuilt; read-outs redrawn.
    void ResetInteraction();
    void RefreshRadialMenu();
    // Asks the count pass (unless skipCount) and the read-out (also the other hand's with
    // bothHands) to show the current mask while the ROI is locked and masks are visible.
    void RequestMaskCount(bool bothHands, bool skipCount);

    // --- Radial-menu actions (also callable directly) --------------------------------------
    void CycleMaskVisibility();
    void NextMask();
    void PreviousMask();
    void LimitDilationToCurrentVolume();
    void ResetDilationLimit();
    void SaveRoi();
    void SaveRoiForOverlappingMasks();
    void DiscardRoi();
    void ForceMaximumDepth();
    void ForceHighestResolution();
    void MaskBlockRenderingOnly();
    // Mask probes and the undo of a merge or delete.
    void ProbeSourceMask();
    void ProbeTargetMask();
    void ProbeAndClearMask();
    void UndoMaskEdit();
    void ResetMergePair();

    // --- Surface question ----------------------------------------------------------------
    void SetSurfacePromptShown(bool shown);
    void SaveSurfaces();
    void DiscardSurfaces();

    // --- State read by the other hand, the scene and tests ---------------------------------
    bool IsWorkingOnBox() const { return m_hoveringHandle || m_draggingCorner || m_draggingEdge || m_drawingBox; }
    bool IsDrawingBox() const { return m_drawingBox; }
    bool IsDraggingCorner() const { return m_draggingCorner; }
    bool IsDraggingEdge() const { return m_draggingEdge; }
    bool IsHoveringHandle() const { return m_hoveringHandle; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsErasing() const { return m_eraseHeld; }
    bool IsPromptShown() const { return m_promptShown; }
    // The brush colour of the last mask-mode frame (0-255 per component).
    glm::vec4 GetBrushColour() const { return m_brushColour; }
    // The colour of the handle drawn in the last box-mode frame (alpha 0: none).
    glm::ivec4 GetHandleColour() const { return m_handleColour; }

    // The renderer's mask compute is suspended: masks live in the octree's mask blocks.
    static bool MaskBlockMode(const std::shared_ptr<DenseVoxelRenderer>& renderer);
    // Index of the point nearest to position (the first on ties); -1 for an empty list.
    static int FindNearestPoint(const glm::vec3& position, const std::vector<glm::vec3>& points);
    // The palette index of a mask id: ((id - 1) mod 16) + 1, 0 for id 0.
    static int PaletteIndex(uint32_t id) { return id == 0 ? 0 : int((id - 1) % 16) + 1; }
    // The id after or before id in the range 1..16 (overlapping) or 1..255.
    static uint16_t StepMaskId(uint16_t id, bool forward, bool overlapping);
    // The 84-byte stroke record of a brush (flags: the id's low 16 bits and the STROKE_ bits).
    static MaskStroke MakeStroke(const glm::vec3& position, float radius, uint32_t flags, const glm::mat4& brush,
                                 int brushType);

private:
    // What one action works on; all null when there is no current project.
    struct Target
    {
        VoxelProject* project = nullptr;
        ROIManager* roi = nullptr;
        std::shared_ptr<DenseVoxelRenderer> renderer;
    };
    Target Current() const;
    RoiToolScene* Scene() const;
    RoiToolLogic* OtherHandLogic() const;
    SB::VR::IControllerPtr OtherController() const;
    // The cube brush's matrix: inverse(world x controller orientation) x scene rotation.
    glm::mat4 CubeBrushMatrix(const Target& target) const;
    void Pulse(float strength) const;
    // Drops what belongs to the project that went (prompt, pending meshes, holds).
    void FollowProject(VoxelProject* project);

    bool PressTrigger(const Target& target, const SB::VR::IControllerPtr& other);
    bool PressBoxTrigger(const Target& target);
    bool ReleaseTrigger(const Target& target);
    bool ReleaseBoxTrigger(const Target& target);
    // Stores the edited mask: the changed mask blocks, or the dense mask raster.
    void SaveEditedMask(const Target& target);
    void MaskFrame(const Target& target);
    void PaintStep(const Target& target, const glm::vec3& tip);
    void DrawBrush(const Target& target, const glm::vec3& tip);
    void SurfacesStep(const Target& target, bool& busy);
    void BoxFrame(const Target& target);
    void HandleStep(const Target& target, const glm::vec3& p, const glm::vec3& tip);
    void DrawDataSizeLabel(const Target& target);
    // Applies one step to the current and the attached project.
    void StepMask(bool forward, bool overlapping);
    void ProbeAt(const Target& target, int type);
    // The three rendering options' shared tail: the box from the bounding-box minimum to
    // minimum + extent x fraction.
    void SetForcedBox(const Target& target, float fraction);
    void FillMaskModeMenu(const Target& target);
    void FillBoxModeMenu(const Target& target);

    glm::vec3 m_boxStart{0.0f};
    glm::vec3 m_boxEnd{0.0f};
    bool m_triggerHeld = false;
    bool m_drawingBox = false;
    bool m_boxChanged = false;
    bool m_draggingCorner = false;
    bool m_draggingEdge = false;
    bool m_hoveringHandle = false;
    bool m_promptShown = false;
    bool m_eraseHeld = false;
    // A mask edit was released: store the mask in the next update.
    bool m_maskSaveDue = false;
    float m_brushRadius = 5 * BRUSH_STEP;
    glm::vec4 m_brushColour{0.0f};
    glm::ivec4 m_handleColour{0};
    // The project the last frame saw (its serial; 0 none).
    uint64_t m_projectSerial = 0;

    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_resetIcon;
    std::shared_ptr<SB::Texture> m_checkIcon;
    std::shared_ptr<SB::Texture> m_discardIcon;

    // Shared by both hands: meshes were started for the project with this serial (0: none).
    static bool s_meshesPending;
    static uint64_t s_meshesProject;
};
