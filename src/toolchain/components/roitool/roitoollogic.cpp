/*
 * Turns controller buttons and the pointer's per-frame position into mask strokes, probes, saves
 * and radial-menu entries for the current project. The button handlers mostly set hold flags and
 * fire one-off actions; Update then repeats the work of a held trigger each frame and writes the
 * mask out some time after the release. Handlers, menu actions and Update each call Current()
 * afresh, so no project pointer outlives a call. The flag for pending meshes is static and
 * therefore common to both hands, while holds, brush and the due save belong to one hand.
 */
#include "toolchain/components/roitool/roitoollogic.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/maskstroke.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "projects/projectserial.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/roitool/roitoolscene.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// Virtual-display views of the confirmation prompt.
constexpr int PROMPT_VIEW = 4;
constexpr int PROMPT_LABEL_VIEW = 5;
// Radius of the mode markers and of the probes (scene units).
constexpr float PROBE_RADIUS = 0.004f;

// The point gets w = 1 so that the inverse transform's translation applies as well as its rotation
// and scale.
glm::vec3 SceneToProject(VoxelProject& project, const glm::vec3& scene)
{
    return glm::vec3(project.GetTransformation()->GetInverseTransform() * glm::vec4(scene, 1.0f));
}

// Lengths only need the scale: 0.004 scene units at scale 0.5 become 0.008 project units. A zero
// or negative scale gives length 0 instead of a division by zero or a negative radius.
float SceneLengthToProject(VoxelProject& project, float length)
{
    const float scale = project.GetTransformation()->GetScale();
    return scale > 0.0f ? length / scale : 0.0f;
}

} // namespace

bool RoiToolLogic::s_meshesPending = false;
uint64_t RoiToolLogic::s_meshesProject = 0;

RoiToolLogic::RoiToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
    // These two are static, so constructing the tool for either hand also drops a mesh question
    // the other hand was waiting for.
    s_meshesPending = false;
    s_meshesProject = 0;
}

RoiToolLogic::~RoiToolLogic() = default;

void RoiToolLogic::Configure(const pugi::xml_node&)
{
    // The icon pointers are null until this has run, and the two Fill methods pass them to the
    // radial menu without a test.
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    m_checkIcon = textures.GetTexture("checkMark.pvr", true);
    m_discardIcon = textures.GetTexture("x.pvr", true);
}

bool RoiToolLogic::MaskBlockMode(const std::shared_ptr<DenseVoxelRenderer>& renderer)
{
    return renderer != nullptr && renderer->IsMaskOctreeMode();
}

// Project, ROI manager and transformation count as one: if one is missing the whole target stays
// empty, so callers test only target.project before using roi. The renderer is separate and may be
// null beside a valid project, so it needs its own test; a non-null renderer in turn proves the
// other two. Locking the weak pointer keeps the renderer alive for as long as the caller holds the
// Target.
RoiToolLogic::Target RoiToolLogic::Current() const
{
    Target target;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr || project->GetROIManager() == nullptr || project->GetTransformation() == nullptr)
        return target;
    target.project = project;
    target.roi = project->GetROIManager();
    target.renderer = project->GetDVR().lock();
    return target;
}

RoiToolScene* RoiToolLogic::Scene() const
{
    return GetSibling<RoiToolScene>();
}

SB::VR::IControllerPtr RoiToolLogic::OtherController() const
{
    DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    if (devices == nullptr || m_tool == nullptr)
        return nullptr;
    const SB::VR::IControllerPtr own = devices->GetOwnController();
    // The devices' own controller need not be the one this tool is bound to. If it is, the other
    // hand is the devices' other controller; if not, the own controller is itself the other hand.
    return own == m_tool->m_controller ? devices->GetOtherController() : own;
}

RoiToolLogic* RoiToolLogic::OtherHandLogic() const
{
    const SB::VR::IControllerPtr other = OtherController();
    const std::shared_ptr<Toolchain> toolchain = m_tool != nullptr ? m_tool->GetToolchain() : nullptr;
    if (other == nullptr || toolchain == nullptr)
        return nullptr;
    const std::shared_ptr<ToolchainTool> tool = toolchain->GetDeviceTool(other);
    RoiToolLogic* logic = tool != nullptr ? tool->GetComponent<RoiToolLogic>() : nullptr;
    // The lookup by controller can lead back to this very component; null is returned then, so
    // that a hand is not taken for its own partner.
    return logic != this ? logic : nullptr;
}

void RoiToolLogic::Pulse(float strength) const
{
    if (m_tool != nullptr && m_tool->m_controller)
        m_tool->m_controller->Vibrate(strength, 0);
}

// Dereferences m_tool and target.project unchecked, so it needs a Target that Current() filled.
// Without a controller the orientation falls back to identity.
glm::mat4 RoiToolLogic::CubeBrushMatrix(const Target& target) const
{
    Core* core = m_tool->GetCore();
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    glm::mat4 orientation = m_tool->m_controller ? m_tool->m_controller->GetPose() : glm::mat4(1.0f);
    // Overwriting the fourth column removes the controller's position, leaving only its
    // orientation: the stroke carries the brush centre separately.
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 placed = world != nullptr ? world->TransformMatrix(orientation) : orientation;
    return glm::inverse(placed) * target.project->GetTransformation()->GetRotation();
}

MaskStroke RoiToolLogic::MakeStroke(const glm::vec3& position, float radius, uint32_t flags, const glm::mat4& brush,
                                    int brushType)
{
    MaskStroke stroke;
    stroke.positionAndSize = glm::vec4(position, radius);
    stroke.flags = flags;
    stroke.matrix = brush;
    // The record is 84 bytes: 16 for position and size, 4 for the flags and 64 for the matrix,
    // which leaves no field for the brush type. It travels in the matrix's last element instead,
    // so a reader has to take it from there and not treat that element as part of the transform.
    stroke.matrix[3][3] = float(brushType);
    return stroke;
}

// Wraps without ever returning 0, the id that stands for no mask. Forward from 255 gives 256 % 256
// = 0, which becomes 1; with overlapping masks 16 gives 17 % 17 = 0 and also becomes 1. Backward,
// both 1 and 0 go to the top id, 255 or 16.
uint16_t RoiToolLogic::StepMaskId(uint16_t id, bool forward, bool overlapping)
{
    const int count = overlapping ? 16 : 255;
    if (forward)
    {
        const int next = (int(id) + 1) % (count + 1);
        return uint16_t(next == 0 ? 1 : next);
    }
    return uint16_t(id <= 1 ? count : id - 1);
}

int RoiToolLogic::FindNearestPoint(const glm::vec3& position, const std::vector<glm::vec3>& points)
{
    int best = -1;
    float bestDistance = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float distance = glm::distance(position, points[i]);
        // A negative best accepts the first point at whatever distance; after that the strict
        // comparison keeps the earlier of two equally near points.
        if (best < 0 || distance < bestDistance)
        {
            best = int(i);
            bestDistance = distance;
        }
    }
    return best;
}

// --- Shared state ---------------------------------------------------------------------------

void RoiToolLogic::SetMeshesPending()
{
    // The serial is stored beside the flag so that FollowProject can tell later whether the
    // question still belongs to the project in use.
    const Target target = Current();
    s_meshesPending = true;
    s_meshesProject = target.project != nullptr ? GetProjectSerial(target.project) : 0;
}

// Compares serials and keeps no pointer, so it can run after the old project has been destroyed.
// It has to run in every update, including those without a project, where the serial is 0 and
// differs from that of a project whose meshes were pending.
void RoiToolLogic::FollowProject(VoxelProject* project)
{
    const uint64_t serial = project != nullptr ? GetProjectSerial(project) : 0;
    // Meshes started for a project that is gone: its question would act on the next one.
    if (s_meshesPending && s_meshesProject != serial)
    {
        s_meshesPending = false;
        s_meshesProject = 0;
    }
    // The last seen serial is kept per hand, so each hand drops its own holds in its own next
    // update, whichever hand notices the change first.
    if (serial != m_projectSerial)
    {
        m_projectSerial = serial;
        m_drawingBox = m_draggingCorner = m_draggingEdge = m_hoveringHandle = false;
        m_triggerHeld = false;
        // An edit of the project that went is no edit of this one.
        m_maskSaveDue = false;
    }
}

void RoiToolLogic::ResetInteraction()
{
    m_triggerHeld = false;
    m_promptShown = false;
    s_meshesPending = false;
    s_meshesProject = 0;
    RefreshRadialMenu();
    RequestMaskCount(true, false);
}

void RoiToolLogic::RequestMaskCount(bool bothHands, bool skipCount)
{
    const Target target = Current();
    if (target.project == nullptr || target.renderer == nullptr)
        return;
    const bool countable = target.roi->GetLocked() && target.renderer->GetFillCarved() != 0;
    // The count is set either way: with the ROI unlocked, the masks hidden or skipCount given,
    // this switches it off and does not leave the earlier setting in place.
    target.project->GetOctree()->SetCountVolume(countable && !skipCount);
    if (RoiToolScene* scene = Scene())
        scene->RequestReadoutRedraw(countable, bothHands);
}

// --- Input ------------------------------------------------------------------------------------

bool RoiToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr other, int32_t button)
{
    const Target target = Current();
    if (target.project == nullptr)
        return false;
    switch (button)
    {
    case TOUCHPAD:
        if (!s_meshesPending)
            RefreshRadialMenu();
        return false;
    case GRIP:
        if (target.roi->GetMaskEditMode() == 0)
        {
            m_eraseHeld = true;
            Pulse(2.0f);
        }
        return true;
    case TRIGGER:
        return PressTrigger(target, other);
    default:
        return false;
    }
}

// The value left in m_triggerHeld decides whether MaskFrame carries the action on in later frames;
// the press itself only does the first step. An unlocked ROI sends the press to the box code,
// whatever the mask edit mode is.
bool RoiToolLogic::PressTrigger(const Target& target, const SB::VR::IControllerPtr&)
{
    ROIManager& roi = *target.roi;
    if (!roi.GetLocked())
    {
        m_triggerHeld = true;
        return PressBoxTrigger(target);
    }
    switch (roi.GetMaskEditMode())
    {
    case 0:
        m_triggerHeld = true;
        Pulse(1.0f);
        break;
    case 1:
        ProbeSourceMask();
        // Select probes once per press, so no hold is recorded.
        m_triggerHeld = false;
        break;
    case 2:
        // The first press in Merge takes the source and later ones go straight to a target.
        // MaskFrame probes for targets in every frame of the hold, so keeping the first press down
        // also goes on from the source to the masks it sweeps over.
        if (target.renderer != nullptr && target.renderer->GetProbeSourceID() != 0)
            ProbeTargetMask();
        else
            ProbeSourceMask();
        m_triggerHeld = true;
        break;
    case 3:
        ProbeAndClearMask();
        m_triggerHeld = true;
        break;
    case 4:
        m_triggerHeld = true;
        // Dilation is switched on here and off in ReleaseTrigger; MaskFrame has no step for mode
        // 4, so nothing in this class repeats it while the trigger is held.
        target.project->DilateMasks(true);
        break;
    default:
        break;
    }
    return true;
}

bool RoiToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    const Target target = Current();
    if (target.project == nullptr)
        return false;
    if (button == GRIP)
    {
        // The highlight is removed before the flags are cleared, because m_hoveringHandle is what
        // tells that one was set.
        if (m_hoveringHandle)
        {
            target.roi->HighlightCorner(-1);
            target.roi->HighlightEdge(-1);
        }
        m_draggingEdge = m_hoveringHandle = m_draggingCorner = m_drawingBox = false;
        if (target.roi->GetMaskEditMode() == 0)
            m_eraseHeld = false;
        return true;
    }
    if (button == TRIGGER)
        return ReleaseTrigger(target);
    return false;
}

// The hold ends first, in both phases, so the next MaskFrame adds no further stroke or probe.
// Histogram and colocalisation are then refreshed, also when only the box has changed.
bool RoiToolLogic::ReleaseTrigger(const Target& target)
{
    m_triggerHeld = false;
    target.project->CreateHistogram();
    target.project->CalculateColoc();
    ROIManager& roi = *target.roi;
    if (!roi.GetLocked())
        return ReleaseBoxTrigger(target);
    Pulse(1.0f);
    const int mode = roi.GetMaskEditMode();
    // Selecting a mask changes no voxels, so mode 1 skips the count and only asks for the read-out
    // to be redrawn.
    RequestMaskCount(true, mode == 1);
    // Dilation stores the dense raster at once and then switches itself off; it returns before the
    // deferred save that painting, merging and deleting use.
    if (mode == 4)
    {
        roi.SaveRoiMask(false);
        target.project->DilateMasks(false);
        return true;
    }
    if (mode >= 1 && mode <= 3 && target.renderer != nullptr)
    {
        const uint16_t id = target.renderer->GetProbeSourceID();
        // A probe that found a mask makes it the current one: with mask 3 current and source 7,
        // the id becomes 7 and the menus are marked for redrawing. Source 0 means no mask was
        // found, and the current id stays.
        if (id != 0 && id != roi.GetMaskID())
        {
            target.project->SetMaskID(id, false);
            roi.SetAreMenusDirty(true, true);
        }
    }
    // The stroke or probe of this frame is applied when the renderer next draws: the mask is
    // stored in the next update, so that it holds the release frame's edit too.
    if (mode == 0 || mode == 2 || mode == 3)
        m_maskSaveDue = true;
    return true;
}

void RoiToolLogic::SaveEditedMask(const Target& target)
{
    // Cleared before storing, so one release leads to one save.
    m_maskSaveDue = false;
    if (MaskBlockMode(target.renderer))
        target.project->GetOctree()->SaveUpdatedMaskBlocks();
    else
        target.roi->SaveRoiMask(false);
}

// --- Mask mode --------------------------------------------------------------------------------

void RoiToolLogic::Update(float)
{
    const Target target = Current();
    // Must come before the save further down: it clears m_maskSaveDue on a change of project,
    // without which an edit made in the old project would trigger a store in the new one.
    FollowProject(target.project);
    RoiToolScene* scene = Scene();
    if (target.project == nullptr)
    {
        if (scene != nullptr)
            scene->SetBodyHighlight(false);
        // This branch returns before any other step runs, so the two prompt views have to be
        // hidden here or they would stay up with no project behind them.
        if (m_promptShown)
        {
            m_promptShown = false;
            Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
            if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
            {
                display->SetViewVisible(PROMPT_LABEL_VIEW, false);
                display->SetViewVisible(PROMPT_VIEW, false);
            }
        }
        m_triggerHeld = false;
        return;
    }
    // The release frame's stroke or probe may wait in the renderer beyond one pass (the first
    // pass after the mask's size changed only allocates it; a frame may draw no volume): the
    // dense mask is stored once nothing waits, or the stroke would be missing from the store.
    const bool editWaiting = target.renderer != nullptr && !MaskBlockMode(target.renderer) &&
                             (target.renderer->IsMaskComputePending() || target.renderer->IsProbePending() ||
                              target.renderer->HasQueuedMaskOperations());
    // While something is waiting the flag simply stays set, and the test is repeated in each
    // following update until the save can run.
    if (m_maskSaveDue && !editWaiting)
        SaveEditedMask(target);
    bool busy = false;
    SurfacesStep(target, busy);
    if (scene != nullptr)
        scene->SetBodyHighlight(busy && s_meshesPending);
    // No null test is needed for m_tool from here on: Current() finds a project only through it.
    m_tool->m_labelState = target.roi->GetLocked() ? 1 : 0;
    // A shown prompt takes a locked ROI out of MaskFrame, so a trigger still held does not go on
    // painting or probing while the question is open.
    if (target.roi->GetLocked() && !m_promptShown)
        MaskFrame(target);
    else
        BoxFrame(target);
}

// Order matters within the frame: the colour is set anew, a held trigger acts and may dim it, and
// only then is the brush or marker drawn.
void RoiToolLogic::MaskFrame(const Target& target)
{
    if (!m_tool->m_controller)
        return;
    const glm::vec3 tip = GetPointerPosition(m_tool->m_controller);
    ROIManager& roi = *target.roi;
    if (m_eraseHeld)
        m_brushColour = glm::vec4(255.0f);
    else
        m_brushColour = glm::vec4(GetComponentColor(PaletteIndex(roi.GetMaskID())), 255.0f);
    const int mode = roi.GetMaskEditMode();
    if (m_triggerHeld)
    {
        if (mode == 0)
        {
            PaintStep(target, tip);
            // Dims the brush while it paints. White 255 becomes 191.25, drawn as 191 after the
            // integer conversion in DrawBrush, and alpha drops with it. The colour is assigned
            // again every frame, so the dimming does not build up.
            m_brushColour *= 0.75f;
        }
        else if (mode == 2)
            ProbeTargetMask();
        else if (mode == 3)
            ProbeAndClearMask();
    }
    // ResetNeedRunCountShader stands last in the condition so that it is not called at all while
    // there is no renderer or the masks are hidden.
    if (target.renderer != nullptr && target.renderer->GetFillCarved() != 0 && roi.ResetNeedRunCountShader())
    {
        target.project->GetOctree()->SetCountVolume(true);
        if (RoiToolScene* scene = Scene())
            scene->RequestReadoutRedraw(true, true);
    }
    if (mode == 0)
    {
        DrawBrush(target, tip);
        return;
    }
    GeometryRenderer* renderer = m_tool->GetCore() != nullptr ? m_tool->GetCore()->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    glm::ivec4 colour(0);
    switch (mode)
    {
    case 1:
        colour = glm::ivec4(200, 200, 200, 255);
        break;
    case 2:
    {
        // The marker shows what the next Merge press will do: bright yellow (255) when a source is
        // set and a target will be probed, dark yellow (51) when the press will pick the source.
        const int c = target.renderer != nullptr && target.renderer->GetProbeSourceID() != 0 ? 255 : 51;
        colour = glm::ivec4(c, c, 0, 255);
        break;
    }
    case 3:
        colour = glm::ivec4(255, 0, 0, 255);
        break;
    // Dilate and any mode without a case of its own get the blue marker.
    default:
        colour = glm::ivec4(0, 0, 255, 255);
        break;
    }
    renderer->AddVertex(tip, PROBE_RADIUS, colour.r, colour.g, colour.b, colour.a);
    renderer->EndSWCSpheres();
}

// Works out the stroke once in project space and uses the same position, radius and matrix for the
// local renderer and for the peers, so both describe the same brush. Runs once per frame while the
// trigger is held.
void RoiToolLogic::PaintStep(const Target& target, const glm::vec3& tip)
{
    const glm::vec3 position = SceneToProject(*target.project, tip);
    const float radius = SceneLengthToProject(*target.project, m_brushRadius);
    // Any configured value other than 1 falls back to 0, the sphere; DrawBrush makes the same
    // distinction, so the brush shown matches the one applied.
    const int type = ConfigManager::GetIntVariable("ROIBrushType") == 1 ? 1 : 0;
    const bool suspended = MaskBlockMode(target.renderer);
    const glm::mat4 brush = CubeBrushMatrix(target);
    if (target.renderer != nullptr)
    {
        if (type == 1)
            target.renderer->SetCubeRotation(brush);
        target.renderer->PaintMask(position, radius, m_eraseHeld, type);
    }
    if (suspended)
        target.project->GetOctree()->ResetMaskRasterUpdated(false);
    Core* core = m_tool->GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    // Without an active session the stroke stays local and no record is built.
    if (client == nullptr || !client->IsActiveState())
        return;
    // The flags are added on top of the mask id, which works like setting bits as long as the id
    // stays below 256. Erasing with mask 5 gives 5 + 512 = 517, and with eraseCurrentMask also on
    // 5 + 256 + 512 = 773.
    uint32_t flags = target.roi->GetMaskID();
    if (ConfigManager::GetBoolVariable("eraseCurrentMask"))
        flags += STROKE_ERASE_CURRENT;
    if (m_eraseHeld)
        flags += STROKE_ERASE;
    if (ConfigManager::GetBoolVariable("maskBlank"))
        flags += STROKE_BLANK;
    client->UpdateRoiMask(MakeStroke(position, radius, flags, brush, type));
}

void RoiToolLogic::DrawBrush(const Target& target, const glm::vec3& tip)
{
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    const glm::ivec4 colour(m_brushColour);
    if (ConfigManager::GetIntVariable("ROIBrushType") != 1)
    {
        renderer->AddVertex(tip, m_brushRadius, colour.r, colour.g, colour.b, colour.a);
        renderer->EndSWCSpheres();
        return;
    }
    // The cube's rotation is passed on in every frame, not only while painting, so the renderer
    // follows the hand before the trigger is pulled.
    if (target.renderer != nullptr)
        target.renderer->SetCubeRotation(CubeBrushMatrix(target));
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 pose = m_tool->m_controller->GetPose();
    const glm::vec3 position = m_tool->m_controller->GetPosition();
    const float r = m_brushRadius;
    // Places a cube corner in the controller's frame, 0.07 along its negative z axis. With the
    // default radius 0.02, corner (-1, 1, -1) is local (-0.02, 0.02, -0.09). The pose is applied
    // with w = 0, so it only rotates; the controller's position is added by hand and would count
    // twice with w = 1.
    auto corner = [&](int sx, int sy, int sz)
    {
        const glm::vec3 local(float(sx) * r, float(sy) * r, float(sz) * r - 0.07f);
        const glm::vec3 placed = position + glm::vec3(pose * glm::vec4(local, 0.0f));
        return world != nullptr ? world->TransformPoint(placed) : placed;
    };
    // Three strips that together cover the cube's six faces.
    static const int order[18][3] = {{-1, 1, -1},  {1, 1, -1},  {-1, 1, 1},  {1, -1, -1},  {-1, -1, -1}, {1, -1, 1},
                                     {1, 1, -1},   {1, -1, -1}, {1, 1, 1},   {-1, -1, -1}, {-1, 1, -1},  {-1, -1, 1},
                                     {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, -1, 1},   {-1, -1, 1},  {1, 1, 1}};
    // Each run of three entries names three corners of one face: y = 1, y = -1, x = 1, x = -1, z =
    // -1, then z = 1. The order of the table must be kept, or a run would mix corners of different
    // faces.
    for (const auto& s : order)
        renderer->AddVertex(corner(s[0], s[1], s[2]), r, colour.r, colour.g, colour.b, colour.a);
    renderer->EndBillboardsAlpha();
}

// The callers pass type 0 to pick a source, 1 for a merge target and 2 to clear a mask. The probe
// radius equals that of the marker drawn in MaskFrame, so the ball the user sees is the region
// probed.
void RoiToolLogic::ProbeAt(const Target& target, int type)
{
    if (!m_tool->m_controller || target.renderer == nullptr)
        return;
    const glm::vec3 tip = GetPointerPosition(m_tool->m_controller);
    target.renderer->ProbeMask(SceneToProject(*target.project, tip),
                               SceneLengthToProject(*target.project, PROBE_RADIUS), type);
    if (MaskBlockMode(target.renderer))
        target.project->GetOctree()->ResetMaskRasterUpdated(false);
}

void RoiToolLogic::ProbeSourceMask()
{
    const Target target = Current();
    // The probes are public and can be called without a trigger press, so each repeats the checks
    // for a project and a locked ROI, and each refuses to run while meshes are pending.
    if (s_meshesPending || target.project == nullptr || !target.roi->GetLocked())
        return;
    ProbeAt(target, 0);
}

void RoiToolLogic::ProbeTargetMask()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr || !target.roi->GetLocked() || target.renderer == nullptr)
        return;
    // The pair is read and pushed before the probe is requested, so the undo entry holds the ids
    // as they stood before this probe.
    const glm::ivec2 pair = target.renderer->GetMaskIDPair();
    target.roi->PushUndoIdPair(glm::uvec2(pair));
    ProbeAt(target, 1);
}

void RoiToolLogic::ProbeAndClearMask()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr || !target.roi->GetLocked() || target.renderer == nullptr)
        return;
    // The second id is 0 because a delete has no target mask; UndoMaskEdit hands such a pair to
    // the renderer in the same way as that of a merge.
    target.roi->PushUndoIdPair(glm::uvec2(uint32_t(target.renderer->GetMaskIDPair().x), 0u));
    ProbeAt(target, 2);
}

void RoiToolLogic::UndoMaskEdit()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr || !target.roi->GetLocked())
        return;
    const glm::uvec2 pair = target.roi->PopUndoIdPair();
    // A first id of 0 means there is nothing to undo, so neither the relabelling nor the recount
    // is started.
    if (pair.x == 0)
        return;
    if (target.renderer != nullptr)
        target.renderer->SetRelabelPair(int32_t(pair.x), int32_t(pair.y));
    // Relabelling changes how many voxels each mask holds, so the count, the histogram and the
    // colocalisation are all requested again.
    target.project->GetOctree()->SetCountVolume(true);
    target.project->CreateHistogram();
    target.project->CalculateColoc();
}

void RoiToolLogic::ResetMergePair()
{
    const Target target = Current();
    if (s_meshesPending || target.project == nullptr || !target.roi->GetLocked() || target.renderer == nullptr)
        return;
    target.renderer->ClearMaskIDPair();
}

void RoiToolLogic::CycleMaskVisibility()
{
    const Target target = Current();
    if (target.project == nullptr || target.renderer == nullptr)
        return;
    // Steps 0, 1, 2 and back to 0. The new value has to be set before the menu and the count are
    // refreshed, since both read it back from the renderer.
    const int32_t visibility = (target.renderer->GetFillCarved() + 1) % 3;
    target.renderer->SetFillCarved(visibility);
    RefreshRadialMenu();
    RequestMaskCount(true, false);
    Core* core = m_tool->GetCore();
    if (MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr)
        client->UpdateShowHideMasks(visibility);
}

void RoiToolLogic::StepMask(bool forward, bool overlapping)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const Target target = Current();
    if (target.project == nullptr)
        return;
    // A project was found, so core is not null here. The attached project is asked for only when
    // the core reports a bound one.
    VoxelProject* attached = core->HasBoundProject() ? core->GetAttachedProject() : nullptr;
    // If the attached project is the current one it is replaced by null and skipped, or the id
    // would advance twice. Each project steps from its own id: 3 and 7 become 4 and 8.
    for (VoxelProject* project : {target.project, attached != target.project ? attached : nullptr})
    {
        if (project == nullptr || project->GetROIManager() == nullptr)
            continue;
        ROIManager& roi = *project->GetROIManager();
        project->SetMaskID(StepMaskId(roi.GetMaskID(), forward, overlapping), false);
        roi.SetAreMenusDirty(true, true);
    }
}

void RoiToolLogic::NextMask()
{
    // Without a project the renderer is null too, so overlapping is false and StepMask returns
    // without doing anything.
    const Target target = Current();
    StepMask(true, target.renderer != nullptr && target.renderer->GetOverlappingMasks());
}

void RoiToolLogic::PreviousMask()
{
    const Target target = Current();
    StepMask(false, target.renderer != nullptr && target.renderer->GetOverlappingMasks());
}

void RoiToolLogic::LimitDilationToCurrentVolume()
{
    const Target target = Current();
    // The argument is the id of the mask that sets the limit, not a number of voxels;
    // ResetDilationLimit passes 0, which is no mask's id.
    if (target.renderer != nullptr)
        target.renderer->SetDilationCountLimit(target.roi->GetMaskID());
}

void RoiToolLogic::ResetDilationLimit()
{
    const Target target = Current();
    if (target.renderer != nullptr)
        target.renderer->SetDilationCountLimit(0);
}

// --- Radial menu --------------------------------------------------------------------------

void RoiToolLogic::RefreshRadialMenu()
{
    const Target target = Current();
    // The Fill methods dereference the radial menu without a test, so they must be reached through
    // this check.
    if (target.project == nullptr || GetSibling<RadialMenuComponent>() == nullptr)
        return;
    if (target.roi->GetLocked())
        FillMaskModeMenu(target);
    else
        FillBoxModeMenu(target);
}

namespace
{

using IconTexture = std::shared_ptr<SB::Texture>;

// Icon, callback and label are replaced together, so a section cannot keep the action of an
// earlier mode under a new label.
void SetSection(RadialMenuComponent& radial, int32_t section, const IconTexture& icon,
                RadialMenuComponent::Callback callback, const std::string& label)
{
    radial.SetButtonIcon(section, icon);
    radial.SetButtonCallback(section, RadialMenuComponent::ON_SELECT, std::move(callback));
    radial.SetButtonLabel(section, label);
}

void ClearSection(RadialMenuComponent& radial, int32_t section)
{
    SetSection(radial, section, nullptr, nullptr, "");
}

} // namespace

void RoiToolLogic::FillMaskModeMenu(const Target& target)
{
    RadialMenuComponent& radial = *GetSibling<RadialMenuComponent>();
    // Without a renderer the menu is filled as if the visibility were 1, and a value outside 0 to
    // 2 gets the label for 1 as well.
    const int32_t visibility = target.renderer != nullptr ? target.renderer->GetFillCarved() : 1;
    const bool overlapping = target.renderer != nullptr && target.renderer->GetOverlappingMasks();
    const bool suspended = MaskBlockMode(target.renderer);
    // A label names what the press will do, not the present state: at 0 it reads Show Masks and
    // CycleMaskVisibility moves to 1, at 1 Hide Unmasked leads to 2, and at 2 Hide Masks leads
    // back to 0.
    static const char* const visibilityLabels[3] = {"Show Masks", "Hide Unmasked", "Hide Masks"};
    SetSection(
        radial, RadialMenuComponent::SECTION_UP, visibility == 0 ? m_showIcon : m_hideIcon,
        [this] { CycleMaskVisibility(); }, visibilityLabels[visibility >= 0 && visibility < 3 ? visibility : 1]);
    ClearSection(radial, RadialMenuComponent::SECTION_DOWN);
    const int32_t left = RadialMenuComponent::SECTION_LEFT;
    const int32_t right = RadialMenuComponent::SECTION_RIGHT;
    switch (target.roi->GetMaskEditMode())
    {
    case 0:
    case 1:
        // The callbacks capture this and no Target, so they look up the project when chosen. The
        // overlapping flag is copied when the menu is filled, so the menu has to be rebuilt after
        // that setting changes for the id range to follow.
        SetSection(
            radial, right, m_nextIcon, [this, overlapping] { StepMask(true, overlapping); }, "Next Mask");
        SetSection(
            radial, left, m_previousIcon, [this, overlapping] { StepMask(false, overlapping); }, "Previous Mask");
        break;
    case 2:
    case 3:
        if (target.roi->GetMaskEditMode() == 2)
            SetSection(
                radial, left, m_resetIcon, [this] { ResetMergePair(); }, "Rest Mask ID");
        else
            ClearSection(radial, left);
        // Undo works through the renderer's relabel pair, while in mask-block mode the masks live
        // in the octree's blocks, so the section is left empty there.
        if (suspended)
            ClearSection(radial, right);
        else
            SetSection(
                radial, right, m_previousIcon, [this] { UndoMaskEdit(); }, "Undo");
        break;
    case 4:
        SetSection(
            radial, left, m_checkIcon, [this] { LimitDilationToCurrentVolume(); }, "Limit to Current Volume Size");
        SetSection(
            radial, right, m_resetIcon, [this] { ResetDilationLimit(); }, "Reset Limit");
        break;
    // For any other mode the left and right sections keep what they held before.
    default:
        break;
    }
}

void RoiToolLogic::FillBoxModeMenu(const Target& target)
{
    RadialMenuComponent& radial = *GetSibling<RadialMenuComponent>();
    Core* core = m_tool->GetCore();
    // Sections are emptied before the early returns below, so a menu that ends there shows nothing
    // left over from mask mode.
    ClearSection(radial, RadialMenuComponent::SECTION_UP);
    ClearSection(radial, RadialMenuComponent::SECTION_DOWN);
    if (target.roi->GetIsRoiDrawn())
    {
        SetSection(
            radial, RadialMenuComponent::SECTION_RIGHT, m_checkIcon, [this] { SaveRoi(); }, "Save ROI");
        SetSection(
            radial, RadialMenuComponent::SECTION_LEFT, m_discardIcon, [this] { DiscardRoi(); }, "Discard ROI");
        if (MaskBlockMode(target.renderer))
            ClearSection(radial, RadialMenuComponent::SECTION_DOWN);
        else
            SetSection(
                radial, RadialMenuComponent::SECTION_DOWN, m_checkIcon, [this] { SaveRoiForOverlappingMasks(); },
                "Save ROI for Overlapping Masks");
        return;
    }
    ClearSection(radial, RadialMenuComponent::SECTION_LEFT);
    ClearSection(radial, RadialMenuComponent::SECTION_RIGHT);
    // The three whole-volume options are offered only while no project is attached and no
    // multiplayer session is active; otherwise the menu stays empty until a box has been drawn.
    if (core == nullptr || core->HasAttachedProject())
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client != nullptr && client->IsActiveState())
        return;
    SetSection(
        radial, RadialMenuComponent::SECTION_UP, m_checkIcon, [this] { ForceMaximumDepth(); },
        "Force Rendering at Maximum Depth");
    SetSection(
        radial, RadialMenuComponent::SECTION_DOWN, m_checkIcon, [this] { ForceHighestResolution(); },
        "Force Rendering and Masking at Highest Resolution");
    SetSection(
        radial, RadialMenuComponent::SECTION_RIGHT, m_checkIcon, [this] { MaskBlockRenderingOnly(); },
        "Mask Block Rendering Only Mode");
}
