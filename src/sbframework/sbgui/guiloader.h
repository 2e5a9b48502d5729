#pragma once
// GUILoader reads GUI panel files (XML documents whose top-level `body` element is the
// panel's root) from the resources and builds the element tree they describe; it is the only
// place that knows the XML vocabulary (sixteen element classes, their attributes, the
// `proxy` and `position` children). It also keeps three process-wide registries: the GUI
// actor prototypes elements can name, the colour variables of "_ColorVariables.xml", and
// the folder every GUI file name is relative to ("Menus/" once start-up has set it).
//
// Errors (missing file, no `body`, unknown colour variable, a colour variable that is not
// four numbers) are logged at level 2 followed by the file-and-line line; nothing throws and
// no dialog is shown. A tree returned by LoadDOC is owned by the caller.
//
// Thread safety: none; the engine thread only.

#include <map>
#include <memory>
#include <string>

#include <glm/vec4.hpp>

namespace pugi
{
class xml_node;
}

namespace SB
{
class GUIActor;
class GUIElement;
} // namespace SB

class GUILoader
{
public:
    // The one loader, created on first use (registering the built-in actors), destroyed at
    // process exit.
    static GUILoader& GetInstance();
    ~GUILoader();
    GUILoader(const GUILoader&) = delete;
    GUILoader& operator=(const GUILoader&) = delete;

    // The root of the file's `body` (with the anchors top, left, right, bottom at 0), or null.
    // The name is relative to the GUI folder.
    SB::GUIElement* LoadDOC(const std::string& fileName);
    // A new element for an `element` (or `body`) node, children included.
    SB::GUIElement* CreateElement(const pugi::xml_node& node);

    // Sets the GUI folder and reloads the colour variables from it.
    void LoadColorVariables(const std::string& folder);
    // Reads the folder's "_ColorVariables.xml" again (a missing file leaves no values).
    void ReloadColorVariables();
    // The colour (components 0 to 1); (0, 0, 0, 0) and an error for an unknown name.
    glm::vec4 GetColorVariable(const std::string& name) const;
    const std::string& GetFolder() const { return m_folder; }

    // Stores a prototype under the name (owned; an earlier one of that name is destroyed).
    void RegisterActor(const std::string& name, SB::GUIActor* prototype);
    // A new actor of the named class, or null when none is registered.
    SB::GUIActor* CreateActor(const std::string& name) const;

private:
    GUILoader();

    std::map<std::string, std::unique_ptr<SB::GUIActor>> m_actors;
    std::map<std::string, glm::vec4> m_colorValues;
    std::map<std::string, std::string> m_colorTexts;
    std::string m_folder;
};

// Registers actor class T under a name: logs it and keeps one instance as the prototype.
template <class T> void RegisterGUIActor(const std::string& name)
{
    GUILoader::GetInstance().RegisterActor(name, new T());
}
