#pragma once
// OnionTrackerToolMenuHandler is the onion tracker's panel ("OnionTrackerToolMenu.xml"): the
// settings "showOnionSeriesNumbers" and "showOnionTrails" (saved at once; the same tool's panel
// on the other hand shows the new series-number state in its next update), the recolour mode
// of the logic, the frame skip of the scene's dial (slider and its value label) and the colour
// of new series (the seven palette colours).
//
// Chosen values are read as decimal integers; a colour outside 0 to 6 or a text without digits
// changes nothing, as does a frame skip slider value that is not a number; the frame skip is at
// least 1.
//
// Neighbours: the main project's OnionTrackingManager (its menu-dirty pair; nothing without
// it), the tool's OnionTrackerToolLogic and OnionTrackerToolScene.
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/toolmenuhandler.h"

class OnionTrackerToolMenuHandler : public ToolMenuHandler
{
public:
    explicit OnionTrackerToolMenuHandler(ToolchainTool* tool);
    ~OnionTrackerToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    using ToolMenuPanel::EventReceiver_OnEvent;
    // Refreshes the series-number check box when the other hand's panel changed it.
    void Update(float dt) override;

private:
    void SetFrameSkipText(int32_t frames);
    // Saves a setting and asks the other hand's panel to refresh.
    void SaveShared(const char* setting, bool value);
};
