#pragma once
// The text engine on a real GL context with the DejaVu typefaces out of the resource archive,
// three styles (plain, outlined, shadowed) and the text program; DPI 72, so points are pixels.
// A 512 x 256 target is bound (the context has no default framebuffer to draw into).

#include <memory>
#include <string>
#include <vector>

#include "glcontext.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/textengine.h"

namespace LvTest
{

class TextEngineTest : public GLTest
{
protected:
    static constexpr int PLAIN = 0;    // 20 pt
    static constexpr int OUTLINED = 1; // 20 pt, stroke 2
    static constexpr int SHADOWED = 2; // 20 pt, shadow 4

    void SetUp() override;
    void TearDown() override;

    // Typeface 0 DejaVu Sans (four variants), typeface 1 DejaVu Sans Mono (regular only).
    static std::vector<TypefaceRecord> DejaVu();
    static std::vector<TypefaceRecord> MonoOnly();
    // Code points of a glyph list.
    static std::vector<int32_t> CodePoints(const std::vector<GlyphRecord>& glyphs);

    TextEngine& Engine() { return TextEngine::GetInstance(); }

    // A queued quad back in pixels of the viewport (y down), alignment shifts included.
    struct PixelQuad
    {
        float left, top, right, bottom;
    };
    std::vector<PixelQuad> QueuedQuads();

    std::unique_ptr<SB::FBO> m_target;
};

} // namespace LvTest
