/*
 * Turns pointer moves and button events into knob values on a shared track. A move marks the knob
 * nearest to the pointer, a press binds that knob to the pointer, further moves drag it through
 * the virtual DragKnob, and a release ends every drag and sends the final action. The scrubbing
 * variant reuses Move and Press but keeps its scrub state up to date around them and overrides
 * DragKnob, so drags started by the base code also go through ScrubKnob.
 */
#include "sbframework/sbgui/multislider.h"

#include <string>

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;

void MultiSlider::AddKnob(GUIElement* knob, float value)
{
    // The per-knob vectors run parallel to the knob children, so each must gain or lose its entry
    // at the same index together with m_knobCount.
    AddChild(knob);
    m_near.push_back({false, false});
    m_values.push_back(value);
    m_knobDragging.push_back(false);
    m_dragPointer.push_back(0);
    ++m_knobCount;
}

void MultiSlider::RemoveKnob(int32_t index)
{
    if (index < 0 || index >= m_knobCount)
        return;
    m_near.erase(m_near.begin() + index);
    m_values.erase(m_values.begin() + index);
    m_knobDragging.erase(m_knobDragging.begin() + index);
    m_dragPointer.erase(m_dragPointer.begin() + index);
    --m_knobCount;
}

float MultiSlider::GetKnobValue(int32_t index) const
{
    return index >= 0 && index < m_knobCount ? m_values[size_t(index)] : 0.0f;
}

void MultiSlider::PlaceKnobs()
{
    for (int32_t i = 0; i < m_knobCount; ++i)
        PlaceKnobFor(Knob(size_t(i)), m_values[size_t(i)]);
}

void MultiSlider::Update(const GUILayoutContext& context, float deltaSeconds, bool recurse)
{
    GUIElement::Update(context, deltaSeconds, recurse);
    // Knobs are placed between two layout passes, so the second pass works with the positions set
    // here.
    PlaceKnobs();
    GUIElement::Update(context, deltaSeconds, recurse);
}

void MultiSlider::DragKnob(int32_t knob, int32_t pointer)
{
    m_values[size_t(knob)] = PlaceKnobAt(Knob(size_t(knob)), ClampPointer(pointer, Knob(size_t(knob))));
    Send(m_argument, GetKnobValue(0), GetKnobValue(1), true, 0);
}

void MultiSlider::Move(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    const bool inside = TrackPointer(event);
    int32_t nearest = -1;
    float best = 0.0f;
    for (int32_t i = 0; i < m_knobCount; ++i)
    {
        // Only this pointer's flags are rewritten; the other pointer keeps its own nearest knob.
        // The index has room for pointers 0 and 1, hence the callers' IsTrackedPointer test.
        m_near[size_t(i)][size_t(p)] = false;
        const float distance = KnobDistance(Knob(size_t(i)), p);
        if (nearest == -1 || distance < best)
        {
            nearest = i;
            best = distance;
        }
    }
    if (nearest != -1)
        m_near[size_t(nearest)][size_t(p)] = true;
    for (int32_t i = 0; i < m_knobCount; ++i)
    {
        const bool dragged = m_knobDragging[size_t(i)] && m_dragPointer[size_t(i)] == p;
        if (inside || dragged)
        {
            // A dragged knob keeps the pointer marked as over even off the track; the scrubbing
            // button handler ignores a release without that mark.
            m_over[p] = true;
            if (dragged)
                DragKnob(i, p);
        }
    }
}

void MultiSlider::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    if (m_enabled && IsTrackedPointer(event.pointer))
        Move(event);
}

void MultiSlider::Press(int32_t p)
{
    m_pressed = true;
    for (int32_t i = 0; i < m_knobCount; ++i)
    {
        // With two new knobs, both holding drag pointer 0, a press of pointer 0 near knob 1 starts
        // dragging knob 1 and sets knob 0 to -1.
        if (m_near[size_t(i)][size_t(p)])
        {
            m_knobDragging[size_t(i)] = true;
            m_dragPointer[size_t(i)] = p;
        }
        else if (m_dragPointer[size_t(i)] == p)
            m_dragPointer[size_t(i)] = -1;
    }
}

void MultiSlider::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    if (!ButtonOverTrack(event))
        return;
    const int32_t p = event.pointer;
    if (event.pressed)
    {
        Press(p);
        return;
    }
    // A last drag brings the value up to the release position; it still sends flag true, before
    // the closing action with false.
    if (m_pressed)
        for (int32_t i = 0; i < m_knobCount; ++i)
            if (m_near[size_t(i)][size_t(p)] && m_dragPointer[size_t(i)] == p)
                DragKnob(i, p);
    m_knobDragging.assign(m_knobDragging.size(), false);
    m_pressed = false;
    Send(m_argument, GetKnobValue(0), GetKnobValue(1), false, p);
}

void MultiScrubbingSlider::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!m_enabled || m_knobCount == 0 || !IsTrackedPointer(p))
        return;
    // Must be saved before Move, which replaces the position and may already drag a knob using the
    // scrub state.
    m_scrub.previous[p] = m_position[p];
    m_scrub.verticalOffset[p] = double(event.y) - double(m_center.y);
    Move(event);
}

void MultiScrubbingSlider::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (!m_over[p] || m_knobCount == 0)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        Press(p);
        m_scrub.smoothed[p] = m_position[p];
        return;
    }
    int32_t reported = 0;
    if (m_pressed)
    {
        for (int32_t i = 0; i < m_knobCount; ++i)
        {
            const int32_t d = m_dragPointer[size_t(i)];
            // The drag pointer indexes m_position below, so a knob without a tracked one is
            // skipped.
            if (!IsTrackedPointer(d))
                continue;
            m_scrub.Release(d, m_position[d], m_halfSize.y, Knob(size_t(i)));
            DragKnob(i, d);
            // With several knobs released at once, the closing action names the last one; with
            // none, knob 0.
            reported = i;
        }
    }
    m_knobDragging.assign(m_knobDragging.size(), false);
    m_pressed = false;
    Send(std::to_string(reported), GetKnobValue(reported), 0.0f, false, 0);
}

void MultiScrubbingSlider::DragKnob(int32_t knob, int32_t pointer)
{
    m_values[size_t(knob)] = ScrubKnob(m_scrub, Knob(size_t(knob)), pointer);
    Send(std::to_string(knob), m_values[size_t(knob)], 0.0f, true, 0);
}

} // namespace SB
