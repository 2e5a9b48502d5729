/*
 * Draws a text into a texture of its own and remembers it under all the inputs it was drawn from.
 * GetLabel builds the key, returns a cached texture or calls Render, and drops the oldest label
 * once the cache is over its limit. Render points one reused framebuffer and the shared text
 * engine at the new texture, draws, and then puts back the bindings and engine settings it saved.
 * Init has to run before the first GetLabel, because a label requested earlier is cached without
 * being drawn.
 */
#include "sbframework/sbtextengine/labeltexturefactory.h"

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"

LabelTextureFactory::LabelTextureFactory() = default;

// Defined here, where SB::FBO is a complete type, as the unique_ptr needs for deleting it.
LabelTextureFactory::~LabelTextureFactory() = default;

void LabelTextureFactory::Init()
{
    m_framebuffer = std::make_unique<SB::FBO>();
    m_framebuffer->Init(128, 128, false, false, true, false);
}

SB::TexturePtr LabelTextureFactory::GetLabel(const std::string& text, const glm::vec4& textColour,
                                             const glm::vec4& backgroundColour, int32_t fontStyle,
                                             const glm::ivec2& size, bool convert)
{
    // The fractions are cut off before the key is built, and Render gets the same integers: 254.2
    // and 254.9 both become 254 and share one label.
    const glm::ivec4 colour(textColour);
    const Key key(text, colour.r, colour.g, colour.b, colour.a, backgroundColour.r, backgroundColour.g,
                  backgroundColour.b, backgroundColour.a, fontStyle, size.x, size.y, convert);
    const auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second;

    SB::TexturePtr texture = Render(text, colour, backgroundColour, fontStyle, size, convert);
    // Map iterators stay valid while other entries come and go, so the queue can hold them. The
    // lookup above missed, so this inserts a new entry.
    const auto inserted = m_cache.emplace(key, texture).first;
    m_creationOrder.push_back(inserted);
    if (m_cache.size() > MAX_LABELS)
    {
        // Runs when the 101st label has been added. The new label is at the back of the queue, so
        // it is not the one dropped; the iterator is used for the erase before it leaves the
        // queue.
        m_cache.erase(m_creationOrder.front());
        m_creationOrder.pop_front();
    }
    return texture;
}

SB::TexturePtr LabelTextureFactory::Render(const std::string& text, const glm::ivec4& textColour,
                                           const glm::vec4& backgroundColour, int32_t fontStyle,
                                           const glm::ivec2& size, bool convert)
{
    SB::TexturePtr texture = SB::Texture::Create();
    if (texture->GetName() == SB::Texture::NO_TEXTURE)
        return texture;
    const bool drawable = size.x > 0 && size.y > 0;
    texture->Bind(0);
    if (drawable)
    {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        texture->SetSize(uint32_t(size.x), uint32_t(size.y));
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture has no mipmaps, and GL's default minifying filter would make it incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    if (!drawable || !m_framebuffer)
        return texture; // an empty label, cached like any other

    TextEngine& engine = TextEngine::GetInstance();
    // Texts the caller queued were placed for the caller's target: draw them there first.
    engine.Flush();
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLfloat clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Draw and read framebuffers can differ, so each is saved and restored on its own.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    // A label asked for while a view is drawn meets the view's face culling and scissor box:
    // either would drop the text's quads, leaving the label its background only.
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // The scissor box also limits glClear, so the test has to be off before the background is
    // cleared.
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    const glm::ivec2 dpi = engine.GetDPI();
    const glm::ivec2 viewportSize = engine.GetViewportSize();

    m_framebuffer->AttachColorTexture(texture);
    m_framebuffer->Bind();
    glClearColor(backgroundColour.r, backgroundColour.g, backgroundColour.b, backgroundColour.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    // The viewport follows the label's size, not the 128 x 128 given to the framebuffer in Init.
    glViewport(0, 0, size.x, size.y);

    // Points equal pixels in a label.
    engine.SetDPI(72, 72);
    engine.SetViewportSize(size.x, size.y);
    // The anchor is the middle in whole pixels: a width of 101 gives x = 50.
    engine.DrawText(text, textColour, fontStyle, glm::vec2(float(size.x / 2), float(size.y / 2)),
                    TextEngine::ALIGN_CENTRE | TextEngine::ALIGN_VERTICAL_CENTRE, convert);
    // The queued text has to be drawn while the label's framebuffer, viewport and engine settings
    // are still in place; after the restore below it would land in the caller's target.
    engine.Flush();

    // A label may be asked for in the middle of drawing a view: give the view back.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    // Both tests were switched off above, so they are only switched on again if the caller had
    // them on.
    if (culling)
        glEnable(GL_CULL_FACE);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    engine.SetDPI(dpi.x, dpi.y);
    engine.SetViewportSize(viewportSize.x, viewportSize.y);
    return texture;
}
