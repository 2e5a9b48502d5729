// RoiToolLogic's box mode: drawing, grabbing and dragging the region box, the handles and the
// pointer, the data-size label, the box actions of the radial menu and the question whether
// to keep the surfaces that a mesh creation made.

#include <cmath>

#include <glm/geometric.hpp>

#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/roitool/roitoollogic.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/confirmationprompt.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// Red, green, blue and alpha from 0 to 255. The first two are float vectors because HandleColour
// blends between them.
const glm::vec4 NEAR_COLOUR(255, 15, 15, 235);
const glm::vec4 FAR_COLOUR(15, 15, 255, 235);
const glm::ivec4 GRAB_COLOUR(25, 235, 15, 255);
constexpr float HANDLE_RADIUS = 0.0075f;
constexpr float POINTER_RADIUS = 0.003f;

// The handle colour at scene distance d (between the grab and the show distance).
glm::ivec4 HandleColour(float d)
{
    // Inside the grab distance the colour is flat. HandleStep highlights a handle at the same
    // threshold, so this colour means that a trigger press can grab it.
    if (d < RoiToolLogic::GRAB_DISTANCE)
        return GRAB_COLOUR;
    // t grows from 0 at the grab distance to 1 at 0.17 beyond it, since 1 / 0.17 is 5.882353. At
    // 0.085 beyond, t is 0.5 and the colour about (135, 15, 135, 235). t is not clamped, so the
    // caller must keep d within the show distance.
    const float t = (d - RoiToolLogic::GRAB_DISTANCE) * 5.882353f;
    return glm::ivec4(NEAR_COLOUR + (FAR_COLOUR - NEAR_COLOUR) * t);
}

} // namespace

// Starts a drag or a new box from what HandleStep highlighted before. A corner wins over an edge,
// and a new box starts only if none is drawn. With a box drawn and no handle highlighted nothing
// starts, yet the result is still true.
bool RoiToolLogic::PressBoxTrigger(const Target& target)
{
    // One hand at a time may change the box; this press returns true without starting anything.
    if (RoiToolLogic* other = OtherHandLogic(); other != nullptr && other->IsWorkingOnBox())
        return true;
    ROIManager& roi = *target.roi;
    m_boxStart = GetPointerPositionInProject(m_tool->m_controller);
    if (roi.GetHighlightedCornerIndex() >= 0)
    {
        m_draggingCorner = true;
        Pulse(2.0f);
    }
    else if (roi.GetHighlightedEdgeIndex() >= 0)
    {
        m_draggingEdge = true;
        Pulse(2.0f);
    }
    else if (!roi.GetIsRoiDrawn())
    {
        // Both corners start at the pointer, so the box has no size yet; BoxFrame moves the second
        // corner until the trigger is released.
        m_drawingBox = true;
        m_boxChanged = false;
        roi.SetRoiBB(m_boxStart, m_boxStart, true);
    }
    return true;
}

// Ends a drag or a drawing. The result is true only when a new box was drawn; a corner or edge
// drag returns false, as BoxFrame has already applied its positions.
bool RoiToolLogic::ReleaseBoxTrigger(const Target& target)
{
    ROIManager& roi = *target.roi;
    m_draggingCorner = m_draggingEdge = false;
    roi.SetIsRoiDrawn(true);
    roi.SetPerformRoi(true);
    if (!m_drawingBox)
        return false;
    m_drawingBox = false;
    // BoxFrame does not copy a box to the attached project while it is being drawn. This flag
    // makes the next BoxFrame pass the finished box on once.
    m_boxChanged = true;
    m_boxEnd = GetPointerPositionInProject(m_tool->m_controller);
    roi.SetRoiBB(m_boxStart, m_boxEnd, true);
    return true;
}

// Follows a mesh creation until the user has answered. Once the tasks end with the surfaces
// undecided, ready turns true and the question appears. SaveSurfaces or DiscardSurfaces clears
// s_meshesPending, so the next step finds ready false and withdraws it.
void RoiToolLogic::SurfacesStep(const Target& target, bool& busy)
{
    MeshManager* meshes = target.project->GetMeshManager();
    const bool working = meshes != nullptr && (meshes->HasPendingTasks() || meshes->GetMeshCreationRequested());
    busy = s_meshesPending && working;
    const bool ready = s_meshesPending && !busy;
    if (m_tool->m_controller && m_promptShown && !ready)
        if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
            radial->OnButtonUnpress(m_tool->m_controller, nullptr, TOUCHPAD);
    if (ready != m_promptShown)
        SetSurfacePromptShown(ready);
    m_promptShown = ready;
}

// Order matters here: a missed release comes first, so that a finished drag is not continued, and
// the copy to the attached project comes last, so that it gets this frame's box.
void RoiToolLogic::BoxFrame(const Target& target)
{
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    if (!controller)
        return;
    // A release that did not reach the tool (the trigger is up while the tool still holds it).
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    // The size is tested first because the state list may be shorter than the trigger's index; a
    // state below 2 counts as up.
    if (m_triggerHeld && buttons.size() > size_t(TRIGGER) && buttons[TRIGGER] < 2)
        OnButtonUnpress(controller, OtherController(), TRIGGER);

    ROIManager& roi = *target.roi;
    // p is in project space and moves the box; tip is in scene space, where spheres are drawn and
    // handle distances are measured.
    glm::vec3 p = GetPointerPositionInProject(controller);
    const glm::vec3 tip = GetPointerPosition(controller);
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    m_handleColour = glm::ivec4(0);
    if (m_drawingBox)
    {
        roi.SetRoiBB(m_boxStart, p, true);
        roi.SetPerformRoi(true);
    }
    else if (!m_draggingEdge && !m_draggingCorner)
        HandleStep(target, p, tip);

    if (renderer != nullptr)
    {
        renderer->AddVertex(tip, POINTER_RADIUS, 255, 0, 0, 127);
        if (UserGeometrySync* sync = core->GetUserGeometrySync())
            sync->EndSpheres();
        renderer->EndSWCSpheres();
    }
    if (core != nullptr && core->GetProject() != nullptr && core->GetProject()->GetROIManager() != nullptr &&
        core->GetProject()->GetROIManager()->GetShowDataSize())
        DrawDataSizeLabel(target);

    if (m_draggingCorner)
    {
        m_boxStart = p;
        roi.DragCorner(p);
        roi.SetPerformRoi(true);
    }
    else if (m_draggingEdge)
    {
        m_boxStart = p;
        roi.DragEdge(p);
        roi.SetPerformRoi(true);
    }
    // A drag is copied in each frame, a drawn or forced box once through m_boxChanged. The test
    // against target.project keeps a project from being copied onto itself.
    if (core != nullptr && core->HasBoundProject() && (m_boxChanged || m_draggingCorner || m_draggingEdge))
    {
        VoxelProject* attached = core->GetAttachedProject();
        if (attached != nullptr && attached != target.project && attached->GetROIManager() != nullptr)
        {
            attached->GetROIManager()->SetRoiBB(roi.GetMin(), roi.GetMax(), true);
            attached->GetROIManager()->SetPerformRoi(true);
        }
    }
    if (m_boxChanged)
    {
        roi.SetPerformRoi(true);
        // Cleared last, since the copy above still has to see it.
        m_boxChanged = false;
    }
}

// Finds the nearest corner and edge midpoint in project space, then measures both distances in
// scene space. The nearer one is drawn, and highlighted if it is close enough to grab;
// PressBoxTrigger reads that highlight.
void RoiToolLogic::HandleStep(const Target& target, const glm::vec3& p, const glm::vec3& tip)
{
    ROIManager& roi = *target.roi;
    const std::vector<glm::vec3> corners = roi.GetRoiCorners();
    if (corners.empty())
        return;
    // The highlight is kept in the region manager, so changing it here could disturb the handle
    // that the other hand is dragging.
    if (RoiToolLogic* other = OtherHandLogic(); other != nullptr && other->IsWorkingOnBox())
        return;
    std::vector<glm::vec3> midpoints;
    for (const auto& [a, b] : roi.GetRoiEdges())
        midpoints.push_back((a + b) * 0.5f);
    const glm::mat4 model = target.project->GetTransformation()->GetTransform();
    const int ci = FindNearestPoint(p, corners);
    const glm::vec3 c = glm::vec3(model * glm::vec4(corners[size_t(ci)], 1.0f));
    const float dc = glm::distance(c, tip);
    const int ei = FindNearestPoint(p, midpoints);
    // With no edges ei is negative: e falls back to the corner and de to SHOW_DISTANCE, which
    // rules out the edge branch below.
    const glm::vec3 e = ei >= 0 ? glm::vec3(model * glm::vec4(midpoints[size_t(ei)], 1.0f)) : c;
    const float de = ei >= 0 ? glm::distance(e, tip) : SHOW_DISTANCE;
    const bool locked = roi.GetLocked();
    glm::vec3 handle;
    // On a tie the corner wins. Between the grab and the show distance the handle is drawn, but -1
    // clears the highlight, so a press there does not grab.
    if (dc < SHOW_DISTANCE && dc <= de && !locked)
    {
        m_handleColour = HandleColour(dc);
        roi.HighlightCorner(dc < GRAB_DISTANCE ? ci : -1);
        roi.HighlightEdge(-1);
        handle = c;
    }
    else if (de >= SHOW_DISTANCE || locked)
    {
        // Out of range or locked: both highlights are cleared so that a later press cannot use an
        // old one, and no handle is drawn.
        roi.HighlightCorner(-1);
        roi.HighlightEdge(-1);
        m_hoveringHandle = false;
        return;
    }
    else
    {
        m_handleColour = HandleColour(de);
        roi.HighlightEdge(de < GRAB_DISTANCE ? ei : -1);
        roi.HighlightCorner(-1);
        handle = e;
    }
    m_hoveringHandle = true;
    Core* core = m_tool->GetCore();
    if (GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr)
    {
        renderer->AddVertex(handle, HANDLE_RADIUS, m_handleColour.r, m_handleColour.g, m_handleColour.b,
                            m_handleColour.a);
        renderer->EndSWCSpheres();
    }
}

void RoiToolLogic::DrawDataSizeLabel(const Target& target)
{
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    if (renderer == nullptr || labels == nullptr)
        return;
    ROIManager& roi = *target.roi;
    const std::string text = ROIManager::ConvertROIDataSizeToString(
        roi.GetROIDataSize(roi.GetSelectedRoiID(), target.project->GetChannelCount()));
    const glm::mat4 pose = m_tool->m_controller->GetPose();
    // The offsets have w = 0, so the pose turns them without adding its translation. They put the
    // label 0.07 along the controller's negative z axis and 0.09 along its x axis.
    const glm::vec3 local = m_tool->m_controller->GetPosition() +
                            glm::vec3(pose * glm::vec4(0.0f, 0.0f, -0.07f, 0.0f)) +
                            glm::vec3(pose * glm::vec4(0.09f, 0.0f, 0.0f, 0.0f));
    const glm::vec3 position = world != nullptr ? world->TransformPoint(local) : local;
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(72, 72);
    const int32_t style = engine.GetFontStyle("Large");
    const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(255), style);
    const SB::TexturePtr texture =
        labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.01f, 0.01f, 0.01f, 0.01f), style, size, true);
    renderer->SetTexture(texture, size, size / 2);
    renderer->AddVertex(position, 0.0008f, 255, 255, 255, 255);
    renderer->EndBillboards();
}

// --- Box actions -------------------------------------------------------------------------------

void RoiToolLogic::SaveRoi()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr)
        return;
    m_draggingCorner = m_draggingEdge = false;
    ROIManager& roi = *target.roi;
    if (MaskBlockMode(target.renderer))
        target.project->GetOctree()->SetCountVolume(true);
    else
        roi.SaveRoiMeta(false);
    roi.SetAreMenusDirty(true, true);
    // The lock keeps HandleStep from offering handles and makes DiscardRoi refuse, so the saved
    // box stays in place.
    roi.SetLocked(true);
    if (target.renderer != nullptr)
    {
        target.renderer->SetOverlappingMasks(false);
        target.renderer->SetCurrentMaskID(roi.GetMaskID());
    }
    Core* core = m_tool->GetCore();
    VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
    if (attached == nullptr || attached == target.project || attached->GetROIManager() == nullptr)
        return;
    ROIManager& other = *attached->GetROIManager();
    other.SaveRoiMeta(false);
    other.SetLocked(true);
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = attached->GetDVR().lock())
    {
        dvr->SetOverlappingMasks(false);
        dvr->SetCurrentMaskID(other.GetMaskID());
    }
}

// Differs from SaveRoi in that it returns to edit mode 0, switches the renderers to overlapping
// masks and selects mask ID 1.
void RoiToolLogic::SaveRoiForOverlappingMasks()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr)
        return;
    m_draggingCorner = m_draggingEdge = false;
    Core* core = m_tool->GetCore();
    VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
    // If both are the same project the second entry becomes null, so it is skipped and not saved
    // twice.
    for (VoxelProject* project : {target.project, attached != target.project ? attached : nullptr})
    {
        if (project == nullptr || project->GetROIManager() == nullptr)
            continue;
        ROIManager& roi = *project->GetROIManager();
        roi.SaveRoiMeta(true);
        roi.SetMaskEditMode(0);
        roi.SetAreMenusDirty(true, true);
        roi.SetLocked(true);
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
            dvr->SetOverlappingMasks(true);
        project->SetMaskID(1, true);
    }
}

// Drops an unlocked box and returns to resolution mode 0, which also undoes the 1 or 2 set by the
// force actions below. The attached project's box is reset too.
void RoiToolLogic::DiscardRoi()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr || target.roi->GetLocked())
        return;
    OctreeDriver& octree = *target.project->GetOctree();
    if (MaskBlockMode(target.renderer))
    {
        octree.ClearMaskNodes();
        target.renderer->SetMaskOctreeMode(false);
    }
    m_draggingCorner = m_draggingEdge = false;
    target.roi->SetIsRoiDrawn(false);
    target.roi->ResetROI();
    target.project->CreateHistogram();
    target.project->CalculateColoc();
    octree.SetResolutionMode(0);
    Core* core = m_tool->GetCore();
    VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
    if (attached != nullptr && attached != target.project && attached->GetROIManager() != nullptr)
    {
        attached->GetROIManager()->SetIsRoiDrawn(false);
        attached->GetROIManager()->ResetROI();
    }
}

// Sets a box that starts at the project's minimum corner and takes the given fraction of each
// axis: an extent of 400 with 0.25 gives 100, hence 1/64 of the volume. Ending the drawing keeps
// BoxFrame from replacing it, and m_boxChanged has it copied to the attached project.
void RoiToolLogic::SetForcedBox(const Target& target, float fraction)
{
    m_boxChanged = true;
    m_drawingBox = false;
    target.roi->SetIsRoiDrawn(true);
    const ITransformation::Box box = target.project->GetTransformation()->GetBoundingBox();
    target.roi->SetRoiBB(box.min, box.min + (box.max - box.min) * fraction, true);
}

void RoiToolLogic::ForceMaximumDepth()
{
    const Target target = Current();
    if (target.project == nullptr)
        return;
    OctreeDriver& octree = *target.project->GetOctree();
    octree.SetResolutionMode(1);
    if (target.renderer != nullptr)
        target.renderer->SetMaskOctreeMode(false);
    // Each level halves the box on each axis, so level 3 gives 0.125. The level is read after the
    // mode was set above.
    SetForcedBox(target, std::pow(0.5f, float(octree.GetFixedLevel())));
}

void RoiToolLogic::ForceHighestResolution()
{
    const Target target = Current();
    if (target.project == nullptr)
        return;
    target.project->GetOctree()->SetResolutionMode(2);
    if (target.renderer != nullptr)
        target.renderer->SetMaskOctreeMode(true);
    SetForcedBox(target, std::pow(0.5f, float(target.project->GetProjectFile().GetPyramidHeight())));
    target.roi->SetAreMenusDirty(true, true);
    target.roi->SetMaskEditMode(0);
    if (target.renderer != nullptr)
        target.renderer->SetMaskEnabled(true);
}

void RoiToolLogic::MaskBlockRenderingOnly()
{
    const Target target = Current();
    if (target.project == nullptr)
        return;
    OctreeDriver& octree = *target.project->GetOctree();
    octree.ClearCache();
    octree.SetResolutionMode(0);
    if (target.renderer != nullptr)
        target.renderer->SetMaskOctreeMode(true);
    SetForcedBox(target, 1.0f);
    target.roi->SetAreMenusDirty(true, true);
    // Edit mode 1 is Select in the menu's list of modes, whereas ForceHighestResolution starts in
    // 0, Paint.
    target.roi->SetMaskEditMode(1);
    if (target.renderer != nullptr)
        target.renderer->SetMaskEnabled(true);
}

// --- Surface question -----------------------------------------------------------------------

void RoiToolLogic::SetSurfacePromptShown(bool shown)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (!shown)
    {
        if (core != nullptr && core->GetCurrentProject() != nullptr)
            RefreshRadialMenu();
        return;
    }
    ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr;
    if (prompt == nullptr)
        return;
    // Both callbacks hold a bare pointer to this logic, so it has to exist for as long as the
    // prompt may call them.
    prompt->BindFirstButton([this] { SaveSurfaces(); });
    prompt->BindSecondButton([this] { DiscardSurfaces(); });
    prompt->SetFirstText("Save Surfaces");
    prompt->SetSecondText("Discard Surfaces");
    prompt->Show(false);
}

// Queues the new meshes for saving, then clears s_meshesPending, which lets SurfacesStep withdraw
// the question. Without a project it returns early and the question stays open.
void RoiToolLogic::SaveSurfaces()
{
    const Target target = Current();
    if (target.project == nullptr)
        return;
    if (MeshManager* meshes = target.project->GetMeshManager())
        meshes->QueueSaveNewMeshes(target.project->GetMeshSetPtr());
    s_meshesPending = false;
    ResetInteraction();
}

void RoiToolLogic::DiscardSurfaces()
{
    const Target target = Current();
    if (target.project == nullptr)
        return;
    // Without a mesh set there is nothing to take back, yet the question still counts as answered.
    if (const std::shared_ptr<MeshSet> set = target.project->GetMeshSetPtr())
        set->PopAppendedMeshes();
    s_meshesPending = false;
    ResetInteraction();
}
