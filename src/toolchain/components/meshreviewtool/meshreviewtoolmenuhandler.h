#pragma once
// MeshReviewToolMenuHandler is the mesh review tool's panel ("MeshReviewToolMenu.xml"): it
// starts the review of the current project's meshes ("begin_mesh_review": the menus go back
// to the fourth state, the stored review is read, the mesh set enters review mode and the
// mesh review menu opens over the menu stack), picks the marker colour (seven colours and the
// eraser, kept by the tool's scene), switches touch and laser placement (the tool's logic) and
// stores the "colorMeshesByLabel" setting.
//
// The review starts only from a menu stack of four or more states and when no stored mesh is
// still loading; with fewer states nothing is popped and no review starts. A colour that is
// not a whole decimal number 0 to 7 changes nothing. Without a current project every action
// is dropped.
//
// Neighbours: the Core's current project (its MeshSet and MeshReviewPointManager), menus and
// event manager; the tool's MeshReviewToolScene and MeshReviewToolLogic.
//
// Thread safety: none; engine thread only (GUI events arrive there synchronously).

#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "toolchain/toolmenuhandler.h"

class MeshReviewToolMenuHandler : public ToolMenuHandler
{
public:
    explicit MeshReviewToolMenuHandler(ToolchainTool* tool);
    ~MeshReviewToolMenuHandler() override;

    // Loads the panel and shows the scene's colour and the "colorMeshesByLabel" setting.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

    // The palette's seven colours and the eraser (grey 130).
    static std::vector<std::string> ReviewColorNames();
    static std::vector<glm::vec4> ReviewColors();
    // Starts the review (see the header comment); false when it did not start.
    bool BeginReview();
};
