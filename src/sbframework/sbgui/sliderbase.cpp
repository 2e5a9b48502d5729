/*
 * Implements the steps from which the sliders build their event handlers. TrackPointer turns a
 * move into a position along the track, measured from its left edge, and the knob functions turn
 * such a position into an anchor and a value, or a value back into an anchor. Positions and hover
 * flags are kept per pointer in arrays of two, so callers must check IsTrackedPointer before
 * passing an index.
 */
#include "sbframework/sbgui/sliderbase.h"

#include <cmath>

#include "sbframework/sbgui/guievents.h"

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;

void SliderBase::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    m_channelMask = channelMask;
    GUIElement::AttachEvents(manager, channelMask);
    AddGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent>(manager, channelMask, this, this);
    m_manager = manager;
}

void SliderBase::DetachEvents()
{
    // Uses the manager stored by AttachEvents and leaves it set, which
    // ScrollingSliderBase::DetachEvents relies on afterwards.
    GUIElement::DetachEvents();
    RemoveGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent>(m_manager, this, this);
}

void SliderBase::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}

bool SliderBase::TrackPointer(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    // The distance from the track's left edge: with centre 5, half width 2 and x = 4 it is 1. It
    // is stored for a pointer outside the track too, and may then be negative or beyond the
    // track's width.
    m_position[p] = event.x - m_center.x + m_halfSize.x;
    // Cleared on each move; the caller sets it again if the pointer is inside or dragging.
    m_over[p] = false;
    return std::fabs(m_center.x - event.x) < m_halfSize.x && std::fabs(m_center.y - event.y) < m_halfSize.y;
}

void SliderBase::Send(const std::string& argument, float x, float y, bool flag, int32_t pointer)
{
    PublishGUIEvent(m_manager, MakeGUIAction(m_action, argument, false, x, y, flag, pointer), m_channelMask);
}

float SliderBase::ClampPointer(int32_t pointer, const GUIElement* knob)
{
    m_position[pointer] =
        SliderTrack::ClampPosition(m_position[pointer], m_halfSize.x, SliderTrack::KnobHalfWidth(knob));
    return m_position[pointer];
}

float SliderBase::PlaceKnobAt(GUIElement* knob, float k)
{
    const float knobHalf = SliderTrack::KnobHalfWidth(knob);
    k = SliderTrack::ClampPosition(k, m_halfSize.x, knobHalf);
    // k is the knob's centre and the anchor its left edge. With half width 5, knob half width 1
    // and range 0 to 100, k = 3 gives anchor 2 and value 2 / 8 * 100 = 25.
    SliderTrack::SetKnobAnchor(knob, k - knobHalf);
    return SliderTrack::ValueAt(k, m_minimum, m_maximum, m_halfSize.x, knobHalf);
}

float SliderBase::ScrubKnob(SliderTrack::ScrubState& scrub, GUIElement* knob, int32_t pointer)
{
    const float k = scrub.Step(pointer, m_position[pointer], m_halfSize.y, knob);
    // The clamped position is stored back, so motion past an end doesn't pile up and the knob
    // responds at once when the pointer turns round.
    scrub.smoothed[pointer] = SliderTrack::ClampPosition(k, m_halfSize.x, SliderTrack::KnobHalfWidth(knob));
    return PlaceKnobAt(knob, scrub.smoothed[pointer]);
}

float SliderBase::KnobDistance(const GUIElement* knob, int32_t pointer) const
{
    return std::fabs(SliderTrack::GetKnobAnchor(knob) + SliderTrack::KnobHalfWidth(knob) - m_position[pointer]);
}

void SliderBase::PlaceKnobFor(GUIElement* knob, float value)
{
    // The inverse of PlaceKnobAt, but without a clamp: a value outside the range puts the knob
    // outside its travel.
    SliderTrack::SetKnobAnchor(
        knob, SliderTrack::KnobAnchor(value, m_minimum, m_maximum, m_halfSize.x, SliderTrack::KnobHalfWidth(knob)));
}

bool SliderBase::ButtonOverTrack(const OnPointerButtonEvent& event)
{
    if (!IsTrackedPointer(event.pointer))
        return false;
    if (!m_over[event.pointer])
    {
        m_pressed = false;
        return false;
    }
    return true;
}

void ScrollingSliderBase::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    SliderBase::AttachEvents(manager, channelMask);
    AddGUIReceivers<BasicEvents::OnScrollEvent>(manager, channelMask, this);
}

void ScrollingSliderBase::DetachEvents()
{
    SliderBase::DetachEvents();
    RemoveGUIReceivers<BasicEvents::OnScrollEvent>(m_manager, this);
}

bool ScrollingSliderBase::TakesScroll(const BasicEvents::OnScrollEvent& event) const
{
    // The pointer is checked first because it indexes m_over. An event without the flag is taken
    // wherever the pointer is.
    return IsTrackedPointer(event.param) && !(event.flag && !m_over[event.param]);
}

} // namespace SB
