/*
 * Turns the panel's GUI actions into calls on the current project's MeasuringToolManager and
 * copies the manager's state back into the check boxes and the read-out. The manager is looked up
 * again for each action and update, so no pointer to it outlives a project change. The handlers of
 * both hands meet in that manager: an option changed on one hand goes into the configuration, and
 * a flag in the manager makes the other hand's Update read it again. RefreshAngleMode does nothing
 * until CreateMenu has loaded the panel.
 */
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

const char* const WITHIN_CUTPLANES = "measureWithinCutplanes";
const char* const LINE_SEGMENTS = "measureLineSegments";
// Refresh flags of the manager: the low byte asks the right hand's panel, the high byte the
// left hand's.
constexpr uint16_t REFRESH_RIGHT = 0x0001;
constexpr uint16_t REFRESH_LEFT = 0x0100;

} // namespace

MeasuringToolMenuHandler::MeasuringToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

MeasuringToolMenuHandler::~MeasuringToolMenuHandler() = default;

MeasuringToolManager* MeasuringToolMenuHandler::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr ? project->GetMeasuringToolManager() : nullptr;
}

bool MeasuringToolMenuHandler::RightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

void MeasuringToolMenuHandler::ReadOptions()
{
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "measure_line_segments_checkbox"),
                          ConfigManager::GetBoolVariable(LINE_SEGMENTS));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "measure_within_cutplanes_checkbox"),
                          ConfigManager::GetBoolVariable(WITHIN_CUTPLANES));
}

SB::GUIElement* MeasuringToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("MeasuringToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    ReadOptions();
    // Without a current project this returns early, and the angle check box stays as the XML file
    // loaded it.
    RefreshAngleMode();
    return m_menu;
}

void MeasuringToolMenuHandler::RefreshAngleMode()
{
    MeasuringToolManager* manager = Manager();
    if (m_menu == nullptr || manager == nullptr)
        return;
    // Taking over the mode also shows measurements that were hidden before.
    manager->SetVisible(true);
    const bool angleMode = manager->IsAngleMode();
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "angle_tool_checkbox"), angleMode);
    if (MeasuringToolScene* scene = GetSibling<MeasuringToolScene>())
    {
        scene->SetAngleMode(angleMode);
        scene->SetAngle(0.0f);
        scene->SetLocalLength(0.0f);
        scene->SetTotalLength(0.0f);
    }
}

void MeasuringToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    if (event.action == "wrist_selection_action")
    {
        // Handled before the manager is looked up, because RefreshAngleMode makes that check
        // itself.
        RefreshAngleMode();
        return;
    }
    MeasuringToolManager* manager = Manager();
    if (manager == nullptr)
        return;
    MeasuringToolScene* scene = GetSibling<MeasuringToolScene>();
    // The scene keeps its last lengths until they are set again, so the figures of a removed
    // measurement are zeroed here. A tool without a scene is accepted.
    const auto zeroLengths = [scene]
    {
        if (scene != nullptr)
        {
            scene->SetTotalLength(0.0f);
            scene->SetLocalLength(0.0f);
        }
    };
    if (event.action == "measuring_undo")
    {
        manager->DeleteLastDistanceMeasurement();
        zeroLengths();
    }
    else if (event.action == "measuring_clear")
    {
        manager->ClearDistanceMeasurements();
        zeroLengths();
    }
    else if (event.action == "angle_undo")
        manager->DeleteLastAngleMeasurement();
    else if (event.action == "angle_clear")
        manager->ClearAngleMeasurements();
    else if (event.action == "angle_tool")
    {
        // The new mode is the opposite of the manager's own mode; event.checked is not consulted.
        // The scene then copies the manager's answer, which keeps the two in step.
        manager->SetAngleMode(!manager->IsAngleMode());
        if (scene != nullptr)
            scene->SetAngleMode(manager->IsAngleMode());
    }
    else if (event.action == "measure_within_cutplanes" || event.action == "measure_line_segments")
    {
        ConfigManager::SetBoolVariable(event.action == "measure_within_cutplanes" ? WITHIN_CUTPLANES : LINE_SEGMENTS,
                                       event.checked);
        ConfigManager::SaveConfig();
        // The right hand raises 0x0100 for the left panel, the left hand 0x0001 for the right one.
        // The option is set first, so the other hand's re-read finds the new value.
        manager->SetMenuRefreshFlags(RightHand() ? REFRESH_LEFT : REFRESH_RIGHT);
    }
}

void MeasuringToolMenuHandler::Update(float)
{
    MeasuringToolManager* manager = Manager();
    if (manager == nullptr)
        return;
    const uint16_t flags = manager->GetMenuRefreshFlags();
    // The right hand tests 0x0001 and the left 0x0100. A right-hand handler that finds 0x0100
    // returns here and leaves the flag for the left one.
    if ((flags & (RightHand() ? REFRESH_RIGHT : REFRESH_LEFT)) == 0)
        return;
    ReadOptions();
    manager->SetMenuRefreshFlags(0);
}
