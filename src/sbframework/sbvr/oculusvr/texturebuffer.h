#pragma once
// SB::TextureBuffer is one eye's render target on the headset runtime: a texture swap chain
// that the runtime owns (8-bit sRGB RGBA, one mip level, one sample) plus, per image of the
// chain, one framebuffer and one 24-bit depth texture of the same size. Each frame the engine
// binds the framebuffer of the image the runtime hands out (SetRenderSurface), draws,
// and commits the chain, after which the runtime hands out another image.
//
// A chain the runtime refuses leaves an empty buffer: it binds nothing and reports depth
// texture 0, as it does for a current index the runtime reports outside the chain.
//
// Thread safety: render thread only, with the OpenGL context current and the entry points
// loaded. The runtime calls go through the runtime loader.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

#include "libs/oculussdk/libovr/shim/ovrtypes.h"

namespace SB
{

class TextureBuffer
{
public:
    // Creates the chain of width x height images and a framebuffer and depth texture per
    // image. REQUIRES: a session (a null one raises the assertion "m_session").
    TextureBuffer(ovrSession session, glm::ivec2 size);
    // Destroys the chain, the framebuffers and the depth textures.
    ~TextureBuffer();
    TextureBuffer(const TextureBuffer&) = delete;
    TextureBuffer& operator=(const TextureBuffer&) = delete;

    glm::ivec2 GetSize() const { return m_size; }
    // Binds the framebuffer of the chain's current image and sets the viewport to the whole
    // image; binds nothing (false) without a valid current image.
    bool SetRenderSurface();
    // SetRenderSurface, then clears colour and depth of the bound image.
    void SetAndClearRenderSurface();
    // The depth texture of the chain's current image, 0 without one.
    uint32_t GetCurrentDepthTexture();
    // Commits the chain; -1004 while the runtime is not loaded.
    ovrResult Commit();

    ovrTextureSwapChain GetChain() const { return m_chain; }
    // The per-image framebuffers and depth textures (empty after a refused chain).
    const std::vector<uint32_t>& GetFramebuffers() const { return m_framebuffers; }
    const std::vector<uint32_t>& GetDepthTextures() const { return m_depthTextures; }

private:
    // The runtime's current image index, or -1 when it is not one of this buffer's images.
    int CurrentIndex();

    ovrSession m_session;
    ovrTextureSwapChain m_chain = nullptr;
    std::vector<uint32_t> m_framebuffers;
    std::vector<uint32_t> m_depthTextures;
    glm::ivec2 m_size;
};

} // namespace SB
