#pragma once
// TransformationToolMenuHandler runs the transformation tool's panel ("TransformationToolMenu.xml")
// on its hand: the teleport switch, the choice between transforming and the two point-pair
// modes (check boxes "point_checkbox_0" to "_2", each sending "enable_point_set" with its
// number), the pair commands (clear, confirm, reset), saving the surface alignment and the
// project lock. Each hand has its own panel; what concerns the other hand travels through
// process-wide request flags (index 0 the right hand, 1 the left) that the other panel applies
// in its next Update: only one hand places points at a time, and a lock change shows on both.
//
// The panel is built by CreateMenu (the menus own it afterwards); rows that need a project
// the Core lacks are removed. Events for which a project is missing do nothing. A check box
// named in m_pointCheckBox that the panel lacks is simply not unchecked.
//
// Thread safety: none; engine thread only.

#include <string>

#include "toolchain/toolmenuhandler.h"

class TransformationTool;

class TransformationToolMenuHandler : public ToolMenuHandler
{
public:
    // Clears the shared request flags.
    explicit TransformationToolMenuHandler(ToolchainTool* tool);
    ~TransformationToolMenuHandler() override;

    // Loads the panel, shows the teleport setting, the tool's mode and removes rows without
    // their project.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    // The tool-menu refresh: transform box, this hand's requests cleared, the tool back to
    // mode 0.
    void RefreshMenu() override;
    // Applies this hand's requests and the teleport refresh.
    void Update(float dt) override;

    // Unchecks the remembered box, remembers "point_checkbox_0" and (uncheckFirst) checks it;
    // clears every request flag of both hands.
    void CheckTransformBox(bool uncheckFirst);
    const std::string& GetPointCheckBox() const { return m_pointCheckBox; }

    static bool s_modeResetRequest[2];
    static bool s_boxResetRequest[2];
    static bool s_lockBoxRefresh[2];

private:
    TransformationTool* Tool() const;
    int Hand() const;
    void SetChecked(const std::string& name, bool checked);

    SB::GUIElement* m_panel = nullptr;
    std::string m_pointCheckBox = "point_checkbox_0";
};
