#pragma once
// SB::Texture is the engine's shared handle on one OpenGL texture: an image read from a PVR
// file (SB::PVRReader), or a render target, volume brick or palette that its creator fills
// itself through the GL name. Always held through SB::TexturePtr; when the last holder lets
// go, the GL texture is deleted.
//
// Thread safety: none. Create, bind, fill and release a texture on the thread that owns the
// OpenGL context; the last holder must let go on that thread too.

#include <cstdint>
#include <memory>

namespace SB
{

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

class Texture
{
public:
    // The GL name of a texture that has none.
    static constexpr uint32_t NO_TEXTURE = 0xFFFFFFFFu;

    // A new texture with a fresh GL name (NO_TEXTURE when the entry points are not loaded),
    // not a cube map, no image.
    // REQUIRES: a current context with the entry points loaded.
    static TexturePtr Create();

    // Deletes the GL texture when it has a name that the driver still reports as a texture.
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Makes GL_TEXTURE0 + unit active and binds the texture to GL_TEXTURE_CUBE_MAP (cube
    // maps) or GL_TEXTURE_2D; remembers the unit for Unbind.
    void Bind(uint32_t unit);
    // Makes the remembered unit active and binds 0 to the same target.
    void Unbind();
    // The same with GL_TEXTURE_3D (voxel grids).
    void Bind3D(uint32_t unit);
    void Unbind3D();
    // The same with GL_TEXTURE_2D_MULTISAMPLE (multisampled render targets).
    void BindMultisample(uint32_t unit);
    void UnbindMultisample();

    uint32_t GetName() const { return m_name; }
    uint32_t GetUnit() const { return m_unit; }
    bool IsCube() const { return m_cube; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetMipLevelCount() const { return m_mipLevelCount; }
    // The PVR header's pixel format words and colour space (0 linear, 1 sRGB).
    uint32_t GetPixelFormatLow() const { return m_pixelFormatLow; }
    uint32_t GetPixelFormatHigh() const { return m_pixelFormatHigh; }
    uint32_t GetColourSpace() const { return m_colourSpace; }

    // Descriptive fields: the PVR reader sets them; other creators set what they need.
    void SetSize(uint32_t width, uint32_t height);
    void SetMipLevelCount(uint32_t count) { m_mipLevelCount = count; }
    void SetCube(bool cube) { m_cube = cube; }
    void SetPixelFormat(uint32_t low, uint32_t high, uint32_t colourSpace);

private:
    Texture() = default;

    uint32_t m_pixelFormatLow = 0;
    uint32_t m_pixelFormatHigh = 0;
    uint32_t m_colourSpace = 0;
    uint32_t m_height = 0;
    uint32_t m_width = 0;
    uint32_t m_mipLevelCount = 0;
    bool m_cube = false;
    uint32_t m_name = NO_TEXTURE;
    uint32_t m_unit = 0;
};

} // namespace SB
