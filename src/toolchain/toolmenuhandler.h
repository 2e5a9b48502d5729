#pragma once
// ToolMenuHandler is the base of every tool's menu handler: the component that builds the
// tool's menu panel (CreateMenu) and receives the GUI actions and presses of that panel
// through the event manager. All handler classes share one role, so a tool has at most one.
//
// The menus drive a handler (MenuStateMachine::SelectTool): when a hand's tool changes, the
// handler of the old tool is suspended (m_paused of the shared receiver base: it stays
// registered but gets no event); when the new tool has a handler, its panel is built with
// CreateMenu and attached to the event manager on the hand's channel (8 right, 16 left), put
// under the hand's content element of the tool menu, and both receivers are registered under
// one mask: the hand's channel, + 32 when ReceivesWristActions (wrist-menu actions), + 1 when
// ReceivesApplicationActions (actions the application sends itself); then the suspension is
// cleared. RefreshMenu is called when the tool menu refreshes. ChannelMask computes the mask.
//
// The panel (m_menu) belongs to the GUI tree it is added to; the handler never deletes it.
// On destruction the receivers unregister themselves, the press receiver first.
//
// The palette: seven named colours (RGBA 0 to 1) that every tool menu offers, built once.
//
// Thread safety: none; engine thread only. Palette getters may be called from any thread.

#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class GUIElement;
}

// The panel interface of a handler: the two receivers (sharing one paused flag) and the
// panel operations.
class ToolMenuPanel : public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                      public SB::EventReceiver<SB::BasicEvents::GUIPress>
{
public:
    ~ToolMenuPanel() override;
    // The handler's reaction to its panel's controls; nothing in the base.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Builds the handler's panel, stores it in m_menu and returns it (the caller's GUI tree
    // takes it). The base builds none and returns null.
    virtual SB::GUIElement* CreateMenu();
    // Presses on the panel's elements; nothing in the base.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) override;

    // The current panel; null until built. Not owned.
    SB::GUIElement* m_menu = nullptr;
};

class ToolMenuHandler : public ToolComponent, public ToolMenuPanel
{
public:
    // Hand channels and the extra channels of ChannelMask.
    static constexpr uint8_t RIGHT_HAND_CHANNEL = 8;
    static constexpr uint8_t LEFT_HAND_CHANNEL = 16;
    static constexpr uint8_t WRIST_CHANNEL = 32;
    static constexpr uint8_t APPLICATION_CHANNEL = 1;

    explicit ToolMenuHandler(ToolchainTool* tool) : ToolComponent(tool) {}
    ~ToolMenuHandler() override;

    // 11: a panel built through CreateMenu; m_menu keeps the value it had before the call.
    virtual SB::GUIElement* CreateDetachedMenu();
    // 12: re-reads the tool's state into the open panel; nothing in the base.
    virtual void RefreshMenu();
    // 13, 14: the extra channels the handler listens on; false in the base.
    virtual bool ReceivesWristActions();
    virtual bool ReceivesApplicationActions();
    // 15, 16: copies of the palette, entry i of the names naming entry i of the colours.
    virtual std::vector<glm::vec4> GetColors();
    virtual std::vector<std::string> GetColorNames();

    // The receivers' mask for a hand: 8 or 16, + 32, + 1 as the handler asks.
    uint8_t ChannelMask(bool rightHand);
    // Registers both receivers with the manager under ChannelMask(rightHand) and clears the
    // suspension (registering again only renews the mask).
    void RegisterReceivers(SB::EventManager& manager, bool rightHand);
    // Sets or clears the suspension shared by both receivers. A handler that keeps a state
    // across events (a drag in progress) ends it here.
    virtual void SetSuspended(bool suspended) { m_paused = suspended; }
    bool IsSuspended() const { return m_paused; }

    static const std::vector<glm::vec4> s_colors;
    static const std::vector<std::string> s_colorNames;
};
