#include "sbframework/sbvr/nullvr.h"

#include "configsettings/configmanager.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"

NullVR::NullVR()
{
    Print(LOG_INFO, "Creating NullVR");
}

NullVR::~NullVR()
{
    Print(LOG_INFO, "Exiting NullVR");
}

bool NullVR::ReadMSAA()
{
    return ConfigManager::m_variables.GetBoolVariable("MSAA");
}

bool NullVR::Init(int width, int height)
{
    m_sizes.m_framebufferWidth = width;
    m_sizes.m_windowWidth = width;
    m_sizes.m_framebufferHeight = height;
    m_sizes.m_windowHeight = height;
    m_devicesReported = false;
    m_msaa = ReadMSAA();
    return true;
}

void NullVR::CreateEyeTargets()
{
    m_msaa = ReadMSAA();
    if (m_msaa)
        m_framebuffer.InitMultisample(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight, true, true, true, true);
    else
        m_framebuffer.Init(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight, true, true, true, true);
}

void NullVR::BeginEye(int eye, SB::VR::EyeView& view)
{
    view.width = m_sizes.m_framebufferWidth;
    view.height = m_sizes.m_framebufferHeight;
    view.eyeMatrix = glm::mat4(1.0f);
    view.eyePosition = glm::vec3(0.0f);
    const float aspect = view.height != 0 ? float(view.width) / float(view.height) : 1.0f;
    view.tanLeft = view.tanRight = aspect * TAN_HALF_FOV;
    view.tanUp = view.tanDown = TAN_HALF_FOV;
    BindFramebuffer();
}

void NullVR::CopyToWindow()
{
    CopyToWindow(0, m_sizes.m_framebufferWidth);
}

void NullVR::CopyToWindow(int x0, int x1)
{
    const int width = m_sizes.m_framebufferWidth;
    const int height = m_sizes.m_framebufferHeight;
    // Equal rectangles copy; narrower ones scale (linear only when sizes differ).
    const GLenum filter = x1 - x0 == width ? GL_NEAREST : GL_LINEAR;
    // The drawing leaves sRGB writes on; the copy must move the stored bytes unchanged.
    const GLboolean sRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_FRAMEBUFFER_SRGB);
    GLint samples = 0;
    glGetFramebufferParameteriv(GL_READ_FRAMEBUFFER, GL_SAMPLES, &samples);
    if (samples > 0 && x1 - x0 != width)
    {
        int resolvedWidth = 0, resolvedHeight = 0;
        m_resolved.GetSize(resolvedWidth, resolvedHeight);
        if (resolvedWidth != width || resolvedHeight != height)
        {
            // Building a target unbinds the picture being copied.
            GLint picture = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &picture);
            m_resolved.Init(width, height, false, false, true, true);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(picture));
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolved.GetFramebuffer());
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolved.GetFramebuffer());
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_mirrorFramebuffer);
    glBlitFramebuffer(0, 0, width, height, x0, 0, x1, height, GL_COLOR_BUFFER_BIT, filter);
    if (sRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void NullVR::EndEye(int eye)
{
    CopyToWindow();
}

void NullVR::EndEyeMultisampled(int eye, int factor)
{
    // Resolving needs equal rectangles; scaling both by the factor would read and write far
    // outside the target and the window.
    CopyToWindow();
}

uint32_t NullVR::GetEyeDepthTexture(int eye)
{
    if (!m_framebuffer.GetDepthTexture())
        CreateEyeTargets();
    const SB::TexturePtr depth = m_framebuffer.GetDepthTexture();
    return depth ? depth->GetName() : 0;
}

void NullVR::Resize(const SB::ScreenBufferSizes& sizes)
{
    m_sizes = sizes;
    // A target that nothing built yet is built whole; resizing it would give it the
    // framebuffer's default flags (no sRGB, no alpha, no depth).
    if (!HasTarget())
        CreateEyeTargets();
    else if (m_msaa)
        m_framebuffer.ResizeMultisample(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight);
    else
        m_framebuffer.Resize(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight);
}

void NullVR::UpdateMSAA()
{
    const bool msaa = ReadMSAA();
    if (msaa == m_msaa)
        return;
    if (HasTarget())
        m_framebuffer.Recreate(msaa);
    m_msaa = msaa;
}

void NullVR::ProcessEvents(SB::VR::IDeviceListener& listener)
{
    if (m_devicesReported)
        return;
    m_devicesReported = true;
    listener.OnDevicesChanged(m_devices, SB::VR::IControllerPtr(), SB::VR::IControllerPtr());
}

bool NullVR::IsMultisampled()
{
    return ReadMSAA();
}

void NullVR::BindFramebuffer()
{
    // Before the first Resize there is nothing to bind (GetEyeDepthTexture builds it).
    if (HasTarget())
        m_framebuffer.Bind();
}
