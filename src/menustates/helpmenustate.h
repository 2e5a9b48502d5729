#pragma once
// HelpMenuState (menu id 6, "HelpMenu.xml") lists the twelve built-in tutorials, one button
// per tutorial cloned from "HelpMenuButtonTemplate.xml", 85 points apart in "ScrollList".
// Pressing one ("help_menu_action" with "training/<file>") asks the presentation manager to
// play that presentation from the resources; the menu stays open. "help_exit" pops it.
//
// Thread safety: none; the engine thread only.

#include <array>
#include <memory>

#include "menustates/menustate.h"

class HelpMenuState : public PanelMenuState
{
public:
    static constexpr int MENU_ID = 6;
    static constexpr float ROW_STEP = 85.0f;
    struct Tutorial
    {
        const char* title;
        const char* file;
    };
    // The tutorials in display order; their files lie under "training/" in the resources.
    static const std::array<Tutorial, 12>& Tutorials();

    explicit HelpMenuState(MenuStateMachine* machine);
    ~HelpMenuState() override;

    void Build() override;
    void Close() override { CloseByPopping(); }
    bool IsMenuOpen() const override { return true; }
    int GetMenuId() const override { return MENU_ID; }
    const char* GetName() const override { return "HelpMenuState"; }

protected:
    const char* GetSourceFile() const override { return "menustates/helpmenustate"; }

private:
    void PopulateTutorialList();

    std::unique_ptr<SB::GUIElement> m_buttonTemplate;
};
