/*
 * Checks the conversion between parameter texts and typed values in both directions. Scalars use
 * the leading number of the whole text, while vectors, quaternions and matrices first split it at
 * white space and convert each piece by itself. Output variables are often filled with an unlikely
 * value beforehand, so a reader that writes nothing is noticed. The last tests cover ToString and
 * the way back through the readers.
 */
#include <gtest/gtest.h>

#include <climits>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "sbframework/sbparameterreader.h"
#include "scopedenv.h"
#include "testsupport.h"

using SB::ParameterReader;

TEST(ParameterReader, IntReadsTheLeadingNumberOfTheWholeText)
{
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"  -17", -17},
        {"+5", 5},
        {"12 7", 12},
        {"3.9", 3},
        {"abc", 0},
        {"", 0},
        {"7px", 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases)
    {
        // No row expects 1234, so texts without a number must really write the 0.
        int value = 1234;
        ParameterReader(c.text).ReadInt(value);
        EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    }
}

TEST(ParameterReader, FloatReadsTheLeadingNumberInDoubleThenRounds)
{
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {
        {"2.5e-3", 0.0025f}, {"1,5", 1.0f}, {"  -3.25xyz", -3.25f}, {"12 7", 12.0f},
        {"letters", 0.0f},   {"", 0.0f},    {".5", 0.5f},           {"0.1", float(0.1)},
    };
    // The same under a comma-decimal locale, as a host process may set.
    for (const char* localeName : {"C", LvTest::kCommaDecimalLocale})
    {
        LvTest::ScopedLocale locale(localeName);
        // A locale that is not installed is passed over; the "C" pass still runs the whole table.
        if (!locale.Active())
            continue;
        for (const auto& c : cases)
        {
            float value = 1234.0f;
            ParameterReader(c.text).ReadFloat(value);
            EXPECT_EQ(value, c.expected) << '"' << c.text << "\" in " << localeName;
        }
        glm::vec3 v;
        ParameterReader("0.5 1.25 -2.75").ReadVec3(v);
        EXPECT_EQ(v, glm::vec3(0.5f, 1.25f, -2.75f)) << localeName;
    }
}

TEST(ParameterReader, VectorsTakeTheirFirstValuesAcrossAnyWhiteSpace)
{
    glm::vec3 v3;
    ParameterReader("1 2 3 4").ReadVec3(v3);
    EXPECT_EQ(v3, glm::vec3(1, 2, 3));
    ParameterReader("  1\t2\n3  ").ReadVec3(v3);
    EXPECT_EQ(v3, glm::vec3(1, 2, 3));

    glm::vec2 v2;
    ParameterReader("0.5 -2").ReadVec2(v2);
    EXPECT_EQ(v2, glm::vec2(0.5f, -2.0f));
    glm::vec4 v4;
    ParameterReader("1 2 3 4").ReadVec4(v4);
    EXPECT_EQ(v4, glm::vec4(1, 2, 3, 4));
    // Each value converts by its own numeric prefix.
    ParameterReader("1x 2,5 abc 4").ReadVec4(v4);
    EXPECT_EQ(v4, glm::vec4(1, 2, 0, 4));
}

TEST(ParameterReader, ShortTextReadsMissingComponentsAsZeroWithAWarning)
{
    LvTest::ScopedLogCapture capture;
    // The 9 would remain in z if the missing component were merely skipped.
    glm::vec3 v3(9.0f);
    ParameterReader("1 2").ReadVec3(v3);
    EXPECT_EQ(v3, glm::vec3(1, 2, 0));
    EXPECT_NE(capture.Text().find("W: Parameter text \"1 2\" holds 2 values; a vec3 needs 3"), std::string::npos);

    // An empty text clears all 16 elements; it does not give the identity.
    glm::mat4 m(7.0f);
    ParameterReader("").ReadMat4(m);
    EXPECT_EQ(m, glm::mat4(0.0f));
}

TEST(ParameterReader, QuaternionIsScalarFirst)
{
    glm::quat q(0, 0, 0, 0);
    ParameterReader("1 0 0 0").ReadQuat(q);
    EXPECT_EQ(q, glm::quat(1, 0, 0, 0));
    // Four different numbers pin down the order w, x, y, z, which the row before could not do for
    // the last three.
    ParameterReader("0.5 1 2 3").ReadQuat(q);
    EXPECT_EQ(q.w, 0.5f);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.y, 2.0f);
    EXPECT_EQ(q.z, 3.0f);
}

TEST(ParameterReader, MatricesAreColumnByColumn)
{
    glm::mat4 m;
    ParameterReader("1 0 0 0  0 1 0 0  0 0 1 0  5 6 7 1").ReadMat4(m);
    // The last four numbers form the fourth column, the translation: (1, 1, 1) moves by (5, 6, 7)
    // to (6, 7, 8). Read row by row, the same text would give another result.
    EXPECT_EQ(m * glm::vec4(1, 1, 1, 1), glm::vec4(6, 7, 8, 1));
    EXPECT_EQ(m[3], glm::vec4(5, 6, 7, 1));

    glm::mat3 m3;
    ParameterReader("1 2 3 4 5 6 7 8 9").ReadMat3(m3);
    EXPECT_EQ(m3[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(m3[2], glm::vec3(7, 8, 9));
    // The text counts up from 1, so column 1, row 2 is number 1 x 3 + 2 + 1 = 6.
    EXPECT_EQ(m3[1][2], 6.0f); // column 1, row 2
}

TEST(ParameterReader, StringIsTheTextUnchanged)
{
    std::string text;
    // Blanks at both ends survive: a string is neither trimmed nor split.
    ParameterReader("  two words\t").ReadString(text);
    EXPECT_EQ(text, "  two words\t");
}

TEST(ParameterReader, BoolAcceptsFourTextsAndAssertsOnOthers)
{
    const struct
    {
        const char* text;
        bool expected;
        bool asserts;
    } cases[] = {
        {"True", true, false}, {"1", true, false},     {"False", false, false}, {"0", false, false},
        {"true", false, true}, {" True", false, true}, {"yes", false, true},    {"", false, true},
    };
    for (const auto& c : cases)
    {
        // Records assertions for this row alone, so the counts below start from zero each time.
        LvTest::ScopedDialogRecorder recorder;
        // Starts as the opposite of the expected result, so a text that is not accepted must still
        // write false. The match is exact: "true" and " True" both fail.
        bool value = !c.expected;
        ParameterReader(c.text).ReadBool(value);
        EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
        const std::string message =
            std::string("Wrong string value for Bool variable. Got ") + c.text + ", expected \"True\" or \"False\"";
        EXPECT_EQ(recorder->CountAssertions(message), c.asserts ? 1u : 0u) << '"' << c.text << '"';
        // Together with the count of the exact message, this rules out any further assertion with
        // another text.
        EXPECT_EQ(recorder->AssertionCount(), c.asserts ? 1u : 0u);
    }
}

TEST(ParameterReader, CountAndSplitWhiteSpaceSeparatedValues)
{
    const struct
    {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   \t\n", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\t1\n2 ", {"1", "2"}},
        {"one", {"one"}},
        {"\xc3\xa9t\xc3\xa9 x", {"\xc3\xa9t\xc3\xa9", "x"}}, // bytes >= 0x80 are not white space
    };
    for (const auto& c : cases)
    {
        const ParameterReader reader(c.text);
        // Both functions must agree on what a value is, so the count is compared with the same
        // word list.
        EXPECT_EQ(reader.CountValues(), int(c.words.size())) << '"' << c.text << '"';
        EXPECT_EQ(reader.Split(), c.words) << '"' << c.text << '"';
    }
}

TEST(ParameterReader, ToStringWritesFixedSixDecimalsJoinedByBlanks)
{
    EXPECT_EQ(ParameterReader::ToString(glm::vec3(1, 0.5f, -2)), "1.000000 0.500000 -2.000000");
    EXPECT_EQ(ParameterReader::ToString(-17), "-17");
    EXPECT_EQ(ParameterReader::ToString(0), "0");
    EXPECT_EQ(ParameterReader::ToString(true), "True");
    EXPECT_EQ(ParameterReader::ToString(false), "False");
    EXPECT_EQ(ParameterReader::ToString(0.5f), "0.500000");
    // Large values are written out in full, never with an exponent. 1e10 has an exact float value,
    // so the digits are certain.
    EXPECT_EQ(ParameterReader::ToString(1e10f), "10000000000.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::vec2(0.25f, 3)), "0.250000 3.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::vec4(1, 2, 3, 4)), "1.000000 2.000000 3.000000 4.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::quat(1, 0, 0, 0)), "1.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::mat3(1)),
              "1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000");
    glm::mat4 translate(1.0f);
    // Sets the fourth column, whose numbers must come last in the text, matching the order
    // ReadMat4 expects.
    translate[3] = glm::vec4(5, 6, 7, 1);
    EXPECT_EQ(ParameterReader::ToString(translate), "1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 "
                                                    "0.000000 0.000000 0.000000 1.000000 0.000000 5.000000 "
                                                    "6.000000 7.000000 1.000000");
}

TEST(ParameterReader, WrittenTextsReadBackToTheSameValue)
{
    // Every element is exact in binary and needs at most three decimals, so six decimals lose
    // nothing and the matrices can be compared with ==.
    const glm::mat4 m(glm::vec4(0.125f, -1.5f, 2, 3), glm::vec4(4, 5, 6, 7), glm::vec4(8, 9, 10, 11),
                      glm::vec4(12.75f, 13, -14, 1));
    glm::mat4 readMat;
    ParameterReader(ParameterReader::ToString(m)).ReadMat4(readMat);
    EXPECT_EQ(readMat, m);

    const glm::quat q(0.5f, -0.5f, 0.25f, 0.75f);
    glm::quat readQuat;
    ParameterReader(ParameterReader::ToString(q)).ReadQuat(readQuat);
    EXPECT_EQ(readQuat, q);

    int readInt = 0;
    // The smallest int has no positive counterpart, so this fails if either direction handles the
    // sign by negating an int.
    ParameterReader(ParameterReader::ToString(INT_MIN)).ReadInt(readInt);
    EXPECT_EQ(readInt, INT_MIN);

    bool readBool = false;
    ParameterReader(ParameterReader::ToString(true)).ReadBool(readBool);
    EXPECT_TRUE(readBool);

    // Only the rounding to six decimals is lost.
    float readFloat = 0;
    ParameterReader(ParameterReader::ToString(1.0f / 3.0f)).ReadFloat(readFloat);
    // The text is 0.333333, about 3.3e-7 away from a third and so within the tolerance.
    EXPECT_NEAR(readFloat, 1.0f / 3.0f, 1e-6f);
}
