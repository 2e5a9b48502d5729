#pragma once
// GlyphAtlas rasterises glyphs with FreeType and packs them into one 1024 x 1024 texture of
// two 8-bit channels (RG8): the first byte of a texel is the outline coverage, the second the
// fill coverage (equal without an outline). Glyphs are packed in rows, left to right, 3
// texels apart; when the atlas is full it is cleared and packing starts again at (3, 3)
// (GetResetCount counts the resets, so holders of old atlas positions can notice).
//
// A glyph is rasterised once per (font key, style, glyph index, resolution) until the next
// reset. A glyph whose box does not fit the record's 8-bit sizes (wider or taller than 255
// texels, or with its origin more than 127 pixels away) keeps its metrics but gets no
// bitmap; nothing is ever written outside the staging buffer or the texture.
//
// Thread safety: none; the text engine's thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/textengine.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct FT_StrokerRec_;
struct FT_Bitmap_;

namespace SB
{
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class GlyphAtlas
{
public:
    static constexpr int SIZE = 1024;
    static constexpr int GAP = 3;
    static constexpr int STAGING_BYTES = 128 * 1024;
    static constexpr int MAX_BOX = 255;

    // Creates the texture (cleared to zero) when the GL entry points are loaded.
    explicit GlyphAtlas(FT_LibraryRec_* library);
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // The record of a glyph at a style's size, rasterised and packed on first use. A face
    // that is missing or cannot load the glyph gives a zero record (cached too).
    GlyphRecord Lookup(const std::vector<TextEngine::FontStyle>& styles, const TextEngine& engine,
                       uint32_t glyphIndex, int32_t fontKey, int32_t styleId, int32_t extraKey);

    // The resolution handed to FreeType; 72 x 72 until set.
    void SetDPI(int32_t x, int32_t y) { m_dpi = glm::ivec2(x, y); }
    glm::ivec2 GetSize() const { return glm::ivec2(SIZE, SIZE); }
    const SB::TexturePtr& GetTexture() const { return m_texture; }

    uint32_t GetResetCount() const { return m_resetCount; }
    size_t GetGlyphCount() const { return m_glyphs.size(); }
    // The packing cursor: next free x in the current row, its top, the lowest used row.
    int GetPenX() const { return m_penX; }
    int GetRowTop() const { return m_rowTop; }
    int GetRowBottom() const { return m_rowBottom; }

private:
    // Places a box in the atlas (taking fitWidth x fitRows of its row), composes the bitmaps
    // into staging and uploads them. outline may be null. The record's sizes are final and
    // at most MAX_BOX.
    void Pack(GlyphRecord& record, const FT_Bitmap_& fill, const FT_Bitmap_* outline, int fitWidth, int fitRows);
    void ClearTexture();

    // Glyphs by their full identity (font key, style, glyph index, DPI byte key), so that
    // different glyphs never share a slot.
    using GlyphKey = std::tuple<int32_t, int32_t, uint32_t, int32_t>;
    std::map<GlyphKey, GlyphRecord> m_glyphs;
    SB::TexturePtr m_texture;
    uint16_t m_penX = GAP;
    uint16_t m_rowTop = GAP;
    uint16_t m_rowBottom = GAP;
    std::vector<uint8_t> m_staging;
    glm::ivec2 m_dpi{72, 72};
    FT_LibraryRec_* m_library = nullptr;
    FT_StrokerRec_* m_stroker = nullptr;
    // The character size each face was last set to (height, DPI x, DPI y).
    std::map<FT_FaceRec_*, glm::ivec3> m_faceSizes;
    uint32_t m_resetCount = 0;
};
