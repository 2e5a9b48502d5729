/*
 * Parses the tool list and builds a right-hand and a left-hand tool from each entry, storing them
 * in the local or the remote pair of maps. ReadToolList does the work for both sets: it creates
 * the two tools, adds and configures their components, then finishes each tool and publishes it
 * under its name. That order matters, because the dispatch list and the scene depend on components
 * that are already set up. The lookups only read the maps; fetching through GetToolFromMap may
 * also initialise a scene.
 */
#include "toolchain/toolfactory/toolfactory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "toolchain/toolchainclassregistry.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/xmltext.h"

namespace
{

// "order" and "priority": decimal, or hexadecimal after "0x"; 0 when missing or not a number.
int32_t ReadInteger(const pugi::xml_attribute& attribute)
{
    // A missing attribute reads as an empty string, which strtol turns into 0. "0x1F" gives 31 and
    // "12abc" gives 12, but the prefix test is case-sensitive, so "0X1F" is read as decimal and
    // gives 0.
    const char* text = attribute.as_string();
    return int32_t(std::strtol(text, nullptr, 0 == std::strncmp(text, "0x", 2) ? 16 : 10));
}

} // namespace

std::shared_ptr<ToolchainTool> FindToolInMap(const ToolMap& tools, const std::string& name)
{
    const auto found = tools.find(name);
    return found != tools.end() ? found->second : nullptr;
}

std::shared_ptr<ToolchainTool> GetToolFromMap(const ToolMap& tools, const std::string& name)
{
    // The scene is set up on the first fetch, not while the local list is read, so use
    // FindToolInMap where a lookup must have no such effect.
    std::shared_ptr<ToolchainTool> tool = FindToolInMap(tools, name);
    if (tool != nullptr)
        tool->InitSceneIfNeeded();
    return tool;
}

void ToolFactory::LoadTools(const std::shared_ptr<Toolchain>& toolchain)
{
    // Each reader opens and parses the file for itself, so the two sets share no tool objects.
    ReadToolchainFileWithScenes(toolchain);
    ReadToolchainFile(toolchain);
}

void ToolFactory::ReadToolchainFile(const std::shared_ptr<Toolchain>& toolchain)
{
    Print(LOG_INFO, "Reading tools list: %s", TOOL_LIST_FILE);
    const SB::FileHandle file = SB::FileSystem::OpenFile(TOOL_LIST_FILE, SB::IFile::FILE_READ, SB::Location::Resources);
    // Only this reader logs a missing file; the remote one returns quietly, so LoadTools reports
    // it once.
    if (!file.Valid())
    {
        Print(LOG_ERROR, "Missing file: %s", TOOL_LIST_FILE);
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    ReadToolList(file.ReadWholeFile(), toolchain, false);
}

void ToolFactory::ReadToolchainFileWithScenes(const std::shared_ptr<Toolchain>& toolchain)
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(TOOL_LIST_FILE, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return;
    ReadToolList(file.ReadWholeFile(), toolchain, true);
}

void ToolFactory::ReadToolList(const std::string& text, const std::shared_ptr<Toolchain>& toolchain, bool remote)
{
    pugi::xml_document document;
    ParseXmlText(document, text, TOOL_LIST_FILE);
    // Binding the pair of maps here lets both sets run through the same code. The maps are not
    // cleared, so tools from an earlier read stay unless an entry of the same name replaces them.
    ToolMap& rightTools = remote ? m_remoteRightTools : m_rightTools;
    ToolMap& leftTools = remote ? m_remoteLeftTools : m_leftTools;
    for (const pugi::xml_node& entry : document.child("tools").children("tool"))
    {
        const std::string name = entry.attribute("name").as_string();
        const std::string icon = entry.attribute("icon").as_string();
        const std::string displayName = entry.attribute("displayName").as_string();
        const std::string voiceCommand = entry.attribute("voiceCmd").as_string();
        const std::string description = entry.child("description").attribute("text").as_string();
        const int32_t order = ReadInteger(entry.attribute("order"));

        auto right = std::make_shared<ToolchainTool>(m_core, name);
        auto left = std::make_shared<ToolchainTool>(m_core, name);
        // Set before any component exists, so constructors and Configure can already reach the
        // toolchain through their tool.
        for (ToolchainTool* tool : {right.get(), left.get()})
        {
            tool->SetOrder(order);
            tool->SetVoiceCommand(voiceCommand);
            tool->m_toolchain = toolchain;
        }
        for (const pugi::xml_node& element : entry.children("component"))
        {
            const std::string className = element.attribute("class").as_string();
            // Only the exact word "queue" selects queued input; a missing or different value means
            // IM_ALWAYS.
            const bool queued = std::string(element.attribute("inputmode").as_string()) == "queue";
            const int32_t priority = ReadInteger(element.attribute("priority"));
            ToolComponent* rightComponent = CreateToolchainComponent(right.get(), className);
            ToolComponent* leftComponent = CreateToolchainComponent(left.get(), className);
            // An unknown class name gives null for both hands; the rest of the entry is still
            // read.
            if (rightComponent == nullptr || leftComponent == nullptr)
                continue;
            for (ToolComponent* component : {rightComponent, leftComponent})
            {
                // Both hands read the same element. The mode and priority are written after
                // Configure, so the values from the file win over anything it sets.
                component->Configure(element);
                component->m_inputMode = queued ? ToolComponent::IM_QUEUE : ToolComponent::IM_ALWAYS;
                component->m_priority = priority;
            }
        }
        // The dispatch list needs the final modes and priorities, so it is built after the
        // component loop. Hand and texts are assigned only here, so Configure must not depend on
        // them; scene initialisation comes last and finds them set.
        for (ToolchainTool* tool : {right.get(), left.get()})
        {
            tool->RebuildDispatchList();
            tool->m_isRightHand = tool == right.get();
            tool->SetTexts(icon, displayName, description);
            if (remote)
                tool->InitSceneIfNeeded();
        }
        // Moving empties right and left, so nothing after this may use them.
        rightTools[name] = std::move(right);
        leftTools[name] = std::move(left);
    }
}

std::shared_ptr<ToolchainTool> ToolFactory::FindTool(const std::string& name) const
{
    // Searches the left-hand tools only; for the right hand, pass m_rightTools to FindToolInMap.
    return FindToolInMap(m_leftTools, name);
}

std::shared_ptr<ToolchainTool> ToolFactory::GetTool(const std::string& name) const
{
    return GetToolFromMap(m_leftTools, name);
}

std::shared_ptr<ToolchainTool> ToolFactory::GetRemoteTool(const std::string& name, bool rightHand) const
{
    // No scene initialisation is needed here, since ReadToolList did it while building the remote
    // set.
    return FindToolInMap(rightHand ? m_remoteRightTools : m_remoteLeftTools, name);
}

std::vector<SelectableTool> ToolFactory::GetSelectableTools(const ToolMap& tools)
{
    std::vector<SelectableTool> list;
    for (const auto& [name, tool] : tools)
        if (name != "ToolSelector" && tool != nullptr)
            list.push_back(SelectableTool{name, tool->m_order});
    // The map yields names in ascending order and a stable sort keeps that order among equals:
    // Arrow 2, Brush 2, Cut 1 becomes Cut, Arrow, Brush. A plain std::sort could swap Arrow and
    // Brush.
    std::stable_sort(list.begin(), list.end(),
                     [](const SelectableTool& a, const SelectableTool& b) { return a.order < b.order; });
    return list;
}
