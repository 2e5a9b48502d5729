/*
 * Lets a hand pick meshes with a laser, then label, hide or turn the chosen one into a volume
 * mask. Update stores the mesh under the laser in its project's MeshManager, separately for each
 * hand. Releasing the trigger makes ApplySelection turn that pick into the highlighted mesh and
 * build its label, which later Updates draw beside the controller. Hiding, clearing and masking
 * work on the highlighted mesh, not on the laser's pick. The highlight is kept per project and not
 * per hand, so both hands change the same one.
 */
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

constexpr float LASER_WIDTH = 0.002f;
// Caps only the drawn length: a hit at 250 units is drawn as 100, yet its mesh is still picked.
constexpr float LASER_MAX = 100.0f;
const glm::ivec3 LASER_COLOUR(232, 156, 56);
// Label pixels to scene units beside the controller.
constexpr float PIXEL = 1.5e-4f;

} // namespace

MeshSelectorToolLogic::MeshSelectorToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
    m_backgroundTexture = SB::TextureManager::GetInstance().GetTexture("citationBackground.pvr", false);
}

MeshSelectorToolLogic::~MeshSelectorToolLogic() = default;

bool MeshSelectorToolLogic::IsUnavailable()
{
    return MeshReviewToolLogic::HasNoMeshes(m_tool != nullptr ? m_tool->GetCore() : nullptr);
}

bool MeshSelectorToolLogic::RightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

// Side 1 is the attached project; any other value means the Core's main project, which is asked
// for separately from the current project that Update picks in.
VoxelProject* MeshSelectorToolLogic::Side(int32_t side) const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr)
        return nullptr;
    if (side == 1)
        return core->GetAttachedProject();
    BaseProject* main = core->GetProject();
    return BaseProject::ToVoxelProject(main);
}

void MeshSelectorToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_clearIcon = textures.GetTexture("Decorator_ArrowX.pvr", true);
    m_maskIcon = textures.GetTexture("mask.pvr", true);
    // The callbacks capture this, so the radial menu must not run them after this component has
    // been destroyed.
    FillRadialMenu(GetSibling<RadialMenuComponent>(),
                   {{RadialMenuComponent::SECTION_LEFT, "Reset Meshes", m_resetIcon, [this] { ResetMeshes(); }},
                    {RadialMenuComponent::SECTION_UP, "Hide Selection", m_hideIcon, [this] { HideSelection(); }},
                    {RadialMenuComponent::SECTION_RIGHT, "Clear Selection", m_clearIcon, [this] { ClearSelection(); }},
                    {RadialMenuComponent::SECTION_DOWN, "Create Mask", m_maskIcon, [this] { CreateMask(); }}});
}

void MeshSelectorToolLogic::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    const ROIManager* roi = current != nullptr ? current->GetROIManager() : nullptr;
    const bool filling = roi != nullptr && roi->GetHasRunningTasks();
    if (DefaultToolScene* scene = GetSibling<DefaultToolScene>())
        scene->SetIndicatorVisible(filling);
    // Drops the reference CreateMask took, once the fill is over. It stands before the early
    // return so that the mesh is also released when there is no current project.
    if (!filling)
        m_maskSource.reset();
    if (current == nullptr)
        return;
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    const ControllerLaser laser = ControllerLaserOf(core, controller);
    VoxelProject* attached = core->GetAttachedProject();
    std::vector<VoxelProject*> picking = {current};
    if (attached != nullptr && attached != current)
        picking.push_back(attached);
    if (!laser.atMenu)
        for (VoxelProject* project : picking)
        {
            const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
            MeshManager* manager = project->GetMeshManager();
            if (set == nullptr || manager == nullptr)
                continue;
            // Each project is tested on its own: hits at 2 and 5 units in two projects draw two
            // laser lengths and store two picks, and the nearer one does not win.
            const auto [t, mesh] = set->IntersectRay(laser.origin, laser.direction);
            if (LinePointerComponent* pointer = GetSibling<LinePointerComponent>(); pointer != nullptr && controller)
                pointer->DrawLaser(controller, std::min(t, LASER_MAX), LASER_WIDTH, LASER_COLOUR, true);
            // Overwrites the hand's former pick even when the laser has left the mesh; a null pick
            // makes ApplySelection clear the highlight.
            manager->SetSelectedMesh(mesh, RightHand());
        }
    for (int32_t side : {0, 1})
    {
        VoxelProject* project = Side(side);
        const MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
        if (manager != nullptr && manager->GetHighlightedMesh() != nullptr)
            DrawSelectionLabel(side);
    }
}

// With a current project, the release of any button vibrates the controller, but only the
// trigger's is consumed. No new ray is cast here: the pick applied is the one the latest Update
// stored.
bool MeshSelectorToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        return false;
    if (controller != nullptr)
        controller->Vibrate(1.0f, 0);
    if (button != TRIGGER)
        return false;
    ApplySelection(0);
    if (core->GetAttachedProject() != nullptr)
        ApplySelection(1);
    return true;
}

// The name "axon" with the tags "a" and "b" gives "<b>axon</b><n>a<n>b"; without tags only the
// bold name is left.
std::string MeshSelectorToolLogic::LabelText(const std::string& name, const std::vector<std::string>& tags)
{
    std::string text = "<b>" + name + "</b>";
    for (const std::string& tag : tags)
        text += "<n>" + tag;
    return text;
}

void MeshSelectorToolLogic::ApplySelection(int32_t side)
{
    VoxelProject* project = Side(side);
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    if (manager == nullptr)
        return;
    const std::shared_ptr<SurfaceMesh> picked = manager->GetSelectedMesh(RightHand());
    // Releasing on the highlighted mesh again, or on nothing, takes the highlight away, so the
    // trigger works as a toggle.
    if (picked == nullptr || picked == manager->GetHighlightedMesh())
    {
        manager->SetHighlightedMesh(nullptr);
        return;
    }
    manager->SetHighlightedMesh(picked);
    const std::string text = LabelText(picked->GetName(), manager->GetMeshTags(picked));
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(72, 72);
    const int32_t style = engine.GetFontStyle("Large");
    // Adds 50 pixels on each axis: text of 200 by 40 gives a label of 250 by 90. The manager and
    // the label factory get the same size, so the rectangle drawn later matches the requested
    // texture.
    const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(255), style) + glm::ivec2(50, 50);
    manager->SetLabelSize(size.x, size.y);
    Core* core = m_tool->GetCore();
    if (LabelTextureFactory* labels = core->GetLabelTextureFactory())
        manager->SetLabelTexture(
            labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.005f), style, size, true));
}

void MeshSelectorToolLogic::DrawSelectionLabel(int32_t side)
{
    VoxelProject* project = Side(side);
    const MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (manager == nullptr || renderer == nullptr || controller == nullptr || manager->GetLabelTexture() == nullptr)
        return;
    const auto [w, h] = manager->GetLabelSize();
    const glm::mat4 pose = ControllerDisplay::ScenePose(core, controller);
    const glm::vec3 p(pose[3]), x(pose[0]), y(pose[1]), z(pose[2]);
    const glm::ivec2 centre(w / 2, h / 2);
    // The backdrop, 10 pixels larger than the label on each axis.
    const glm::vec3 c = p + (0.075f + float(w) * PIXEL) * x + 0.05f * z;
    // These are half extents, so a pixel spans 2 * PIXEL = 3e-4 units. With w = 200 the label
    // reaches 0.03 to each side of a centre at 0.105, which keeps its near edge at 0.075 whatever
    // the width; the backdrop reaches 0.0315, 5 pixels past each edge.
    const float a = float(w + 10) * PIXEL, b = float(h + 10) * PIXEL;
    for (const glm::vec3& corner : {c + a * x - b * z, c + a * x + b * z, c - a * x - b * z})
        renderer->AddVertex(corner, 3e-4f, 255, 255, 255, 255);
    renderer->SetTexture(m_backgroundTexture, glm::ivec2(w + 10, h + 10), centre);
    renderer->EndBillboardsAlpha();
    // Lifted 0.001 along y, off the backdrop's plane; in the same plane the two rectangles would
    // compete for depth.
    const glm::vec3 cl = c + 0.001f * y;
    const float al = float(w) * PIXEL, bl = float(h) * PIXEL;
    for (const glm::vec3& corner : {cl - al * x + bl * z, cl + al * x + bl * z, cl - al * x - bl * z})
        renderer->AddVertex(corner, 3e-4f, 255, 255, 255, 255);
    renderer->SetTexture(manager->GetLabelTexture(), glm::ivec2(w, h), centre);
    renderer->EndBillboardsAlpha();
}

void MeshSelectorToolLogic::ClearSelection()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        return;
    for (VoxelProject* project : {core->GetCurrentProject(), core->GetAttachedProject()})
        if (MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr)
            if (manager->GetHighlightedMesh() != nullptr)
                manager->SetHighlightedMesh(nullptr);
}

// The highlight goes together with the visibility, so neither the label nor Create Mask keeps
// working with a hidden mesh. The local shared pointer holds the mesh until both steps are done.
void MeshSelectorToolLogic::HideSelection()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        return;
    for (VoxelProject* project : {core->GetCurrentProject(), core->GetAttachedProject()})
        if (MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr)
            if (const std::shared_ptr<SurfaceMesh> mesh = manager->GetHighlightedMesh())
            {
                mesh->SetVisible(false);
                manager->SetHighlightedMesh(nullptr);
            }
}

void MeshSelectorToolLogic::ResetMeshes()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (current != nullptr && current->GetMeshSetPtr() != nullptr)
        current->GetMeshSetPtr()->RequestShowAllMeshes();
}

// Finds the part of the project's volume that the mesh box covers and the matrix from mask voxels
// to mesh coordinates. On one axis with an identity transform, a mesh box of 2 to 6, a project of
// 0 to 4 and 8 voxels give low 2, high 4 and step 0.25, so voxel 4 maps to 3. setToProject must be
// invertible.
MeshSelectorToolLogic::MaskFill MeshSelectorToolLogic::PlanMaskFill(const glm::vec3& boxMin, const glm::vec3& boxMax,
                                                                    const glm::mat4& setToProject,
                                                                    const glm::vec3& projectMin,
                                                                    const glm::vec3& projectMax,
                                                                    const glm::ivec3& maskSize)
{
    MaskFill fill;
    // No sample spacing exists for an empty mask axis.
    if (maskSize.x <= 0 || maskSize.y <= 0 || maskSize.z <= 0)
        return fill;
    glm::vec3 low(1e12f), high(-1e24f);
    for (int k = 0; k < 8; ++k)
    {
        // The bits of k choose the corner: k = 5 takes maximum x, minimum y and maximum z. All
        // eight are transformed, because under a rotation any of them may become an extreme.
        const glm::vec3 corner((k & 1) ? boxMax.x : boxMin.x, (k & 2) ? boxMax.y : boxMin.y,
                               (k & 4) ? boxMax.z : boxMin.z);
        const glm::vec3 p(setToProject * glm::vec4(corner, 1.0f));
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    // A box wholly outside the volume collapses onto its border: 6 to 9 against 0 to 4 gives 4 and
    // 4, hence step 0. Only setToProject is inverted below, so a zero step still gives finite
    // numbers.
    fill.low = glm::min(glm::max(low, projectMin), projectMax);
    fill.high = glm::min(glm::max(high, projectMin), projectMax);
    const glm::vec3 step = (fill.high - fill.low) / glm::vec3(maskSize);
    // Applied right to left: the voxel index is scaled first and then shifted to the low corner.
    // The other order would scale the shift as well.
    const glm::mat4 voxelToBox = glm::scale(glm::translate(glm::mat4(1.0f), fill.low), step);
    fill.voxelToMesh = glm::inverse(setToProject) * voxelToBox;
    fill.valid = true;
    return fill;
}

void MeshSelectorToolLogic::CreateMask()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr;
    ROIManager* roi = project != nullptr ? project->GetROIManager() : nullptr;
    const std::shared_ptr<SurfaceMesh> mesh = manager != nullptr ? manager->GetHighlightedMesh() : nullptr;
    if (mesh == nullptr || set == nullptr || roi == nullptr || project->GetTransformation() == nullptr)
        return;
    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    if (renderer == nullptr)
    {
        Print(LOG_WARNING, "Create Mask: the project has no volume renderer to hold the mask");
        return;
    }
    const std::map<std::string, MeshBoundingBox> boxes = set->GetMeshNameMap();
    const auto found = boxes.find(mesh->GetName());
    const MeshBoundingBox box = found != boxes.end() ? found->second : MeshBoundingBox();
    const ITransformation::Box volume = project->GetTransformation()->GetBoundingBox();
    const MaskFill fill = PlanMaskFill(box.boundsMin, box.boundsMax, set->GetAlignedTransformation(), volume.min,
                                       volume.max, renderer->GetMaskSize());
    if (!fill.valid)
    {
        Print(LOG_WARNING, "Create Mask: the volume renderer's mask has no voxels");
        return;
    }
    // One fill at a time: m_maskSource holds a single mesh, and a second start would replace the
    // one the running fill works on.
    if (roi->GetHasRunningTasks())
        return;
    roi->MeshToMask({fill.low, fill.high}, {volume.min, volume.max}, fill.voxelToMesh, renderer,
                    mesh->GetTriangleQuery());
    // Keeps the mesh alive while the fill works with its triangle query; Update lets go of it when
    // the tasks end. If no task was started there is nothing to hold it for.
    if (roi->GetHasRunningTasks())
        m_maskSource = mesh;
}
