/*
 * Connects the transformation tool's panel to the tool, one handler per hand. Panel events arrive
 * in EventReceiver_OnEvent, which changes the tool on the handler's own hand and leaves static
 * flags for the opposite hand. The opposite handler acts on those flags in its next Update that
 * finds a main project. m_pointCheckBox remembers which mode box is ticked, so a change can untick
 * the old box before ticking the new one. CreateMenu has to run before box changes have a visible
 * effect, because SetChecked looks boxes up in the loaded panel.
 */
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"

#include <memory>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "projects/baseproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/components/transformationtool/transformationtoolstate.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"

bool TransformationToolMenuHandler::s_modeResetRequest[2] = {false, false};
bool TransformationToolMenuHandler::s_boxResetRequest[2] = {false, false};
bool TransformationToolMenuHandler::s_lockBoxRefresh[2] = {false, false};

namespace
{

const char* const TRANSFORM_BOX = "point_checkbox_0";

// Drops pending requests for both hands, so constructing a handler or calling CheckTransformBox
// also cancels what the opposite panel had not applied yet.
void ClearRequests()
{
    for (int h = 0; h < 2; ++h)
        TransformationToolMenuHandler::s_modeResetRequest[h] = TransformationToolMenuHandler::s_boxResetRequest[h] =
            TransformationToolMenuHandler::s_lockBoxRefresh[h] = false;
}

} // namespace

TransformationToolMenuHandler::TransformationToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    ClearRequests();
}

TransformationToolMenuHandler::~TransformationToolMenuHandler() = default;

TransformationTool* TransformationToolMenuHandler::Tool() const
{
    return m_tool != nullptr ? m_tool->GetComponent<TransformationTool>() : nullptr;
}

// Without a tool the answer is 1, the left hand. The result is 0 or 1, so 1 - Hand() gives the
// opposite index.
int TransformationToolMenuHandler::Hand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand ? 0 : 1;
}

// A missing panel, an unknown name or an element that is not a check box ends as a null cast and
// is ignored. Callers can therefore name rows that CreateMenu has removed.
void TransformationToolMenuHandler::SetChecked(const std::string& name, bool checked)
{
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_panel != nullptr ? m_panel->FindChild(name) : nullptr))
        box->SetChecked(checked);
}

SB::GUIElement* TransformationToolMenuHandler::CreateMenu()
{
    m_panel = GUILoader::GetInstance().LoadDOC("TransformationToolMenu.xml");
    m_menu = m_panel;
    if (m_panel == nullptr)
        return nullptr;
    SetChecked("teleport_checkbox", ConfigManager::GetBoolVariable("enableTeleport"));
    const TransformationTool* tool = Tool();
    const int32_t mode = tool != nullptr ? tool->GetMode() : TransformationTool::MODE_TRANSFORM;
    for (int32_t i = 0; i < 3; ++i)
        SetChecked("point_checkbox_" + std::to_string(i), i == mode);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // The temporary unique_ptr takes over the detached element and deletes it at the end of the
    // statement.
    const auto remove = [this](const char* name) { std::unique_ptr<SB::GUIElement>(m_panel->RemoveChild(name)); };
    if (core == nullptr || core->GetProject() == nullptr)
    {
        remove("point_checkbox_1");
        remove("mesh_point_set_label");
    }
    if (core == nullptr || core->GetAttachedProject() == nullptr)
    {
        remove("point_checkbox_2");
        remove("volume_point_set_label");
    }
    return m_panel;
}

void TransformationToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    TransformationTool* tool = Tool();
    if (tool == nullptr)
        return;
    const int other = 1 - Hand();
    if (event.action == "enable_point_set")
    {
        // The panel sends 0, 1 or 2; any other text changes nothing.
        int32_t value = 0;
        if (!ParseWholeNumber(event.argument, value))
            return;
        // "2" gives mode 2, while a number such as 7 falls back to MODE_TRANSFORM.
        const int32_t mode = value == 1 || value == 2 ? value : TransformationTool::MODE_TRANSFORM;
        if (tool->GetMode() == mode)
        {
            // The ticked box pressed again stays ticked.
            SetChecked(m_pointCheckBox, true);
            return;
        }
        tool->SetMode(mode);
        // The old name must be used before it is overwritten. Going from mode 0 to 2 unticks
        // "point_checkbox_0", then ticks "point_checkbox_2".
        SetChecked(m_pointCheckBox, false);
        m_pointCheckBox = "point_checkbox_" + std::to_string(mode);
        SetChecked(m_pointCheckBox, true);
        // The two pair modes measure points in different projects, so pairs from the previous mode
        // cannot be carried over.
        TransformationTool::ClearPointPairs();
        if (mode != TransformationTool::MODE_TRANSFORM)
        {
            // Only one hand places points at a time.
            const std::shared_ptr<Toolchain> toolchain = m_tool->GetToolchain();
            const std::string otherTool = toolchain == nullptr ? std::string()
                                          : other == 0          ? toolchain->GetRightHandToolName()
                                                                : toolchain->GetLeftHandToolName();
            // The opposite tool leaves its pair mode in any case, but its box is reset only while
            // that hand holds the default tool.
            s_modeResetRequest[other] = true;
            s_boxResetRequest[other] = otherTool == Toolchain::DEFAULT_TOOL;
        }
    }
    else if (event.action == "clear_point_set")
        TransformationTool::ClearPointPairs();
    else if (event.action == "confirm_point_set")
    {
        // A refused confirm returns false and leaves the ticked box alone. After success the tool
        // is already back in MODE_TRANSFORM, and the box follows it.
        if (tool->ConfirmPointPairs())
            CheckTransformBox(true);
    }
    else if (event.action == "reset_transformation")
    {
        if (tool->ResetPlacement())
            CheckTransformBox(true);
    }
    else if (event.action == "wrist_selection_action")
        tool->OnWristSelection(event.argument);
    else if (event.action == "projectLock")
    {
        TransformationTool::SetProjectLock(event.checked);
        s_lockBoxRefresh[other] = true;
    }
    else if (event.action == "save_surface_alignment")
        tool->SaveSurfaceAlignment();
}

void TransformationToolMenuHandler::CheckTransformBox(bool uncheckFirst)
{
    if (uncheckFirst)
    {
        SetChecked(m_pointCheckBox, false);
        m_pointCheckBox = TRANSFORM_BOX;
        SetChecked(m_pointCheckBox, true);
    }
    else
        m_pointCheckBox = TRANSFORM_BOX;
    ClearRequests();
}

// Clears the mode and box requests of both hands but keeps s_lockBoxRefresh, so a pending lock
// change still reaches its panel.
void TransformationToolMenuHandler::RefreshMenu()
{
    m_pointCheckBox = TRANSFORM_BOX;
    for (int h = 0; h < 2; ++h)
        s_modeResetRequest[h] = s_boxResetRequest[h] = false;
    if (TransformationTool* tool = Tool())
        tool->ResetToTransformMode();
}

void TransformationToolMenuHandler::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    BaseProject* main = core != nullptr ? core->GetProject() : nullptr;
    // Returning here leaves the requests set, so they wait until a main project exists.
    if (main == nullptr)
        return;
    const int h = Hand();
    if (s_modeResetRequest[h])
    {
        if (TransformationTool* tool = Tool())
            tool->SetMode(TransformationTool::MODE_TRANSFORM);
        s_modeResetRequest[h] = false;
    }
    if (s_boxResetRequest[h])
    {
        SetChecked(m_pointCheckBox, false);
        m_pointCheckBox = TRANSFORM_BOX;
        SetChecked(m_pointCheckBox, true);
        s_boxResetRequest[h] = false;
    }
    if (MeshManager* manager = main->GetMeshManager())
    {
        uint16_t flags = manager->GetTeleportRefreshFlags();
        // The low byte belongs to the right hand and the high byte to the left. From 0xffff the
        // right hand refreshes and leaves 0xff00, so the left panel still gets its turn.
        const uint16_t mine = h == 0 ? 0x00ff : 0xff00;
        if ((flags & mine) != 0)
        {
            SetChecked("teleport_checkbox", ConfigManager::GetBoolVariable("enableTeleport"));
            flags = uint16_t(flags & ~mine);
        }
        manager->SetTeleportRefreshFlags(flags);
    }
    if (s_lockBoxRefresh[h])
    {
        SetChecked("project_checkbox", TransformationTool::GetProjectLock());
        s_lockBoxRefresh[h] = false;
    }
}
