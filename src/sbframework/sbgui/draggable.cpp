/*
 * Implements two kinds of dragging on top of Button. Draggable keeps its own centre and puts it
 * back after each layout, while DraggableWindow leaves its place alone and only publishes pointer
 * positions. In both, moves set the hover flag that button events check, and an accepted press is
 * marked as handled.
 */
#include "sbframework/sbgui/draggable.h"

#include "sbframework/sbgui/guievents.h"

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;

void Draggable::Update(const GUILayoutContext& context, float deltaSeconds, bool)
{
    GUIElement::Update(context, deltaSeconds, false);
    // The layout has just computed a centre from the anchors; replacing it here keeps the dragged
    // place, and only the half size survives from the anchors.
    m_center = m_dragPosition;
}

void Draggable::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (m_interactive)
    {
        m_pointerPosition = glm::vec2(event.x, event.y);
        if (IsOver(event.x, event.y))
        {
            m_hovered[p] = true;
            // The centre goes to the pointer itself, without keeping the grab offset: grabbed at x
            // 12 with the centre at 10, a move to 13 puts the centre at 13.
            if (m_dragging)
                m_dragPosition = m_pointerPosition;
            return;
        }
    }
    m_hovered[p] = false;
}

void Draggable::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    // An event already handled by another receiver is treated like one off the element.
    if (!m_hovered[p] || !m_interactive || event.handled)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        m_dragging = true;
        event.handled = true;
        return;
    }
    if (m_pressed)
        PublishGUIEvent(m_manager, MakeGUIAction(m_action, "", false, 0.0f, 0.0f, true, p), m_channelMask);
    m_pressed = false;
    m_dragging = false;
}

void DraggableWindow::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (!m_interactive)
    {
        m_hovered[p] = false;
        return;
    }
    // The pointer is already outside, so the stored position is sent: last seen at 40 and now at
    // 60 beyond an edge at 50, it reports 40.
    if (!IsInside(event.x, event.y))
    {
        if (m_dragging[p])
            PublishGUIEvent(m_manager, MakeGUIAction(m_action, m_argument, false, m_pointerX[p], m_pointerY[p], false, p),
                            m_channelMask);
        m_hovered[p] = false;
    }
    else if (IsInsideClip(event.x, event.y))
    {
        // Stored only inside both the element and its clip rectangle, since the leave and release
        // reports reuse these values.
        m_pointerX[p] = event.x;
        m_pointerY[p] = event.y;
        m_hovered[p] = true;
        if (m_dragging[p])
            PublishGUIEvent(m_manager, MakeGUIAction(m_action, m_argument, false, event.x, event.y, true, p),
                            m_channelMask);
    }
    else
        m_hovered[p] = false;
}

void DraggableWindow::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (!m_hovered[p] || !m_interactive)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        m_dragging[p] = true;
        event.handled = true;
        return;
    }
    if (m_pressed)
        PublishGUIEvent(m_manager, MakeGUIAction(m_action, m_argument, false, m_pointerX[p], m_pointerY[p], false, p),
                        m_channelMask);
    m_pressed = false;
    m_dragging[p] = false;
}

} // namespace SB
