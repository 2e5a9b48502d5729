#pragma once
// One laid-out glyph of a text: what the text pipeline hands to the text engine for drawing
// and measuring. Metrics are pixels at the resolution the glyph was rasterised with; the
// bitmap box is the glyph's place in the glyph atlas. A line break (the "<n>" tag) is a
// record with code point 10 and every other field 0.
//
// Thread safety: a plain value.

#include <cstdint>

struct GlyphRecord
{
    int32_t codePoint = 0;
    float advance = 0.0f;         // horizontal pen advance
    float verticalAdvance = 0.0f; // vertical pen advance
    float lineHeight = 0.0f;      // of the face at the style's size
    float ascender = 0.0f;
    float descender = 0.0f; // negative below the baseline
    uint16_t atlasX = 0;    // top-left texel of the bitmap box in the atlas
    uint16_t atlasY = 0;
    int8_t left = 0;   // bitmap box left of the pen position
    int8_t top = 0;    // bitmap box top above the baseline (upwards)
    uint8_t width = 0; // bitmap box in texels (the outline's box for outlined styles)
    uint8_t rows = 0;
    uint8_t outlineWidth = 0; // outline bitmap size; 0 without an outline
    uint8_t outlineRows = 0;
    uint8_t color[4] = {0, 0, 0, 0}; // red, green, blue, alpha
};
