#include "vrwidgets/tablet.h"

#include <cmath>
#include <cstdio>

namespace
{

// The first count characters of the value written with "%f".
std::string FixedPrefix(float value, size_t count)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", double(value));
    return std::string(text).substr(0, count);
}

// Two lower-case hexadecimal digits per component, each scaled to 0..255 and truncated.
std::string HexColor(const glm::vec4& color)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        const float scaled = std::fmin(std::fmax(color[i], 0.0f), 1.0f) * 255.0f;
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", unsigned(scaled));
        text += digits;
    }
    return text;
}

std::string ColocText(float fraction, const char* ordinal)
{
    char text[128];
    std::snprintf(text, sizeof(text), "<b><c#e89c38ff>%1.2f%%</c></b> of the %s channel's volume",
                  double(fraction) * 100.0, ordinal);
    return text;
}

} // namespace

void Tablet::SelectTab(const std::string& name)
{
    if (name == "Histogram")
        m_currentTab = TAB_HISTOGRAM;
    else if (name == "Colocalization")
        m_currentTab = TAB_COLOCALIZATION;
    else
        m_currentTab = TAB_WHITEBOARD;
}

void Tablet::SetHistogramContent(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix)
{
    m_histogramColors = colorMatrix;
    m_histogramBins = bins;
    ++m_histogramUpdates;
}

void Tablet::SetIntensityTexts(const glm::vec4& averages, const glm::mat4& colorMatrix)
{
    for (int i = 0; i < 4; ++i)
    {
        const float average = averages[i];
        if (average >= 0.0f && !std::isnan(average))
            m_intensityTexts[size_t(i)] =
                "<c#" + HexColor(colorMatrix[i]) + ">\u25A0</c>" + FixedPrefix(average, 6);
        else
            m_intensityTexts[size_t(i)].clear();
    }
}

void Tablet::SetPorosityText(float porosity)
{
    const std::string number = std::isnan(porosity) ? std::string() : FixedPrefix(porosity * 100.0f, 5) + "%";
    m_porosityText = "<b><c#3C3C3C46>POROSITY </c></b> " + number;
}

void Tablet::SetColocalizationResults(const glm::vec2& fractions)
{
    m_colocTexts[0] = ColocText(fractions.x, "1st");
    m_colocTexts[1] = ColocText(fractions.y, "2nd");
    ++m_colocUpdates;
}
