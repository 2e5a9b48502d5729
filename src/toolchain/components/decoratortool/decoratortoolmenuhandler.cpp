/*
 * Connects the panel's radio buttons and clear actions with the sibling logic and scene and the
 * project's decoration manager. Input arrives as action texts in EventReceiver_OnEvent, which
 * passes it on; SyncToMode goes the other way and makes the panel follow a mode changed elsewhere.
 * The colour index kept here doubles as a memory of selection, with 7 meaning that no colour
 * option is shown.
 */
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"

#include <string>
#include <vector>

#include "core/core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/decoratortool/decoratortoollogic.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

// The selection state has no option of its own: no option is shown as chosen.
void ShowNoOption(SB::RadioButton& radio)
{
    // A selection of -1 has no check box to clear, so a second call in a row changes nothing.
    if (radio.m_selected >= 0)
        if (SB::CheckBox* box = radio.GetOptionCheckBox(size_t(radio.m_selected)))
            box->SetChecked(false);
    radio.m_selected = -1;
}

} // namespace

DecoratorToolMenuHandler::DecoratorToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

DecoratorToolMenuHandler::~DecoratorToolMenuHandler() = default;

SB::GUIElement* DecoratorToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("DecoratorToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "decorator_color_radio_button")))
    {
        // Index 7 has no option, so option 0 is passed as a valid start and its mark is taken away
        // again right after.
        radio->SetOptions(glm::ivec2(2, 4), m_colorIndex == SELECTION ? 0 : m_colorIndex, GetColorNames(), GetColors());
        if (m_colorIndex == SELECTION)
            ShowNoOption(*radio);
    }
    const DecoratorToolLogic* logic = GetSibling<DecoratorToolLogic>();
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "decorator_mode_radio_button")))
        radio->SetOptions(glm::ivec2(2, 1), logic != nullptr && logic->GetMenuBoxChoice() ? 1 : 0, {"ARROW", "BOX"},
                          GUILoader::GetInstance().GetColorVariable("AccentSolid"));
    return m_menu;
}

// The numbers are the logic's modes: 0 to 3 place, 4 and 5 select, and 2, 3 and 5 are boxes. Mode
// 5 therefore shows no colour and the BOX option.
void DecoratorToolMenuHandler::SyncToMode(int32_t mode)
{
    if (m_menu == nullptr || mode < 0 || mode > 5)
        return;
    auto* colours = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "decorator_color_radio_button"));
    if (mode <= 3)
    {
        // The scene is asked because it keeps its last colour id through selection, where the
        // index here becomes 7.
        const DecoratorToolScene* scene = GetSibling<DecoratorToolScene>();
        m_colorIndex = scene != nullptr ? scene->GetColorId() : 0;
        if (colours != nullptr && m_colorIndex >= 0 && m_colorIndex < colours->m_optionCount)
            colours->Select(m_colorIndex);
    }
    else
    {
        m_colorIndex = SELECTION;
        if (colours != nullptr)
            ShowNoOption(*colours);
    }
    if (auto* kinds = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "decorator_mode_radio_button")))
        kinds->Select(mode == 2 || mode == 3 || mode == 5 ? 1 : 0);
}

void DecoratorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    DecoratorToolLogic* logic = GetSibling<DecoratorToolLogic>();
    DecoratorToolScene* scene = GetSibling<DecoratorToolScene>();
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    DecoratorToolManager* manager = project != nullptr ? project->GetDecoratorToolManager() : nullptr;
    int32_t value = 0;
    if (event.action == "select_decorator_mode")
    {
        // The choice is only recorded; the logic changes its mode in its next Update.
        if (ToolPanel::ParseLeadingInt(event.argument, value) && logic != nullptr)
            logic->SetMenuBoxChoice(value > 0);
    }
    else if (event.action == "select_decorator_color")
    {
        // Only the seven colours and the selection state; anything else would later select an
        // option the radio button does not have.
        if (!ToolPanel::ParseLeadingInt(event.argument, value) || value < 0 || value > SELECTION ||
            value == m_colorIndex)
            return;
        if (scene != nullptr)
            scene->SetColor(value);
        // Equal values have returned above, so at most one side is 7 and the toggle runs once per
        // crossing: 7 to 2 toggles, 3 to 5 does not.
        if ((m_colorIndex == SELECTION || value == SELECTION) && logic != nullptr)
            logic->ToggleSelectionMode();
        m_colorIndex = value;
    }
    else if (event.action == "arrows_clear")
    {
        if (manager != nullptr)
            manager->ClearArrows();
    }
    else if (event.action == "boxes_clear")
    {
        if (manager != nullptr)
            manager->ClearBoxes();
    }
    else if (event.action == "wrist_selection_action")
    {
        // Reset leaves the preview flags alone, hence the separate ClearPreview. Outside selection
        // it falls back to arrows, which is the option 0 chosen below.
        if (logic != nullptr)
            logic->Reset();
        if (scene != nullptr)
            scene->ClearPreview();
        if (auto* kinds = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "decorator_mode_radio_button")))
            kinds->Select(0);
    }
}
