/*
 * Button events set state and Update does the work on each call. A trigger press raises m_drawing,
 * and a grip press parks the hand's palette index in the count colour and puts the eraser in its
 * place. Update then takes the pointer tip in project space and passes it to EraseAt or
 * AddPointAt, depending on the palette index. New points gather in m_strokePoints, are redrawn as
 * a preview, and go to the DrawingManager through Commit. The wheel feeds m_brushRadius, and both
 * point methods share m_lastPosition to space out what they record or send.
 */
#include "toolchain/components/drawingtool/drawingtoollogic.h"

#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

namespace
{

// The stroke number of an erase node.
constexpr uint16_t ERASE_STROKE = 0xFFFF;
// An erase is sent again once the tip has moved this far (scene units).
constexpr float ERASE_RESEND = 0.01f;

} // namespace

DrawingToolLogic::DrawingToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

DrawingToolLogic::~DrawingToolLogic() = default;

DrawingManager* DrawingToolLogic::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetDrawingManager() : nullptr;
}

bool DrawingToolLogic::Hand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

bool DrawingToolLogic::StrokesShared() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr)
        return false;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    return (client != nullptr && client->GetState() == 2) || (narration != nullptr && narration->GetState() == 1);
}

void DrawingToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_previousIcon = textures.GetTexture("previous_icon.pvr", false);
    m_nextIcon = textures.GetTexture("next_icon.pvr", false);
    m_clearIcon = textures.GetTexture("x.pvr", false);
    m_planeIcon = textures.GetTexture("stopIcon.pvr", false);
    m_cubeIcon = textures.GetTexture("singleVolume.pvr", false);

    // The callbacks find the manager when they run.
    m_undo = [this] {
        if (DrawingManager* manager = Manager())
            manager->Undo();
    };
    m_redo = [this] {
        if (DrawingManager* manager = Manager())
            manager->Redo();
    };
    m_clear = [this] {
        if (DrawingManager* manager = Manager())
            manager->ClearStrokes();
    };
    m_swapBrush = [this] {
        if (DrawingManager* manager = Manager())
            manager->SetBrushType(manager->GetBrushType(Hand()) == 0 ? 1 : 0, Hand());
    };
    m_nextColor = [this] {
        if (DrawingManager* manager = Manager())
            manager->StepPaletteIndex(manager->GetPaletteIndex(Hand()) + 1, Hand());
    };
    m_previousColor = [this] {
        if (DrawingManager* manager = Manager())
            manager->StepPaletteIndex(manager->GetPaletteIndex(Hand()) - 1, Hand());
    };
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, m_planeIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Swap Brush");
        radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, m_swapBrush);
        radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, m_clearIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_DOWN, "Clear");
        radial->SetButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT, m_clear);
    }
    m_sectionsFilled = false;
    FillSideSections();
    m_wheel.m_stepCount[0] = WHEEL_STEPS;
    m_wheel.m_wrapAround = false;
    m_wheel.m_inertia[0] = false;
    m_wheel.m_velocity[0] = 0.0f;
    m_lastWheelIndex = 0;
}

void DrawingToolLogic::FillSideSections()
{
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    const bool shared = StrokesShared();
    // Update calls this repeatedly, so the buttons are rewritten only when the sharing state
    // flips. m_sectionsFilled covers the first call, when shared and m_sharedSections can both be
    // false already.
    if (m_sectionsFilled && shared == m_sharedSections)
        return;
    m_sectionsFilled = true;
    m_sharedSections = shared;
    radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_previousIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, shared ? "Prev Color" : "Undo");
    radial->SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT,
                              shared ? m_previousColor : m_undo);
    radial->SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, m_nextIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_RIGHT, shared ? "Next Color" : "Redo");
    radial->SetButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT,
                              shared ? m_nextColor : m_redo);
}

bool DrawingToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    DrawingManager* manager = Manager();
    if (button == TRIGGER)
    {
        m_drawing = true;
        return true;
    }
    if (button == GRIP)
    {
        if (manager != nullptr)
        {
            // Saving comes before the switch: the other way round, the count colour would hold 7
            // and the release would bring back the eraser instead of the pen colour.
            manager->SetCountColor(manager->GetPaletteIndex(Hand()), Hand());
            manager->SetPaletteIndex(ERASER, Hand());
        }
        return true;
    }
    return false;
}

void DrawingToolLogic::Commit()
{
    DrawingManager* manager = Manager();
    // While the eraser is selected, pending points stay in m_strokePoints rather than being lost;
    // the Commit at the end of Update takes them once the colour is back and the trigger is up.
    if (manager == nullptr || m_strokePoints.empty() || manager->GetPaletteIndex(Hand()) == ERASER)
        return;
    manager->AppendStroke(m_strokePoints);
    m_strokePoints.clear();
    ++m_strokeNumber;
}

bool DrawingToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    DrawingManager* manager = Manager();
    if (button == TRIGGER)
    {
        Commit();
        m_drawing = false;
        return true;
    }
    if (button == GRIP)
    {
        if (manager != nullptr)
            manager->SetPaletteIndex(manager->GetCountColor(Hand()), Hand());
        return true;
    }
    return false;
}

bool DrawingToolLogic::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TOUCHPAD)
        return false;
    m_wheel.BeginTouch(controller);
    // With the remembered index at 0, a wheel that still reads step 0 counts as unchanged in
    // Update, so a touch without a turn leaves the radius alone.
    m_lastWheelIndex = 0;
    return true;
}

bool DrawingToolLogic::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TOUCHPAD)
        return false;
    m_wheel.EndTouch();
    m_lastWheelIndex = 0;
    return true;
}

void DrawingToolLogic::Update(float dt)
{
    if (m_tool == nullptr)
        return;
    DrawingManager* manager = Manager();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    // Brings the pen colour back when the grip is up but the index is still 7, which covers a
    // release that did not arrive as a button event.
    if (manager != nullptr && !ControllerButtonPressed(controller, GRIP) && manager->GetPaletteIndex(Hand()) == ERASER)
        manager->SetPaletteIndex(manager->GetCountColor(Hand()), Hand());
    m_wheel.Update(controller, dt);

    Core* core = m_tool->GetCore();
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    // A project without a transformation is treated as no project, so the null check further down
    // also covers the dereference of GetTransformation.
    if (project != nullptr && project->GetTransformation() == nullptr)
        project = nullptr;

    const int32_t index = m_wheel.m_currentStep[0];
    if (index != m_lastWheelIndex && m_wheel.m_moved)
    {
        // Steps count from 0, so one is added to keep the radius above zero: step 0 gives 0.005,
        // step 9 gives 0.05 and step 19 gives 0.1.
        m_brushRadius = m_cursorSize = float(index + 1) * RADIUS_STEP;
        CancelToolSwipe(m_tool);
    }
    // Stored even if m_moved was false, so a step change seen without movement is dropped, not
    // applied on a later frame.
    m_lastWheelIndex = index;

    FillSideSections();
    // The type can also change outside this tool's radial menu, so the icon follows the manager's
    // value instead of being set in m_swapBrush.
    if (manager != nullptr && manager->GetBrushType(Hand()) != m_shownBrushType)
    {
        m_shownBrushType = manager->GetBrushType(Hand());
        if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
        {
            radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, m_shownBrushType != 0 ? m_cubeIcon : m_planeIcon);
            radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, m_swapBrush);
            radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Swap Brush");
        }
    }
    // The wheel and the radial menu have been served by now and work without a project; what
    // follows needs the project, the manager and the controller.
    if (project == nullptr || manager == nullptr || controller == nullptr)
        return;

    const ITransformation& transformation = *project->GetTransformation();
    const glm::vec3 sceneTip = GetPointerPosition(controller);
    const glm::mat4 scenePose = ControllerDisplay::ScenePose(core, controller);
    const glm::vec3 tip = GetPointerPositionInProject(controller);
    // Puts the controller's pose into project space; column 2 is its z axis there. It is not
    // normalised, so it carries the project's inverse scale until DrawPreview multiplies it by the
    // transform again.
    const glm::mat4 projectPose = transformation.GetInverseTransform() * scenePose;
    const glm::vec3 orientation(projectPose[2]);
    const float scale = transformation.GetScale();
    if (m_drawing)
    {
        // Erasing takes both buttons: the grip selects the eraser and the held trigger applies it.
        if (manager->GetPaletteIndex(Hand()) == ERASER)
            EraseAt(tip, orientation, scale, transformation.GetTransform());
        else
            AddPointAt(tip, orientation, scale);
        if (manager->GetPaletteIndex(Hand()) != ERASER && !m_strokePoints.empty())
            DrawPreview(transformation.GetTransform(), scale);
    }
    DrawCursor(sceneTip, scenePose);
    // Polling the trigger finishes a stroke whose release event was missed or came while the
    // eraser was selected. With no pending points Commit returns at once.
    if (!ControllerButtonPressed(controller, TRIGGER))
        Commit();
}

void DrawingToolLogic::EraseAt(const glm::vec3& tip, const glm::vec3& orientation, float scale,
                               const glm::mat4& userFrame)
{
    DrawingManager* manager = Manager();
    // The radius is in scene units and nodes are in project units, so it is divided by the scale:
    // 0.05 at scale 0.001 reaches 50 units. A scale of zero or less gives reach 0, and the strict
    // comparison below then matches no point.
    const float reach = scale > 0.0f ? m_brushRadius / scale : 0.0f;
    const float reachSquared = reach * reach;
    std::vector<DrawingManager::Stroke>& strokes = manager->GetUserStrokes();
    // Whole strokes go: any of its points within reach takes the stroke.
    strokes.erase(std::remove_if(strokes.begin(), strokes.end(),
                                 [&](const DrawingManager::Stroke& stroke) {
                                     for (const DrawingManager::DrawingNode& node : stroke)
                                     {
                                         const glm::vec3 d = node.position - tip;
                                         if (glm::dot(d, d) < reachSquared)
                                             return true;
                                     }
                                     return false;
                                 }),
                  strokes.end());
    if (!StrokesShared())
        return;
    // Both tips go through the same transform so the resend distance is measured in scene units:
    // at scale 0.001 the tip must travel more than 10 project units.
    const glm::vec3 now(userFrame * glm::vec4(tip, 1.0f));
    const glm::vec3 before(userFrame * glm::vec4(m_lastPosition, 1.0f));
    if (glm::distance(now, before) <= ERASE_RESEND)
        return;
    DrawingManager::DrawingNode node;
    node.position = tip;
    node.normal = orientation;
    node.color = glm::vec3(manager->GetHandColor(Hand()));
    node.width = reach;
    node.strokeId = ERASE_STROKE;
    node.action = DrawingManager::ACTION_ERASE;
    if (MultiplayerClient* client = m_tool->GetCore()->GetMultiplayerClient())
        client->UpdateDrawingPoints(node);
    m_lastPosition = tip;
    m_lastNode = node;
}

void DrawingToolLogic::AddPointAt(const glm::vec3& tip, const glm::vec3& orientation, float scale)
{
    DrawingManager* manager = Manager();
    const glm::vec3 d = tip - m_lastPosition;
    // Compares squares to avoid a root. Moving exactly one unit, (1, 0, 0), gives 1 and adds
    // nothing; (1, 0.5, 0) gives 1.25 and adds a point.
    if (glm::dot(d, d) <= POINT_SPACING_SQUARED)
        return;
    DrawingManager::DrawingNode node;
    node.position = tip;
    node.normal = orientation;
    node.color = glm::vec3(manager->GetHandColor(Hand()));
    // Kept in project units so the stroke scales with the project; DrawPreview multiplies by the
    // scale again, turning 50 at 0.001 back into 0.05.
    node.width = scale > 0.0f ? m_brushRadius / scale : 0.0f;
    node.strokeId = m_strokeNumber;
    node.action = DrawingManager::ACTION_ADD;
    node.brushMode = manager->GetBrushType(Hand());
    m_strokePoints.push_back(node);
    if (MultiplayerClient* client = m_tool->GetCore()->GetMultiplayerClient())
        client->UpdateDrawingPoints(node);
    m_lastPosition = tip;
    m_lastNode = node;
}

// Positions use w = 1 and take the translation, normals use w = 0 and skip it. The whole pending
// stroke is submitted again on each call, and the list must not be empty because front() is read.
void DrawingToolLogic::DrawPreview(const glm::mat4& model, float scale)
{
    DrawingManager* manager = Manager();
    for (const DrawingManager::DrawingNode& node : m_strokePoints)
        manager->AddStrokePoint(glm::vec3(model * glm::vec4(node.position, 1.0f)), node.width * scale,
                                glm::ivec3(node.color), glm::vec3(model * glm::vec4(node.normal, 0.0f)));
    manager->FinishStroke();
    manager->AddFrameStrokeMode(m_strokePoints.front().brushMode);
}

void DrawingToolLogic::DrawCursor(const glm::vec3& tip, const glm::mat4& pose)
{
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    DrawingManager* manager = Manager();
    if (renderer == nullptr)
        return;
    const float s = m_cursorSize;
    const glm::mat3 r(pose);
    if (manager->GetBrushType(Hand()) == 0)
    {
        renderer->SetTexture(manager->GetHandTexture(Hand()), 0, 0, 0, 0);
        // The three offsets are corners of a rectangle 2s wide and s high in the controller's own
        // axes: with s = 0.05 they are (-0.05, 0.025), (0.05, 0.025) and (-0.05, -0.025).
        renderer->AddVertex(tip + r * glm::vec3(-s, s / 2.0f, 0.0f), s, 255, 0, 0);
        renderer->AddVertex(tip + r * glm::vec3(s, s / 2.0f, 0.0f), s, 255, 0, 0);
        renderer->AddVertex(tip + r * glm::vec3(-s, -s / 2.0f, 0.0f), s, 255, 0, 0);
        renderer->EndBillboardsAlpha();
        return;
    }
    const glm::ivec3 colour = manager->GetHandColor(Hand());
    renderer->SetOrientation(glm::mat4(r));
    renderer->AddVertex(tip, s, colour.r, colour.g, colour.b);
    renderer->EndCubes();
}
