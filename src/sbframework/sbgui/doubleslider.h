#pragma once
// DoubleSlider selects a sub-range with two knobs on one horizontal track: the low knob is
// the first child, the high knob the second. A press grabs the knob nearer to the pointer
// (the high one on a tie); scroll steps move the low value on the left part of the track and
// the high value on the right part. Actions carry x = low value, y = high value: flag true
// while dragging, flag false for the final one. The knobs may pass each other.
//
// DoubleScrubbingSlider adds the scrubbing fine control of ScrubbingSlider to both knobs.
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include "sbframework/sbgui/sliderbase.h"

namespace SB
{

class DoubleSlider : public ScrollingSliderBase
{
public:
    DoubleSlider() = default;

    void Update(const GUILayoutContext& context, float deltaSeconds, bool recurse) override;
    GUIElement* Copy() const override { return new DoubleSlider(*this); }
    virtual void DragLow(int32_t pointer);
    virtual void DragHigh(int32_t pointer);

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;

    // Store the value and place both knobs; no clamping, nothing sent.
    void SetLow(float value);
    void SetHigh(float value);
    float GetLow() const { return m_low; }
    float GetHigh() const { return m_high; }
    void SetMinIncrement(float step) { m_minIncrement = step; }
    void SetMinDecrement(float step) { m_minDecrement = step; }
    void SetMaxIncrement(float step) { m_maxIncrement = step; }
    void SetMaxDecrement(float step) { m_maxDecrement = step; }

    bool m_nearLow[2] = {false, false};
    bool m_nearHigh[2] = {false, false};
    float m_low = 0.0f;
    float m_high = 0.0f;
    float m_minIncrement = -1.0f;
    float m_minDecrement = -1.0f;
    float m_maxIncrement = -1.0f;
    float m_maxDecrement = -1.0f;
    bool m_lowDragging = false;
    bool m_highDragging = false;
    int32_t m_lowDragPointer = -1;
    int32_t m_highDragPointer = -1;

protected:
    DoubleSlider(const DoubleSlider&) = default;
    void PlaceKnobs();
    // The move up to the drags: position, over and the near flags.
    void Move(const BasicEvents::OnPointerMoveEvent& event);
    void SendBoth(bool flag, int32_t pointer) { Send(m_argument, m_low, m_high, flag, pointer); }
};

class DoubleScrubbingSlider : public DoubleSlider
{
public:
    DoubleScrubbingSlider() = default;

    GUIElement* Copy() const override { return new DoubleScrubbingSlider(*this); }
    void DragLow(int32_t pointer) override;
    void DragHigh(int32_t pointer) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    using DoubleSlider::EventReceiver_OnEvent;

    SliderTrack::ScrubState m_scrub;

protected:
    DoubleScrubbingSlider(const DoubleScrubbingSlider&) = default;
};

} // namespace SB
