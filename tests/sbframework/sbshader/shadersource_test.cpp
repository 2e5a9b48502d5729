// The define list, the injection after the version line and the numbered listing: text
// only, no driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sbframework/sbshader/shadersource.h"

namespace
{

// Checks the text side of shader building on plain strings: parsing a define list, placing the
// defines in a source and listing the result with file line numbers. Describe flattens parsed
// defines into text such as [A][B=2], so that a table row can hold its expected result as one
// string; an empty value is shown without an equals sign, which makes "A" and "A=" look alike. The
// other tests check the text and first line number from PrepareShaderSource and hand such results
// to ShaderListing.
std::string Describe(const std::vector<SB::ShaderDefine>& defines)
{
    std::string text;
    for (const SB::ShaderDefine& define : defines)
        text += "[" + define.name + (define.value.empty() ? "" : "=" + define.value) + "]";
    return text;
}

TEST(ShaderDefines, ParseByTheListSyntax)
{
    struct Case
    {
        const char* list;
        const char* parsed;
    };
    // A closing semicolon is accepted, while an empty definition between two others discards even
    // those before it. In "A=1.5;B" the value ends at the dot; as no semicolon follows there, the
    // list stops with A=1 and B is lost.
    const Case cases[] = {
        {"", ""},
        {" \t ", ""},
        {"A", "[A]"},
        {"A;B=2", "[A][B=2]"},
        {" A ; B = 2 ;", "[A][B=2]"},
        {"_X=y_1;LAYER2=on", "[_X=y_1][LAYER2=on]"},
        {"A=", "[A]"},
        {"A;9B", ""},     // a definition not starting with a letter voids the list
        {"A;;B", ""},     // so does an empty one
        {"=1", ""},       // and one without a name
        {"A B;C", "[A]"}, // the list ends at a definition not followed by ";"
        {"A=1.5;B", "[A=1]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(SB::ParseShaderDefines(c.list)), c.parsed) << '"' << c.list << '"';
}

TEST(ShaderSource, DefinesGoAfterTheVersionLineAndKeepFileLineNumbers)
{
    const std::string source = "#version 330 core\nvoid main()\n{\n}\n";
    const SB::PreparedShaderSource prepared = SB::PrepareShaderSource("A;B=2", source);
    EXPECT_EQ(prepared.text, "#version 330 core\n#define A\n#define B 2\n#line 2\nvoid main()\n{\n}\n");
    // Two defines and the #line directive add three lines, so the count starts at 1 - 3 = -2 and
    // "void main()" keeps its file number 2. The price is that the version line is listed as -2.
    EXPECT_EQ(prepared.firstLineNumber, -2);
    EXPECT_EQ(SB::ShaderListing(prepared), " -2:\t#version 330 core\n"
                                           " -1:\t#define A\n"
                                           "  0:\t#define B 2\n"
                                           "  1:\t#line 2\n"
                                           "  2:\tvoid main()\n"
                                           "  3:\t{\n"
                                           "  4:\t}\n");
}

TEST(ShaderSource, LineDirectiveFollowsTheVersionsNumberingRule)
{
    struct Case
    {
        const char* source;
        const char* expectedStart;
    };
    // GLSL before 3.30 (and without a version line, 1.10) numbers the line after "#line N"
    // N + 1; 3.30 and later, and ES 3.00 and later, number it N.
    const Case cases[] = {
        {"void main(){}\n", "#define A\n#line 0\nvoid main(){}\n"},
        {"#version 120\nvoid main(){}\n", "#version 120\n#define A\n#line 1\nvoid"},
        {"#version 450\nvoid main(){}\n", "#version 450\n#define A\n#line 2\nvoid"},
        {"#version 300 es\nvoid main(){}\n", "#version 300 es\n#define A\n#line 2\nvoid"},
        {"#version 100 es\nvoid main(){}\n", "#version 100 es\n#define A\n#line 1\nvoid"},
        {"// a comment\n/* and\n another */\n  # version 330 core\r\nvoid main(){}\n",
         "// a comment\n/* and\n another */\n  # version 330 core\r\n#define A\n#line 5\nvoid"},
        {"#version 330 core // trailing comment\nvoid main(){}\n",
         "#version 330 core // trailing comment\n#define A\n#line 2\nvoid"},
        {"#version 330", "#version 330\n#define A\n#line 2\n"},
        {"#versionx 330\nvoid main(){}\n", "#define A\n#line 0\n#versionx"},
    };
    for (const Case& c : cases)
    {
        const SB::PreparedShaderSource prepared = SB::PrepareShaderSource("A", c.source);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(prepared.text.rfind(c.expectedStart, 0), 0u) << c.source << "\n-- gave --\n" << prepared.text;
        EXPECT_EQ(prepared.firstLineNumber, -1);
    }
}

TEST(ShaderSource, WithoutDefinesTheSourceIsUnchanged)
{
    const std::string source = "#version 330 core\nvoid main(){}";
    // "9A" is a voided list and has to behave just like an empty one.
    for (const char* list : {"", "  ", "9A"})
    {
        const SB::PreparedShaderSource prepared = SB::PrepareShaderSource(list, source);
        EXPECT_EQ(prepared.text, source);
        EXPECT_EQ(prepared.firstLineNumber, 1);
    }
    // The listing ends its last line with a newline even though the source does not.
    EXPECT_EQ(SB::ShaderListing(SB::PrepareShaderSource("", source)), "  1:\t#version 330 core\n  2:\tvoid main(){}\n");
}

} // namespace
