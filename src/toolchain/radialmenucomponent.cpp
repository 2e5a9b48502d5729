#include "toolchain/radialmenucomponent.h"

#include <cmath>

#include "geometryrenderer/geometryrenderer.h"
#include "toolchain/toolchaintool.h"

const std::array<std::string, 5> RadialSectionSuffixes = {"_up", "_down", "_left", "_right", "_center"};

namespace
{

// One phase for every dashed line of the process: it advances once per call.
float s_dashPhase = 0.0f;

} // namespace

void DrawMarchingDashedLine(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to, float width,
                            const glm::ivec4& colour, float dt, bool fade)
{
    const float length = glm::length(to - from);
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const glm::vec3 dir = (to - from) / length;
    const glm::vec3 step = 0.03f * dir;
    s_dashPhase += 0.01f * dt;
    auto alpha = [&](const glm::vec3& v) { return fade ? int(255.0f * glm::length(v - to) * length) : colour.a; };
    glm::vec3 start;
    if (s_dashPhase > 0.06f)
    {
        s_dashPhase = 0.0f;
        start = from;
    }
    else if (s_dashPhase > 0.03f)
    {
        const glm::vec3 end = from + (s_dashPhase - 0.03f) * dir;
        renderer.AddVertex(from, width, colour.r, colour.g, colour.b, alpha(from));
        renderer.AddVertex(end, width, colour.r, colour.g, colour.b, alpha(end));
        renderer.EndLines();
        start = from + s_dashPhase * dir;
    }
    else
        start = from + s_dashPhase * dir;
    auto offSegment = [&](const glm::vec3& p) {
        return std::fabs(length - (glm::length(p - from) + glm::length(p - to))) > 1.1920929e-7f;
    };
    for (int dash = 0; dash < 50; ++dash)
    {
        const glm::vec3 s = start;
        const glm::vec3 e = s + step;
        if (offSegment(s))
            break;
        const glm::vec3 clamped = offSegment(e) ? to : e;
        renderer.AddVertex(s, width, colour.r, colour.g, colour.b, alpha(s));
        renderer.AddVertex(clamped, width, colour.r, colour.g, colour.b, alpha(clamped));
        renderer.EndLines();
        start = s + 2.0f * step;
    }
}

RadialMenuComponent::RadialMenuComponent(ToolchainTool* tool) : ToolComponent(tool)
{
}

RadialMenuComponent::~RadialMenuComponent() = default;

bool RadialMenuComponent::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

bool RadialMenuComponent::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

bool RadialMenuComponent::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    return false;
}

void RadialMenuComponent::Update(float)
{
}

void RadialMenuComponent::SetButtonCallback(int32_t section, int32_t kind, Callback callback)
{
    if (kind < 0 || kind > 3)
        return;
    if (callback)
        m_callbacks[kind][section] = std::move(callback);
    else
        m_callbacks[kind].erase(section);
}

void RadialMenuComponent::SetButtonIcon(int32_t section, std::shared_ptr<SB::Texture> icon)
{
    m_icons[section] = std::move(icon);
    RefreshMenu(m_tool != nullptr && m_tool->m_isRightHand);
}

void RadialMenuComponent::SetButtonLabel(int32_t section, const std::string& text)
{
    m_labels[section] = text;
}

void RadialMenuComponent::RefreshMenu(bool)
{
}

int32_t RadialMenuComponent::GetSectionIndex(const std::string& suffix)
{
    for (size_t section = 0; section < RadialSectionSuffixes.size(); ++section)
        if (suffix == RadialSectionSuffixes[section])
            return int32_t(section);
    return SECTION_NONE;
}

std::string RadialMenuComponent::GetButtonLabel(int32_t section) const
{
    const auto found = m_labels.find(section);
    return found != m_labels.end() ? found->second : std::string();
}

std::shared_ptr<SB::Texture> RadialMenuComponent::GetButtonIcon(int32_t section) const
{
    const auto found = m_icons.find(section);
    return found != m_icons.end() ? found->second : nullptr;
}

bool RadialMenuComponent::ComputeActiveSections()
{
    uint32_t mask = 0;
    for (int32_t section = 0; section < 4; ++section)
        for (const std::map<int32_t, Callback>& kind : m_callbacks)
            if (kind.count(section) != 0)
                mask |= 1u << section;
    const bool right = m_tool != nullptr && m_tool->m_controller != nullptr && m_tool->m_controller->IsRightHand();
    m_activeSections[right ? 1 : 0] = mask;
    return mask != 0;
}

void RadialMenuComponent::SetSelectedSection(int32_t, bool)
{
}
