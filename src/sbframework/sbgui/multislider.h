#pragma once
// MultiSlider holds any number of knobs on one horizontal track; knob i is child i, added and
// removed by the owner (AddKnob, RemoveKnob). A press grabs the knob nearest to the pointer
// (the first of equally near ones). Actions carry x = value of knob 0 and y = value of knob
// 1 (0 for a knob that does not exist): flag true while dragging, false for the final one.
//
// MultiScrubbingSlider adds the scrubbing fine control; its actions carry the dragged knob's
// value as x and its index, in decimal, as the argument.
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include <array>
#include <vector>

#include "sbframework/sbgui/sliderbase.h"

namespace SB
{

class MultiSlider : public SliderBase
{
public:
    MultiSlider() = default;

    void Update(const GUILayoutContext& context, float deltaSeconds, bool recurse) override;
    GUIElement* Copy() const override { return new MultiSlider(*this); }
    virtual void DragKnob(int32_t knob, int32_t pointer);

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    void SetIncrement(float increment) { m_increment = increment; }
    // Appends the knob as the next child (owned) with its value; it starts with drag pointer 0.
    void AddKnob(GUIElement* knob, float value);
    // Forgets the knob's state; the caller removes the element itself. An index out of range
    // does nothing.
    void RemoveKnob(int32_t index);
    int32_t GetKnobCount() const { return m_knobCount; }
    // The value of knob i, 0 when there is no such knob.
    float GetKnobValue(int32_t index) const;

    int32_t m_knobCount = 0;
    std::vector<std::array<bool, 2>> m_near;
    std::vector<float> m_values;
    float m_increment = -1.0f;
    std::vector<bool> m_knobDragging;
    std::vector<int32_t> m_dragPointer;

protected:
    MultiSlider(const MultiSlider&) = default;
    void PlaceKnobs();
    // The move up to the drags: position, over and the near flags, then the drags.
    void Move(const BasicEvents::OnPointerMoveEvent& event);
    // The press: the near knob takes the pointer from every other.
    void Press(int32_t pointer);
};

class MultiScrubbingSlider : public MultiSlider
{
public:
    MultiScrubbingSlider() = default;

    GUIElement* Copy() const override { return new MultiScrubbingSlider(*this); }
    void DragKnob(int32_t knob, int32_t pointer) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    SliderTrack::ScrubState m_scrub;

protected:
    MultiScrubbingSlider(const MultiScrubbingSlider&) = default;
};

} // namespace SB
