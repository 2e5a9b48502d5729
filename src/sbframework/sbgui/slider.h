#pragma once
// Slider: a horizontal value slider, a track element whose first child is the knob (the
// knob's first anchor is its horizontal place, in world units). A tracked pointer (0 or 1)
// pressed on the track drags the knob; a scroll event steps the value. Every change is
// published as GUIAction (action, argument, x = value, y = 0): flag true while dragging,
// flag false with the pointer index for the final action after a release or a scroll step.
//
// ScrubbingSlider adds fine control: while dragging, moving the pointer away from the track
// vertically slows the knob down (to a tenth of the pointer's motion at most) and shrinks it.
//
// An empty range or a knob as wide as the track keeps the value at the minimum and the knob
// at the left end.
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include "sbframework/sbgui/sliderbase.h"

namespace SB
{

class Slider : public ScrollingSliderBase
{
public:
    Slider() = default;

    void Update(const GUILayoutContext& context, float deltaSeconds, bool recurse) override;
    GUIElement* Copy() const override { return new Slider(*this); }
    // Moves the knob to pointer p and publishes the in-progress value.
    virtual void DragTo(int32_t pointer);

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;

    // Stores the value and places the knob at once (no clamping); publishes nothing.
    void SetValue(float value);
    float GetValue() const { return m_value; }
    void SetIncrement(float increment) { m_increment = increment; }
    bool IsDragging() const { return m_dragging; }
    GUIElement* GetKnob() const { return Knob(0); }

    float m_value = 0.0f;
    float m_increment = -1.0f;
    bool m_dragging = false;
    int32_t m_dragPointer = 0;

protected:
    Slider(const Slider&) = default;
    // Knob at position k (clamped), value from it, in-progress action.
    void MoveKnobTo(float k);
    void SendFinal(int32_t pointer);
    // The base move up to the drag; true when pointer p drags the knob now.
    bool Move(const BasicEvents::OnPointerMoveEvent& event);
};

class ScrubbingSlider : public Slider
{
public:
    ScrubbingSlider() = default;

    GUIElement* Copy() const override { return new ScrubbingSlider(*this); }
    void DragTo(int32_t pointer) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    using Slider::EventReceiver_OnEvent;

    SliderTrack::ScrubState m_scrub;

protected:
    ScrubbingSlider(const ScrubbingSlider&) = default;
};

} // namespace SB
