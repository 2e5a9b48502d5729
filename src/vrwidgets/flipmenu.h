#pragma once
// FlipMenu is the menu of toggles on the user's wrist. Least form: the checked state of its
// items by name, which the podium keeps in step with its minimise button.
//
// Thread safety: none; engine thread.

#include <map>
#include <string>

class FlipMenu
{
public:
    void SetItemState(const std::string& item, bool state) { m_itemStates[item] = state; }
    // false for an item never set.
    bool GetItemState(const std::string& item) const
    {
        const auto found = m_itemStates.find(item);
        return found != m_itemStates.end() && found->second;
    }

private:
    std::map<std::string, bool> m_itemStates;
};
