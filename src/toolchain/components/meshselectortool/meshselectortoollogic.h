#pragma once
// MeshSelectorToolLogic picks surface meshes with a hand's laser. Every frame the mesh under
// the laser becomes the hand's picked mesh in the mesh manager of the current project and of
// the attached one (each with its own laser length); a laser at an open menu leaves the picks
// as they were. Releasing the trigger highlights the main project's pick and the attached
// project's pick (clicking the highlighted mesh again, or nothing, clears the highlight), with
// a label of the mesh's name in bold and its tags below, drawn beside the controller while it
// stays highlighted. The radial menu hides the highlighted mesh ("Hide Selection"), shows
// every mesh again ("Reset Meshes"), clears the highlight ("Clear Selection") and fills the
// current mask with the highlighted mesh's inside ("Create Mask", on the region manager's
// pool; the controller's indicator shows while it runs). Every button release gives a pulse
// while a project is open.
//
// "Create Mask" covers the mesh's stored box carried into the volume and clamped to the
// project's box, sampled at the renderer's mask size; without a renderer, or with a mask size
// of zero on an axis, nothing starts (logged). The mesh is kept alive until the fill ends.
//
// Neighbours (looked up when used; a missing one is skipped): the Core's current, main and
// attached projects with their MeshManager, MeshSet, ROIManager and dense voxel renderer; the
// tool's DefaultToolScene (indicator), RadialMenuComponent and LinePointerComponent; the
// Core's geometry renderer, label factory, menus and virtual display.
//
// Thread safety: none; engine thread only. The mask fill runs on the region manager's pool.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class MeshManager;
class SurfaceMesh;
class VoxelProject;

class MeshSelectorToolLogic : public ToolComponent
{
public:
    // The box the mask fill covers and the map from mask voxel indices to the mesh's own
    // coordinates; empty when nothing is to be filled.
    struct MaskFill
    {
        glm::vec3 low{0.0f};
        glm::vec3 high{0.0f};
        glm::mat4 voxelToMesh{1.0f};
        bool valid = false;
    };

    explicit MeshSelectorToolLogic(ToolchainTool* tool);
    ~MeshSelectorToolLogic() override;

    // Every release: a pulse (with a project). Trigger: the picks become the highlights
    // (consumed).
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the four icons and fills the radial menu.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return true; }
    // The mesh review tool's answer: no mesh at all and no mesh work pending.
    bool IsUnavailable() override;

    // side 0: the main project, 1: the attached one.
    void ApplySelection(int32_t side);
    void DrawSelectionLabel(int32_t side);
    void ClearSelection();
    void HideSelection();
    void ResetMeshes();
    void CreateMask();
    // The fill "Create Mask" starts for a mesh's stored box (mesh-set space), the set's
    // transformation and alignment, the project's box and the mask size.
    static MaskFill PlanMaskFill(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::mat4& setToProject,
                                 const glm::vec3& projectMin, const glm::vec3& projectMax, const glm::ivec3& maskSize);
    // The label text of a mesh: its name in bold, then each tag on a line of its own.
    static std::string LabelText(const std::string& name, const std::vector<std::string>& tags);

private:
    VoxelProject* Side(int32_t side) const;
    bool RightHand() const;

    std::shared_ptr<SB::Texture> m_backgroundTexture;
    std::shared_ptr<SB::Texture> m_resetIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_clearIcon;
    std::shared_ptr<SB::Texture> m_maskIcon;
    // The mesh a running mask fill reads (its triangle query must outlive the fill).
    std::shared_ptr<SurfaceMesh> m_maskSource;
};
