#pragma once
// The arithmetic every slider shares: a horizontal track of half width `halfWidth` along
// which a knob of half width `knobHalf` travels, positions measured from the track's left
// edge to the knob's centre, and the fine control of the scrubbing variants. Internal to the
// GUI folder.
//
// An empty range (minimum = maximum) or a knob as wide as the track has no travel to map:
// the knob then sits at the left end and the value is the minimum, never NaN.

#include <cstdint>
#include <string>

#include "sbframework/sbgui/guielement.h"

namespace SB::SliderTrack
{

// The knob's first anchor (its left edge from the track's left edge) for a value.
float KnobAnchor(float value, float minimum, float maximum, float halfWidth, float knobHalf);
// The value of a knob whose centre is at k from the track's left edge.
float ValueAt(float k, float minimum, float maximum, float halfWidth, float knobHalf);
// k limited to the knob's travel: first raised to knobHalf, then lowered to the far end.
float ClampPosition(float k, float halfWidth, float knobHalf);
// The knob's half width (0 without a knob).
float KnobHalfWidth(const GUIElement* knob);
// Sets the first anchor's value (the knob's horizontal place); nothing without anchors.
void SetKnobAnchor(GUIElement* knob, float value);
float GetKnobAnchor(const GUIElement* knob);
// The scroll step: the increment, or 1 % of the range when it is unset (-1).
float ScrollStep(float increment, float minimum, float maximum);

// Per-pointer state of the scrubbing variants. The vertical offset is kept in double so that
// the release's "just outside the track" offset (half height + 1e-9) stays outside it.
struct ScrubState
{
    float smoothed[2] = {0.0f, 0.0f};
    float previous[2] = {0.0f, 0.0f};
    double verticalOffset[2] = {0.0, 0.0};

    // One scrubbing step of pointer p at `position` on a track of half height halfHeight:
    // updates smoothed[p], shrinks the knob's const-aspect anchors to 0.6 x the factor and
    // returns the new (unclamped) smoothed position.
    float Step(int32_t p, float position, float halfHeight, GUIElement* knob);
    // Before the release's last drag: full-size knob, an offset just outside the track and
    // no motion, so that the drag leaves the knob where it is.
    void Release(int32_t p, float position, float halfHeight, GUIElement* knob);
};

// The factor of the pointer's motion the knob follows for a vertical offset from the track's
// centre line: 1 within the track's height, less by 1/16 per track height beyond, at least 0.1.
float ScrubFactor(double verticalOffset, float halfHeight, bool* outside = nullptr);

} // namespace SB::SliderTrack
