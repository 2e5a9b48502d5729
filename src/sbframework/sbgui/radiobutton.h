#pragma once
// RadioButton shows a grid of options of which exactly one is selected. Each option is a
// panel loaded from "CheckBoxTemplate.xml" (the first child of its body, holding a CheckBox
// named "CheckBox" and a Label named "CheckBoxLabel"), placed column by column, top to
// bottom. The options' check boxes do the clicking and publish the GUI actions (action = the
// radio button's, argument = the option index); the radio button watches the clicks and
// keeps the single selection. It publishes nothing itself.
//
// Options built after AttachEvents receive nothing until the tree is attached again. An
// option whose template is missing or lacks the two named elements is skipped with an error.
//
// Thread safety: none; the engine thread, inside the event manager's delivery.

#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"

namespace SB
{

class CheckBox;

class RadioButton : public GUIElement,
                    public EventReceiver<BasicEvents::OnPointerMoveEvent>,
                    public EventReceiver<BasicEvents::OnPointerButtonEvent>
{
public:
    RadioButton(const std::string& action, const std::string& name);

    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    void DetachEvents() override;
    void SetEnabled(bool enabled) override;
    GUIElement* Copy() const override { return new RadioButton(*this); }

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    // grid: (rows, columns). One colour for every option's check box, or one per option.
    void SetOptions(const glm::ivec2& grid, int32_t selected, const std::vector<std::string>& labels,
                    const glm::vec4& colour);
    void SetOptions(const glm::ivec2& grid, int32_t selected, const std::vector<std::string>& labels,
                    const std::vector<glm::vec4>& colours);
    // Selects without publishing.
    void Select(int32_t index);
    // Hides (and disables) the last n options, shows the others.
    void HideTrailingOptions(int32_t n);
    // The check box of option i, or null.
    CheckBox* GetOptionCheckBox(size_t index) const;

    bool m_enabled = true;
    std::string m_action;
    EventManager* m_manager = nullptr; // not owned
    glm::ivec2 m_grid{0, 0};
    int32_t m_selected = 0;
    int32_t m_optionCount = 0;

protected:
    RadioButton(const RadioButton&) = default;
    GUIElement* BuildOption(int32_t index, const std::string& label, const glm::vec4& colour) const;
};

} // namespace SB
