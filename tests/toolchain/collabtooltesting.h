#pragma once
// The collaboration tools in a real engine: the toolchain fixture with a private
// LUMIVOX_ROOT (notes, narrations and settings land in a temporary folder), recorded
// dialogs, both controllers arrived, and helpers that act as a user would: select a tool on a
// hand through the menus, choose a section of the hand's radial menu, press a button of the
// hand's panel (a GUI action on the hand's channel, from that hand's pointer), and run frames
// with the audio scene reading the microphone.

#include <memory>
#include <string>

#include "audio/audioscene.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "scopedenv.h"
#include "sbframework/eventmanager.h"
#include "testsupport.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"
#include "toolchainengine.h"

namespace LvTest
{

class CollabToolTest : public ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        ToolchainEngineTest::SetUp();
        ArriveHands();
    }
    void Select(bool right, const std::string& tool)
    {
        m_core->GetMenuStateMachine()->SelectTool(right, tool);
        Frame();
    }
    std::shared_ptr<ToolchainTool> Tool(bool right)
    {
        return m_toolchain->GetDeviceTool(m_device->GetHand(right));
    }
    template <class T> T* Component(bool right)
    {
        const std::shared_ptr<ToolchainTool> tool = Tool(right);
        return tool != nullptr ? tool->GetComponent<T>() : nullptr;
    }
    RadialMenuComponent& Radial(bool right) { return *Component<RadialMenuComponent>(right); }
    // The section's action, as choosing it on the touchpad runs it; false when it has none.
    bool ChooseSection(bool right, int section)
    {
        return Radial(right).RunButtonCallback(section, RadialMenuComponent::ON_SELECT);
    }
    // A panel control of the hand's tool raising its action (pointer 0 is the right hand's).
    void PanelAction(bool right, const std::string& name, const std::string& argument = "", float value = 0.0f,
                     bool moving = false, bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.x = value;
        action.flag = moving;
        action.checked = checked;
        action.pointer = right ? 0 : 1;
        m_core->GetEventManager()->Send(action, right ? ToolMenuHandler::RIGHT_HAND_CHANNEL
                                                      : ToolMenuHandler::LEFT_HAND_CHANNEL);
    }
    // Frames of dt seconds in the application's order: the room client, the narration player
    // and the presentation manager, the audio scene (one microphone block a frame), then the
    // toolchain and the device.
    void Frames(int count, float dt = 0.1f)
    {
        for (int i = 0; i < count; ++i)
        {
            m_core->GetMultiplayerClient()->Update(dt);
            m_core->GetNarrationPlayer()->Update(dt);
            m_core->GetPresentationManager()->Update(dt);
            m_core->GetAudioScene()->Update(dt);
            Frame(dt);
        }
    }

    ScopedLumivoxRoot m_root;
    ScopedDialogRecorder m_dialogs;
};

} // namespace LvTest
