/*
 * Builds and drives the cut-plane tool's panel, turning GUI events into changes of settings, cut
 * slots and the head slab. Most events only write state and request a rebuild; Update, called each
 * frame, then runs RefreshContents, which refills the shown tab from the configuration and the
 * projects. Deleting a cut spans several calls: a press records slot and pointer, Update counts
 * the hold while the button stays down, and DeleteSlot or CancelDelete ends it. Rows are found
 * again by the name "item_root_" plus slot number, so the builder, the progress bar and the cancel
 * path must agree on it.
 */
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"

#include <cstdio>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/cutplanemanager.h"
#include "projects/headslabmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbgui/slider.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"

namespace
{

// Markup put around the name of the chosen tab; SelectTab writes the plain name on the other one.
constexpr const char* ACTIVE_LABEL_START = "<b><c#e89c38ff>";
constexpr const char* ACTIVE_LABEL_END = "</c></b>";

// The null check lets callers pass a FindChild result straight in, so an element absent from the
// menu document is skipped.
void SetColorVariable(SB::GUIElement* element, const char* variable)
{
    if (element != nullptr)
        element->GetProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

// A dynamic_cast of null gives null, so a missing element and one that is not a label are both
// ignored.
void SetElementText(SB::GUIElement* element, const std::string& text)
{
    if (auto* label = dynamic_cast<SB::Label*>(element))
        label->m_text = text;
}

void SetElementArgument(SB::GUIElement* element, const std::string& argument)
{
    if (auto* button = dynamic_cast<SB::Button*>(element))
        button->SetArgument(argument);
}

// Formats slider values for display, for example 0.12345 as "0.123". snprintf is bounded by the
// buffer, so a very large number is cut short instead of overrunning it.
std::string ThreeDecimals(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", double(value));
    return text;
}

} // namespace

CutPlaneToolMenuHandler::CutPlaneToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

CutPlaneToolMenuHandler::~CutPlaneToolMenuHandler()
{
    // The template is loaded on first use and kept for cloning, so it may still be null here,
    // which delete accepts.
    delete m_itemTemplate;
}

// Callers treat a negative result as "do nothing", so a bad argument never reaches the octree.
int32_t CutPlaneToolMenuHandler::ParseSlot(const std::string& text)
{
    return ToolPanel::ParseIndex(text, OctreeDriver::MaxCutPlanes);
}

// The tool's own hand flag, false without a tool. It picks the stale flag, the event channel of
// the rows and the side compared for the head slab; configuration keys use ControllerHand instead.
bool CutPlaneToolMenuHandler::HandFlag() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

bool CutPlaneToolMenuHandler::ControllerHand() const
{
    return CutPlane::ControllerHandOf(m_tool);
}

// Looked up on each call and not cached; callers must test for null, which is returned without a
// tool or without the component.
CutPlane* CutPlaneToolMenuHandler::Logic() const
{
    return m_tool != nullptr ? m_tool->GetComponent<CutPlane>() : nullptr;
}

bool CutPlaneToolMenuHandler::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    // Button 4 is the same index whose state Update polls during a hold. With no deletion running
    // the slot is -1 and CancelDelete returns at once.
    if (button == 4 && m_cutsTabShown)
        CancelDelete(m_deletingSlot);
    return false;
}

SB::GUIElement* CutPlaneToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("CutPlaneToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    // The tab is chosen before the fill because RefreshContents decides what to fill from
    // m_cutsTabShown.
    SelectTab(false);
    RefreshContents();
    return m_menu;
}

void CutPlaneToolMenuHandler::SelectTab(bool cuts)
{
    if (m_menu == nullptr)
        return;
    struct Tab
    {
        const char* tab;
        const char* content;
        const char* label;
        const char* name;
    };
    // The order matters: index 1 must stay the Cuts tab, since the loop compares the index with
    // the cuts argument.
    const Tab tabs[2] = {{"settingsTab", "settingsTabContent", "SettingsLabel", "Settings"},
                         {"cutsTab", "cutsTabContent", "CutsLabel", "Cuts"}};
    for (int i = 0; i < 2; ++i)
    {
        // With cuts true, index 0 gives false == true, so not chosen, and index 1 gives true ==
        // true, so chosen. With cuts false the two results swap.
        const bool chosen = (i == 1) == cuts;
        SB::GUIElement* tab = m_menu->FindChild(tabs[i].tab);
        SetColorVariable(tab, chosen ? "Background" : "FaintBackground");
        // The line is visible on the tab that is not chosen.
        if (SB::GUIElement* line = tab != nullptr ? tab->FindChild("ActiveLine") : nullptr)
            line->m_visible = !chosen;
        if (SB::GUIElement* content = m_menu->FindChild(tabs[i].content))
        {
            // The content that is not chosen is both hidden and disabled.
            content->m_visible = chosen;
            content->SetEnabled(chosen);
        }
        SetElementText(m_menu->FindChild(tabs[i].label),
                       chosen ? std::string(ACTIVE_LABEL_START) + tabs[i].name + ACTIVE_LABEL_END
                              : std::string(tabs[i].name));
    }
    // Reached only when a menu exists, so the flag describes what the panel really shows.
    m_cutsTabShown = cuts;
}

void CutPlaneToolMenuHandler::SetChecked(const char* name, bool checked)
{
    if (m_menu == nullptr)
        return;
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_menu->FindChild(name)))
        box->SetChecked(checked);
}

void CutPlaneToolMenuHandler::SetSliderAndValue(const char* slider, const char* value, float number)
{
    if (m_menu == nullptr)
        return;
    // Slider and label are looked up separately, so one is still updated when the other is
    // missing.
    if (auto* element = dynamic_cast<SB::Slider*>(m_menu->FindChild(slider)))
        element->SetValue(number);
    SetElementText(m_menu->FindChild(value), ThreeDecimals(number));
}

void CutPlaneToolMenuHandler::SetSlabClippingChecked(bool checked)
{
    SetChecked("slab_clipping_checkbox", checked);
}

void CutPlaneToolMenuHandler::SetShowPatchChecked(bool checked)
{
    SetChecked("show_patch_checkbox", checked);
}

void CutPlaneToolMenuHandler::SetSlabWidth(float width)
{
    SetSliderAndValue("slab_width_slider", "slab_width_value", width);
}

void CutPlaneToolMenuHandler::RequestRefresh(bool refresh)
{
    // Passing false withdraws this panel's own pending rebuild, but both stale flags are still set
    // below.
    m_refreshRequested = refresh;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (current != nullptr && current->GetCutPlaneManager() != nullptr)
        current->GetCutPlaneManager()->SetFlags(0x0101);
}

void CutPlaneToolMenuHandler::MarkOtherHandStale()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    // The low byte stands for the right-hand panel and the high byte for the left-hand one, so the
    // right hand sets 0x0100 and the left hand 0x0001.
    if (current != nullptr && current->GetCutPlaneManager() != nullptr)
        current->GetCutPlaneManager()->SetFlags(HandFlag() ? 0x0100 : 0x0001);
}

// Empties the cut list whichever tab is shown, then fills only the shown tab. Pointers to rows
// must not be kept across a call, because the old rows are deleted.
void CutPlaneToolMenuHandler::RefreshContents()
{
    if (m_tool == nullptr || !m_tool->m_controller || m_menu == nullptr)
        return;
    Core* core = m_tool->GetCore();
    auto* container = dynamic_cast<SB::ScrollWindow*>(m_menu->FindChild("cut_list_container"));
    if (container != nullptr)
    {
        // Rows were attached to the event manager when they were built, so they are detached
        // before being deleted.
        for (SB::GUIElement* child : container->GetChildren())
            child->DetachEvents();
        container->DeleteChildren();
    }
    if (m_cutsTabShown)
    {
        SetChecked("show_all_checkbox", ConfigManager::GetBoolVariable("showAllPlanes"));
        VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
        VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
        // Loaded once; later rebuilds clone the same template. If loading fails the pointer stays
        // null, no rows are built and the next rebuild tries again.
        if (m_itemTemplate == nullptr)
        {
            m_itemTemplate = GUILoader::GetInstance().LoadDOC("CutPlaneItemTemplate.xml");
            // An item is one row of the list: full width, ITEM_HEIGHT points from its top.
            if (m_itemTemplate != nullptr)
            {
                m_itemTemplate->ClearAnchors();
                m_itemTemplate->AddAnchor(SB::AK_LEFT, SB::AU_REL, 0.0f);
                m_itemTemplate->AddAnchor(SB::AK_WIDTH, SB::AU_REL, 100.0f);
                m_itemTemplate->AddAnchor(SB::AK_TOP, SB::AU_PT, 0.0f);
                // Five points less than the row pitch: each row is 85 points high in a 90-point
                // step, which leaves a gap between neighbours.
                m_itemTemplate->AddAnchor(SB::AK_HEIGHT, SB::AU_PT, ITEM_HEIGHT - 5.0f);
            }
        }
        if (container != nullptr && current != nullptr && main != nullptr && m_itemTemplate != nullptr)
        {
            const std::vector<glm::vec4> planes = main->GetOctree()->GetCutPlaneList();
            const int selected = main->GetOctree()->GetCutplaneIndex();
            CutPlaneManager* colours = main->GetCutPlaneManager();
            SB::EventManager* events = core->GetEventManager();
            for (size_t i = 0; i < planes.size(); ++i)
            {
                // An all-zero plane marks an empty slot. It gets no row, but the index still
                // advances, so the other rows keep their slot numbers.
                if (planes[i] == glm::vec4(0.0f))
                    continue;
                const std::string slot = std::to_string(i);
                // The anchor, arguments, texts and colours below are set on the clone, so the
                // template stays unchanged for the next row.
                SB::GUIElement* item = m_itemTemplate->Clone();
                // Items sit at their slot's height: empty slots leave gaps.
                item->SetAnchor(SB::AK_TOP, SB::AU_PT, ITEM_HEIGHT * float(i));
                SB::GUIElement* root = item->FindChild("item_root");
                SetElementArgument(root, slot);
                SetElementText(item->FindChild("item_name"), "<b>#" + slot + "</b>");
                SetElementArgument(item->FindChild("delete_item"), slot);
                // Colour channels are scaled from 0..255 to 0..1, so 51 becomes 0.2. Without a
                // colour manager the swatch is white.
                if (SB::GUIElement* swatch = item->FindChild("item_color"))
                    swatch->GetProxy().SetColor(colours != nullptr ? colours->GetColor(int(i)) / 255.0f
                                                                   : glm::vec4(1.0f));
                if (int(i) == selected)
                    SetColorVariable(root, "Accent");
                // The slot number makes the name unique within the menu, which is how Update and
                // CancelDelete find this row's progress bar.
                if (root != nullptr)
                    root->SetName("item_root_" + slot);
                // Each hand's rows go on that hand's own event channel.
                if (events != nullptr)
                    item->AttachEvents(events, HandFlag() ? RIGHT_HAND_CHANNEL : LEFT_HAND_CHANNEL);
                container->AddChild(item);
            }
        }
        if (container != nullptr)
        {
            // The length covers every slot, used or not, because rows are placed by slot number:
            // slot 3 sits at 270 points, and ten slots need 900.
            container->SetInternalLength(ITEM_HEIGHT * float(OctreeDriver::MaxCutPlanes));
            container->SetDragThreshold(0.2f);
            container->SetPageSize(ITEM_HEIGHT);
        }
        return;
    }
    // Most settings below are stored per hand, and HandKey turns the base name and the hand into
    // the configuration key. snapToAxis has a single key shared by both hands.
    const bool right = ControllerHand();
    SetChecked("slab_clipping_checkbox", ConfigManager::GetBoolVariable(CutPlane::HandKey("useSlabClipping", right).c_str()));
    SetSliderAndValue("slab_width_slider", "slab_width_value",
                      ConfigManager::GetFloatVariable(CutPlane::HandKey("slabWidth", right).c_str()));
    SetChecked("show_patch_checkbox", ConfigManager::GetBoolVariable(CutPlane::HandKey("showPatch", right).c_str()));
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    SetChecked("orthogonal_patch_checkbox", current != nullptr && current->GetOctree()->GetIsOrthogonalPatchesEnabled());
    SetSliderAndValue("patch_size_slider", "patch_size_value",
                      ConfigManager::GetFloatVariable(CutPlane::HandKey("slicePatchSize", right).c_str()));
    const bool snap = ConfigManager::GetBoolVariable("snapToAxis");
    SetChecked("snap_to_axis_checkbox", snap);
    // Filling the Settings tab also hands the stored snap setting to the logic, so this call
    // changes more than the display.
    if (CutPlane* logic = Logic())
        logic->SetSnapToAxis(snap);
}

void CutPlaneToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    const std::string& action = event.action;
    const bool right = ControllerHand();
    // The rebuild is left to the next Update, so rows are not deleted from inside the handler of
    // an event that one of them may have sent.
    auto refresh = [this] {
        m_refreshRequested = true;
        MarkOtherHandStale();
    };
    if (action == "settingsTab" || action == "cutsTab")
    {
        SelectTab(action == "cutsTab");
        // Only this panel is rebuilt; which tab is open is not shared with the other hand.
        m_refreshRequested = true;
    }
    else if (action == "select_cut")
    {
        const int32_t slot = ParseSlot(event.argument);
        if (slot < 0)
            return;
        if (main != nullptr)
            main->GetOctree()->SelectCutplaneIndex(slot);
        refresh();
    }
    else if (action == "show_all")
    {
        ConfigManager::SetBoolVariable("showAllPlanes", event.checked);
        if (CutPlane* logic = Logic())
            logic->SetShowAllPlanes(event.checked);
        refresh();
    }
    else if (action == "delete_item")
    {
        // An action from the pointer that began the hold ends it; one from the other pointer
        // leaves the hold running.
        if (event.pointer == m_deletePointer)
            CancelDelete(m_deletingSlot);
    }
    else if (action == "slab_clipping")
    {
        ConfigManager::SetBoolVariable(CutPlane::HandKey("useSlabClipping", right).c_str(), event.checked);
        if (CutPlane* logic = Logic())
            logic->SetSlabClippingEntry(event.checked);
    }
    else if (action == "head_slab")
    {
        if (main != nullptr && main->GetSlabManager() != nullptr)
        {
            // Enabling the slab also assigns it to this hand's side. Update reads both values back
            // to set the checkbox.
            main->GetSlabManager()->SetEnabled(event.checked);
            main->GetSlabManager()->SetRightSide(right);
        }
    }
    else if (action == "slab_width")
    {
        // While the Cuts tab is shown, a slider event is ignored and cannot overwrite the stored
        // width.
        if (m_cutsTabShown)
            return;
        ConfigManager::SetFloatVariable(CutPlane::HandKey("slabWidth", right).c_str(), event.x);
        // Only the label is rewritten, since the event came with the new value; no rebuild is
        // requested.
        SetElementText(m_menu != nullptr ? m_menu->FindChild("slab_width_value") : nullptr, ThreeDecimals(event.x));
    }
    else if (action == "data_patch")
        ConfigManager::SetBoolVariable(CutPlane::HandKey("showPatch", right).c_str(), event.checked);
    else if (action == "orthogonal_patches")
    {
        if (current == nullptr)
            return;
        current->GetOctree()->EnableOrthogonalPatches(event.checked);
        refresh();
    }
    else if (action == "cut_patch_size")
    {
        if (m_cutsTabShown)
            return;
        ConfigManager::SetFloatVariable(CutPlane::HandKey("slicePatchSize", right).c_str(), event.x);
        SetElementText(m_menu != nullptr ? m_menu->FindChild("patch_size_value") : nullptr, ThreeDecimals(event.x));
    }
    else if (action == "snap_to_axis")
    {
        ConfigManager::SetBoolVariable("snapToAxis", event.checked);
        // The handler does not call the logic itself: the new value reaches it when the rebuild
        // fills the Settings tab.
        refresh();
    }
}

void CutPlaneToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event)
{
    if (event.action != "delete_item")
        return;
    const int32_t slot = ParseSlot(event.argument);
    if (slot < 0)
        return;
    // A new press replaces a hold already in progress. Cancelling first empties the old row's bar
    // and sets the hold time to zero, so the new hold starts from nothing.
    if (m_deletingSlot != -1)
        CancelDelete(m_deletingSlot);
    m_deletingSlot = slot;
    m_deletePointer = event.pointer;
}

void CutPlaneToolMenuHandler::CancelDelete(int32_t slot)
{
    if (slot == -1)
        return;
    // The state is reset whatever slot is passed; the argument only selects the row whose bar is
    // emptied. A row that no longer exists is skipped.
    m_deletingSlot = -1;
    m_deleteHoldTime = 0.0f;
    SB::GUIElement* item = m_menu != nullptr ? m_menu->FindChild("item_root_" + std::to_string(slot)) : nullptr;
    if (SB::GUIElement* bar = item != nullptr ? item->FindChild("delete_progress") : nullptr)
        bar->SetAnchor(SB::AK_WIDTH, SB::AU_REL, 0.0f);
}

// Runs when Update finds the hold complete. Both projects are needed for the removal, but the hold
// is ended and the panel rebuilt even without them.
void CutPlaneToolMenuHandler::DeleteSlot(int32_t slot)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (current != nullptr && main != nullptr)
    {
        if (current->GetCutPlaneManager() != nullptr)
            current->GetCutPlaneManager()->RecycleColor(slot);
        // Read before the removal, so the comparison below uses the selection as it was when the
        // slot still held its cut.
        const int selected = main->GetOctree()->GetCutplaneIndex();
        main->GetOctree()->RemoveCutplane(slot);
        if (MultiplayerClient* client = core->GetMultiplayerClient())
            client->UpdateCutplanes(current->GetOctree()->GetCutPlaneList());
        // The key frame is updated after the removal.
        if (CutPlane* logic = Logic())
            logic->UpdateKeyFrame();
        if (selected == slot)
            main->GetOctree()->SelectCutplaneIndex(0);
    }
    // Must come before the rebuild, which deletes the row whose bar is emptied here.
    CancelDelete(slot);
    RefreshContents();
    MarkOtherHandStale();
}

void CutPlaneToolMenuHandler::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (main == nullptr)
    {
        // Without a main project the panel is refreshed once and not on every frame; the flag is
        // cleared when a project is present again.
        if (!m_shownWithoutProject)
        {
            RefreshContents();
            m_shownWithoutProject = true;
        }
        return;
    }
    HeadSlabManager* slab = main->GetSlabManager();
    // Set on every update because the slab is shared: when the other hand takes it over, its side
    // changes and this box clears itself.
    SetChecked("head_slab_checkbox", slab != nullptr && slab->GetEnabled() && slab->GetRightSide() == HandFlag());
    m_shownWithoutProject = false;

    if (CutPlaneManager* manager = main->GetCutPlaneManager())
    {
        // Each hand answers and clears only its own flag. The other one is written back as it was
        // read, so the other panel still gets its rebuild.
        std::array<bool, 2> flags = manager->GetFlags();
        if (HandFlag() && flags[0])
        {
            RefreshContents();
            flags[0] = false;
        }
        else if (!HandFlag() && flags[1])
        {
            RefreshContents();
            flags[1] = false;
        }
        VoxelProject* current = core->GetCurrentProject();
        if (current != nullptr && current->GetCutPlaneManager() != nullptr)
            current->GetCutPlaneManager()->SetFlags(uint16_t((flags[0] ? 1 : 0) | (flags[1] ? 0x100 : 0)));
    }
    // Checked after the stale flags, so a change from this panel and one from the other hand are
    // both handled in the same update.
    if (m_refreshRequested)
    {
        RefreshContents();
        m_refreshRequested = false;
    }

    if (m_deletingSlot == -1)
        return;
    // Time is added here and again below while the button is down. At 0.01 s a frame the hold
    // grows by 0.02, so the bar stands near 50 % after 25 frames and the cut is deleted after
    // about 51.
    m_deleteHoldTime += dt;
    SB::GUIElement* item = m_menu != nullptr ? m_menu->FindChild("item_root_" + std::to_string(m_deletingSlot)) : nullptr;
    SB::GUIElement* bar = item != nullptr ? item->FindChild("delete_progress") : nullptr;
    DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    SB::VR::IControllerPtr controller;
    // Pointer 0 is the tool's own controller; any other value means the other hand's.
    if (devices != nullptr)
        controller = m_deletePointer == 0 ? devices->GetOwnController() : devices->GetOtherController();
    const std::vector<int32_t>* states = controller ? &controller->GetButtonStates() : nullptr;
    // A missing controller or a state list too short to hold index 4 counts as released, so the
    // hold is cancelled.
    if (states != nullptr && states->size() > 4 && ((*states)[4] & SB::VR::IController::BUTTON_PRESSED) != 0)
    {
        m_deleteHoldTime += dt;
        // DeleteSlot rebuilds the list and deletes the row, so item and bar must not be used after
        // this call.
        if (m_deleteHoldTime > DELETE_HOLD)
            DeleteSlot(m_deletingSlot);
        else if (bar != nullptr)
            bar->SetAnchor(SB::AK_WIDTH, SB::AU_REL, m_deleteHoldTime / DELETE_HOLD * 100.0f);
    }
    else
        CancelDelete(m_deletingSlot);
}
