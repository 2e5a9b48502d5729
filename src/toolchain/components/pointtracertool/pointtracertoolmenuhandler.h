#pragma once
// PointTracerToolMenuHandler is the point tracer's panel ("PointTracerToolMenu.xml"): the
// radio button "tracer_color_radio_button" with the seven palette colours, whose choice
// ("select_tracer_color") becomes the scene's trace colour. The eraser (colour 7) has no
// option: while it is on, the radio keeps showing the colour the eraser will return to, and
// the controller's screen reads "ERASER MODE".
//
// A chosen value is read as a decimal integer; a text without digits or a value outside 0 to
// 6 changes nothing (no colour table entry and no radio option exists for it).
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/toolmenuhandler.h"

class PointTracerToolMenuHandler : public ToolMenuHandler
{
public:
    explicit PointTracerToolMenuHandler(ToolchainTool* tool);
    ~PointTracerToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    using ToolMenuPanel::EventReceiver_OnEvent;
    // Selects the option of the colour in the open panel (nothing without a panel or for an
    // index the radio button does not have).
    void SelectColor(int32_t index);
};
