/*
 * Keeps a low and a high value in step with two knobs on one track. A move records the pointer and
 * which knob is nearer, a press grabs that knob, further moves drag it, and the release sends the
 * final pair. The scrubbing slider reuses this path through Move and overrides the virtual DragLow
 * and DragHigh, so only the computation of the dragged value differs.
 */
#include "sbframework/sbgui/doubleslider.h"

#include <algorithm>

#include "sbframework/sbgui/guievents.h"

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;
using BasicEvents::OnScrollEvent;

void DoubleSlider::PlaceKnobs()
{
    PlaceKnobFor(Knob(0), m_low);
    PlaceKnobFor(Knob(1), m_high);
}

void DoubleSlider::Update(const GUILayoutContext& context, float deltaSeconds, bool recurse)
{
    GUIElement::Update(context, deltaSeconds, recurse);
    // The knobs are placed between two layout passes: the first gives the track its current size
    // and centre, the second lays out the children from the new placement when recurse is set.
    PlaceKnobs();
    GUIElement::Update(context, deltaSeconds, recurse);
}

void DoubleSlider::SetLow(float value)
{
    m_low = value;
    PlaceKnobs();
}

void DoubleSlider::SetHigh(float value)
{
    m_high = value;
    PlaceKnobs();
}

void DoubleSlider::DragLow(int32_t pointer)
{
    // The value is read back from the knob's placement and is not compared with m_high, which is
    // why the knobs can pass each other.
    m_low = PlaceKnobAt(Knob(0), ClampPointer(pointer, Knob(0)));
    SendBoth(true, 0);
}

void DoubleSlider::DragHigh(int32_t pointer)
{
    m_high = PlaceKnobAt(Knob(1), ClampPointer(pointer, Knob(1)));
    SendBoth(true, 0);
}

void DoubleSlider::Move(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    // Has to come first: KnobDistance gets only the pointer index and so depends on the position
    // recorded here.
    const bool inside = TrackPointer(event);
    // With distances 3 and 3 the comparison is false and the high knob counts as nearer, so
    // exactly one of the two near flags is set after a move.
    const bool lowNearer = KnobDistance(Knob(0), p) < KnobDistance(Knob(1), p);
    m_nearLow[p] = lowNearer;
    m_nearHigh[p] = !lowNearer;
    const bool lowDragged = m_lowDragging && m_lowDragPointer == p;
    const bool highDragged = m_highDragging && m_highDragPointer == p;
    // A pointer that holds the knob keeps dragging after it has left the track.
    if (inside || lowDragged)
    {
        m_over[p] = true;
        if (lowDragged)
            DragLow(p);
    }
    if (inside || highDragged)
    {
        m_over[p] = true;
        if (highDragged)
            DragHigh(p);
    }
}

void DoubleSlider::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    if (m_enabled && IsTrackedPointer(event.pointer))
        Move(event);
}

void DoubleSlider::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    if (!ButtonOverTrack(event))
        return;
    const int32_t p = event.pointer;
    if (event.pressed)
    {
        m_pressed = true;
        if (m_nearLow[p])
        {
            m_lowDragging = true;
            m_lowDragPointer = p;
        }
        if (m_nearHigh[p])
        {
            m_highDragging = true;
            m_highDragPointer = p;
        }
        // A press only marks the drag; the values follow with the next move or the release.
        return;
    }
    if (m_pressed)
    {
        if (m_nearLow[p] && m_lowDragPointer == p)
            DragLow(p);
        if (m_nearHigh[p] && m_highDragPointer == p)
            DragHigh(p);
    }
    m_lowDragging = m_highDragging = false;
    m_pressed = false;
    SendBoth(false, p);
}

void DoubleSlider::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    if (!TakesScroll(event))
        return;
    const int32_t p = event.param;
    const float defaultStep = SliderTrack::ScrollStep(m_minIncrement, m_minimum, m_maximum);
    // A step of -1 means unset and falls back to the default step. Scrolling up with an increment
    // of 2 steps by 2, whatever the decrement is.
    const auto step = [&](float increment, float decrement) {
        if (event.offset > 0.0f && increment != -1.0f)
            return increment;
        if (event.offset < 0.0f && decrement != -1.0f)
            return decrement;
        return defaultStep;
    };
    // With a half size of 100, positions below 95 step the low value and those above 105 the high
    // one. In between neither changes, but the final action is still sent.
    if (m_position[p] < 0.95f * m_halfSize.x)
    {
        const float s = step(m_minIncrement, m_minDecrement);
        m_low += event.offset > 0.0f ? s : -s;
        // Low 4 with high 5 and a step of 3 becomes 7 and is cut to 5. A low value dragged past
        // the high one is likewise pulled back to it.
        m_low = std::min(std::max(m_low, m_minimum), m_high);
        m_lowDragging = false;
    }
    else if (m_position[p] > 1.05f * m_halfSize.x)
    {
        const float s = step(m_maxIncrement, m_maxDecrement);
        m_high += event.offset > 0.0f ? s : -s;
        m_high = std::min(std::max(m_high, m_low), m_maximum);
        m_highDragging = false;
    }
    m_pressed = false;
    SendBoth(false, p);
}

void DoubleScrubbingSlider::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!m_enabled || !IsTrackedPointer(p))
        return;
    // Must be saved before Move, which records the new position.
    m_scrub.previous[p] = m_position[p];
    // The offset must be known before the drags that this move runs.
    m_scrub.verticalOffset[p] = double(event.y) - double(m_center.y);
    Move(event);
}

void DoubleScrubbingSlider::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p) || !m_over[p])
    {
        DoubleSlider::EventReceiver_OnEvent(event);
        return;
    }
    if (event.pressed)
    {
        DoubleSlider::EventReceiver_OnEvent(event);
        // Drag pointers keep their index after a release, and the release below drags each knob
        // whose index is not -1. If pointer 0 moved the high knob earlier and now grabs the low
        // one, this clears the old index so that only the low knob follows.
        if (m_nearLow[p] && m_highDragPointer == p)
            m_highDragPointer = -1;
        if (m_nearHigh[p] && m_lowDragPointer == p)
            m_lowDragPointer = -1;
        // Overwrites what an earlier drag left, so smoothing starts at the press position.
        m_scrub.smoothed[p] = m_position[p];
        return;
    }
    if (m_pressed)
    {
        if (m_lowDragPointer != -1)
        {
            // Release updates the scrub state that ScrubKnob is then given in DragLow, so the
            // order matters.
            m_scrub.Release(m_lowDragPointer, m_position[m_lowDragPointer], m_halfSize.y, Knob(0));
            DragLow(m_lowDragPointer);
        }
        if (m_highDragPointer != -1)
        {
            m_scrub.Release(m_highDragPointer, m_position[m_highDragPointer], m_halfSize.y, Knob(1));
            DragHigh(m_highDragPointer);
        }
    }
    m_lowDragging = m_highDragging = false;
    m_pressed = false;
    SendBoth(false, 0);
}

void DoubleScrubbingSlider::DragLow(int32_t pointer)
{
    m_low = ScrubKnob(m_scrub, Knob(0), pointer);
    SendBoth(true, 0);
}

void DoubleScrubbingSlider::DragHigh(int32_t pointer)
{
    m_high = ScrubKnob(m_scrub, Knob(1), pointer);
    SendBoth(true, 0);
}

} // namespace SB
