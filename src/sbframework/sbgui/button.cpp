/*
 * Turns pointer events into hover, press and click actions for a button and into toggles for a
 * check box. Moves keep a hover flag per pointer, and button events rely on that flag instead of
 * testing a position, so a move over the element has to come before a press counts. AttachEvents
 * must run first, because it stores the manager and channel mask that publishing and DetachEvents
 * use.
 */
#include "sbframework/sbgui/button.h"

#include "sbframework/sbgui/guievents.h"

namespace SB
{

using BasicEvents::GUIAction;
using BasicEvents::GUIHover;
using BasicEvents::GUIPress;
using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;

void Button::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    GUIElement::AttachEvents(manager, channelMask);
    AddGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent>(manager, channelMask, this, this);
    m_manager = manager;
    m_channelMask = channelMask;
}

void Button::DetachEvents()
{
    GUIElement::DetachEvents();
    RemoveGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent>(m_manager, this, this);
}

// Disabling leaves m_hovered as it is. The pointer's next move then evaluates to not over and
// publishes the leaving GUIHover.
void Button::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_interactive = enabled;
}

void Button::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    const bool over = m_interactive && IsOver(event.x, event.y);
    // Moves outside, inside, inside, outside publish two events: entered true, then entered false.
    if (over != m_hovered[p])
    {
        GUIHover hover;
        hover.argument = m_argument;
        hover.pointer = p;
        hover.entered = over;
        PublishGUIEvent(m_manager, hover, m_channelMask);
    }
    m_hovered[p] = over;
}

void Button::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    // Pressing, sliding off and releasing gives no click, as the release finds the hover flag
    // cleared and drops the press.
    if (!m_hovered[p] || !m_interactive)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        GUIPress press;
        press.action = m_action;
        press.argument = m_argument;
        press.pointer = p;
        PublishGUIEvent(m_manager, press, m_channelMask);
        return;
    }
    // A release whose press began elsewhere finds m_pressed false and publishes nothing.
    if (m_pressed)
        PublishGUIEvent(m_manager, MakeGUIAction(m_action, m_argument, false, 0.0f, 0.0f, true, p), m_channelMask);
    m_pressed = false;
}

void CheckBox::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    Button::AttachEvents(manager, channelMask);
    // SetMaterialFloat does nothing without a material instance, so state set before the material
    // existed reaches it here.
    UpdateUniforms();
}

void CheckBox::SetChecked(bool checked)
{
    m_checked = checked;
    UpdateUniforms();
}

void CheckBox::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
    m_interactive = enabled;
    UpdateUniforms();
}

void CheckBox::UpdateUniforms()
{
    SetMaterialFloat("u_checked", m_checked ? 1.0f : 0.0f);
    SetMaterialFloat("u_enabled", m_enabled ? 1.0f : 0.0f);
}

void CheckBox::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    if (IsTrackedPointer(event.pointer))
        m_hovered[event.pointer] = m_interactive && IsOver(event.x, event.y);
}

void CheckBox::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (m_hovered[p] && m_interactive)
    {
        if (event.pressed)
        {
            m_pressed = true;
            return;
        }
        if (m_pressed)
        {
            // Flipped before the action is built, so going from unchecked to checked publishes
            // true.
            m_checked = !m_checked;
            PublishGUIEvent(m_manager, MakeGUIAction(m_action, m_argument, m_checked, 0.0f, 0.0f, false, p),
                            m_channelMask);
            UpdateUniforms();
        }
    }
    m_pressed = false;
}

} // namespace SB
