#pragma once
// DecoratorToolLogic places arrows and boxes into the current project with the trigger: the
// first press places the first point (its release does nothing more), the next short press and
// release (at most 0.75 s) places the second point and hands the decoration to the project's
// DecoratorToolManager, which stores and shares it; holding the trigger 0.75 s or longer
// cancels the placement with a pulse. While the grip is held the tool selects: every frame the
// decorations at the pointer are selected and a trigger press deletes them. The grip's press
// enters selection and its release leaves it (a frame that finds the grip up leaves it too; a
// release after that does not enter it again). The radial menu
// offers the other kind (arrow or box) and showing or hiding every decoration; the menu panel
// chooses the kind and the colour.
//
// Neighbours: the current project's DecoratorToolManager and transformation, the tool's
// DecoratorToolScene (preview, colour, thickness), DecoratorToolMenuHandler (the panel's
// selection), RadialMenuComponent, the Core's key-frame manager. A missing one is skipped;
// without a current project the buttons are not consumed and the placement is reset.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>

#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class DecoratorToolScene;
class DecoratorToolManager;
class VoxelProject;

class DecoratorToolLogic : public ToolComponent
{
public:
    enum DecoratorMode : int32_t
    {
        DM_ARROW = 0,
        DM_ARROW_STARTED = 1,
        DM_BOX = 2,
        DM_BOX_STARTED = 3,
        DM_SELECT_ARROW = 4,
        DM_SELECT_BOX = 5,
    };
    // A press held this long (inclusive) cancels the placement.
    static constexpr float LONG_PRESS = 0.75f;

    explicit DecoratorToolLogic(ToolchainTool* tool);
    ~DecoratorToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the four icons and fills the radial menu's mode button and centre.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    // Enters selection from a placing mode (dropping a first point) or leaves it.
    void ToggleSelectionMode();
    // Ends a placement (outside selection back to arrows) and clears the press state.
    void Reset();
    // The radial mode button: the other kind (nothing while selecting or without a project).
    void ToggleModeFromRadial();

    int32_t GetMode() const { return m_mode; }
    bool GetMenuBoxChoice() const { return m_menuBoxChoice; }
    // The panel's ARROW / BOX choice; a change is applied by the next Update.
    void SetMenuBoxChoice(bool box);
    float GetPressTimer() const { return m_pressTimer; }
    bool IsSelecting() const { return m_mode == DM_SELECT_ARROW || m_mode == DM_SELECT_BOX; }

private:
    VoxelProject* CurrentProject() const;
    DecoratorToolManager* Manager() const;
    DecoratorToolScene* Scene() const;
    void FillShowHideButton();
    void SyncMenu();
    void ResetPlacement();
    // The grip's press enters selection and its release leaves it (true); any other button
    // false.
    bool GripToggles(int32_t button, bool pressed);

    bool m_menuBoxChoice = false;
    bool m_modeTogglePending = false;
    int32_t m_mode = DM_ARROW;
    bool m_longPressRunning = false;
    bool m_placedThisPress = false;
    float m_pressTimer = 0.0f;
    glm::vec4 m_firstPoint{0.0f, 0.0f, 0.0f, 1.0f};
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_arrowIcon;
    std::shared_ptr<SB::Texture> m_boxIcon;
};
