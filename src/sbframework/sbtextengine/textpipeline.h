#pragma once
// TextPipeline turns a text into its glyph list: it decodes the UTF-8 (each invalid sequence
// becomes U+FFFD, logged once per text), parses the inline markup (<b>, <i>, <c#rrggbbaa>,
// their closing tags, <n>), shapes each run through the TextShaper and looks every glyph up
// in the GlyphAtlas. Lists are cached by an XXH32 key of (colour, text, style, variant, DPI
// byte); a hit is only served when the stored inputs are equal, so colliding keys never
// share a list.
//
// Markup errors are logged ("Expected %c, recieved %c", "Expected %s, recieved %c") and
// parsing goes on. When the atlas has been reset since a list was built, every cached list
// is dropped (their atlas positions are stale); a text during whose layout the atlas reset
// is laid out again.
//
// A returned reference stays valid until the next Process call or the pipeline's end.
//
// Thread safety: none; the text engine's thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "sbframework/sbtextengine/glyphrecord.h"
#include "sbframework/sbtextengine/textengine.h"

class GlyphAtlas;
class TextShaper;

class TextPipeline
{
public:
    TextPipeline(TextShaper* shaper, GlyphAtlas* atlas, TextEngine* engine,
                 const std::vector<TextEngine::FontStyle>* styles);
    ~TextPipeline();

    const std::vector<GlyphRecord>& Process(const std::string& text, const glm::ivec4& colour, int32_t styleId,
                                            int32_t dpiX, bool convert, bool bold, bool italic);

    // The cache key of a text (exposed so that tests can build colliding inputs).
    static uint32_t Key(const std::string& text, const glm::ivec4& colour, int32_t styleId, int32_t dpiX, bool bold,
                        bool italic);
    // Cached lists in total.
    size_t GetCacheSize() const;
    // Lists stored under one key.
    size_t GetCacheEntries(uint32_t key) const;

private:
    struct Entry;

    void Layout(const std::string& utf8, const glm::ivec4& colour, bool bold, bool italic);
    void ParseContent();
    bool ParseRun();
    bool ParseTag();
    void Expect(int32_t c);
    void ExpectText(const char* text);
    int32_t At(int32_t position) const;

    TextShaper* m_shaper;
    GlyphAtlas* m_atlas;
    TextEngine* m_engine;
    const std::vector<TextEngine::FontStyle>* m_styles;
    int32_t m_position = 0;
    int32_t m_codePointCount = 0;
    std::vector<int32_t> m_codePoints;
    std::vector<GlyphRecord> m_output;
    std::map<uint32_t, std::vector<std::unique_ptr<Entry>>> m_cache;
    bool m_bold = false;
    bool m_italic = false;
    int32_t m_styleId = 0;
    glm::ivec4 m_color{0, 0, 0, 0};
    int32_t m_extraKey = 0;
    uint32_t m_atlasResets = 0;
};
