#pragma once
// Tablet is the hand-held analysis panel of the VR scene: a histogram tab, a colocalisation
// tab and a whiteboard. So far it is the least its callers need: whether it is shown, the
// active tab, and the result fields the volume projects fill each frame (histogram bins with
// the channel colours, the per-channel average-intensity texts, the porosity text and the two
// colocalisation results), kept as the panel will show them. The panel, its model, pointer
// input and the whiteboard join with the widgets.
//
// A project asks for histograms and colocalisation only while the tablet is visible and shows
// the matching tab, so a hidden tablet costs no GPU pass.
//
// Thread safety: none; engine thread.

#include <array>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

class Tablet
{
public:
    enum Tab
    {
        TAB_HISTOGRAM = 0,
        TAB_COLOCALIZATION = 1,
        TAB_WHITEBOARD = 2,
    };

    Tablet() = default;
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    // Invisible after construction.
    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetIsVisible() const { return m_visible; }
    // Shows the tab of that name ("Histogram", "Colocalization", any other: the whiteboard).
    void SelectTab(const std::string& name);
    int GetCurrentTab() const { return m_currentTab; }

    // The histogram picture: one vec4 per bin (a component per channel) drawn in the channel
    // colours (column i of colorMatrix is channel i's colour).
    void SetHistogramContent(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix);
    const std::vector<glm::vec4>& GetHistogramBins() const { return m_histogramBins; }
    const glm::mat4& GetHistogramColors() const { return m_histogramColors; }
    // Text i shows a square in channel i's colour and the first six characters of the
    // average; a negative or NaN average (an absent channel) leaves the text empty.
    void SetIntensityTexts(const glm::vec4& averages, const glm::mat4& colorMatrix);
    const std::array<std::string, 4>& GetIntensityTexts() const { return m_intensityTexts; }
    // "POROSITY" and the porosity in percent (five characters); NaN shows no number.
    void SetPorosityText(float porosity);
    const std::string& GetPorosityText() const { return m_porosityText; }
    // The share of the first and of the second channel's volume that overlaps the other.
    void SetColocalizationResults(const glm::vec2& fractions);
    const std::array<std::string, 2>& GetColocalizationTexts() const { return m_colocTexts; }
    // How often each result was set (the frames that delivered a result).
    int GetHistogramUpdateCount() const { return m_histogramUpdates; }
    int GetColocalizationUpdateCount() const { return m_colocUpdates; }

private:
    bool m_visible = false;
    int m_currentTab = TAB_HISTOGRAM;
    std::vector<glm::vec4> m_histogramBins;
    glm::mat4 m_histogramColors{1.0f};
    std::array<std::string, 4> m_intensityTexts;
    std::string m_porosityText;
    std::array<std::string, 2> m_colocTexts;
    int m_histogramUpdates = 0;
    int m_colocUpdates = 0;
};
