/*
 * Measures distances along a chain of points and angles between three points, and edits, deletes
 * or hides the results. Update asks the project's manager which stored anchor is nearest the
 * pointer; a trigger press turns that record into an edit, or starts a drag of the scale bar, and
 * the release ends it, deletes a measurement or adds a point. Unfinished points stay here, in
 * project coordinates, until the manager stores them. Once an edit, a deletion or a finish has
 * used up a press, m_pressUsed keeps its release from adding a point. Hand index 1 is right, 0
 * left.
 */
#include "toolchain/components/measuringtool/measuringtoollogic.h"

#include <cstdio>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustate.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr int32_t SELECT = 2;
const glm::ivec4 GREEN(0, 240, 15, 255);
const glm::ivec4 RED(255, 0, 0, 255);
constexpr float POINT_SIZE = 0.003f;
constexpr float DASH = 0.02f;
constexpr float MEASURE_LINE_WIDTH = 0.001f;
// The scale bar's corner takes the pointer within this share of the bar's length.
constexpr float SCALE_BAR_REACH = 0.2f;

// Project to scene coordinates. Needs a project with a transformation, which CurrentProject
// guarantees.
glm::vec3 ToScene(VoxelProject& project, const glm::vec3& local)
{
    return glm::vec3(project.GetTransformation()->GetTransform() * glm::vec4(local, 1.0f));
}

// A point is kept when it lies on the kept side of every cut plane (a point on a plane is
// kept).
bool WithinCutPlanes(VoxelProject& project, const glm::vec3& p)
{
    for (const glm::vec4& plane : project.GetOctree()->GetCutPlaneList())
    {
        // The offset w counts in lengths of the normal, so it is multiplied by the normal's
        // squared length and the normal need not be a unit vector. For the plane (0, 0, 2, -1.5)
        // the squared length is 4 and the test is 2z - 6 < 0: a point at z = 2 is rejected, one at
        // z = 3 is kept.
        const float squared = plane.x * plane.x + plane.y * plane.y + plane.z * plane.z;
        if (plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w * squared < 0.0f)
            return false;
    }
    return true;
}

bool Capturing(Core* core)
{
    const KeyFrameManager* frames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    return frames != nullptr && frames->GetIsCapturing();
}

} // namespace

MeasuringToolLogic::MeasuringToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

MeasuringToolLogic::~MeasuringToolLogic() = default;

// Returns a project only when it has both a transformation and a measuring manager. Callers
// therefore test this one result and then use both, and also m_tool and its Core, without further
// checks.
VoxelProject* MeasuringToolLogic::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr && project->GetTransformation() != nullptr &&
                   project->GetMeasuringToolManager() != nullptr
               ? project
               : nullptr;
}

MeasuringToolManager* MeasuringToolLogic::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetMeasuringToolManager() : nullptr;
}

MeasuringToolScene* MeasuringToolLogic::Scene() const
{
    return GetSibling<MeasuringToolScene>();
}

bool MeasuringToolLogic::Right() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

void MeasuringToolLogic::Pulse(const SB::VR::IControllerPtr& controller) const
{
    if (controller)
        controller->Vibrate(PULSE, 0);
}

// Clears the unfinished distance chain only. The count of angle points is separate, and callers
// that want it gone reset it themselves. The count, the points and the segment lengths must be
// cleared together because they are indexed alike.
void MeasuringToolLogic::DropPending()
{
    m_pointCount = 0;
    m_completedLength = 0.0f;
    m_points.clear();
    m_segmentLengths.clear();
}

void MeasuringToolLogic::Configure(const pugi::xml_node&)
{
    DropPending();
    m_anglePointCount = 0;
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_rulerIcon = textures.GetTexture("Measure_Ruler.pvr", false);
    m_angleIcon = textures.GetTexture("Measure_Angle.pvr", false);
    m_checkIcon = textures.GetTexture("checkMark.pvr", false);
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    radial->SetButtonLabel(4, "Cancel");
    radial->SetButtonIcon(0, m_hideIcon);
    radial->SetButtonCallback(0, SELECT, [this] { ToggleMeasurementsVisible(); });
    radial->SetButtonLabel(0, "Hide Measurements");
    // Kept as a member because the trigger release calls it too, when a measurement is to end at
    // its second point.
    m_finish = [this] { FinishMeasurement(); };
    radial->SetButtonIcon(3, m_checkIcon);
    radial->SetButtonCallback(3, SELECT, m_finish);
    radial->SetButtonLabel(3, "Finish Measurement");
    radial->SetButtonIcon(2, m_angleIcon);
    radial->SetButtonCallback(2, SELECT, [this] { ToggleAngleMode(); });
    radial->SetButtonLabel(2, "Angle Mode");
}

// Guards the indices in m_edited before they are used on the manager's lists. The hand's record
// must still equal the one taken at the press, and the measurement must still be there, since it
// can be removed while the trigger is held. Kind 1 is a distance with an anchor index, kind 2 an
// angle with a point from 1 to 3.
bool MeasuringToolLogic::EditedPointExists(const MeasuringToolManager& manager) const
{
    const MeasuringToolManager::PendingAnchor& record = manager.GetPendingAnchor(Right() ? 1 : 0);
    if (record.kind != m_edited.kind || record.measurement != m_edited.measurement ||
        record.anchor != m_edited.anchor || record.point != m_edited.point || m_edited.measurement < 0)
        return false;
    if (m_edited.kind == 1)
    {
        const auto& lists = manager.GetDistanceMeasurements();
        return size_t(m_edited.measurement) < lists.size() && m_edited.anchor >= 0 &&
               size_t(m_edited.anchor) < lists[size_t(m_edited.measurement)].size();
    }
    return m_edited.kind == 2 && size_t(m_edited.measurement) < manager.GetAngleMeasurements().size() &&
           m_edited.point >= 1 && m_edited.point <= 3;
}

// Writes straight into the manager's stored measurement, so the change shows at once and is saved
// only by EndEdit. Call it only after EditedPointExists has returned true, as the indices are not
// checked here.
void MeasuringToolLogic::MoveEditedPoint(MeasuringToolManager& manager, const glm::vec3& p)
{
    MeasuringToolScene* scene = Scene();
    if (m_edited.kind == 1)
    {
        MeasuringToolManager::Measurement& measurement = manager.GetDistanceMeasurements()[size_t(m_edited.measurement)];
        measurement[size_t(m_edited.anchor)].position = p;
        // Moving one anchor changes the segments on both sides and the totals after it, so the
        // whole chain is worked out again. With anchors at 0, 3 and 7 on one axis, moving the
        // middle one to 5 gives segments 0, 5, 2 and totals 0, 5, 7. The first position is read
        // after the move, so the first segment is 0 even when the first anchor is the one moved.
        glm::vec3 previous = measurement.front().position;
        float sum = 0.0f;
        for (MeasuringToolManager::Anchor& anchor : measurement)
        {
            anchor.segmentLength = glm::distance(anchor.position, previous);
            sum += anchor.segmentLength;
            anchor.totalLength = sum;
            previous = anchor.position;
        }
        if (scene != nullptr)
        {
            scene->SetTotalLength(measurement[size_t(m_edited.anchor)].totalLength);
            scene->SetLocalLength(measurement[size_t(m_edited.anchor)].segmentLength);
        }
        return;
    }
    MeasuringToolManager::AngleAnchor& angle = manager.GetAngleMeasurements()[size_t(m_edited.measurement)];
    // Point 1 is the corner of the angle, 2 and 3 are the ends of its arms; the corner goes in as
    // the middle argument of ComputeAngle.
    glm::vec3& moved = m_edited.point == 1 ? angle.position : m_edited.point == 2 ? angle.ref1 : angle.ref2;
    moved = p;
    angle.angle = MeasuringToolManager::ComputeAngle(angle.ref1, angle.position, angle.ref2);
    if (scene != nullptr)
        scene->SetAngle(angle.angle);
}

// Ends an edit from either place: the trigger's release, or Update when the edited point has
// disappeared. In the second case the trigger may still be down, and m_pressUsed keeps the coming
// release from adding a point.
void MeasuringToolLogic::EndEdit(MeasuringToolManager& manager)
{
    m_editing = false;
    m_edited = MeasuringToolManager::PendingAnchor();
    m_pressUsed = true;
    manager.SaveAllMeasurements();
    // Undoes the false set by the press that began the edit; each way out of an edit has to do
    // this.
    manager.SetApplyWorldState(true);
    StoreWorldStateKeyFrame(m_tool->GetCore());
    if (MeasuringToolScene* scene = Scene())
    {
        scene->SetAngleMode(manager.IsAngleMode());
        scene->SetAngle(0.0f);
        scene->SetLocalLength(0.0f);
        scene->SetTotalLength(0.0f);
    }
}

void MeasuringToolLogic::Update(float)
{
    VoxelProject* project = CurrentProject();
    // Without a usable project, the unfinished points and the edit would refer to coordinates and
    // indices of a project that is no longer current, so all of them are dropped.
    if (project == nullptr)
    {
        DropPending();
        m_anglePointCount = 0;
        m_editing = false;
        m_edited = MeasuringToolManager::PendingAnchor();
        return;
    }
    MeasuringToolManager& manager = *project->GetMeasuringToolManager();
    Core* core = m_tool->GetCore();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    const glm::vec3 p = GetPointerPositionInProject(controller);
    const glm::vec3 w = ToScene(*project, p);
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const bool grip = ControllerButtonPressed(controller, GRIP);
    const bool capturing = Capturing(core);
    // The scale bar flag read here was set at the end of the previous call. While it is set,
    // during a capture or during an edit, the green point is not drawn and no new anchor is looked
    // up.
    const bool free = !manager.IsScaleBarSelected() && !capturing && !m_editing;

    if (renderer != nullptr)
    {
        if (grip)
            DrawCrosshair(*renderer, sync, w, 0.01f, 0.001f, RED);
        else if (free)
        {
            renderer->AddVertex(w, POINT_SIZE, GREEN.r, GREEN.g, GREEN.b, GREEN.a);
            if (sync != nullptr)
                sync->EndPoints();
            renderer->EndPoints();
        }
    }
    // Stores the nearest anchor in the manager as this hand's record, which the next trigger press
    // picks up. The lookup rests during an edit, so the record stays the one that
    // EditedPointExists compares with.
    if (free)
        manager.GetNearestAnchor(w, project, Right() ? 1 : 0);

    if (m_editing)
    {
        // The check has to come before the move, which uses the indices. With the grip held the
        // point stays where it is, since a trigger release would now delete the measurement.
        if (!EditedPointExists(manager))
            EndEdit(manager);
        else if (!grip)
            MoveEditedPoint(manager, p);
    }
    if (!m_editing && renderer != nullptr)
        DrawPending(*project, manager, p);

    const glm::vec3 again = GetPointerPositionInProject(controller);
    // The reach grows with the bar: a length of 10 gives a reach of 2 project units around its
    // corner. During an edit the bar cannot be selected, so dragging a point across the corner
    // does not pick it up.
    manager.SetScaleBarSelected(glm::distance(again, manager.GetScaleBarPosition()) <
                                    SCALE_BAR_REACH * manager.GetScaleBarLength() &&
                                !m_editing);
    if (m_draggingScaleBar)
        manager.SetScaleBarPosition(again);
}

// Draws the unfinished measurement with the pointer as its next point. Needs a renderer, which
// Update checks before calling. Lines are drawn in scene coordinates, while lengths and angles are
// taken from project coordinates and so do not change with the project's scale.
void MeasuringToolLogic::DrawPending(VoxelProject& project, MeasuringToolManager& manager, const glm::vec3& p)
{
    Core* core = m_tool->GetCore();
    GeometryRenderer& renderer = *core->GetGeometryRenderer();
    const glm::vec3 w = ToScene(project, p);
    MeasuringToolScene* scene = Scene();
    if (!manager.IsAngleMode() && m_pointCount > 0)
    {
        const glm::vec3 last = ToScene(project, m_points.back());
        renderer.DrawDashedLine(nullptr, last, w, DASH, MEASURE_LINE_WIDTH, GREEN);
        renderer.AddVertex(last, POINT_SIZE, GREEN.r, GREEN.g, GREEN.b, GREEN.a);
        renderer.EndPoints();
        // Walks back over the placed segments. With three points it draws 1 to 2, then 0 to 1;
        // with a single point it does not run.
        for (int32_t i = m_pointCount - 2; i >= 0; --i)
        {
            const glm::vec3 from = ToScene(project, m_points[size_t(i)]);
            renderer.DrawDashedLine(nullptr, from, ToScene(project, m_points[size_t(i) + 1]), DASH, MEASURE_LINE_WIDTH,
                                    GREEN);
            renderer.AddVertex(from, POINT_SIZE, GREEN.r, GREEN.g, GREEN.b, GREEN.a);
            renderer.EndPoints();
        }
        const float local = glm::distance(p, m_points.back());
        if (scene != nullptr)
        {
            scene->SetLocalLength(local);
            // The total includes the segment still being drawn: 5 already placed and a pointer 2
            // away from the last point show 7.
            scene->SetTotalLength(local + m_completedLength);
        }
    }
    if (!manager.IsAngleMode() || m_anglePointCount <= 0)
        return;
    const glm::vec3 first = ToScene(project, m_angleFirst);
    const glm::vec3 second = ToScene(project, m_angleSecond);
    // After one point the line runs from it to the pointer. After two it starts at the second
    // point, the corner, and the first arm is added below.
    renderer.DrawDashedLine(nullptr, m_anglePointCount == 1 ? first : second, w, DASH, MEASURE_LINE_WIDTH, GREEN);
    if (m_anglePointCount != 2)
        return;
    renderer.DrawDashedLine(nullptr, first, second, DASH, MEASURE_LINE_WIDTH, GREEN);
    const float angle = MeasuringToolManager::ComputeAngle(m_angleFirst, m_angleSecond, p);
    if (scene != nullptr)
        scene->SetAngle(angle);
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (labels == nullptr)
        return;
    char text[64];
    // The two escaped bytes are the degree sign in UTF-8; an angle of 45 reads 45.00 followed by
    // that sign.
    std::snprintf(text, sizeof(text), "%.2f\xC2\xB0", double(angle));
    const SB::TexturePtr label = labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                                  TextEngine::GetInstance().GetFontStyle("ScaleBar"),
                                                  glm::ivec2(49, 15), true);
    renderer.AddVertex(second + glm::vec3(0.0f, 0.0f, -0.01f), 0.0012f * 15.0f, 0, 0, 0, 255);
    renderer.SetTexture(label, glm::ivec2(49, 15), glm::ivec2(24, 7));
    renderer.EndBillboards();
}

bool MeasuringToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    MeasuringToolManager* manager = Manager();
    if (manager == nullptr || button != TRIGGER)
        return false;
    // Each press starts unused. Whatever uses it up before or during the release sets the flag.
    m_pressUsed = false;
    m_triggerHeld = true;
    manager->SetVisible(true);
    // The scale bar comes before any anchor, so a press at its corner drags the bar even when an
    // anchor lies close by.
    if (manager->IsScaleBarSelected())
    {
        m_draggingScaleBar = true;
        Pulse(controller);
        return true;
    }
    const MeasuringToolManager::PendingAnchor hovered = manager->GetPendingAnchor(Right() ? 1 : 0);
    // Has to be set before the check, as EditedPointExists compares m_edited with the manager's
    // record. If nothing is there to edit it is reset, and the release then places a point.
    m_edited = hovered;
    if (hovered.kind == 0 || !EditedPointExists(*manager))
    {
        m_edited = MeasuringToolManager::PendingAnchor();
        return true;
    }
    // Starting an edit gives up the unfinished measurement, whether distance or angle.
    DropPending();
    m_anglePointCount = 0;
    m_editing = true;
    manager->SetApplyWorldState(false);
    Pulse(controller);
    if (MeasuringToolScene* scene = Scene())
    {
        if (hovered.kind == 1)
        {
            const MeasuringToolManager::Anchor& anchor =
                manager->GetDistanceMeasurements()[size_t(hovered.measurement)][size_t(hovered.anchor)];
            scene->SetAngleMode(false);
            scene->SetLocalLength(anchor.segmentLength);
            scene->SetTotalLength(anchor.totalLength);
        }
        else
        {
            scene->SetAngleMode(true);
            scene->SetAngle(manager->GetAngleMeasurements()[size_t(hovered.measurement)].angle);
        }
    }
    return true;
}

bool MeasuringToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return false;
    MeasuringToolManager& manager = *project->GetMeasuringToolManager();
    if (button == GRIP)
    {
        // Returns false although it has acted, so the grip's release is not consumed.
        manager.ClearPendingAnchors(Right());
        return false;
    }
    if (button != TRIGGER)
        return false;
    m_triggerHeld = false;
    // Tested before the edit, so pressing the grip during a drag turns the release into a
    // deletion. An edit cut short this way does not pass through EndEdit, so its flag and record
    // are reset here.
    if (ControllerButtonPressed(controller, GRIP))
    {
        manager.DeleteSelectedMeasurement(Right() ? 1 : 0);
        StoreWorldStateKeyFrame(m_tool->GetCore());
        manager.ClearPendingAnchors(Right());
        DropPending();
        if (m_editing)
            manager.SetApplyWorldState(true);
        m_editing = false;
        m_edited = MeasuringToolManager::PendingAnchor();
        m_pressUsed = true;
        return true;
    }
    if (m_editing)
    {
        DropPending();
        m_anglePointCount = 0;
        EndEdit(manager);
    }
    // Also the way out after the edit above, since EndEdit has just set the flag.
    if (m_pressUsed)
        return true;
    if (manager.IsScaleBarSelected())
    {
        m_draggingScaleBar = false;
        return true;
    }
    // A drag that ended away from the corner ends here too.
    m_draggingScaleBar = false;
    const glm::vec3 p = GetPointerPositionInProject(controller);
    if (manager.IsAngleMode())
    {
        // Three releases make one angle: an end, the corner, the other end. The third stores the
        // measurement and sets the count back to 0 for the next one.
        ++m_anglePointCount;
        if (m_anglePointCount == 1)
            m_angleFirst = p;
        else if (m_anglePointCount == 2)
            m_angleSecond = p;
        else
        {
            manager.AddAngleMeasurement(m_angleFirst, m_angleSecond, p);
            StoreWorldStateKeyFrame(m_tool->GetCore());
            m_anglePointCount = 0;
        }
        Pulse(controller);
        return true;
    }
    // Applies to distance points only, as angle mode has returned by now. A rejected point still
    // consumes the release and vibrates, but leaves the chain unchanged.
    if (ConfigManager::GetBoolVariable("measureWithinCutplanes") && !WithinCutPlanes(*project, p))
    {
        Pulse(controller);
        return true;
    }
    // The first point has no segment, so 0 is stored to keep both lists the same length. Points 3
    // and then 4 apart give segments 0, 3, 4 and a completed length of 7.
    const float segment = m_points.empty() ? 0.0f : glm::distance(p, m_points.back());
    m_points.push_back(p);
    m_segmentLengths.push_back(segment);
    m_completedLength += segment;
    ++m_pointCount;
    if (MeasuringToolScene* scene = Scene())
        scene->SetTotalLength(m_completedLength);
    // With this setting each measurement is a single segment, finished at its second point.
    // m_finish is empty until Configure has found a radial menu, and calling an empty function
    // object would throw.
    if (ConfigManager::GetBoolVariable("measureLineSegments") && m_pointCount == 2 && m_finish)
        m_finish();
    Pulse(controller);
    return true;
}

// Stores a chain of two or more points; a single point has no length and is just dropped. The
// label goes to the middle of the last segment: for (0,0,0), (2,0,0), (2,4,0) that is (2,2,0). The
// points are cleared last because both calls read them.
void MeasuringToolLogic::StorePending(MeasuringToolManager& manager)
{
    if (m_pointCount > 1)
    {
        manager.SaveDistanceMeasurement(m_points, m_segmentLengths);
        manager.AddMeasurementLabel((m_points[m_points.size() - 2] + m_points.back()) * 0.5f);
        StoreWorldStateKeyFrame(m_tool->GetCore());
    }
    DropPending();
}

void MeasuringToolLogic::FinishMeasurement()
{
    MeasuringToolManager* manager = Manager();
    if (manager == nullptr)
        return;
    StorePending(*manager);
    Pulse(m_tool->m_controller);
    // If the trigger is down while the measurement is finished, its release does not begin a new
    // one.
    m_pressUsed = true;
}

// Works on the main project's manager, while the trigger works on the current project's. Switching
// in either direction closes what is unfinished: a distance chain is stored if it has at least two
// points, angle points are dropped.
void MeasuringToolLogic::ToggleMeasurementsVisible()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    MeasuringToolManager* manager = project != nullptr ? project->GetMeasuringToolManager() : nullptr;
    if (manager == nullptr)
        return;
    const bool visible = !manager->IsVisible();
    manager->SetVisible(visible);
    if (manager->IsAngleMode())
        m_anglePointCount = 0;
    else
        StorePending(*manager);
    SetSection0(visible);
}

// Unfinished points are kept across the switch. DrawPending shows only those of the active mode,
// so a distance chain reappears when distance mode returns. The panel is refreshed to match the
// manager.
void MeasuringToolLogic::ToggleAngleMode()
{
    MeasuringToolManager* manager = Manager();
    if (manager == nullptr)
        return;
    const bool angle = !manager->IsAngleMode();
    manager->SetAngleMode(angle);
    if (MeasuringToolMenuHandler* menu = GetSibling<MeasuringToolMenuHandler>())
        menu->RefreshAngleMode();
    SetSection2(angle);
}

// The button offers the opposite of the present state, so visible measurements show the hide icon.
void MeasuringToolLogic::SetSection0(bool visible)
{
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(0, visible ? m_hideIcon : m_showIcon);
        radial->SetButtonLabel(0, visible ? "Hide Measurements" : "Show Measurements");
    }
}

// Likewise shows the mode that a selection would switch to: the ruler while angles are measured.
void MeasuringToolLogic::SetSection2(bool angleMode)
{
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(2, angleMode ? m_rulerIcon : m_angleIcon);
        radial->SetButtonLabel(2, angleMode ? "Distance Mode" : "Angle Mode");
    }
}
