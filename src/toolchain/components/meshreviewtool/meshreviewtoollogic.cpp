/*
 * Runs the mesh review tool: the current review mesh is graded good or bad or skipped, and markers
 * are painted on it or erased. Radial menu callbacks lead to Grade and UndoLastStroke, while
 * trigger press, trigger release and the per-frame Update drive the markers through the shared
 * held flag, last placed position and laser hit. Markers are handled in the mesh set's own frame
 * and carried into the scene by the set's world transformation for drawing and for the eraser's
 * reach. Configure loads the icons and fills the radial menu, so the menu actions exist only after
 * it.
 */
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"

#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/vrselector.h"

namespace
{

constexpr int32_t GRADE_GOOD = 1;
constexpr int32_t GRADE_BAD = 2;
constexpr float REVIEW_LASER_WIDTH = 0.002f;
constexpr float REVIEW_LASER_MAX = 100.0f;
const glm::ivec4 REVIEW_ERASER_RED(255, 0, 0, 255);

glm::vec3 Carry(const glm::mat4& m, const glm::vec3& p)
{
    // The w of 1 makes the translation count, so this is for points; directions go through a mat3
    // instead, as in TraceLaser.
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

} // namespace

// Builds the laser from the controller's scene pose: column 3 is the origin, and the beam runs
// along the negative z axis in column 2. Without a controller, the default laser is returned.
ControllerLaser ControllerLaserOf(Core* core, const SB::VR::IControllerPtr& controller)
{
    ControllerLaser laser;
    if (controller == nullptr)
        return laser;
    const glm::mat4 pose = ControllerDisplay::ScenePose(core, controller);
    laser.origin = glm::vec3(pose[3]);
    const glm::vec3 z(pose[2]);
    // The laser's length is told in scene units: a scaled world must not stretch it.
    if (glm::length(z) > 0.0f)
        laser.direction = -glm::normalize(z);
    MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr;
    VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    // A positive distance counts as a hit on the display, and only while a menu is open;
    // TraceLaser then leaves the meshes alone.
    laser.atMenu = menus != nullptr && menus->IsMenuOpen() && display != nullptr &&
                   display->GetIntersection(controller, true).distance > 0.0f;
    return laser;
}

void FillRadialMenu(RadialMenuComponent* radial, const std::vector<RadialAction>& actions)
{
    if (radial == nullptr)
        return;
    // The centre gets only a label here, no icon or callback, while each action sets all three for
    // its own section.
    radial->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
    for (const RadialAction& action : actions)
    {
        radial->SetButtonLabel(action.section, action.label);
        radial->SetButtonIcon(action.section, action.icon);
        radial->SetButtonCallback(action.section, RadialMenuComponent::ON_SELECT, action.action);
    }
}

MeshReviewToolLogic::MeshReviewToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

MeshReviewToolLogic::~MeshReviewToolLogic() = default;

// Without a project the answer is false, so the tool does not count as unavailable then. Names
// still pending in the set, or tasks pending in the manager, count as meshes to come: an empty set
// with a running task also gives false.
bool MeshReviewToolLogic::HasNoMeshes(Core* core)
{
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    const MeshManager* manager = project->GetMeshManager();
    const bool pendingWork = manager != nullptr && manager->HasPendingTasks();
    return (set == nullptr || (set->GetPendingNames().empty() && !set->HasMeshes())) && !pendingWork;
}

bool MeshReviewToolLogic::IsUnavailable()
{
    return HasNoMeshes(m_tool != nullptr ? m_tool->GetCore() : nullptr);
}

// Gathers what a review needs, either completely or not at all. Callers therefore test one member
// and may then use the others, and also the project's transformation, which Update reads without a
// test. The pointers do not own anything, so each method fetches them anew instead of storing
// them.
MeshReviewToolLogic::Review MeshReviewToolLogic::CurrentReview() const
{
    Review review;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    MeshSet* set = project != nullptr ? project->GetMeshSetPtr().get() : nullptr;
    MeshReviewPointManager* manager = project != nullptr ? project->GetMeshReviewPointManager() : nullptr;
    if (set == nullptr || manager == nullptr || !set->GetReviewMode() || project->GetTransformation() == nullptr)
        return review;
    return {core, project, set, manager};
}

int32_t MeshReviewToolLogic::Color() const
{
    const MeshReviewToolScene* scene = GetSibling<MeshReviewToolScene>();
    return scene != nullptr ? scene->GetColor() : 0;
}

void MeshReviewToolLogic::Configure(const pugi::xml_node&)
{
    m_laserMode = false;
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_goodIcon = textures.GetTexture("checkMark.pvr", true);
    m_badIcon = textures.GetTexture("x.pvr", true);
    m_skipIcon = textures.GetTexture("skip.pvr", true);
    m_undoIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    // The callbacks capture this, so the logic must live as long as the radial menu can call them.
    FillRadialMenu(GetSibling<RadialMenuComponent>(),
                   {{RadialMenuComponent::SECTION_RIGHT, "Good", m_goodIcon, [this] { MarkGood(); }},
                    {RadialMenuComponent::SECTION_LEFT, "Bad", m_badIcon, [this] { MarkBad(); }},
                    {RadialMenuComponent::SECTION_UP, "Skip", m_skipIcon, [this] { SkipMesh(); }},
                    {RadialMenuComponent::SECTION_DOWN, "Undo", m_undoIcon, [this] { UndoLastStroke(); }}});
}

// Shared end of Good, Bad and Skip: a grade of 0 leaves the mesh's flag as it is and only moves
// on.
void MeshReviewToolLogic::Grade(int32_t grade)
{
    const Review review = CurrentReview();
    if (review.set == nullptr)
        return;
    // The flag goes to the current mesh, so it must be set before the advance; afterwards it would
    // land on the next one.
    if (grade != 0)
        review.set->SetCurrentReviewFlag(grade);
    review.set->AdvanceToNextReviewMesh();
    NotifyReviewUpdate();
    review.manager->SetTableChanged(true, review.project);
}

void MeshReviewToolLogic::MarkGood()
{
    Grade(GRADE_GOOD);
}

void MeshReviewToolLogic::MarkBad()
{
    Grade(GRADE_BAD);
}

void MeshReviewToolLogic::SkipMesh()
{
    Grade(0);
}

void MeshReviewToolLogic::UndoLastStroke()
{
    const Review review = CurrentReview();
    if (review.set == nullptr)
        return;
    // Acts on the mesh that is current at the time of the call, so once Grade has moved on, it no
    // longer reaches the mesh just graded.
    review.manager->UndoMarkerGroup(review.set->GetCurrentReviewMesh(), review.core->GetProject());
}

void MeshReviewToolLogic::NotifyReviewUpdate()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    SB::EventManager* events = core != nullptr ? core->GetEventManager() : nullptr;
    if (events == nullptr)
        return;
    SB::BasicEvents::GUIAction update;
    update.action = "meshReview_update";
    // The channels are combined as bits, so one Send addresses both the toolbar and the tool menu.
    events->Send(update, MenuStateMachine::CHANNEL_TOOLBAR | MenuStateMachine::CHANNEL_TOOLMENU);
}

bool MeshReviewToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    const Review review = CurrentReview();
    if (review.set == nullptr || review.set->GetCurrentReviewMesh() == nullptr || button != TRIGGER)
        return false;
    // In the frame the markers are compared in: the project's own frame differs from the mesh
    // set's by the set's alignment, which would drop a marker at once wherever the press was.
    m_lastPlacedPosition = Carry(glm::inverse(review.set->GetWorldTransformation()), GetPointerPosition(controller));
    // Nothing is placed yet: Update adds a marker once the position is farther than the spacing
    // from the one stored above.
    m_triggerHeld = true;
    return true;
}

// Ends the stroke and, with the eraser chosen, removes at most one marker: the nearest within
// reach. Erasing thus happens on release, not while the trigger is held. Update also calls this
// itself when a release was not delivered.
bool MeshReviewToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    const Review review = CurrentReview();
    if (review.set == nullptr || button != TRIGGER)
        return false;
    // Cleared before the mesh test, so that the stroke ends even if there is no current mesh any
    // more.
    m_triggerHeld = false;
    const MeshReviewPointManager::MeshPtr mesh = review.set->GetCurrentReviewMesh();
    if (mesh == nullptr)
        return false;
    const glm::mat4 m = review.set->GetWorldTransformation();
    const glm::vec3 tip = GetPointerPosition(controller);
    // The same point in two frames: p in the mesh set's frame, for the marker search, and w in the
    // scene, for the reach.
    const glm::vec3 p = m_laserMode ? m_laserHit : Carry(glm::inverse(m), tip);
    const glm::vec3 w = m_laserMode ? Carry(m, m_laserHit) : tip;
    review.manager->CloseMarkerGroup(mesh);
    if (Color() == ERASER)
    {
        BaseProject* main = review.core->GetProject();
        const MeshReviewPointManager::Marker nearest = review.manager->GetNearestMarker(p, main);
        // An id of -1 means no marker was found. The distance is taken in the scene, so the reach
        // does not grow or shrink with the mesh set's scale.
        if (nearest.markerId != -1 && glm::distance(Carry(m, nearest.position), w) < ERASER_REACH)
        {
            review.manager->RemoveMarkerById(nearest, main);
            review.manager->RemovePointMarker(nearest, mesh);
        }
    }
    return true;
}

// Reads m_tool without a test; Update, its only caller here, has already checked it.
void MeshReviewToolLogic::DrawHint(Core& core)
{
    GeometryRenderer* renderer = core.GetGeometryRenderer();
    LabelTextureFactory* labels = core.GetLabelTextureFactory();
    if (renderer == nullptr || labels == nullptr)
        return;
    const SB::TexturePtr label =
        labels->GetLabel("Please enable Mesh Review to use this tool", glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                         TextEngine::GetInstance().GetFontStyle("ScaleBar"), glm::ivec2(250, 20), true);
    renderer->AddVertex(GetPointerPosition(m_tool->m_controller), 0.0012f, 255, 0, 0, 255);
    // The second pair is half the label's size, so both must be changed together.
    renderer->SetTexture(label, glm::ivec2(250, 20), glm::ivec2(125, 10));
    renderer->EndBillboards();
}

// Refreshes m_laserHit and m_laserDirection for this frame. A hit of exactly (0,0,0) means that
// nothing was hit, and the placing and preview code tests for it.
void MeshReviewToolLogic::TraceLaser(const Review& review, int32_t colour)
{
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    const ControllerLaser laser = ControllerLaserOf(review.core, controller);
    const glm::mat4 inverse = glm::inverse(review.set->GetWorldTransformation());
    // The mat3 leaves out the translation, and the result is deliberately not normalised: its
    // length carries the scale between the frames, which the hit below relies on.
    m_laserDirection = glm::mat3(inverse) * laser.direction;
    if (laser.atMenu)
    {
        m_laserHit = glm::vec3(0.0f);
        return;
    }
    const auto [t, mesh] = review.set->IntersectRay(laser.origin, laser.direction);
    // The cap of 100 limits only the drawn beam; the hit is computed from the full t.
    if (LinePointerComponent* pointer = GetSibling<LinePointerComponent>(); pointer != nullptr && controller != nullptr)
        pointer->DrawLaser(controller, std::min(t, REVIEW_LASER_MAX), REVIEW_LASER_WIDTH,
                           MeshReviewPointManager::GetColorByID(colour), true);
    // t is measured in the scene but works here because the direction was scaled along. For a set
    // scaled by 2, origin (0,0,2) and direction (0,0,-1) become (0,0,1) and (0,0,-0.5); t = 4
    // gives (0,0,-1), which is (0,0,-2) in the scene.
    m_laserHit = mesh != nullptr ? Carry(inverse, laser.origin) + t * m_laserDirection : glm::vec3(0.0f);
}

void MeshReviewToolLogic::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        return;
    const Review review = CurrentReview();
    if (review.set == nullptr)
    {
        DrawHint(*core);
        return;
    }
    const int32_t colour = Color();
    const MeshReviewPointManager::MeshPtr mesh = review.set->GetCurrentReviewMesh();
    if (mesh == nullptr)
        return;
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    // Comes before placing and previewing, since both read this frame's hit.
    if (m_laserMode)
        TraceLaser(review, colour);
    const MeshReviewToolScene* scene = GetSibling<MeshReviewToolScene>();
    if (m_triggerHeld && (scene == nullptr || scene->GetAction() == 0) && colour != ERASER)
    {
        const glm::mat4 inverse = glm::inverse(review.set->GetWorldTransformation());
        const glm::vec3 p = m_laserMode ? m_laserHit : Carry(inverse, GetPointerPosition(controller));
        const float scale = review.project->GetTransformation()->GetScale();
        // Turns the spacing into the frame in which p is compared: at scale 4 it is a quarter of
        // MARKER_SPACING. A scale of 0 or less gives 0, so any movement places a marker.
        const float spacing = scale > 0.0f ? MARKER_SPACING / scale : 0.0f;
        if (!(m_laserMode && p == glm::vec3(0.0f)) && glm::distance(p, m_lastPlacedPosition) > spacing)
        {
            // Normalised because m_laserDirection still carries the scale. Markers set with the
            // tip get a zero direction.
            const glm::vec3 d = m_laserMode && glm::length(m_laserDirection) > 0.0f ? glm::normalize(m_laserDirection)
                                                                                    : glm::vec3(0.0f);
            review.manager->AddPointMarker(p, d, colour, mesh);
            m_lastPlacedPosition = p;
            if (controller != nullptr)
                controller->Vibrate(1.0f, 0);
        }
    }
    if (colour == ERASER)
        DrawEraserPreview();
    else
        DrawMarkerPreview();
    // The desktop's controller emulation may not deliver the trigger's release.
    VRSelector* selector = core->GetVRSelector();
    // Calls the release handler by hand when the trigger is marked as held but no longer pressed.
    // The handler clears m_triggerHeld, so this happens once per press.
    if (selector != nullptr && selector->ShouldUseVirtualDisplay() && controller != nullptr && m_triggerHeld &&
        !ControllerButtonPressed(controller, TRIGGER))
    {
        const DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
        SB::VR::IControllerPtr other;
        if (devices != nullptr)
            other = devices->GetPrimaryDevice() == controller ? devices->GetSecondaryDevice() : devices->GetPrimaryDevice();
        OnButtonUnpress(controller, other, TRIGGER);
    }
}

// Marks the pointer tip and, with the same search and reach as OnButtonUnpress, the marker that a
// release now would remove. Keep the two in step, or the preview will show the wrong marker.
void MeshReviewToolLogic::DrawEraserPreview()
{
    const Review review = CurrentReview();
    GeometryRenderer* renderer = review.core != nullptr ? review.core->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    UserGeometrySync* sync = review.core->GetUserGeometrySync();
    const glm::mat4 m = review.set->GetWorldTransformation();
    glm::vec3 q = GetPointerPosition(m_tool->m_controller);
    DrawCrosshair(*renderer, sync, q, 0.01f, 0.001f, REVIEW_ERASER_RED);
    // Only the search moves to the laser's hit; the first crosshair has already been drawn at the
    // tip.
    if (m_laserMode)
        q = Carry(m, m_laserHit);
    const MeshReviewPointManager::Marker nearest =
        review.manager->GetNearestMarker(Carry(glm::inverse(m), q), review.core->GetProject());
    const glm::vec3 at = Carry(m, nearest.position);
    if (nearest.markerId != -1 && glm::distance(at, q) < ERASER_REACH)
        DrawCrosshair(*renderer, sync, at, 0.01f, 0.001f, REVIEW_ERASER_RED);
}

void MeshReviewToolLogic::DrawMarkerPreview()
{
    const Review review = CurrentReview();
    GeometryRenderer* renderer = review.core != nullptr ? review.core->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    // Must be tested before the hit is carried into the scene, because there a zero hit becomes
    // the mesh set's origin and no longer looks like a miss.
    if (m_laserMode && m_laserHit == glm::vec3(0.0f))
        return;
    const glm::vec3 q =
        m_laserMode ? Carry(review.set->GetWorldTransformation(), m_laserHit) : GetPointerPosition(m_tool->m_controller);
    if (q == glm::vec3(0.0f))
        return;
    const glm::ivec3 colour = MeshReviewPointManager::GetColorByID(Color());
    // Drawn with the manager's marker radius and the chosen colour at full opacity.
    renderer->AddVertex(q, review.manager->GetMarkerRadius(), colour.r, colour.g, colour.b, 255);
    if (UserGeometrySync* sync = review.core->GetUserGeometrySync())
        sync->EndPoints();
    renderer->EndPoints();
}
