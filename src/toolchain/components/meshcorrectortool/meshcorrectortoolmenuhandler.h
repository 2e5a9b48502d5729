#pragma once
// MeshCorrectorToolMenuHandler owns the mesh corrector's panel ("MeshCorrectorToolMenu.xml",
// which it only loads), passes the wrist menu's cancel ("wrist_selection_action") to the
// tool's MeshCorrectorToolLogic and resets that logic when the tool menu is refreshed after a
// tool or project change (MenuStateMachine::RefreshToolMenu calls RefreshMenu on both hands'
// mesh corrector tools). "mesh_bounded_slice" is accepted without effect; any other action is
// logged as unexpected.
//
// Thread safety: none; engine thread only.

#include "toolchain/toolmenuhandler.h"

class MeshCorrectorToolLogic;

class MeshCorrectorToolMenuHandler : public ToolMenuHandler
{
public:
    explicit MeshCorrectorToolMenuHandler(ToolchainTool* tool);
    ~MeshCorrectorToolMenuHandler() override;

    // Loads the panel and keeps its root (m_menu).
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    using ToolMenuPanel::EventReceiver_OnEvent;
    // Resets the tool's logic.
    void RefreshMenu() override;
    // True: the panel hears the wrist menu's cancel.
    bool ReceivesWristActions() override { return true; }

private:
    MeshCorrectorToolLogic* Logic() const;
};
