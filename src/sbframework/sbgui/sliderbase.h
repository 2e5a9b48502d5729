#pragma once
// SliderBase holds what the slider classes (Slider, DoubleSlider, MultiSlider and their
// scrubbing variants) share: action and argument texts, the enabled flag, the remembered
// event manager, the per-pointer "over" flags and pointer positions along the track, the
// range, and the publishing of their GUI actions. Not built on its own.
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include <string>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/slidertrack.h"

namespace SB
{

class SliderBase : public GUIElement,
                   public EventReceiver<BasicEvents::OnPointerMoveEvent>,
                   public EventReceiver<BasicEvents::OnPointerButtonEvent>
{
public:
    // Stores the mask, attaches the children, registers the move and button receivers.
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    void DetachEvents() override;
    // Passes the flag to the children, then stores it (pointer moves are ignored while off).
    void SetEnabled(bool enabled) override;

    void SetRange(float minimum, float maximum)
    {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    void SetAction(const std::string& action) { m_action = action; }
    void SetArgument(const std::string& argument) { m_argument = argument; }

    std::string m_action;
    std::string m_argument;
    bool m_enabled = true;
    EventManager* m_manager = nullptr; // not owned
    bool m_over[2] = {false, false};
    float m_position[2] = {0.0f, 0.0f};
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;

protected:
    SliderBase() = default;
    SliderBase(const SliderBase&) = default;

    // position[p] and over[p] := false for a move of a tracked pointer; returns whether the
    // pointer is strictly inside the track.
    bool TrackPointer(const BasicEvents::OnPointerMoveEvent& event);
    void Send(const std::string& argument, float x, float y, bool flag, int32_t pointer);
    // Clamps position[p] to a knob's travel, stores it back and returns it.
    float ClampPointer(int32_t pointer, const GUIElement* knob);
    // The knob's value at centre position k (its anchor set to k - its half width).
    float PlaceKnobAt(GUIElement* knob, float k);
    // Distance of a knob's centre from pointer p.
    float KnobDistance(const GUIElement* knob, int32_t pointer) const;
    GUIElement* Knob(size_t index) const { return index < m_children.size() ? m_children[index] : nullptr; }
    // The scrubbing drag of a knob by pointer p: the smoothed position (clamped) becomes the
    // knob's place; returns the knob's value there.
    float ScrubKnob(SliderTrack::ScrubState& scrub, GUIElement* knob, int32_t pointer);
    // The knob's anchor from a value.
    void PlaceKnobFor(GUIElement* knob, float value);
    // The common start of a button event: false (the event ends here) for an untracked
    // pointer, or when pointer p is not over the track (which also clears the pressed flag).
    bool ButtonOverTrack(const BasicEvents::OnPointerButtonEvent& event);
};

// A slider that also steps its value by scroll events (Slider, DoubleSlider).
class ScrollingSliderBase : public SliderBase, public EventReceiver<BasicEvents::OnScrollEvent>
{
public:
    // Also registers the scroll receiver.
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    void DetachEvents() override;

protected:
    ScrollingSliderBase() = default;
    ScrollingSliderBase(const ScrollingSliderBase&) = default;
    // False for a scroll event this slider ignores (an untracked pointer, or one that needs
    // hover while pointer p is not over the track).
    bool TakesScroll(const BasicEvents::OnScrollEvent& event) const;
};

} // namespace SB
