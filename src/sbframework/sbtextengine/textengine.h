#pragma once
// TextEngine draws every flat text of the engine (panel labels, head-up display, menus,
// label textures): it owns the typefaces (FreeType faces, read through the file system's
// stdio shim, so font paths are resource paths), the named font styles, the glyph atlas and
// the markup pipeline, and a batch of glyph quads filled by DrawText and drawn in one call by
// Flush. It also measures texts and wraps them to a width, inserting the "<n>" tag.
//
// Units: callers give positions and style heights in typographic points; pixels = points /
// 72 x DPI (SetDPI). Positions are measured from the top-left corner of the target, y down.
// Texts are UTF-8 and may carry markup: <b>...</b>, <i>...</i>, <c#rrggbbaa>...</c>, <n>.
//
// Robustness: invalid UTF-8 never throws: each invalid sequence is shown as U+FFFD (and the
// text is logged once). Without typefaces, without a program or before Init nothing is
// drawn and every glyph measures 0; an unknown style id reads as style 0 (a default style
// when none is registered). A text longer than the batch is drawn in several flushes.
//
// Lifecycle: Init (again on every reload of the font description: the previous faces are
// closed first), AddFontStyle for each style, SetProgram; per target: SetViewportSize,
// SetDPI, DrawText..., Flush; Shutdown at the end of the context.
//
// Thread safety: none. Every operation runs on the thread that owns the OpenGL context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbtextengine/typefacerecord.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace SB
{
class Shader;
}

class GlyphAtlas;
class TextPipeline;
class TextQuadBatch;
class TextShaper;

class TextEngine
{
public:
    struct FontStyle
    {
        std::string name;
        int32_t height = 0; // points
        int32_t stroke = 0; // outline radius in pixels; 0 without an outline
        int32_t shadow = 0; // extra texels reserved around the glyph
    };

    // DrawText's alignment flags (other bits are ignored).
    enum Alignment : int32_t
    {
        ALIGN_VERTICAL_SHIFT = 0x1,  // moves the text by (total height - extent)
        ALIGN_VERTICAL_CENTRE = 0x4, // moves the text by (total height - extent / 2)
        ALIGN_RIGHT = 0x10,          // the position is the right end of the widest line
        ALIGN_CENTRE = 0x20,         // the widest line is centred on the position
    };

    // Where a code point's glyph lives: font key = typeface x 4 + variant (0 regular, 1 bold,
    // 2 italic, 3 bold italic) and the glyph index in that face (0: the missing glyph).
    struct GlyphLocation
    {
        int32_t fontKey = 0;
        uint32_t glyphIndex = 0;
    };

    // The one engine, created on first use and never destroyed (call Shutdown while the
    // context lives).
    static TextEngine& GetInstance();

    // Opens the typefaces (a file that cannot be opened leaves its variant null) and builds
    // an empty style list, the atlas, the pipeline and the batch. A second call first closes
    // every face and drops the styles, atlas and cached layouts of the first.
    // REQUIRES: a current context with the entry points loaded (the atlas is a texture).
    void Init(const std::vector<TypefaceRecord>& typefaces);
    // Destroys the batch, the pipeline, the atlas, the styles, the shaper and the faces.
    // REQUIRES: the context that was current at Init.
    void Shutdown();
    bool IsInitialised() const { return m_atlas != nullptr; }

    // The text program ("textShader.vs/.fs"), not owned; null draws nothing.
    void SetProgram(SB::Shader* program) { m_program = program; }
    SB::Shader* GetProgram() const { return m_program; }

    // Appends a style; its id is its index. A name given twice is appended twice (lookups
    // find the first).
    int32_t AddFontStyle(const std::string& name, int32_t height, int32_t stroke, int32_t shadow);
    // The id of the first style with that name; 0 when none has it.
    int32_t GetFontStyle(const std::string& name) const;
    const std::vector<FontStyle>& GetFontStyles() const { return m_fontStyles; }
    // The style an id reads as: the registered one, else style 0, else a default style.
    const FontStyle& ResolveFontStyle(int32_t styleId) const;
    int32_t ResolveFontStyleId(int32_t styleId) const;

    // Pixels per inch of the target; also the atlas's rasterising resolution.
    void SetDPI(int32_t x, int32_t y);
    glm::ivec2 GetDPI() const { return m_dpi; }
    // The size in pixels of the target DrawText positions are relative to.
    void SetViewportSize(int32_t width, int32_t height);
    glm::ivec2 GetViewportSize() const;

    // Queues the quads of a text. colour: red, green, blue, alpha 0 to 255 (markup may
    // change it per span). position: points from the top-left corner to the pen position of
    // the first line. flags: Alignment bits. convert: the text is in the current multibyte
    // code page (UTF-8 on this platform, so valid text is unchanged).
    void DrawText(const std::string& text, const glm::ivec4& colour, int32_t styleId, const glm::vec2& position,
                  int32_t flags, bool convert);
    // Draws every queued quad with the text program and empties the batch.
    void Flush();
    // (width, height) in pixels: the widest line + 4, made odd; the summed line heights plus
    // the largest glyph extent. extent, when given, receives that largest extent.
    glm::ivec2 MeasureText(const std::string& text, const glm::ivec4& colour, int32_t styleId,
                           float* extent = nullptr);
    // MeasureText's width of a text whose widest line is `widest` pixels: truncated, plus 4,
    // plus 1 more when the truncated width is even (so the width is always odd).
    static int32_t MeasuredWidth(float widest);
    // The text broken into lines no wider than maxWidth pixels (by MeasureText's width
    // rule), joined by "<n>"; a word wider than a line is hyphenated. Empty (and an error
    // logged) when maxWidth cannot hold one character and a hyphen.
    std::string GetWordWrappedString(const std::string& text, int32_t maxWidth, int32_t styleId);

    // The face search of the pipeline: the current typeface first, then every other.
    GlyphLocation FindGlyph(int32_t codePoint, bool bold, bool italic) const;
    // The face of a font key, with the variant fallback; null when there is none.
    FT_FaceRec_* GetFace(int32_t fontKey) const;
    int32_t GetTypefaceCount() const { return int32_t(m_fonts.size()); }
    // Whether any typeface has at least one open face.
    bool HasFaces() const;

    // The parts, for the label cache, benchmarks and tests; null before Init.
    GlyphAtlas* GetAtlas() const { return m_atlas.get(); }
    TextPipeline* GetPipeline() const { return m_pipeline.get(); }
    TextQuadBatch* GetBatch() const { return m_batch.get(); }

    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

private:
    TextEngine();
    ~TextEngine();

    struct Typeface;

    void CloseFaces();
    // The face slot a variant reads as: itself if open, else the first open of 0..3, else 0.
    static int32_t PresentVariant(const Typeface& typeface, int32_t variant);

    std::vector<std::unique_ptr<Typeface>> m_fonts;
    int32_t m_currentFont = 0;
    FT_LibraryRec_* m_library = nullptr;
    std::unique_ptr<TextShaper> m_shaper;
    std::vector<FontStyle> m_fontStyles;
    std::unique_ptr<GlyphAtlas> m_atlas;
    std::unique_ptr<TextPipeline> m_pipeline;
    std::unique_ptr<TextQuadBatch> m_batch;
    glm::ivec2 m_dpi{0, 0};
    SB::Shader* m_program = nullptr;
};
