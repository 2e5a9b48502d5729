#pragma once
// Draggable moves itself with a tracked pointer (0 or 1) while a press on it lasts: its
// anchors give only its size, its centre is the last pointer position seen over it ((0, 0)
// until first dragged). A press it takes sets the event's handled flag, so a later draggable
// under the same pointer stays put. The release publishes GUIAction (flag true).
//
// DraggableWindow reports drags and lets its owner move it: while a pointer holds it, every
// move inside publishes GUIAction (x, y of the pointer, flag true); the release, or the
// pointer leaving the window, publishes one with flag false and the last position inside.
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include <string>

#include <glm/vec2.hpp>

#include "sbframework/sbgui/button.h"

namespace SB
{

class Draggable : public Button
{
public:
    Draggable() = default;

    void Update(const GUILayoutContext& context, float deltaSeconds, bool recurse) override;
    GUIElement* Copy() const override { return new Draggable(*this); }
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    glm::vec2 GetDragPosition() const { return m_dragPosition; }
    // Places the centre (the next Update lays the element out there); a drag goes on.
    void SetPosition(const glm::vec2& centre)
    {
        m_dragPosition = centre;
        m_center = centre;
    }
    void StopDragging() { m_dragging = false; }
    bool IsDragging() const { return m_dragging; }

    bool m_dragging = false;
    glm::vec2 m_dragPosition{0.0f, 0.0f};
    glm::vec2 m_pointerPosition{0.0f, 0.0f};

protected:
    Draggable(const Draggable&) = default;
};

class DraggableWindow : public Button
{
public:
    DraggableWindow() = default;

    GUIElement* Copy() const override { return new DraggableWindow(*this); }
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    bool m_dragging[2] = {false, false};
    float m_pointerX[2] = {0.0f, 0.0f};
    float m_pointerY[2] = {0.0f, 0.0f};

protected:
    DraggableWindow(const DraggableWindow&) = default;
};

} // namespace SB
