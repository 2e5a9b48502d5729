/*
 * Shows messages, warnings, a progress bar and status icons in front of the user's eyes. The Show
 * methods render text into a label and start a timer or set a flag, and HasContent combines these
 * states to decide whether a frame needs any work. PreDraw lays out the panel and renders it into
 * an offscreen framebuffer; Draw then places the label and that framebuffer's texture as
 * billboards relative to the eye, so PreDraw belongs before Draw in a frame. Messages and warnings
 * share one label texture, size and scale, so the latest call decides the text shown. LoadTemplate
 * must have run before the panel can appear.
 */
#include "hud/hud.h"

#include <algorithm>
#include <chrono>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/panelrender.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/vrselector.h"

namespace
{

const glm::vec4 MESSAGE_BACKGROUND(0.2f, 0.4f, 0.5f, 0.2f);
const glm::vec4 WARNING_BACKGROUND(0.235f, 0.0f, 0.0f, 0.1f);
// Half-extent of the label, along the eye's axes, per label pixel.
constexpr float DEFAULT_SCALE = 0.0005f;

// The steady clock never jumps when the system time is changed, so display times stay correct.
int64_t MonotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

HUD::HUD(Core* core) : m_core(core)
{
    m_fadeTexture = SB::Texture::Create();
    m_warningIcon = SB::TextureManager::GetInstance().GetTexture(WARNING_ICON, true);
    m_warningStart = m_messageStart = Now();
}

HUD::~HUD()
{
    // The element pointers are looked up inside the panel and are not deleted separately.
    delete m_panel;
}

int64_t HUD::Now() const
{
    return m_clock ? m_clock() : MonotonicMilliseconds();
}

// Times from two clocks cannot be compared, so both timers restart on the new one, and a message
// still within its time gets its full duration again. An empty clock returns to the steady clock.
void HUD::SetClock(Clock clock)
{
    m_clock = std::move(clock);
    m_warningStart = m_messageStart = Now();
}

void HUD::SetVisible(SB::GUIElement* element, bool visible)
{
    if (element != nullptr)
        element->m_visible = visible;
}

// May be called again for a new size or resolution: the old framebuffer is dropped here and
// GetPanelFramebuffer makes a new one on its next call.
void HUD::LoadTemplate(glm::ivec2 size, glm::ivec2 dpi)
{
    m_framebuffer.reset();
    m_framebufferSize = size;
    delete m_panel;
    m_panel = GUILoader::GetInstance().LoadDOC(TEMPLATE_FILE);
    m_dpi = dpi;
    if (m_panel == nullptr)
        Print(LOG_ERROR, "The head-up display's panel %s did not load", TEMPLATE_FILE);
    // Looked up once: a template without one of them must not be dereferenced later.
    const auto find = [this](const char* name) -> SB::GUIElement* {
        // Without a panel every lookup gives null, which also clears pointers into the panel just
        // deleted.
        SB::GUIElement* element = m_panel != nullptr ? m_panel->FindChild(name) : nullptr;
        if (m_panel != nullptr && element == nullptr)
            Print(LOG_ERROR, "The head-up display's panel has no element \"%s\"", name);
        return element;
    };
    m_micOffIcon = find("MicOffIcon");
    m_grabToMove = find("GrabToMove");
    m_progressBar = find("ProgressBar");
    m_progressBarOverlay = find("ProgressBarOverlay");
    m_progressValue = find("ProgressValue");
    SetVisible(m_micOffIcon, false);
    SetVisible(m_progressBar, false);
    SetVisible(m_progressBarOverlay, false);
    SetVisible(m_grabToMove, ConfigManager::GetBoolVariable("grabMove"));
}

// Creates the framebuffer on first use. Until LoadTemplate has supplied a size the result is null,
// and callers must check for it.
SB::FBO* HUD::GetPanelFramebuffer()
{
    if (m_framebuffer == nullptr && m_framebufferSize != glm::ivec2(0, 0))
    {
        m_framebuffer = std::make_unique<SB::FBO>();
        m_framebuffer->Init(m_framebufferSize.x, m_framebufferSize.y, false, true, true, true);
    }
    return m_framebuffer.get();
}

void HUD::MakeLabel(const std::string& text, const glm::vec4& background)
{
    TextEngine& engine = TextEngine::GetInstance();
    const int32_t font = engine.GetFontStyle("Large");
    glm::ivec2 size = engine.MeasureText(text, glm::ivec4(60, 0, 0, 100), font);
    // Leaves room around the text: a measured 300 by 40 becomes a label of 320 by 60.
    size += glm::ivec2(20, 20);
    // Without a label factory the texture is empty, but the size is still recorded.
    LabelTextureFactory* labels = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    m_messageTexture = labels != nullptr
                           ? labels->GetLabel(text, glm::vec4(255.0f), background, font, size, true)
                           : SB::TexturePtr();
    m_messageSize = size;
}

void HUD::ShowMessage(const std::string& text, int32_t milliseconds)
{
    ShowScaledMessage(text, milliseconds, DEFAULT_SCALE);
}

// Starts the timer that IsMessageActive reads; a duration of 0 is never active.
void HUD::ShowScaledMessage(const std::string& text, int32_t milliseconds, float scale)
{
    m_lastMessageText = text;
    MakeLabel(text, MESSAGE_BACKGROUND);
    m_messageStart = Now();
    m_messageDuration = milliseconds;
    m_messageScale = scale;
}

void HUD::ShowWarning(const std::string& text, int32_t milliseconds)
{
    m_lastWarningText = text;
    MakeLabel(text, WARNING_BACKGROUND);
    m_warningStart = Now();
    m_warningDuration = milliseconds;
    m_messageScale = DEFAULT_SCALE;
}

// Uses no timer: the flag lasts until Draw has shown the text once, so a caller that wants it to
// stay must call this again for each frame.
void HUD::ShowFrameMessage(const std::string& text)
{
    MakeLabel(text, MESSAGE_BACKGROUND);
    m_frameMessage = true;
    m_messageScale = DEFAULT_SCALE;
}

void HUD::ShowProgressBar()
{
    m_progressVisible = true;
    SetVisible(m_progressBar, true);
    SetVisible(m_progressBarOverlay, true);
}

void HUD::HideProgressBar()
{
    m_progressVisible = false;
    SetVisible(m_progressBar, false);
    SetVisible(m_progressBarOverlay, false);
    // Emptied here so that the next ShowProgressBar does not start with the old value.
    if (m_progressValue != nullptr)
        m_progressValue->SetAnchor(SB::AK_WIDTH, SB::AU_REL, 0.0f);
}

// Takes a fraction from 0 to 1 and sets a width in percent, so 0.25 becomes 25. Calls while the
// bar is hidden have no effect, so ShowProgressBar comes first.
void HUD::SetProgress(float fraction)
{
    if (m_progressVisible && m_progressValue != nullptr)
        m_progressValue->SetAnchor(SB::AK_WIDTH, SB::AU_REL, fraction * 100.0f);
}

bool HUD::IsWarningActive() const
{
    // A warning started at 1000 for 3000 ms is active up to 3999 and over at 4000.
    return Now() - m_warningStart < m_warningDuration;
}

bool HUD::IsMessageActive() const
{
    return Now() - m_messageStart < m_messageDuration;
}

bool HUD::IsMuted() const
{
    if (m_core == nullptr || m_core->GetMultiplayerClient() == nullptr || m_core->GetVRSelector() == nullptr)
        return false;
    // Muting counts only while the virtual display is in use; otherwise it neither shows the icon
    // nor keeps the display active.
    return m_core->GetMultiplayerClient()->GetIsMuted() && m_core->GetVRSelector()->ShouldUseVirtualDisplay();
}

bool HUD::HasGrabHint() const
{
    return m_core != nullptr && m_core->GetVRSelector() != nullptr &&
           m_core->GetVRSelector()->ShouldUseVirtualDisplay() && ConfigManager::GetBoolVariable("grabMove");
}

bool HUD::HasContent() const
{
    return IsMuted() || IsWarningActive() || IsMessageActive() || m_frameMessage || m_progressVisible ||
           HasGrabHint();
}

void HUD::PreDraw()
{
    // The order matters: HasContent comes first so that no framebuffer is allocated while there is
    // nothing to show, and the second test creates the one used below.
    if (!HasContent() || GetPanelFramebuffer() == nullptr || m_panel == nullptr)
        return;
    const bool muted = IsMuted();
    const bool virtualDisplay = m_core->GetVRSelector() != nullptr && m_core->GetVRSelector()->ShouldUseVirtualDisplay();
    // On the virtual display the bar moves to the middle of the panel, with the overlay one
    // percent higher.
    if (virtualDisplay && (m_progressVisible || muted))
    {
        if (m_progressBar != nullptr)
            m_progressBar->SetAnchor(SB::AK_TOP, SB::AU_REL, 50.0f);
        if (m_progressBarOverlay != nullptr)
            m_progressBarOverlay->SetAnchor(SB::AK_TOP, SB::AU_REL, 49.0f);
    }
    int width = 0;
    int height = 0;
    m_framebuffer->GetSize(width, height);
    if (width <= 0 || height <= 0 || m_dpi.x <= 0 || m_dpi.y <= 0)
        return;
    m_panel->Update(SB::PanelLayoutContext(width, height, m_dpi), 0.0f, true);
    SB::DrawPanelInto(*m_framebuffer, *m_panel, m_dpi);

    // Take effect in the next frame's rendering.
    SetVisible(m_micOffIcon, muted);
    // Read again on each pass, so a changed setting shows without reloading the template.
    SetVisible(m_grabToMove, ConfigManager::GetBoolVariable("grabMove"));
}

void HUD::Draw()
{
    if (!HasContent() || m_core == nullptr)
        return;
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (geometry == nullptr || world == nullptr)
        return;
    const bool virtualDisplay = m_core->GetVRSelector() != nullptr && m_core->GetVRSelector()->ShouldUseVirtualDisplay();
    const bool large = virtualDisplay && (m_progressVisible || IsMuted() || HasGrabHint());
    // Half width, half height and distance of the panel. The large form is bigger but farther
    // away, so it fills a smaller angle: 0.325 / 0.7 is about 0.46, against 0.065 / 0.1 = 0.65.
    const float c = large ? 0.325f : 0.065f;
    const float b = large ? 0.25f : 0.05f;
    const float d = large ? 0.7f : 0.1f;
    const glm::vec3 eye = world->GetWorldEyePosition();
    const glm::mat4 eyeMatrix = world->GetWorldEyeMatrix();
    // The matrix columns are the eye's axes. Z points backwards, so subtracting it places a quad
    // in front of the eye.
    const glm::vec3 X(eyeMatrix[0]);
    const glm::vec3 Y(eyeMatrix[1]);
    const glm::vec3 Z(eyeMatrix[2]);

    // Evaluated once, so the label and its icon agree even if the warning expires during this
    // call.
    const bool warning = IsWarningActive();
    if (warning || IsMessageActive() || m_frameMessage)
    {
        geometry->SetTexture(m_messageTexture, 0, 0, 0, 0);
        // Half-extents: a label of 400 by 60 at scale 0.0005 gives 0.2 and 0.03. The quad is
        // described by three corners: lower left, lower right and upper left.
        const float hw = float(m_messageSize.x) * m_messageScale;
        const float hh = float(m_messageSize.y) * m_messageScale;
        geometry->AddVertex(eye - hw * X - hh * Y - 0.5f * Z, 0.0f, 60, 0, 0, 100);
        geometry->AddVertex(eye + hw * X - hh * Y - 0.5f * Z, 0.0f, 60, 0, 0, 100);
        geometry->AddVertex(eye - hw * X + hh * Y - 0.5f * Z, 0.0f, 60, 0, 0, 100);
        geometry->EndBillboardsIgnoreDepth();
        if (warning)
        {
            geometry->SetTexture(m_warningIcon, 0, 0, 0, 0);
            // A square as high as the label, touching its left edge; with the half-extents 0.2 and
            // 0.03 it runs from -0.26 to -0.2. Its corners start at the top, which flips the image
            // vertically compared with the label.
            geometry->AddVertex(eye - (hw + 2.0f * hh) * X + hh * Y - 0.5f * Z, 0.0f, 60, 0, 0, 100);
            geometry->AddVertex(eye - hw * X + hh * Y - 0.5f * Z, 0.0f, 60, 0, 0, 100);
            geometry->AddVertex(eye - (hw + 2.0f * hh) * X - hh * Y - 0.5f * Z, 0.0f, 60, 0, 0, 100);
            geometry->EndBillboardsIgnoreDepth();
        }
        m_frameMessage = false;
    }
    if (GetPanelFramebuffer() == nullptr)
        return;
    geometry->AddVertex(eye - c * X - b * Y - d * Z, 0.0f, 0, 0, 0, 0);
    geometry->AddVertex(eye + c * X - b * Y - d * Z, 0.0f, 0, 0, 0, 0);
    geometry->AddVertex(eye - c * X + b * Y - d * Z, 0.0f, 0, 0, 0, 0);
    geometry->SetTexture(m_framebuffer->GetColorTexture(), 0, 0, 0, 0);
    geometry->EndBillboardsIgnoreDepth();
}

// Covers the view with a black quad of the given opacity. Position comes from the eye, orientation
// from the camera. The alpha is recorded even when a missing object prevents drawing.
void HUD::DrawViewFrame(float alpha)
{
    m_lastViewFrameAlpha = alpha;
    if (m_core == nullptr || m_core->GetGeometryRenderer() == nullptr || m_core->GetVRWorldTransform() == nullptr ||
        m_core->GetCamera() == nullptr)
        return;
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    const glm::vec3 eye = m_core->GetVRWorldTransform()->GetWorldEyePosition();
    const glm::mat4& world = m_core->GetCamera()->GetInverseViewMatrix();
    const glm::vec3 R(world[0]);
    const glm::vec3 U(world[1]);
    const glm::vec3 B(world[2]);
    geometry->AddVertex(eye - 0.3f * R - 0.3f * U - 0.1f * B, 0.0f, 0, 0, 0, 0);
    geometry->AddVertex(eye + 0.3f * R - 0.3f * U - 0.1f * B, 0.0f, 0, 0, 0, 0);
    geometry->AddVertex(eye - 0.3f * R + 0.3f * U - 0.1f * B, 0.0f, 0, 0, 0, 0);
    // Clamped first, because converting an out-of-range float to uint8_t is undefined; 0.5 becomes
    // 127.
    const uint8_t pixel[4] = {0, 0, 0, uint8_t(std::clamp(alpha, 0.0f, 1.0f) * 255.0f)};
    m_fadeTexture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // GL's default minification filter expects mipmaps, and this texture has only level 0, so it
    // would be incomplete without this setting.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_fadeTexture->Unbind();
    // The upload went straight to GL, so the texture object is told its size separately.
    m_fadeTexture->SetSize(1, 1);
    geometry->SetTexture(m_fadeTexture, 0, 0, 0, 0);
    geometry->EndBillboardsIgnoreDepth();
}
