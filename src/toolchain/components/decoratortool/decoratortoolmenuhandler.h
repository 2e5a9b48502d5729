#pragma once
// DecoratorToolMenuHandler is the decorator tool's panel ("DecoratorToolMenu.xml"): the colour
// of new decorations (seven palette colours), the kind (ARROW or BOX) and clearing every arrow
// or box of the current project. It also hears the wrist menu's selection action, which resets
// a placement in progress. Picking a colour while the grip selects leaves the selection.
//
// Values are read as decimal integers from the start of the action's text; a colour outside
// 0..7 (7 is the selection state, which has no option) or a text without digits changes
// nothing, so no option that the radio button does not have is ever selected.
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/toolmenuhandler.h"

class DecoratorToolMenuHandler : public ToolMenuHandler
{
public:
    // The colour index of the selection state.
    static constexpr int32_t SELECTION = 7;

    explicit DecoratorToolMenuHandler(ToolchainTool* tool);
    ~DecoratorToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    bool ReceivesWristActions() override { return true; }
    // Shows the mode's colour and kind in the panel (nothing without a panel).
    void SyncToMode(int32_t mode);

    int32_t GetColorIndex() const { return m_colorIndex; }

private:
    int32_t m_colorIndex = 0;
};
