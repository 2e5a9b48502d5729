/*
 * Lets the user assign a data set's variables to the x, y, z and colour axes of its plot and step
 * through the data sources. BuildVariableList makes one item per variable, named after it, and
 * EventReceiver_OnEvent passes the clicks to VariableAction or SwitchSource. Both end in Publish,
 * which informs the room, rebuilds the plot and raises the plot's refresh flags for both hands.
 * Update consumes this hand's flag and either rebuilds the list or just sets the ticks anew.
 */
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"

#include <array>
#include <optional>

#include "core/core.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

// The position is the axis index used by the plot's four-part axis vector: 0 to 2 for x, y and z,
// 3 for colour. VariableAction also matches the prefixes of these names against the action text.
const std::array<const char*, 4> BOXES = {"x_checkbox", "y_checkbox", "z_checkbox", "color_checkbox"};
const char* const LAYER = "Default";
constexpr int32_t SOURCE_COUNT = 3;

// The name of the variable at an axis index; none for -1 and any index outside the list.
std::optional<std::string> VariableAt(const MVD::Visualization& plot, int32_t index)
{
    const auto& columns = plot.GetData().GetColumns();
    if (index < 0 || size_t(index) >= columns.size() || columns[size_t(index)] == nullptr)
        return std::nullopt;
    return columns[size_t(index)]->GetName();
}

// Null when the item is missing or has no such check box, so callers test the result.
SB::CheckBox* Box(SB::GUIElement* item, int axis)
{
    return item != nullptr ? dynamic_cast<SB::CheckBox*>(item->FindChild(BOXES[size_t(axis)])) : nullptr;
}

} // namespace

MultivariateDataToolMenuHandler::MultivariateDataToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

MultivariateDataToolMenuHandler::~MultivariateDataToolMenuHandler() = default;

std::string MultivariateDataToolMenuHandler::SourceName(int32_t source)
{
    switch (source)
    {
    case MVD::DATA_SOURCE_NONE:
        return "None";
    case MVD::DATA_SOURCE_ANNOTATION:
        return "Annotation";
    case MVD::DATA_SOURCE_MASK_STATISTICS:
        return "Mask Statistics";
    default:
        return "";
    }
}

VoxelProject* MultivariateDataToolMenuHandler::MainProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // Null also when the main project is not a volume project.
    return core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

bool MultivariateDataToolMenuHandler::RightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

SB::GUIElement* MultivariateDataToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("MultivariateDataToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    SB::GUIElement* label = ToolPanel::Find(m_menu, "label_source");
    if (current != nullptr)
    {
        ToolPanel::SetText(label, SourceName(current->GetCurrentMultivariateDataSource()));
        BuildVariableList();
    }
    else
        ToolPanel::SetText(label, "");
    return m_menu;
}

void MultivariateDataToolMenuHandler::ClearList()
{
    SB::GUIElement* scroll = ToolPanel::Find(m_menu, "variables_scrollwindow");
    if (scroll == nullptr)
        return;
    // Events are detached while the items still exist, then all of them are deleted.
    scroll->ForEachChild([](SB::GUIElement* child) { child->DetachEvents(); });
    scroll->DeleteChildren();
}

void MultivariateDataToolMenuHandler::BuildVariableList()
{
    // Cleared before any check, so every early return below leaves an empty list and not the old
    // source's variables.
    ClearList();
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "variables_scrollwindow"));
    VoxelProject* project = MainProject();
    const std::shared_ptr<MVD::Visualization> plot = project != nullptr ? MultivariateDataToolLogic::CurrentPlot(*project) : nullptr;
    if (scroll == nullptr || plot == nullptr || plot->GetData().GetColumnCount() == 0)
        return;
    // Loaded at the first list that needs it and kept for later ones; after a failed load the next
    // build tries again.
    if (m_itemTemplate == nullptr)
        m_itemTemplate.reset(GUILoader::GetInstance().LoadDOC("MultivariateDataItemTemplate.xml"));
    if (m_itemTemplate == nullptr)
        return;
    const auto& columns = plot->GetData().GetColumns();
    const size_t n = columns.size();
    const std::string count = "/" + std::to_string(n);
    for (size_t k = 0; k < n; ++k)
    {
        const std::string name = columns[k] != nullptr ? columns[k]->GetName() : std::string();
        SB::GUIElement* item = m_itemTemplate->Clone();
        ToolPanel::SetText(item->FindChild("var_name"), name);
        // Counted from 1 for display: the second of five variables reads "2/5".
        ToolPanel::SetText(item->FindChild("var_number"), std::to_string(k + 1) + count);
        // Each box carries the variable's name, which comes back as the argument of its action.
        for (int axis = 0; axis < 4; ++axis)
            ToolPanel::SetArgument(Box(item, axis), name);
        // The name must be set before the ticks, because UpdateItemCheckBoxes compares it with the
        // variables on the axes. VariableAction also finds the item by it.
        item->SetName(name);
        UpdateItemCheckBoxes(item);
        if (SB::GUIElement* root = item->FindChild("item_root"))
        {
            root->SetAnchor(SB::AK_TOP, SB::AU_PT, ITEM_SPACING * float(k));
            root->SetName(name);
        }
        scroll->AddChild(item);
    }
    // Done once after the loop, when all items are in the scroll window. m_tool and the Core can't
    // be null here, since MainProject found a project through them.
    if (SB::EventManager* events = m_tool->GetCore()->GetEventManager())
        scroll->ForEachChild([&](SB::GUIElement* child)
                             { child->AttachEvents(events, RightHand() ? RIGHT_HAND_CHANNEL : LEFT_HAND_CHANNEL); });
    scroll->SetInternalLength(ITEM_SPACING * float(n));
}

void MultivariateDataToolMenuHandler::UpdateItemCheckBoxes(SB::GUIElement* item)
{
    VoxelProject* project = MainProject();
    const std::shared_ptr<MVD::Visualization> plot = project != nullptr ? MultivariateDataToolLogic::CurrentPlot(*project) : nullptr;
    if (item == nullptr || plot == nullptr)
        return;
    // Each entry is a column number, or -1 for a free axis. With (0, 2, -1, -1) the item of column
    // 2 gets only its y box ticked.
    const glm::ivec4 axes = plot->GetAxisIndex();
    for (int axis = 0; axis < 4; ++axis)
    {
        const std::optional<std::string> variable = VariableAt(*plot, axes[axis]);
        if (SB::CheckBox* box = Box(item, axis))
            box->SetChecked(variable.has_value() && *variable == item->GetName());
    }
}

void MultivariateDataToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    // VariableAction and SwitchSource dereference the main project without a check and rely on
    // this one.
    if (MainProject() == nullptr)
        return;
    if (event.action == "next_source")
        SwitchSource(1);
    else if (event.action == "previous_source")
        SwitchSource(-1);
    else if (event.action.rfind("var_", 0) == 0)
        VariableAction(event.action.substr(4), event.argument, event.checked);
}

// Keeps the assignment one to one: ticking a box moves the variable away from its former axis and
// pushes out the variable that held the target axis.
void MultivariateDataToolMenuHandler::VariableAction(const std::string& axisName, const std::string& variable,
                                                     bool on)
{
    VoxelProject& project = *MainProject();
    const std::shared_ptr<MVD::Visualization> plot = MultivariateDataToolLogic::CurrentPlot(project);
    if (plot == nullptr || axisName.empty())
        return;
    // Takes the text up to the first underscore, or all of it if there is none: "color_checkbox"
    // gives "color" and so axis 3. The axis stays -1 when no box name matches.
    const std::string part = axisName.substr(0, axisName.find('_'));
    int axis = -1;
    for (int a = 0; a < 4; ++a)
        if (part + "_checkbox" == BOXES[size_t(a)])
            axis = a;
    if (!on)
    {
        if (axis < 0)
            return;
        // Unticking frees the axis; no other box needs a change.
        plot->SetAxisIndex(-1, axis);
        Publish(*plot);
        return;
    }
    SB::GUIElement* scroll = ToolPanel::Find(m_menu, "variables_scrollwindow");
    SB::GUIElement* item = ToolPanel::Find(scroll, variable);
    if (item == nullptr)
        return;
    const int target = axis < 0 ? 0 : axis;
    // Finds the axis this variable held so far. It has to be read before the next loop, which
    // overwrites the ticks. For a variable moved from x to y, previous is 0 and target is 1.
    int previous = -1;
    for (int a = 0; a < 4 && previous < 0; ++a)
        if (a != target && Box(item, a) != nullptr && Box(item, a)->IsChecked())
            previous = a;
    for (int a = 0; a < 4; ++a)
        if (SB::CheckBox* box = Box(item, a))
            box->SetChecked(a == target);
    const auto& columns = plot->GetData().GetColumns();
    for (size_t i = 0; i < columns.size(); ++i)
    {
        if (columns[i] == nullptr || columns[i]->GetName() != variable)
            continue;
        // The former holder must be looked up before SetAxisIndex replaces it; afterwards its item
        // could no longer be found through the axis.
        if (const std::optional<std::string> holder = VariableAt(*plot, plot->GetAxisIndex()[target]))
            if (auto* box = dynamic_cast<SB::CheckBox*>(
                    ToolPanel::Find(ToolPanel::Find(scroll, *holder), part + "_checkbox")))
                box->SetChecked(false);
        // Frees the old axis, so that the variable doesn't end up on two axes.
        if (previous >= 0)
            plot->SetAxisIndex(-1, previous);
        plot->SetAxisIndex(int(i), target);
        // The first column of that name wins if names repeat.
        break;
    }
    Publish(*plot);
}

void MultivariateDataToolMenuHandler::SwitchSource(int32_t step)
{
    VoxelProject& project = *MainProject();
    Core* core = m_tool->GetCore();
    const int32_t current = project.GetCurrentMultivariateDataSource();
    // The old plot's box and objects are taken out while the project can still name the old
    // source; they would otherwise stay in the scene beside the new plot.
    if (const std::shared_ptr<MVD::Visualization> old = MultivariateDataToolLogic::CurrentPlot(project))
    {
        if (ObjectScene* scene = core->GetObjectScene())
            scene->RemoveObject(old->GetBox(), LAYER);
        old->RemovePlotObjects();
    }
    // The remainder of a negative number is negative in C++, so the count is added before the
    // second one: from 0 a step of -1 gives -1, then 2. From 2 a step of 1 gives 3, then 0.
    const int32_t source = ((current + step) % SOURCE_COUNT + SOURCE_COUNT) % SOURCE_COUNT;
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateMVDSource(uint8_t(source));
    ToolPanel::SetText(ToolPanel::Find(m_menu, "label_source"), SourceName(source));
    if (source == MVD::DATA_SOURCE_MASK_STATISTICS)
        project.GetOctree()->SetCountVolume(true);
    // The list is not rebuilt here but in Update, once this hand's refresh flag is set.
    m_rebuildRequested = true;
    // Looked up by the new source number, so it doesn't depend on the project having switched yet.
    if (const std::shared_ptr<MVD::Visualization> plot = MultivariateDataToolLogic::FindPlot(project, source))
        Publish(*plot);
}

// Call it after the axis indices are final: they are sent to the room, and the plot is rebuilt,
// with the values found here. A plot without a box still sends its axes and is rebuilt.
void MultivariateDataToolMenuHandler::Publish(MVD::Visualization& plot)
{
    Core* core = m_tool->GetCore();
    const std::shared_ptr<InteractiveBox> box = plot.GetBox();
    if (MultiplayerClient* client = core->GetMultiplayerClient())
    {
        if (box != nullptr)
            client->UpdateMVDTransform(box->GetModelMatrix());
        client->UpdateMVDAxisIndex(plot.GetAxisIndex());
    }
    // Removed first: the layer would otherwise hold the box once per change and grab it twice.
    if (ObjectScene* scene = core->GetObjectScene(); scene != nullptr && box != nullptr)
    {
        scene->RemoveObject(box, LAYER);
        scene->AddObject(box, LAYER);
    }
    plot.Rebuild();
    // Raised for both hands, including the one that made the change; each handler clears its own
    // flag in Update.
    plot.SetMenuRefreshFlags(true, true);
}

void MultivariateDataToolMenuHandler::Update(float)
{
    VoxelProject* project = MainProject();
    if (project == nullptr)
    {
        ClearList();
        ToolPanel::SetText(ToolPanel::Find(m_menu, "label_source"), "");
        return;
    }
    const std::shared_ptr<MVD::Visualization> plot = MultivariateDataToolLogic::CurrentPlot(*project);
    // The flags live in the plot, so without one there is nothing to react to and the list stays
    // as it is.
    if (plot == nullptr)
        return;
    const std::pair<bool, bool> flags = plot->GetMenuRefreshFlags();
    // The first flag is the right hand's, the second the left's.
    if (!(RightHand() ? flags.first : flags.second))
        return;
    const int32_t source = project->GetCurrentMultivariateDataSource();
    // The request covers a switch made on this panel; the comparison catches one made elsewhere,
    // such as on the other hand. With the same source the items stay and only their ticks are
    // updated.
    if (m_rebuildRequested || m_lastSource != source)
    {
        BuildVariableList();
        m_rebuildRequested = false;
        m_lastSource = source;
    }
    else if (SB::GUIElement* scroll = ToolPanel::Find(m_menu, "variables_scrollwindow"))
        scroll->ForEachChild([this](SB::GUIElement* child) { UpdateItemCheckBoxes(child); });
    // Clears this hand's flag and passes the other one on as it was read, so the other panel still
    // gets its refresh.
    if (RightHand())
        plot->SetMenuRefreshFlags(false, flags.second);
    else
        plot->SetMenuRefreshFlags(flags.first, false);
}
