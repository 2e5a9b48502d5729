/*
 * Keeps the panel in step with the camera, the teleprompter and the stored configuration.
 * CreateMenu loads the panel and fills its controls; GUI actions then arrive in
 * EventReceiver_OnEvent, which changes those objects or settings and rewrites the affected labels.
 * The script list is not rebuilt inside an action: m_scriptListDirty is set and the next Update
 * rebuilds it. Update also refreshes the teleprompter and camera boxes every frame, so changes
 * made elsewhere show up. The Core, camera and teleprompter are looked up anew rather than kept,
 * and each may be null.
 */
#include "toolchain/components/dronedirectortool/dronedirectortoolmenuhandler.h"

#include <algorithm>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/teleprompter.h"

namespace
{

constexpr float ROW_SPACING = 85.0f;

} // namespace

DroneDirectorToolMenuHandler::DroneDirectorToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    // Loaded once and cloned for every row, so the template lives as long as the handler and is
    // never put into the panel itself.
    m_buttonTemplate = GUILoader::GetInstance().LoadDOC("ScriptToolButtonTemplate.xml");
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // An empty name is allowed here: RebuildScriptList replaces it with the last script once there
    // are any.
    if (Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr)
        m_selectedScript = teleprompter->GetCurrentScriptName();
}

DroneDirectorToolMenuHandler::~DroneDirectorToolMenuHandler()
{
    delete m_buttonTemplate;
}

bool DroneDirectorToolMenuHandler::IsRightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

int DroneDirectorToolMenuHandler::FontSizeIndex()
{
    // The clamp applies to the value read, not to the stored one: 9 reads as 5 and -2 as 0, and
    // the setting keeps its number until a font button writes a new one.
    return std::clamp(ConfigManager::GetIntVariable("teleprompterFontSize"), 0, 5);
}

void DroneDirectorToolMenuHandler::ShowFocus(int mode)
{
    ToolPanel::SetLabel(m_menu, "label_focus_name", mode != 0 ? "Data" : "User");
}

SB::GUIElement* DroneDirectorToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("DroneDirectorToolMenu.xml");
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr;
    // Without a camera the label falls back to mode 0, "User".
    ShowFocus(camera != nullptr ? camera->GetFocusMode() : 0);
    const float scrollSpeed = ConfigManager::GetFloatVariable("scrollSpeed");
    // The setting is a fraction and the label a percentage: 0.35 shows as "35%", while the slider
    // takes the 0.35 itself.
    ToolPanel::SetLabel(m_menu, "scrollSpeedValue", ToolPanel::FormatNumber("%.0f%%", double(scrollSpeed) * 100.0), 4);
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "scrollSpeedSlider"), scrollSpeed);
    const float mirrorSize = ConfigManager::GetFloatVariable("mirrorSize");
    ToolPanel::SetLabel(m_menu, "mirrorSizeValue", ToolPanel::FormatNumber("%.2f", double(mirrorSize)), 4);
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "mirrorSizeSlider"), mirrorSize);
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "check_enable_teleprompter"),
                          teleprompter != nullptr && teleprompter->GetIsVisible());
    ToolPanel::SetLabel(m_menu, "label_font_name", Teleprompter::FontStyleName(FontSizeIndex()));
    const bool single = ConfigManager::GetBoolVariable("SingleScript");
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "toggle_single_script"), single);
    // The stored setting wins over the teleprompter's current state; the comparison skips the call
    // when both already agree.
    if (teleprompter != nullptr && teleprompter->GetSingleScript() != single)
        teleprompter->SetSingleScript(single);
    // Leaves the new panel's rows to the next Update, which calls RebuildScriptList.
    m_scriptListDirty = true;
    return m_menu;
}

// Expects an index already within 0..5, as both font buttons pass it. The teleprompter is not
// handed the index, only told to refresh, so the setting is stored first.
void DroneDirectorToolMenuHandler::SetFontSize(int index)
{
    ConfigManager::SetIntVariable("teleprompterFontSize", index);
    ConfigManager::SaveConfig();
    ToolPanel::SetLabel(m_menu, "label_font_name", Teleprompter::FontStyleName(index));
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr)
        teleprompter->RefreshText();
}

void DroneDirectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr;
    const std::string& a = event.action;
    if (a == "swap_focus_mode")
    {
        if (camera == nullptr)
            return;
        const int mode = camera->GetFocusMode() == 0 ? 1 : 0;
        camera->SetFocusMode(mode);
        ShowFocus(mode);
        // The pair is a local copy, so the mark reaches the other hand's panel only through
        // SetAreMenusDirty. This hand's own entry stays as it was, because ShowFocus has already
        // updated its label.
        std::pair<bool, bool> dirty = camera->GetAreMenusDirty();
        (IsRightHand() ? dirty.second : dirty.first) = true;
        camera->SetAreMenusDirty(dirty);
    }
    else if (a == "selected_script")
    {
        if (teleprompter != nullptr)
            teleprompter->SetScript(event.argument);
        m_selectedScript = event.argument;
        // The rebuild waits for Update because it deletes the scroll window's children, among them
        // the row buttons that send this action.
        m_scriptListDirty = true;
    }
    else if (a == "scrollSpeed")
    {
        ToolPanel::SetLabel(m_menu, "scrollSpeedValue", ToolPanel::FormatNumber("%.2f%%", double(event.x) * 100.0), 4);
        ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "scrollSpeedSlider"), event.x);
        ConfigManager::SetFloatVariable("scrollSpeed", event.x);
        ConfigManager::SaveConfig();
        if (teleprompter != nullptr)
            teleprompter->SetScrollSpeed(event.x);
    }
    else if (a == "toggleTeleprompter")
    {
        // Update overwrites this box with the teleprompter's own visibility, so without a
        // teleprompter it goes back to unchecked.
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "check_enable_teleprompter"), event.checked);
        if (teleprompter != nullptr)
            teleprompter->SetIsVisible(event.checked);
    }
    else if (a == "font_bigger")
        SetFontSize(std::max(0, FontSizeIndex() - 1));
    else if (a == "font_smaller")
        SetFontSize(std::min(5, FontSizeIndex() + 1));
    else if (a == "singleScript")
    {
        // The teleprompter is called only on a real change, but the setting is stored either way,
        // so the choice also survives when there is no teleprompter.
        if (teleprompter != nullptr && teleprompter->GetSingleScript() != event.checked)
            teleprompter->SetSingleScript(event.checked);
        ConfigManager::SetBoolVariable("SingleScript", event.checked);
        ConfigManager::SaveConfig();
    }
    else if (a == "droneToggle")
    {
        // The new state is the opposite of the camera's, not event.checked; Update then shows the
        // result in the box.
        if (camera != nullptr)
            camera->SetDroneEnabled(!camera->GetIsDroneEnabled());
    }
    else if (a == "mirrorsize")
    {
        ToolPanel::SetLabel(m_menu, "mirrorSizeValue", ToolPanel::FormatNumber("%.2f", double(event.x)), 4);
        ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "mirrorSizeSlider"), event.x);
        ConfigManager::SetFloatVariable("mirrorSize", event.x);
        ConfigManager::SaveConfig();
    }
}

void DroneDirectorToolMenuHandler::Update(float)
{
    // Before CreateMenu has loaded a panel there is nothing to write to; returning here leaves
    // pending dirty marks set for later.
    if (m_menu == nullptr)
        return;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr;
    if (camera != nullptr)
    {
        std::pair<bool, bool> dirty = camera->GetAreMenusDirty();
        // A reference into the local copy, so clearing it changes the pair written back below. On
        // the right hand (true, true) becomes (false, true), and the left panel still sees its
        // mark.
        bool& own = IsRightHand() ? dirty.first : dirty.second;
        if (own)
        {
            ShowFocus(camera->GetFocusMode());
            own = false;
            // Set ahead of the check below, so the list is rebuilt in this same call.
            m_scriptListDirty = true;
        }
        camera->SetAreMenusDirty(dirty);
    }
    if (m_scriptListDirty)
    {
        RebuildScriptList();
        m_scriptListDirty = false;
    }
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "check_enable_teleprompter"),
                          teleprompter != nullptr && teleprompter->GetIsVisible());
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "toggle_drone_camera"),
                          camera != nullptr && camera->GetIsDroneEnabled());
}

void DroneDirectorToolMenuHandler::RebuildScriptList()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr;
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "scripts_scrollwindow"));
    if (scroll == nullptr)
        return;
    // Events are detached before the children are deleted and attached again only once the new
    // rows are in place.
    scroll->DetachEvents();
    scroll->DeleteChildren();
    const std::vector<std::string> names =
        teleprompter != nullptr ? teleprompter->GetScriptNames() : std::vector<std::string>();
    // This default only decides which row is highlighted; the teleprompter is not told to load the
    // script.
    if (m_selectedScript.empty() && !names.empty())
        m_selectedScript = names.back();
    float y = 0.0f;
    for (const std::string& name : names)
    {
        if (m_buttonTemplate == nullptr)
            break;
        SB::GUIElement* row = m_buttonTemplate->Clone();
        row->SetAnchor(SB::AK_TOP, SB::AU_PT, y);
        SB::GUIElement* button = ToolPanel::Find(row, "Button");
        // The name travels as the action's argument and comes back to EventReceiver_OnEvent as
        // event.argument when the row is clicked.
        ToolPanel::SetAction(button, "selected_script", name);
        ToolPanel::SetLabel(row, "ButtonLabel", name, 1);
        if (name == m_selectedScript && button != nullptr)
            button->GetProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Accent") * 0.9f);
        scroll->AddChild(row);
        y += ROW_SPACING;
    }
    // Three scripts put rows at 0, 85 and 170 and give a length of 3 * 85 - 30 = 225.
    scroll->SetInternalLength(ROW_SPACING * float(names.size()) - 30.0f);
    scroll->SetPageSize(75.0f);
    if (core != nullptr && core->GetEventManager() != nullptr)
        scroll->AttachEvents(core->GetEventManager(), ToolPanel::HandChannel(IsRightHand()));
}
