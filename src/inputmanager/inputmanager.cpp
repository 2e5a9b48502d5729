/*
 * Keeps a list of bindings per key code and runs those whose flags fit an incoming event. Key and
 * mouse-button events go through Dispatch, scroll events through an accumulator and RunWheel; both
 * collect the matching shared pointers and hand them to Run. Run looks each one up in the table
 * again just before invoking it, so an action may add or withdraw bindings during a dispatch.
 */
#include "inputmanager/inputmanager.h"

#include <algorithm>

InputManager::~InputManager() = default;

void InputManager::AddBinding(int32_t key, int32_t flags, KeyBinding* binding)
{
    (void)flags; // the binding's own flags decide
    if (binding == nullptr)
        return;
    // Each raw pointer may be added only once: a second shared pointer made from it would delete
    // the binding twice.
    m_bindings[key].push_back(BindingPtr(binding));
}

size_t InputManager::RemoveBindings(const void* owner)
{
    if (owner == nullptr)
        return 0;
    size_t removed = 0;
    for (auto& [key, list] : m_bindings)
    {
        // remove_if keeps the order of the survivors, so the remaining bindings still run in
        // registration order.
        const auto end = std::remove_if(list.begin(), list.end(),
                                        [owner](const BindingPtr& binding) { return binding->GetOwner() == owner; });
        removed += size_t(list.end() - end);
        list.erase(end, list.end());
    }
    return removed;
}

void InputManager::SetBindingsEnabled(const void* owner, bool enabled)
{
    if (owner == nullptr)
        return;
    // Invoke reads the flag when called, so a change made by an action also reaches bindings
    // already collected but not yet run.
    for (auto& [key, list] : m_bindings)
        for (const BindingPtr& binding : list)
            if (binding->GetOwner() == owner)
                binding->m_isEnabled = enabled;
}

void InputManager::AddFunctionBinding(int32_t key, int32_t flags, const void* owner, std::function<void()> function)
{
    AddBinding(key, flags, new FunctionKeyBinding(flags, owner, std::move(function)));
}

void InputManager::AddHoldKeyPair(int32_t negativeKey, int32_t positiveKey, int32_t* flagSet, const void* owner)
{
    const int32_t keys[2] = {negativeKey, positiveKey};
    // bit is 1 for the negative key and 2 for the positive one. With both held the set is 3;
    // releasing the negative key leaves 3 & ~1 = 2.
    for (int32_t bit = 1, k = 0; k < 2; ++k, bit <<= 1)
    {
        AddFunctionBinding(keys[k], KeyBinding::FLAG_PRESS, owner, [flagSet, bit]() { *flagSet |= bit; });
        AddFunctionBinding(keys[k], KeyBinding::FLAG_RELEASE, owner, [flagSet, bit]() { *flagSet &= ~bit; });
    }
}

void InputManager::Run(const std::vector<BindingPtr>& pending)
{
    for (const BindingPtr& binding : pending)
    {
        // A binding withdrawn by an earlier action of this dispatch is no longer in the
        // table; its owner may be gone, so it must not run.
        bool registered = false;
        for (const auto& [key, list] : m_bindings)
        {
            if (std::find(list.begin(), list.end(), binding) != list.end())
            {
                registered = true;
                break;
            }
        }
        if (registered)
            binding->Invoke();
    }
}

void InputManager::Dispatch(int32_t key, int32_t value)
{
    const auto found = m_bindings.find(key);
    if (found == m_bindings.end())
        return;
    // An action may grow this key's list, which would invalidate the loop below if actions ran
    // inside it.
    std::vector<BindingPtr> pending;
    for (const BindingPtr& binding : found->second)
    {
        const int32_t flags = binding->m_flags;
        // Flags 3 with value 2 give 3 & 2 & 7 = 2, a match. The mask keeps the wheel bits out, so
        // those need exact equality.
        if ((flags & value & 7) != 0 || (flags == KeyBinding::FLAG_WHEEL_UP && value == KeyBinding::FLAG_WHEEL_UP) ||
            (flags == KeyBinding::FLAG_WHEEL_DOWN && value == KeyBinding::FLAG_WHEEL_DOWN))
            pending.push_back(binding);
    }
    Run(pending);
}

void InputManager::RunWheel(int32_t flags)
{
    const auto found = m_bindings.find(KEY_WHEEL);
    if (found == m_bindings.end())
        return;
    std::vector<BindingPtr> pending;
    for (const BindingPtr& binding : found->second)
        if (binding->m_flags == flags)
            pending.push_back(binding);
    Run(pending);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event)
{
    Dispatch(event.key, event.action);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    Dispatch(event.button, event.action);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    m_scrollAccumulator += event.offset;
    if (m_scrollAccumulator >= 1.0f)
    {
        // Offsets 0.5, 0.25 and 0.5 reach 1.25, which runs one step and restarts from 0. Resetting
        // before the actions lets a nested scroll event start a fresh count.
        m_scrollAccumulator = 0.0f;
        RunWheel(KeyBinding::FLAG_WHEEL_UP);
    }
    if (m_scrollAccumulator <= -1.0f)
    {
        m_scrollAccumulator = 0.0f;
        RunWheel(KeyBinding::FLAG_WHEEL_DOWN);
    }
}

size_t InputManager::GetBindingCount(int32_t key) const
{
    const auto found = m_bindings.find(key);
    return found == m_bindings.end() ? 0 : found->second.size();
}
