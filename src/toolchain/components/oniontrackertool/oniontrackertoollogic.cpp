/*
 * Turns controller input into edits of the main project's onion point series. Update looks for the
 * handle nearest the tip and keeps it in m_hoveredHandle; a trigger press acts on that stored
 * result instead of searching again. StartDrag sets m_dragging, after which Update moves the
 * handle and stops searching until the trigger release. Tip positions are converted to project
 * coordinates, so distances given in scene metres are divided by the project scale before they are
 * compared.
 */
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"

#include <algorithm>

#include <glm/geometric.hpp>

#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "menustates/menustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/pointtracertool/timeframetool.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr float STRONG_PULSE = 1.0f;
constexpr float DRAG_PULSE = 0.5f;

void Pulse(const SB::VR::IControllerPtr& controller, float strength)
{
    if (controller)
        controller->Vibrate(strength, 0);
}

} // namespace

OnionTrackerToolLogic::OnionTrackerToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

OnionTrackerToolLogic::~OnionTrackerToolLogic() = default;

OnionTrackerToolScene* OnionTrackerToolLogic::Scene() const
{
    return GetSibling<OnionTrackerToolScene>();
}

// Looked up afresh on each call, so a change or closing of the main project is noticed; null
// without a project.
OnionTrackingManager* OnionTrackerToolLogic::Manager() const
{
    BaseProject* project = TimeFrameTool::MainProject(m_tool);
    return project != nullptr ? project->GetOnionTrackingManager() : nullptr;
}

bool OnionTrackerToolLogic::IsUnavailable()
{
    return TimeFrameTool::SingleFrame(m_tool);
}

void OnionTrackerToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_nextIcon = textures.GetTexture("next_icon.pvr", false);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", false);
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
        TimeFrameTool::InstallFrameButtons(*radial, m_tool, m_nextIcon, m_previousIcon);
}

// Only the trigger consumes its press. Touchpad and grip do their work here and still return
// false.
bool OnionTrackerToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    OnionTrackingManager* manager = Manager();
    // TriggerPress dereferences the main project and its volume unchecked and relies on this test:
    // a manager implies a project.
    if (manager == nullptr || TimeFrameTool::MainVolume(m_tool) == nullptr)
        return false;
    OnionTrackerToolScene* scene = Scene();
    switch (button)
    {
    case TRIGGER:
        TriggerPress(*manager, controller);
        return true;
    case TOUCHPAD:
        if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
            TimeFrameTool::InstallShowHideButton(*radial, m_tool, &BaseProject::GetOnionTrackingManager, m_showIcon,
                                                 m_hideIcon);
        return false;
    case GRIP:
        // The eraser while the grip is held.
        if (scene != nullptr && scene->GetColorId() != OnionTrackerToolScene::ERASER)
            scene->SetColor(OnionTrackerToolScene::ERASER);
        return false;
    default:
        return false;
    }
}

bool OnionTrackerToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TRIGGER)
    {
        TriggerRelease(controller);
        return true;
    }
    if (button == GRIP)
        if (OnionTrackerToolScene* scene = Scene())
            scene->SetColor(scene->GetSavedColorId());
    return false;
}

// Requires a non-null m_hoveredHandle, which both callers test first. The last drag position
// starts at the press point, so the first drag pulse is measured from there.
void OnionTrackerToolLogic::StartDrag(OnionTrackingManager& manager, const SB::VR::IControllerPtr& controller,
                                      const glm::vec3& p)
{
    m_dragging = true;
    m_lastDragPosition = p;
    manager.SetIsDragging(true, m_tool->m_isRightHand);
    InteractiveObject& handle = *m_hoveredHandle;
    // The grab callback runs while m_isGrabbed is still false, and is skipped for a handle that is
    // already grabbed.
    if (!handle.m_isGrabbed && handle.m_onGrab)
        handle.m_onGrab();
    handle.m_isGrabbed = true;
    Pulse(controller, STRONG_PULSE);
}

void OnionTrackerToolLogic::TriggerPress(OnionTrackingManager& manager, const SB::VR::IControllerPtr& controller)
{
    BaseProject& project = *TimeFrameTool::MainProject(m_tool);
    const VoxelProject& volume = *TimeFrameTool::MainVolume(m_tool);
    // A volume that has not shown a frame yet (-1) has only frame 0.
    const int32_t frame = std::max(volume.GetCurrentFrameId(), 0);
    const glm::vec3 p = TimeFrameTool::ToProject(project, GetPointerPosition(m_tool->m_controller));
    OnionTrackerToolScene* scene = Scene();
    const int32_t colour = scene != nullptr ? scene->GetColorId() : 0;
    // Set for presses that start no drag as well, such as erasing or recolouring: it mutes the
    // hover pulse and freezes the highlight until release.
    m_triggerHeld = true;
    // Recolour mode matters only over a handle; in empty space a press still creates a series.
    // With the eraser, a press never recolours or drags.
    if (!m_dragging && m_hoveredHandle && colour != OnionTrackerToolScene::ERASER)
    {
        if (m_colorSeriesMode)
            manager.ChangeSeriesColor(GetOnionColorValue(colour), m_hoveredHandle);
        else
            StartDrag(manager, controller, p);
    }
    else if (colour == OnionTrackerToolScene::ERASER)
    {
        if (m_hoveredHandle)
        {
            manager.RemovePointFromSeries(frame, m_hoveredHandle);
            Pulse(controller, STRONG_PULSE);
        }
    }
    else if (colour >= 0 && colour < OnionTrackerToolScene::ERASER && !m_dragging)
    {
        // Reached only with nothing hovered and a colour below the eraser's id: 3 creates a
        // series, a negative id does nothing. Without a scene the colour is 0, so creation still
        // works.
        manager.CreatePointSeries(frame, p, GetOnionColorValue(colour));
        // The new series has the largest id; its handle is dragged while the trigger stays down.
        const OnionTrackingManager::MultiTrackingPoints& series = manager.GetSeries();
        m_hoveredHandle = series.empty() ? nullptr : series.rbegin()->second.m_grabHandle;
        if (m_hoveredHandle)
            StartDrag(manager, controller, p);
    }
    StoreWorldStateKeyFrame(m_tool->GetCore());
}

void OnionTrackerToolLogic::TriggerRelease(const SB::VR::IControllerPtr& controller)
{
    // Cleared before the early return, because a press that only erased or recoloured must also
    // end the held state.
    m_triggerHeld = false;
    if (!m_dragging)
        return;
    m_dragging = false;
    if (m_hoveredHandle)
    {
        InteractiveObject& handle = *m_hoveredHandle;
        if (handle.m_isGrabbed && handle.m_onRelease)
            handle.m_onRelease();
        handle.m_isGrabbed = false;
    }
    // The drag has already ended locally by now, so a project closed in mid-drag only skips the
    // sharing.
    if (OnionTrackingManager* manager = Manager())
    {
        manager->UpdateWorldState();
        manager->SetIsDragging(false, m_tool->m_isRightHand);
    }
    Pulse(controller, STRONG_PULSE);
}

void OnionTrackerToolLogic::Update(float)
{
    if (m_tool == nullptr)
        return;
    // Done before the manager check, so the eraser also ends while no project is open.
    OnionTrackerToolScene* scene = Scene();
    // The eraser ends even when the grip's release was missed.
    if (scene != nullptr && scene->GetColorId() == OnionTrackerToolScene::ERASER &&
        !ControllerButtonPressed(m_tool->m_controller, GRIP))
        scene->SetColor(scene->GetSavedColorId());
    BaseProject* project = TimeFrameTool::MainProject(m_tool);
    OnionTrackingManager* manager = project != nullptr ? project->GetOnionTrackingManager() : nullptr;
    if (manager == nullptr)
        return;
    const glm::vec3 p = TimeFrameTool::ToProject(*project, GetPointerPosition(m_tool->m_controller));
    const float s = TimeFrameTool::ProjectScale(*project);
    if (m_dragging)
    {
        // The reference point moves only when a pulse fires, so slow movement adds up across
        // frames. It measures straight distance from the last pulse, not path length: at scale 2
        // the threshold is 0.025 / 2 = 0.0125 project units.
        if (glm::distance(m_lastDragPosition, p) > DRAG_TICK / s)
        {
            m_lastDragPosition = p;
            Pulse(m_tool->m_controller, DRAG_PULSE);
        }
        // The handle is placed exactly at the tip with no rotation; any offset at the moment of
        // grabbing is dropped.
        if (m_hoveredHandle)
            m_hoveredHandle->SetTransform(p, glm::mat4(1.0f));
    }
    else
    {
        std::shared_ptr<ObjectScene> handles = manager->GetObjectScene();
        InteractiveObjectPtr hovered =
            handles != nullptr ? handles->GetClosestObject(p, GetOnionPointRadius() / s * HOVER_RADII) : nullptr;
        // Compared before the member is overwritten, so staying on one handle pulses once, on
        // entry.
        if (hovered && hovered != m_hoveredHandle && !m_triggerHeld)
            Pulse(m_tool->m_controller, STRONG_PULSE);
        // Also stores null, so leaving the hover radius clears the target of the next press.
        m_hoveredHandle = std::move(hovered);
    }
    if (!m_triggerHeld || m_dragging)
        manager->SetHighlightedPoint(m_hoveredHandle);
}
