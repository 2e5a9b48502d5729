#pragma once
// SB::FBO is an off-screen render target: a GL framebuffer with a colour texture and an
// optional depth texture, in a plain or a multisampled form. The VR devices render each eye
// into one, post-processing copies the frame into one, and the application uses them for
// off-screen renders and captures.
//
// The multisampled form asks for 16 samples and takes as many as the driver allows
// (GL_MAX_SAMPLES and the multisample-texture limits; 4 on llvmpipe), so that a request the
// driver cannot meet never leaves an incomplete framebuffer. A target stores its size and
// flags, and the resize and recreate operations rebuild from them.
//
// Thread safety: none. Build, use and destroy a target on the thread that owns the OpenGL
// context in which it was built.

#include <cstdint>
#include <memory>

namespace SB
{

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

class FBO
{
public:
    // The GL name of a target without a framebuffer.
    static constexpr uint32_t NO_FRAMEBUFFER = 0xFFFFFFFFu;
    // The sample count a multisampled target asks for.
    static constexpr int REQUESTED_SAMPLES = 16;

    FBO() = default;
    // Deletes the framebuffer (when the entry points are still loaded and it is one) and
    // releases the textures.
    virtual ~FBO();
    FBO(const FBO&) = delete;
    FBO& operator=(const FBO&) = delete;

    // Stores the size and flags and builds (or rebuilds, keeping the GL names) the plain
    // target: colour texture GL_SRGB8_ALPHA8, GL_RGBA8, GL_SRGB8 or GL_RGB8 (by alpha and
    // sRGB), clamped, filtered linearly or nearest; with depth, a GL_DEPTH_COMPONENT
    // texture. Returns 0 when the framebuffer is complete, else logs its status and returns
    // -1. Framebuffer 0 is bound afterwards.
    // REQUIRES: a current context with the entry points loaded.
    int Init(int width, int height, bool depth, bool linear, bool alpha, bool sRGB);
    // The same with multisampled textures (GetSamples samples, fixed sample locations); the
    // linear flag is only stored.
    int InitMultisample(int width, int height, bool depth, bool linear, bool alpha, bool sRGB);
    // Builds the target anew from the stored settings with a new framebuffer and new colour
    // and depth textures (the depth texture is made even without the depth flag).
    void Recreate(bool multisampled);
    // Rebuild at a new size (nothing at all when the size is unchanged), restoring the
    // caller's framebuffer binding and viewport. ResizeMultisample always adds depth.
    void Resize(int width, int height);
    void ResizeMultisample(int width, int height);

    // Makes texture the colour attachment (no completeness check).
    void AttachColorTexture(const TexturePtr& texture);

    void Bind();
    void BindRead();
    void BindDraw();
    // Binds framebuffer 0.
    static void Unbind();
    // Binds the colour texture on a texture unit (SB::Texture::Bind).
    void BindColorTexture(uint32_t unit);

    // The colour texture (shared), or an empty pointer before the first build.
    TexturePtr GetColorTexture() const { return m_colorTexture; }
    // The depth texture, or an empty pointer without one.
    TexturePtr GetDepthTexture() const { return m_depthTexture; }
    void GetSize(int& width, int& height) const;
    // Stores the sRGB flag for the next rebuild.
    void SetSRGB(bool sRGB) { m_sRGB = sRGB; }

    uint32_t GetFramebuffer() const { return m_framebuffer; }
    // Samples per texel of the last multisampled build (0 before one).
    int GetSamples() const { return m_samples; }

protected:
    // Rebuild steps shared with SB::FloatFBO: flush and finish, save the framebuffer binding
    // and the viewport; restore them.
    struct SavedBinding
    {
        int32_t framebuffer = 0;
        int32_t viewport[4] = {0, 0, 0, 0};
    };
    static SavedBinding BeginRebuild();
    static void EndRebuild(const SavedBinding& saved);
    // Logs an incomplete framebuffer's status name at error level.
    static bool CheckComplete();

    uint32_t m_framebuffer = NO_FRAMEBUFFER;
    TexturePtr m_colorTexture;
    TexturePtr m_depthTexture;
    int m_width = 0;
    int m_height = 0;
    bool m_depth = false;
    bool m_linear = false;
    bool m_alpha = false;
    bool m_sRGB = false;
    int m_samples = 0;

private:
    int Build(int width, int height, bool depth, bool linear, bool alpha, bool sRGB, bool multisampled);
};

} // namespace SB
