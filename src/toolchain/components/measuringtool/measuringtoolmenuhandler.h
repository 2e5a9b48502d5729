#pragma once
// MeasuringToolMenuHandler is the measuring tool's panel ("MeasuringToolMenu.xml"): undo and
// clear of the distance and angle measurements, the distance/angle switch
// ("angle_tool_checkbox") and the options "measureWithinCutplanes" and "measureLineSegments"
// (check boxes "measure_within_cutplanes_checkbox", "measure_line_segments_checkbox"), each
// saved at once. An option changed on one hand's panel raises the other hand's refresh flag
// in the current project's MeasuringToolManager; that hand's handler re-reads both options
// into its check boxes in its next update. It also takes wrist-menu actions (a tool chosen
// on the wrist re-reads the mode).
//
// Neighbours: the Core's current project and its MeasuringToolManager (every action but the
// wrist selection does nothing without them), the tool's MeasuringToolScene.
//
// Thread safety: none; engine thread only (GUI events arrive there synchronously).

#include "toolchain/toolmenuhandler.h"

class MeasuringToolManager;

class MeasuringToolMenuHandler : public ToolMenuHandler
{
public:
    explicit MeasuringToolMenuHandler(ToolchainTool* tool);
    ~MeasuringToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;
    bool ReceivesWristActions() override { return true; }

    // The panel's mode check box and the scene follow the manager's mode (measurements shown,
    // the read-out zeroed). Nothing without a panel or a current project.
    void RefreshAngleMode();

private:
    MeasuringToolManager* Manager() const;
    bool RightHand() const;
    void ReadOptions();
};
