#pragma once
// The event plumbing the interactive GUI classes share: publishing a record through the
// manager an element remembered at AttachEvents, and registering an element's receivers.
// Internal to the GUI folder.

#include <cstdint>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

namespace SB
{

// Sends the record on the element's channels; nothing while no manager is remembered.
template <class T> void PublishGUIEvent(EventManager* manager, const T& event, uint8_t channels)
{
    if (manager != nullptr)
        manager->Send(event, channels);
}

// Adds (or re-masks) each receiver base of the element.
template <class... T> void AddGUIReceivers(EventManager* manager, uint8_t mask, EventReceiver<T>*... receivers)
{
    if (manager != nullptr)
        (manager->AddReceiver<T>(receivers, mask), ...);
}

template <class... T> void RemoveGUIReceivers(EventManager* manager, EventReceiver<T>*... receivers)
{
    if (manager != nullptr)
        (manager->RemoveReceiver<T>(receivers), ...);
}

// A final or in-progress GUI action with the fields every widget fills.
inline BasicEvents::GUIAction MakeGUIAction(const std::string& action, const std::string& argument, bool checked,
                                            float x, float y, bool flag, int32_t pointer)
{
    BasicEvents::GUIAction event;
    event.action = action;
    event.argument = argument;
    event.checked = checked;
    event.x = x;
    event.y = y;
    event.flag = flag;
    event.pointer = pointer;
    return event;
}

} // namespace SB
