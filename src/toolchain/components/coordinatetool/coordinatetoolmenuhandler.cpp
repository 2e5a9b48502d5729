/*
 * Loads the coordinate tool's panel from its XML document, keeps the result in m_menu and returns
 * that same pointer.
 */
#include "toolchain/components/coordinatetool/coordinatetoolmenuhandler.h"

#include "sbframework/sbgui/guiloader.h"

CoordinateToolMenuHandler::CoordinateToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

CoordinateToolMenuHandler::~CoordinateToolMenuHandler() = default;

SB::GUIElement* CoordinateToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("CoordinateToolMenu.xml");
    return m_menu;
}
