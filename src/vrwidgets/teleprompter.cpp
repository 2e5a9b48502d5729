/*
 * Wraps and measures a script, renders it through the GUI into an off-screen frame buffer and
 * draws that buffer's texture in the room as a quad turned to the head. Text enters through
 * SetScript or SetText, and both end in LayOut, which sizes the buffer, fills the label and
 * rewinds the scroll. Per frame, PreDrawGUI renders the layout and keeps the colour texture, while
 * Update handles reloads, scrolls and submits the quad. Update draws nothing until PreDrawGUI has
 * run once while visible. Init must come first, because LayOut needs the layout, the buffer and
 * the settings.
 */
#include "vrwidgets/teleprompter.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/scriptlibraries.h"
#include "geometryrenderer/geometryrenderer.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/vrworldtransform.h"

namespace
{

// The board's text is laid out at 144 DPI: two pixels per point.
constexpr int BOARD_DPI = 144;
// The wrap limit stays below BOARD_WIDTH (580 against 600), which leaves a margin beside the
// longest line.
constexpr int WRAP_WIDTH = 580;

// Null when the layout, the child or the expected type is missing, so callers test the result.
SB::ScrollWindow* ScrollingList(SB::GUIElement* layout)
{
    return layout != nullptr ? dynamic_cast<SB::ScrollWindow*>(layout->FindChild("ScrollingList")) : nullptr;
}

} // namespace

Teleprompter::Teleprompter(Core* core) : m_core(core), m_frameBuffer(std::make_unique<SB::FBO>()) {}

// Defined here rather than in the header because the unique_ptr members need the complete FBO and
// GUIElement types to delete them. The configuration must still be usable when the board goes.
Teleprompter::~Teleprompter()
{
    ConfigManager::SetVec3Variable("teleprompterPosition", m_position);
    ConfigManager::SaveConfig();
}

const char* Teleprompter::FontStyleName(int size)
{
    // Indexed by the font size setting: -1 gives "Large" and 9 gives "Smallest".
    static const char* const names[] = {"Large", "Medium", "Regular", "Small", "Smaller", "Smallest"};
    // A size outside the table has no style: the nearest end of the table stands in.
    return names[std::clamp(size, 0, 5)];
}

void Teleprompter::Init()
{
    m_layout.reset(GUILoader::GetInstance().LoadDOC("Teleprompter.xml"));
    m_frameBuffer->Init(BOARD_WIDTH, BOARD_HEIGHT, false, true, false, true);
    m_position = ConfigManager::GetVec3Variable("teleprompterPosition");
    // The settings are read before the first script is shown, because LayOut depends on
    // m_singleScript for the buffer's height.
    m_scrollSpeed = ConfigManager::GetFloatVariable("scrollSpeed");
    m_singleScript = ConfigManager::GetBoolVariable("SingleScript");
    const std::vector<std::string> names = GetScriptNames();
    if (names.empty())
        SetText(EMPTY_LIBRARY_TEXT);
    else
        SetScript(names.front());
}

std::vector<std::string> Teleprompter::GetScriptNames() const
{
    std::vector<std::string> names;
    const TeleprompterScriptLibrary* library = m_core != nullptr ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    if (library == nullptr)
        return names;
    // The library's names are script names already: a dot inside one is part of the name.
    for (const std::filesystem::path& name : library->GetScriptNames())
        names.push_back(name.string());
    return names;
}

// RefreshText passes m_scriptName itself, and std::string allows that self-assignment. Without a
// library the board shows an empty text, not EMPTY_LIBRARY_TEXT.
void Teleprompter::SetScript(const std::string& name)
{
    m_scriptName = name;
    const TeleprompterScriptLibrary* library = m_core != nullptr ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    LayOut(library != nullptr ? library->GetScript(name) : std::string());
}

void Teleprompter::SetText(const std::string& text)
{
    m_scriptName.clear();
    LayOut(text);
}

// The new layout also rewinds the scroll to the top, since LayOut ends with ResetScroll.
void Teleprompter::RefreshText()
{
    if (!m_scriptName.empty())
        SetScript(m_scriptName);
}

void Teleprompter::SetSingleScript(bool single)
{
    m_singleScript = single;
    // Only a request: it stays pending while the board is hidden or the narration plays, and the
    // next full Update carries it out.
    m_reload = true;
}

void Teleprompter::LayOut(const std::string& text)
{
    TextEngine& engine = TextEngine::GetInstance();
    // The text engine is shared, so its DPI is put back once measuring is done. Style lookup,
    // wrapping and measuring all happen at the board's DPI, so that they agree with what
    // PreDrawGUI renders.
    const glm::ivec2 savedDPI = engine.GetDPI();
    engine.SetDPI(BOARD_DPI, BOARD_DPI);
    m_fontStyle = engine.GetFontStyle(FontStyleName(ConfigManager::GetIntVariable("teleprompterFontSize")));
    const std::string wrapped = engine.GetWordWrappedString(text, WRAP_WIDTH, m_fontStyle);
    float overhang = 0.0f;
    const glm::ivec2 size = engine.MeasureText(wrapped, glm::ivec4(255), m_fontStyle, &overhang);
    engine.SetDPI(savedDPI.x, savedDPI.y);
    m_contentHeight = float(size.y);
    // The measured height is in pixels and the list wants points: 1000 pixels at 144 DPI become
    // 500 points.
    if (SB::ScrollWindow* list = ScrollingList(m_layout.get()))
        list->SetInternalLength(m_contentHeight * 72.0f / float(BOARD_DPI));
    SB::GUIElement* label = m_layout != nullptr ? m_layout->FindChild("TeleprompterText") : nullptr;
    if (label != nullptr)
        label->SetAnchor(SB::AK_TOP, SB::AU_PT, overhang * 0.5f);
    int height = BOARD_HEIGHT;
    m_boardHeight = float(BOARD_HEIGHT);
    if (m_singleScript)
    {
        // The whole text must fit the buffer here, including half the overhang. The buffer's
        // height is at least 1, even for a text that measures nothing.
        m_boardHeight = overhang * 0.5f + float(size.y);
        height = std::max(1, int(m_boardHeight));
    }
    m_frameBuffer->Resize(BOARD_WIDTH, height);
    if (auto* textLabel = dynamic_cast<SB::Label*>(label))
    {
        // The label gets the wrapped string and the style it was measured with; another string or
        // style would no longer match the scroll length and the buffer height.
        textLabel->m_text = wrapped;
        textLabel->m_fontStyle = m_fontStyle;
    }
    m_shownText = wrapped;
    // Auto scroll keeps its setting, so a running scroll goes on from the top of the new text.
    ResetScroll();
}

void Teleprompter::Update(float seconds)
{
    const NarrationPlayer* player = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    if (!m_visible || (player != nullptr && player->GetState() == NarrationPlayer::STATE_PLAYING))
        return;
    TeleprompterScriptLibrary* library = m_core != nullptr ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    // A changed library or mode goes back to the first script, even if another one was shown. The
    // flags are cleared only after the new layout.
    if (m_reload || (library != nullptr && library->GetIsDirty()))
    {
        const std::vector<std::string> names = GetScriptNames();
        if (names.empty())
            SetText(EMPTY_LIBRARY_TEXT);
        else
            SetScript(names.front());
        m_reload = false;
        if (library != nullptr)
            library->SetIsDirty(false);
    }
    int width = 0;
    int height = 0;
    m_frameBuffer->GetSize(width, height);
    if (m_layout != nullptr && width > 0 && height > 0)
    {
        SB::GUILayoutContext context;
        context.aspect = float(width) / float(height);
        context.widthPx = width;
        context.heightPx = height;
        // 72 points over 144 DPI is half a point per pixel.
        context.pointsPerPixel = glm::vec2(0.5f, 0.5f);
        m_layout->Update(context, seconds, true);
    }
    if (m_boardTexture == nullptr)
        return;
    const float previous = m_scrollPosition;
    if (m_autoScroll)
        m_scrollPosition += seconds * m_scrollSpeed;
    // Scroll limit from the pixel height: 1000 pixels give about 4.993 - 1.855 = 3.138. Below
    // roughly 372 pixels the limit is negative, so such a text does not scroll.
    m_maximumScroll = m_contentHeight * (2.0f * 1.0f * 0.0025f) * 0.99865615f - 1.8553454f;
    if (m_maximumScroll <= m_scrollPosition)
    {
        // The step that would reach the limit is taken back, not clamped, so the position stays
        // just short of it. The end is reported only if auto scroll caused the step and the text
        // is long enough to scroll; m_reachedEnd then holds until ResetScroll.
        m_scrollPosition = previous;
        m_reachedEnd = m_autoScroll && m_maximumScroll > 0.0f;
        m_autoScroll = false;
    }
    if (SB::ScrollWindow* list = ScrollingList(m_layout.get()))
        list->SetScrollOffset(m_scrollPosition);

    GeometryRenderer* geometry = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    if (geometry == nullptr)
        return;
    glm::vec3 lowerLeft, lowerRight, upperLeft;
    GetCorners(lowerLeft, lowerRight, upperLeft);
    geometry->AddVertex(lowerLeft, 0.0025f, 255, 0, 0);
    geometry->AddVertex(lowerRight, 0.0025f, 255, 0, 0);
    geometry->AddVertex(upperLeft, 0.0025f, 255, 0, 0);
    geometry->SetTexture(m_boardTexture, glm::ivec2(0), glm::ivec2(0));
    geometry->EndBillboardsAlpha();
}

void Teleprompter::GetCorners(glm::vec3& lowerLeft, glm::vec3& lowerRight, glm::vec3& upperLeft) const
{
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 head = world != nullptr ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    // Only the horizontal distance is tested, since r below is built from x and y alone; a zero r
    // would normalise to NaN corners.
    glm::vec3 toViewer = head - m_position;
    // With the head right at the board (or straight above it) the board faces along +y.
    if (glm::length(glm::vec2(toViewer)) < 1e-6f)
        toViewer = glm::vec3(0.0f, -1.0f, 0.0f);
    const glm::vec3 v = glm::normalize(toViewer);
    // r is horizontal and at right angles to v, so the board tilts towards the head but does not
    // roll. For v = (0, -1, 0), r is (1, 0, 0) and u is (0, 0, 1).
    const glm::vec3 r(-v.y, v.x, 0.0f);
    const glm::vec3 u = glm::cross(v, r);
    const glm::vec3 right = glm::normalize(r) * 0.6666667f;
    glm::vec3 up = glm::normalize(u) * 0.5f;
    if (m_singleScript)
        up *= m_boardHeight * 0.0025f;
    lowerLeft = m_position - up - right;
    lowerRight = m_position + right - up;
    upperLeft = m_position + up - right;
}

void Teleprompter::PreDrawGUI()
{
    if (!m_visible || m_layout == nullptr)
        return;
    glDisable(GL_CULL_FACE);
    // The caller's frame buffer is remembered and bound again at the end, because this pass may
    // run inside another target.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    m_frameBuffer->Bind();
    int width = 0;
    int height = 0;
    m_frameBuffer->GetSize(width, height);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetViewportSize(width, height);
    engine.SetDPI(BOARD_DPI, BOARD_DPI);
    glm::mat4 render(1.0f);
    // Undoes the aspect ratio in x: in a 600 x 400 buffer the layout spans -1.5 to 1.5, and the
    // factor 0.667 brings that to -1 to 1.
    render[0][0] = float(height) / float(std::max(width, 1));
    m_layout->Draw(render, true);
    // Queued text has to be drawn while the board's buffer is still bound, or it would land in
    // another target.
    engine.Flush();
    SB::FBO::Unbind();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    // Fetched again after each render, so that Update draws the texture the buffer has now, after
    // a Resize too.
    m_boardTexture = m_frameBuffer->GetColorTexture();
}
