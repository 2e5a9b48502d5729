// The component palette: entries by index in every form, wrapping of large and negative
// indices, and the hexadecimal text.

#include <gtest/gtest.h>

#include "foundation/swcmanager/componentcolors.h"

namespace
{

// Four numeric getters are held to one expected RGB triple per index, and the text getter is
// compared with literal strings, alpha last.
TEST(ComponentColors, EntriesWrapInEveryForm)
{
    struct Case
    {
        int index;
        glm::ivec3 rgb;
    };
    // Negative indices wrap as unsigned 64-bit values: 2^64 mod 231 is 16, so -16 lands on entry 0
    // and -1 on entry 15, where a signed remainder would differ.
    const Case cases[] = {
        {0, {255, 255, 255}},   {1, {255, 0, 182}},   {2, {0, 159, 255}},     {230, {189, 117, 101}},
        {231, {255, 255, 255}}, {233, {0, 159, 255}}, {-1, {2, 173, 36}},     {-16, {255, 255, 255}},
        {-2147483647 - 1, {0x76, 0x6c, 0x95}}, // (2^64 - 2^31) mod 231 = 14
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetComponentColorRGB8(c.index), c.rgb) << c.index;
        EXPECT_EQ(GetComponentColorRGBA8(c.index), glm::ivec4(c.rgb, 255)) << c.index;
        // The float forms keep the 0 to 255 scale, alpha included; they are not normalised to 1.
        EXPECT_EQ(GetComponentColor(c.index), glm::vec3(c.rgb)) << c.index;
        EXPECT_EQ(GetComponentColorRGBA(c.index), glm::vec4(glm::vec3(c.rgb), 255.0f)) << c.index;
    }
}

TEST(ComponentColors, HexTextHasTwoLowerCaseDigitsPerChannel)
{
    EXPECT_EQ(GetComponentColorHex(0), "ffffffff");
    EXPECT_EQ(GetComponentColorHex(1), "ff00b6ff");
    EXPECT_EQ(GetComponentColorHex(12), "201a01ff");
    // Channels 0 and 1 need their leading zero to keep the text eight digits long.
    EXPECT_EQ(GetComponentColorHex(65), "000114ff");
    EXPECT_EQ(GetComponentColorHex(231 + 12), "201a01ff") << "wraps like the others";
}

} // namespace
