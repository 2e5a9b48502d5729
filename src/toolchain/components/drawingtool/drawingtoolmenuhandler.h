#pragma once
// DrawingToolMenuHandler is the drawing tool's panel ("DrawingToolMenu.xml"): the colour of the
// hand's strokes (seven palette colours) and the brush ("Plane" or "Cube"). A colour chosen on
// one hand's panel marks the other hand's panel to show the chosen colour of its own hand.
//
// Values are read as decimal integers from the start of the action's text; a colour outside
// 0..6 or a brush other than 0 and 1, or a text without digits, changes nothing (the eraser
// belongs to the grip, and an index past the palette must never become the hand's colour).
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/toolmenuhandler.h"

class DrawingManager;

class DrawingToolMenuHandler : public ToolMenuHandler
{
public:
    explicit DrawingToolMenuHandler(ToolchainTool* tool);
    ~DrawingToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;

    int32_t GetShownBrushType() const { return m_shownBrushType; }
    // The menus' flags of the drawing manager: the low byte marks a choice on the left hand's
    // panel, the high byte one on the right hand's.
    static constexpr uint16_t LEFT_CHOSE = 0x0001;
    static constexpr uint16_t RIGHT_CHOSE = 0x0100;

private:
    DrawingManager* Manager() const;
    bool Hand() const;

    int32_t m_shownBrushType = 0;
};
