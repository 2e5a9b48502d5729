#pragma once
// ToolFactory turns the tool list "Toolchain.xml" (resources) into the tools of the tool
// framework. Every `tool` entry becomes two ToolchainTools, one per hand, each with its own
// components, created by class name through the component registry and configured from the
// entry's `component` elements (docs/tool-framework.md gives the grammar).
//
// It builds two independent sets from the same file: the local set, whose tools the user
// selects (a tool's scene is initialised at its first fetch with GetTool / GetToolFromMap),
// and the remote set, used only to draw the other users' hands, whose scenes are initialised
// while the file is read. LoadTools reads the remote set first, then the local one. The maps
// are ordered by name; an entry of a repeated name replaces the earlier tools. Lookups never
// add an entry. A copy of the factory shares the same tools.
//
// Failures: a missing file leaves the sets as they were (the local reader logs "Missing
// file: Toolchain.xml"); a file that does not parse completely is used as far as it parsed,
// with a warning naming the parser's description and the byte offset; an unregistered class
// name skips that `component` element for both hands.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Core;
class Toolchain;
class ToolchainTool;

using ToolMap = std::map<std::string, std::shared_ptr<ToolchainTool>>;

// One entry of the selectable list.
struct SelectableTool
{
    std::string name;
    int32_t order = 0;
};

// The tool of that name in the map, or null; never initialises a scene.
std::shared_ptr<ToolchainTool> FindToolInMap(const ToolMap& tools, const std::string& name);
// The same, initialising the tool's scene when it is pending.
std::shared_ptr<ToolchainTool> GetToolFromMap(const ToolMap& tools, const std::string& name);

class ToolFactory
{
public:
    // The resource name of the tool list.
    static constexpr const char* TOOL_LIST_FILE = "Toolchain.xml";

    explicit ToolFactory(Core* core) : m_core(core) {}

    // ReadToolchainFileWithScenes, then ReadToolchainFile.
    void LoadTools(const std::shared_ptr<Toolchain>& toolchain);
    // Builds the local set.
    void ReadToolchainFile(const std::shared_ptr<Toolchain>& toolchain);
    // Builds the remote set and initialises the scenes of its tools.
    void ReadToolchainFileWithScenes(const std::shared_ptr<Toolchain>& toolchain);
    // Builds both sets of a tool list given as text (the readers' common step; tests and
    // the readers use it). remote: the remote set with its scenes initialised.
    void ReadToolList(const std::string& text, const std::shared_ptr<Toolchain>& toolchain, bool remote);

    // The local left-hand tool, or null; FindTool never initialises a scene, GetTool does.
    std::shared_ptr<ToolchainTool> FindTool(const std::string& name) const;
    std::shared_ptr<ToolchainTool> GetTool(const std::string& name) const;
    // The remote tool of that hand, or null.
    std::shared_ptr<ToolchainTool> GetRemoteTool(const std::string& name, bool rightHand) const;
    // The tools of the map but "ToolSelector", by order (equal orders by name).
    static std::vector<SelectableTool> GetSelectableTools(const ToolMap& tools);

    ToolMap m_rightTools;
    ToolMap m_leftTools;
    ToolMap m_remoteRightTools;
    ToolMap m_remoteLeftTools;
    Core* m_core = nullptr;
};
