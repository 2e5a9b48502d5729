/*
 * Turns glyphs into metrics and packed coverage bitmaps in one shared texture. Lookup answers from
 * a map when it can; otherwise it sizes the face, loads the glyph, takes its metrics, renders the
 * fill and, for stroked styles, the border, and passes both to Pack. Pack moves the row cursor,
 * composes the two channels in the staging buffer and uploads them. The map is keyed by extraKey
 * and not by m_dpi, so a caller that changes the resolution must also pass another extraKey, or it
 * gets the records of the old one.
 */
#include "sbframework/sbtextengine/glyphatlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

// Row r of an 8-bit bitmap (rows run top to bottom whatever the sign of the pitch).
const uint8_t* BitmapRow(const FT_Bitmap& bitmap, int row)
{
    // With a negative pitch the bottom row comes first in memory: for 3 rows and a pitch of -4,
    // row 0 starts at byte 8.
    const int pitch = bitmap.pitch;
    if (pitch >= 0)
        return bitmap.buffer + size_t(row) * size_t(pitch);
    return bitmap.buffer + size_t(int(bitmap.rows) - 1 - row) * size_t(-pitch);
}

bool FitsInt8(int value)
{
    return value >= -128 && value <= 127;
}

// Uploads width x rows texels of RG bytes at (x, y) of the bound texture, with byte-aligned
// rows whatever the caller's unpack alignment.
void UploadRG(int x, int y, int width, int rows, const uint8_t* data)
{
    // Rows are width * 2 bytes without padding. Under an alignment of 4, a 5 texel row of 10 bytes
    // would be read as 12 and the glyph would come out slanted.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, rows, GL_RG, GL_UNSIGNED_BYTE, data);
    if (alignment != 1)
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

} // namespace

// The staging buffer holds the largest box Lookup lets through: 255 * 255 * 2 is 130050 bytes, and
// STAGING_BYTES is 131072.
GlyphAtlas::GlyphAtlas(FT_LibraryRec_* library) : m_staging(STAGING_BYTES, 0), m_library(library)
{
    // Without a stroker the atlas still works; stroked styles are then rendered as plain fills.
    if (m_library != nullptr && FT_Stroker_New(m_library, &m_stroker) != 0)
        m_stroker = nullptr;
    m_texture = SB::Texture::Create();
    // With no GL texture the glyphs are still measured and given places; only the uploads are
    // skipped.
    if (m_texture->GetName() == SB::Texture::NO_TEXTURE)
        return;
    m_texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, SIZE, SIZE, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    m_texture->SetSize(SIZE, SIZE);
    // glTexImage2D with a null pointer leaves the texels undefined, so they are zeroed while the
    // texture is still bound.
    ClearTexture();
    m_texture->Unbind();
}

GlyphAtlas::~GlyphAtlas()
{
    // The stroker was allocated through the library, so the atlas must be destroyed before the
    // library is released. The library itself is not freed here.
    if (m_stroker != nullptr)
        FT_Stroker_Done(m_stroker);
}

// REQUIRES: the texture bound.
void GlyphAtlas::ClearTexture()
{
    const std::vector<uint8_t> zeros(size_t(SIZE) * SIZE * 2, 0);
    UploadRG(0, 0, SIZE, SIZE, zeros.data());
}

// Every path stores its record, failures included, so a glyph that could not be loaded is not
// tried again before the next reset. The code point and colour are left at zero for the caller to
// fill in.
GlyphRecord GlyphAtlas::Lookup(const std::vector<TextEngine::FontStyle>& styles, const TextEngine& engine,
                               uint32_t glyphIndex, int32_t fontKey, int32_t styleId, int32_t extraKey)
{
    const GlyphKey key(fontKey, styleId, glyphIndex, extraKey);
    const auto found = m_glyphs.find(key);
    if (found != m_glyphs.end())
        return found->second;

    GlyphRecord record;
    FT_Face face = engine.GetFace(fontKey);
    const TextEngine::FontStyle& style = styleId >= 0 && size_t(styleId) < styles.size()
                                             ? styles[size_t(styleId)]
                                             : engine.ResolveFontStyle(styleId);
    // A missing face or a height of zero or less gives the all-zero record.
    if (face == nullptr || style.height <= 0)
        return m_glyphs[key] = record;
    // Setting a size runs the face's hinting set-up again: only when it changes.
    const glm::ivec3 size(style.height, std::max(m_dpi.x, 0), std::max(m_dpi.y, 0));
    // The remembered size is right only as long as nothing else resizes the face.
    const auto current = m_faceSizes.find(face);
    if (current == m_faceSizes.end() || current->second != size)
    {
        // FreeType takes sizes in 1/64 point, so a height of 12 is passed as 768; a width of 0
        // means the same as the height.
        FT_Set_Char_Size(face, 0, FT_F26Dot6(size.x) * 64, FT_UInt(size.y), FT_UInt(size.z));
        m_faceSizes[face] = size;
    }
    // Embedded bitmaps are refused because the stroker can only work on outlines.
    if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_BITMAP) != 0)
        return m_glyphs[key] = record;

    const FT_GlyphSlot slot = face->glyph;
    // These metrics are in 1/64 pixel: an advance of 640 is 10 pixels. They are filled in before
    // rendering, so a glyph that fails later still has them.
    record.advance = float(slot->advance.x) / 64.0f;
    record.verticalAdvance = float(slot->advance.y) / 64.0f;
    record.lineHeight = float(face->size->metrics.height) / 64.0f;
    record.ascender = float(face->size->metrics.ascender) / 64.0f;
    record.descender = float(face->size->metrics.descender) / 64.0f;

    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(slot, &glyph) != 0)
        return m_glyphs[key] = record;

    FT_Glyph outline = nullptr;
    if (style.stroke > 0 && m_stroker != nullptr)
    {
        // The radius is in 1/64 pixel, so a stroke of 2 becomes 128 and the border reaches 2
        // pixels beyond the glyph's edge.
        FT_Stroker_Set(m_stroker, FT_Fixed(style.stroke) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        // outline starts as an alias of glyph. If stroking fails it is set to null, otherwise the
        // clean-up at the end would release the same glyph twice.
        outline = glyph;
        // The outer border of the glyph; the glyph itself is kept for the fill.
        if (FT_Glyph_StrokeBorder(&outline, m_stroker, 0, 0) != 0)
            outline = nullptr;
        // On success the conversion frees the vector glyph and puts the bitmap in its place; on
        // failure the vector glyph is still owned here and has to be released.
        if (outline != nullptr && outline->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Glyph_To_Bitmap(&outline, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
        {
            FT_Done_Glyph(outline);
            outline = nullptr;
        }
    }
    bool rendered = glyph->format == FT_GLYPH_FORMAT_BITMAP ||
                    FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0;
    const FT_BitmapGlyph fill = rendered ? reinterpret_cast<FT_BitmapGlyph>(glyph) : nullptr;
    const FT_BitmapGlyph border = outline != nullptr ? reinterpret_cast<FT_BitmapGlyph>(outline) : nullptr;
    // Pack copies one byte per texel as coverage, so only 8-bit grey bitmaps may reach it.
    rendered = fill != nullptr && fill->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY &&
               (border == nullptr || border->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY);

    if (rendered)
    {
        const int shadow = std::max(style.shadow, 0);
        const int width = int(fill->bitmap.width);
        const int rows = int(fill->bitmap.rows);
        int finalWidth = width, finalRows = rows;
        // An outlined glyph is placed by its outline's box, so the centred fill lands where
        // the unoutlined glyph would.
        int left = fill->left, top = fill->top;
        if (border != nullptr)
        {
            finalWidth = int(border->bitmap.width);
            finalRows = int(border->bitmap.rows);
            left = border->left;
            top = border->top;
        }
        else if (shadow > 0)
        {
            // The stored box grows by half the shadow in width and by all of it in height: a 10 x
            // 12 glyph with shadow 3 is stored as 11 x 15.
            finalWidth = width + shadow / 2;
            finalRows = rows + shadow;
        }
        // The room the box takes in its row: never less than the stored box.
        const int fitWidth = std::max(width + shadow, finalWidth);
        const int fitRows = std::max(rows + shadow, finalRows);
        // A box beyond the record's 8-bit fields keeps its metrics but is not packed.
        if (fitWidth <= MAX_BOX && fitRows <= MAX_BOX && FitsInt8(left) && FitsInt8(top))
        {
            record.left = int8_t(left);
            record.top = int8_t(top);
            record.width = uint8_t(finalWidth);
            record.rows = uint8_t(finalRows);
            if (border != nullptr)
            {
                record.outlineWidth = uint8_t(finalWidth);
                record.outlineRows = uint8_t(finalRows);
            }
            // Pack may empty m_glyphs when the atlas is full, so the record is put into the map
            // only after it returns.
            Pack(record, fill->bitmap, border != nullptr ? &border->bitmap : nullptr, fitWidth, fitRows);
        }
    }
    if (outline != nullptr)
        FT_Done_Glyph(outline);
    FT_Done_Glyph(glyph);
    return m_glyphs[key] = record;
}

void GlyphAtlas::Pack(GlyphRecord& record, const FT_Bitmap_& fill, const FT_Bitmap_* outline, int fitWidth,
                      int fitRows)
{
    // A pen at 900 and a box needing 130 would end at 1030, beyond 1024, so the box opens a new
    // row.
    if (m_penX + fitWidth > SIZE)
    {
        m_penX = GAP;
        m_rowTop = uint16_t(m_rowBottom + GAP);
    }
    // The tallest box decides where the next row starts: a top of 3 and 20 rows give a bottom of
    // 23, and the next row begins at 26.
    m_rowBottom = uint16_t(std::max(int(m_rowBottom), m_rowTop + fitRows));
    if (m_rowBottom > SIZE)
    {
        // Full: start over. Holders of older records notice through the reset count.
        m_glyphs.clear();
        m_penX = GAP;
        m_rowTop = GAP;
        // A box needs at most 255 rows, so it fits in the emptied atlas and no second check is
        // needed.
        m_rowBottom = uint16_t(GAP + fitRows);
        ++m_resetCount;
        if (m_texture->GetName() != SB::Texture::NO_TEXTURE)
        {
            m_texture->Bind(0);
            ClearTexture();
            m_texture->Unbind();
        }
    }
    record.atlasX = m_penX;
    record.atlasY = m_rowTop;

    const int width = record.width;
    const int rows = record.rows;
    // The buffer is reused, so the part this box covers is zeroed first; texels that no bitmap
    // reaches must not show the previous glyph.
    std::fill(m_staging.begin(), m_staging.begin() + size_t(width) * size_t(rows) * 2, uint8_t(0));
    const int fillWidth = std::min(int(fill.width), width);
    const int fillRows = std::min(int(fill.rows), rows);
    if (outline != nullptr)
    {
        for (int y = 0; y < rows && y < int(outline->rows); ++y)
        {
            const uint8_t* source = BitmapRow(*outline, y);
            for (int x = 0; x < width && x < int(outline->width); ++x)
                m_staging[(size_t(y) * size_t(width) + size_t(x)) * 2] = source[x];
        }
        // Centres the fill in the outline's box: widths 14 and 10 give an offset of 2, while 15
        // and 10 give 2.5, rounded to 3. A fill larger than the box gets a negative offset, and
        // the tests below clip it.
        const int offsetX = int(std::lround((width - int(fill.width)) / 2.0));
        const int offsetY = int(std::lround((rows - int(fill.rows)) / 2.0));
        for (int y = 0; y < int(fill.rows); ++y)
        {
            const int targetY = y + offsetY;
            if (targetY < 0 || targetY >= rows)
                continue;
            const uint8_t* source = BitmapRow(fill, y);
            for (int x = 0; x < int(fill.width); ++x)
            {
                const int targetX = x + offsetX;
                if (targetX >= 0 && targetX < width)
                    m_staging[(size_t(targetY) * size_t(width) + size_t(targetX)) * 2 + 1] = source[x];
            }
        }
    }
    else
    {
        // The fill sits in the top left corner of the box, and the columns and rows added for a
        // shadow stay zero.
        for (int y = 0; y < fillRows; ++y)
        {
            const uint8_t* source = BitmapRow(fill, y);
            for (int x = 0; x < fillWidth; ++x)
            {
                const size_t texel = (size_t(y) * size_t(width) + size_t(x)) * 2;
                m_staging[texel] = source[x];
                m_staging[texel + 1] = source[x];
            }
        }
    }

    // A box without width or rows has nothing to upload, but the pen still moves on by GAP.
    if (width > 0 && rows > 0 && m_texture->GetName() != SB::Texture::NO_TEXTURE)
    {
        m_texture->Bind(0);
        UploadRG(record.atlasX, record.atlasY, width, rows, m_staging.data());
        m_texture->Unbind();
    }
    // The pen can end as far as 1027, which the width test of the next call turns into a new row.
    m_penX = uint16_t(m_penX + width + GAP);
}
