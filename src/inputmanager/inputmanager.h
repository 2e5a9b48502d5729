#pragma once
// InputManager turns desktop keys, mouse buttons and the mouse wheel into calls of
// registered actions (KeyBinding). The Core builds the one manager and registers it with the
// event manager for mouse-button, key and scroll events; the window callbacks send those
// while the window polls its events, and the manager runs the matching bindings at once.
//
// Key codes are the window layer's engine numbering: 0, 1, 2 the left, right and middle
// mouse buttons, 3 and up keyboard keys (W 3, ... N 27, ... F1 44), 79 the wheel. A binding's
// flags say which event values run it: any of 1 press, 2 release, 4 repeat, or exactly 8
// (wheel up) or exactly 16 (wheel down). Wheel offsets accumulate; reaching +1 or -1 runs one
// step's bindings and drops the remainder.
//
// The manager owns every binding. An owner that dies before the manager withdraws its
// bindings with RemoveBindings (its target object is the key); that is safe during a
// dispatch: a withdrawn binding is never run again, and it is deleted once no dispatch holds
// it. Each dispatch collects the bindings it will run in a list of its own, so an action may
// register bindings (they are not run for the current event) or cause a nested dispatch.
//
// Thread safety: none. Events arrive and bindings are added on the engine thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

class KeyBinding
{
public:
    enum Flags : int32_t
    {
        FLAG_PRESS = 1,
        FLAG_RELEASE = 2,
        FLAG_REPEAT = 4,
        FLAG_WHEEL_UP = 8,
        FLAG_WHEEL_DOWN = 16,
    };

    KeyBinding(int32_t flags, bool enabled) : m_flags(flags), m_isEnabled(enabled) {}
    virtual ~KeyBinding() = default;
    KeyBinding(const KeyBinding&) = delete;
    KeyBinding& operator=(const KeyBinding&) = delete;

    // Nothing when disabled; else the member function on the target, else the function
    // object; with neither, throws std::bad_function_call.
    virtual void Invoke() = 0;
    // The object whose RemoveBindings withdraws this binding (null: none).
    virtual const void* GetOwner() const = 0;

    int32_t m_flags;
    bool m_isEnabled;
};

// A binding whose action is a member function of its target, or a function object.
template <class T> class MemberKeyBinding : public KeyBinding
{
public:
    MemberKeyBinding(int32_t flags, T* target, void (T::*member)(), bool enabled = true)
        : KeyBinding(flags, enabled), m_target(target), m_member(member)
    {
    }
    // target (may be null) only identifies the owner for RemoveBindings.
    MemberKeyBinding(int32_t flags, T* target, std::function<void()> function, bool enabled = true)
        : KeyBinding(flags, enabled), m_target(target), m_function(std::move(function))
    {
    }

    void Invoke() override
    {
        if (!m_isEnabled)
            return;
        if (m_member != nullptr && m_target != nullptr)
            (m_target->*m_member)();
        else if (m_function)
            m_function();
        else
            throw std::bad_function_call();
    }
    const void* GetOwner() const override { return m_target; }

private:
    T* m_target;
    void (T::*m_member)() = nullptr;
    std::function<void()> m_function;
};

// A binding that runs a function object for an owner of any type.
class FunctionKeyBinding : public KeyBinding
{
public:
    FunctionKeyBinding(int32_t flags, const void* owner, std::function<void()> function)
        : KeyBinding(flags, true), m_owner(owner), m_function(std::move(function))
    {
    }
    void Invoke() override
    {
        if (m_isEnabled && m_function)
            m_function();
    }
    const void* GetOwner() const override { return m_owner; }

private:
    const void* m_owner;
    std::function<void()> m_function;
};

class InputManager : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                     public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                     public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>
{
public:
    static constexpr int32_t KEY_WHEEL = 79;

    InputManager() = default;
    ~InputManager() override;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Appends the binding to the key's list and takes it over. flags mirrors the binding's
    // m_flags, which alone decides at dispatch. A null binding is refused.
    void AddBinding(int32_t key, int32_t flags, KeyBinding* binding);
    // Withdraws (and, once no dispatch holds them, deletes) every binding of the owner.
    // Returns how many were withdrawn.
    size_t RemoveBindings(const void* owner);
    // Enables or disables every binding of the owner (a disabled binding fires but does
    // nothing); menu states silence theirs while another state is pushed over them.
    void SetBindingsEnabled(const void* owner, bool enabled);
    // Adds an enabled binding of the key that runs the function for the owner (which only
    // identifies the binding for RemoveBindings and SetBindingsEnabled).
    void AddFunctionBinding(int32_t key, int32_t flags, const void* owner, std::function<void()> function);
    // Four bindings of a held key pair: pressing the negative key sets bit 1 of *flagSet,
    // releasing it clears bit 1; the positive key does the same with bit 2.
    // REQUIRES: flagSet outlives the bindings (the owner removes them first).
    void AddHoldKeyPair(int32_t negativeKey, int32_t positiveKey, int32_t* flagSet, const void* owner);
    // Runs, in registration order, the key's bindings that match the value.
    void Dispatch(int32_t key, int32_t value);

    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

    size_t GetBindingCount(int32_t key) const;
    float GetScrollAccumulator() const { return m_scrollAccumulator; }

private:
    using BindingPtr = std::shared_ptr<KeyBinding>;
    // Runs the collected bindings that are still registered.
    void Run(const std::vector<BindingPtr>& pending);
    void RunWheel(int32_t flags);

    std::map<int32_t, std::vector<BindingPtr>> m_bindings;
    float m_scrollAccumulator = 0.0f;
};
