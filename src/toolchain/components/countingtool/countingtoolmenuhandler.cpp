/*
 * Builds the counting tool's menu and keeps its three tabs in step with the current project's
 * CountingPointManager, its CountProofreader and the saved settings. Ordinary GUI actions are
 * applied at once, and changes the other hand's menu should show set that hand's dirty flag, which
 * its own Update answers with RefreshTab. The heavier operations need the trigger held instead: a
 * GUIPress marks a countdown as pending, Update advances one shared clock and a progress bar, and
 * the work runs once the time is up. The project and manager are looked up again on each use, so
 * either may be null at any call.
 */
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/roimanager/roimanager.h"
#include "hud/hud.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/slider.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/vrselector.h"

namespace
{

const glm::vec4 COUNTING_OPTION_COLOUR(0.298f, 0.616f, 0.741f, 1.0f);
// Indexed by tab number in parallel with COUNTING_TAB_TITLES, TabNames and TabContentNames, so a
// new or moved tab has to change in all four arrays together.
const char* const COUNTING_TAB_LABELS[3] = {"ManualLabel", "AutomatedLabel", "ProofreadLabel"};
const char* const COUNTING_TAB_TITLES[3] = {"Manual", "Automated", "Proofread"};
// The kernel's range in voxels.
constexpr float KERNEL_MIN = 1.0f;
constexpr float KERNEL_MAX = 60.0f;

// Writes the configuration out with each change, so callers need no save of their own.
void SetBoolSetting(const char* name, bool value)
{
    ConfigManager::SetBoolVariable(name, value);
    ConfigManager::SaveConfig();
}

void SetIntSetting(const char* name, int32_t value)
{
    ConfigManager::SetIntVariable(name, value);
    ConfigManager::SaveConfig();
}

// Value labels use font style 4; the text is re-rendered on the next draw.
void SetValueText(SB::GUIElement* element, const std::string& text)
{
    // The cast yields null for a null element or one that is not a label, so callers can pass a
    // failed lookup and nothing happens.
    if (auto* label = dynamic_cast<SB::Label*>(element))
    {
        label->m_fontStyle = 4;
        ToolPanel::SetText(label, text);
    }
}

// The largest stride of the proofreader's coverage map (2 with none), and its step.
int32_t FirstMapKey(const CountProofreader* reader)
{
    // The map's keys are in ascending order, so the last entry holds the largest stride. The
    // fallback of 2 keeps the slider arithmetic valid before any regions have been calculated.
    if (reader == nullptr || reader->GetStepPercents().empty())
        return 2;
    return reader->GetStepPercents().rbegin()->first;
}

// Describes how many regions a stride visits, and is empty while there are none. A largest stride
// of 8 means 9 regions: step 1 visits 9, step 3 visits 9 / 3 = 3, step 2 visits 4 because the
// division truncates, and step 8 or more visits 1. A key below 2 means a single region.
std::string RegionCountText(const CountProofreader* reader, int32_t key, int32_t step)
{
    if (reader == nullptr || !reader->HasRegions())
        return "";
    const int32_t regions = key < 2 ? 1 : key + 1;
    const int32_t visited = key < 2 || step >= key ? 1 : regions / std::max(step, 1);
    char text[64];
    std::snprintf(text, sizeof(text), "%d of %d regions", visited, regions);
    return text;
}

std::string TwoDecimals(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%0.2f", double(value));
    return text;
}

} // namespace

// Indexed by the COUNTDOWN_ constants, so the order of the rows must match them. It is also the
// order of precedence: when several are pending, FirstPending picks the earliest row. The first
// string is compared with the GUIPress action, the second names the progress bar element.
const std::array<CountingToolMenuHandler::CountdownInfo, CountingToolMenuHandler::COUNTDOWN_COUNT>
    CountingToolMenuHandler::Countdowns = {{
        {"run_tiled", "auto_count_countdown", 1.0f},
        {"delete_all_points", "delete_all_points_countdown", 2.0f},
        {"start_proofread", "proofread_countdown", 1.0f},
        {"setup_proofread", "calculate_subregions_countdown", 1.0f},
        {"resume_session", "resume_session_countdown", 1.0f},
        {"save_session", "save_session_countdown", 1.0f},
    }};
// The size of this array caps the channels on offer: a project with six channels still gets four
// options, and select_count_chn rejects an index of 4 or more.
const std::array<std::string, 4> CountingToolMenuHandler::ChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
// The order matters: option 0 stands for autoCountUseLowRes being true and option 1 for false,
// which is why the code that fills or reads the radio button inverts the flag.
const std::array<std::string, 2> CountingToolMenuHandler::ResolutionNames = {"Low", "High"};
// These strings serve both as element names for lookups and as the GUI actions that select a tab,
// so renaming one affects both uses.
const std::array<std::string, 3> CountingToolMenuHandler::TabNames = {"manualTab", "automatedTab", "proofreadTab"};
const std::array<std::string, 3> CountingToolMenuHandler::TabContentNames = {"manualTabContent", "automatedTabContent",
                                                                             "proofreadTabContent"};

CountingToolMenuHandler::CountingToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

CountingToolMenuHandler::~CountingToolMenuHandler() = default;

VoxelProject* CountingToolMenuHandler::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetCurrentProject() : nullptr;
}

// A non-null result implies that the tool, its Core and the project are non-null too, since the
// lookup passes through all of them. UpdateProofreadButtons relies on this when it uses the
// project after checking only the manager.
CountingPointManager* CountingToolMenuHandler::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetCountingPointManager() : nullptr;
}

bool CountingToolMenuHandler::RightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

// Gives the flags that make only the opposite menu re-read its values, since the menu the user
// touched already shows the change. A right-hand tool returns {false, true}.
std::pair<bool, bool> CountingToolMenuHandler::OtherHandDirty() const
{
    // Flag 0 refreshes the right hand's menu, flag 1 the left hand's.
    return RightHand() ? std::make_pair(false, true) : std::make_pair(true, false);
}

// Fits the stored channel to the project without rewriting the setting. With 3 stored and a
// project of two channels, the count is 2 and the result is 1; a project with four channels gets 3
// again. A channel count of zero or less is treated as 1, so the result is a valid index.
int32_t CountingToolMenuHandler::ChannelOption(int32_t channels)
{
    const int32_t count = std::clamp(channels, 1, int32_t(ChannelNames.size()));
    return std::clamp(ConfigManager::GetIntVariable("autoCountChn"), 0, count - 1);
}

// Returns null if the layout cannot be loaded; otherwise fills every control from the settings,
// the project and the manager. The radio buttons must get their options here because RefreshTab
// only selects among existing ones. The current tab is a member, so a menu that is built again
// opens on the tab used last.
SB::GUIElement* CountingToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("CountingToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    const CountingToolScene* scene = GetSibling<CountingToolScene>();
    const int32_t colour = scene != nullptr ? scene->GetColor() : 0;
    std::vector<glm::vec4> colours = GetColors();
    std::vector<std::string> names = GetColorNames();
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "count_color_radio_button")))
        radio->SetOptions(glm::ivec2(2, 4), std::clamp(colour, 0, int32_t(names.size()) - 1), names, colours);
    VoxelProject* project = CurrentProject();
    const int32_t channels =
        std::clamp(project != nullptr ? project->GetChannelCount() : 1, 1, int32_t(ChannelNames.size()));
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "auto_channel_radio_button")))
        radio->SetOptions(glm::ivec2(1, channels), ChannelOption(channels),
                          std::vector<std::string>(ChannelNames.begin(), ChannelNames.begin() + channels),
                          COUNTING_OPTION_COLOUR);
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "auto_res_radio_button")))
        radio->SetOptions(glm::ivec2(1, 2), ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1,
                          std::vector<std::string>(ResolutionNames.begin(), ResolutionNames.end()),
                          COUNTING_OPTION_COLOUR);
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "auto_count_vr_option"), ConfigManager::GetBoolVariable("autoCountVROff"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_last_result_option"),
                          ConfigManager::GetBoolVariable("showLastCountResult"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "region_overlap_option"),
                          ConfigManager::GetBoolVariable("showProofRegionOvelap"));
    ResetTabs();
    HighlightTabLabel(m_currentTab);
    RefreshTab();
    if (CountingPointManager* manager = Manager())
    {
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_counting_points_checkbox"), manager->GetShowCount());
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_outsideROI_checkbox"), manager->GetShowOutsideROI());
    }
    return m_menu;
}

// Puts all three tabs into the inactive state: faint background, line shown, content hidden and
// disabled, plain title. It does not touch m_currentTab, so RefreshTab must follow to open a tab
// again.
void CountingToolMenuHandler::ResetTabs()
{
    if (m_menu == nullptr)
        return;
    for (size_t i = 0; i < TabNames.size(); ++i)
    {
        SB::GUIElement* tab = ToolPanel::Find(m_menu, TabNames[i]);
        ToolPanel::SetColour(tab, "FaintBackground");
        if (SB::GUIElement* line = ToolPanel::Find(tab, "ActiveLine"))
            line->m_visible = true;
        SB::GUIElement* content = ToolPanel::Find(m_menu, TabContentNames[i]);
        ToolPanel::SetVisible(content, false);
        ToolPanel::SetEnabled(content, false);
        ToolPanel::SetText(ToolPanel::Find(m_menu, COUNTING_TAB_LABELS[i]), COUNTING_TAB_TITLES[i]);
    }
}

void CountingToolMenuHandler::HighlightTabLabel(int32_t tab)
{
    if (tab < 0 || tab > 2)
        return;
    ToolPanel::SetText(ToolPanel::Find(m_menu, COUNTING_TAB_LABELS[tab]),
                       std::string("<b><c#e89c38ff>") + COUNTING_TAB_TITLES[tab] + "</c></b>");
}

// Opens the current tab and reloads its controls. It closes no other tab, so a change of tab needs
// ResetTabs first, while a refresh of the same tab can call it alone, as Update does. An index
// outside 0 to 2 does nothing.
void CountingToolMenuHandler::RefreshTab()
{
    if (m_menu == nullptr || m_currentTab < 0 || m_currentTab > 2)
        return;
    SB::GUIElement* tab = ToolPanel::Find(m_menu, TabNames[size_t(m_currentTab)]);
    ToolPanel::SetColour(tab, "Background");
    if (SB::GUIElement* line = ToolPanel::Find(tab, "ActiveLine"))
        line->m_visible = false;
    SB::GUIElement* content = ToolPanel::Find(m_menu, TabContentNames[size_t(m_currentTab)]);
    ToolPanel::SetVisible(content, true);
    ToolPanel::SetEnabled(content, true);
    CountingPointManager* manager = Manager();
    VoxelProject* project = CurrentProject();
    if (m_currentTab == TAB_MANUAL)
    {
        if (manager != nullptr)
        {
            ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_outsideROI_checkbox"), manager->GetShowOutsideROI());
            ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_counting_points_checkbox"), manager->GetShowCount());
        }
        return;
    }
    if (m_currentTab == TAB_AUTOMATED)
    {
        // The channel is clamped as in CreateMenu: a value from a project with more channels
        // must not select an option this project's radio button does not have.
        const int32_t channels = project != nullptr ? project->GetChannelCount() : 1;
        if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "auto_channel_radio_button")))
            radio->Select(std::min(ChannelOption(channels), std::max(radio->m_optionCount - 1, 0)));
        if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "auto_res_radio_button")))
            radio->Select(ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1);
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "auto_count_vr_option"),
                              ConfigManager::GetBoolVariable("autoCountVROff"));
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_last_result_option"),
                              ConfigManager::GetBoolVariable("showLastCountResult"));
        float kernel = 10.0f;
        if (manager != nullptr)
        {
            kernel = manager->GetKernelSize();
            // The negated comparison also catches a NaN, which ends up at the minimum. A kernel of
            // 75 becomes 60 and one of 0.4 becomes 1. The corrected value is written back so that
            // the manager, the label and the slider agree.
            if (kernel > KERNEL_MAX || !(kernel >= KERNEL_MIN))
            {
                kernel = kernel > KERNEL_MAX ? KERNEL_MAX : KERNEL_MIN;
                manager->SetKernelSize(int(kernel));
            }
        }
        SetValueText(ToolPanel::Find(m_menu, "kernel_value"), std::to_string(int(kernel)));
        ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "auto_count_kernel_slider"), kernel);
        return;
    }
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "region_overlap_option"),
                          ConfigManager::GetBoolVariable("showProofRegionOvelap"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "all_proof_points_option"),
                          ConfigManager::GetBoolVariable("showAllProofPoints"));
    FillStrideControls();
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_proof_results_option"), false);
    UpdateProofreadButtons();
}

// The slider runs opposite to the stride, so moving it up covers more regions. With a largest
// stride of 8 the range is 0 to 7: step 1 puts it at 7 (all regions) and step 8 at 0.
void CountingToolMenuHandler::FillStrideControls()
{
    VoxelProject* project = CurrentProject();
    const CountProofreader* reader = project != nullptr ? project->GetCountProofreader() : nullptr;
    const int32_t key = project != nullptr ? FirstMapKey(reader) : 2;
    const int32_t step = reader != nullptr ? reader->GetStep() : 2;
    const float percent = reader != nullptr ? reader->GetRegionPercent(step) : 100.0f;
    if (auto* slider = dynamic_cast<SB::Slider*>(ToolPanel::Find(m_menu, "proofread_stride_slider")))
    {
        slider->SetRange(0.0f, float(std::max(key - 1, 1)));
        // With a key below 2 there is a single region and no stride to choose. The range is then
        // held at 0 to 1 so that it is not empty, and the slider stands at its full end.
        slider->SetValue(key < 2 ? 1.0f : float(key - step));
    }
    SetValueText(ToolPanel::Find(m_menu, "proofread_stride_value"), TwoDecimals(percent));
    SetValueText(ToolPanel::Find(m_menu, "region_count_Label"), RegionCountText(reader, key, step));
}

// Enables the buttons according to the manager's state, where 1 means proofreading. Starting needs
// calculated regions and no session in progress, calculating needs no session, and saving needs
// one. Call it after anything that can change the state or the regions, as the completion of a
// countdown does.
void CountingToolMenuHandler::UpdateProofreadButtons()
{
    CountingPointManager* manager = Manager();
    VoxelProject* project = CurrentProject();
    if (manager == nullptr || m_menu == nullptr)
        return;
    const bool proofreading = manager->GetState() == 1;
    const CountProofreader* reader = project->GetCountProofreader();
    const bool ready = !proofreading && reader != nullptr && reader->HasRegions();
    const struct
    {
        const char* name;
        bool enabled;
        const char* paint;
    } buttons[3] = {{"start_proofread", ready, "RedButton"},
                    {"calculate_subregions", !proofreading, "RedButton"},
                    {"save_session", proofreading, "GreenButton"}};
    for (const auto& button : buttons)
    {
        SB::GUIElement* element = ToolPanel::Find(m_menu, button.name);
        ToolPanel::SetEnabled(element, button.enabled);
        ToolPanel::SetColour(element, button.enabled ? button.paint : "InactiveGray");
    }
}

// The order of the steps matters. ResetTabs closes the old tab and restores the plain titles, so
// it has to come before the highlight, and m_currentTab must be set before RefreshTab, which opens
// whatever tab it names.
void CountingToolMenuHandler::SelectTab(int32_t tab)
{
    ResetTabs();
    HighlightTabLabel(tab);
    m_currentTab = tab;
    RefreshTab();
}

void CountingToolMenuHandler::SetBar(const char* bar, float value)
{
    if (SB::GUIElement* element = ToolPanel::Find(m_menu, bar))
        element->SetAnchor(3, 1, value);
}

// Drops every pending countdown, not just the one whose bar is given, and resets the clock they
// share. Without that reset the next press would start with time already elapsed. A null bar
// leaves the progress bars as they are.
void CountingToolMenuHandler::ClearCountdowns(const char* bar)
{
    for (bool& pending : m_pending)
        pending = false;
    m_countdownTime = 0.0f;
    if (bar != nullptr)
        SetBar(bar, 0.0f);
}

int32_t CountingToolMenuHandler::FirstPending() const
{
    for (int32_t i = 0; i < COUNTDOWN_COUNT; ++i)
        if (m_pending[i])
            return i;
    return COUNTDOWN_COUNT;
}

void CountingToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = Manager();
    // Past this check m_tool and its Core are known to be non-null as well, because the project
    // was reached through them; the branches below use both without testing again.
    if (project == nullptr || manager == nullptr)
        return;
    const std::string& action = event.action;
    int32_t value = 0;
    if (action == "select_count_color")
    {
        // Only the seven colours of the radio button; the eraser belongs to the grip.
        if (ToolPanel::ParseLeadingInt(event.argument, value) && value >= 0 && value <= 6)
            if (CountingToolScene* scene = GetSibling<CountingToolScene>())
                scene->SetColor(value);
        return;
    }
    if (action == "show_counting_points")
    {
        manager->SetShowCount(event.checked, OtherHandDirty());
        return;
    }
    if (action == "show_outsideROI")
    {
        manager->SetShowOutsideROI(event.checked, OtherHandDirty());
        return;
    }
    // The only action here that marks both menus, so this hand's own tab is refreshed too on its
    // next Update.
    if (action == "wrist_selection_action")
    {
        manager->SetAreMenusDirty({true, true});
        return;
    }
    for (int32_t tab = 0; tab < 3; ++tab)
        if (action == TabNames[size_t(tab)])
        {
            SelectTab(tab);
            return;
        }
    // The press of the same name starts the countdown; this action event ends it and calls off the
    // pending VR switch-off. The count itself is launched from Update, not here.
    if (action == "run_tiled")
    {
        if (VRSelector* selector = m_tool->GetCore()->GetVRSelector())
            selector->CancelVrOffTimer();
        ClearCountdowns(Countdowns[COUNTDOWN_AUTO_COUNT].bar);
        return;
    }
    if (action == "start_proofread")
    {
        ClearCountdowns(Countdowns[COUNTDOWN_START_PROOFREADING].bar);
        return;
    }
    if (action == "create_roi_with_points")
    {
        CreateRoiWithPoints();
        return;
    }
    if (action == "set_kernel_size")
    {
        // Ignored while another tab is open, so a slider event arriving then cannot change the
        // kernel. The value is truncated: 12.9 is stored and shown as 12.
        if (m_currentTab != TAB_AUTOMATED)
            return;
        manager->SetKernelSize(int(event.x));
        SetValueText(ToolPanel::Find(m_menu, "kernel_value"), std::to_string(int(event.x)));
    }
    else if (action == "select_count_chn")
    {
        const int32_t channels = std::clamp(project->GetChannelCount(), 1, int32_t(ChannelNames.size()));
        if (!ToolPanel::ParseLeadingInt(event.argument, value) || value < 0 || value >= channels)
            return;
        if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "auto_channel_radio_button")))
            radio->Select(value);
        SetIntSetting("autoCountChn", value);
    }
    else if (action == "select_count_res")
    {
        if (!ToolPanel::ParseLeadingInt(event.argument, value))
            return;
        if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "auto_res_radio_button")))
            radio->Select(value != 0 ? 1 : 0);
        SetBoolSetting("autoCountUseLowRes", value == 0);
    }
    else if (action == "auto_count_VRoff")
        SetBoolSetting("autoCountVROff", event.checked);
    else if (action == "show_last_result")
    {
        SetBoolSetting("showLastCountResult", event.checked);
        // Turning the option off also hides a result that is being drawn now; turning it on only
        // stores the setting.
        if (!event.checked)
            manager->SetDrawLastTempPoints(false);
    }
    else if (action == "set_proofread_stride")
        SetProofreadStride(event.x);
    else if (action == "show_region_overlap")
        SetBoolSetting("showProofRegionOvelap", event.checked);
    else if (action == "show_all_proof_points")
        SetBoolSetting("showAllProofPoints", event.checked);
    else if (action == "show_proof_output")
        manager->SetShowLastProofOutput(event.checked);
    else
        return;
    // Reached only by the branches from set_kernel_size on that did not return early. The earlier
    // actions return before this line because they concern this hand alone or mark the menus in
    // their own way.
    manager->SetAreMenusDirty(OtherHandDirty());
}

// Turns the slider position into a stride, the inverse of FillStrideControls. With a largest
// stride of 8, a position of 5.6 truncates to 5 and gives stride 3, and position 7 gives stride 1.
// The stride never falls below 1. Writing the whole number back makes the slider snap to the step
// in use.
void CountingToolMenuHandler::SetProofreadStride(float sliderValue)
{
    VoxelProject* project = CurrentProject();
    CountProofreader* reader = project != nullptr ? project->GetCountProofreader() : nullptr;
    CountingPointManager* manager = Manager();
    if (reader == nullptr || manager == nullptr)
        return;
    const int32_t key = FirstMapKey(reader);
    int32_t w = key - reader->GetStep();
    // During proofreading the stride cannot change: the slider snaps back.
    if (manager->GetState() != 1)
        w = int32_t(sliderValue);
    const int32_t stride = std::max(key - w, 1);
    reader->SetStep(stride);
    SetValueText(ToolPanel::Find(m_menu, "proofread_stride_value"), TwoDecimals(reader->GetRegionPercent(stride)));
    SetValueText(ToolPanel::Find(m_menu, "region_count_Label"), RegionCountText(reader, key, stride));
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "proofread_stride_slider"), float(w));
}

// Builds a mask from the counting points inside a locked ROI. A shown ROI that is locked and has
// an ID of 1 or more is used as it stands; any other shown ROI is stored under ID 0 with its
// current bounds. With no ROI shown, the project's whole bounding box is taken. The box is settled
// and locked before the mask is made, and the histogram is rebuilt last.
void CountingToolMenuHandler::CreateRoiWithPoints()
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project != nullptr ? project->GetROIManager() : nullptr;
    CountingPointManager* manager = Manager();
    if (roi == nullptr || manager == nullptr)
        return;
    if (roi->GetShowRoi())
    {
        if (!roi->GetLocked() || roi->GetSelectedRoiID() < 1)
        {
            roi->SelectRoiByID(0);
            roi->SetRoiBB(roi->GetMin(), roi->GetMax(), true);
            roi->SaveRoiMeta(false);
        }
    }
    else
    {
        const ITransformation::Box box = project->GetTransformation()->GetBoundingBox();
        roi->SelectRoiByID(0);
        roi->SetRoiBB(box.min, box.max, true);
        roi->SaveRoiMeta(false);
    }
    roi->SetLocked(true);
    roi->SetAreMenusDirty(true, true);
    manager->CreateMaskRasterWithPoints(project);
    project->CreateHistogram();
}

// Only marks the countdown and remembers which hand pressed; Update does the timing. The clock is
// not reset here, so that depends on ClearCountdowns having run after the previous countdown.
void CountingToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event)
{
    for (int32_t i = 0; i < COUNTDOWN_COUNT; ++i)
    {
        if (event.action != Countdowns[size_t(i)].pressAction)
            continue;
        m_pending[i] = true;
        m_countdownHand = event.pointer;
        // The switch-off timer and the warning start together with the countdown. Update withdraws
        // both if the trigger is released too soon.
        if (i == COUNTDOWN_AUTO_COUNT && ConfigManager::GetBoolVariable("autoCountVROff"))
        {
            Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
            if (VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr)
                selector->SetVrOffTimer(1.0f);
            if (HUD* hud = core != nullptr ? core->GetHUD() : nullptr)
                hud->ShowWarning("VR is turning off soon", 1000);
        }
        return;
    }
}

void CountingToolMenuHandler::Update(float dt)
{
    if (m_tool == nullptr)
        return;
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = Manager();
    if (manager != nullptr)
    {
        // Works on a copy of the flags and clears only the one for this hand, so the other hand's
        // request stays set until its own handler has refreshed.
        std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
        if (dirty.first && RightHand())
        {
            RefreshTab();
            dirty.first = false;
        }
        else if (dirty.second && !RightHand())
        {
            RefreshTab();
            dirty.second = false;
        }
        manager->SetAreMenusDirty(dirty);
    }
    const int32_t first = FirstPending();
    if (first == COUNTDOWN_COUNT)
        return;
    const DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    SB::VR::IControllerPtr controller;
    if (devices != nullptr)
        controller = m_countdownHand == 0 ? devices->GetPrimaryDevice() : devices->GetSecondaryDevice();
    const char* bar = Countdowns[size_t(first)].bar;
    // A controller that cannot be found counts as a released trigger, so a countdown cannot
    // complete without a hand holding it.
    if (controller == nullptr || !ControllerButtonPressed(controller, TRIGGER))
    {
        // Read before ClearCountdowns, which wipes the flag.
        const bool autoCount = m_pending[COUNTDOWN_AUTO_COUNT];
        ClearCountdowns(bar);
        if (autoCount)
        {
            Core* core = m_tool->GetCore();
            if (HUD* hud = core->GetHUD())
                hud->ShowWarning("", 0);
            if (VRSelector* selector = core->GetVRSelector())
                selector->CancelVrOffTimer();
        }
        return;
    }
    m_countdownTime += dt;
    const float t = m_countdownTime;
    const bool deleting = first == COUNTDOWN_DELETE_ALL;
    // The bar takes a percentage. At t = 0.4 it shows 40, but 20 for deleting all points, which
    // takes twice as long and continues from 50 to 100 in its own case below.
    if (t <= 1.0f)
    {
        SetBar(bar, deleting ? 50.0f * t : 100.0f * t);
        return;
    }
    // Nothing is cleared here, so while the trigger stays held the countdown remains pending and
    // is tried again on the next frame.
    if (project == nullptr || manager == nullptr)
        return;
    const CountingToolScene* scene = GetSibling<CountingToolScene>();
    // The eraser counts as the first colour.
    const int32_t colour = scene != nullptr && scene->GetColor() != CountingToolScene::ERASER ? scene->GetColor() : 0;
    CountProofreader* reader = project->GetCountProofreader();
    switch (first)
    {
    case COUNTDOWN_AUTO_COUNT:
        manager->SetAutoCountColor(colour);
        project->TiledConvolution(true);
        break;
    case COUNTDOWN_DELETE_ALL:
        if (t <= 2.0f)
        {
            SetBar(bar, 50.0f * t);
            // Leaves the function rather than the switch, because the completion steps below would
            // end the countdown halfway.
            return;
        }
        controller->Vibrate(1.0f, 0);
        manager->EraseAllPoints();
        ClearCountdowns(bar);
        break;
    case COUNTDOWN_START_PROOFREADING:
        manager->SetAutoCountColor(colour);
        manager->StartProofreading();
        break;
    case COUNTDOWN_SUBREGIONS:
    {
        manager->SetupProofreading();
        // Read after SetupProofreading so that the controls reflect the coverage map as it stands
        // now. The stride then returns to 1, full coverage: with a key of 8 the slider gets the
        // range 0 to 7 and stands at 7, and the label reads "9 of 9 regions".
        const int32_t key = FirstMapKey(reader);
        if (reader != nullptr)
            reader->SetStep(1);
        const int32_t g = key > 1 ? key - 1 : 1;
        if (auto* slider = dynamic_cast<SB::Slider*>(ToolPanel::Find(m_menu, "proofread_stride_slider")))
        {
            slider->SetRange(0.0f, float(g));
            slider->SetValue(float(g));
        }
        SetValueText(ToolPanel::Find(m_menu, "proofread_stride_value"), TwoDecimals(100.0f));
        const int32_t regions = key > 1 ? key + 1 : 1;
        char text[64];
        std::snprintf(text, sizeof(text), "%d of %d regions", regions, regions);
        SetValueText(ToolPanel::Find(m_menu, "region_count_Label"), text);
        break;
    }
    case COUNTDOWN_RESUME:
    {
        manager->ResumeProofreading();
        const int32_t step = reader != nullptr ? reader->GetStep() : 1;
        const int32_t key = FirstMapKey(reader);
        if (auto* slider = dynamic_cast<SB::Slider*>(ToolPanel::Find(m_menu, "proofread_stride_slider")))
        {
            slider->SetValue(float(key - step));
            slider->SetRange(0.0f, float(key - 1));
        }
        if (reader != nullptr)
            SetValueText(ToolPanel::Find(m_menu, "proofread_stride_value"), TwoDecimals(reader->GetRegionPercent(step)));
        break;
    }
    case COUNTDOWN_SAVE:
        manager->StopProofreading();
        break;
    default:
        break;
    }
    // Completion (also right after deleting all points).
    UpdateProofreadButtons();
    manager->SetAreMenusDirty(OtherHandDirty());
    controller->Vibrate(1.0f, 0);
    ClearCountdowns(bar);
}
