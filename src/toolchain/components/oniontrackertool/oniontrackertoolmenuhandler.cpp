/*
 * Connects the onion tracker's panel to the state behind it. CreateMenu loads the panel and fills
 * its controls from the saved settings and the sibling logic and scene, and GUI actions then carry
 * each choice back to the same places. The two hands' panels meet in the manager's pair of dirty
 * flags: saving a shared setting raises the other hand's flag, and that hand's Update re-reads the
 * series-number setting and lowers it.
 */
#include "toolchain/components/oniontrackertool/oniontrackertoolmenuhandler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "configsettings/configmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbtextengine/textengine.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/pointtracertool/timeframetool.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr const char* NUMBERS = "showOnionSeriesNumbers";
constexpr const char* TRAILS = "showOnionTrails";
constexpr const char* NUMBERS_BOX = "show_series_numbers_checkbox";

OnionTrackingManager* Manager(const ToolchainTool* tool)
{
    // Null has two causes here, no main project or a project without the manager, so callers test
    // the result once for both.
    BaseProject* project = TimeFrameTool::MainProject(tool);
    return project != nullptr ? project->GetOnionTrackingManager() : nullptr;
}

} // namespace

OnionTrackerToolMenuHandler::OnionTrackerToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

OnionTrackerToolMenuHandler::~OnionTrackerToolMenuHandler() = default;

void OnionTrackerToolMenuHandler::SetFrameSkipText(int32_t frames)
{
    // The longest int32_t takes 11 characters, so with two spaces and the terminator 14 bytes are
    // enough.
    char text[32];
    std::snprintf(text, sizeof(text), " %d ", frames);
    ToolPanel::SetLabel(m_menu, "frame_skip_value", text, TextEngine::GetInstance().GetFontStyle("Large"));
}

SB::GUIElement* OnionTrackerToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("OnionTrackerToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    const OnionTrackerToolLogic* logic = GetSibling<OnionTrackerToolLogic>();
    const OnionTrackerToolScene* scene = GetSibling<OnionTrackerToolScene>();
    // Both siblings may be missing while the panel is built; the skip then reads 1, the least
    // value the slider handler accepts.
    const int32_t frameSkip = scene != nullptr ? scene->GetFrameSkip() : 1;
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, NUMBERS_BOX), ConfigManager::GetBoolVariable(NUMBERS));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "onion_trails_checkbox"), ConfigManager::GetBoolVariable(TRAILS));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "color_series_checkbox"),
                          logic != nullptr && logic->GetColorSeriesMode());
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "frame_skip_slider"), float(frameSkip));
    SetFrameSkipText(frameSkip);
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "onion_color_radio_button")))
    {
        // The eraser (only while the grip is held) has no option: the colour it returns to is shown.
        const int32_t colour = scene == nullptr                                       ? 0
                               : scene->GetColorId() == OnionTrackerToolScene::ERASER ? scene->GetSavedColorId()
                                                                                      : scene->GetColorId();
        // The colour is checked again before it becomes the selected option: a scene on the eraser
        // with saved colour 3 selects 3, while a value outside 0 to 6 falls back to option 0.
        radio->SetOptions(glm::ivec2(2, 4), colour >= 0 && colour < 7 ? colour : 0, GetColorNames(), GetColors());
    }
    return m_menu;
}

void OnionTrackerToolMenuHandler::SaveShared(const char* setting, bool value)
{
    // The setting is stored before the flag is raised, so the other panel reads the new value when
    // it refreshes.
    ConfigManager::SetBoolVariable(setting, value);
    ConfigManager::SaveConfig();
    // Flag 0 refreshes the right hand's panel, flag 1 the left hand's: only the other hand's.
    if (OnionTrackingManager* manager = Manager(m_tool))
        manager->SetAreMenusDirty(m_tool->m_isRightHand ? std::make_pair(false, true) : std::make_pair(true, false));
}

void OnionTrackerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    OnionTrackerToolLogic* logic = GetSibling<OnionTrackerToolLogic>();
    OnionTrackerToolScene* scene = GetSibling<OnionTrackerToolScene>();
    if (event.action == "onion_series_numbers")
        SaveShared(NUMBERS, event.checked);
    else if (event.action == "onion_trails")
        SaveShared(TRAILS, event.checked);
    else if (event.action == "onion_color_series")
    {
        if (logic != nullptr)
            logic->SetColorSeriesMode(event.checked);
    }
    else if (event.action == "onion_frame_skip")
    {
        // A slider value that is no number has no frame count; below 1 the dial would stand still.
        if (!std::isfinite(event.x))
            return;
        // The bounds come before the conversion, because converting a float beyond int32_t's range
        // is undefined. 0.4 becomes 1, 2.9 becomes 2 and 40000 becomes 32767.
        const float bounded = std::clamp(event.x, 1.0f, float(std::numeric_limits<int16_t>::max()));
        const int32_t frames = int32_t(bounded);
        if (scene != nullptr)
            scene->SetFrameSkip(frames);
        // The label shows the whole number in use, not the slider's fraction.
        SetFrameSkipText(frames);
    }
    else if (event.action == "select_onion_color")
    {
        int32_t value = 0;
        // A failed parse ends the test at once, so the initial 0 is not mistaken for a choice of
        // colour 0. The upper bound keeps the eraser out of reach of the panel.
        if (ToolPanel::ParseLeadingInt(event.argument, value) && value >= 0 && value < OnionTrackerToolScene::ERASER &&
            scene != nullptr)
            scene->SetColor(value);
    }
}

void OnionTrackerToolMenuHandler::Update(float)
{
    OnionTrackingManager* manager = Manager(m_tool);
    if (manager == nullptr || m_tool == nullptr)
        return;
    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    // A reference into the local copy of the pair: clearing it changes the copy only, and the
    // other hand's flag travels back unchanged.
    bool& mine = m_tool->m_isRightHand ? dirty.first : dirty.second;
    if (!mine)
        return;
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, NUMBERS_BOX), ConfigManager::GetBoolVariable(NUMBERS));
    mine = false;
    // Without this write-back the manager would keep the flag and the box would be set again in
    // each update.
    manager->SetAreMenusDirty(dirty);
}
