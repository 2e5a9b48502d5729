// The markup pipeline and the glyph atlas on real FreeType faces: markup records, the
// layout cache and its key collisions, invalid UTF-8, outlines, atlas fill, reset and
// oversized glyphs.

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

#include <utf8.h>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/glyphatlas.h"
#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/markup.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"
#include "textfixture.h"

namespace
{

using LvTest::TextEngineTest;

// Colour is part of a layout's cache key, so the collision test passes this same value to Key that
// Process uses by default; if the two differed, the keys it finds would not be the ones the
// pipeline looks up.
const glm::ivec4 PIPELINE_WHITE(255, 255, 255, 255);

// Lets a test run text through the engine's own pipeline and then check it from two sides: the
// records handed back, and the texels those records point at in the atlas.
class TextPipelineTest : public TextEngineTest
{
protected:
    // The result refers to a list in the layout cache, not a copy. An atlas reset drops cached
    // layouts, so tests that go on to process more text copy the list or record first and keep a
    // bare address only for comparing identity.
    const std::vector<GlyphRecord>& Process(const std::string& text, int style = PLAIN, bool bold = false,
                                            bool italic = false, glm::ivec4 colour = PIPELINE_WHITE)
    {
        return Engine().GetPipeline()->Process(text, colour, style, 72, false, bold, italic);
    }
    // Whether two records name the same rasterised glyph (same atlas box).
    static bool SameGlyph(const GlyphRecord& a, const GlyphRecord& b)
    {
        // Position and size are compared, not the code point, so a bold and a regular 'b' count as
        // different. The answer means something only for records made since the same atlas reset,
        // because a reset hands the same positions out again.
        return a.atlasX == b.atlasX && a.atlasY == b.atlasY && a.width == b.width && a.rows == b.rows;
    }
    // The atlas's RG texels.
    std::vector<uint8_t> ReadAtlas()
    {
        // Two bytes per texel, so texel (x, y) starts at (y * SIZE + x) * 2: the outline byte
        // first, the fill byte after it.
        std::vector<uint8_t> texels(size_t(GlyphAtlas::SIZE) * GlyphAtlas::SIZE * 2);
        Engine().GetAtlas()->GetTexture()->Bind(0);
        // Rows must come back without padding, or the index arithmetic of the callers would drift
        // from row to row.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, texels.data());
        Engine().GetAtlas()->GetTexture()->Unbind();
        return texels;
    }
};

TEST(MarkupTest, StripRemovesTagsTheWayTheMeasuringExpressionDoes)
{
    // Each '<' goes with everything up to the first '-' or '>' and the run of '>' after it.
    const struct
    {
        const char* text;
        const char* plain;
    } cases[] = {
        {"plain", "plain"},
        {"<b>bold</b> <i>it</i>", "bold it"},
        {"<c#ff0000ff>red</c>", "red"},
        {"a<n>b", "ab"},
        {"1 < 2", "1 "},         // an unclosed '<' swallows the rest
        {"<a-b>", "-b>"},        // a '-' stops the tag
        {"x<<y>>>z", "xz"},      // one match: "<<y>>>"
        {"<b>>>>c", "c"},        // trailing '>' go too
        {"\xC3\xA9<b>\xC3\xA9", "\xC3\xA9\xC3\xA9"},
        {"", ""},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(StripMarkup(entry.text), entry.plain) << entry.text;
}

TEST(MarkupTest, StripHandlesLongRunsWithoutDeepRecursion)
{
    // About a million characters inside one tag: a matcher that recursed once per character would
    // run out of stack here.
    std::string text = "<" + std::string(1 << 20, 'a') + ">tail";
    EXPECT_EQ(StripMarkup(text), "tail");
}

TEST_F(TextPipelineTest, BoldAndItalicSpansComeFromTheirVariants)
{
    const std::vector<GlyphRecord> marked = Process("<b>bold</b> <i>it</i>");
    ASSERT_EQ(CodePoints(marked), (std::vector<int32_t>{'b', 'o', 'l', 'd', ' ', 'i', 't'}));
    const std::vector<GlyphRecord> bold = Process("bold", PLAIN, true);
    // The trailing blank gives regular[4] to compare with the blank between the two spans, which
    // must be back in the regular face.
    const std::vector<GlyphRecord> regular = Process("bold ");
    const std::vector<GlyphRecord> italic = Process("it", PLAIN, false, true);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(SameGlyph(marked[i], bold[i])) << i;
        EXPECT_FALSE(SameGlyph(marked[i], regular[i])) << i;
    }
    EXPECT_TRUE(SameGlyph(marked[4], regular[4]));
    EXPECT_TRUE(SameGlyph(marked[5], italic[0]));
    EXPECT_TRUE(SameGlyph(marked[6], italic[1]));
}

TEST_F(TextPipelineTest, ColourTagsColourTheirSpanOnly)
{
    // The base colour has four different small values, so a swapped channel or a tag colour
    // leaking past its end tag shows up in the comparison.
    const std::vector<GlyphRecord> glyphs = Process("<c#ff0000ff>red</c>blue", PLAIN, false, false, {1, 2, 3, 4});
    ASSERT_EQ(glyphs.size(), 7u);
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const std::vector<int> expected = i < 3 ? std::vector<int>{255, 0, 0, 255} : std::vector<int>{1, 2, 3, 4};
        EXPECT_EQ((std::vector<int>{glyphs[i].color[0], glyphs[i].color[1], glyphs[i].color[2], glyphs[i].color[3]}),
                  expected)
            << i;
    }
    // A pair that is not hexadecimal reads as 0.
    const std::vector<GlyphRecord> zz = Process("<c#zz00ffff>x</c>");
    ASSERT_EQ(zz.size(), 1u);
    // Each pair is read by itself: zz gives 0, 00 gives 0, and ff twice gives 255 and 255. One bad
    // pair does not discard the tag or the rest of its colour.
    EXPECT_EQ((std::vector<int>{zz[0].color[0], zz[0].color[1], zz[0].color[2], zz[0].color[3]}),
              (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(TextPipelineTest, LineBreakTagGivesAnEmptyRecordWithCodePoint10)
{
    const std::vector<GlyphRecord> glyphs = Process("a<n>b");
    ASSERT_EQ(CodePoints(glyphs), (std::vector<int32_t>{'a', 10, 'b'}));
    const GlyphRecord& lineBreak = glyphs[1];
    // The record made by the tag carries no metrics at all, so code that sums advances or takes
    // line heights gets nothing from it and has to recognise the break by its code point.
    EXPECT_EQ(lineBreak.advance, 0.0f);
    EXPECT_EQ(lineBreak.lineHeight, 0.0f);
    EXPECT_EQ(lineBreak.width, 0);
    EXPECT_EQ(lineBreak.color[3], 0);
    // A typed line feed is a break too, but with the face's metrics.
    const std::vector<GlyphRecord> typed = Process("a\nb");
    ASSERT_EQ(CodePoints(typed), (std::vector<int32_t>{'a', 10, 'b'}));
    EXPECT_GT(typed[1].lineHeight, 0.0f);
}

TEST_F(TextPipelineTest, MarkupErrorsAreLoggedAndParsingGoesOn)
{
    // The capture has to exist before the text is first processed, since the message is logged
    // while parsing and a cached text is not parsed again.
    LvTest::ScopedLogCapture log;
    const std::vector<GlyphRecord> open = Process("<b>open");
    EXPECT_EQ(CodePoints(open), (std::vector<int32_t>{'o', 'p', 'e', 'n'}));
    // A missing end tag does not undo the span: the letters after it are still bold.
    EXPECT_TRUE(SameGlyph(open[0], Process("o", PLAIN, true)[0]));
    bool logged = false;
    // The format is compared letter for letter, its spelling included, so rewording the message in
    // the pipeline breaks this test. The second condition asks that the formatted text begins with
    // the expected end tag.
    for (const auto& call : log.Calls())
        logged = logged || (call.format == "Expected %s, recieved %c" && call.text.find("Expected </b>") == 0);
    EXPECT_TRUE(logged) << log.Text();

    // An unknown tag drops its '<' only.
    EXPECT_EQ(CodePoints(Process("1 < 2")), (std::vector<int32_t>{'1', ' ', ' ', '2'}));
    // Here the '>' stays as an ordinary character, whereas StripMarkup would remove the whole
    // "<x>". The two disagree on unknown tags.
    EXPECT_EQ(CodePoints(Process("<x>")), (std::vector<int32_t>{'x', '>'}));
}

TEST_F(TextPipelineTest, TheSameTextIsServedFromTheCacheWithoutTouchingTheAtlas)
{
    // The address is kept rather than a copy: getting the same list back is what proves a cache
    // hit, as equal contents could also come from a second layout.
    const std::vector<GlyphRecord>* first = &Process("cached text");
    const size_t glyphs = Engine().GetAtlas()->GetGlyphCount();
    const int penX = Engine().GetAtlas()->GetPenX();
    EXPECT_EQ(&Process("cached text"), first);
    EXPECT_EQ(Engine().GetAtlas()->GetGlyphCount(), glyphs);
    EXPECT_EQ(Engine().GetAtlas()->GetPenX(), penX);
    // Another colour or style is another list.
    EXPECT_NE(&Process("cached text", PLAIN, false, false, {1, 1, 1, 1}), first);
    EXPECT_NE(&Process("cached text", OUTLINED), first);
}

TEST_F(TextPipelineTest, TextsWithCollidingKeysKeepTheirOwnGlyphs)
{
    // Find two short texts with the same 32-bit key.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // Runs until a repeated key fills a. The texts are all different, so a repeated key is a true
    // collision; with evenly spread 32-bit keys one is expected after roughly 80,000 texts.
    for (int i = 0; a.empty(); ++i)
    {
        const std::string text = "t" + std::to_string(i);
        const uint32_t key = TextPipeline::Key(text, PIPELINE_WHITE, PLAIN, 72, false, false);
        const auto found = seen.find(key);
        if (found != seen.end())
        {
            a = found->second;
            b = text;
        }
        else
            seen.emplace(key, text);
    }
    const uint32_t key = TextPipeline::Key(a, PIPELINE_WHITE, PLAIN, 72, false, false);
    ASSERT_EQ(key, TextPipeline::Key(b, PIPELINE_WHITE, PLAIN, 72, false, false));
    const std::vector<GlyphRecord>& first = Process(a);
    const std::vector<GlyphRecord>& second = Process(b);
    EXPECT_NE(&first, &second);
    std::vector<int32_t> expectedA, expectedB;
    utf8::utf8to32(a.begin(), a.end(), std::back_inserter(expectedA));
    utf8::utf8to32(b.begin(), b.end(), std::back_inserter(expectedB));
    // Both texts are cached by now, so these calls test the lookup: one that trusted the key alone
    // would return the same list for both.
    EXPECT_EQ(CodePoints(Process(a)), expectedA);
    EXPECT_EQ(CodePoints(Process(b)), expectedB);
    // Two entries share the key, and the repeated calls above have added no third.
    EXPECT_EQ(Engine().GetPipeline()->GetCacheEntries(key), 2u);
}

TEST_F(TextPipelineTest, InvalidUtf8BecomesReplacementCharactersLoggedOnce)
{
    const struct
    {
        std::string bytes;
        // One replacement stands for one broken sequence, not for one byte: the three bytes ED A0
        // 80 give a single U+FFFD, while two stray 80 bytes give two.
        std::vector<int32_t> codePoints;
    } cases[] = {
        {"x\xC3", {'x', 0xFFFD}},             // cut short at the end
        {"\xED\xA0\x80y", {0xFFFD, 'y'}},     // an encoded surrogate
        {"\xC0\xAFz", {0xFFFD, 'z'}},         // an overlong encoding
        {"\x80\x80", {0xFFFD, 0xFFFD}},       // stray continuation bytes
    };
    for (const auto& entry : cases)
    {
        LvTest::ScopedLogCapture log;
        std::vector<GlyphRecord> glyphs;
        ASSERT_NO_THROW(glyphs = Process(entry.bytes));
        EXPECT_EQ(CodePoints(glyphs), entry.codePoints);
        // The second call is there for the count below: the warning belongs to the first layout,
        // and the repeat must not log it again.
        ASSERT_NO_THROW(Process(entry.bytes));
        size_t warnings = 0;
        for (const auto& call : log.Calls())
            warnings += call.text.find("Invalid UTF-8") != std::string::npos;
        EXPECT_EQ(warnings, 1u);
    }
}

TEST_F(TextPipelineTest, ACodePointNoFaceHasGetsTheMissingGlyphBox)
{
    const std::vector<GlyphRecord> glyphs = Process("\xF4\x8F\xBF\xBD"); // U+10FFFD, private use
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0].codePoint, 0x10FFFD);
    EXPECT_GT(glyphs[0].advance, 0.0f);
    EXPECT_GT(glyphs[0].width, 0);
    // Glyph index 0 is the font's missing-glyph shape. The record still keeps the requested code
    // point, so only the drawn shape is replaced.
    EXPECT_EQ(Engine().FindGlyph(0x10FFFD, false, false).glyphIndex, 0u);
}

TEST_F(TextPipelineTest, AnOutlinedGlyphStoresTheOutlineBoxWithTheFillCentred)
{
    const GlyphRecord plain = Process("O")[0];
    const GlyphRecord outlined = Process("O", OUTLINED)[0];
    EXPECT_EQ(outlined.width, outlined.outlineWidth);
    EXPECT_EQ(outlined.rows, outlined.outlineRows);
    // A stroke of radius 2 adds about 2 texels on each side.
    EXPECT_NEAR(outlined.width, plain.width + 4, 1);
    EXPECT_NEAR(outlined.rows, plain.rows + 4, 1);
    EXPECT_EQ(plain.outlineWidth, 0);

    // In the atlas: the fill (second byte) lies centred inside the outline (first byte).
    const std::vector<uint8_t> atlas = ReadAtlas();
    // The bounds start beyond any possible texel, so the first fill texel sets all four. If there
    // is none, fillRight stays -1 and the assertion after the loop stops the test.
    int fillLeft = 1 << 20, fillRight = -1, fillTop = 1 << 20, fillBottom = -1;
    int outlineCount = 0;
    for (int y = 0; y < outlined.rows; ++y)
        for (int x = 0; x < outlined.width; ++x)
        {
            const size_t texel = (size_t(outlined.atlasY + y) * GlyphAtlas::SIZE + size_t(outlined.atlasX + x)) * 2;
            outlineCount += atlas[texel] > 0;
            if (atlas[texel + 1] > 0)
            {
                fillLeft = std::min(fillLeft, x);
                fillRight = std::max(fillRight, x);
                fillTop = std::min(fillTop, y);
                fillBottom = std::max(fillBottom, y);
            }
        }
    EXPECT_GT(outlineCount, 0);
    ASSERT_GE(fillRight, 0);
    // Left margin against right margin. In a box 20 wide with fill in columns 2 to 17, the left is
    // 2 and the right is 20 - 1 - 17 = 2; the fill is then 17 - 2 + 1 = 16 wide, the plain width.
    EXPECT_NEAR(fillLeft, outlined.width - 1 - fillRight, 1);
    EXPECT_NEAR(fillTop, outlined.rows - 1 - fillBottom, 1);
    EXPECT_NEAR(fillRight - fillLeft + 1, plain.width, 1);
    // The outline box sits around the plain glyph's box.
    EXPECT_NEAR(outlined.left, plain.left - 2, 1);
    // left falls by the stroke radius while top rises by it, because top is measured upwards.
    EXPECT_NEAR(outlined.top, plain.top + 2, 1);
}

TEST_F(TextPipelineTest, AShadowedGlyphReservesTheShadowTexels)
{
    const GlyphRecord plain = Process("H")[0];
    const GlyphRecord shadowed = Process("H", SHADOWED)[0];
    // A shadow of 4 widens the box by half its size, 2 columns, but adds the full 4 rows.
    EXPECT_EQ(shadowed.width, plain.width + 4 / 2);
    EXPECT_EQ(shadowed.rows, plain.rows + 4);
}

TEST_F(TextPipelineTest, FillingTheAtlasStartsOverAndLayoutsAreRebuilt)
{
    TextEngine& engine = Engine();
    const int big = engine.AddFontStyle("Big", 120, 0, 0);
    GlyphAtlas& atlas = *engine.GetAtlas();
    const std::vector<GlyphRecord>* before = &Process("A", big);
    // Copied now because the list behind the pointer does not outlive the reset forced below.
    const GlyphRecord firstA = (*before)[0];
    const size_t cachedBefore = engine.GetPipeline()->GetCacheSize();
    ASSERT_GT(cachedBefore, 0u);

    // Distinct glyphs of about 120 texels: some 60 fill the atlas.
    GlyphRecord last;
    int32_t codePoint = 'B';
    // The loop ends right after the text that caused the reset, which leaves its record in last.
    // The upper bound only keeps the loop finite; the assertion after it tells which way it ended.
    for (; atlas.GetResetCount() == 0 && codePoint < 0x250; ++codePoint)
    {
        // Code points without a glyph would all show the same missing-glyph shape instead of a
        // distinct one.
        if (engine.FindGlyph(codePoint, false, false).glyphIndex == 0)
            continue;
        std::string text;
        utf8::append(char32_t(codePoint), std::back_inserter(text));
        last = Process(text, big).back();
    }
    ASSERT_EQ(atlas.GetResetCount(), 1u);
    // The glyph that did not fit opens the new atlas.
    EXPECT_EQ(last.atlasX, GlyphAtlas::GAP);
    EXPECT_EQ(last.atlasY, GlyphAtlas::GAP);

    // The stale layouts are gone (only the text that opened the new atlas is cached), and
    // "A" is rasterised again.
    EXPECT_EQ(engine.GetPipeline()->GetCacheSize(), 1u);
    const size_t glyphsAfterReset = atlas.GetGlyphCount();
    const GlyphRecord againA = Process("A", big)[0];
    // Exactly one glyph more: "A" was really rasterised again, not found in a leftover entry.
    EXPECT_EQ(atlas.GetGlyphCount(), glyphsAfterReset + 1);
    EXPECT_FALSE(againA.atlasX == firstA.atlasX && againA.atlasY == firstA.atlasY);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextPipelineTest, AResetInTheMiddleOfATextLaysItOutAgain)
{
    TextEngine& engine = Engine();
    // Glyphs of about 120 texels: other glyphs fill most of the atlas first, then the
    // alphabet overflows it in the middle of its text.
    const int big = engine.AddFontStyle("Big", 120, 0, 0);
    GlyphAtlas& atlas = *engine.GetAtlas();
    std::string alphabet;
    for (int32_t codePoint = 'A'; codePoint <= 'Z'; ++codePoint)
        alphabet += char(codePoint);
    for (int32_t codePoint = 'a'; codePoint <= 'z'; ++codePoint)
        alphabet += char(codePoint);
    alphabet += "0123456789";
    // The filler is bold and the alphabet regular, so no letter of the alphabet can be served from
    // a glyph already in the atlas. Filling stops at row 800, and the assertions below confirm
    // that this came before any reset.
    for (int32_t codePoint = 0xC0; atlas.GetRowBottom() < 800 && codePoint < 0x180; ++codePoint)
    {
        std::string text;
        utf8::append(char32_t(codePoint), std::back_inserter(text));
        Process(text, big, true);
    }
    ASSERT_EQ(atlas.GetResetCount(), 0u);
    ASSERT_GE(atlas.GetRowBottom(), 800);
    const std::vector<GlyphRecord> glyphs = Process(alphabet, big);
    // One reset only: the 62 characters must fit together in an emptied atlas, or laying the text
    // out again would overflow it again.
    ASSERT_EQ(atlas.GetResetCount(), 1u);
    ASSERT_EQ(glyphs.size(), alphabet.size());
    // Every record points at the atlas as it is now: its box holds ink (a record from before
    // the reset would point at cleared texels) and no two glyph boxes overlap.
    const std::vector<uint8_t> texels = ReadAtlas();
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        ASSERT_GT(glyphs[i].width, 0) << i;
        // Ink is counted in the fill byte, the second of each texel.
        int ink = 0;
        for (int y = 0; y < glyphs[i].rows; ++y)
            for (int x = 0; x < glyphs[i].width; ++x)
                ink += texels[(size_t(glyphs[i].atlasY + y) * GlyphAtlas::SIZE + size_t(glyphs[i].atlasX + x)) * 2 + 1] > 0;
        EXPECT_GT(ink, 0) << char(glyphs[i].codePoint);
        for (size_t j = i + 1; j < glyphs.size(); ++j)
        {
            const GlyphRecord& a = glyphs[i];
            const GlyphRecord& b = glyphs[j];
            // Boxes are half-open, so neighbours that merely touch do not overlap: a box at 0 of
            // width 10 and one at 10 fail the test 10 < 10.
            const bool overlap = a.atlasX < b.atlasX + b.width && b.atlasX < a.atlasX + a.width &&
                                 a.atlasY < b.atlasY + b.rows && b.atlasY < a.atlasY + a.rows;
            EXPECT_FALSE(overlap) << i << " and " << j;
        }
    }
}

TEST_F(TextPipelineTest, AGlyphTooLargeForTheRecordKeepsItsAdvanceButTakesNoAtlasSpace)
{
    TextEngine& engine = Engine();
    const int huge = engine.AddFontStyle("Huge", 400, 0, 0);
    // The stroke of 8 adds about 16 texels to each dimension, so this style covers the size of the
    // stored outline box and not just that of the fill.
    const int outlinedHuge = engine.AddFontStyle("HugeOutlined", 250, 8, 0);
    GlyphAtlas& atlas = *engine.GetAtlas();
    const int penX = atlas.GetPenX(), rowBottom = atlas.GetRowBottom();
    for (int style : {huge, outlinedHuge})
    {
        const GlyphRecord w = Process("W", style)[0];
        // The advance survives so that the text after the glyph keeps its place, although nothing
        // is drawn for it.
        EXPECT_GT(w.advance, 200.0f);
        EXPECT_EQ(w.width, 0);
        EXPECT_EQ(w.rows, 0);
    }
    EXPECT_EQ(atlas.GetPenX(), penX);
    EXPECT_EQ(atlas.GetRowBottom(), rowBottom);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextPipelineTest, OutlinedAndShadowedBoxesNeverCrossTheAtlasEdge)
{
    // The stored box of an outlined glyph is wider than its fill: rows are closed by the
    // stored box, so the last glyph of a row stays inside the texture.
    TextEngine& engine = Engine();
    const int outlined = engine.AddFontStyle("BigOutlined", 90, 8, 0);
    // By the shadow rule tested above, 40 reserves 20 more columns and 40 more rows than the glyph
    // itself needs.
    const int shadowed = engine.AddFontStyle("BigShadowed", 90, 0, 40);
    GlyphAtlas& atlas = *engine.GetAtlas();
    for (int style : {outlined, shadowed})
        for (int32_t codePoint = 'A'; codePoint < 0x180 && atlas.GetResetCount() < 2; ++codePoint)
        {
            std::string text;
            utf8::append(char32_t(codePoint), std::back_inserter(text));
            const GlyphRecord glyph = Process(text, style).back();
            // The sum is the first column past the box, so being equal to SIZE still fits.
            EXPECT_LE(glyph.atlasX + glyph.width, GlyphAtlas::SIZE) << codePoint;
            EXPECT_LE(glyph.atlasY + glyph.rows, GlyphAtlas::SIZE) << codePoint;
        }
    // Without a reset the glyphs might never have come near the bottom edge, and the checks in the
    // loop would prove little.
    EXPECT_GE(atlas.GetResetCount(), 1u);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(TextPipelineTest, UnknownStyleIdsReadAsStyleZero)
{
    const std::vector<GlyphRecord> unknown = Process("Style", 99);
    const std::vector<GlyphRecord> zero = Process("Style", 0);
    ASSERT_EQ(unknown.size(), zero.size());
    for (size_t i = 0; i < zero.size(); ++i)
        EXPECT_TRUE(SameGlyph(unknown[i], zero[i]));
    // The same list, not just equal glyphs: an unknown id is turned into 0 before the cache
    // lookup, so it makes no entry of its own. This covers an id below the range, 99 one above it.
    EXPECT_EQ(&Process("Style", -5), &Process("Style", 0));
}

} // namespace
