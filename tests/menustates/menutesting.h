#pragma once
// A real Core on the headless GL context, with the engine's resources, a temporary Lumivox
// root (configuration, library) and a recording dialog provider, for driving the menus the
// way the application does: GUI actions sent on a channel, keys through the event manager,
// frames through MenuStateMachine::Update and the task manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "scopedenv.h"
#include "sentstate.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"

namespace LvTest
{

class MenuTest : public EngineGLTest
{
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::LoadConfig();
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        TaskManager::GetInstance().Update();
    }
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().Update();
        m_core.reset();
        ReleaseCaches();
        EngineGLTest::TearDown();
    }

    MenuStateMachine& Menus() { return *m_core->GetMenuStateMachine(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    // A GUI action as a widget sends it.
    void Send(const std::string& action, const std::string& argument, uint8_t channel, bool checked = false,
              float value = 0.0f)
    {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.x = value;
        m_core->GetEventManager()->Send(event, channel);
    }
    void Key(int32_t key, int32_t action)
    {
        SB::BasicEvents::OnKeyEvent event;
        event.key = key;
        event.action = action;
        m_core->GetEventManager()->Send(event, 0xFF);
    }
    void Tap(int32_t key)
    {
        Key(key, SB::BasicEvents::KEY_ACTION_PRESS);
        Key(key, SB::BasicEvents::KEY_ACTION_RELEASE);
    }
    // The menu id and open mask the client's pending bytes would give a fresh world state:
    // (-1, -1) when nothing was sent.
    std::pair<int, int> Published()
    {
        const std::string bytes = Client().TakePendingUpdate();
        if (bytes.empty())
            return {-1, -1};
        StateSync::WorldState state;
        if (!ApplySentItems(bytes, state))
            return {-2, -2};
        using Block = StateSync::WorldState::StateBlock;
        return {int(state.GetBlockValue<uint16_t>(Block::NARRATION_MENU_STATE)),
                int(state.GetBlockValue<uint32_t>(Block::ARE_MENUS_OPEN))};
    }

    ScopedLumivoxRoot m_root;
    ScopedDialogRecorder m_dialogs;
    std::unique_ptr<Core> m_core;
};

} // namespace LvTest
