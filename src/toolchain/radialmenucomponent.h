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
// This is the least form: sections, labels, icons and callbacks are stored and answered as
// the full component will; opening, following the hand, selecting and publishing are filled
// in with the radial menu itself.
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
class Texture;
}
class GeometryRenderer;

// The suffixes of sections 0 to 4 ("_up", "_down", "_left", "_right", "_center").
extern const std::array<std::string, 5> RadialSectionSuffixes;

// Moving dashed guide line from `from` to `to`: dashes 0.03 long with 0.03 gaps, marching
// towards `to` by one process-wide phase advanced 0.01 dt per call. colour: r, g, b, a
// 0 to 255; with fade the alpha falls towards `to`.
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
