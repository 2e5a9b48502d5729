#pragma once
// LabelTextureFactory renders short texts once into textures of their own (billboard labels
// of the scene: head-up display messages, measurement and scale-bar labels, controller and
// prompt labels) and keeps them in a cache, so that a caller may ask for the same label
// every frame at the cost of one lookup. A label is keyed by every input that shapes it
// (text, colours, style, size, convert flag). At most 100 labels stay cached, dropped
// first in, first out by creation; a caller holding a texture keeps it valid.
//
// Rendering a new label leaves blending enabled (source alpha, one minus source alpha) and
// the depth test disabled; the caller's framebuffer, viewport, face culling, scissor test and
// the text engine's DPI and viewport size are restored, and texts the caller had queued are flushed into the
// caller's target first.
//
// Thread safety: none. Build, use and destroy on the thread that owns the OpenGL context.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class FBO;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class LabelTextureFactory
{
public:
    static constexpr size_t MAX_LABELS = 100;

    LabelTextureFactory();
    ~LabelTextureFactory();
    LabelTextureFactory(const LabelTextureFactory&) = delete;
    LabelTextureFactory& operator=(const LabelTextureFactory&) = delete;

    // Builds the render target (128 x 128 RGBA). REQUIRES: a current context.
    void Init();

    // The label texture (RGBA8, size.x x size.y, linear, clamped) of a text drawn centred in
    // a text style. textColour: 0 to 255 per channel; backgroundColour: 0 to 1 (the clear
    // colour). convert: the text is in the current multibyte code page. Rendered on the first
    // request with these inputs, then served from the cache.
    SB::TexturePtr GetLabel(const std::string& text, const glm::vec4& textColour, const glm::vec4& backgroundColour,
                            int32_t fontStyle, const glm::ivec2& size, bool convert);

    size_t GetCacheSize() const { return m_cache.size(); }

private:
    using Key = std::tuple<std::string, int32_t, int32_t, int32_t, int32_t, float, float, float, float, int32_t,
                           int32_t, int32_t, bool>;
    using Cache = std::map<Key, SB::TexturePtr>;

    SB::TexturePtr Render(const std::string& text, const glm::ivec4& textColour, const glm::vec4& backgroundColour,
                          int32_t fontStyle, const glm::ivec2& size, bool convert);

    Cache m_cache;
    std::deque<Cache::iterator> m_creationOrder;
    std::unique_ptr<SB::FBO> m_framebuffer;
};
