// The font description file's typefaces and styles.

#include <gtest/gtest.h>

#include "core/fontdescription.h"

// Feeds description text to ParseFontDescription and checks the two lists it fills, typefaces and
// styles. Both keep the order of the document, and an absent value reads as an empty path or 0.
// The tests also fix the two failure rules: text without typefaces is refused and empties the
// lists, while text that breaks off after a complete typeface still succeeds.
TEST(FontDescriptionTest, ReadsTypefacesInOrderAndMissingStylesStayEmpty)
{
    const std::string text = R"(<?xml version="1.0"?>
<typefaces>
  <typeface>
    <styleNone value="DejaVuSans.ttf"/>
    <styleBold value="DejaVuSans-Bold.ttf"/>
    <styleItalic value="DejaVuSans-Oblique.ttf"/>
    <styleBoldItalic value="DejaVuSans-BoldOblique.ttf"/>
  </typeface>
  <typeface>
    <styleNone value="DejaVuSansMono.ttf"/>
  </typeface>
</typefaces>
<styles>
  <style name="Title"><height value="36"/><stroke value="0x2"/><shadow value="3"/></style>
  <style name="Body"><height value="012"/><shadow value="1"/></style>
  <style name="Bare"/>
</styles>)";
    FontDescription description;
    ASSERT_TRUE(ParseFontDescription(text, description));
    ASSERT_EQ(description.typefaces.size(), 2u);
    EXPECT_EQ(description.typefaces[0].paths[0], "fonts/DejaVuSans.ttf");
    EXPECT_EQ(description.typefaces[0].paths[3], "fonts/DejaVuSans-BoldOblique.ttf");
    EXPECT_EQ(description.typefaces[1].paths[0], "fonts/DejaVuSansMono.ttf");
    EXPECT_EQ(description.typefaces[1].paths[1], "");
    EXPECT_EQ(description.typefaces[1].paths[2], "");
    EXPECT_EQ(description.typefaces[1].paths[3], "");
    EXPECT_EQ(description.typefaces[1].faceIndex, 0);

    ASSERT_EQ(description.styles.size(), 3u);
    EXPECT_EQ(description.styles[0].name, "Title");
    EXPECT_EQ(description.styles[0].height, 36);
    EXPECT_EQ(description.styles[0].stroke, 2);
    EXPECT_EQ(description.styles[0].shadow, 3);
    // Decimal with a leading zero is still decimal; a missing stroke is 0.
    EXPECT_EQ(description.styles[1].height, 12);
    EXPECT_EQ(description.styles[1].stroke, 0);
    EXPECT_EQ(description.styles[2].height, 0);
}

TEST(FontDescriptionTest, WithoutTypefacesNothingIsTaken)
{
    FontDescription description;
    description.styles.push_back(FontStyleRecord{"Old", 1, 2, 3});
    // The styles here are well formed, so the refusal comes from the missing typefaces. The "Old"
    // record put in beforehand shows that a refused parse also clears what the caller's object
    // already held.
    EXPECT_FALSE(ParseFontDescription("<styles><style name=\"A\"/></styles>", description));
    EXPECT_TRUE(description.typefaces.empty());
    EXPECT_TRUE(description.styles.empty());
    EXPECT_FALSE(ParseFontDescription("", description));
}

TEST(FontDescriptionTest, ABrokenDocumentKeepsWhatCameBeforeTheBreak)
{
    FontDescription description;
    ASSERT_TRUE(ParseFontDescription("<typefaces><typeface><styleNone value=\"a.ttf\"/></typeface><typeface><styl",
                                     description));
    // The text stops inside the second typeface, at "<styl". The check asks for at least one
    // typeface, so it leaves open whether the half-read one is listed too.
    ASSERT_GE(description.typefaces.size(), 1u);
    EXPECT_EQ(description.typefaces[0].paths[0], "fonts/a.ttf");
}
