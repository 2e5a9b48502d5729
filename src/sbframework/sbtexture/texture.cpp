#include "sbframework/sbtexture/texture.h"

#include "sbframework/sbgl/gl.h"

namespace SB
{

namespace
{

void BindTo(GLenum target, uint32_t unit, uint32_t name)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, name);
}

} // namespace

TexturePtr Texture::Create()
{
    TexturePtr texture(new Texture());
    if (glGenTextures != nullptr)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        texture->m_name = name;
    }
    return texture;
}

Texture::~Texture()
{
    // At shutdown, or for a texture of a context that is gone, the entry points may be
    // unloaded or the name unknown: then there is nothing of ours to delete.
    if (m_name == NO_TEXTURE || glIsTexture == nullptr || glDeleteTextures == nullptr)
        return;
    if (glIsTexture(m_name))
    {
        const GLuint name = m_name;
        glDeleteTextures(1, &name);
    }
    m_name = NO_TEXTURE;
}

void Texture::Bind(uint32_t unit)
{
    m_unit = unit;
    BindTo(m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, unit, m_name);
}

void Texture::Unbind()
{
    BindTo(m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, m_unit, 0);
}

void Texture::Bind3D(uint32_t unit)
{
    m_unit = unit;
    BindTo(GL_TEXTURE_3D, unit, m_name);
}

void Texture::Unbind3D()
{
    BindTo(GL_TEXTURE_3D, m_unit, 0);
}

void Texture::BindMultisample(uint32_t unit)
{
    m_unit = unit;
    BindTo(GL_TEXTURE_2D_MULTISAMPLE, unit, m_name);
}

void Texture::UnbindMultisample()
{
    BindTo(GL_TEXTURE_2D_MULTISAMPLE, m_unit, 0);
}

void Texture::SetSize(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
}

void Texture::SetPixelFormat(uint32_t low, uint32_t high, uint32_t colourSpace)
{
    m_pixelFormatLow = low;
    m_pixelFormatHigh = high;
    m_colourSpace = colourSpace;
}

} // namespace SB
