/*
 * Converts between values and knob positions and computes the slowed motion of a scrubbing drag.
 * KnobAnchor and ValueAt are inverses apart from the knob's half width, since one gives its left
 * edge and the other takes its centre. ScrubState carries each pointer's smoothed position from
 * one step to the next.
 */
#include "sbframework/sbgui/slidertrack.h"

#include <algorithm>
#include <cmath>

namespace SB::SliderTrack
{

float KnobAnchor(float value, float minimum, float maximum, float halfWidth, float knobHalf)
{
    const float travel = 2.0f * halfWidth - 2.0f * knobHalf;
    // The negated comparison also catches a NaN travel.
    if (maximum == minimum || !(travel > 0.0f))
        return 0.0f;
    return (value - minimum) / (maximum - minimum) * travel;
}

float ValueAt(float k, float minimum, float maximum, float halfWidth, float knobHalf)
{
    const float travel = 2.0f * halfWidth - 2.0f * knobHalf;
    if (!(travel > 0.0f))
        return minimum;
    return (k - knobHalf) / travel * (maximum - minimum) + minimum;
}

float ClampPosition(float k, float halfWidth, float knobHalf)
{
    // The order matters when the knob is wider than the track: the upper limit then lies below the
    // lower one and wins. std::clamp would be undefined for such limits.
    k = std::max(k, knobHalf);
    return std::min(k, 2.0f * halfWidth - knobHalf);
}

float KnobHalfWidth(const GUIElement* knob)
{
    return knob != nullptr ? knob->m_halfSize.x : 0.0f;
}

void SetKnobAnchor(GUIElement* knob, float value)
{
    if (knob != nullptr && !knob->m_anchors.empty())
        knob->m_anchors.front().value = value;
}

float GetKnobAnchor(const GUIElement* knob)
{
    return knob != nullptr && !knob->m_anchors.empty() ? knob->m_anchors.front().value : 0.0f;
}

float ScrollStep(float increment, float minimum, float maximum)
{
    return increment == -1.0f ? (maximum - minimum) * 0.01f : increment;
}

float ScrubFactor(double verticalOffset, float halfHeight, bool* outside)
{
    // b counts track heights beyond the track's edge. With half height 1, an offset of 5 gives 2.5
    // - 0.5 = 2, so the factor is 1 - 0.125 = 0.875. It reaches its floor of 0.1 at b = 14.4.
    const double b = std::max(std::fabs(0.5 / double(halfHeight) * verticalOffset) - 0.5, 0.0);
    if (outside != nullptr)
        *outside = b != 0.0;
    return float(1.0 - std::min(b * 0.0625, 0.9));
}

float ScrubState::Step(int32_t p, float position, float halfHeight, GUIElement* knob)
{
    bool outside = false;
    const float c = ScrubFactor(verticalOffset[p], halfHeight, &outside);
    const float d = c * (position - previous[p]);
    // Outside the track the knob adds the reduced motion to its own last place rather than jumping
    // to the pointer.
    smoothed[p] = (outside ? smoothed[p] : position) + d;
    if (knob != nullptr)
        knob->SetAnchor(AK_CONST_ASPECT, AU_ABS, 0.6f * c);
    return smoothed[p];
}

void ScrubState::Release(int32_t p, float position, float halfHeight, GUIElement* knob)
{
    if (knob != nullptr)
        knob->SetAnchor(AK_CONST_ASPECT, AU_ABS, 0.6f);
    // The tiny excess makes Step take its outside branch, which keeps smoothed[p], and the equal
    // positions make the motion 0.
    verticalOffset[p] = double(halfHeight) + 1e-9;
    previous[p] = position;
}

} // namespace SB::SliderTrack
