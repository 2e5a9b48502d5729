#pragma once
// MenuState is the base of every VR menu: an object on the MenuStateMachine's stack with an
// optional GUI panel (m_panel, owned), key bindings owned through the Core's InputManager,
// per-frame behaviour and the id it is published under. Only the top state is active: the
// machine pauses the one below when it pushes (Pause: the shared paused flag silences every
// event receiver of the object, the panel's widgets are disconnected, the state's key
// bindings are disabled) and resumes it when the top is popped.
//
// PanelMenuState adds what every panel menu shares: a GUI-action receiver (registered by the
// state's Build with the machine's event manager, mask 255) that dispatches on the action
// name through m_eventHandlers; an action without a handler is logged as a warning.
//
// Life: created by MenuStateMachine::PushState (or SetMirroredMenu for a display-only copy),
// Build called once right after; Exit when it leaves the stack; deleted by the machine (the
// next Update after a pop, so a state may pop itself from its own handlers).
//
// Thread safety: none; the engine thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

class Core;
class InputManager;
class MenuStateMachine;
class VoxelProject;

namespace SB
{
class GUIElement;
}

class MenuState : public virtual SB::EventReceiverBase
{
public:
    explicit MenuState(MenuStateMachine* machine);
    // Deletes the panel.
    virtual ~MenuState();
    MenuState(const MenuState&) = delete;
    MenuState& operator=(const MenuState&) = delete;

    // Called once, right after the state was pushed (or created as a mirrored copy).
    virtual void Build() = 0;
    // Called when the state leaves the stack, after its panel and bindings were disconnected.
    virtual void Exit() {}
    // Every frame while the state is on top.
    virtual void Update(float deltaSeconds) { (void)deltaSeconds; }
    // Sets the paused flag, disconnects the panel and disables the state's key bindings.
    virtual void Pause();
    // Undoes Pause: the panel is connected again on channel 1.
    virtual void Resume();
    virtual void PreDrawGUI() {}
    virtual void DrawGUI() {}
    virtual void NonGUIDraw() {}
    virtual bool HasNonGUIDraw() const { return false; }
    // What the close keys and CloseTopState ask of the top state.
    virtual void Close() {}
    // Whether the state shows a menu that covers the view (published to peers).
    virtual bool IsMenuOpen() const { return false; }
    // The 8-bit id the state is published under (see MenuStateMachine).
    virtual int GetMenuId() const { return 0; }
    // The class name, for logs and tests.
    virtual const char* GetName() const = 0;

    SB::GUIElement* GetPanel() const { return m_panel.get(); }
    bool IsPaused() const { return m_paused; }
    MenuStateMachine* GetMenuStateMachine() const { return m_menuStateMachine; }

protected:
    Core* GetCore() const;
    // The Core's current project; null when none.
    VoxelProject* GetCurrentProject() const;
    SB::EventManager* GetEventManager() const;
    InputManager* GetInputManager() const;
    // The Close of every panel state: pops this state.
    void CloseByPopping();
    // Stores the world state into the key frame the user stands on, when there is one.
    void RefreshWorldStateKeyFrame();

    std::unique_ptr<SB::GUIElement> m_panel;
    MenuStateMachine* m_menuStateMachine;
};

class PanelMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    using Handler = std::function<void(const SB::BasicEvents::GUIAction&)>;
    using MenuState::MenuState;

    // Runs the handler of the action's name; an unknown name is logged as a warning.
    void OnEvent(const SB::BasicEvents::GUIAction& action);
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { OnEvent(action); }

protected:
    // Registers the GUI-action receiver with the machine's event manager (mask 255) and
    // loads the panel file into m_panel (null when it does not load: logged).
    void LoadPanel(const std::string& fileName);
    // The source file named in the unknown-action warning.
    virtual const char* GetSourceFile() const = 0;

    std::map<std::string, Handler> m_eventHandlers;
};

// Stores the world state into the key frame the user stands on (the world-state track's
// key frame at the current time), when there is one; nothing without a key-frame manager.
void StoreWorldStateKeyFrame(Core* core);

// The 8-bit id of a menu as published to peers: user id in the high byte.
inline uint16_t PublishedMenuId(int userId, int menuId)
{
    return uint16_t((userId << 8) | (menuId & 0xFF));
}
