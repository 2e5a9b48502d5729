// The menu stack on a real Core: pushing pauses the state below (its actions and keys stop),
// popping resumes it, a state popped from its own handler lives until the next frame, PopAll
// deletes at once and tells nobody, an empty stack takes every call and key without harm,
// the close keys in demo mode, what recording publishes, and the presenter's mirrored menu.

#include "menutesting.h"

#include <glm/gtc/matrix_transform.hpp>

#include "inputmanager/inputmanager.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/screensaver.h"

namespace
{

using LvTest::MenuTest;
using Names = std::vector<std::string>;
constexpr uint8_t MENU_CHANNEL = MenuStateMachine::CHANNEL_MENU;

class MenuStackTest : public MenuTest
{
protected:
    MainMenuState* Main() { return dynamic_cast<MainMenuState*>(Menus().GetTopState()); }
};

TEST_F(MenuStackTest, PushPausesTheStateBelowAndPopResumesIt)
{
    Menus().PushState<StartMenuState>();
    MainMenuState* main = Menus().PushState<MainMenuState>();
    ASSERT_NE(main->GetPanel(), nullptr);
    Send("sort_name", "", MENU_CHANNEL);
    EXPECT_TRUE(main->IsSortDescending());

    Menus().PushState<ConfigMenuState>();
    EXPECT_TRUE(main->IsPaused());
    Send("sort_name", "", MENU_CHANNEL); // the paused list hears nothing
    EXPECT_TRUE(main->IsSortDescending());

    // The right Ctrl key closes the configuration menu, which pops itself from the key's
    // handler: it is gone from the stack at once and deleted at the next frame.
    Tap(SB::BasicEvents::KEY_RIGHT_CONTROL);
    EXPECT_EQ(Menus().GetStateNames(), (Names{"StartMenuState", "MainMenuState"}));
    EXPECT_EQ(Menus().GetPendingDeletions(), 1u);
    Menus().Update(0.016f);
    EXPECT_EQ(Menus().GetPendingDeletions(), 0u);
    EXPECT_FALSE(main->IsPaused());
    Send("sort_name", "", MENU_CHANNEL);
    EXPECT_FALSE(main->IsSortDescending());
}

TEST_F(MenuStackTest, TheDisplayFollowsTheMenuPanelOnlyWhenItComesOrGoes)
{
    VirtualDisplay* display = Menus().GetDisplay();
    ASSERT_NE(display, nullptr);
    // Another owner (a presenter's panel) shows the display while the start state, which has
    // no panel, is on top: frames of the menus leave it on.
    Menus().PushState<StartMenuState>();
    display->SetEnabled(true);
    for (int frame = 0; frame < 3; ++frame)
        Menus().Update(0.016f);
    EXPECT_TRUE(display->GetEnabled());

    Menus().PushState<MainMenuState>();
    display->SetEnabled(false);
    Menus().Update(0.016f);
    EXPECT_TRUE(display->GetEnabled()); // the list's panel came
    Menus().PopState();
    Menus().Update(0.016f);
    EXPECT_FALSE(display->GetEnabled()); // and went
}

TEST_F(MenuStackTest, AnEmptyStackTakesEveryCallAndKey)
{
    EXPECT_EQ(Menus().GetTopState(), nullptr);
    EXPECT_FALSE(Menus().IsMenuOpen());
    EXPECT_FALSE(Menus().IsTopMenu(0));
    Menus().PopState();
    Menus().CloseTopState();
    Menus().SyncMenuState();
    Menus().NonGUIDraw();
    Menus().Update(0.016f);
    Menus().PreDrawGUI();
    Tap(SB::BasicEvents::KEY_LEFT_CONTROL);
    Tap(SB::BasicEvents::KEY_RIGHT_CONTROL);
    EXPECT_EQ(Menus().GetDepth(), 0u);
    // IsTopMenu(0) holds for the states with id 0.
    Menus().PushState<StartMenuState>();
    EXPECT_TRUE(Menus().IsTopMenu(0));
    EXPECT_TRUE(Menus().IsAtRoot());
}

TEST_F(MenuStackTest, PopAllDeletesEveryStateAtOnceAndPublishesNothing)
{
    Menus().PushState<StartMenuState>();
    Menus().PushState<MainMenuState>();
    Menus().PushState<EmptyProjectMenuState>();
    ASSERT_NE(m_core->GetProject(), nullptr); // the empty-project state installed one
    Client().SetUserId(0);
    Client().SetState(MultiplayerClient::STATE_RECORDING);
    Client().TakePendingUpdate();
    Menus().PopAll();
    EXPECT_EQ(Menus().GetDepth(), 0u);
    EXPECT_EQ(Menus().GetPendingDeletions(), 0u);
    EXPECT_EQ(m_core->GetProject(), nullptr); // its deletion closed the projects
    EXPECT_EQ(Published(), std::make_pair(-1, -1));
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

TEST_F(MenuStackTest, RecordingPublishesEveryPushAndPop)
{
    Client().SetUserId(0);
    Client().SetState(MultiplayerClient::STATE_RECORDING);
    Client().TakePendingUpdate();
    // Menu id with a zero high byte, and the open flag of user 0 (bit 0 of the mask).
    Menus().PushState<StartMenuState>();
    EXPECT_EQ(Published(), std::make_pair(0, 0));
    Menus().PushState<MainMenuState>();
    EXPECT_EQ(Published(), std::make_pair(1, 1));
    Menus().PushState<HelpMenuState>();
    EXPECT_EQ(Published(), std::make_pair(6, 1));
    Menus().PopState();
    EXPECT_EQ(Published(), std::make_pair(1, 1));
    Menus().PopState();
    EXPECT_EQ(Published(), std::make_pair(0, 0));
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

TEST_F(MenuStackTest, TheCloseKeysWorkInDemoModeAndLeaveItOn)
{
    ConfigManager::SetBoolVariable("demoMode", true);
    Menus().PushState<StartMenuState>();
    Menus().CloseTopState(); // the start state's own Close refuses in demo mode
    EXPECT_EQ(Menus().GetStateNames(), (Names{"StartMenuState"}));
    Tap(SB::BasicEvents::KEY_LEFT_CONTROL);
    EXPECT_EQ(Menus().GetStateNames(), (Names{"StartMenuState", "MainMenuState"}));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    // The saved configuration says so too.
    ConfigManager::LoadConfig();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(MenuStackTest, TheMirroredMenuFollowsThePresenter)
{
    Menus().PushState<StartMenuState>();
    struct Row
    {
        int value;
        const char* state; // nullptr: no copy
        int userId;
        bool active;
    };
    const Row rows[] = {{0x0503, "DenseVoxelActionMenuState", 5, true},
                        {0x0503, "DenseVoxelActionMenuState", 5, true},
                        {0x0500, nullptr, 5, false},
                        {0x0507, nullptr, 5, true},
                        {0x0201, "MainMenuState", 2, true}};
    const MenuState* previous = nullptr;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        Menus().SetMirroredMenu(row.value);
        const MenuState* copy = Menus().GetMirroredState();
        EXPECT_EQ(Menus().GetMirrorUserId(), row.userId);
        EXPECT_EQ(Menus().IsMirrorActive(), row.active);
        if (row.state == nullptr)
        {
            EXPECT_EQ(copy, nullptr);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->GetName(), row.state);
        EXPECT_TRUE(copy->IsPaused());
        if (row.value == 0x0503 && previous != nullptr)
        {
            EXPECT_EQ(copy, previous); // the same value again changes nothing
        }
        previous = copy;
    }
    // The display-only copy of the project list hears no clicks; the stack is untouched.
    auto* copy = dynamic_cast<const MainMenuState*>(Menus().GetMirroredState());
    ASSERT_NE(copy, nullptr);
    Send("sort_name", "", MENU_CHANNEL);
    EXPECT_FALSE(copy->IsSortDescending());
    EXPECT_EQ(Menus().GetStateNames(), (Names{"StartMenuState"}));
}

// The empty-project state at the bottom of an opened project's stack.
class EmptyProjectTest : public MenuTest
{
protected:
    glm::mat4 Placement() { return m_core->GetProject()->GetTransformation()->GetTransform(); }
};

TEST_F(EmptyProjectTest, BuildInstallsAProjectAtDepthThreeOnly)
{
    struct Row
    {
        int below; // states under the pushed one
        bool installs;
    };
    for (const Row row : {Row{0, false}, Row{1, false}, Row{2, true}, Row{3, false}})
    {
        SCOPED_TRACE(row.below);
        Menus().PopAll();
        ASSERT_EQ(m_core->GetProject(), nullptr);
        if (row.below >= 1)
            Menus().PushState<StartMenuState>();
        if (row.below >= 2)
            Menus().PushState<MainMenuState>();
        if (row.below >= 3)
            Menus().PushState<HelpMenuState>();
        Menus().PushState<EmptyProjectMenuState>();
        EXPECT_EQ(m_core->GetProject() != nullptr, row.installs);
        // Only a built state owns keys: the comma and period bindings come with it.
        EXPECT_EQ(m_core->GetInputManager()->GetBindingCount(SB::BasicEvents::KEY_COMMA), row.installs ? 1u : 0u);
    }
}

TEST_F(EmptyProjectTest, HeldKeypadKeysTurnTheProjectOneRadianPerSecond)
{
    Menus().PushState<StartMenuState>();
    Menus().PushState<MainMenuState>();
    Menus().PushState<EmptyProjectMenuState>();
    ASSERT_NE(m_core->GetProject(), nullptr);
    const glm::mat4 start = Placement();
    // Keypad 4 and 6 together cancel.
    Key(SB::BasicEvents::KEY_NUMPAD_4, SB::BasicEvents::KEY_ACTION_PRESS);
    Key(SB::BasicEvents::KEY_NUMPAD_6, SB::BasicEvents::KEY_ACTION_PRESS);
    for (int i = 0; i < 10; ++i)
        Menus().Update(0.1f);
    Key(SB::BasicEvents::KEY_NUMPAD_4, SB::BasicEvents::KEY_ACTION_RELEASE);
    Key(SB::BasicEvents::KEY_NUMPAD_6, SB::BasicEvents::KEY_ACTION_RELEASE);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(Placement()[c][r], start[c][r], 1e-4f);
    // Keypad 8 held for two seconds: two radians about the project's own y axis.
    Key(SB::BasicEvents::KEY_NUMPAD_8, SB::BasicEvents::KEY_ACTION_PRESS);
    for (int i = 0; i < 20; ++i)
        Menus().Update(0.1f);
    Key(SB::BasicEvents::KEY_NUMPAD_8, SB::BasicEvents::KEY_ACTION_RELEASE);
    Menus().Update(0.1f); // released: no further turn
    const glm::mat4 expected = glm::rotate(start, 2.0f, glm::vec3(0, 1, 0));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(Placement()[c][r], expected[c][r], 1e-3f);
    // With the volume action menu over the state its keys are silent.
    Menus().CloseTopState();
    EXPECT_TRUE(Menus().IsTopMenu(DenseVoxelActionMenuState::MENU_ID));
    const glm::mat4 covered = Placement();
    Key(SB::BasicEvents::KEY_NUMPAD_8, SB::BasicEvents::KEY_ACTION_PRESS);
    for (int i = 0; i < 5; ++i)
        Menus().Update(0.1f);
    Key(SB::BasicEvents::KEY_NUMPAD_8, SB::BasicEvents::KEY_ACTION_RELEASE);
    EXPECT_EQ(Placement(), covered);
}

TEST_F(EmptyProjectTest, ClosingInExhibitModePopsAndInDemoModeDoesNothing)
{
    Menus().PushState<StartMenuState>();
    Menus().PushState<MainMenuState>();
    Menus().PushState<EmptyProjectMenuState>();
    ConfigManager::SetBoolVariable("demoMode", true);
    Menus().CloseTopState();
    EXPECT_EQ(Menus().GetDepth(), 3u);
    ConfigManager::SetBoolVariable("demoMode", false);
    m_core->GetScreenSaver()->SetIsExhibitMode(true);
    Menus().CloseTopState();
    EXPECT_EQ(Menus().GetStateNames(), (Names{"StartMenuState", "MainMenuState"}));
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
}

} // namespace
