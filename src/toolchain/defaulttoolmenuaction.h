#pragma once
// DefaultToolMenuAction makes a hand's controller the pointer of the flat interfaces in the
// room: the tablet and the virtual display that mirrors the desktop menus. Every frame it
// casts the controller's ray at both, draws the laser (the GUI colour "Accent") to the nearer
// one, moves that one's cursor and turns the touchpad into scrolling there; the trigger
// presses and releases at the pointed spot (with a pulse at the release), the menu button's
// release closes the top menu. While the tutorial's current step asks for it ("TriggerButton",
// "MenuButton", "GripButton") a label on a leader line names that button beside the
// controller.
//
// Which one is pointed at: the tablet when it is visible, hit, and the display is not hit or
// farther; otherwise, for the trigger, the display when it is hit. Every frame the same, but
// with both hit at the same distance neither is (no cursor moves, nothing is painted).
//
// Scrolling: the thumb resting (touched, not pressed) near the top or bottom of the touchpad
// (|y| > 0.5) scrolls by 0.2 y every frame; a sideways flick (|x| > 0.5) scrolls by x once,
// and again only after the thumb came back within 0.2 of the centre. Scroll events go through
// the Core's event manager on the channels of the view hit (none for the tablet) and cancel
// the tool's swipe.
//
// Button labels: a label stands 0.07 across the line of sight and 0.05 towards the head from
// its button. With the head straight above the controller there is no direction across the
// line of sight: the label keeps the side it had.
//
// Neighbours: the Core's tablet, virtual display, menus, key-frame manager (no laser while a
// video is captured), event manager, geometry renderer and label textures; the tool's
// LinePointerComponent and SwipeControlComponent; the tutorial. An absent one leaves its part
// out.
//
// Thread safety: none; engine thread only.

#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"
#include "virtualdisplay/menuviewintersection.h"

class DefaultToolMenuAction : public ToolComponent
{
public:
    // What a controller points at, and both hits.
    enum Target
    {
        TARGET_NONE = 0,
        TARGET_TABLET = 1,
        TARGET_DISPLAY = 2,
    };
    struct Aim
    {
        MenuViewIntersection tablet;
        MenuViewIntersection display;
        Target target = TARGET_NONE;
        // The hit of the target (distance 0 without one).
        MenuViewIntersection Hit() const;
    };
    // A tutorial label: the step flag that shows it, its text and its place in the
    // controller's frame.
    struct ButtonLabel
    {
        const char* flag;
        const char* text;
        glm::vec3 offset;
    };
    static const ButtonLabel BUTTON_LABELS[3];
    static inline const glm::ivec2 LABEL_SIZE{350, 70};
    static inline const glm::ivec4 LABEL_COLOUR{80, 80, 80, 255};

    using ToolComponent::ToolComponent;
    ~DefaultToolMenuAction() override;

    // Trigger: presses on the tablet or display pointed at (consumed); menu button: consumed.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Menu button (0 or 1): closes the top menu; trigger: releases on the target, with a
    // pulse (consumed).
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Cursor, laser, tutorial labels and scrolling of the tool's controller.
    void Update(float dt) override;
    // False: the component works on every drawn tool.
    bool IsInactive() override;

    // Both hits of the controller and the target; forFrame: the every-frame choice (equal
    // distances choose nothing), else the trigger's.
    Aim AimAt(const SB::VR::IControllerPtr& controller, bool forFrame) const;
    // A label with a leader line from the button at offset (controller frame) to the label
    // point, drawn as a billboard of size pixels on a background of colour (0 to 255).
    // Returns the label point (scene); nothing is drawn without a geometry renderer.
    glm::vec3 DrawButtonLabel(const SB::VR::IControllerPtr& controller, const glm::vec3& offset,
                              const glm::ivec2& size, const std::string& text, const glm::ivec4& colour);

    bool IsSwipeArmed() const { return m_swipeArmed; }

private:
    void Scroll(const SB::VR::IControllerPtr& controller, const MenuViewIntersection& hit);
    void SendScroll(const MenuViewIntersection& hit, float amount);

    bool m_swipeArmed = false;
    // The labels' horizontal direction across the line of sight, kept while there is none.
    glm::vec2 m_labelSide{1.0f, 0.0f};
};
