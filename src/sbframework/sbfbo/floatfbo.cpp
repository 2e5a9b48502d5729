/*
 * Builds, resizes and frees a framebuffer whose single colour attachment is a float texture held
 * by raw GL name. Init does the whole build, and Resize wraps it between the base class's save and
 * restore steps, because Init leaves framebuffer 0 bound.
 */
#include "sbframework/sbfbo/floatfbo.h"

#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"

namespace SB
{

namespace
{

bool EntryPointsLoaded()
{
    // The entry points are function pointers, null until loaded, so a target destroyed without
    // them makes no GL call here.
    return glIsFramebuffer != nullptr && glIsTexture != nullptr;
}

} // namespace

FloatFBO::~FloatFBO()
{
    if (EntryPointsLoaded())
    {
        if (m_framebuffer != NO_FRAMEBUFFER && glIsFramebuffer(m_framebuffer))
        {
            const GLuint name = m_framebuffer;
            glDeleteFramebuffers(1, &name);
            // Reset so that the base destructor, which runs next, finds no framebuffer to delete
            // again.
            m_framebuffer = NO_FRAMEBUFFER;
        }
        if (m_texture != 0 && glIsTexture(m_texture))
        {
            const GLuint name = m_texture;
            glDeleteTextures(1, &name);
        }
    }
    m_texture = 0;
}

int FloatFBO::Init(int width, int height)
{
    if (m_framebuffer != NO_FRAMEBUFFER && glIsFramebuffer(m_framebuffer))
    {
        const GLuint name = m_framebuffer;
        glDeleteFramebuffers(1, &name);
        m_framebuffer = 0;
    }
    if (m_texture != 0 && glIsTexture(m_texture))
    {
        const GLuint name = m_texture;
        glDeleteTextures(1, &name);
        m_texture = 0;
    }

    m_width = width;
    m_height = height;
    GLuint framebuffer = 0;
    GLuint texture = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenTextures(1, &texture);
    m_framebuffer = framebuffer;
    m_texture = texture;

    // Init works on unit 0, which stays active with no 2D texture bound.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 exists, and GL's default minifying filter expects mipmaps, so without this line
    // the texture would be incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    // The status is that of the bound framebuffer, so it is read before the unbind.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (complete)
        return 0;
    Print(LOG_ERROR, "FAILED to init float point buffer");
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
    return 1;
}

void FloatFBO::Resize(int width, int height)
{
    // An unchanged size keeps the texture's contents, while a rebuild discards them and changes
    // the names.
    if (width == m_width && height == m_height)
        return;
    const SavedBinding saved = BeginRebuild();
    Init(width, height);
    EndRebuild(saved);
}

void FloatFBO::BindTexture(uint32_t unit)
{
    // The unit counts from zero: 3 selects GL_TEXTURE3, which stays active afterwards.
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, m_texture);
}

} // namespace SB
