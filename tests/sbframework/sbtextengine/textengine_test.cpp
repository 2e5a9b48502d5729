// The text engine's layout on real faces: measuring, tabs, positions and alignment read off
// the queued quads, word wrapping and hyphenation, batches longer than one flush, and the
// engine without faces, program or styles. Figures of DejaVu Sans Mono at 20 pixels (advance
// 12, ascender 19, descender 5, line height 23) are those Debian's python3-pil reports.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <utf8.h>

#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtextengine/textquadbatch.h"
#include "testsupport.h"
#include "textfixture.h"

namespace
{

using LvTest::TextEngineTest;

const glm::ivec4 WHITE(255, 255, 255, 255);
constexpr int MONO_ADVANCE = 12;
constexpr int MONO_EXTENT = 19 + 5;
constexpr int MONO_LINE = 23;

class TextLayoutTest : public TextEngineTest
{
protected:
    // Only DejaVu Sans Mono, one 20 pt style: every glyph advances 12 pixels.
    void UseMono()
    {
        Engine().Init(MonoOnly());
        Engine().AddFontStyle("Mono", 20, 0, 0);
    }
    std::vector<PixelQuad> Draw(const std::string& text, glm::vec2 position, int flags = 0, int style = 0)
    {
        Engine().GetBatch()->Clear();
        Engine().DrawText(text, WHITE, style, position, flags, false);
        return QueuedQuads();
    }
    std::string Wrap(const std::string& text, int maxWidth) { return Engine().GetWordWrappedString(text, maxWidth, 0); }
};

TEST(TextEngineWidthRule, TruncatesAddsFourAndMakesOdd)
{
    const struct
    {
        float widest;
        int width;
    } cases[] = {{10.6f, 15}, {11.2f, 15}, {0.0f, 5}, {12.0f, 17}, {12.99f, 17}, {13.0f, 17}};
    for (const auto& entry : cases)
        EXPECT_EQ(TextEngine::MeasuredWidth(entry.widest), entry.width) << entry.widest;
}

TEST_F(TextLayoutTest, MeasuresWidthAndHeight)
{
    UseMono();
    EXPECT_EQ(Engine().MeasureText("", WHITE, 0), glm::ivec2(5, 0));
    float extent = 0.0f;
    // 3 x 12 = 36, even: 36 + 4 + 1; one line: the extent only.
    EXPECT_EQ(Engine().MeasureText("abc", WHITE, 0, &extent), glm::ivec2(41, MONO_EXTENT));
    EXPECT_EQ(extent, float(MONO_EXTENT));
    // Two lines: the widest line and one line height more.
    EXPECT_EQ(Engine().MeasureText("abcd<n>ab", WHITE, 0), glm::ivec2(48 + 4 + 1, MONO_LINE + MONO_EXTENT));
    // Markup takes no room.
    EXPECT_EQ(Engine().MeasureText("<b>abc</b>", WHITE, 0).x, 41);
}

TEST_F(TextLayoutTest, APositionInPointsIsScaledByTheDPI)
{
    Engine().SetDPI(96, 96);
    const std::vector<PixelQuad> origin = Draw("A", {0.0f, 0.0f});
    const std::vector<PixelQuad> moved = Draw("A", {72.0f, 72.0f});
    ASSERT_EQ(origin.size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FLOAT_EQ(moved[0].left - origin[0].left, 96.0f);
    EXPECT_FLOAT_EQ(moved[0].top - origin[0].top, 96.0f);
}

TEST_F(TextLayoutTest, TabsMoveToTheNextMultipleOfTheTabAdvance)
{
    // DejaVu Sans: 'i' advances 6 pixels at 20 pt, the tab (the missing glyph) 12.
    const std::vector<GlyphRecord> tab = Engine().GetPipeline()->Process("\t", WHITE, 0, 72, false, false, false);
    ASSERT_EQ(tab.size(), 1u);
    ASSERT_EQ(tab[0].advance, 12.0f);
    const float x = Draw("x", {0.0f, 100.0f})[0].left;
    const struct
    {
        const char* text;
        float pen;
    } cases[] = {{"i\tx", 12.0f}, {"ii\tx", 12.0f}, {"iii\tx", 24.0f}, {"\tx", 0.0f}};
    for (const auto& entry : cases)
        EXPECT_FLOAT_EQ(Draw(entry.text, {0.0f, 100.0f}).back().left, entry.pen + x) << entry.text;
}

TEST_F(TextLayoutTest, LineBreaksReturnToTheStartOneLineLower)
{
    UseMono();
    const std::vector<PixelQuad> quads = Draw("ab<n>a", {10.0f, 50.0f});
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_FLOAT_EQ(quads[2].left, quads[0].left);
    EXPECT_FLOAT_EQ(quads[2].top - quads[0].top, float(MONO_LINE));
}

TEST_F(TextLayoutTest, AlignmentFlagsMoveTheWholeText)
{
    UseMono();
    const std::vector<PixelQuad> plain = Draw("abcd<n>ab", {200.0f, 100.0f});
    const struct
    {
        int flags;
        float dx, dy;
    } cases[] = {
        {0x10, -48.0f, 0.0f},                    // right: the widest line (4 x 12) ends at x
        {0x20, -24.0f, 0.0f},                    // centre
        {0x1, 0.0f, -(MONO_LINE - MONO_EXTENT) / 2.0f},       // (T - E) in scaled units
        {0x4, 0.0f, -(MONO_LINE - MONO_EXTENT / 2.0f) / 2.0f}, // (T - E / 2) in scaled units
        {0x2 | 0x8, 0.0f, 0.0f},                 // other label bits change nothing
    };
    for (const auto& entry : cases)
    {
        const std::vector<PixelQuad> aligned = Draw("abcd<n>ab", {200.0f, 100.0f}, entry.flags);
        ASSERT_EQ(aligned.size(), plain.size());
        ASSERT_FALSE(plain.empty());
        for (size_t i = 0; i < plain.size(); ++i)
        {
            EXPECT_NEAR(aligned[i].left - plain[i].left, entry.dx, 1e-3) << entry.flags;
            EXPECT_NEAR(aligned[i].top - plain[i].top, entry.dy, 1e-3) << entry.flags;
        }
    }
}

TEST_F(TextLayoutTest, ATextLongerThanTheBatchIsFlushedAndStaysAligned)
{
    UseMono();
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.0f);
    const std::string text(3000, 'a');
    Engine().GetBatch()->Clear();
    Engine().DrawText(text, WHITE, 0, {0.0f, 100.0f}, 0x20, false);
    // 2048 quads went out in one draw, the rest wait.
    EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), (3000 - TextQuadBatch::MAX_QUADS) * 4);
    const std::vector<PixelQuad> rest = QueuedQuads();
    const GlyphRecord a = Engine().GetPipeline()->Process("a", WHITE, 0, 72, false, false, false)[0];
    // The last glyph, centred over the whole line: 2999 advances from the start, minus half
    // the 3000-advance line.
    EXPECT_FLOAT_EQ(rest.back().left, 2999.0f * MONO_ADVANCE + a.left - 1500.0f * MONO_ADVANCE);
    Engine().Flush();
    stats.EndFrame(0.0f);
    EXPECT_EQ(stats.GetDrawCalls(), 2);
    EXPECT_EQ(stats.GetTriangles(), 3000 * 2);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextLayoutTest, WrapsWordsToTheWidth)
{
    UseMono();
    const int twoWords = Engine().MeasureText("one two", WHITE, 0).x;
    EXPECT_EQ(Wrap("one two three", twoWords), "one two<n>three ");
    EXPECT_EQ(Wrap("one two three", twoWords - 1), "one<n>two<n>three ");
    EXPECT_EQ(Wrap("aaa aaa", Engine().MeasureText("aaa", WHITE, 0).x), "aaa<n>aaa ");
    // Separators merge; markup is not measured.
    EXPECT_EQ(Wrap("  one \n\n two  ", 1000), "one two ");
    EXPECT_EQ(Wrap("<b>one</b> two three", twoWords), "<b>one</b> two<n>three ");
    EXPECT_EQ(Wrap("", 100), "");
}

TEST_F(TextLayoutTest, HyphenatesAWordWiderThanTheLine)
{
    UseMono();
    // Three characters and a hyphen: 4 x 12 = 48 pixels, measured 53.
    // Four characters alone also measure 53 and fit.
    EXPECT_EQ(Wrap("abcdefghij", 53), "abc-<n>def-<n>ghij ");
    EXPECT_EQ(Wrap("ab abcdefghijk", 53), "ab<n>abc-<n>def-<n>ghi-<n>jk ");
    // Whole characters only: two-byte letters are never split.
    const std::string wrapped = Wrap("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 53);
    EXPECT_EQ(wrapped, "\xC3\xA9\xC3\xA9\xC3\xA9-<n>\xC3\xA9\xC3\xA9 ");
    EXPECT_TRUE(utf8::is_valid(wrapped.begin(), wrapped.end()));
}

TEST_F(TextLayoutTest, AWidthTooNarrowForOneCharacterGivesAnEmptyText)
{
    UseMono();
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(Wrap("word", 20), "");
    EXPECT_NE(log.Text().find("maxWidth must accomodate at least 2 characters."), std::string::npos);
}

TEST_F(TextLayoutTest, InvalidUtf8NeverThrowsOutOfTheEngine)
{
    // The three broken sequences, a mix, and a code point no face has (U+10FFFD).
    for (const std::string& bytes : {std::string("\xC3"), std::string("\xED\xA0\x80"), std::string("\xC0\xAF"),
                                    std::string("ab\xC3 cd\xC0\xAF ef"), std::string("\xF4\x8F\xBF\xBD")})
    {
        EXPECT_NO_THROW(Engine().DrawText(bytes, WHITE, 0, {10.0f, 50.0f}, 0, true));
        EXPECT_NO_THROW(Engine().DrawText(bytes, WHITE, 0, {10.0f, 50.0f}, 0, false));
        glm::ivec2 size(0, 0);
        EXPECT_NO_THROW(size = Engine().MeasureText(bytes, WHITE, 0));
        EXPECT_GT(size.x, 5); // the replacement character takes room
        std::string wrapped;
        EXPECT_NO_THROW(wrapped = Engine().GetWordWrappedString(bytes, 40, 0));
    }
    Engine().Flush();
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextLayoutTest, WithoutFacesNothingIsDrawnAndEveryGlyphMeasuresZero)
{
    for (const std::vector<TypefaceRecord>& typefaces :
         {std::vector<TypefaceRecord>{}, std::vector<TypefaceRecord>{TypefaceRecord{{"fonts/missing.ttf", "", "", ""}, 0}},
          // a file that is there but is no font
          std::vector<TypefaceRecord>{TypefaceRecord{{"fonts/fonts.xml", "fonts/fonts.xml", "", ""}, 0}}})
    {
        Engine().Init(typefaces);
        Engine().SetViewportSize(512, 256);
        EXPECT_EQ(Engine().GetTypefaceCount(), int(typefaces.size()));
        EXPECT_FALSE(Engine().HasFaces());
        Engine().DrawText("text\twith tab", WHITE, 3, {10.0f, 10.0f}, 0x20, false);
        EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), 0);
        EXPECT_EQ(Engine().MeasureText("text\ttab", WHITE, 7), glm::ivec2(5, 0));
        EXPECT_EQ(Engine().GetWordWrappedString("a b", 100, 0), "a b ");
        Engine().Flush();
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextLayoutTest, PositionsOutsideAnyTargetAreHeldNotOverflowed)
{
    // The quads one text gets at a position, as the batch holds them.
    const auto quadsAt = [this](float value)
    {
        Engine().GetBatch()->Clear();
        Engine().DrawText("far", WHITE, 0, {value, value}, 0x20, false);
        const TextQuadBatch* batch = Engine().GetBatch();
        std::vector<float> corners;
        for (int i = 0; i < batch->GetVertexCount(); ++i)
        {
            corners.push_back(batch->GetVertices()[i].x);
            corners.push_back(batch->GetVertices()[i].y);
        }
        return corners;
    };
    // A position far beyond any target is held where a merely distant one is; one that is
    // no number starts at the origin. Either way every corner is a finite number.
    const struct
    {
        float value;
        float heldLike;
    } cases[] = {{1.0e30f, 1.0e10f}, {-1.0e30f, -1.0e10f}, {std::nanf(""), 0.0f}};
    for (const auto& c : cases)
    {
        const std::vector<float> far = quadsAt(c.value);
        ASSERT_FALSE(far.empty()) << c.value;
        for (float corner : far)
            EXPECT_TRUE(std::isfinite(corner)) << c.value;
        EXPECT_EQ(far, quadsAt(c.heldLike)) << c.value;
    }
    Engine().GetBatch()->Clear();
}

TEST_F(TextLayoutTest, FlushLeavesTheCallersVertexArrayAndItsElementBuffer)
{
    GLuint vertexArray = 0, elements = 0;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &elements);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    Engine().DrawText("text", WHITE, 0, {10.0f, 50.0f}, 0, false);
    Engine().Flush();
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), vertexArray);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), elements);
    glBindVertexArray(0);
    glDeleteBuffers(1, &elements);
    glDeleteVertexArrays(1, &vertexArray);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextLayoutTest, WithoutProgramFlushDrawsNothingAndEmptiesTheBatch)
{
    Engine().SetProgram(nullptr);
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.0f);
    Engine().DrawText("text", WHITE, 0, {10.0f, 50.0f}, 0, false);
    Engine().Flush();
    EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), 0);
    stats.EndFrame(0.0f);
    EXPECT_EQ(stats.GetDrawCalls(), 0);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextLayoutTest, BeforeInitEveryOperationIsHarmless)
{
    Engine().Shutdown();
    EXPECT_FALSE(Engine().IsInitialised());
    Engine().DrawText("text", WHITE, 0, {10.0f, 50.0f}, 0, false);
    Engine().Flush();
    EXPECT_EQ(Engine().MeasureText("text", WHITE, 0), glm::ivec2(5, 0));
    EXPECT_EQ(Engine().GetWordWrappedString("a b", 100, 0), "a b ");
    Engine().Init(DejaVu());
}

TEST_F(TextLayoutTest, StylesResolveByNameAndUnknownIdsReadAsStyleZero)
{
    TextEngine& engine = Engine();
    const int again = engine.AddFontStyle("Plain", 40, 0, 0);
    EXPECT_EQ(again, 3);
    EXPECT_EQ(engine.GetFontStyle("Plain"), 0);
    EXPECT_EQ(engine.GetFontStyle("Outlined"), 1);
    EXPECT_EQ(engine.GetFontStyle("NoSuchStyle"), 0);
    EXPECT_EQ(engine.MeasureText("Hello", WHITE, 42), engine.MeasureText("Hello", WHITE, 0));

    // With no style registered at all a default style is used.
    engine.Init(DejaVu());
    EXPECT_TRUE(engine.GetFontStyles().empty());
    EXPECT_GT(engine.MeasureText("Hello", WHITE, 0).x, 20);
}

TEST_F(TextLayoutTest, ReloadingReplacesTheFacesInsteadOfAddingThem)
{
    TextEngine& engine = Engine();
    for (int i = 0; i < 5; ++i)
    {
        engine.Init(DejaVu());
        engine.AddFontStyle("Plain", 20, 0, 0);
    }
    EXPECT_EQ(engine.GetTypefaceCount(), 2);
    EXPECT_EQ(engine.GetFontStyles().size(), 1u);
    EXPECT_TRUE(engine.HasFaces());
    EXPECT_GT(engine.MeasureText("Hello", WHITE, 0).x, 20);
}

} // namespace
