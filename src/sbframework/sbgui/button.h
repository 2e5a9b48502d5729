#pragma once
// Button and CheckBox: clickable GUI elements. A click is a press and a release of a tracked
// pointer (0 or 1; other indices are ignored) while a pointer is over the element (inside its
// rectangle and its clip rectangle, strictly). The button publishes GUIHover when a pointer
// comes over it or leaves, GUIPress on the press and GUIAction (flag true) on the click; the
// check box toggles on the click and publishes GUIAction with the new state (flag false),
// keeping "u_checked" and "u_enabled" of its material up to date.
//
// Events go to the manager given to AttachEvents, on the channel mask given there.
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include <string>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"

namespace SB
{

class Button : public GUIElement,
               public EventReceiver<BasicEvents::OnPointerMoveEvent>,
               public EventReceiver<BasicEvents::OnPointerButtonEvent>
{
public:
    Button() = default;

    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    void DetachEvents() override;
    void SetEnabled(bool enabled) override;
    GUIElement* Copy() const override { return new Button(*this); }

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    void SetAction(const std::string& action) { m_action = action; }
    void SetArgument(const std::string& argument) { m_argument = argument; }
    const std::string& GetAction() const { return m_action; }
    const std::string& GetArgument() const { return m_argument; }
    bool IsInteractive() const { return m_interactive; }

    bool m_interactive = true;
    std::string m_action;
    std::string m_argument;
    EventManager* m_manager = nullptr; // not owned

protected:
    Button(const Button&) = default;
    bool IsOver(float x, float y) const { return IsInside(x, y) && IsInsideClip(x, y); }
};

class CheckBox : public Button
{
public:
    CheckBox() = default;

    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    GUIElement* Copy() const override { return new CheckBox(*this); }
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    // Stores the state and the uniforms; publishes nothing.
    void SetChecked(bool checked);
    bool IsChecked() const { return m_checked; }
    // Shown enabled and reacting to pointers, or neither.
    void SetEnabled(bool enabled) override;

    bool m_enabled = true;
    bool m_checked = false;

protected:
    CheckBox(const CheckBox&) = default;
    void UpdateUniforms();
};

} // namespace SB
