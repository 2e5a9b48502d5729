/*
 * Fills the tracing panel from stored settings and the logic's mode, and carries the user's
 * actions back to them. CreateMenu loads the panel into m_menu first, because the type list, the
 * check boxes and the tabs are then found by name below it. EventReceiver_OnEvent goes the other
 * way, from an action name to the logic, the settings or a project manager. Update polls the
 * counting point manager so that a change made elsewhere reaches this hand's check box. Settings
 * of a hand share a base name and differ in the final R or L.
 */
#include "toolchain/components/swctool/swctoolmenuhandler.h"

#include <cmath>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/swcmanager/swcmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

// Indexed by the Tab value, in step with TabNames and TabContentNames; a change of order in one of
// the four arrays must be made in the others too.
const char* const SWC_TAB_LABELS[2] = {"ManualLabel", "AssistedLabel"};
const char* const SWC_TAB_TITLES[2] = {"Manual", "Assisted"};
// Controls that change the mode or the helper graph, in the order they are switched.
const char* const COMPUTE_LOCKED[] = {
    "edit_node_type_checkbox", "sholl_analysis_checkbox", "knn_slider", "calculate_nodes", "clear_nodes",
    "linker_type_checkbox"};
// Height of one row of the type list, in the unit of the list's height anchor; six types make a
// list of 420.
constexpr float TYPE_ROW_HEIGHT = 70.0f;

} // namespace

// These element names are also the action strings that EventReceiver_OnEvent compares against to
// switch tabs, so a rename has to reach both places and the panel's XML.
const std::array<std::string, 2> SWCToolMenuHandler::TabNames = {"manualTab", "assistedTab"};
const std::array<std::string, 2> SWCToolMenuHandler::TabContentNames = {"manualTabContent", "assistedTabContent"};

SWCToolMenuHandler::SWCToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

SWCToolMenuHandler::~SWCToolMenuHandler() = default;

// Looked up at each call instead of being stored. The result can be null, so callers test it
// before use.
SWCToolLogic* SWCToolMenuHandler::Logic() const
{
    return GetSibling<SWCToolLogic>();
}

// An attached controller decides the hand; without one the tool's own flag does, and without a
// tool the answer is right.
bool SWCToolMenuHandler::RightHand() const
{
    if (m_tool == nullptr)
        return true;
    return m_tool->m_controller ? m_tool->m_controller->IsRightHand() : m_tool->m_isRightHand;
}

// Appends the hand to a setting's base name: "swcCut" becomes "swcCutR" or "swcCutL". The dot in
// "assistedTracingCh." belongs to the base, giving "assistedTracingCh.R".
std::string SWCToolMenuHandler::HandKey(const char* base) const
{
    return std::string(base) + (RightHand() ? "R" : "L");
}

SB::GUIElement* SWCToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("SWCToolMenu.xml");
    // Without a tool or a controller the panel is returned just as loaded: no settings are read
    // and no tab is selected.
    if (m_menu == nullptr || m_tool == nullptr || !m_tool->m_controller)
        return m_menu;
    SWCToolLogic* logic = Logic();
    const int32_t mode = logic != nullptr ? logic->GetMode() : 0;
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "trace_cut_checkbox"),
                          ConfigManager::GetBoolVariable(HandKey("swcCut").c_str()));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "swctool_lockRadius"),
                          ConfigManager::GetBoolVariable(HandKey("lockRadius").c_str()));
    SyncCheckBoxes();
    // SyncCheckBoxes skips this box when there is no main project and does nothing without a
    // logic, so it is set here once more; mode falls back to 0 when no logic exists.
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "edit_node_type_checkbox"), mode == SWCToolLogic::MODE_RETYPE);
    Core* core = m_tool->GetCore();
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project != nullptr && project->GetCountingPointManager() != nullptr)
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_counting_points_checkbox"),
                              project->GetCountingPointManager()->GetShowCount());
    FillTypeList();
    if (auto* channels = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "assisted_channel_radio_button")))
    {
        // The stored value is the option's position, 0 for Off up to 4 for Alpha, so the order of
        // the names below must not change. A value outside that range shows as 1, Red.
        const int32_t channel = ConfigManager::GetIntVariable(HandKey("assistedTracingCh.").c_str());
        channels->SetOptions(glm::ivec2(1, 5), channel >= 0 && channel <= 4 ? channel : 1,
                             {"Off", "Red", "Green", "Blue", "Alpha"}, glm::vec4(1.0f));
    }
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "patch_size_slider"),
                              ConfigManager::GetFloatVariable(HandKey("patchSize").c_str()));
    // Comes last because it also applies the compute lock to the finished panel. m_currentTab is
    // kept between calls, so a panel built again opens on the tab selected before.
    SelectTab(m_currentTab);
    return m_menu;
}

// Builds one radio option for each parsed type. An option's index is its position in the parsed
// list, not the SWC type id; EventReceiver_OnEvent parses "swcTypes" again to turn the index back
// into an id, so both must use the same parser and order.
void SWCToolMenuHandler::FillTypeList()
{
    const std::vector<std::pair<int32_t, std::string>> types =
        SWCToolLogic::ParseTypes(ConfigManager::GetStringVariable("swcTypes"));
    const int32_t current = Logic() != nullptr ? Logic()->GetType() : 0;
    std::vector<std::string> names;
    std::vector<glm::vec4> colours;
    // Stays 0 when the logic's type is not in the list: the first row then appears selected while
    // the logic keeps its own type.
    int32_t selected = 0;
    for (size_t i = 0; i < types.size(); ++i)
    {
        // The factor is 1/255, so a component of 51 becomes 0.2 and 255 becomes 1. Alpha is
        // overwritten afterwards to keep the row opaque.
        glm::vec4 colour = GetComponentColorRGBA(types[i].first) * 0.003921569f;
        colour.a = 1.0f;
        colours.push_back(colour);
        names.push_back(types[i].second);
        // The loop does not stop at a match, so if an id is listed twice the later entry is the
        // one selected.
        if (types[i].first == current)
            selected = int32_t(i);
    }
    // The scroll window's inner length and the list's height get the same value, so that scrolling
    // reaches the last row and stops there.
    const float height = TYPE_ROW_HEIGHT * float(types.size());
    if (auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "swc_types_scrollwindow")))
        scroll->SetInternalLength(height);
    if (SB::GUIElement* list = ToolPanel::Find(m_menu, "swc_color_radio_button"))
    {
        list->SetAnchor(SB::AK_HEIGHT, SB::AU_PT, height);
        if (auto* radio = dynamic_cast<SB::RadioButton*>(list); radio != nullptr && !types.empty())
            radio->SetOptions(glm::ivec2(int32_t(types.size()), 1), selected, names, colours);
    }
}

// Puts both tabs into the unselected look, from which SelectTab then lifts one. "ActiveLine" is
// shown on an unselected tab and hidden on the selected one. The plain titles are written back
// because SelectTab wraps the chosen title in markup.
void SWCToolMenuHandler::ResetTabs()
{
    for (size_t i = 0; i < TabNames.size(); ++i)
    {
        SB::GUIElement* tab = ToolPanel::Find(m_menu, TabNames[i]);
        ToolPanel::SetColour(tab, "FaintBackground");
        ToolPanel::SetVisible(ToolPanel::Find(tab, "ActiveLine"), true);
        SB::GUIElement* content = ToolPanel::Find(m_menu, TabContentNames[i]);
        ToolPanel::SetVisible(content, false);
        ToolPanel::SetEnabled(content, false);
        ToolPanel::SetText(ToolPanel::Find(m_menu, SWC_TAB_LABELS[i]), SWC_TAB_TITLES[i]);
    }
}

// Resets both tabs before raising the chosen one, which leaves exactly one content area visible
// and enabled. A tab number outside 0 and 1, or a missing panel, leaves m_currentTab unchanged.
void SWCToolMenuHandler::SelectTab(int32_t tab)
{
    if (m_menu == nullptr || tab < 0 || tab > 1)
        return;
    ResetTabs();
    ToolPanel::SetText(ToolPanel::Find(m_menu, SWC_TAB_LABELS[tab]),
                       std::string("<b><c#e89c38ff>") + SWC_TAB_TITLES[tab] + "</c></b>");
    m_currentTab = tab;
    SB::GUIElement* element = ToolPanel::Find(m_menu, TabNames[size_t(tab)]);
    ToolPanel::SetColour(element, "Background");
    ToolPanel::SetVisible(ToolPanel::Find(element, "ActiveLine"), false);
    SB::GUIElement* content = ToolPanel::Find(m_menu, TabContentNames[size_t(tab)]);
    ToolPanel::SetVisible(content, true);
    ToolPanel::SetEnabled(content, true);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    BaseProject* main = core != nullptr ? core->GetProject() : nullptr;
    if (tab == TAB_ASSISTED && main != nullptr && main->GetSWCManager() != nullptr)
    {
        // The cast drops the fraction: a radius of 7.8 shows as 7 in the text and on the slider,
        // while the manager's value is not touched.
        const int32_t radius = int32_t(main->GetSWCManager()->GetHelperGraphRadius());
        ToolPanel::SetText(ToolPanel::Find(m_menu, "knn_value"), std::to_string(radius));
        ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "knn_slider"), float(radius));
    }
    // Runs after the content was enabled, so that the lock has the last word while a helper graph
    // is being computed.
    SetControlsEnabled(Logic() == nullptr || !Logic()->IsComputing());
}

// The boxes mirror a single mode value, so ticking one in the logic clears the others here. Both
// linking modes count as linking.
void SWCToolMenuHandler::SyncCheckBoxes()
{
    SWCToolLogic* logic = Logic();
    if (m_menu == nullptr || logic == nullptr)
        return;
    const int32_t mode = logic->GetMode();
    Core* core = m_tool->GetCore();
    if (core != nullptr && core->GetProject() != nullptr)
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "edit_node_type_checkbox"), mode == SWCToolLogic::MODE_RETYPE);
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "sholl_analysis_checkbox"), mode == SWCToolLogic::MODE_SHOLL);
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "linker_type_checkbox"),
                          mode == SWCToolLogic::MODE_LINKING || mode == SWCToolLogic::MODE_LINKING_TRACE);
}

void SWCToolMenuHandler::SetControlsEnabled(bool enabled)
{
    if (m_menu == nullptr)
        return;
    // Searches from the panel's root, so controls on the hidden tab are locked as well; names that
    // are not found are skipped by the ToolPanel helpers.
    for (const char* name : COMPUTE_LOCKED)
        ToolPanel::SetEnabled(ToolPanel::Find(m_menu, name), enabled);
}

// Dispatches on the action name. The targets are resolved up front and may be null, so each branch
// tests the ones it needs; an unknown action falls through without effect.
void SWCToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& action = event.action;
    SWCToolLogic* logic = Logic();
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    BaseProject* main = core != nullptr ? core->GetProject() : nullptr;
    SWCManager* mainManager = main != nullptr ? main->GetSWCManager() : nullptr;
    if (action == "swctool_cut")
        ConfigManager::SetBoolVariable(HandKey("swcCut").c_str(), event.checked);
    else if (action == "swctool_lockRadius")
        ConfigManager::SetBoolVariable(HandKey("lockRadius").c_str(), event.checked);
    else if (action == "select_swc_color")
    {
        const std::vector<std::pair<int32_t, std::string>> types =
            SWCToolLogic::ParseTypes(ConfigManager::GetStringVariable("swcTypes"));
        // A malformed or out-of-range argument gives -1, which the next test rejects before types
        // is indexed.
        const int32_t index = ToolPanel::ParseIndex(event.argument, int32_t(types.size()));
        if (index >= 0 && logic != nullptr)
            logic->SetType(types[size_t(index)].first);
    }
    else if (action == "wrist_selection_action")
    {
        if (logic != nullptr)
            logic->ResetLinking();
    }
    else if (action == "edit_node_type" || action == "linker_type" || action == "sholl_analysis")
    {
        if (project == nullptr || logic == nullptr)
            return;
        // Clearing any of the three boxes leads back to MODE_PLACE, whatever mode was active
        // before.
        const int32_t on = action == "edit_node_type" ? SWCToolLogic::MODE_RETYPE
                           : action == "linker_type"  ? SWCToolLogic::MODE_LINKING
                                                      : SWCToolLogic::MODE_SHOLL;
        logic->SetMode(event.checked ? on : SWCToolLogic::MODE_PLACE);
    }
    else if (action == "show_counting_points")
    {
        if (project != nullptr && project->GetCountingPointManager() != nullptr)
            project->GetCountingPointManager()->SetShowCount(event.checked, {true, true});
    }
    else if (action == "manualTab")
        SelectTab(TAB_MANUAL);
    else if (action == "assistedTab")
        SelectTab(TAB_ASSISTED);
    else if (action == "clear_nodes")
    {
        if (mainManager == nullptr || logic == nullptr)
            return;
        mainManager->SetVisualizeHelperGraph(false);
        logic->ResetLinking();
    }
    else if (action == "calculate_nodes")
    {
        if (mainManager == nullptr || logic == nullptr)
            return;
        // Read before ResetLinking, which ends linking mode and would lose the answer. When the
        // user was linking, the logic is asked to take up MODE_LINKING again once the new graph is
        // ready.
        const int32_t mode = logic->GetMode();
        logic->ResetLinking();
        logic->StartHelperGraph();
        if (mode == SWCToolLogic::MODE_LINKING || mode == SWCToolLogic::MODE_LINKING_TRACE)
            logic->SetModeWhenReady(SWCToolLogic::MODE_LINKING);
    }
    else if (action == "set_knn_radius")
    {
        if (mainManager == nullptr)
        {
            ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "knn_slider"), 1.0f);
            return;
        }
        // NaN and infinity must stop here: converting them to an integer for the text below is
        // undefined.
        if (!std::isfinite(event.x))
            return;
        // The manager gets the fraction, the text does not: 6.8 is stored as it is and shown as 6.
        mainManager->SetHelperGraphRadius(event.x);
        ToolPanel::SetText(ToolPanel::Find(m_menu, "knn_value"), std::to_string(int32_t(event.x)));
    }
    else if (action == "assisted_channel" || action == "patch_size")
    {
        // The assisted tab's own controls: the channel as an option index, the patch size as
        // the slider's value.
        if (action == "assisted_channel")
        {
            // The count of 5 admits 0 to 4; "5" or "Red" yields -1 and the stored channel stays.
            const int32_t channel = ToolPanel::ParseIndex(event.argument, 5);
            if (channel >= 0)
                ConfigManager::SetIntVariable(HandKey("assistedTracingCh.").c_str(), channel);
        }
        else if (std::isfinite(event.x) && event.x > 0.0f)
            ConfigManager::SetFloatVariable(HandKey("patchSize").c_str(), event.x);
    }
}

void SWCToolMenuHandler::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    CountingPointManager* points = project != nullptr ? project->GetCountingPointManager() : nullptr;
    if (points == nullptr)
        return;
    // The pair holds one flag for the right hand, then one for the left. This is a local copy and
    // mine refers into it, so clearing the flag takes effect only through SetAreMenusDirty below.
    // The other hand's flag goes back as it was read, leaving that hand's panel to refresh itself.
    std::pair<bool, bool> dirty = points->GetAreMenusDirty();
    bool& mine = RightHand() ? dirty.first : dirty.second;
    if (!mine)
        return;
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_counting_points_checkbox"), points->GetShowCount());
    mine = false;
    points->SetAreMenusDirty(dirty);
}

// Writes the settings without touching the channel buttons; a panel shows the new Off state when
// CreateMenu next reads them.
void SWCToolMenuHandler::RefreshMenu()
{
    ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    if (SWCToolLogic* logic = Logic())
        logic->ResetLinking();
}
