/*
 * Turns pointer and scroll events into a value and a knob position, and publishes each change made
 * that way. A move records the pointer's position and then, if that pointer is dragging, calls the
 * virtual DragTo, which lets ScrubbingSlider replace the direct mapping with its slowed one. A
 * release publishes once more with the flag false. Update places the knob from m_value again, so
 * the value, not the knob, is what lasts between frames.
 */
#include "sbframework/sbgui/slider.h"

#include <algorithm>

#include "sbframework/sbgui/guievents.h"

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;
using BasicEvents::OnScrollEvent;

void Slider::Update(const GUILayoutContext& context, float deltaSeconds, bool recurse)
{
    // PlaceKnobFor works from the half sizes of the track and the knob, so a layout pass comes
    // first. The second pass applies the anchor it has written.
    GUIElement::Update(context, deltaSeconds, recurse);
    PlaceKnobFor(GetKnob(), m_value);
    GUIElement::Update(context, deltaSeconds, recurse);
}

void Slider::SetValue(float value)
{
    m_value = value;
    PlaceKnobFor(GetKnob(), m_value);
}

void Slider::MoveKnobTo(float k)
{
    m_value = PlaceKnobAt(GetKnob(), k);
    Send(m_argument, m_value, 0.0f, true, 0);
}

void Slider::DragTo(int32_t pointer)
{
    MoveKnobTo(ClampPointer(pointer, GetKnob()));
}

void Slider::SendFinal(int32_t pointer)
{
    Send(m_argument, m_value, 0.0f, false, pointer);
}

bool Slider::Move(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    const bool inside = TrackPointer(event);
    const bool draggedByP = m_dragging && m_dragPointer == p;
    if (!inside && !draggedByP)
        return false;
    // TrackPointer has just cleared this flag. It is set again for a dragging pointer outside the
    // track too, since ButtonOverTrack would otherwise drop that pointer's release.
    m_over[p] = true;
    return draggedByP;
}

void Slider::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    if (m_enabled && IsTrackedPointer(event.pointer) && Move(event))
        DragTo(event.pointer);
}

void Slider::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    if (!ButtonOverTrack(event))
        return;
    const int32_t p = event.pointer;
    if (event.pressed)
    {
        // A press only starts the drag. The knob moves, and a value is published, with the next
        // move or the release.
        m_pressed = true;
        m_dragging = true;
        m_dragPointer = p;
        return;
    }
    // The last drag publishes with the flag true, so it has to come before SendFinal, which closes
    // the sequence with false.
    if (m_pressed && m_dragPointer == p)
        DragTo(p);
    m_dragging = false;
    m_pressed = false;
    SendFinal(p);
}

void Slider::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    if (!TakesScroll(event))
        return;
    const int32_t p = event.param;
    const float step = SliderTrack::ScrollStep(m_increment, m_minimum, m_maximum);
    // Only the value changes here; the knob follows in the next Update. With the increment unset
    // and a range of 0 to 50, a step is 0.5.
    m_value += event.offset > 0.0f ? step : -step;
    m_value = std::min(std::max(m_value, m_minimum), m_maximum);
    m_dragging = false;
    m_pressed = false;
    SendFinal(p);
}

void ScrubbingSlider::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!m_enabled || !IsTrackedPointer(p))
        return;
    // Saved before Move, which overwrites m_position[p] through TrackPointer. Step needs both
    // positions to get the motion.
    m_scrub.previous[p] = m_position[p];
    const bool drag = Move(event);
    // Must be set before DragTo, because Step derives the slowdown from it.
    m_scrub.verticalOffset[p] = double(event.y) - double(m_center.y);
    if (drag)
        DragTo(p);
}

void ScrubbingSlider::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (m_over[p] && !event.pressed && m_pressed && m_dragPointer == p)
    {
        // Full-size knob, no motion: the last drag leaves the knob where it is.
        m_scrub.Release(p, m_position[p], m_halfSize.y, GetKnob());
        DragTo(p);
        m_dragging = false;
        m_pressed = false;
        SendFinal(p);
        return;
    }
    Slider::EventReceiver_OnEvent(event);
    // The press point becomes the start of the smoothed position, so a drag that is already
    // outside the track's height doesn't continue from an older one.
    if (m_over[p] && event.pressed)
        m_scrub.smoothed[p] = m_position[p];
}

void ScrubbingSlider::DragTo(int32_t pointer)
{
    // Unlike Slider::DragTo, this leaves m_position unclamped and limits only the smoothed
    // position.
    m_value = ScrubKnob(m_scrub, GetKnob(), pointer);
    Send(m_argument, m_value, 0.0f, true, 0);
}

} // namespace SB
