/*
 * Builds OpenGL framebuffers that render into a colour texture and, on request, a depth texture,
 * either single-sampled or multisampled. Init and InitMultisample both end in Build, which records
 * the size and options, creates the GL names still lacking, allocates storage, attaches it and
 * checks completeness. The resize and recreate calls feed recorded options back into Build,
 * between BeginRebuild and EndRebuild, which save and restore the caller's framebuffer binding and
 * viewport. Calling Init directly leaves framebuffer 0 bound instead. The GL context has to be
 * current on the calling thread throughout.
 */
#include "sbframework/sbfbo/fbo.h"

#include <algorithm>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texture.h"

namespace SB
{

namespace
{

// The sized format the texture is stored in, and the matching layout that glTexImage2D wants for
// client pixels.
struct ColorFormat
{
    GLint internalFormat;
    GLenum format;
};

ColorFormat ColorFormatFor(bool alpha, bool sRGB)
{
    if (alpha)
        return {sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8, GL_RGBA};
    return {sRGB ? GL_SRGB8 : GL_RGB8, GL_RGB};
}

const char* StatusName(GLenum status)
{
    switch (status)
    {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        return "INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        return "MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED:
        return "UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
        return "INCOMPLETE_MULTISAMPLE";
    default:
        return "UKNOWN";
    }
}

GLint GetInteger(GLenum name)
{
    // Stays 0 if the driver rejects the query, which SupportedSamples then turns into one sample.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// The samples a multisampled target can have: the request, within every limit that applies
// to multisampled colour and depth textures.
int SupportedSamples(bool depth)
{
    GLint limit = std::min(GetInteger(GL_MAX_SAMPLES), GetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES));
    if (depth)
        limit = std::min(limit, GetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES));
    // A request of 8 under a limit of 4 gives 4. The inner max keeps the upper bound at 1 or more,
    // because std::clamp is undefined when its bounds cross.
    const int samples = std::clamp(FBO::REQUESTED_SAMPLES, 1, std::max(1, int(limit)));
    static bool reported = false;
    if (samples < FBO::REQUESTED_SAMPLES && !reported)
    {
        reported = true;
        Print(LOG_INFO, "Multisampled targets use %d samples (%d requested, the driver allows %d)", samples,
              FBO::REQUESTED_SAMPLES, int(limit));
    }
    return samples;
}

} // namespace

FBO::~FBO()
{
    // At shutdown the entry points may already be gone; then only the textures go.
    if (m_framebuffer != NO_FRAMEBUFFER && glIsFramebuffer != nullptr && glDeleteFramebuffers != nullptr &&
        glIsFramebuffer(m_framebuffer))
    {
        const GLuint name = m_framebuffer;
        glDeleteFramebuffers(1, &name);
        m_framebuffer = 0;
    }
    m_depthTexture.reset();
    m_colorTexture.reset();
}

int FBO::Init(int width, int height, bool depth, bool linear, bool alpha, bool sRGB)
{
    return Build(width, height, depth, linear, alpha, sRGB, false);
}

int FBO::InitMultisample(int width, int height, bool depth, bool linear, bool alpha, bool sRGB)
{
    return Build(width, height, depth, linear, alpha, sRGB, true);
}

int FBO::Build(int width, int height, bool depth, bool linear, bool alpha, bool sRGB, bool multisampled)
{
    // Recorded before any GL call, so the members hold the requested size and options even when
    // the build ends incomplete.
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_linear = linear;
    m_alpha = alpha;
    m_sRGB = sRGB;

    // Existing names are kept, so a later build replaces the storage behind the same framebuffer
    // and textures.
    if (m_framebuffer == NO_FRAMEBUFFER)
    {
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        m_framebuffer = name;
    }
    if (!m_colorTexture)
        m_colorTexture = Texture::Create();
    if (depth && !m_depthTexture)
        m_depthTexture = Texture::Create();

    const ColorFormat color = ColorFormatFor(alpha, sRGB);
    const GLenum target = multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    if (multisampled)
    {
        // Colour and depth share one sample count and fixed sample locations, since a framebuffer
        // whose attachments differ in these is incomplete.
        m_samples = SupportedSamples(depth);
        m_colorTexture->BindMultisample(0);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, m_samples, GLenum(color.internalFormat), width, height,
                                GL_TRUE);
        if (depth)
        {
            m_depthTexture->BindMultisample(0);
            glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, m_samples, GL_DEPTH_COMPONENT, width, height, GL_TRUE);
        }
    }
    else
    {
        m_colorTexture->Bind(0);
        // The null pointer allocates storage without filling it; the contents are undefined until
        // something is drawn or cleared.
        glTexImage2D(GL_TEXTURE_2D, 0, color.internalFormat, width, height, 0, color.format, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        // The default minifying filter reads mipmaps; with only level 0 present the texture would
        // be incomplete for sampling.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        if (depth)
        {
            m_depthTexture->Bind(0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                         nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        }
    }

    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, m_colorTexture->GetName(), 0);
    if (depth)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, m_depthTexture->GetName(), 0);

    // Has to run while the framebuffer is still bound, as the status query looks at the current
    // binding.
    const bool complete = CheckComplete();
    if (multisampled)
        m_colorTexture->UnbindMultisample();
    else
        m_colorTexture->Unbind();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete ? 0 : -1;
}

bool FBO::CheckComplete()
{
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    Print(LOG_ERROR, "%s", StatusName(status));
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
    return false;
}

FBO::SavedBinding FBO::BeginRebuild()
{
    glFlush();
    // Waits until the GL has finished all earlier commands, so none is still using the storage
    // about to be replaced.
    glFinish();
    SavedBinding saved;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved.framebuffer);
    glGetIntegerv(GL_VIEWPORT, saved.viewport);
    return saved;
}

void FBO::EndRebuild(const SavedBinding& saved)
{
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved.framebuffer));
    glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
}

void FBO::Resize(int width, int height)
{
    // An unchanged size skips the costly wait and reallocation.
    if (width == m_width && height == m_height)
        return;
    const SavedBinding saved = BeginRebuild();
    Init(width, height, m_depth, m_linear, m_alpha, m_sRGB);
    EndRebuild(saved);
}

void FBO::ResizeMultisample(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    const SavedBinding saved = BeginRebuild();
    // Depth is always requested here, and Build records it, so m_depth is true from then on.
    InitMultisample(width, height, true, m_linear, m_alpha, m_sRGB);
    EndRebuild(saved);
}

void FBO::Recreate(bool multisampled)
{
    const SavedBinding saved = BeginRebuild();
    if (m_framebuffer != NO_FRAMEBUFFER)
    {
        const GLuint name = m_framebuffer;
        glDeleteFramebuffers(1, &name);
    }
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    m_framebuffer = name;
    m_colorTexture = Texture::Create();
    m_depthTexture = Texture::Create();
    if (multisampled)
        InitMultisample(m_width, m_height, m_depth, m_linear, m_alpha, m_sRGB);
    else
        Init(m_width, m_height, m_depth, m_linear, m_alpha, m_sRGB);
    EndRebuild(saved);
}

void FBO::AttachColorTexture(const TexturePtr& texture)
{
    m_colorTexture = texture;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    // Name 0 detaches the colour attachment when texture is null. A texture given here must be a
    // plain 2D one, and the recorded size stays as it was.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture ? texture->GetName() : 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FBO::Bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
}

void FBO::BindRead()
{
    // Leaves the draw binding alone, so with BindDraw on another FBO a blit can copy between the
    // two.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
}

void FBO::BindDraw()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
}

void FBO::Unbind()
{
    // Returns to framebuffer 0, not to whatever was bound before Bind.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FBO::BindColorTexture(uint32_t unit)
{
    if (m_colorTexture)
        m_colorTexture->Bind(unit);
}

void FBO::GetSize(int& width, int& height) const
{
    width = m_width;
    height = m_height;
}

} // namespace SB
