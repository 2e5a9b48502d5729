// The text engine drawn for real: marked-up, wrapped and outlined text rendered into a
// framebuffer under EGL and written as a PNG (textengine-demo.png beside the test binary),
// with coverage checked inside each word's box and the red word's colour confined to it;
// and glyph advances and bitmap sizes checked against Debian's python3-pil rendering of the
// same font at the same pixel size.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtextengine/textquadbatch.h"
#include "testsupport.h"
#include "textfixture.h"

namespace
{

using LvTest::TextEngineTest;

// Draws text into an offscreen target, reads the pixels back and judges them against the boxes of
// the quads that were queued for it. The boxes have to be collected while the quads are still in
// the batch, so that happens before Flush, and the image is flipped afterwards so that boxes and
// pixels share one system with y down. A second test draws nothing and compares the pipeline's
// glyph records with figures read from a Python script.
constexpr int WIDTH = 512;
constexpr int HEIGHT = 256;

struct Box
{
    // Starts inside out, so the first Add replaces all four edges and a box that nothing was added
    // to contains no pixel.
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    void Add(const Box& other)
    {
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
    }
    bool Contains(int x, int y, float margin) const
    {
        // Tests the pixel's centre: with left at 10.6, pixel 10 (centre 10.5) is outside at margin
        // 0 and inside at margin 1.
        return x + 0.5f >= left - margin && x + 0.5f <= right + margin && y + 0.5f >= top - margin &&
               y + 0.5f <= bottom + margin;
    }
};

class TextDemoTest : public TextEngineTest
{
protected:
    // The quads queued so far, as pixel boxes (y down).
    std::vector<Box> QueuedBoxes()
    {
        // Keeps the order of the queue, because callers pick out words by quad index.
        std::vector<Box> boxes;
        for (const PixelQuad& quad : QueuedQuads())
            boxes.push_back({quad.left, quad.top, quad.right, quad.bottom});
        return boxes;
    }
    // Joins the half-open range from..to; `to` may not exceed the number of boxes.
    static Box Union(const std::vector<Box>& boxes, size_t from, size_t to)
    {
        Box box;
        for (size_t i = from; i < to; ++i)
            box.Add(boxes[i]);
        return box;
    }
};

void WritePng(const std::string& path, const std::vector<uint8_t>& topDownRGBA, int width, int height)
{
    png_image image;
    // libpng's simplified API expects the whole structure zeroed, its opaque pointer included,
    // before the version is set.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 means tightly packed rows, so the buffer must hold width * height * 4
    // bytes. A failed assertion leaves only this helper; the calling test goes on to its pixel
    // checks.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, topDownRGBA.data(), 0, nullptr)) << path;
}

TEST_F(TextDemoTest, MarkupWrappedAndOutlinedTextDrawsWhereItIsLaidOut)
{
    SB::FBO target;
    ASSERT_EQ(target.Init(WIDTH, HEIGHT, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(0.16f, 0.16f, 0.16f, 1.0f); // grey, so that black outlines show
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    TextEngine& engine = Engine();
    engine.SetViewportSize(WIDTH, HEIGHT);

    engine.DrawText("<b>Bold</b> <i>it</i> <c#ff0000ff>red</c><n>line", {255, 255, 255, 255}, PLAIN, {10.0f, 30.0f},
                    0, false);
    // Taken before more text is queued, so that the indices below count from the first glyph of
    // this text.
    const std::vector<Box> first = QueuedBoxes();
    // B o l d, space, i t, space, r e d, (the break has no quad) l i n e.
    ASSERT_EQ(first.size(), 15u);
    // Quads 4 and 7 are the spaces and belong to no word; "line" starts at 11, right after the "d"
    // of "red".
    const Box words[] = {Union(first, 0, 4), Union(first, 5, 7), Union(first, 8, 11), Union(first, 11, 15)};
    const Box& redBox = words[2];

    const std::string paragraph = engine.GetWordWrappedString(
        "The quick brown fox jumps over the lazy dog while the text engine wraps it.", 240, PLAIN);
    EXPECT_NE(paragraph.find("<n>"), std::string::npos);
    engine.DrawText(paragraph, {200, 220, 255, 255}, PLAIN, {10.0f, 110.0f}, 0, false);
    engine.DrawText("Outlined", {255, 230, 0, 255}, OUTLINED, {300.0f, 40.0f}, 0, false);
    // Holds every quad of the scene only as long as the total stays within
    // TextQuadBatch::MAX_QUADS; beyond that the batch flushes by itself and the earlier quads are
    // gone.
    const std::vector<Box> all = QueuedBoxes();
    // "Outlined" was drawn last and has eight letters, one quad each.
    const Box outlinedBox = Union(all, all.size() - 8, all.size());
    engine.Flush();

    std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Has to come after Flush and before Unbind, while the target is still the framebuffer being
    // read.
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    SB::FBO::Unbind();
    EXPECT_TRUE(DrainGLErrors().empty());

    // Top row first, as the layout counts y.
    std::vector<uint8_t> image(pixels.size());
    // OpenGL delivers the bottom row first, so image row 0 is copied from row 255.
    for (int y = 0; y < HEIGHT; ++y)
        std::memcpy(&image[size_t(y) * WIDTH * 4], &pixels[size_t(HEIGHT - 1 - y) * WIDTH * 4], size_t(WIDTH) * 4);
    WritePng(std::string(LUMIVOX_TEST_OUTPUT_DIR) + "/textengine-demo.png", image, WIDTH, HEIGHT);

    auto pixel = [&](int x, int y) { return &image[(size_t(y) * WIDTH + size_t(x)) * 4]; };
    // The background is about 41 in each channel (0.16 * 255), so 60 ignores it. White text counts
    // from roughly 9% coverage: 41 + 0.09 * 214 is just over 60.
    auto lit = [&](int x, int y) {
        const uint8_t* p = pixel(x, y);
        return p[0] > 60 || p[1] > 60 || p[2] > 60;
    };
    // Red over the grey passes from about 37% coverage (41 + 0.37 * 214 = 120). White, bluish and
    // yellow text fails on its green channel.
    auto red = [&](int x, int y) {
        const uint8_t* p = pixel(x, y);
        return p[0] > 120 && p[1] < 40 && p[2] < 40;
    };
    // The index printed on failure follows this order: 0 Bold, 1 it, 2 red, 3 line, 4 Outlined.
    std::vector<Box> wordBoxes(std::begin(words), std::end(words));
    wordBoxes.push_back(outlinedBox);
    for (size_t w = 0; w < wordBoxes.size(); ++w)
    {
        int covered = 0;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                covered += wordBoxes[w].Contains(x, y, 0.0f) && lit(x, y);
        EXPECT_GT(covered, 15) << "word " << w;
    }
    int redInside = 0, redOutside = 0, litOutsideQuads = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
        {
            // The conditional yields the counter itself, which is then incremented. One pixel of
            // margin tolerates rounding at the quad's edges.
            if (red(x, y))
                (redBox.Contains(x, y, 1.0f) ? redInside : redOutside) += 1;
            bool inQuad = false;
            for (const Box& quad : all)
                inQuad = inQuad || quad.Contains(x, y, 1.0f);
            litOutsideQuads += lit(x, y) && !inQuad;
        }
    EXPECT_GT(redInside, 20);
    EXPECT_EQ(redOutside, 0);
    EXPECT_EQ(litOutsideQuads, 0);
    // The outlined word: a yellow fill inside a black rim, darker than the grey around it.
    int yellowFill = 0, blackRim = 0, blackElsewhere = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
        {
            const uint8_t* p = pixel(x, y);
            // Black over the grey gets below 20 only from about half coverage, 41 * 0.49 being 20,
            // so faint rim pixels are not counted.
            const bool black = p[0] < 20 && p[1] < 20 && p[2] < 20;
            if (outlinedBox.Contains(x, y, 0.0f))
            {
                yellowFill += p[0] > 200 && p[1] > 180 && p[2] < 60;
                blackRim += black;
            }
            else
                blackElsewhere += black;
        }
    EXPECT_GT(yellowFill, 30);
    EXPECT_GT(blackRim, 30);
    // No other text here uses the outlined style, so black outside this box would mean that the
    // outline had spread to other words.
    EXPECT_EQ(blackElsewhere, 0);
}

// python3-pil's figures for a text: code point, advance, bitmap width and rows.
struct PilGlyph
{
    int codePoint;
    float advance;
    int width;
    int rows;
};

// Runs the script through the shell and reads one glyph per line. The text is passed in single
// quotes and so must not contain one. If the pipe cannot be opened the result is empty, which the
// caller notices by comparing sizes.
std::vector<PilGlyph> PilGlyphs(const std::string& font, int pixels, const std::string& text)
{
    const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_PIL_REFERENCE + " " + font + " " +
                                std::to_string(pixels) + " '" + text + "'";
    std::vector<PilGlyph> glyphs;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return glyphs;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        std::istringstream stream(line);
        PilGlyph glyph{};
        // A line lacking any of the four numbers is skipped, so a stray message never becomes a
        // glyph.
        if (stream >> glyph.codePoint >> glyph.advance >> glyph.width >> glyph.rows)
            glyphs.push_back(glyph);
    }
    pclose(pipe);
    return glyphs;
}

TEST_F(TextDemoTest, AdvancesAndBitmapSizesMatchAnIndependentRenderer)
{
    // Plain ASCII, so the byte count equals the number of glyphs expected and text[i] names glyph
    // i.
    const std::string text = "AVWgjy@%Qk";
    for (int pixels : {13, 20, 33})
    {
        const std::vector<PilGlyph> reference = PilGlyphs("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", pixels, text);
        ASSERT_EQ(reference.size(), text.size()) << "python3-pil did not answer";
        const int style = Engine().AddFontStyle("Size" + std::to_string(pixels), pixels, 0, 0);
        // Asks the pipeline directly because its records carry advance, width and rows, whereas
        // queued quads give only edges.
        const std::vector<GlyphRecord> glyphs =
            Engine().GetPipeline()->Process(text, {255, 255, 255, 255}, style, 72, false, false, false);
        ASSERT_EQ(glyphs.size(), text.size());
        for (size_t i = 0; i < text.size(); ++i)
        {
            EXPECT_EQ(glyphs[i].codePoint, reference[i].codePoint);
            // Hinting rounds advances to whole pixels; the other renderer keeps the fraction.
            EXPECT_NEAR(glyphs[i].advance, reference[i].advance, 0.5f) << text[i] << " at " << pixels;
            EXPECT_NEAR(glyphs[i].width, reference[i].width, 1) << text[i] << " at " << pixels;
            EXPECT_NEAR(glyphs[i].rows, reference[i].rows, 1) << text[i] << " at " << pixels;
        }
    }
}

} // namespace
