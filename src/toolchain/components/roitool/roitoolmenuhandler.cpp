/*
 * Builds and drives the hand-held panel for regions, masks, surface meshes and supervoxels. A
 * press on a button that must be held only arms a hold; Update adds the elapsed time and runs the
 * action once the hold is long enough, while a release cancels it. Other actions change the
 * configuration, the region manager, the renderer or the octree directly. The widgets are then
 * refilled from that state by RefreshContents. The two hands' panels keep in step through a pair
 * of dirty flags in the region manager, of which each panel reads and clears its own.
 */
#include "toolchain/components/roitool/roitoolmenuhandler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/multivariatedata/mvddataset.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/maskstroke.h"
#include "foundation/voxels/octreedriver.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/projectserial.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sblog.h"
#include "toolchain/components/roitool/roitoollogic.h"
#include "toolchain/components/roitool/roitoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

const glm::vec4 ROI_OPTION_COLOUR(0.298f, 0.616f, 0.741f, 1.0f);
// The position is the mask edit mode, so the order is fixed: other code here compares the mode
// with 4 for Dilate and resets it to 0 for Paint. Dilate must also stay last, because
// RefreshContents hides it as the trailing option.
const std::vector<std::string> MODE_NAMES = {"Paint", "Select", "Merge", "Delete", "Dilate"};
const std::vector<std::string> CHANNEL_NAMES = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
// The position is the number stored under dilateDirLock, so reordering the names would change the
// meaning of saved settings.
const std::vector<std::string> DIRECTION_NAMES = {"YZ-planes", "XZ-planes", "XY-planes", "None"};
// These names are also the actions that the tabs send. The four arrays share one index, which is
// the value of m_currentTab: 0 general, 1 meshes, 2 segmentation.
const char* const TABS[3] = {"generalTab", "meshesTab", "segmentationTab"};
const char* const CONTENTS[3] = {"generalTabContent", "meshesTabContent", "segmentationTabContent"};
const char* const LABELS[3] = {"GeneralLabel", "MeshesLabel", "SegmentationLabel"};
const char* const TITLES[3] = {"General", "Meshes", "Segmentation"};
// Font style of the value labels of the segmentation sliders.
constexpr int VALUE_FONT_STYLE = 4;

// The check boxes that store their flag under a configuration key.
struct CheckKey
{
    // The action name that arrives with the check box event.
    const char* action;
    // The configuration key that receives the new state.
    const char* key;
};
// Boxes that need nothing but storing and a refresh of the other hand. The highest resolution and
// separate components boxes are handled apart, because they also change other controls.
const CheckKey CHECK_KEYS[] = {{"show_dimensions", "roiShowDimensions"}, {"mask_blank", "maskBlank"},
                               {"erase_current", "eraseCurrentMask"},    {"dilate_current", "dilateCurrentMask"},
                               {"positive_mask", "positiveMask"},        {"simplify_mesh", "mcSimpl"}};

// Saves the configuration straight after the change, as do the two functions below, so a setting
// does not depend on a later save.
void StoreBool(const char* key, bool value)
{
    ConfigManager::SetBoolVariable(key, value);
    ConfigManager::SaveConfig();
}

void StoreFloat(const char* key, float value)
{
    ConfigManager::SetFloatVariable(key, value);
    ConfigManager::SaveConfig();
}

void StoreInt(const char* key, int value)
{
    ConfigManager::SetIntVariable(key, value);
    ConfigManager::SaveConfig();
}

// An element that is missing or is not a radio button fails the cast, and the call then does
// nothing.
void SetOptions(SB::GUIElement* element, glm::ivec2 layout, int32_t selected, const std::vector<std::string>& names)
{
    if (auto* radio = dynamic_cast<SB::RadioButton*>(element))
        radio->SetOptions(layout, selected, names, ROI_OPTION_COLOUR);
}

void ShowAndEnable(SB::GUIElement* element, bool on)
{
    ToolPanel::SetVisible(element, on);
    ToolPanel::SetEnabled(element, on);
}

} // namespace

// Static, so both hands see the same value: a run started from one panel also blocks a start from
// the other.
bool RoiToolMenuHandler::s_supervoxelRunning = false;

// Loads the two row templates once; the list functions clone them for each row. A template that
// fails to load stays null, and its list is then left empty.
RoiToolMenuHandler::RoiToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    m_roiItemTemplate = GUILoader::GetInstance().LoadDOC("RoiItemTemplate.xml");
    m_maskItemTemplate = GUILoader::GetInstance().LoadDOC("MaskItemTemplate.xml");
    for (SB::GUIElement* item : {m_roiItemTemplate, m_maskItemTemplate})
    {
        // One row of a list: full width, ITEM_HEIGHT points from its top.
        if (item == nullptr)
            continue;
        // Replaces the anchors from the template file. Rows are placed ITEM_HEIGHT apart but are 5
        // points lower than that, which leaves a gap between neighbours.
        item->ClearAnchors();
        item->AddAnchor(SB::AK_LEFT, SB::AU_REL, 0.0f);
        item->AddAnchor(SB::AK_WIDTH, SB::AU_REL, 100.0f);
        item->AddAnchor(SB::AK_TOP, SB::AU_PT, 0.0f);
        item->AddAnchor(SB::AK_HEIGHT, SB::AU_PT, ITEM_HEIGHT - 5.0f);
    }
}

// The templates belong to this handler and are never put into the menu themselves, only their
// clones are. Deleting a null template has no effect.
RoiToolMenuHandler::~RoiToolMenuHandler()
{
    delete m_roiItemTemplate;
    delete m_maskItemTemplate;
}

// Returns a project only if it has a region manager. Callers rely on this and use GetROIManager()
// without a null test of their own.
VoxelProject* RoiToolMenuHandler::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr && project->GetROIManager() != nullptr ? project : nullptr;
}

void RoiToolMenuHandler::RequestMaskCount(bool bothHands, bool skipCount)
{
    if (RoiToolLogic* logic = GetSibling<RoiToolLogic>())
        logic->RequestMaskCount(bothHands, skipCount);
}

void RoiToolMenuHandler::RefreshMenu()
{
    if (RoiToolLogic* logic = GetSibling<RoiToolLogic>())
        logic->ResetInteraction();
}

// The first flag stands for the right hand and the second for the left, as Update reads them. From
// the right hand this passes (false, true), so the left panel refreshes in its next Update.
void RoiToolMenuHandler::MarkOtherHandDirty()
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr || m_tool == nullptr)
        return;
    const bool right = m_tool->m_isRightHand;
    project->GetROIManager()->SetAreMenusDirty(!right, right);
}

// Sets a progress bar's width in percent of its parent: a fraction of 0.25 gives 25. A bar that is
// not found is ignored.
void RoiToolMenuHandler::SetBar(SB::GUIElement* root, const std::string& bar, float fraction)
{
    if (SB::GUIElement* element = ToolPanel::Find(root, bar))
        element->SetAnchor(SB::AK_WIDTH, SB::AU_REL, fraction * 100.0f);
}

// --- Building and tabs --------------------------------------------------------------------------

SB::GUIElement* RoiToolMenuHandler::CreateMenu()
{
    RequestMaskCount(false, false);
    m_menu = GUILoader::GetInstance().LoadDOC("RoiToolMenu.xml");
    // Starting values. The two mesh sliders are set again from the configuration when
    // FillMeshesTab runs.
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "segmentCountSlider"), 100.0f);
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "segmentCompactnessSlider"), 0.1f);
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "mc_smoothness_slider"), 0.0f);
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "mc_depth_slider"), 0.0f);
    // Has to follow the assignment of m_menu, since SelectTab looks up its elements there and
    // fills the contents.
    SelectTab(0);
    return m_menu;
}

// Puts all three tabs into the unselected look and hides their contents. SelectTab builds on this
// and then changes just the chosen tab.
void RoiToolMenuHandler::ResetTabs()
{
    for (int i = 0; i < 3; ++i)
    {
        SB::GUIElement* tab = ToolPanel::Find(m_menu, TABS[i]);
        ToolPanel::SetColour(tab, "FaintBackground");
        ToolPanel::SetVisible(ToolPanel::Find(tab, "ActiveLine"), true);
        ShowAndEnable(ToolPanel::Find(m_menu, CONTENTS[i]), false);
        ToolPanel::SetText(ToolPanel::Find(m_menu, LABELS[i]), TITLES[i]);
    }
}

// The tab must be 0, 1 or 2, as it indexes the name arrays without a test. The callers pass 0 or a
// loop index below 3.
void RoiToolMenuHandler::SelectTab(int32_t tab)
{
    ResetTabs();
    SB::GUIElement* element = ToolPanel::Find(m_menu, TABS[tab]);
    ToolPanel::SetColour(element, "Background");
    // ActiveLine is shown on the unselected tabs and hidden on the selected one, the reverse of
    // what its name suggests.
    ToolPanel::SetVisible(ToolPanel::Find(element, "ActiveLine"), false);
    ShowAndEnable(ToolPanel::Find(m_menu, CONTENTS[tab]), true);
    ToolPanel::SetText(ToolPanel::Find(m_menu, LABELS[tab]), std::string("<b><c#e89c38ff>") + TITLES[tab] + "</c></b>");
    // Set before the refresh, because RefreshContents uses it to decide between the mesh controls
    // and the region lists.
    m_currentTab = tab;
    RefreshContents();
}

// Refills the panel from the project, the renderer and the configuration. Both lists are emptied
// and built anew, so pointers to their rows do not survive this call; rows are found again by
// name. It also copes with having no project, when controls are hidden or disabled.
void RoiToolMenuHandler::RefreshContents()
{
    if (m_menu == nullptr)
        return;
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project != nullptr ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> renderer = project != nullptr ? project->GetDVR().lock() : nullptr;
    // suspendedAny needs just the renderer's mask octree mode; suspended also needs a locked box.
    // The first decides whether dilation is offered, the second whether the box counts as a region
    // although no saved one is selected.
    const bool suspendedAny = renderer != nullptr && renderer->IsMaskOctreeMode();
    const bool suspended = roi != nullptr && roi->GetLocked() && suspendedAny;
    // Mask tools need a selected region with a positive ID, or a suspended box whose octree level
    // is fixed. With ID 0 and a suspended box at a fixed level the result is true; with ID -2 and
    // nothing suspended it is false. suspended implies a project, so the pointer is valid there.
    const bool hasMasks =
        (roi != nullptr && roi->GetSelectedRoiID() > 0) || (suspended && project->GetOctree()->GetIsLevelFixed());
    const int mode = roi != nullptr ? roi->GetMaskEditMode() : 0;

    SB::GUIElement* modes = ToolPanel::Find(m_menu, "roi_mask_mode_radio_button");
    SetOptions(modes, glm::ivec2(5, 1), mode, MODE_NAMES);
    // Dilate is the last option, so hiding one trailing option removes it in mask octree mode.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(modes))
        radio->HideTrailingOptions(suspendedAny ? 1 : 0);
    ShowAndEnable(modes, hasMasks);
    // Limits the options to the four names there are: 6 channels give 4, and 0 gives 1. This also
    // keeps the range taken from CHANNEL_NAMES below within the list.
    const int channels = project != nullptr ? std::clamp(project->GetChannelCount(), 1, 4) : 1;
    SetOptions(ToolPanel::Find(m_menu, "mask_dilate_channel_radio_button"), glm::ivec2(channels, 1),
               roi != nullptr ? roi->GetMaskDilateChannel() : 0,
               std::vector<std::string>(CHANNEL_NAMES.begin(), CHANNEL_NAMES.begin() + channels));
    SetOptions(ToolPanel::Find(m_menu, "mask_dilate_direction_radio_button"), glm::ivec2(4, 1),
               ConfigManager::GetIntVariable("dilateDirLock"), DIRECTION_NAMES);
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "dilate_mask_options"), !suspendedAny && hasMasks && mode == 4);
    if (RoiToolScene* scene = GetSibling<RoiToolScene>())
        scene->RequestReadoutRedraw(true, true);

    // Rows are detached from the event system before they are deleted, so that none is deleted
    // while still attached. This happens for the meshes tab too, where the lists then stay empty.
    for (const char* name : {"roi_list_container", "mask_list_container"})
        if (SB::GUIElement* container = ToolPanel::Find(m_menu, name))
        {
            for (SB::GUIElement* child : container->GetChildren())
                child->DetachEvents();
            container->DeleteChildren();
        }

    // A stored 1 means cube, and other values mean sphere. The chosen brush gets the bright pair
    // of colours and the other one the dim pair.
    const bool cube = ConfigManager::GetIntVariable("ROIBrushType") == 1;
    ToolPanel::SetColour(ToolPanel::Find(m_menu, cube ? "cube_button" : "sphere_button"), "AccentDark");
    ToolPanel::SetColour(ToolPanel::Find(m_menu, cube ? "cube_icon" : "sphere_icon"), "OffWhite");
    ToolPanel::SetColour(ToolPanel::Find(m_menu, cube ? "sphere_button" : "cube_button"), "AccentDarker");
    ToolPanel::SetColour(ToolPanel::Find(m_menu, cube ? "sphere_icon" : "cube_icon"), "InactiveLightGray");
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "supervoxelLoadingIcon"), s_supervoxelRunning);
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "MC_CheckboxList"), project != nullptr);
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "MC_Segmentation"), project != nullptr);

    // The meshes tab has controls of its own, so the lists and mask buttons below are not filled
    // for it.
    if (m_currentTab == 1)
    {
        FillMeshesTab(project, suspendedAny);
        return;
    }
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "dimensions_checkbox"),
                          ConfigManager::GetBoolVariable("roiShowDimensions"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "mask_blank_checkbox"), ConfigManager::GetBoolVariable("maskBlank"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "erase_current_checkbox"),
                          ConfigManager::GetBoolVariable("eraseCurrentMask"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "dilate_current_checkbox"),
                          ConfigManager::GetBoolVariable("dilateCurrentMask"));
    FillRegionList(project);

    SB::GUIElement* reset = ToolPanel::Find(m_menu, "roi_reset_button");
    SB::GUIElement* trim = ToolPanel::Find(m_menu, "trim_mask_button");
    SB::GUIElement* countText = ToolPanel::Find(m_menu, "mask_count_text");
    // The count and the trim button start hidden, and the branches below show them again where
    // they apply.
    ToolPanel::SetVisible(countText, false);
    ShowAndEnable(trim, false);
    const auto showMaskList = [this](bool on)
    {
        ToolPanel::SetVisible(ToolPanel::Find(m_menu, "mask_list_label"), on);
        ToolPanel::SetVisible(ToolPanel::Find(m_menu, "mask_list_background"), on);
    };
    // The branches go by the selected region: no project, a negative ID for overlapping masks, a
    // positive ID or a suspended box, ID 0 with the mask enabled, and the rest. The order matters,
    // because a suspended box with a negative ID has to take the branch for overlapping masks.
    // With a project, roi is not null, as CurrentProject guarantees.
    if (project == nullptr)
    {
        ToolPanel::SetEnabled(reset, false);
        ToolPanel::SetColour(reset, "InactiveGray");
        showMaskList(false);
    }
    else if (roi->GetSelectedRoiID() < 0)
    {
        ToolPanel::SetEnabled(reset, true);
        ToolPanel::SetColour(reset, "RedButton");
        // Only a region with overlapping masks gets a list of its masks; a region with a positive
        // ID shows just their number.
        FillMaskList(*project);
        showMaskList(true);
        ShowAndEnable(trim, true);
    }
    else if (roi->GetSelectedRoiID() > 0 || suspended)
    {
        ToolPanel::SetEnabled(reset, true);
        ToolPanel::SetColour(reset, "RedButton");
        const size_t count = project->GetOctree()->GetMaskedTags().size();
        ToolPanel::SetVisible(countText, true);
        // The ending depends on the count: 1 gives "1 mask." while 0 and 5 give "0 masks." and "5
        // masks.".
        ToolPanel::SetText(countText, "<b>This ROI contains<n>" + std::to_string(count) +
                                          (count == 1 ? " mask.</b>" : " masks.</b>"));
        showMaskList(false);
        // Trimming is not offered in Dilate mode, where UpdateHolds would not advance its hold
        // either. A suspended box also needs a fixed octree level.
        if (mode != 4 && (!suspended || project->GetOctree()->GetIsLevelFixed()))
            ShowAndEnable(trim, true);
    }
    else if (renderer != nullptr && renderer->IsMaskEnabled())
    {
        ToolPanel::SetEnabled(reset, true);
        if (mode != 4)
            ShowAndEnable(trim, true);
    }
    else
    {
        ToolPanel::SetEnabled(reset, false);
        ToolPanel::SetColour(reset, "InactiveGray");
        showMaskList(false);
    }
}

// Adds one row per region. It expects an empty container, which RefreshContents provides; called
// alone it would add the rows a second time.
void RoiToolMenuHandler::FillRegionList(VoxelProject* project)
{
    auto* container = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "roi_list_container"));
    if (project == nullptr || container == nullptr || m_roiItemTemplate == nullptr)
        return;
    ROIManager& roi = *project->GetROIManager();
    Core* core = m_tool->GetCore();
    SB::EventManager* events = core != nullptr ? core->GetEventManager() : nullptr;
    const ROIManager::RoiMetaList regions = roi.GetRoiList();
    for (size_t j = 0; j < regions.size(); ++j)
    {
        const int32_t id = regions[j].id;
        const std::string text = std::to_string(id);
        SB::GUIElement* item = m_roiItemTemplate->Clone();
        item->SetAnchor(SB::AK_TOP, SB::AU_PT, ITEM_HEIGHT * float(j));
        SB::GUIElement* root = item->FindChild("item_root");
        // The ID travels as the argument of the row and its delete button, and comes back as text
        // in the events "roi" and "delete_item".
        ToolPanel::SetArgument(root, text);
        // Positive IDs are shown as they are, negative ones without their sign: 3 becomes "#3" and
        // -2 becomes "OV#2".
        ToolPanel::SetText(item->FindChild("item_name"),
                           "<b>" + (id >= 1 ? "#" + text : "OV#" + std::to_string(id < 0 ? -id : id)) + "</b>");
        ToolPanel::SetArgument(item->FindChild("delete_item"), text);
        // The selected colour is tested first, so a selected region with a negative ID also gets
        // it.
        if (id == roi.GetSelectedRoiID())
            ToolPanel::SetColour(root, "Accent");
        else if (id < 0)
            ToolPanel::SetColour(root, "AccentDarker");
        // A name of its own, such as item_root_3, lets UpdateHolds and CancelRoiDeletion find the
        // row's progress bar. All clones start with the same name.
        if (root != nullptr)
            root->SetName("item_root_" + text);
        if (events != nullptr)
            item->AttachEvents(events, ToolPanel::HandChannel(m_tool->m_isRightHand));
        // From here on the container holds the row, and the next refresh deletes it there.
        container->AddChild(item);
    }
    // The scroll length matches the row spacing: four regions give four times ITEM_HEIGHT.
    container->SetInternalLength(ITEM_HEIGHT * float(regions.size()));
    container->SetDragThreshold(0.2f);
    container->SetPageSize(ITEM_HEIGHT);
}

// Lists the masks that the octree reports, sorted by ID, plus the current one. Like FillRegionList
// it needs an emptied container.
void RoiToolMenuHandler::FillMaskList(VoxelProject& project)
{
    auto* container = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "mask_list_container"));
    if (container == nullptr || m_maskItemTemplate == nullptr)
        return;
    ROIManager& roi = *project.GetROIManager();
    std::vector<uint16_t> ids = project.GetOctree()->GetMaskedTags();
    // Mask IDs are used here by their low byte, so 300 becomes 44, the same reduction that the
    // "mask" action applies.
    const uint16_t current = uint16_t(roi.GetMaskID() & 0xFF);
    // The current mask is listed even if the octree has no tag for it yet, so that it can be seen
    // and selected. The sort comes after this insertion to put it in its place.
    if (std::find(ids.begin(), ids.end(), current) == ids.end())
        ids.push_back(current);
    std::sort(ids.begin(), ids.end());
    Core* core = m_tool->GetCore();
    SB::EventManager* events = core != nullptr ? core->GetEventManager() : nullptr;
    for (size_t k = 0; k < ids.size(); ++k)
    {
        const std::string text = std::to_string(ids[k]);
        SB::GUIElement* item = m_maskItemTemplate->Clone();
        item->SetAnchor(SB::AK_TOP, SB::AU_PT, ITEM_HEIGHT * float(k));
        SB::GUIElement* root = item->FindChild("mask_root");
        ToolPanel::SetArgument(root, text);
        ToolPanel::SetText(item->FindChild("mask_name"), "<b>#" + text + "</b>");
        ToolPanel::SetArgument(item->FindChild("delete_mask"), text);
        // The palette colour runs from 0 to 255, but the swatch takes 0 to 1.
        if (SB::GUIElement* swatch = item->FindChild("mask_color"))
            swatch->GetProxy().SetColor(GetComponentColorRGBA(RoiToolLogic::PaletteIndex(ids[k])) / 255.0f);
        if (ids[k] == roi.GetMaskID())
            ToolPanel::SetColour(root, "Accent");
        if (root != nullptr)
            root->SetName("mask_root_" + text);
        if (events != nullptr)
            item->AttachEvents(events, ToolPanel::HandChannel(m_tool->m_isRightHand));
        container->AddChild(item);
    }
    container->SetInternalLength(ITEM_HEIGHT * float(ids.size()));
    container->SetDragThreshold(0.2f);
    container->SetPageSize(ITEM_HEIGHT);
}

// Fills the mesh controls and chooses between the channel list, for several channels, and the
// segmentation box. The project may be null; the stored settings are then still shown, but both of
// these are hidden.
void RoiToolMenuHandler::FillMeshesTab(VoxelProject* project, bool suspendedAny)
{
    MeshManager* meshes = project != nullptr ? project->GetMeshManager() : nullptr;
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "positive_mask_checkbox"),
                          ConfigManager::GetBoolVariable("positiveMask"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "components_checkbox"),
                          ConfigManager::GetBoolVariable("mcConnectedComponents"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "simpl_checkbox"), ConfigManager::GetBoolVariable("mcSimpl"));
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "seg_checkbox"), meshes != nullptr && meshes->GetUseSegmentation());
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "mc_smoothness_slider"),
                              ConfigManager::GetFloatVariable("mcSmoothness"));
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "mc_depth_slider"), ConfigManager::GetFloatVariable("mcDepth"));
    // With a fixed octree level in mask octree mode the highest resolution is forced: the box is
    // shown ticked and cannot be changed, whatever the configuration holds. The stored value is
    // left as it is, so it shows again once the condition ends.
    const bool forced = project != nullptr && project->GetOctree()->GetIsLevelFixed() && suspendedAny;
    const bool highest = ConfigManager::GetBoolVariable("mcHighestRes");
    SB::GUIElement* highestBox = ToolPanel::Find(m_menu, "mc_highest_res_checkbox");
    ToolPanel::SetChecked(highestBox, forced || highest);
    ToolPanel::SetEnabled(highestBox, !forced);
    // A depth can be chosen only when the highest resolution is neither forced nor selected.
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "mc_depth_slider"), !forced && !highest);
    SB::GUIElement* segmentation = ToolPanel::Find(m_menu, "MC_Segmentation");
    SB::GUIElement* list = ToolPanel::Find(m_menu, "MC_CheckboxList");
    const int channels = project != nullptr ? project->GetChannelCount() : 0;
    // Segmentation is offered for projects with exactly one channel.
    ToolPanel::SetEnabled(segmentation, channels == 1);
    if (project == nullptr)
    {
        ToolPanel::SetVisible(segmentation, false);
        ToolPanel::SetVisible(list, false);
        return;
    }
    if (channels > 1 && list != nullptr)
    {
        ToolPanel::SetVisible(segmentation, false);
        const std::vector<SB::GUIElement*>& children = list->GetChildren();
        const int selected = meshes != nullptr ? meshes->GetMarchingCubesChannel() : 0;
        // The list holds two children per channel, with the check box at the even index. For 3
        // channels, children 0 to 5 are visible because 5 / 2 is 2, and 6 / 2 is not below 3. With
        // channel 1 selected, child 2 is ticked. The second bound guards against a shorter list.
        for (int i = 0; i < 8 && size_t(i) < children.size(); ++i)
        {
            ToolPanel::SetVisible(children[size_t(i)], i / 2 < channels);
            if (i % 2 == 0)
                ToolPanel::SetChecked(children[size_t(i)], i == 2 * selected);
        }
        return;
    }
    ToolPanel::SetVisible(list, false);
    ToolPanel::SetVisible(segmentation, true);
}

// --- Input -----------------------------------------------------------------------------------------

bool RoiToolMenuHandler::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    // Letting go of the trigger ends the holds of the current tab wherever the pointer is. The
    // trim and supervoxel holds are not covered here; UpdateHolds ends them when it finds the
    // trigger up. The result is false in all cases.
    if (button != TRIGGER)
        return false;
    if (m_currentTab == 1)
        CancelMeshCountdown();
    else if (m_currentTab == 0)
    {
        CancelMaskDeletion(m_deletingMask);
        CancelRoiDeletion(m_deletingRoi);
    }
    return false;
}

// Arms a hold and does no work itself. The pointer is remembered because UpdateHolds must watch
// the controller that pressed, and only an action from that same pointer may cancel the hold.
void RoiToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event)
{
    VoxelProject* project = CurrentProject();
    int32_t id = 0;
    if (event.action == "create_mesh")
    {
        if (m_currentTab == 1 && project != nullptr)
        {
            m_meshCountdownActive = true;
            m_holdPointer = event.pointer;
        }
    }
    else if (event.action == "delete_item")
    {
        // A region's id is never 0: an unreadable argument names no region.
        if (!ToolPanel::ParseLeadingInt(event.argument, id) || id == 0 || project == nullptr)
            return;
        // One region deletion runs at a time. The earlier one is cancelled first, which also
        // empties its bar; otherwise that row would keep its partial progress.
        if (m_deletingRoi != 0)
            CancelRoiDeletion(m_deletingRoi);
        m_deletingRoi = id;
        m_holdPointer = event.pointer;
    }
    else if (event.action == "delete_mask")
    {
        // Unlike a region ID, 0 is a valid mask ID, so -1 stands for no deletion. The upper bound
        // matches the 16-bit cast in UpdateHolds.
        if (!ToolPanel::ParseLeadingInt(event.argument, id) || id < 0 || id > 0xFFFF || project == nullptr)
            return;
        if (m_deletingMask != -1)
            CancelMaskDeletion(m_deletingMask);
        m_deletingMask = id;
        m_holdPointer = event.pointer;
    }
    else if (event.action == "trim_current_mask")
    {
        m_trimRequested = true;
        m_holdPointer = event.pointer;
    }
    else if (event.action == "create_supervoxels")
    {
        // Supervoxels need a locked box and no run in progress in either hand, since the running
        // flag is shared.
        if (m_currentTab == 2 && project != nullptr && project->GetROIManager()->GetLocked() && !s_supervoxelRunning)
        {
            m_supervoxelRequested = true;
            m_holdPointer = event.pointer;
        }
    }
}

// Handles completed clicks, slider moves and check boxes. Actions that only touch holds, labels or
// the configuration come first and work without a project; what remains goes to OnProjectAction.
void RoiToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& action = event.action;
    for (int i = 0; i < 3; ++i)
        if (action == TABS[i])
        {
            SelectTab(i);
            m_refreshRequested = true;
            return;
        }
    // An action from the other pointer must not end a hold that this one started.
    const bool samePointer = event.pointer == m_holdPointer;
    // For a button that must be held, the click means it was let go, so it cancels. A hold that
    // already ran out has reset itself, and the cancel then changes nothing.
    if (action == "create_mesh")
    {
        if (samePointer)
            CancelMeshCountdown();
        return;
    }
    if (action == "trim_current_mask")
    {
        if (samePointer)
            CancelTrim();
        return;
    }
    if (action == "delete_item")
    {
        if (samePointer)
        {
            CancelMaskDeletion(m_deletingMask);
            CancelRoiDeletion(m_deletingRoi);
        }
        return;
    }
    if (action == "delete_mask")
    {
        if (samePointer)
            CancelMaskDeletion(m_deletingMask);
        return;
    }
    if (action == "create_supervoxels")
    {
        if (samePointer)
            CancelSupervoxelLaunch();
        return;
    }
    // The two segmentation sliders only update their labels here; the values are not stored in the
    // configuration.
    if (action == "compactness")
    {
        ToolPanel::SetLabel(m_menu, "segmentCompactnessValue", ToolPanel::FormatNumber("%.3f", event.x),
                            VALUE_FONT_STYLE);
        return;
    }
    if (action == "segmentCount")
    {
        ToolPanel::SetLabel(m_menu, "segmentCountValue", ToolPanel::FormatNumber("%.0f", event.x), VALUE_FONT_STYLE);
        return;
    }
    for (const CheckKey& check : CHECK_KEYS)
        if (action == check.action)
        {
            StoreBool(check.key, event.checked);
            MarkOtherHandDirty();
            return;
        }
    if (action == "Brush")
    {
        // An unknown argument leaves the stored brush alone, but the panels still refresh.
        if (event.argument == "Sphere" || event.argument == "Cube")
            StoreInt("ROIBrushType", event.argument == "Cube" ? 1 : 0);
        m_refreshRequested = true;
        MarkOtherHandDirty();
        return;
    }
    if (action == "mc_highest_res")
    {
        StoreBool("mcHighestRes", event.checked);
        // Hidden at once, without waiting for a refresh; FillMeshesTab applies the same rule
        // later.
        ToolPanel::SetVisible(ToolPanel::Find(m_menu, "mc_depth_slider"), !event.checked);
        MarkOtherHandDirty();
        return;
    }
    if (action == "mc_sliders")
    {
        // Mesh slider events count only while the meshes tab is selected, so the starting values
        // set in CreateMenu cannot replace the stored ones from another tab.
        if (m_currentTab != 1)
            return;
        // Keeps the stored values in range: a smoothness of 7 is saved as 5, and a depth of -1 as
        // 0.
        if (event.argument == "mc_smoothness")
            StoreFloat("mcSmoothness", std::clamp(event.x, 0.0f, 5.0f));
        else if (event.argument == "mc_depth")
            StoreFloat("mcDepth", std::clamp(event.x, 0.0f, 2.0f));
        MarkOtherHandDirty();
        return;
    }
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return;
    // The flag tells an argument of 0 from one that could not be read.
    int32_t argument = 0;
    const bool hasArgument = ToolPanel::ParseLeadingInt(event.argument, argument);
    OnProjectAction(*project, event, argument, hasArgument);
}

// Applies an action that needs a project, whose region manager must exist. Changes that alter rows
// or options set m_refreshRequested and mark the other hand, so both panels refill later. The last
// branch answers changes of rendering settings, such as sliders, shader presets and channel boxes:
// while the box is locked they lead to a new mask count for both hands.
void RoiToolMenuHandler::OnProjectAction(VoxelProject& project, const SB::BasicEvents::GUIAction& event,
                                         int32_t argument, bool hasArgument)
{
    const std::string& action = event.action;
    ROIManager& roi = *project.GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock();
    Core* core = m_tool->GetCore();
    MeshManager* meshes = project.GetMeshManager();
    if (action == "roi")
    {
        // A mask deletion in progress was started in the region that is being left, so it must not
        // run on into the next one.
        CancelMaskDeletion(m_deletingMask);
        if (!hasArgument)
            return;
        if (renderer != nullptr)
            renderer->StopDilation();
        if (argument < 0)
        {
            // A region with overlapping masks is entered with a mask ID of at most 16, so 40
            // becomes 16 and 5 stays, and in Paint mode.
            project.SetMaskID(std::min<uint16_t>(roi.GetMaskID(), 16), true);
            roi.SetMaskEditMode(0);
        }
        roi.SelectRoiByID(argument);
        // Sent after the selection, so that the bounds are those of the newly selected region.
        if (MultiplayerClient* client = core->GetMultiplayerClient())
            client->UpdateROI({roi.GetMin(), roi.GetMax()}, true, argument < 0);
        m_refreshRequested = true;
        MarkOtherHandDirty();
    }
    else if (action == "mask")
    {
        if (!hasArgument || argument < 0 || argument > 0xFFFF)
            return;
        // Keeps the low byte only, so 258 selects mask 2.
        project.SetMaskID(uint16_t(argument & 0xFF), false);
        m_refreshRequested = true;
        MarkOtherHandDirty();
    }
    else if (action == "show_data_size")
    {
        roi.SetShowDataSize(event.checked);
        MarkOtherHandDirty();
    }
    else if (action == "deselect_roi")
    {
        if (renderer != nullptr)
            renderer->StopDilation();
        roi.SelectRoiByID(0);
        // The mask statistics describe the region that was just deselected, so their plot is
        // emptied if there is one.
        const auto plot = project.GetMultivariateDataMap().find(MVD::DATA_SOURCE_MASK_STATISTICS);
        if (plot != project.GetMultivariateDataMap().end() && plot->second != nullptr)
            plot->second->Clear();
        if (MenuStateMachine* menus = core->GetMenuStateMachine())
            menus->SetMenusDirty(true);
        OctreeDriver& octree = *project.GetOctree();
        // Saves the remaining mask blocks one by one until the octree answers -1. This and the
        // downsampling have to come before ClearMaskNodes, which would otherwise drop the nodes
        // before their blocks are written.
        for (int block = octree.GetNextMaskBlockToSave(true); block != -1; block = octree.GetNextMaskBlockToSave(true))
            roi.SaveMaskBlock(block, true);
        // The block set is copied, processed and only then cleared in the octree.
        std::unordered_set<int> blocks = octree.GetBlockIDsForDownSample();
        octree.DownSampleMaskBlocks(blocks, true);
        octree.ClearBlockIDsForDownSample();
        octree.ClearMaskNodes();
        m_refreshRequested = true;
        MarkOtherHandDirty();
    }
    else if (action == "MC_Chn")
    {
        // Only a channel the project has: another would select a channel without data.
        if (meshes == nullptr || !hasArgument || argument < 0 || argument >= project.GetChannelCount())
            return;
        SB::GUIElement* list = ToolPanel::Find(m_menu, "MC_CheckboxList");
        // The box of channel c is child 2c of the list, as in FillMeshesTab. An index past the end
        // is ignored.
        const auto check = [list](int index, bool on)
        {
            if (list != nullptr && size_t(index) < list->GetChildren().size())
                ToolPanel::SetChecked(list->GetChildren()[size_t(index)], on);
        };
        // The old channel's box is cleared before SetMeshChannel, while the manager can still name
        // that channel.
        check(2 * meshes->GetMarchingCubesChannel(), false);
        meshes->SetMeshChannel(argument);
        check(2 * argument, true);
        MarkOtherHandDirty();
    }
    else if (action == "mc_segmentations")
    {
        if (meshes != nullptr)
            meshes->SetUseSegmentation(event.checked);
        // Segmentation and separate components exclude each other. Ticking one switches the other
        // off and asks for a refresh to show it; clearing one leaves the other as it is. The
        // branch below does the same in reverse.
        if (event.checked)
        {
            StoreBool("mcConnectedComponents", false);
            m_refreshRequested = true;
        }
        MarkOtherHandDirty();
    }
    else if (action == "separate_components")
    {
        StoreBool("mcConnectedComponents", event.checked);
        if (event.checked && meshes != nullptr && meshes->GetUseSegmentation())
        {
            meshes->SetUseSegmentation(false);
            m_refreshRequested = true;
        }
        MarkOtherHandDirty();
    }
    else if (action == "select_mask_mode")
    {
        const int32_t mode = ToolPanel::ParseIndex(event.argument, int32_t(MODE_NAMES.size()));
        if (mode < 0)
            return;
        // A mode change drops what the old mode left half done: a running dilation, a chosen pair
        // of masks and the overlap mask. The undo pairs go with them.
        if (renderer != nullptr)
        {
            renderer->StopDilation();
            renderer->ClearMaskIDPair();
            renderer->ResetOverlapMask(false);
        }
        roi.ClearUndoIdPairs();
        // Other modes need a region with a positive ID or a locked box in mask block mode.
        // Elsewhere, as with overlapping masks, the mode falls back to 0, Paint.
        if (roi.GetSelectedRoiID() > 0 || (roi.GetLocked() && RoiToolLogic::MaskBlockMode(renderer)))
        {
            roi.SetMaskEditMode(mode);
            m_refreshRequested = true;
            if (mode == 4 && renderer != nullptr)
                renderer->SetDilationCountLimit(0);
        }
        else
            roi.SetMaskEditMode(0);
        MarkOtherHandDirty();
    }
    else if (action == "select_dilate_channel")
    {
        const int32_t channel = ToolPanel::ParseIndex(event.argument, std::clamp(project.GetChannelCount(), 1, 4));
        if (channel < 0)
            return;
        roi.SetMaskDilateChannel(channel);
        m_refreshRequested = true;
        MarkOtherHandDirty();
    }
    else if (action == "select_dilate_direction")
    {
        const int32_t direction = ToolPanel::ParseIndex(event.argument, int32_t(DIRECTION_NAMES.size()));
        if (direction < 0)
            return;
        // Stored in the configuration, unlike the dilation channel, which the region manager
        // holds.
        StoreInt("dilateDirLock", direction);
        m_refreshRequested = true;
        MarkOtherHandDirty();
    }
    else if (roi.GetLocked() && (!event.flag || action == "shader_preset") && event.argument != "Stride" &&
             (action == "slider_action" || action == "double_slider_action" || action == "shader_preset" ||
              action == "checkbox_channel_select" || action == "wrist_selection_action"))
        RequestMaskCount(true, false);
}

// --- Holds -------------------------------------------------------------------------------------------

void RoiToolMenuHandler::CancelMeshCountdown()
{
    // Used for an aborted hold and for a finished one alike. Clearing the flag, the time and the
    // bar together lets the next press start from zero.
    m_meshCountdownActive = false;
    m_meshCountdown = 0.0f;
    SetBar(m_menu, "launch_countdown_progress", 0.0f);
}

void RoiToolMenuHandler::CancelTrim()
{
    m_trimRequested = false;
    m_trimHoldTime = 0.0f;
    SetBar(m_menu, "trim_mask_progress", 0.0f);
}

void RoiToolMenuHandler::CancelSupervoxelLaunch()
{
    m_supervoxelRequested = false;
    m_supervoxelHoldTime = 0.0f;
    SetBar(m_menu, "launch_supervoxel_progress", 0.0f);
}

void RoiToolMenuHandler::CancelRoiDeletion(int32_t id)
{
    // 0 means that no region is being deleted, so callers may pass m_deletingRoi without testing
    // it.
    if (id == 0)
        return;
    m_deletingRoi = 0;
    m_roiDeleteHoldTime = 0.0f;
    SetBar(ToolPanel::Find(m_menu, "item_root_" + std::to_string(id)), "delete_progress", 0.0f);
}

void RoiToolMenuHandler::CancelMaskDeletion(int32_t id)
{
    // The same for masks, with -1 as the empty value because 0 is a real mask ID.
    if (id == -1)
        return;
    m_deletingMask = -1;
    m_maskDeleteHoldTime = 0.0f;
    SetBar(ToolPanel::Find(m_menu, "mask_root_" + std::to_string(id)), "delete_mask_progress", 0.0f);
}

// Pointer 0 is this hand's controller and other values mean the other hand's. The result is null
// if the tool has no device component, and callers must allow for that.
SB::VR::IControllerPtr RoiToolMenuHandler::HoldController() const
{
    DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    if (devices == nullptr)
        return nullptr;
    return m_holdPointer == 0 ? devices->GetOwnController() : devices->GetOtherController();
}

// Drops all holds when the current project changes. Serials are compared instead of pointers,
// because a new project may be created at the address of a deleted one. No project counts as
// serial 0.
void RoiToolMenuHandler::FollowProject(VoxelProject* project)
{
    const uint64_t serial = project != nullptr ? GetProjectSerial(project) : 0;
    if (serial == m_projectSerial)
        return;
    // Every hold names an id or an action of the project that went.
    m_projectSerial = serial;
    CancelMeshCountdown();
    CancelTrim();
    CancelRoiDeletion(m_deletingRoi);
    CancelMaskDeletion(m_deletingMask);
    CancelSupervoxelLaunch();
    // Otherwise the save that follows a mask deletion would run on the new project.
    m_saveMaskPending = false;
}

// Follows the project first, so that a hold from the old project cannot finish on the new one. It
// then refreshes the panel if asked and advances the holds last, with their rows already rebuilt.
void RoiToolMenuHandler::Update(float dt)
{
    VoxelProject* project = CurrentProject();
    FollowProject(project);
    if (project == nullptr)
    {
        // Without a project the contents are refreshed once and not in each call; the flag is
        // reset as soon as a project is back.
        if (!m_shownWithoutProject)
        {
            m_segCountShown = false;
            RefreshContents();
            m_shownWithoutProject = true;
        }
        return;
    }
    m_shownWithoutProject = false;
    ROIManager& roi = *project->GetROIManager();
    SB::GUIElement* launch = ToolPanel::Find(m_menu, "launch_countdown_button");
    // Meshes can be launched only from a locked box.
    ToolPanel::SetEnabled(launch, roi.GetLocked());
    ToolPanel::SetColour(launch, roi.GetLocked() ? "RedButton" : "InactiveGray");
    // Only this hand's half of the pair is cleared before it is written back, so the other panel
    // still sees its own request.
    std::pair<bool, bool> dirty = roi.GetAreMenusDirty();
    const bool right = m_tool->m_isRightHand;
    if (right ? dirty.first : dirty.second)
    {
        RefreshContents();
        (right ? dirty.first : dirty.second) = false;
        roi.SetAreMenusDirty(dirty);
    }
    // Actions ask for a refresh through this flag instead of refreshing at once, because the
    // refresh deletes list rows, perhaps the very one whose event is being handled.
    if (m_refreshRequested)
    {
        RefreshContents();
        m_refreshRequested = false;
    }
    UpdateHolds(*project, dt);
}

// Advances the holds that are armed. Each is cancelled when the trigger is found up; otherwise its
// time grows, and the bar shows the share of the required time until that is exceeded.
void RoiToolMenuHandler::UpdateHolds(VoxelProject& project, float dt)
{
    ROIManager& roi = *project.GetROIManager();
    const SB::VR::IControllerPtr controller = HoldController();
    const bool held = ToolPanel::TriggerPressed(controller);
    // The controller may be null, in which case there is no vibration.
    const auto pulse = [&controller]
    {
        if (controller)
            controller->Vibrate(1.0f, 0);
    };
    MeshManager* meshes = project.GetMeshManager();
    if (m_meshCountdownActive)
    {
        if (!held)
            CancelMeshCountdown();
        else if ((m_meshCountdown += dt) > MESH_HOLD)
        {
            // Reset before the launch, so that one hold starts one mesh creation even if the
            // trigger stays down.
            CancelMeshCountdown();
            pulse();
            LaunchMeshCreation();
        }
        else
            SetBar(m_menu, "launch_countdown_progress", m_meshCountdown / MESH_HOLD);
    }
    else if (meshes != nullptr && meshes->GetUseSegmentation())
    {
        // The label is written once when tasks appear and emptied once when they are done;
        // m_segCountShown remembers which of the two is due.
        if (!m_segCountShown && meshes->HasPendingTasks())
        {
            ToolPanel::SetText(ToolPanel::Find(m_menu, "mc_seg_count_label"),
                               std::to_string(project.GetOctree()->GetIntensityList().size()) +
                                   " meshes will be created.");
            m_segCountShown = true;
        }
        else if (m_segCountShown && !meshes->HasPendingTasks())
        {
            ToolPanel::SetText(ToolPanel::Find(m_menu, "mc_seg_count_label"), "");
            m_segCountShown = false;
        }
    }
    if (m_trimRequested)
    {
        if (!held)
            CancelTrim();
        else
        {
            // In Dilate mode the time stands still, so the trim does not happen however long the
            // button is held.
            if (roi.GetMaskEditMode() != 4)
                m_trimHoldTime += dt;
            if (m_trimHoldTime > TRIM_HOLD)
            {
                CancelTrim();
                pulse();
                project.GetOctree()->SetCullMask(true);
            }
            else
                SetBar(m_menu, "trim_mask_progress", m_trimHoldTime / TRIM_HOLD);
        }
    }
    if (m_deletingRoi != 0)
    {
        const int32_t id = m_deletingRoi;
        m_roiDeleteHoldTime += dt;
        SB::GUIElement* item = ToolPanel::Find(m_menu, "item_root_" + std::to_string(id));
        if (!held)
            CancelRoiDeletion(id);
        else if ((m_roiDeleteHoldTime += dt) > ROI_DELETE_HOLD)
        {
            // Read before the erase, which may change the selection. If the erased region was the
            // selected one, ID 0 is selected next, so that nothing refers to it any longer.
            const int selected = roi.GetSelectedRoiID();
            roi.EraseROI(id, false);
            if (selected == id)
                roi.SelectRoiByID(0);
            // The hold ends while the row still exists to have its bar emptied; the refresh after
            // it rebuilds the list without the region.
            CancelRoiDeletion(id);
            RefreshContents();
            MarkOtherHandDirty();
            const auto plot = project.GetMultivariateDataMap().find(MVD::DATA_SOURCE_MASK_STATISTICS);
            if (plot != project.GetMultivariateDataMap().end() && plot->second != nullptr)
                plot->second->Clear();
        }
        else
            SetBar(item, "delete_progress", m_roiDeleteHoldTime / ROI_DELETE_HOLD);
    }
    // The flag is set further down, after a mask has been cleared, so the save runs in the next
    // call and not in the one that clears the mask.
    if (m_saveMaskPending)
    {
        roi.SaveRoiMask(false);
        m_saveMaskPending = false;
    }
    if (m_deletingMask != -1)
    {
        const int32_t id = m_deletingMask;
        m_maskDeleteHoldTime += dt;
        SB::GUIElement* item = ToolPanel::Find(m_menu, "mask_root_" + std::to_string(id));
        if (!held)
            CancelMaskDeletion(id);
        else if ((m_maskDeleteHoldTime += dt) > MASK_DELETE_HOLD)
        {
            // Without a renderer nothing can be cleared, and the deletion stays armed while the
            // trigger is held.
            if (const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock())
            {
                renderer->ClearMaskID(uint16_t(id));
                MultiplayerClient* client = m_tool->GetCore()->GetMultiplayerClient();
                // In a shared session the others are told through a stroke with radius 0 that
                // carries the ID in its mode value. The ID is reduced to its low byte, so 300 is
                // sent as 44.
                if (client != nullptr && client->IsActiveState())
                    client->UpdateRoiMask(RoiToolLogic::MakeStroke(
                        glm::vec3(0.0f), 0.0f, RoiToolLogic::STROKE_CLEAR_ID + uint32_t(id % 256), glm::mat4(1.0f), 1));
                // The histogram, the colocalisation and the volume count come after the clearing,
                // since they would otherwise still include the deleted mask.
                project.CreateHistogram();
                project.CalculateColoc();
                project.GetOctree()->SetCountVolume(true);
                CancelMaskDeletion(id);
                m_saveMaskPending = true;
            }
        }
        else
            SetBar(item, "delete_mask_progress", m_maskDeleteHoldTime / MASK_DELETE_HOLD);
    }
    if (m_supervoxelRequested)
    {
        // The trigger is tested before the time, so letting go in the last moment cancels and does
        // not launch.
        if (!held)
            CancelSupervoxelLaunch();
        else if ((m_supervoxelHoldTime += dt) > SUPERVOXEL_HOLD)
            LaunchSupervoxels();
        else
            SetBar(m_menu, "launch_supervoxel_progress", m_supervoxelHoldTime / SUPERVOXEL_HOLD);
    }
}
