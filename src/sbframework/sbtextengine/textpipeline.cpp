/*
 * Turns marked-up UTF-8 text into lists of glyph records and caches them. On a cache miss Process
 * repairs the text and calls Layout, which decodes it to code points and starts ParseContent. That
 * alternates ParseRun, which shapes plain text and looks its glyphs up in the atlas, with
 * ParseTag, which calls ParseContent again for what a bold, italic or colour tag encloses. They
 * share m_position, the current style members and m_output, so one layout must finish before the
 * next begins.
 */
#include "sbframework/sbtextengine/textpipeline.h"

#include <cstdlib>
#include <iterator>

#include <utf8.h>
#include <xxhash.h>

#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/glyphatlas.h"
#include "sbframework/sbtextengine/textshaper.h"

// One cached glyph list with the inputs it was built from: a key hit is only served when
// they are equal.
struct TextPipeline::Entry
{
    // Kept as the caller passed it, before invalid sequences are replaced, so that the same call
    // matches again.
    std::string text;
    glm::ivec4 colour;
    int32_t styleId;
    int32_t extraKey;
    bool bold;
    bool italic;
    // Process returns a reference to this list. The cache holds entries by pointer, so a growing
    // bucket does not move it, but clearing the cache destroys it.
    std::vector<GlyphRecord> glyphs;
};

TextPipeline::TextPipeline(TextShaper* shaper, GlyphAtlas* atlas, TextEngine* engine,
                           const std::vector<TextEngine::FontStyle>* styles)
    : m_shaper(shaper), m_atlas(atlas), m_engine(engine), m_styles(styles),
      m_atlasResets(atlas != nullptr ? atlas->GetResetCount() : 0)
{
}

TextPipeline::~TextPipeline() = default;

namespace
{

// Folds the DPI into 0 to 255, negative values included, and repeats that byte: 96 gives 96 * 257
// = 24672, or 0x6060.
int32_t ExtraKey(int32_t dpiX)
{
    return ((dpiX % 256 + 256) % 256) * 257;
}

} // namespace

// The seed packs style and flags: style 3 in bold gives 3 * 4 + 2 = 14. Different inputs can share
// a key, so it only selects a bucket.
uint32_t TextPipeline::Key(const std::string& text, const glm::ivec4& colour, int32_t styleId, int32_t dpiX, bool bold,
                           bool italic)
{
    const int32_t channels[4] = {colour.r, colour.g, colour.b, colour.a};
    const uint32_t seed = uint32_t(styleId * 4 + int32_t(bold) * 2 + int32_t(italic));
    return XXH32(channels, sizeof(channels), 0) ^ XXH32(text.data(), text.size(), seed) ^ uint32_t(ExtraKey(dpiX));
}

size_t TextPipeline::GetCacheSize() const
{
    size_t count = 0;
    for (const auto& bucket : m_cache)
        count += bucket.second.size();
    return count;
}

size_t TextPipeline::GetCacheEntries(uint32_t key) const
{
    const auto found = m_cache.find(key);
    return found != m_cache.end() ? found->second.size() : 0;
}

const std::vector<GlyphRecord>& TextPipeline::Process(const std::string& text, const glm::ivec4& colour,
                                                      int32_t styleId, int32_t dpiX, bool convert, bool bold,
                                                      bool italic)
{
    // Lists built before an atlas reset point at texels that now hold other glyphs.
    if (m_atlas->GetResetCount() != m_atlasResets)
    {
        m_cache.clear();
        m_atlasResets = m_atlas->GetResetCount();
    }
    // Resolved before hashing, so an unknown id shares its entry with style 0.
    styleId = m_engine->ResolveFontStyleId(styleId);
    m_extraKey = ExtraKey(dpiX);
    const uint32_t key = Key(text, colour, styleId, dpiX, bold, italic);
    for (const std::unique_ptr<Entry>& entry : m_cache[key])
        if (entry->text == text && entry->colour == colour && entry->styleId == styleId &&
            entry->extraKey == m_extraKey && entry->bold == bold && entry->italic == italic)
            return entry->glyphs;

    // The current multibyte code page is UTF-8 here: converting leaves valid text as it is,
    // so both forms take the same path. Invalid sequences (from peers' or files' names) are
    // shown, not thrown.
    (void)convert;
    std::string utf8;
    if (utf8::is_valid(text.begin(), text.end()))
        utf8 = text;
    else
    {
        utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(utf8));
        Print(LOG_WARNING, "Invalid UTF-8 in a text: each invalid sequence is shown as U+FFFD");
    }

    m_styleId = styleId;
    Layout(utf8, colour, bold, italic);
    if (m_atlas->GetResetCount() != m_atlasResets)
    {
        // The atlas filled up while this text was laid out: its first glyphs are gone.
        m_cache.clear();
        m_atlasResets = m_atlas->GetResetCount();
        Layout(utf8, colour, bold, italic);
    }

    auto entry = std::make_unique<Entry>(Entry{text, colour, styleId, m_extraKey, bold, italic, std::move(m_output)});
    // A moved-from vector has no guaranteed content, so a new one takes its place.
    m_output = std::vector<GlyphRecord>();
    // Looked up again, because the cache may have been cleared since the first lookup.
    std::vector<std::unique_ptr<Entry>>& bucket = m_cache[key];
    bucket.push_back(std::move(entry));
    return bucket.back()->glyphs;
}

void TextPipeline::Layout(const std::string& utf8, const glm::ivec4& colour, bool bold, bool italic)
{
    m_codePoints.clear();
    m_output.clear();
    m_bold = bold;
    m_italic = italic;
    m_color = colour;
    m_position = 0;
    try
    {
        utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(m_codePoints));
    }
    catch (const utf8::exception&)
    {
        // Unreachable for text that passed the replacement; keep what was decoded.
    }
    m_codePointCount = int32_t(m_codePoints.size());
    // This 0 stops the scan in ParseRun without a length test; a zero inside the text ends the
    // parse the same way.
    m_codePoints.push_back(0);
    ParseContent();
}

int32_t TextPipeline::At(int32_t position) const
{
    return position >= 0 && position < int32_t(m_codePoints.size()) ? m_codePoints[size_t(position)] : 0;
}

void TextPipeline::ParseContent()
{
    while (ParseRun() || ParseTag())
    {
    }
}

// Hands the whole stretch up to the next '<' to the shaper in one call, as the range from start to
// m_position. An empty stretch returns false, which lets ParseContent try a tag.
bool TextPipeline::ParseRun()
{
    const int32_t start = m_position;
    while (At(m_position) != '<' && At(m_position) != 0)
        ++m_position;
    if (m_position == start)
        return false;
    const uint8_t colour[4] = {uint8_t(m_color.r), uint8_t(m_color.g), uint8_t(m_color.b), uint8_t(m_color.a)};
    for (const ShapedGlyph& shaped : m_shaper->Shape(m_codePoints, start, m_position, m_bold, m_italic))
    {
        GlyphRecord record =
            m_atlas->Lookup(*m_styles, *m_engine, shaped.glyphIndex, shaped.fontKey, m_styleId, m_extraKey);
        record.codePoint = shaped.codePoint;
        for (int channel = 0; channel < 4; ++channel)
            record.color[channel] = colour[channel];
        m_output.push_back(record);
    }
    return true;
}

bool TextPipeline::ParseTag()
{
    if (At(m_position) != '<')
        return false;
    switch (At(m_position + 1))
    {
    case 'b':
    case 'i':
    {
        const bool isBold = At(m_position + 1) == 'b';
        m_position += 2;
        Expect('>');
        bool& flag = isBold ? m_bold : m_italic;
        // Restoring the old value instead of false keeps text bold after an inner bold tag closes
        // within an outer one.
        const bool saved = flag;
        flag = true;
        ParseContent();
        flag = saved;
        ExpectText(isBold ? "</b>" : "</i>");
        return true;
    }
    case 'c':
    {
        m_position += 2;
        Expect('#');
        int32_t channels[4] = {0, 0, 0, 0};
        for (int32_t& channel : channels)
        {
            char pair[3] = {0, 0, 0};
            for (int digit = 0; digit < 2; ++digit)
            {
                pair[digit] = char(At(m_position) & 0xFF);
                if (At(m_position) != 0)
                    ++m_position;
            }
            // Each channel takes two characters: "80" gives 128, and a pair without hexadecimal
            // digits gives 0. A colour tag must therefore spell out all eight.
            channel = int32_t(std::strtol(pair, nullptr, 16));
        }
        Expect('>');
        const glm::ivec4 saved = m_color;
        m_color = glm::ivec4(channels[0], channels[1], channels[2], channels[3]);
        ParseContent();
        m_color = saved;
        ExpectText("</c>");
        return true;
    }
    case 'n':
    {
        m_position += 2;
        Expect('>');
        // Code point 10 is what the engine's drawing and measuring loops take as the end of a
        // line; the other fields keep their defaults.
        GlyphRecord lineBreak;
        lineBreak.codePoint = 10;
        m_output.push_back(lineBreak);
        return true;
    }
    case '/':
        // A closing tag ends the enclosing content, which then expects it.
        return false;
    default:
        // Not a tag: the '<' is dropped and what follows is read as content.
        ++m_position;
        // Reports progress, so ParseContent goes on: "a < b" loses only the '<'.
        return true;
    }
}

// A mismatch is logged but leaves the position alone, so parsing goes on from the unexpected
// character.
void TextPipeline::Expect(int32_t c)
{
    if (At(m_position) == c)
    {
        ++m_position;
        return;
    }
    Print(LOG_ERROR, "Expected %c, recieved %c", int(c), int(At(m_position)));
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
}

// Characters matched before a mismatch stay consumed: when bold text meets an italic closing tag,
// '<' and '/' are taken and "i>" is then laid out as text.
void TextPipeline::ExpectText(const char* text)
{
    for (const char* c = text; *c != 0; ++c)
    {
        if (At(m_position) != int32_t(static_cast<unsigned char>(*c)))
        {
            Print(LOG_ERROR, "Expected %s, recieved %c", c, int(At(m_position)));
            PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
            return;
        }
        ++m_position;
    }
}
