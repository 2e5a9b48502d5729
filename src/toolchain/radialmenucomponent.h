#pragma once
// RadialMenuComponent gives a per-hand tool a menu of four sections arranged as a cross (up,
// down, left, right) on the touchpad: pressing the touchpad opens it where the hand is,
// moving the hand 0.1 scene units makes a section current, releasing the touchpad (or pulling
// and releasing the trigger) selects it. Tool logic fills the sections with icons, labels and
// callbacks and never sees the input itself. The controller labels show the section labels
// while the menu's radial view is visible (GetButtonLabel, GetSectionIndex).
//
// Sections: 0 up, 1 down, 2 left, 3 right, 4 centre (open, in no section), 5 none.
// Callback kinds: 0 on enter, 1 on leave, 2 on select, 3 every frame while current.
//
// The menu is open exactly while the virtual display's radial view of the hand is visible
// (view 5 right, 4 left); the component keeps no open flag. Opening (a touchpad press with at
// least one section holding a callback, not in "demoMode") places the menu frame at the hand,
// facing the head, shows the view and cancels the tool's swipe. Four invisible spheres of
// radius 0.075, 0.1 up, down, left and right of the centre, decide the current section; moving
// the hand farther than 0.5 from the centre closes the menu without selecting. A touchpad
// release selects the current section (a press and release in the centre leaves it open, a
// second one closes it); a trigger pressed and released while open selects too. The open flag
// and the section are published while the multiplayer client is active or a narration records.
//
// Placement: the frame's X lies in the floor plane across the line of sight, Y is +z, Z points
// at the head. With the head straight above (or at) the hand the horizontal direction is
// zero: the previous frame is kept.
//
// Neighbours: the Core's virtual display (absent: the menu never opens), menus (the panel, a
// copy of "RadialMenu.xml"), geometry renderer (guide lines), multiplayer client and narration
// player; the tool's SwipeControlComponent (absent: nothing to cancel).
//
// Thread safety: none; engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class GUIElement;
class Texture;
} // namespace SB
class GeometryRenderer;
class InteractivePoint;
class InteractiveObject;
class ObjectScene;

// The suffixes of sections 0 to 4 ("_up", "_down", "_left", "_right", "_center").
extern const std::array<std::string, 5> RadialSectionSuffixes;

// Moving dashed guide line from `from` to `to`: dashes 0.03 long with 0.03 gaps, marching
// towards `to` by one process-wide phase advanced 0.01 dt per call. colour: r, g, b, a
// 0 to 255; with fade the alpha falls towards `to`. A line of no length (or a non-finite one)
// draws nothing.
void DrawMarchingDashedLine(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to, float width,
                            const glm::ivec4& colour, float dt, bool fade);

class RadialMenuComponent : public ToolComponent
{
public:
    using Callback = std::function<void()>;
    enum Section : int32_t
    {
        SECTION_UP = 0,
        SECTION_DOWN = 1,
        SECTION_LEFT = 2,
        SECTION_RIGHT = 3,
        SECTION_CENTER = 4,
        SECTION_NONE = 5,
    };
    enum CallbackKind : int32_t
    {
        ON_ENTER = 0,
        ON_LEAVE = 1,
        ON_SELECT = 2,
        WHILE_CURRENT = 3,
    };

    explicit RadialMenuComponent(ToolchainTool* tool);
    ~RadialMenuComponent() override;

    // --- Component operations ----------------------------------------------------------
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;

    // --- For tool logic ----------------------------------------------------------------
    // A non-empty callback replaces that kind's callback of the section; an empty one erases
    // it. A kind outside 0..3 stores nothing.
    void SetButtonCallback(int32_t section, int32_t kind, Callback callback);
    // A null texture stands for the fallback icon "blank.pvr"; the panel is registered with
    // the menus for the tool's hand.
    void SetButtonIcon(int32_t section, std::shared_ptr<SB::Texture> icon);
    void SetButtonLabel(int32_t section, const std::string& text);
    // Registers the panel with the menus for that hand.
    void RefreshMenu(bool right);
    // "_up" 0, "_down" 1, "_left" 2, "_right" 3, "_center" 4 (exact), anything else 5.
    static int32_t GetSectionIndex(const std::string& suffix);
    // The section's label; empty when it has none.
    std::string GetButtonLabel(int32_t section) const;

    // Bits 0..3: the sections with a callback of any kind; stored for the component's hand.
    // True when any is set.
    bool ComputeActiveSections();
    void SetSelectedSection(int32_t section, bool right);

    int32_t GetCurrentSection() const { return m_currentSection; }
    // The menu's radial view is visible (the menu is open).
    bool IsOpen() const;
    const glm::mat4& GetFrame() const { return m_frame; }
    const glm::vec3& GetCentre() const { return m_centre; }
    // The component's copy of the radial panel (null when the menus have none).
    SB::GUIElement* GetPanel() const { return m_panel.get(); }
    // Radius of a section's sphere, distance of a sphere from the centre, and the reach beyond
    // which the menu closes.
    static constexpr float SPHERE_RADIUS = 0.075f;
    static constexpr float SECTION_OFFSET = 0.1f;
    static constexpr float CLOSE_DISTANCE = 0.5f;
    // The icon of a section (null: none given; the fallback is drawn).
    std::shared_ptr<SB::Texture> GetButtonIcon(int32_t section) const;
    uint32_t GetActiveSections(bool right) const { return m_activeSections[right ? 1 : 0]; }

protected:
    int32_t m_currentSection = SECTION_NONE;
    int32_t m_previousSection = SECTION_NONE;
    std::map<int32_t, Callback> m_callbacks[4];
    std::map<int32_t, std::string> m_labels;
    std::map<int32_t, std::shared_ptr<SB::Texture>> m_icons;
    bool m_rePressed = false;
    bool m_triggerArmed = false;
    glm::mat4 m_frame{1.0f};
    glm::vec3 m_centre{0.0f};
    // Left, right.
    uint32_t m_activeSections[2] = {0, 0};
    glm::mat4 m_appliedFrame{1.0f};
    glm::vec3 m_appliedCentre{0.0f};
    std::unique_ptr<SB::GUIElement> m_panel;
    std::unique_ptr<ObjectScene> m_sphereScene;
    std::shared_ptr<InteractivePoint> m_spheres[4];
    std::shared_ptr<InteractiveObject> m_hovered;
    std::shared_ptr<SB::Texture> m_fallbackIcon;

private:
    bool Right() const;
    int32_t View() const { return Right() ? 5 : 4; }
    void Place();
    void RunCallback(int32_t section, int32_t kind);
    void RegisterPanel(bool right);
    void Hide();
    void Publish(bool open);
    void CancelSwipe();
    void DrawGuides(const glm::vec3& tip, float dt);

public:
    // --- Least form, added for the collaboration tools' tests and the host's scripts
    // (the full radial menu keeps its own) ------------------------------------------------
    // Runs the section's callback of that kind as the menu's gesture would; false when the
    // section has none.
    bool RunButtonCallback(int32_t section, int32_t kind)
    {
        if (kind < 0 || kind > 3)
            return false;
        const auto found = m_callbacks[kind].find(section);
        if (found == m_callbacks[kind].end() || !found->second)
            return false;
        const Callback callback = found->second; // the callback may replace itself
        callback();
        return true;
    }
    bool HasButtonCallback(int32_t section, int32_t kind) const
    {
        return kind >= 0 && kind <= 3 && m_callbacks[kind].count(section) != 0;
    }
};
