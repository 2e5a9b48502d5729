/*
 * Builds option panels from a template and keeps one of their check boxes selected. SetOptions
 * stores the grid and selection before BuildOption reads them, and later calls with the same
 * number of options only refresh the check marks. The pointer handlers do no hit testing of their
 * own: they read the hover and checked state of the check boxes and, on a completed click, work
 * out which box is the new selection.
 */
#include "sbframework/sbgui/radiobutton.h"

#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guievents.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sblog.h"

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;

RadioButton::RadioButton(const std::string& action, const std::string& name) : m_action(action)
{
    Init(name, nullptr);
}

void RadioButton::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    // The handlers below read state that the check boxes change in response to the same events, so
    // the boxes need to have handled an event before the radio button does.
    GUIElement::AttachEvents(manager, channelMask);
    AddGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent>(manager, channelMask, this, this);
    m_manager = manager;
    m_channelMask = channelMask;
}

void RadioButton::DetachEvents()
{
    GUIElement::DetachEvents();
    RemoveGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent>(m_manager, this, this);
}

void RadioButton::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}

CheckBox* RadioButton::GetOptionCheckBox(size_t index) const
{
    if (index >= m_children.size())
        return nullptr;
    return dynamic_cast<CheckBox*>(m_children[index]->FindChild("CheckBox"));
}

GUIElement* RadioButton::BuildOption(int32_t i, const std::string& label, const glm::vec4& colour) const
{
    GUIElement* root = GUILoader::GetInstance().LoadDOC("CheckBoxTemplate.xml");
    // Detaches the panel from the loaded root, so that deleting the root leaves it alive; from
    // here on this method owns the panel until it returns it.
    GUIElement* panel = root != nullptr && !root->m_children.empty() ? root->RemoveChild(root->m_children.front())
                                                                        : nullptr;
    delete root;
    auto* checkBox = panel != nullptr ? dynamic_cast<CheckBox*>(panel->FindChild("CheckBox")) : nullptr;
    auto* text = panel != nullptr ? dynamic_cast<Label*>(panel->FindChild("CheckBoxLabel")) : nullptr;
    if (checkBox == nullptr || text == nullptr)
    {
        Print(2, "RadioButton %s: option %d skipped: \"CheckBoxTemplate.xml\" must hold a CheckBox named "
                 "\"CheckBox\" and a Label named \"CheckBoxLabel\"",
              m_name.c_str(), i);
        delete panel;
        return nullptr;
    }
    checkBox->SetChecked(i == m_selected);
    // A grid entry of zero or less counts as 1, which keeps the divisions below valid.
    const int32_t rows = m_grid.x > 0 ? m_grid.x : 1;
    const int32_t columns = m_grid.y > 0 ? m_grid.y : 1;
    // Integer division gives the column and the remainder the row. For a grid of 2 rows and 3
    // columns, option 3 is in column 1, row 1, so left is 33.3 and top is 50 percent.
    panel->AddAnchor(AK_LEFT, AU_REL, float(i / rows) * 100.0f / float(columns));
    panel->AddAnchor(AK_TOP, AU_REL, float(i % rows) * 100.0f / float(rows));
    checkBox->m_proxy.SetColor(colour);
    checkBox->SetAction(m_action);
    checkBox->SetArgument(std::to_string(i));
    text->m_text = label;
    text->m_utf8 = true;
    return panel;
}

void RadioButton::SetOptions(const glm::ivec2& grid, int32_t selected, const std::vector<std::string>& labels,
                             const glm::vec4& colour)
{
    SetOptions(grid, selected, labels, std::vector<glm::vec4>(labels.size(), colour));
}

void RadioButton::SetOptions(const glm::ivec2& grid, int32_t selected, const std::vector<std::string>& labels,
                             const std::vector<glm::vec4>& colours)
{
    m_grid = grid;
    m_selected = selected;
    m_optionCount = int32_t(labels.size());
    // Options are rebuilt only when the count differs from the children present; otherwise labels,
    // colours and grid positions of the existing panels stay as they were built.
    if (int32_t(m_children.size()) != m_optionCount)
    {
        DeleteChildren();
        for (int32_t i = 0; i < m_optionCount; ++i)
        {
            // Options beyond the end of the colour list are white.
            const glm::vec4 colour = size_t(i) < colours.size() ? colours[size_t(i)] : glm::vec4(1.0f);
            AddChild(BuildOption(i, labels[size_t(i)], colour));
        }
        // Options that could not be built leave fewer children than labels.
        m_optionCount = int32_t(m_children.size());
        return;
    }
    for (int32_t i = 0; i < m_optionCount; ++i)
        if (CheckBox* box = GetOptionCheckBox(size_t(i)))
            box->SetChecked(i == m_selected);
}

void RadioButton::Select(int32_t index)
{
    if (index == m_selected)
        return;
    // A negative index becomes a huge size_t and finds no check box, so Select(-1) just clears the
    // current mark.
    if (CheckBox* box = GetOptionCheckBox(size_t(m_selected)))
        box->SetChecked(false);
    m_selected = index;
    if (CheckBox* box = GetOptionCheckBox(size_t(m_selected)))
        box->SetChecked(true);
}

void RadioButton::HideTrailingOptions(int32_t n)
{
    for (int32_t i = 0; i < m_optionCount && size_t(i) < m_children.size(); ++i)
    {
        // With 5 options and n = 2, options 0 to 2 are shown and 3 and 4 hidden; n = 0 shows them
        // all again.
        const bool shown = i < m_optionCount - n;
        m_children[size_t(i)]->m_visible = shown;
        m_children[size_t(i)]->SetEnabled(shown);
    }
}

void RadioButton::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    // Cleared before the enabled test, so a disabled radio button does not keep an old hover.
    m_hovered[p] = false;
    if (!m_enabled)
        return;
    for (size_t i = 0; i < m_children.size(); ++i)
        if (const CheckBox* box = GetOptionCheckBox(i))
            m_hovered[p] = m_hovered[p] || box->m_hovered[p];
}

void RadioButton::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    // Leaving the options or being disabled cancels a press, so a later release selects nothing.
    if (!m_hovered[p] || !m_enabled)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        return;
    }
    if (m_pressed)
    {
        int32_t selected = m_selected;
        for (size_t i = 0; i < m_children.size(); ++i)
        {
            CheckBox* box = GetOptionCheckBox(i);
            if (box == nullptr)
                continue;
            // A clicked box has toggled itself, so a checked box other than the old selection is
            // the new one. With option 0 selected and option 2 clicked, both are checked here; all
            // are cleared and only 2 is set again. Clicking the selected option finds no other
            // box, and it is checked again.
            if (int32_t(i) != m_selected && box->IsChecked())
                selected = int32_t(i);
            box->SetChecked(false);
        }
        m_selected = selected;
        if (CheckBox* box = GetOptionCheckBox(size_t(m_selected)))
            box->SetChecked(true);
    }
    m_pressed = false;
}

} // namespace SB
