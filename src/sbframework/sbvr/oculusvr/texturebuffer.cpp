/*
 * Builds one eye's render target at construction and finds out at each use which of its images to
 * draw into. The constructor obtains the chain, then gives each image its own framebuffer with
 * colour and depth already attached, so a frame only binds and never re-attaches. SetRenderSurface
 * and GetCurrentDepthTexture both ask CurrentIndex afresh, and Commit ends the use of the current
 * image, so calls meant for the same image belong before it.
 */
#include "sbframework/sbvr/oculusvr/texturebuffer.h"

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"

namespace SB
{

TextureBuffer::TextureBuffer(ovrSession session, glm::ivec2 size) : m_session(session), m_size(size)
{
    LVASSERT(m_session, "m_session");
    ovrTextureSwapChainDesc desc{};
    desc.Type = ovrTexture_2D;
    desc.Format = ovrFormat_R8G8B8A8_UNORM_SRGB;
    desc.ArraySize = 1;
    desc.Width = size.x;
    desc.Height = size.y;
    desc.MipLevels = 1;
    desc.SampleCount = 1;
    desc.StaticImage = 0;
    ovrTextureSwapChain chain = nullptr;
    // Negative results are failures. Returning before m_chain is set leaves the destructor nothing
    // to destroy and makes CurrentIndex answer -1.
    if (ovr_CreateTextureSwapChainGL(m_session, &desc, &chain) < 0)
        return;
    m_chain = chain;
    int length = 0;
    ovr_GetTextureSwapChainLength(m_session, m_chain, &length);
    // The chain is already stored here, so the destructor still destroys it, while the empty lists
    // keep CurrentIndex at -1.
    if (length <= 0)
        return;
    m_framebuffers.assign(size_t(length), 0);
    m_depthTextures.assign(size_t(length), 0);
    glGenFramebuffers(length, m_framebuffers.data());
    glGenTextures(length, m_depthTextures.data());
    for (int i = 0; i < length; ++i)
    {
        // The colour texture belongs to the runtime: it is attached below but kept in no list, so
        // the destructor never deletes it.
        unsigned int texture = 0;
        ovr_GetTextureSwapChainBufferGL(m_session, m_chain, i, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            Print(LOG_INFO, "GL Error: %d\n", int(error));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);

        glBindTexture(GL_TEXTURE_2D, m_depthTextures[size_t(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The null data pointer allocates storage without filling it; the depth is undefined until
        // the first clear.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size.x, size.y, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);

        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[size_t(i)]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depthTextures[size_t(i)], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TextureBuffer::~TextureBuffer()
{
    // The chain is destroyed through m_session, so the session must outlive this buffer.
    if (m_chain != nullptr)
    {
        ovr_DestroyTextureSwapChain(m_session, m_chain);
        m_chain = nullptr;
    }
    if (!m_framebuffers.empty())
        glDeleteFramebuffers(GLsizei(m_framebuffers.size()), m_framebuffers.data());
    if (!m_depthTextures.empty())
        glDeleteTextures(GLsizei(m_depthTextures.size()), m_depthTextures.data());
    m_framebuffers.clear();
    m_depthTextures.clear();
}

int TextureBuffer::CurrentIndex()
{
    // A refused chain has no images, and a runtime may report an index this buffer never
    // saw: neither may index the lists.
    if (m_chain == nullptr || m_framebuffers.empty())
        return -1;
    int index = 0;
    if (ovr_GetTextureSwapChainCurrentIndex(m_session, m_chain, &index) < 0)
        return -1;
    // With three images, indices 0 to 2 pass, while 3 or a negative index becomes -1.
    return index >= 0 && size_t(index) < m_framebuffers.size() ? index : -1;
}

bool TextureBuffer::SetRenderSurface()
{
    const int index = CurrentIndex();
    if (index < 0)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[size_t(index)]);
    glViewport(0, 0, m_size.x, m_size.y);
    return true;
}

void TextureBuffer::SetAndClearRenderSurface()
{
    if (SetRenderSurface())
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

uint32_t TextureBuffer::GetCurrentDepthTexture()
{
    const int index = CurrentIndex();
    return index < 0 ? 0 : m_depthTextures[size_t(index)];
}

ovrResult TextureBuffer::Commit()
{
    return ovr_CommitTextureSwapChain(m_session, m_chain);
}

} // namespace SB
