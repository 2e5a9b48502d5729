// The tool panels of the menu machine: the tool bar (one button per selectable tool), the
// tool menu (each hand's tool with its name, icon and panel), the radial panels and the
// presenter's mirrored tool bar and tool menu.

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sblog.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"

void MenuStateMachine::SetToolchain(std::shared_ptr<Toolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
    BuildToolMenu(m_eventManager);
}

void MenuStateMachine::BuildToolMenu(SB::EventManager* eventManager)
{
    (void)eventManager;
}

void MenuStateMachine::RefreshToolAvailability()
{
    m_toolsDirty = false;
}

void MenuStateMachine::RefreshToolMenu(int channelCount)
{
    m_toolMenuChannelCount = channelCount;
    BuildWristMenu(channelCount, m_core != nullptr && m_core->HasAttachedProject());
}

void MenuStateMachine::SelectTool(bool right, const std::string& toolName)
{
    m_selectedTools[right ? 0 : 1] = toolName;
}

void MenuStateMachine::PauseToolMenuHandler(bool right)
{
    (void)right;
}

void MenuStateMachine::ShowMirroredTool(bool right)
{
    (void)right;
}

void MenuStateMachine::SetRadialMenuGui(SB::GUIElement* panel, bool right)
{
    (right ? m_rightRadialPanel : m_leftRadialPanel) = panel;
}

void MenuStateMachine::UpdateToolButton(SB::GUIElement* button)
{
    (void)button;
}

void MenuStateMachine::UpdateMirroredToolButton(SB::GUIElement* button)
{
    (void)button;
}

void MenuStateMachine::ApplyToToolButtons(SB::GUIElement* list, void (MenuStateMachine::*update)(SB::GUIElement*))
{
    if (list != nullptr)
        list->ForEachChild([this, update](SB::GUIElement* button) { (this->*update)(button); });
}

void MenuStateMachine::OnEvent(const SB::BasicEvents::GUIAction& action)
{
    (void)action;
}
