#pragma once
// MeshReviewToolLogic lets a hand walk through the current project's meshes while its mesh set
// is in review mode (started from the tool's panel): the radial menu grades the mesh under
// review "Good" (right) or "Bad" (left), skips it (up) or undoes the last stroke (down); the
// trigger draws a stroke of coloured review markers on the mesh, one each time the pointer
// has moved more than 0.025 scene units (0.025 / the project's scale in mesh-set units),
// either at the pointer tip (touch mode) or where the laser hits the mesh (laser mode). A
// stroke is filed as one undo step when the trigger comes up. Colour 7 is the eraser: it
// places nothing and, at the release, removes the nearest marker when it lies closer than
// 0.02 scene units to the pointer (or the laser hit).
//
// Markers are kept in mesh-set coordinates: the inverse of MeshSet::GetWorldTransformation
// carries the scene into them. The trigger's press point is kept in the same frame, so a press
// and release without moving places nothing and the first marker lies one spacing away. With review mode off the tool shows a hint beside the pointer
// and consumes no input.
//
// Neighbours (looked up when used; a missing one is skipped): the Core's current project and
// its MeshSet and MeshReviewPointManager (markers, strokes, undo, the stored review), the main
// project (Core::GetProject) for erasing and undoing, the tool's MeshReviewToolScene (colour,
// action), RadialMenuComponent and LinePointerComponent (the laser), the Core's geometry
// renderer, user-geometry sync, label factory, menus, virtual display (a laser at an open
// menu places nothing), VR selector and event manager ("meshReview_update" to the review
// menu, channels 2 and 4).
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class Core;
class MeshReviewPointManager;
class MeshReviewToolScene;
class MeshSet;
class RadialMenuComponent;
class VoxelProject;

// The laser of a hand in the scene: from the controller's position along its minus z axis,
// and whether it points at an open menu (then it picks no mesh).
struct ControllerLaser
{
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f, 0.0f, -1.0f};
    bool atMenu = false;
};
ControllerLaser ControllerLaserOf(Core* core, const SB::VR::IControllerPtr& controller);

// One radial-menu section of the mesh tools: its label, icon and what selecting it does.
struct RadialAction
{
    int32_t section = 0;
    const char* label = "";
    std::shared_ptr<SB::Texture> icon;
    std::function<void()> action;
};
// "Cancel" in the centre, then each section's label, icon and selection callback; nothing
// without a radial menu.
void FillRadialMenu(RadialMenuComponent* radial, const std::vector<RadialAction>& actions);

class MeshReviewToolLogic : public ToolComponent
{
public:
    static constexpr int32_t ERASER = 7;
    // Distance between the markers of a stroke and reach of the eraser, in scene units.
    static constexpr float MARKER_SPACING = 0.025f;
    static constexpr float ERASER_REACH = 0.02f;

    explicit MeshReviewToolLogic(ToolchainTool* tool);
    ~MeshReviewToolLogic() override;

    // Trigger in review mode with a mesh under review: a stroke starts (consumed).
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger in review mode: the stroke is filed; the eraser removes the nearest marker in
    // reach (consumed).
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the four icons and fills the radial menu.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // True when the current project has no mesh, none announced and no mesh work pending.
    bool IsUnavailable() override;
    // The same question for any Core (the mesh selector asks it too).
    static bool HasNoMeshes(Core* core);

    void SetLaserMode(bool on) { m_laserMode = on; }
    bool GetLaserMode() const { return m_laserMode; }
    // The radial actions; each does nothing unless review mode is on.
    void MarkGood();
    void MarkBad();
    void SkipMesh();
    void UndoLastStroke();
    // "meshReview_update" to the review menu.
    void NotifyReviewUpdate();
    void DrawEraserPreview();
    void DrawMarkerPreview();

    bool IsStrokeRunning() const { return m_triggerHeld; }
    // The last laser hit in mesh-set coordinates; (0, 0, 0) when there is none.
    glm::vec3 GetLaserHit() const { return m_laserHit; }

private:
    // The current project while its mesh set reviews, with what the tool works on; all null
    // when review mode is off.
    struct Review
    {
        Core* core = nullptr;
        VoxelProject* project = nullptr;
        MeshSet* set = nullptr;
        MeshReviewPointManager* manager = nullptr;
    };
    Review CurrentReview() const;
    int32_t Color() const;
    void Grade(int32_t grade);
    void DrawHint(Core& core);
    void TraceLaser(const Review& review, int32_t colour);

    bool m_triggerHeld = false;
    glm::vec3 m_lastPlacedPosition{0.0f};
    glm::vec3 m_laserHit{0.0f};
    glm::vec3 m_laserDirection{0.0f};
    bool m_laserMode = false;
    std::shared_ptr<SB::Texture> m_goodIcon;
    std::shared_ptr<SB::Texture> m_badIcon;
    std::shared_ptr<SB::Texture> m_skipIcon;
    std::shared_ptr<SB::Texture> m_undoIcon;
};
