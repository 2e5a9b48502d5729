// The help menu: the twelve tutorials in order, 85 points apart, rebuilt on every opening,
// and a tutorial played from the resources by pressing its entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menutesting.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"

namespace
{

// The tests open the help menu as a state and compare its scroll list with
// HelpMenuState::Tutorials(), the table that gives each entry its file. A row holds a button named
// by its title, whose argument is the tutorial's path; sending that path with the menu's action
// starts PresentationManager playing it.
class HelpMenuTest : public LvTest::MenuTest
{
protected:
    // Gives null if the top state's panel has no such scroll window, so callers assert it before
    // use.
    SB::ScrollWindow* List()
    {
        return dynamic_cast<SB::ScrollWindow*>(Menus().GetTopState()->GetPanel()->FindChild("ScrollList"));
    }
};

} // namespace

TEST_F(HelpMenuTest, TwelveTutorialsInOrderEightyFivePointsApart)
{
    const std::vector<std::string> titles = {
        "Intro to Controls", "Transformation Tool", "Cutting Plane Tool", "Visualization Settings",
        "Watching Narrations", "Measuring Tool", "Decorate Data Tool", "Studio Tool",
        "Camera Tool", "Label Tool", "Narration Tool", "Raycaster Tool"};
    // The second pass sees a newly built list, since the pop and update at the loop's end remove
    // the first menu.
    for (int opening = 0; opening < 2; ++opening)
    {
        Menus().PushState<HelpMenuState>();
        SB::ScrollWindow* list = List();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetChildren().size(), titles.size());
        for (size_t i = 0; i < titles.size(); ++i)
        {
            SB::GUIElement* row = list->GetChildren()[i];
            auto* button = dynamic_cast<SB::Button*>(row->FindChild(titles[i]));
            ASSERT_NE(button, nullptr) << titles[i];
            EXPECT_EQ(button->GetArgument(), "training/" + std::string(HelpMenuState::Tutorials()[i].file));
            EXPECT_EQ(dynamic_cast<SB::Label*>(row->FindChild("ButtonLabel"))->m_text, titles[i]);
            // Anchor 1 holds the row's top, so row 11 starts at 935 and twelve rows make the
            // length of 1020 checked below.
            EXPECT_EQ(row->GetAnchors()[1].value, 85.0f * float(i));
        }
        EXPECT_EQ(list->GetInternalLength(), 1020.0f);
        Menus().PopState();
        Menus().Update(0.016f);
    }
}

TEST_F(HelpMenuTest, PressingAnEntryPlaysThatTutorialFromTheResources)
{
    // As over an opened project's menus: playback keeps the lowest three states.
    Menus().PushState<StartMenuState>();
    Menus().PushState<MainMenuState>();
    Menus().PushState<HelpMenuState>();
    for (const HelpMenuState::Tutorial& tutorial : HelpMenuState::Tutorials())
        EXPECT_TRUE(SB::FileSystem::IsFile(std::string("training/") + tutorial.file, SB::Location::Resources))
            << tutorial.file;
    // The argument has the same form as the buttons' arguments in the test above.
    Send("help_menu_action", "training/CameraTool.lvp", MenuStateMachine::CHANNEL_MENU);
    PresentationManager* presentations = m_core->GetPresentationManager();
    EXPECT_EQ(presentations->GetState(), PresentationManager::STATE_PLAYING);
    EXPECT_EQ(presentations->GetCurrentPresentation().header.title, "Camera Tool");
    EXPECT_EQ(presentations->GetCurrentPresentationFilePath(), std::filesystem::path("training/CameraTool.lvp"));
    // Playback must end before the menu is sent further actions.
    presentations->StopPlaying();
    // An action the menu does not know changes nothing; "help_exit" pops it.
    Send("help_unknown", "", MenuStateMachine::CHANNEL_MENU);
    // Help was pushed as the third state, so it is among those playback keeps and is on top again.
    EXPECT_TRUE(Menus().IsTopMenu(HelpMenuState::MENU_ID));
    Send("help_exit", "", MenuStateMachine::CHANNEL_MENU);
    EXPECT_TRUE(Menus().IsTopMenu(MainMenuState::MENU_ID));
}
