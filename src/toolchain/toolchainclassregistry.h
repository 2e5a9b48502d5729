#pragma once
// The component class registry turns a class name of "Toolchain.xml" (the `class` attribute
// of a `component` element) into a new component inside a given tool. It knows nothing of
// the classes beyond one creator per name; the creator is the tool's AddComponent<T>.
//
// The registry is one table of the engine's component class names in a fixed order
// (ToolchainClassNames): each built class is registered under its name, in table order, the
// first time the registry is used (std::call_once), never by a static constructor, so no
// registration depends on the order in which the library's objects are initialised. A class
// not built yet keeps its place in the table and has no creator. Each registration logs
// "Registered toolchain class: %s" at information level.
//
// Names compare as plain case-sensitive strings; an unknown, misspelled or empty name creates
// nothing.
//
// Thread safety: filled once under the once-guard; read-only afterwards, so lookups from any
// thread need no lock. Creating a component changes the tool and belongs to the engine thread.

#include <string>
#include <vector>

class ToolchainTool;
class ToolComponent;

class IToolchainClassCreator
{
public:
    // Makes a component owned by the tool (stored at its role) and returns it.
    virtual ToolComponent* Create(ToolchainTool* tool) = 0;

protected:
    ~IToolchainClassCreator() = default;
};

// The component class names in registration order (every name the engine knows, built or
// not).
const std::vector<std::string>& ToolchainClassNames();

// The registered names in registration order (a subsequence of ToolchainClassNames).
std::vector<std::string> RegisteredToolchainClasses();

// The component of that registered name, created in the tool (replacing the occupant of its
// role), or null when the name is not registered. The result is not an owner.
ToolComponent* CreateToolchainComponent(ToolchainTool* tool, const std::string& name);
