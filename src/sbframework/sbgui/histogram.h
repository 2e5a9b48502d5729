#pragma once
// Histogram is a display-only GUI element whose program draws a histogram from an array of
// vec4 bins ("u_histogram[0]", as many as the vector holds), a colour matrix
// ("u_colorMatrix") and the x range of the thresholds ("u_xThresholds").
//
// Thread safety: none; the engine thread only.

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbgui/guielement.h"

namespace SB
{

class Histogram : public GUIElement
{
public:
    Histogram() : m_histogram(256, glm::vec4(0.0f)) {}

    void Draw(const glm::mat4& renderState, bool recurse) override;

    void SetHistogram(const std::vector<glm::vec4>& histogram) { m_histogram = histogram; }
    void SetColorMatrix(const glm::mat4& matrix) { m_colorMatrix = matrix; }
    void SetXThresholds(const glm::vec2& thresholds) { m_xThresholds = thresholds; }

    std::vector<glm::vec4> m_histogram;
    glm::mat4 m_colorMatrix{1.0f};
    glm::vec2 m_xThresholds{0.0f, 1.0f};
};

} // namespace SB
