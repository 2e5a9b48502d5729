// The tablet's result fields: the average-intensity texts in the channel colours, the
// porosity and the colocalisation texts, and the tabs.

#include <gtest/gtest.h>

#include <cmath>

#include "vrwidgets/tablet.h"

// Drives one Tablet through its setters and reads back the finished strings, so the expected
// values pin the exact markup, digit count and colour codes. A zero intensity is still a value and
// gets a text, unlike a negative one. The later blocks reuse the tablet but depend on no earlier
// result, except that each tab selection starts from the tab before it.
TEST(TabletTest, ResultTextsShowTheValuesInTheChannelColours)
{
    Tablet tablet;
    EXPECT_FALSE(tablet.GetIsVisible());
    EXPECT_EQ(tablet.GetCurrentTab(), Tablet::TAB_HISTOGRAM);

    glm::mat4 colours(1.0f);
    colours[0] = glm::vec4(1.0f, 0.4f, 0.0f, 1.0f);
    colours[1] = glm::vec4(0.0f, 0.6f, 1.0f, 1.0f);
    // Channel 2 is absent (-1), channel 3 not a number: both texts stay empty.
    tablet.SetIntensityTexts(glm::vec4(12.5f, 0.0f, -1.0f, std::nanf("")), colours);
    // Colour channels become hex bytes: 0.4 * 255 = 102 = 66 and 0.6 * 255 = 153 = 99, with alpha
    // 1 as ff.
    EXPECT_EQ(tablet.GetIntensityTexts()[0], "<c#ff6600ff>\u25A0</c>12.500");
    EXPECT_EQ(tablet.GetIntensityTexts()[1], "<c#0099ffff>\u25A0</c>0.0000");
    EXPECT_EQ(tablet.GetIntensityTexts()[2], "");
    EXPECT_EQ(tablet.GetIntensityTexts()[3], "");

    tablet.SetPorosityText(0.123456f);
    // 12.3456 percent is cut to 12.34, not rounded to 12.35.
    EXPECT_EQ(tablet.GetPorosityText(), "<b><c#3C3C3C46>POROSITY </c></b> 12.34%");
    tablet.SetPorosityText(std::nanf(""));
    EXPECT_EQ(tablet.GetPorosityText(), "<b><c#3C3C3C46>POROSITY </c></b> ");

    tablet.SetColocalizationResults(glm::vec2(0.5f, 0.125f));
    EXPECT_EQ(tablet.GetColocalizationTexts()[0], "<b><c#e89c38ff>50.00%</c></b> of the 1st channel's volume");
    EXPECT_EQ(tablet.GetColocalizationTexts()[1], "<b><c#e89c38ff>12.50%</c></b> of the 2nd channel's volume");
    EXPECT_EQ(tablet.GetColocalizationUpdateCount(), 1);

    tablet.SetHistogramContent(std::vector<glm::vec4>(256, glm::vec4(0.5f)), colours);
    EXPECT_EQ(tablet.GetHistogramBins().size(), 256u);
    EXPECT_EQ(tablet.GetHistogramColors(), colours);

    // The unknown name comes straight after Histogram, so ending on the whiteboard proves a
    // fallback and not a tab left unchanged.
    for (const auto& [name, tab] : {std::pair<const char*, int>{"Colocalization", Tablet::TAB_COLOCALIZATION},
                                    {"Whiteboard", Tablet::TAB_WHITEBOARD},
                                    {"Histogram", Tablet::TAB_HISTOGRAM},
                                    {"anything", Tablet::TAB_WHITEBOARD}})
    {
        tablet.SelectTab(name);
        EXPECT_EQ(tablet.GetCurrentTab(), tab) << name;
    }
}
