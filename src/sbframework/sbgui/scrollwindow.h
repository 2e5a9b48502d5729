#pragma once
// ScrollWindow shows a longer strip of content (its children, laid out in a content
// rectangle of the internal length, shifted by the scroll offset) through its own rectangle,
// scrolling along one axis (y unless built "horizontal"). A tracked pointer (0 or 1) drags
// the content once it has moved past the drag threshold (the children are disabled for the
// rest of that drag, so it presses none of their buttons), with inertia after the release;
// a scroll event steps it. The content springs back when pulled past either end and, with a
// page size set, settles on page boundaries. Drawing clips to the window with the scissor
// test; the window's rectangle is also the clip rectangle of every descendant.
//
// A page size of 0 or less means no paging; a scroll step in the same frame as the previous
// one gets no velocity of its own beyond the clamp (and a zero step none at all).
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"

namespace SB
{

class ScrollWindow : public GUIElement,
                     public EventReceiver<BasicEvents::OnPointerMoveEvent>,
                     public EventReceiver<BasicEvents::OnPointerButtonEvent>,
                     public EventReceiver<BasicEvents::OnScrollEvent>
{
public:
    enum Axis : int32_t
    {
        AXIS_X = 0,
        AXIS_Y = 1,
    };

    explicit ScrollWindow(Axis axis = AXIS_Y) : m_axis(axis) {}

    void Draw(const glm::mat4& renderState, bool recurse) override;
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    void DetachEvents() override;
    void Update(const GUILayoutContext& context, float deltaSeconds, bool recurse) override;
    // A plain element with the element's members: the scroll state is not copied.
    GUIElement* Copy() const override { return GUIElement::Copy(); }

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;

    void SetInternalLength(float points) { m_internalLength = points; }
    float GetInternalLength() const { return m_internalLength; }
    void SetScrollOffset(float offset) { m_offset = offset; }
    float GetScrollOffset() const { return m_offset; }
    void SetPageSize(float points) { m_pageSize = points; }
    void SetDragThreshold(float fraction) { m_dragThreshold = fraction; }
    void SetLocked(bool locked) { m_locked = locked; }
    Axis GetAxis() const { return m_axis; }
    float GetVelocity() const { return m_velocity; }
    bool IsDragging() const { return m_dragging; }

    EventManager* m_manager = nullptr; // not owned
    float m_dragThreshold = 0.1f;
    float m_internalLength = 1.0f;
    float m_offset = 0.0f;
    float m_current[2] = {0.0f, 0.0f};
    float m_previous[2] = {0.0f, 0.0f};
    float m_press[2] = {0.0f, 0.0f};
    float m_velocity = 0.0f;
    float m_lastTime = 0.0f;
    float m_clock = 0.0f;
    bool m_dragging = false;
    int32_t m_dragPointer = 0;
    bool m_windowHovered[2] = {false, false};
    float m_pageSize = -3.4028235e38f;
    float m_holdTime = 0.0f;
    bool m_locked = false;
    bool m_scrollStarted = false;
    Axis m_axis = AXIS_Y;

private:
    float Along(const glm::vec2& v) const { return m_axis == AXIS_X ? v.x : v.y; }
    // Points along the axis to world units.
    float PointsToUnits(float points) const;
    float VisibleHalfLength() const { return Along(m_halfSize); }
    // The pointer's coordinate along the axis (see the drag rule).
    float PointerCoordinate(float x, float y) const;
    // One step of the spring and damping motion after a drag or scroll.
    void Advance(float h, float content, float visible);
};

} // namespace SB
