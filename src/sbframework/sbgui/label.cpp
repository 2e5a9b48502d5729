/*
 * Draws a text element through the text engine and keeps a time axis supplied with tick marks. The
 * duration, width and zoom setters store their value and call RebuildTicks, which asks ChooseTicks
 * for a spacing and replaces the tick children when that spacing changed or the call is forced. A
 * tick from BuildTick has no owner until it is added as a child.
 */
#include "sbframework/sbgui/label.h"

#include <cmath>
#include <cstdio>

#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"

namespace SB
{

glm::vec2 Label::TextPosition() const
{
    return m_viewOffset / m_unitsPerPixel * m_pointsPerPixel;
}

void Label::Draw(const glm::mat4&, bool)
{
    if (!m_visible)
        return;
    TextEngine::GetInstance().DrawText(m_text, m_colour, m_fontStyle, TextPosition(), m_alignment, m_utf8);
}

bool Timeline::ChooseTicks(int32_t duration, float width, float zoom, int32_t& step, int32_t& firstTick,
                           int32_t& wholeSeconds)
{
    if (width < 0.0f || duration < 0 || zoom < 0.0f)
        return false;
    const double seconds = duration * 0.001;
    const double density = double(width) / seconds * double(zoom);
    // An infinite density (no duration) reads as the densest layout; s = 0 builds nothing.
    const int64_t n = std::isfinite(density) ? int64_t(density) : 1000000;
    // The wanted spacing starts at 30 seconds for density 0, shrinks by 5% per unit and is rounded
    // up. For 65 s at density 10, 0.95^10 * 30 is about 17.96, so target is 18, count is 65 / 18 =
    // 3 and step is 65 / 3 = 21.
    const double m = std::pow(0.95, double(n));
    int32_t target = int32_t(std::ceil(m * 30.0));
    // For a very large n the power underflows to 0, and s would then be divided by zero.
    if (target == 0)
        target = 1;
    const int32_t s = int32_t(seconds);
    int32_t count = s / target;
    if (count == 0)
        count = 1;
    step = std::max(s / count, 1);
    firstTick = step;
    // Shares the remainder between both ends: with s = 65, step 21 and r = 2 the first tick is 12,
    // giving 12, 33 and 54.
    if (const int32_t r = s % count; r != 0)
        firstTick = (step + r + 1) / 2;
    wholeSeconds = s;
    return true;
}

void Timeline::SetDuration(int32_t milliseconds)
{
    // Tick positions depend on the duration, so a new one forces a rebuild even if the step stays
    // the same.
    const bool changed = milliseconds != m_duration;
    m_duration = milliseconds;
    RebuildTicks(changed);
}

void Timeline::SetWidth(float width)
{
    m_width = width;
    RebuildTicks(false);
}

void Timeline::SetZoom(float zoom)
{
    m_zoom = zoom;
    RebuildTicks(false);
    for (GUIAnchor& anchor : m_anchors)
    {
        if (anchor.kind == AK_WIDTH)
        {
            anchor.value = zoom * m_width;
            break;
        }
    }
}

void Timeline::RebuildTicks(bool force)
{
    int32_t step = 0, first = 0, s = 0;
    if (!ChooseTicks(m_duration, m_width, m_zoom, step, first, s))
        return;
    if (step == m_tickStep && !force)
        return;
    m_ticksChanged = true;
    for (size_t i = 0; i < m_children.size();)
    {
        if (m_children[i]->m_name.find("tickMark") != std::string::npos)
        {
            delete m_children[i];
            m_children.erase(m_children.begin() + std::ptrdiff_t(i));
        }
        else
            ++i;
    }
    m_tickStep = step;
    // As first is at least 1, nothing is built for a zero duration, by which BuildTick divides.
    for (int32_t t = first; t < s; t += step)
        AddChild(BuildTick(t));
}

GUIElement* Timeline::BuildTick(int32_t t) const
{
    const std::string tickName = m_name + "_tickMark_" + std::to_string(t);
    auto quad = std::make_shared<TexturedQuad>();
    quad->Init(glm::vec2(0.0f), glm::vec2(1.0f));
    RenderProxy proxy;
    proxy.SetMesh(quad);
    Shader* program = ShaderManager::GetInstance().GetShader("Sprite.fs", "Sprite.vs");
    std::shared_ptr<Material> material = MaterialLibrary::GetInstance().CreateMaterial(tickName + "_material", program);
    proxy.SetMaterialInstance(material->CreateInstance(tickName + "_material"));
    proxy.SetColor(glm::vec4(49.0f, 100.0f, 121.0f, 255.0f) / 255.0f);

    auto* tick = new GUIElement();
    tick->AddAnchor(AK_WIDTH, AU_PT, 5.0f);
    tick->AddAnchor(AK_HEIGHT, AU_PT, 80.0f);
    tick->AddAnchor(AK_TOP, AU_PT, -35.0f);
    // Percent of the duration: second 15 of 60000 ms lands at 25.
    tick->AddAnchor(AK_LEFT, AU_REL, 100000.0f / float(m_duration) * float(t));
    tick->SetProxy(proxy);
    tick->Init(tickName, nullptr);

    auto* label = new Label();
    char text[32];
    std::snprintf(text, sizeof(text), " %d ", t);
    label->m_text = text;
    label->m_fontStyle = 4;
    label->m_utf8 = true;
    label->m_alignment = Label::BOTTOM;
    label->AddAnchor(AK_LEFT, AU_PT, -20.0f);
    label->AddAnchor(AK_TOP, AU_PT, -15.0f);
    label->AddAnchor(AK_WIDTH, AU_ABS, 0.0f);
    label->AddAnchor(AK_HEIGHT, AU_ABS, 0.0f);
    label->Init(tickName + "_label", nullptr);
    tick->AddChild(label);
    return tick;
}

} // namespace SB
