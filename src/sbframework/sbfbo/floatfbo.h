#pragma once
// SB::FloatFBO is a render target with one single-channel 32-bit float texture (GL_R32F,
// linear filtering, clamped), used by the volume renderer. It creates and deletes that
// texture itself; of the SB::FBO fields it uses only the framebuffer and the size.
//
// Thread safety: none; as SB::FBO.

#include <cstdint>

#include "sbframework/sbfbo/fbo.h"

namespace SB
{

class FloatFBO : public FBO
{
public:
    FloatFBO() = default;
    // Deletes the float texture and the framebuffer, then what SB::FBO's destructor does.
    ~FloatFBO() override;

    // Builds the target with a new framebuffer and texture (deleting earlier ones). Returns
    // 0 when complete, else logs "FAILED to init float point buffer" and returns 1.
    // REQUIRES: a current context with the entry points loaded.
    int Init(int width, int height);
    // Rebuilds at a new size (nothing when unchanged), restoring the caller's framebuffer
    // binding and viewport.
    void Resize(int width, int height);
    // Makes GL_TEXTURE0 + unit active and binds the float texture to GL_TEXTURE_2D.
    void BindTexture(uint32_t unit);

    uint32_t GetTexture() const { return m_texture; }

private:
    uint32_t m_texture = 0;
};

} // namespace SB
