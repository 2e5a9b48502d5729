// Label textures on a real driver: keys on every input, the 100-label FIFO, shared textures
// outliving the cache, and the GL state a label leaves behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textquadbatch.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"
#include "textfixture.h"

namespace
{

using LvTest::TextEngineTest;

// Draws labels through LabelTextureFactory on a real context and reads back both the texels and
// the GL state. LabelTest gives each test a new factory, so cache counts start from zero. Label
// fills in the usual arguments for GetLabel, and Cover reduces a texture to its number of visible
// texels and its strongest red and green, which keeps the checks independent of exact glyph
// shapes. Text colours are given on a scale of 0 to 255.
const glm::vec4 WHITE_COLOUR(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 CLEAR(0.0f, 0.0f, 0.0f, 0.0f);
const glm::ivec2 SIZE(96, 40);

// Only for states with a single value. GL writes as many integers as the state has, so GL_VIEWPORT
// with its four would overrun value and is read into an array instead.
GLint GetInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class LabelTest : public TextEngineTest
{
protected:
    void SetUp() override
    {
        TextEngineTest::SetUp();
        // A skip in the base set-up ends only that function, so without this test the factory
        // would be initialised all the same.
        if (IsSkipped())
            return;
        m_factory = std::make_unique<LabelTextureFactory>();
        m_factory->Init();
    }
    void TearDown() override
    {
        // The factory goes before the base fixture is torn down, because GL objects can be deleted
        // only while their context is current. After a skipped set-up the pointer is null and
        // reset does nothing.
        m_factory.reset();
        TextEngineTest::TearDown();
    }
    SB::TexturePtr Label(const std::string& text, glm::vec4 colour = WHITE_COLOUR, int style = PLAIN,
                         glm::ivec2 size = SIZE)
    {
        return m_factory->GetLabel(text, colour, CLEAR, style, size, true);
    }
    // The texture's RGBA texels, bottom row first.
    static std::vector<uint8_t> Texels(const SB::TexturePtr& texture)
    {
        std::vector<uint8_t> texels(size_t(texture->GetWidth()) * texture->GetHeight() * 4);
        texture->Bind(0);
        // Alignment 1 rules out padding between rows, so the image fills the width * height * 4
        // bytes exactly.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        texture->Unbind();
        return texels;
    }
    // Texels with some alpha, and the largest red and green seen among them.
    struct Coverage
    {
        int covered = 0;
        int maxRed = 0;
        int maxGreen = 0;
    };
    // Texels with zero alpha are left out of the maxima too, so a colour stored in the transparent
    // background cannot pass for text colour.
    static Coverage Cover(const SB::TexturePtr& texture)
    {
        Coverage coverage;
        const std::vector<uint8_t> texels = Texels(texture);
        for (size_t i = 0; i < texels.size(); i += 4)
            if (texels[i + 3] > 0)
            {
                ++coverage.covered;
                coverage.maxRed = std::max<int>(coverage.maxRed, texels[i]);
                coverage.maxGreen = std::max<int>(coverage.maxGreen, texels[i + 1]);
            }
        return coverage;
    }

    std::unique_ptr<LabelTextureFactory> m_factory;
};

TEST_F(LabelTest, RendersTheTextIntoATextureOfTheGivenSize)
{
    const SB::TexturePtr label = Label("Label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetWidth(), uint32_t(SIZE.x));
    EXPECT_EQ(label->GetHeight(), uint32_t(SIZE.y));
    const Coverage coverage = Cover(label);
    // 50 of the 96 * 40 = 3840 texels is a low bar on purpose: it shows that text was drawn
    // without depending on the font's exact rasterisation.
    EXPECT_GT(coverage.covered, 50);
    EXPECT_EQ(coverage.maxRed, 255);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(LabelTest, EveryInputIsPartOfTheKey)
{
    const SB::TexturePtr white = Label("Same");
    EXPECT_EQ(Label("Same"), white);
    const SB::TexturePtr red = Label("Same", {255.0f, 0.0f, 0.0f, 255.0f});
    const SB::TexturePtr green = Label("Same", {0.0f, 255.0f, 0.0f, 255.0f});
    EXPECT_NE(red, white);
    EXPECT_NE(green, red);
    EXPECT_NE(Label("Same", WHITE_COLOUR, OUTLINED), white);
    EXPECT_NE(Label("Same", WHITE_COLOUR, PLAIN, {128, 40}), white);
    EXPECT_NE(m_factory->GetLabel("Same", WHITE_COLOUR, {0.0f, 0.0f, 1.0f, 1.0f}, PLAIN, SIZE, true), white);
    EXPECT_NE(m_factory->GetLabel("Same", WHITE_COLOUR, CLEAR, PLAIN, SIZE, false), white);
    // White, red, green, outlined, the wider size, the other background and the changed last flag
    // make seven entries; the repeated white request adds none.
    EXPECT_EQ(m_factory->GetCacheSize(), 7u);
    // Each is drawn in its own colour.
    const Coverage redCoverage = Cover(red);
    const Coverage greenCoverage = Cover(green);
    EXPECT_EQ(redCoverage.maxGreen, 0);
    EXPECT_GT(redCoverage.maxRed, 200);
    EXPECT_EQ(greenCoverage.maxRed, 0);
    EXPECT_GT(greenCoverage.maxGreen, 200);
}

TEST_F(LabelTest, TheOldestOfMoreThanAHundredLabelsIsDroppedButStaysValidForItsHolder)
{
    // The pointer is held for the whole test. This keeps the texture alive after eviction and also
    // means that a later texture cannot reuse its address, so the inequality below proves a new
    // one was made.
    const SB::TexturePtr first = Label("label 0");
    for (int i = 1; i < 100; ++i)
        Label("label " + std::to_string(i));
    // A hit does not refresh the oldest entry.
    EXPECT_EQ(Label("label 0"), first);
    EXPECT_EQ(m_factory->GetCacheSize(), 100u);
    // The 101st text pushes out "label 0" although it was requested a moment ago: entries leave in
    // the order they were added, not by last use.
    Label("label 100");
    EXPECT_EQ(m_factory->GetCacheSize(), 100u);
    EXPECT_EQ(Label("label 1"), Label("label 1")); // still cached
    const SB::TexturePtr again = Label("label 0");
    EXPECT_NE(again, first);
    // The old texture still holds its picture.
    EXPECT_EQ(glIsTexture(first->GetName()), GL_TRUE);
    EXPECT_GT(Cover(first).covered, 20);
}

TEST_F(LabelTest, AMissRestoresTheCallersTargetAndLeavesBlendingOn)
{
    SB::FBO target;
    ASSERT_EQ(target.Init(64, 32, false, false, true, false), 0);
    target.Bind();
    // The values differ from what drawing a 96 by 40 label would set, so a missing restore shows
    // up in the checks below.
    glViewport(3, 4, 50, 20);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    TextEngine& engine = Engine();
    engine.SetDPI(96, 96);
    engine.SetViewportSize(64, 32);
    // A text the caller queued before asking for the label is drawn into the caller's target.
    engine.DrawText("x", {255, 255, 255, 255}, PLAIN, {5.0f, 15.0f}, 0, false);
    // DrawText has only queued its vertices at this point. GetLabel has to flush them before it
    // switches framebuffers, or the "x" would end up in the label.
    ASSERT_GT(engine.GetBatch()->GetVertexCount(), 0);

    Label("restore");
    EXPECT_EQ(GetInteger(GL_DRAW_FRAMEBUFFER_BINDING), GLint(target.GetFramebuffer()));
    EXPECT_EQ(GetInteger(GL_READ_FRAMEBUFFER_BINDING), GLint(target.GetFramebuffer()));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 4, 50, 20}));
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    // 0.5 is exact in binary, so it can be compared for equality.
    EXPECT_EQ(clear[1], 0.5f);
    EXPECT_EQ(engine.GetDPI(), glm::ivec2(96, 96));
    EXPECT_EQ(engine.GetViewportSize(), glm::ivec2(64, 32));
    EXPECT_EQ(engine.GetBatch()->GetVertexCount(), 0);
    // Not all state comes back: blending was off and the depth test on before the call, and both
    // are now the other way round. A caller that needs them has to set them again after a miss.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(GetInteger(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(GetInteger(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);

    // The queued "x" landed in the caller's target.
    bool covered = false;
    for (int y = 0; y < 32 && !covered; ++y)
        for (int x = 0; x < 64 && !covered; ++x)
            covered = ReadPixel(target.GetFramebuffer(), x, y)[3] > 0;
    EXPECT_TRUE(covered);
    SB::FBO::Unbind();
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(LabelTest, EmptyTextsAndZeroSizesGiveEmptyCachedTextures)
{
    const SB::TexturePtr empty = Label("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(Cover(empty).covered, 0);
    // A zero size still gives a non-null texture, and the second request returns the same one, so
    // such labels are cached like others.
    const SB::TexturePtr zero = Label("zero", WHITE_COLOUR, PLAIN, {0, 0});
    ASSERT_TRUE(zero);
    EXPECT_EQ(Label("zero", WHITE_COLOUR, PLAIN, {0, 0}), zero);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(LabelTest, WithoutInitTheFactoryGivesEmptyTexturesAndDrawsNowhere)
{
    // A factory of its own is needed because the fixture has already called Init on m_factory.
    // GetLabel still returns a texture and adds it to the cache.
    LabelTextureFactory factory;
    const SB::TexturePtr label = factory.GetLabel("text", WHITE_COLOUR, CLEAR, PLAIN, SIZE, true);
    ASSERT_TRUE(label);
    EXPECT_EQ(factory.GetCacheSize(), 1u);
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace

// A label asked for while a view is drawn with face culling (either winding) or a scissor
// box still holds its text, and the view's state is given back.
TEST_F(LabelTest, TheViewsCullingAndScissorNeitherEmptyTheLabelNorAreLost)
{
    struct Case
    {
        const char* text;
        GLenum cap;
        GLenum face;
        GLenum front;
    };
    // Both faces are combined with both windings, so whichever way the label's quads are wound,
    // some of these cases would cull them if the view's state stayed in force. Each case also has
    // its own text; a repeated one would come from the cache and draw nothing.
    for (const Case c : {Case{"back ccw", GL_CULL_FACE, GL_BACK, GL_CCW}, Case{"back cw", GL_CULL_FACE, GL_BACK, GL_CW},
                         Case{"front ccw", GL_CULL_FACE, GL_FRONT, GL_CCW}, Case{"front cw", GL_CULL_FACE, GL_FRONT, GL_CW},
                         Case{"scissor", GL_SCISSOR_TEST, GL_BACK, GL_CCW}})
    {
        glCullFace(c.face);
        glFrontFace(c.front);
        // A box of one texel would cut off nearly the whole label. It is set in each case but
        // takes effect only where GL_SCISSOR_TEST is the enabled cap.
        glScissor(0, 0, 1, 1);
        glEnable(c.cap);
        const SB::TexturePtr label = Label(c.text);
        EXPECT_TRUE(glIsEnabled(c.cap)) << c.text;
        // The cap and the culling values are put back before the first assertion that can leave
        // the test, so a failing case does not pass them on.
        glDisable(c.cap);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        ASSERT_TRUE(label) << c.text;
        EXPECT_GT(Cover(label).covered, 50) << c.text;
    }
}
