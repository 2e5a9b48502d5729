/*
 * Opens font files as FreeType faces, places glyphs as textured quads, and measures and wraps
 * text. Drawing, measuring and wrapping all take their glyph lists from TextPipeline::Process.
 * DrawText turns a list into quads in m_batch, and Flush hands the batch to OpenGL and empties it;
 * DrawText calls Flush itself when the batch is full. Init has to run before styles are added,
 * because it drops earlier ones, whereas the DPI and the program survive it.
 */
#include "sbframework/sbtextengine/textengine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "sbframework/framestats.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbtextengine/glyphatlas.h"
#include "sbframework/sbtextengine/markup.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtextengine/textquadbatch.h"
#include "sbframework/sbtextengine/textshaper.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

// Faces are opened through the file system's stdio shim, so that font paths are resource
// paths and the files may live inside the resource archive. The position is remembered, so
// that FreeType's mostly sequential reads cost no seek each.
struct FontFile
{
    std::FILE* file = nullptr;
    unsigned long position = 0;
};

// FreeType's read callback has two contracts. For a count of 0 it only seeks and a nonzero result
// means failure; otherwise the result is the number of bytes read and 0 means failure. The error
// returns therefore depend on count.
unsigned long ReadFontStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    FontFile* font = static_cast<FontFile*>(stream->descriptor.pointer);
    if (font == nullptr || font->file == nullptr || offset > stream->size)
        return count == 0 ? 1 : 0;
    if (offset != font->position)
    {
        if (SB::FileSystem::StdioSeek(font->file, int32_t(offset), 0) != 0)
            return count == 0 ? 1 : 0;
        font->position = offset;
    }
    if (count == 0)
        return 0; // a pure seek succeeded
    const size_t read = SB::FileSystem::StdioRead(buffer, 1, count, font->file);
    // Advances by what was really read, so that after a short read the next call compares against
    // the true position.
    font->position += read;
    return static_cast<unsigned long>(read);
}

// FreeType calls this when the face is closed or fails to open, so the FontFile allocated in Init
// is released here and needs no other owner.
void CloseFontStream(FT_Stream stream)
{
    FontFile* font = static_cast<FontFile*>(stream->descriptor.pointer);
    if (font != nullptr && font->file != nullptr)
        SB::FileSystem::StdioClose(font->file);
    delete font;
    stream->descriptor.pointer = nullptr;
}

// The style an id outside the registered list reads as when there is none at all.
const TextEngine::FontStyle& DefaultFontStyle()
{
    static const TextEngine::FontStyle style{"", 16, 0, 0};
    return style;
}

} // namespace

struct TextEngine::Typeface
{
    FT_Face faces[4] = {nullptr, nullptr, nullptr, nullptr};
    // The stream records FreeType reads the faces through; they must outlive the faces.
    std::unique_ptr<FT_StreamRec> streams[4];
};

// Never destroyed: at process exit the GL context is gone and the file system's stdio table
// (built after the engine, so destroyed before it) may be too, so an engine that was not
// shut down is left to the operating system, its memory still reachable.
TextEngine& TextEngine::GetInstance()
{
    static TextEngine* const engine = new TextEngine();
    return *engine;
}

TextEngine::TextEngine() = default;

TextEngine::~TextEngine()
{
    Shutdown();
}

// Faces go before the library they belong to. The Typeface objects are cleared only after the
// loop, because FT_Done_Face still uses their stream records to call CloseFontStream.
void TextEngine::CloseFaces()
{
    for (std::unique_ptr<Typeface>& typeface : m_fonts)
        for (int variant = 0; variant < 4; ++variant)
            if (typeface->faces[variant] != nullptr)
                FT_Done_Face(typeface->faces[variant]); // closes the stream too
    m_fonts.clear();
    if (m_library != nullptr)
        FT_Done_FreeType(m_library);
    m_library = nullptr;
}

void TextEngine::Init(const std::vector<TypefaceRecord>& typefaces)
{
    // A reload replaces everything of the previous description: its faces and their files
    // would otherwise stay open for the rest of the run. The target's size stays.
    const glm::ivec2 viewport = GetViewportSize();
    // The viewport had to be read first: it is stored in the batch, which this call destroys.
    Shutdown();

    if (FT_Init_FreeType(&m_library) != 0)
    {
        Print(LOG_ERROR, "TextEngine::Init: the font library could not be initialised");
        m_library = nullptr;
    }
    m_currentFont = 0;
    for (const TypefaceRecord& record : typefaces)
    {
        auto typeface = std::make_unique<Typeface>();
        // With a null library nothing is opened, but each record still adds an empty Typeface, so
        // typeface numbers keep matching the records.
        for (int variant = 0; variant < 4 && m_library != nullptr; ++variant)
        {
            const std::string& path = record.paths[size_t(variant)];
            if (path.empty())
                continue;
            std::FILE* file = SB::FileSystem::StdioOpen(path.c_str(), "rb");
            if (file == nullptr)
                continue;
            // The size comes from seeking to the end. The return to the start matches the position
            // 0 that FontFile begins with.
            SB::FileSystem::StdioSeek(file, 0, 2);
            const long size = SB::FileSystem::StdioTell(file);
            SB::FileSystem::StdioSeek(file, 0, 0);
            auto stream = std::make_unique<FT_StreamRec>();
            std::memset(stream.get(), 0, sizeof(FT_StreamRec));
            stream->size = size > 0 ? static_cast<unsigned long>(size) : 0;
            stream->descriptor.pointer = new FontFile{file, 0};
            stream->read = ReadFontStream;
            stream->close = CloseFontStream;
            FT_Open_Args args;
            std::memset(&args, 0, sizeof(args));
            args.flags = FT_OPEN_STREAM;
            args.stream = stream.get();
            FT_Face face = nullptr;
            // On failure FreeType closes the stream itself.
            if (FT_Open_Face(m_library, &args, record.faceIndex, &face) != 0)
                continue;
            FT_Set_Pixel_Sizes(face, 0, 16);
            typeface->faces[variant] = face;
            // Moving the unique_ptr leaves the record at its heap address, so the pointer the face
            // keeps to it stays valid.
            typeface->streams[variant] = std::move(stream);
        }
        m_fonts.push_back(std::move(typeface));
    }

    // Built in order of dependence, as the pipeline takes the shaper, the atlas and the address of
    // m_fontStyles. That address stays valid when styles are added, because it points at the
    // vector and not at its elements.
    m_shaper = std::make_unique<TextShaper>(this);
    m_atlas = std::make_unique<GlyphAtlas>(m_library);
    m_atlas->SetDPI(m_dpi.x > 0 ? m_dpi.x : 72, m_dpi.y > 0 ? m_dpi.y : 72);
    m_pipeline = std::make_unique<TextPipeline>(m_shaper.get(), m_atlas.get(), this, &m_fontStyles);
    m_batch = std::make_unique<TextQuadBatch>();
    m_batch->SetAtlasSize(m_atlas->GetSize().x, m_atlas->GetSize().y);
    m_batch->SetViewport(viewport.x, viewport.y);
}

// Users go before what they point to: the pipeline before the atlas, styles and shaper, and the
// library last, since the atlas was built on it. Repeating the call is allowed and does nothing.
void TextEngine::Shutdown()
{
    m_batch.reset();
    m_pipeline.reset();
    m_atlas.reset();
    m_fontStyles.clear();
    m_shaper.reset();
    CloseFaces();
}

// Growing the vector may move its elements, so a reference from ResolveFontStyle must not be kept
// across this call.
int32_t TextEngine::AddFontStyle(const std::string& name, int32_t height, int32_t stroke, int32_t shadow)
{
    m_fontStyles.push_back(FontStyle{name, height, stroke, shadow});
    return int32_t(m_fontStyles.size()) - 1;
}

int32_t TextEngine::GetFontStyle(const std::string& name) const
{
    for (size_t i = 0; i < m_fontStyles.size(); ++i)
        if (m_fontStyles[i].name == name)
            return int32_t(i);
    return 0;
}

// With three styles, 2 stays 2 while 3 and -1 become 0. An empty list gives 0 too, so
// ResolveFontStyle tests for that case before indexing.
int32_t TextEngine::ResolveFontStyleId(int32_t styleId) const
{
    return styleId >= 0 && size_t(styleId) < m_fontStyles.size() ? styleId : 0;
}

const TextEngine::FontStyle& TextEngine::ResolveFontStyle(int32_t styleId) const
{
    if (m_fontStyles.empty())
        return DefaultFontStyle();
    return m_fontStyles[size_t(ResolveFontStyleId(styleId))];
}

void TextEngine::SetDPI(int32_t x, int32_t y)
{
    m_dpi = glm::ivec2(x, y);
    if (m_atlas)
        m_atlas->SetDPI(x, y);
}

// The size lives in the batch alone, so this has an effect only after Init.
void TextEngine::SetViewportSize(int32_t width, int32_t height)
{
    if (m_batch)
        m_batch->SetViewport(width, height);
}

glm::ivec2 TextEngine::GetViewportSize() const
{
    return m_batch ? m_batch->GetViewport() : glm::ivec2(0, 0);
}

bool TextEngine::HasFaces() const
{
    for (const std::unique_ptr<Typeface>& typeface : m_fonts)
        for (FT_Face face : typeface->faces)
            if (face != nullptr)
                return true;
    return false;
}

// With only slots 0 and 2 open, bold (1) and bold italic (3) both read as 0. When nothing is open
// the returned slot holds null, so callers still have to test the face.
int32_t TextEngine::PresentVariant(const Typeface& typeface, int32_t variant)
{
    if (typeface.faces[variant] != nullptr)
        return variant;
    for (int32_t other = 0; other < 4; ++other)
        if (typeface.faces[other] != nullptr)
            return other;
    return 0;
}

// Splits the key: 7 is typeface 1, variant 3. The sign is tested on fontKey itself, because -1 / 4
// is 0 in C++ and would pass as the first typeface.
FT_FaceRec_* TextEngine::GetFace(int32_t fontKey) const
{
    const int32_t typeface = fontKey / 4;
    if (fontKey < 0 || typeface >= int32_t(m_fonts.size()))
        return nullptr;
    const Typeface& entry = *m_fonts[size_t(typeface)];
    return entry.faces[PresentVariant(entry, fontKey % 4)];
}

// Takes the first typeface that returns a nonzero index, since FreeType reports a character it
// lacks as 0. If none has it, the default location stands for glyph 0 of font key 0.
TextEngine::GlyphLocation TextEngine::FindGlyph(int32_t codePoint, bool bold, bool italic) const
{
    if (m_fonts.empty())
        return GlyphLocation{};
    const int32_t variant = int32_t(bold) + 2 * int32_t(italic);
    const int32_t current = m_currentFont >= 0 && m_currentFont < int32_t(m_fonts.size()) ? m_currentFont : 0;
    auto faceFor = [&](int32_t typeface) {
        const Typeface& entry = *m_fonts[size_t(typeface)];
        return entry.faces[PresentVariant(entry, variant)];
    };
    FT_Face first = faceFor(current);
    uint32_t index = first != nullptr ? FT_Get_Char_Index(first, FT_ULong(codePoint)) : 0;
    int32_t typeface = current;
    if (index == 0)
    {
        typeface = -1;
        for (int32_t other = 0; other < int32_t(m_fonts.size()); ++other)
        {
            FT_Face face = faceFor(other);
            if (face == nullptr || face == first)
                continue;
            index = FT_Get_Char_Index(face, FT_ULong(codePoint));
            if (index != 0)
            {
                typeface = other;
                break;
            }
        }
        if (typeface < 0)
            return GlyphLocation{};
    }
    // The key names the slot really used: bold text in typeface 1 with only its regular face open
    // gives 1 * 4 + 0 = 4.
    return GlyphLocation{typeface * 4 + PresentVariant(*m_fonts[size_t(typeface)], variant), index};
}

namespace
{

// A start position in whole pixels; positions far outside any target (or not numbers) are
// held where the conversion to int is defined.
int ToPixel(float value)
{
    // Only NaN differs from itself; std::clamp would let it through, and converting it to int is
    // undefined.
    if (!(value == value))
        return 0;
    return int(std::clamp(value, -1.0e8f, 1.0e8f));
}

// The pen walk shared by drawing's two passes: line breaks, tabs and advances, calling
// quad(record, penX, penY) for every glyph that is drawn.
struct PenWalk
{
    float lineHeight = 0.0f; // L
    float extent = 0.0f;     // E
    // Sums only lines ended by a line feed, so a one-line text leaves it at 0.
    float total = 0.0f;      // T
    // Rightmost pen position as an absolute x, start included, so DrawText subtracts startX to get
    // a width.
    int widest = 0;          // M
};

// Both passes must reach the same positions, so only the callback differs between them. Each
// advance is truncated, so 7.8 moves the pen by 7. Tab stops count from x = 0 of the target: with
// a tab advance of 32, a pen at 70 goes to 96.
template <class Quad>
PenWalk WalkPen(const std::vector<GlyphRecord>& glyphs, int startX, int startY, Quad quad)
{
    PenWalk walk;
    int penX = startX;
    int penY = startY;
    for (const GlyphRecord& record : glyphs)
    {
        walk.lineHeight = std::max(walk.lineHeight, record.lineHeight);
        walk.extent = std::max(walk.extent, record.ascender - record.descender);
        if (record.codePoint == 10)
        {
            penY += int(walk.lineHeight);
            penX = startX;
            walk.total += walk.lineHeight;
            walk.lineHeight = 0.0f;
        }
        else if (record.codePoint == 9)
        {
            // The next multiple of the tab glyph's advance; a tab without advance keeps the pen.
            if (record.advance > 0.0f)
                penX = int(std::ceil(float(penX) / record.advance) * record.advance);
        }
        else
        {
            quad(record, penX, penY);
            penX += int(record.advance);
            walk.widest = std::max(walk.widest, penX);
        }
    }
    return walk;
}

} // namespace

void TextEngine::DrawText(const std::string& text, const glm::ivec4& colour, int32_t styleId,
                          const glm::vec2& position, int32_t flags, bool convert)
{
    if (!m_pipeline || !m_batch || !HasFaces())
        return;
    const glm::ivec2 viewport = m_batch->GetViewport();
    if (viewport.x <= 0 || viewport.y <= 0)
        return; // no target to place the text in
    // This refers into the pipeline's cache. Neither the walks nor Flush call Process, so the list
    // stays valid to the end.
    const std::vector<GlyphRecord>& glyphs =
        m_pipeline->Process(text, colour, styleId, m_dpi.x, convert, false, false);

    // For example, 36 points at 96 DPI become 36 / 72 * 96 = 48 pixels.
    const int startX = ToPixel(position.x * (1.0f / 72.0f) * float(m_dpi.x));
    const int startY = ToPixel(position.y * (1.0f / 72.0f) * float(m_dpi.y));

    // The alignment needs the whole text's extent; it is known before any quad is queued,
    // so a text split over two flushes is still placed as one.
    const PenWalk walk = WalkPen(glyphs, startX, startY, [](const GlyphRecord&, int, int) {});
    // Horizontal offsets use units in which the target is 2 wide: at 800 pixels, a width of 100
    // gives -100 * 2 / 800 = -0.25 for ALIGN_RIGHT and -0.125 for ALIGN_CENTRE. One offset serves
    // the whole text, so shorter lines are not aligned on their own. If both flags of an axis are
    // set, the one tested first wins.
    glm::vec2 offset(0.0f, 0.0f);
    if (flags & ALIGN_RIGHT)
        offset.x = -float(walk.widest - startX) * 2.0f / float(viewport.x);
    else if (flags & ALIGN_CENTRE)
        offset.x = -float(walk.widest - startX) * 2.0f / float(viewport.x) * 0.5f;
    if (flags & ALIGN_VERTICAL_SHIFT)
        offset.y = (walk.total - walk.extent) / float(viewport.y);
    else if (flags & ALIGN_VERTICAL_CENTRE)
        offset.y = (walk.total - walk.extent * 0.5f) / float(viewport.y);

    WalkPen(glyphs, startX, startY, [&](const GlyphRecord& record, int penX, int penY) {
        // Flush empties the batch even when it cannot draw, so there is room for this quad
        // afterwards in either case.
        if (m_batch->IsFull())
            Flush();
        const float left = float(penX + record.left);
        const float top = float(penY - record.top);
        m_batch->AddQuad(left, top, left + record.width, top + record.rows, record.atlasX, record.atlasY,
                         float(record.atlasX + record.width), float(record.atlasY + record.rows), record.color,
                         offset);
    });
}

void TextEngine::Flush()
{
    if (!m_batch)
        return;
    const int32_t indexCount = m_batch->GetIndexCount();
    const bool drawable = indexCount > 0 && m_program != nullptr && m_program->GetProgram() != SB::Shader::NO_PROGRAM &&
                          m_atlas && m_atlas->GetTexture() &&
                          m_atlas->GetTexture()->GetName() != SB::Texture::NO_TEXTURE;
    if (!drawable)
    {
        m_batch->Clear();
        return;
    }
    m_program->Use();
    const SB::TexturePtr& texture = m_atlas->GetTexture();
    texture->Bind(0);
    if (m_program->u_texture.location >= 0)
        glUniform1i(m_program->u_texture.location, 0);
    // Client-memory arrays on the default vertex array, so that a caller's vertex array
    // keeps its element buffer; the caller's binding comes back after the draw.
    GLint vertexArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glBindVertexArray(0);
    // With buffer 0 bound, the pointers below are read as memory addresses instead of buffer
    // offsets. The array buffer binding is not part of a vertex array's state, so it stays 0 after
    // the return.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    const TextQuadBatch::Vertex* vertices = m_batch->GetVertices();
    const GLsizei stride = sizeof(TextQuadBatch::Vertex);
    const GLint position = m_program->a_pos.location;
    const GLint uv = m_program->a_uv.location;
    const GLint colour = m_program->a_color.location;
    if (position >= 0)
    {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, stride, &vertices->x);
    }
    if (uv >= 0)
    {
        glEnableVertexAttribArray(GLuint(uv));
        glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, stride, &vertices->u);
    }
    if (colour >= 0)
    {
        glEnableVertexAttribArray(GLuint(colour));
        // Without normalisation the shader receives channels as 0 to 255, not 0 to 1.
        glVertexAttribPointer(GLuint(colour), 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, vertices->color);
    }
    // The client arrays are read during this call, so the batch may be cleared only afterwards.
    // Indices of 16 bits can address at most 65536 vertices.
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, m_batch->GetIndices());
    // Done while vertex array 0 is still bound; later it would switch off attributes in the
    // caller's array.
    for (GLint location : {position, uv, colour})
        if (location >= 0)
            glDisableVertexAttribArray(GLuint(location));
    glBindVertexArray(GLuint(vertexArray));

    SB::FrameStats::GetInstance().AddDrawCall();
    SB::FrameStats::GetInstance().AddTriangles(indexCount / 3);
    m_batch->Clear();
    texture->Unbind();
}

// 100.0 gives 100 + 4 + 1 = 105 and 101.9 gives 101 + 4 = 105; an empty text measures 5.
int32_t TextEngine::MeasuredWidth(float widest)
{
    const int32_t width = int32_t(widest);
    return width + 4 + (width % 2 == 0 ? 1 : 0);
}

// The largest extent stands for the last line, which total leaves out: a first line of height 20,
// a line feed and an extent of 18 give 20 + 18 = 38. The colour is part of the pipeline's cache
// key, so measuring with the drawing colour lets DrawText reuse the list.
glm::ivec2 TextEngine::MeasureText(const std::string& text, const glm::ivec4& colour, int32_t styleId, float* extent)
{
    float lineHeight = 0.0f, largestExtent = 0.0f, total = 0.0f, line = 0.0f, widest = 0.0f;
    if (m_pipeline)
    {
        for (const GlyphRecord& record : m_pipeline->Process(text, colour, styleId, m_dpi.x, true, false, false))
        {
            lineHeight = std::max(lineHeight, record.lineHeight);
            largestExtent = std::max(largestExtent, record.ascender - record.descender);
            if (record.codePoint == 10)
            {
                total += lineHeight;
                lineHeight = 0.0f;
                line = 0.0f;
            }
            else
            {
                line += record.advance;
                widest = std::max(widest, line);
            }
        }
    }
    if (extent != nullptr)
        *extent = largestExtent;
    return glm::ivec2(MeasuredWidth(widest), int32_t(total + largestExtent));
}

namespace
{

// Removes the last whole UTF-8 character (a lead byte and its continuation bytes).
void RemoveLastCharacter(std::string& text)
{
    if (text.empty())
        return;
    size_t last = text.size() - 1;
    // Continuation bytes have the top bits 10. For the bytes 61 C3 A9, last steps back from A9 to
    // C3 and both are erased.
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
        --last;
    text.erase(last);
}

} // namespace

// Fills lines greedily: a word that does not fit closes the current line and is tried again on an
// empty one. Spaces and line feeds only separate words, so line feeds in the input are not kept as
// breaks. A blank text returns an empty string, just like a failure.
std::string TextEngine::GetWordWrappedString(const std::string& text, int32_t maxWidth, int32_t styleId)
{
    std::vector<std::string> words;
    {
        std::string word;
        for (char c : text)
        {
            if (c == ' ' || c == '\n')
            {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            }
            else
                word += c;
        }
        if (!word.empty())
            words.push_back(word);
    }

    const glm::ivec4 noColour(0, 0, 0, 0);
    // The widest line of a text without markup: running sums of advances, reset at line feeds.
    auto widestLine = [&](const std::string& plain) {
        float widest = 0.0f, line = 0.0f;
        if (!m_pipeline)
            return widest;
        for (const GlyphRecord& record : m_pipeline->Process(plain, noColour, styleId, m_dpi.x, true, false, false))
        {
            line = record.codePoint == 10 ? 0.0f : line + record.advance;
            widest = std::max(widest, line);
        }
        return widest;
    };

    std::vector<std::string> lines;
    std::string current;
    size_t next = 0;
    // The index moves on only when a word is placed or used up. Other rounds empty current or
    // shorten the word, so the loop ends.
    while (next < words.size())
    {
        std::string& word = words[next];
        const std::string candidate = current + word;
        const float widest = widestLine(StripMarkup(candidate));
        // A carriage return forces a break: the line is closed, an entry with just a line feed
        // follows, and the word is tried again.
        if (current.find('\r') != std::string::npos)
        {
            lines.push_back(current);
            current.clear();
            lines.push_back("\n");
            continue;
        }
        // With maxWidth 105, a line of 101.9 pixels fits (105) and one of 102 does not (107).
        if (maxWidth < MeasuredWidth(widest))
        {
            if (!current.empty())
            {
                while (!current.empty() && std::isspace(static_cast<unsigned char>(current.back())))
                    current.pop_back();
                lines.push_back(current);
                current.clear();
                continue;
            }
            // The word alone is too wide: keep as many whole characters as fit with a hyphen.
            std::string kept = candidate;
            while (!kept.empty() && MeasureText(StripMarkup(kept) + "-", noColour, styleId).x > maxWidth)
                RemoveLastCharacter(kept);
            if (kept.empty())
            {
                Print(LOG_ERROR,
                      "TextEngine::GetWordWrappedString failed: maxWidth must accomodate at least 2 characters.");
                PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
                return std::string();
            }
            lines.push_back(kept + "-");
            // Since current is empty here, kept is a prefix of word and its size is where the rest
            // begins. The reference updates the list, so the next round sees only the remainder.
            word = word.substr(kept.size());
            if (word.empty())
                ++next;
            continue;
        }
        // The space belongs to current, so its advance counts in the next measurement; it is
        // trimmed when a word that does not fit closes the line.
        current = candidate + " ";
        ++next;
    }
    if (!current.empty())
        lines.push_back(current);

    std::string result;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            result += "<n>";
        result += lines[i];
    }
    return result;
}
