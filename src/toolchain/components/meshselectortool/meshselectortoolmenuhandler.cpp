/*
 * Turns the mesh manager's tag opacities into slider rows and writes slider moves back to it. Each
 * row carries its tag both as the slider's argument and in the name of its percentage text, so one
 * event handler serves them all. A drag event goes through SetDraggedTag to Fade and a release to
 * Unfade, which restores what m_faded and m_hiddenViews recorded. The two hands' panels stay in
 * step through refresh flags on the mesh manager, which Update polls. The recorded elements are
 * raw pointers, so Unfade has to run before the panel is replaced.
 */
#include "toolchain/components/meshselectortool/meshselectortoolmenuhandler.h"

#include <functional>
#include <map>
#include <memory>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbgui/slider.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

constexpr uint16_t RIGHT_HAND_FLAG = 1;
constexpr uint16_t LEFT_HAND_FLAG = 0x100;
// The virtual display's views that fade during a drag: the menu and the tool bar.
constexpr int FADED_VIEWS[] = {1, 0};

// The elements from `from` down to `target`, both included; empty when target is not below.
std::vector<SB::GUIElement*> PathTo(SB::GUIElement* from, const SB::GUIElement* target)
{
    if (from == nullptr || target == nullptr)
        return {};
    if (from == target)
        return {from};
    for (SB::GUIElement* child : from->GetChildren())
    {
        // Depth first: the first child whose subtree holds the target ends the search, and each
        // level puts itself in front on the way back, giving root, panel, list in that order.
        std::vector<SB::GUIElement*> below = PathTo(child, target);
        if (!below.empty())
        {
            below.insert(below.begin(), from);
            return below;
        }
    }
    return {};
}

std::string LabelText(SB::GUIElement* element)
{
    const auto* label = dynamic_cast<const SB::Label*>(element);
    return label != nullptr ? label->m_text : std::string();
}

} // namespace

MeshSelectorToolMenuHandler::MeshSelectorToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

MeshSelectorToolMenuHandler::~MeshSelectorToolMenuHandler() = default;

bool MeshSelectorToolMenuHandler::ReceivesWristActions()
{
    return true;
}

bool MeshSelectorToolMenuHandler::RightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

MeshManager* MeshSelectorToolMenuHandler::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr ? project->GetMeshManager() : nullptr;
}

SB::GUIElement* MeshSelectorToolMenuHandler::CreateMenu()
{
    // The old panel leaves with this build: its fading must not outlive it.
    Unfade();
    m_menu = GUILoader::GetInstance().LoadDOC("MeshSelectorToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "mesh_opacity_radio_button")))
        radio->SetOptions(glm::ivec2(1, 2), ConfigManager::GetBoolVariable("useHighestMeshTagOpacity") ? 1 : 0,
                          {"Use Lowest Tag Opacity", "Use Highest Tag Opacity"},
                          GUILoader::GetInstance().GetColorVariable("AccentSolid"));
    // The refresh also attaches the panel's events. Without a project it is left to Update, which
    // runs it on the first frame that finds none.
    if (Manager() != nullptr)
        RefreshTagList();
    return m_menu;
}

// Rebuilds the list from scratch. Without a project the old rows still go and the events are still
// attached, but no new rows are made. m_faded holds the list's ancestors and their other children,
// not the list or its rows, so deleting rows here leaves its pointers valid.
void MeshSelectorToolMenuHandler::RefreshTagList()
{
    auto* list = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "mesh_tags_scrollwindow"));
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (list != nullptr)
    {
        list->ForEachChild([list](SB::GUIElement* row) {
            if (row->GetName() != "item_root")
                return;
            // Detached first, so that no event is delivered to a deleted row.
            row->DetachEvents();
            delete list->RemoveChild(row);
        });
        VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
        MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
        // Owns the loaded document for this call only; the list receives clones. It is null
        // without a manager, so inside the block below both project and manager are known to
        // exist.
        const std::unique_ptr<SB::GUIElement> rowTemplate(
            manager != nullptr ? GUILoader::GetInstance().LoadDOC("MeshSelectorItemTemplate.xml") : nullptr);
        SB::GUIElement* templateRow = rowTemplate != nullptr ? rowTemplate->FindChild("item_root") : nullptr;
        if (templateRow != nullptr)
        {
            std::map<std::string, float> opacities = manager->GetTagOpacities();
            opacities[ALL_SURFACES] = manager->GetGlobalOpacity();
            const size_t rows = opacities.size();
            // Counts tag rows only, while the total includes the all-surfaces row: tags A and B
            // make three rows, labelled (1/3) and (2/3) at 165 and 330 points, and the scrolled
            // length is 3 * 165 = 495.
            int32_t i = 1;
            for (const auto& [tag, opacity] : opacities)
            {
                SB::GUIElement* row = templateRow->Clone();
                row->SetName("item_root");
                const bool allSurfaces = tag == ALL_SURFACES;
                ToolPanel::SetText(ToolPanel::Find(row, "tag_number"),
                                   allSurfaces ? std::string()
                                               : "(" + std::to_string(i) + "/" + std::to_string(rows) + ")");
                ToolPanel::SetText(ToolPanel::Find(row, "tag_name"), tag);
                if (SB::GUIElement* value = ToolPanel::Find(row, "opacity_value"))
                {
                    ToolPanel::SetText(value, ToolPanel::FormatNumber("%.0f%%", double(opacity) * 100.0));
                    // Renamed after the lookup, so that the event handler can find this row's
                    // percentage by its tag.
                    value->SetName("opacity_value_" + tag);
                }
                SB::GUIElement* slider = ToolPanel::Find(row, "mesh_tag_opacity_slider");
                // The slider works in percent: a stored 0.35 becomes 35 here, and the event
                // handler multiplies by 0.01 on the way back.
                ToolPanel::SetSliderValue(slider, opacity * 100.0f);
                ToolPanel::SetArgument(slider, tag);
                if (!allSurfaces)
                {
                    row->SetAnchor(SB::AK_TOP, SB::AU_PT, float(i) * ROW_PITCH);
                    ++i;
                }
                list->AddChild(row);
            }
            list->SetInternalLength(float(rows) * ROW_PITCH);
            list->SetPageSize(ROW_PITCH);
            list->SetDragThreshold(0.3f);
            if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
                set->RefreshMeshOpacities();
        }
    }
    // Comes after the rows are added, so that they are part of the panel when its events are
    // attached.
    if (m_menu != nullptr && core != nullptr && core->GetEventManager() != nullptr)
        m_menu->AttachEvents(core->GetEventManager(), ToolPanel::HandChannel(RightHand()));
}

// Rows are matched by their shown text, which RefreshTagList sets to the tag itself. With dragging
// false the text is not read and the row becomes visible, so Unfade can pass an empty tag.
void MeshSelectorToolMenuHandler::ShowRowIfDragged(SB::GUIElement* row, const std::string& tag, bool dragging)
{
    ToolPanel::SetVisible(row, !dragging || LabelText(ToolPanel::Find(row, "tag_name")) == tag);
}

// Runs for each drag event. The first call records and hides; while the records are not empty,
// later calls skip that part, so the saved state stays the one from before the drag and only the
// rows are gone through again.
void MeshSelectorToolMenuHandler::Fade(const std::string& tag)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr)
        return;
    if (VirtualDisplay* display = core->GetVirtualDisplay(); display != nullptr && m_hiddenViews.empty())
        for (int view : FADED_VIEWS)
            if (display->IsViewVisible(view))
            {
                // Only views visible at this moment are recorded, so one that was hidden before
                // the drag stays hidden after it.
                display->SetViewVisible(view, false);
                m_hiddenViews.push_back(view);
            }
    SB::GUIElement* list = ToolPanel::Find(m_menu, "mesh_tags_scrollwindow");
    if (m_faded.empty())
    {
        // From the tool menu (or the panel, when it is shown elsewhere) down to the list: every
        // other child fades, and each element's own quad turns clear; the list keeps its colour.
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        std::vector<SB::GUIElement*> path = PathTo(menus != nullptr ? menus->GetToolMenu() : nullptr, list);
        if (path.empty())
            path = PathTo(m_menu, list);
        // Stops one short of the end, so the list itself is left alone. For root, panel, list, the
        // root and the panel turn clear but keep their visibility, while their other children are
        // hidden.
        for (size_t k = 0; k + 1 < path.size(); ++k)
        {
            m_faded.push_back({path[k], path[k]->m_visible, path[k]->GetProxy().GetColor()});
            path[k]->GetProxy().SetColor(glm::vec4(0.0f));
            for (SB::GUIElement* child : path[k]->GetChildren())
                if (child != path[k + 1])
                {
                    m_faded.push_back({child, child->m_visible, child->GetProxy().GetColor()});
                    child->m_visible = false;
                }
        }
    }
    if (list != nullptr)
        list->ForEachChild([this, &tag](SB::GUIElement* row) { ShowRowIfDragged(row, tag, true); });
}

void MeshSelectorToolMenuHandler::Unfade()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
        for (int view : m_hiddenViews)
            display->SetViewVisible(view, true);
    m_hiddenViews.clear();
    // Newest first: an element met twice gets back what it had before the first change.
    for (auto it = m_faded.rbegin(); it != m_faded.rend(); ++it)
    {
        it->element->m_visible = it->visible;
        it->element->GetProxy().SetColor(it->colour);
    }
    m_faded.clear();
    if (SB::GUIElement* list = ToolPanel::Find(m_menu, "mesh_tags_scrollwindow"))
        list->ForEachChild([this](SB::GUIElement* row) { ShowRowIfDragged(row, std::string(), false); });
}

void MeshSelectorToolMenuHandler::SetDraggedTag(const std::string& tag, bool dragging)
{
    if (dragging)
        Fade(tag);
    else
        Unfade();
}

void MeshSelectorToolMenuHandler::SetSuspended(bool suspended)
{
    if (suspended)
        Unfade();
    ToolMenuHandler::SetSuspended(suspended);
}

void MeshSelectorToolMenuHandler::RequestOtherHandRefresh()
{
    // A right-hand panel writes 0x100; the left panel's Update finds that bit, rebuilds its list
    // and writes the flags back without it.
    if (MeshManager* manager = Manager())
        manager->SetMenuRefreshFlags(RightHand() ? LEFT_HAND_FLAG : RIGHT_HAND_FLAG);
}

void MeshSelectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    MeshManager* manager = Manager();
    const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr;
    if (event.action == "mesh_tag_opacity")
    {
        if (manager == nullptr)
            return;
        const std::string& tag = event.argument;
        const bool dragging = event.flag;
        SetDraggedTag(tag, dragging);
        ToolPanel::SetText(ToolPanel::Find(m_menu, "opacity_value_" + tag),
                           ToolPanel::FormatNumber("%.0f%%", double(event.x)));
        // Events during the drag change the opacity too, so the meshes follow the slider. The
        // third argument is true only at the release, which is also when the other hand and the
        // key frame are updated.
        if (tag == ALL_SURFACES)
            manager->SetGlobalOpacity(event.x * 0.01f);
        else
            manager->SetTagOpacity(tag, event.x * 0.01f, !dragging);
        if (set != nullptr)
            set->RefreshMeshOpacities();
        if (!dragging)
        {
            RequestOtherHandRefresh();
            StoreWorldStateKeyFrame(core);
        }
    }
    else if (event.action == "opacity_precedence")
    {
        int32_t value = 0;
        // An argument that is not a number leaves the setting as it was.
        if (!ToolPanel::ParseLeadingInt(event.argument, value))
            return;
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", value > 0);
        if (set != nullptr)
            set->RefreshMeshOpacities();
        RequestOtherHandRefresh();
    }
    else if (event.action == "wrist_selection_action")
        RefreshTagList();
}

void MeshSelectorToolMenuHandler::Update(float)
{
    MeshManager* manager = Manager();
    if (manager == nullptr)
    {
        // A drag cannot outlive its project.
        Unfade();
        // m_shownWithoutProject limits this to one rebuild when the project goes away instead of
        // one per frame; it is reset once a manager exists again.
        if (!m_shownWithoutProject)
            RefreshTagList();
        m_shownWithoutProject = true;
        return;
    }
    m_shownWithoutProject = false;
    uint16_t flags = manager->GetMenuRefreshFlags();
    const uint16_t own = RightHand() ? RIGHT_HAND_FLAG : LEFT_HAND_FLAG;
    if ((flags & own) != 0)
    {
        RefreshTagList();
        // Drops only this hand's bit: on the right hand 0x101 becomes 0x100, so a request waiting
        // for the left hand survives.
        flags = uint16_t(flags & ~own);
        manager->SetMenuRefreshFlags(flags);
    }
}
