#pragma once
// CoordinateToolMenuHandler builds the coordinate read-out tool's panel
// ("CoordinateToolMenu.xml"), a static panel of help texts: it looks up no element and
// reacts to no action.
//
// Thread safety: none; engine thread only.

#include "toolchain/toolmenuhandler.h"

class CoordinateToolMenuHandler : public ToolMenuHandler
{
public:
    explicit CoordinateToolMenuHandler(ToolchainTool* tool);
    ~CoordinateToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
};
