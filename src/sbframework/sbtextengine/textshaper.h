#pragma once
// TextShaper splits a run of code points into groups drawn from one face: for each code
// point it asks the text engine which typeface and variant has the glyph (the current
// typeface first, then every other), and hands back one entry per code point with the face
// and glyph index to rasterise. No reordering or ligatures: one code point, one glyph.
//
// Thread safety: none; the text engine's thread only.

#include <cstdint>
#include <vector>

struct FT_FaceRec_;
class TextEngine;

struct ShapedGlyph
{
    int32_t codePoint = 0;
    uint16_t glyphIndex = 0; // 0 when no face has the glyph (the missing-glyph box)
    uint16_t indexInRun = 0; // position within its group of one face
    FT_FaceRec_* face = nullptr;
    int32_t fontKey = 0; // typeface x 4 + variant
};

class TextShaper
{
public:
    explicit TextShaper(const TextEngine* engine);

    // Entries for codePoints[from, to) with the given variant. The returned list is reused by
    // the next call.
    const std::vector<ShapedGlyph>& Shape(const std::vector<int32_t>& codePoints, int32_t from, int32_t to, bool bold,
                                          bool italic);

private:
    void CloseGroup(int32_t fontKey);

    const TextEngine* m_engine;
    std::vector<int32_t> m_runCodePoints;
    std::vector<uint16_t> m_runGlyphIndices;
    std::vector<ShapedGlyph> m_result;
};
