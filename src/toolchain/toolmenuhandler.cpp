/*
 * Supplies the do-nothing defaults of a tool's menu handler, the shared palette and the hookup to
 * the event manager. Derived handlers override the event, panel and channel hooks.
 * RegisterReceivers asks the channel hooks through ChannelMask each time it runs, so a changed
 * answer takes effect at the next registration.
 */
#include "toolchain/toolmenuhandler.h"

namespace
{

// Scales 0 to 255 channels to 0 to 1 with full opacity: Byte(200, 10, 10) gives about (0.784,
// 0.039, 0.039, 1).
glm::vec4 Byte(int r, int g, int b)
{
    return glm::vec4(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f);
}

} // namespace

const std::vector<glm::vec4> ToolMenuHandler::s_colors = {Byte(200, 10, 10), Byte(215, 120, 60), Byte(200, 200, 10),
                                                          Byte(40, 160, 40), Byte(0, 150, 200),  Byte(30, 30, 150),
                                                          Byte(140, 80, 215)};
const std::vector<std::string> ToolMenuHandler::s_colorNames = {"Red",  "Orange", "Yellow", "Green",
                                                                "Cyan", "Blue",   "Violet"};

ToolMenuPanel::~ToolMenuPanel() = default;

void ToolMenuPanel::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&)
{
}

SB::GUIElement* ToolMenuPanel::CreateMenu()
{
    return nullptr;
}

void ToolMenuPanel::EventReceiver_OnEvent(const SB::BasicEvents::GUIPress&)
{
}

ToolMenuHandler::~ToolMenuHandler() = default;

SB::GUIElement* ToolMenuHandler::CreateDetachedMenu()
{
    // An overriding CreateMenu stores its new panel in m_menu, so the pointer to the attached
    // panel is saved here and put back afterwards.
    SB::GUIElement* const kept = m_menu;
    SB::GUIElement* panel = CreateMenu();
    m_menu = kept;
    return panel;
}

void ToolMenuHandler::RefreshMenu()
{
}

bool ToolMenuHandler::ReceivesWristActions()
{
    return false;
}

bool ToolMenuHandler::ReceivesApplicationActions()
{
    return false;
}

std::vector<glm::vec4> ToolMenuHandler::GetColors()
{
    return s_colors;
}

std::vector<std::string> ToolMenuHandler::GetColorNames()
{
    return s_colorNames;
}

uint8_t ToolMenuHandler::ChannelMask(bool rightHand)
{
    // A right-hand handler that asks for both extras gets 8 + 32 + 1 = 41.
    uint8_t mask = rightHand ? RIGHT_HAND_CHANNEL : LEFT_HAND_CHANNEL;
    if (ReceivesWristActions())
        mask |= WRIST_CHANNEL;
    if (ReceivesApplicationActions())
        mask |= APPLICATION_CHANNEL;
    return mask;
}

void ToolMenuHandler::RegisterReceivers(SB::EventManager& manager, bool rightHand)
{
    const uint8_t mask = ChannelMask(rightHand);
    manager.AddReceiver<SB::BasicEvents::GUIAction>(this, mask);
    manager.AddReceiver<SB::BasicEvents::GUIPress>(this, mask);
    m_paused = false;
}
