/*
 * Shape gathers consecutive code points that resolve to the same font key, and CloseGroup turns
 * each such group into result entries, fetching the face once per group.
 */
#include "sbframework/sbtextengine/textshaper.h"

#include <algorithm>

#include "sbframework/sbtextengine/textengine.h"

TextShaper::TextShaper(const TextEngine* engine) : m_engine(engine) {}

const std::vector<ShapedGlyph>& TextShaper::Shape(const std::vector<int32_t>& codePoints, int32_t from, int32_t to,
                                                  bool bold, bool italic)
{
    m_result.clear();
    m_runCodePoints.clear();
    m_runGlyphIndices.clear();
    // Out-of-range bounds are clamped; an empty or reversed range yields an empty list.
    from = std::max<int32_t>(from, 0);
    to = std::min<int32_t>(to, int32_t(codePoints.size()));
    int32_t groupKey = -1;
    for (int32_t i = from; i < to; ++i)
    {
        const TextEngine::GlyphLocation location = m_engine->FindGlyph(codePoints[size_t(i)], bold, italic);
        // The group must close before this code point is stored, or it would get the previous
        // face. Font keys 4, 4, 8 give indexInRun 0, 1, 0.
        if (groupKey >= 0 && location.fontKey != groupKey)
            CloseGroup(groupKey);
        groupKey = location.fontKey;
        m_runCodePoints.push_back(codePoints[size_t(i)]);
        m_runGlyphIndices.push_back(uint16_t(location.glyphIndex));
    }
    // The loop closes a group only on a key change, so the last one is still pending.
    if (groupKey >= 0)
        CloseGroup(groupKey);
    return m_result;
}

void TextShaper::CloseGroup(int32_t fontKey)
{
    FT_FaceRec_* face = m_engine->GetFace(fontKey);
    for (size_t i = 0; i < m_runCodePoints.size(); ++i)
        m_result.push_back(ShapedGlyph{m_runCodePoints[i], m_runGlyphIndices[i], uint16_t(i), face, fontKey});
    m_runCodePoints.clear();
    m_runGlyphIndices.clear();
}
