/*
 * Loads the mesh corrector's panel and turns its cancel action and menu refreshes into calls on
 * the tool's logic component.
 */
#include "toolchain/components/meshcorrectortool/meshcorrectortoolmenuhandler.h"

#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sblog.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"
#include "toolchain/toolchaintool.h"

MeshCorrectorToolMenuHandler::MeshCorrectorToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

MeshCorrectorToolMenuHandler::~MeshCorrectorToolMenuHandler() = default;

MeshCorrectorToolLogic* MeshCorrectorToolMenuHandler::Logic() const
{
    // Looked up anew on each call and may be null, so both callers test it before use.
    return GetSibling<MeshCorrectorToolLogic>();
}

SB::GUIElement* MeshCorrectorToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("MeshCorrectorToolMenu.xml");
    return m_menu;
}

void MeshCorrectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    // Cancel is called only for this action; RefreshMenu calls Reset instead, so the two paths
    // stay separate in the logic.
    if (event.action == "wrist_selection_action")
    {
        if (MeshCorrectorToolLogic* logic = Logic())
            logic->Cancel();
    }
    else if (event.action != "mesh_bounded_slice")
        Print(LOG_INFO, "Unexpected event %s", event.action.c_str());
}

void MeshCorrectorToolMenuHandler::RefreshMenu()
{
    if (MeshCorrectorToolLogic* logic = Logic())
        logic->Reset();
}
