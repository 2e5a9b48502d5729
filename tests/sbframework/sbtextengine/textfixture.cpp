/*
 * Gives every engine test the same start: a bound 512 x 256 target, the DejaVu faces, three styles
 * and the text shader, all undone again in TearDown. The helpers supply face lists and turn queued
 * vertices back into pixel boxes that tests can measure.
 */
#include "textfixture.h"

#include <memory>

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/textquadbatch.h"

namespace LvTest
{

void TextEngineTest::SetUp()
{
    GLTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one must stop by itself.
    if (IsSkipped())
        return;
    MountDataArchiveOnce(LUMIVOX_DATA_ARCHIVE);
    m_target = std::make_unique<SB::FBO>();
    ASSERT_EQ(m_target->Init(512, 256, false, false, true, false), 0);
    m_target->Bind();
    glViewport(0, 0, 512, 256);
    AddResourceFolder(LUMIVOX_RESOURCES_DIR);
    TextEngine& engine = Engine();
    // Init drops the registered styles, so it has to precede AddFontStyle. Ids count up from 0 in
    // the order added, and tests rely on that.
    engine.Init(DejaVu());
    engine.AddFontStyle("Plain", 20, 0, 0);
    engine.AddFontStyle("Outlined", 20, 2, 0);
    engine.AddFontStyle("Shadowed", 20, 0, 4);
    // At 72 DPI one point is one pixel, so a style of size 20 is 20 pixels high.
    engine.SetDPI(72, 72);
    engine.SetViewportSize(512, 256);
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    engine.SetProgram(SB::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
}

void TextEngineTest::TearDown()
{
    if (!IsSkipped())
    {
        Engine().Shutdown();
        // The engine gives up its program before the shader manager is cleared, and the target
        // goes before the base class is torn down.
        Engine().SetProgram(nullptr);
        Engine().SetDPI(0, 0);
        SB::ShaderManager::GetInstance().Clear();
        SB::FBO::Unbind();
        m_target.reset();
    }
    GLTest::TearDown();
}

std::vector<TypefaceRecord> TextEngineTest::DejaVu()
{
    TypefaceRecord sans;
    sans.paths = {"fonts/DejaVuSans.ttf", "fonts/DejaVuSans-Bold.ttf", "fonts/DejaVuSans-Oblique.ttf",
                  "fonts/DejaVuSans-BoldOblique.ttf"};
    TypefaceRecord mono;
    mono.paths = {"fonts/DejaVuSansMono.ttf", "", "", ""};
    return {sans, mono};
}

std::vector<TypefaceRecord> TextEngineTest::MonoOnly()
{
    TypefaceRecord mono;
    mono.paths = {"fonts/DejaVuSansMono.ttf", "", "", ""};
    return {mono};
}

std::vector<TextEngineTest::PixelQuad> TextEngineTest::QueuedQuads()
{
    std::vector<PixelQuad> quads;
    const TextQuadBatch& batch = *Engine().GetBatch();
    const glm::vec2 scale = batch.GetScale();
    // Four vertices make one quad, with corner 0 at the top left and corner 3 at the bottom right.
    // Dividing by the batch's scale turns them back into pixels. Quads already flushed are
    // missing: of 3000 glyphs, 952 remain.
    for (int v = 0; v < batch.GetVertexCount(); v += 4)
    {
        const TextQuadBatch::Vertex* corner = batch.GetVertices() + v;
        quads.push_back({corner[0].x / scale.x, corner[0].y / scale.y, corner[3].x / scale.x, corner[3].y / scale.y});
    }
    return quads;
}

std::vector<int32_t> TextEngineTest::CodePoints(const std::vector<GlyphRecord>& glyphs)
{
    std::vector<int32_t> codePoints;
    for (const GlyphRecord& glyph : glyphs)
        codePoints.push_back(glyph.codePoint);
    return codePoints;
}

} // namespace LvTest
