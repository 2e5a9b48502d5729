#pragma once
// CountingToolLogic turns a hand's controller input into edits of the current project's
// counting points (CountingPointManager): the trigger places a point of the scene's colour at
// the pointer tip, recolours a nearby point of another colour in place (or, with the thumb on
// the touchpad, adds beside it), and erases the nearby point while the grip holds the eraser
// (colour 7). "Nearby" is strictly closer than 0.02 scene units, whatever the project's zoom.
// While the manager proofreads (state 1) the trigger adds, moves and erases proof points
// instead, and the radial menu steps through the regions. Every frame it draws a marker at the
// tip in the current colour (a sphere of half the automatic counter's kernel while the tool
// menu shows the Automated tab), or red crosshairs at the tip and on the point the trigger
// would erase; and it asks the user, through the Core's confirmation prompt, which automatic
// result to keep and whether to save it.
//
// Neighbours (all looked up when used; a missing one is skipped): the Core's current project
// and its CountingPointManager and CountProofreader, the tool's CountingToolScene (colour),
// RadialMenuComponent, CountingToolMenuHandler (current tab), the Core's geometry renderer
// and user-geometry sync, key-frame manager, menus, HUD, confirmation prompt and confetti.
// Points are stored and shared by the manager; the tool sends nothing itself.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class CountingPointManager;
class ConfirmationPrompt;
class CountingToolScene;
class GeometryRenderer;
class UserGeometrySync;
class VoxelProject;

class CountingToolLogic : public ToolComponent
{
public:
    // Reach of the trigger and the eraser in scene units.
    static constexpr float PICK_DISTANCE = 0.02f;

    explicit CountingToolLogic(ToolchainTool* tool);
    ~CountingToolLogic() override;

    // Trigger: place, recolour or erase (consumed). Grip: the eraser (not consumed).
    // Touchpad: fills the radial menu (not consumed). Nothing without a current project or
    // while a prompt waits outside proofreading.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger: consumed. Grip: the colour from before the eraser (not consumed).
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the eight icons.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    // The marker at the tip and the eraser's crosshairs (nothing without a project or manager).
    void DrawPointerPreview();
    void DrawEraserCrosshairs();
    // Opens (true) or closes (false) the question which automatic result to keep, and the
    // question whether to save the result.
    void ShowColorChoicePrompt(bool open);
    void ShowSavePrompt(bool open);
    bool GetColorPromptShown() const { return m_colorPromptShown; }
    bool GetSavePromptShown() const { return m_savePromptShown; }
    // Where the last trigger press was, in project coordinates.
    glm::vec3 GetTriggerPosition() const { return m_triggerPosition; }

private:
    // What the tip's marks are drawn with; all null when one is missing.
    struct Pen
    {
        VoxelProject* project = nullptr;
        CountingPointManager* manager = nullptr;
        GeometryRenderer* renderer = nullptr;
        UserGeometrySync* sync = nullptr;
        glm::vec3 tip{0.0f};
    };
    Pen PenAtTip() const;
    VoxelProject* CurrentProject() const;
    CountingPointManager* Manager() const;
    CountingToolScene* Scene() const;
    // The pick distance in project units (0.02 / the project's scale).
    static float PickDistance(VoxelProject& project);
    // The eraser follows the grip's pressed bit.
    void FollowGrip();
    void FillRadialMenu();
    void FillProofreadingRadialMenu();
    void EditProofPoints(CountingPointManager& manager, const SB::VR::IControllerPtr& controller, glm::vec3 p, float reach);
    void PromptSteps();
    void CloseRadialMenu();
    // Sets the question's flag; the prompt to fill when opening (null when closing or when
    // the Core has none).
    ConfirmationPrompt* PromptFor(bool open, bool& shown);

    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_showOutsideIcon;
    std::shared_ptr<SB::Texture> m_hideOutsideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_cyanCheckIcon;
    std::shared_ptr<SB::Texture> m_magentaCheckIcon;
    glm::vec3 m_triggerPosition{0.0f};
    bool m_colorPromptShown = false;
    bool m_savePromptShown = false;
};

