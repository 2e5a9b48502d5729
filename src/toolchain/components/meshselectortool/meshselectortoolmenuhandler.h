#pragma once
// MeshSelectorToolMenuHandler is the mesh selector tool's panel ("MeshSelectorToolMenu.xml"):
// how opaque the current project's meshes are drawn. The list ("mesh_tags_scrollwindow", rows
// from "MeshSelectorItemTemplate.xml" 165 points apart) starts with the all-surfaces row (the
// mesh manager's global opacity), then one row per tag in byte order of the tags, numbered
// "(i/N)" with N counting every row; each row's slider sends "mesh_tag_opacity" with its tag.
// A radio button chooses whether a mesh with several tags takes the lowest or the highest of
// its tags' opacities ("useHighestMeshTagOpacity", saved at once).
//
// While a slider is dragged, only the path from the tool menu down to the dragged row stays
// visible (the tool menu's other parts, the panel's other parts, the other rows and the
// virtual display's menu and tool-bar views fade); the release shows everything as it was,
// stores the tag's opacity (once, at the release), asks the other hand's panel to refresh and
// updates the world-state key frame at the current time. A drag whose release never comes
// (the tool is switched, the project closes, the panel is rebuilt) is undone then.
//
// Neighbours: the Core's current project (its MeshManager and MeshSet), menus (the tool menu
// root), virtual display, key frames and event manager.
//
// Thread safety: none; engine thread only (GUI events arrive there synchronously).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "toolchain/toolmenuhandler.h"

class MeshManager;

class MeshSelectorToolMenuHandler : public ToolMenuHandler
{
public:
    // The tag text of the all-surfaces row.
    static constexpr const char* ALL_SURFACES = "<b>All Surfaces</b>";
    static constexpr float ROW_PITCH = 165.0f;

    explicit MeshSelectorToolMenuHandler(ToolchainTool* tool);
    ~MeshSelectorToolMenuHandler() override;

    void Update(float dt) override;
    // Always true: the wrist menu's "wrist_selection_action" refreshes the list.
    bool ReceivesWristActions() override;
    // Loads the panel, the precedence option and (with a project) the list.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Ends a running drag's fading before the handler is suspended.
    void SetSuspended(bool suspended) override;

    void RefreshTagList();
    // Fades everything but the dragged row (dragging true) or shows it all again.
    void SetDraggedTag(const std::string& tag, bool dragging);
    void RequestOtherHandRefresh();
    // Whether a drag's fading is on.
    bool IsFading() const { return !m_faded.empty() || !m_hiddenViews.empty(); }

private:
    // An element the fading changed, with what it had before.
    struct Faded
    {
        SB::GUIElement* element = nullptr;
        bool visible = true;
        glm::vec4 colour{0.0f};
    };
    MeshManager* Manager() const;
    bool RightHand() const;
    void Fade(const std::string& tag);
    void Unfade();
    void ShowRowIfDragged(SB::GUIElement* row, const std::string& tag, bool dragging);

    bool m_shownWithoutProject = false;
    std::vector<Faded> m_faded;
    std::vector<int> m_hiddenViews;
};
