#pragma once
// DVIDSliceToolMenuHandler runs the DVID slice tool's panel ("DvidSliceToolMenu.xml"): the
// slice side ("slice_size_slider", action "slice_size", read-out "slice_size_value") and the
// distance of the volume's cut plane from the slice ("slice_cutplane_dist", action
// "slice_dist", read-out "slice_dist_value"), stored as the integer settings "sliceSizeR/L"
// and "sliceDistR/L" of the controller's hand and saved at once. Read-outs show the whole
// number with one space on either side (" 12 " for 12.9). A value that is not a finite number
// changes nothing.
//
// Thread safety: none; engine thread only.
#include "toolchain/toolmenuhandler.h"

class DVIDSliceToolMenuHandler : public ToolMenuHandler
{
public:
    explicit DVIDSliceToolMenuHandler(ToolchainTool* tool);
    ~DVIDSliceToolMenuHandler() override;

    // Loads the panel; with a controller, shows the hand's two settings. Returns m_menu.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    using ToolMenuPanel::EventReceiver_OnEvent;

    // " %d " of a value.
    static std::string FormatValue(int32_t value);

private:
    // Shows a setting of the hand on its slider and read-out.
    void Show(const char* setting, const char* slider, const char* value);
    // Stores a slider's value as the hand's setting and shows it on the read-out.
    void Store(const char* setting, const char* value, float number);
    std::string HandKey(const char* name) const;
};
