/*
 * Keeps the order in which a tool's components receive input, the lifetime of lists still being
 * walked, the late start of its scene, and its texts. A rebuild copies the table's filled entries
 * into a fresh sorted list; while a DispatchScope is open, the old list is parked instead of
 * destroyed. The scene start is attempted on request until it succeeds once.
 */
#include "toolchain/toolchaintool.h"

#include <algorithm>

#include "core/core.h"
#include "toolchain/defaulttoolscene.h"

ToolchainTool::ToolchainTool(Core* core, const std::string& name) : m_core(core), m_name(name)
{
}

ToolchainTool::~ToolchainTool() = default;

ToolchainTool::DispatchScope::DispatchScope(ToolchainTool& t) : tool(t)
{
    // A count rather than a flag, as a component may dispatch on the same tool from inside its
    // event: the depth goes 1, 2, 1, 0, and the outer walk's list must outlive the inner scope.
    ++tool.m_dispatchDepth;
}

ToolchainTool::DispatchScope::~DispatchScope()
{
    if (--tool.m_dispatchDepth == 0)
        tool.m_retiredDispatchLists.clear();
}

void ToolchainTool::RebuildDispatchList()
{
    if (m_dispatchDepth > 0)
        m_retiredDispatchLists.push_back(std::move(m_dispatchList));
    // Needed on both paths: a moved-from vector has no guaranteed content, and outside a dispatch
    // the old entries are still in it.
    m_dispatchList.clear();
    for (const std::shared_ptr<ToolComponent>& component : m_components)
        if (component != nullptr)
            m_dispatchList.push_back(component);
    // Stable: IM_ALWAYS components, and IM_QUEUE ones of equal priority, keep table order.
    std::stable_sort(m_dispatchList.begin(), m_dispatchList.end(),
                     [](const std::shared_ptr<ToolComponent>& a, const std::shared_ptr<ToolComponent>& b) {
                         const bool alwaysA = a->m_inputMode == ToolComponent::IM_ALWAYS;
                         const bool alwaysB = b->m_inputMode == ToolComponent::IM_ALWAYS;
                         if (alwaysA != alwaysB)
                             return alwaysA;
                         // Two IM_ALWAYS components compare as equal whatever their priorities.
                         // Queued 5, queued 9 and an IM_ALWAYS of 1 come out as the IM_ALWAYS one,
                         // then 9, then 5.
                         return !alwaysA && a->m_priority > b->m_priority;
                     });
}

void ToolchainTool::InitSceneIfNeeded()
{
    // Cheap to call repeatedly: it returns here once the scene has been initialised, and until
    // then each call tries again.
    if (!m_scenePending)
        return;
    DefaultToolScene* scene = GetComponent<DefaultToolScene>();
    if (scene == nullptr || scene->IsInactive())
        return;
    // The factory is set before Initialise so that it is in place when the scene is built; without
    // a Core it is null.
    scene->SetMaterialFactory(m_core != nullptr ? m_core->GetMaterialFactory() : nullptr);
    scene->Initialise(m_isRightHand);
    m_scenePending = false;
}

void ToolchainTool::SetTexts(const std::string& icon, const std::string& displayName, const std::string& description)
{
    // Self-assignment of a string is harmless, but a caller passing the tool's own strings
    // must see them unchanged: assign only what differs in identity.
    if (&icon != &m_icon)
        m_icon = icon;
    if (&displayName != &m_displayName)
        m_displayName = displayName;
    if (&description != &m_description)
        m_description = description;
}

void ToolchainTool::SetVoiceCommand(const std::string& command)
{
    if (&command != &m_voiceCommand)
        m_voiceCommand = command;
}

void ToolchainTool::GetTexts(std::string& icon, std::string& displayName, std::string& description) const
{
    if (&icon != &m_icon)
        icon = m_icon;
    if (&displayName != &m_displayName)
        displayName = m_displayName;
    if (&description != &m_description)
        description = m_description;
}

std::vector<std::string> ToolchainTool::GetTextList() const
{
    return {m_icon, m_displayName, m_description};
}
