// The wrist menu: its panel per channel count, the check boxes that show and hide channels
// (and the echo that only mirrors a change), and the project selection buttons.

#include "menutesting.h"

#include <filesystem>

#include "../projectfileio/blocktesting.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbvr/fakecontroller.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

using LvTest::MenuTest;
// The tests send their toggles on this channel and the menu answers on it too, so one recorder
// placed here hears both sides: the request a test makes and the report that follows from it.
constexpr uint8_t WRIST = MenuStateMachine::CHANNEL_WRIST;

// Records the wrist channel's reports (a real receiver on the real event manager).
class WristReports : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // Drops the two toggle actions, which the tests themselves send on the recorded channel.
    // Without the filter a single toggle would count as two entries and the size checks of 1 would
    // fail.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override
    {
        if (action.action != "ToggleChn" && action.action != "ToggleSelection")
            actions.push_back(action);
    }
    std::vector<SB::BasicEvents::GUIAction> actions;
};

class WristMenuTest : public MenuTest
{
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // A skip in the base SetUp returns here like any other call, so it has to be checked
        // before m_core is used.
        if (IsSkipped())
            return;
        // The renders of the scheme file give the projects their channel sliders.
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        // The wrist view shows in the room with both hands tracked.
        VirtualDisplay* display = m_core->GetVirtualDisplay();
        display->SetMode(VirtualDisplay::MODE_SCENE);
        display->SetControllers(std::make_shared<SB::VR::FakeController>("right", 1),
                                std::make_shared<SB::VR::FakeController>("left", 0));
    }
    void TearDown() override
    {
        // The base teardown runs first, so anything it still does with menus and projects happens
        // while the renders of the scheme file exist. GoogleTest also calls this after a skipped
        // SetUp.
        MenuTest::TearDown();
        RenderSchemes::Free();
    }
    // Opens a converted project as the main project.
    VoxelProject* OpenProject()
    {
        const std::filesystem::path lvg = LvTest::CreateFinishedProject(m_root.Path() / "projects", "Wrist", Raster::R8,
                                                                        glm::ivec3(8), 1, 0);
        Menus().PushState<StartMenuState>();
        Menus().PushState<MainMenuState>();
        Menus().PushState<EmptyProjectMenuState>();
        // The file is loaded into the project the Core already holds, once the menu stack is up.
        // The caller gets a plain pointer and does not delete it.
        auto* project = BaseProject::ToVoxelProject(m_core->GetProject());
        project->OpenProjectFile(lvg.string(), false, true);
        return project;
    }
};

TEST_F(WristMenuTest, ThePanelKeepsTheCheckBoxesOfTheChannels)
{
    struct Row
    {
        int channels;
        bool attached;
        bool visible;
        int boxes; // check boxes left (of four)
    };
    // One channel or none gives no panel, and an attached project hides it even with three
    // channels. Five channels are capped at four boxes. The attached row follows a visible one, so
    // it also proves that an existing panel is taken away.
    for (const Row row : {Row{1, false, false, 0}, Row{2, false, true, 2}, Row{5, false, true, 4}, Row{3, true, false, 0},
                          Row{0, false, false, 0}})
    {
        SCOPED_TRACE(row.channels);
        Menus().BuildWristMenu(row.channels, row.attached);
        EXPECT_EQ(m_core->GetVirtualDisplay()->IsViewVisible(MenuStateMachine::VIEW_WRIST), row.visible);
        SB::GUIElement* panel = Menus().GetWristMenu();
        // Holds for hidden rows too, where both are null: the check box list must not keep a
        // pointer to the panel of the previous row.
        EXPECT_EQ(Menus().GetWristCheckboxes()->GetPanel(), panel);
        ASSERT_EQ(panel != nullptr, row.visible);
        if (panel == nullptr)
            continue;
        EXPECT_EQ(panel->FindChild("CheckboxList_1"), nullptr);
        for (int c = 0; c < 4; ++c)
        {
            // A box and its label stay or go together. With two channels, 0 and 1 are found while
            // 2 and 3 are gone.
            EXPECT_EQ(panel->FindChild("Checkbox" + std::to_string(c)) != nullptr, c < row.boxes);
            EXPECT_EQ(panel->FindChild("Label" + std::to_string(c)) != nullptr, c < row.boxes);
        }
        // The project selection buttons stay.
        EXPECT_NE(panel->FindChild("SelectAttached"), nullptr);
    }
}

TEST_F(WristMenuTest, CheckBoxesHideChannelsAndEchoesOnlyMirror)
{
    VoxelProject* project = OpenProject();
    // Indices count from 0, so three channels are the fewest that keep Checkbox2.
    Menus().BuildWristMenu(3, false);
    RenderSchemes::Render* render =
        project->GetRenderSchemes()->GetRender(project->GetRenderSchemes()->GetCurrentRenderID());
    ASSERT_NE(render, nullptr);
    WristReports reports;
    m_core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&reports, WRIST);
    auto* box = dynamic_cast<SB::CheckBox*>(Menus().GetWristMenu()->FindChild("Checkbox2"));
    ASSERT_NE(box, nullptr);

    // An echo from the volume action menu: only the check box changes.
    const glm::vec4 before = render->GetSliderValues();
    // The -999 marks the echo. Answering it with a report would let two menus that mirror each
    // other keep sending.
    Send("ToggleChn", "2", WRIST, false, -999.0f);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(render->GetSliderValues(), before);
    EXPECT_TRUE(reports.actions.empty());

    // Unchecking channel 2 hides it and reports -19 with the echo mark.
    Send("ToggleChn", "2", WRIST, false, 0.0f);
    // The echo had already unchecked the box, yet the same value without the mark still acts: a
    // request is not dropped because the box agrees with it.
    ASSERT_EQ(reports.actions.size(), 1u);
    EXPECT_EQ(reports.actions[0].action, "checkbox_channel_select");
    EXPECT_EQ(reports.actions[0].argument, "2");
    EXPECT_FALSE(reports.actions[0].checked);
    EXPECT_FLOAT_EQ(reports.actions[0].x, -19.0f);
    EXPECT_FLOAT_EQ(reports.actions[0].y, -999.0f);
    EXPECT_FALSE(reports.actions[0].flag);

    // Parameters that are not decimal numbers do nothing.
    for (const char* bad : {"", "x", "2x", "99999999999999999999"})
        Send("ToggleChn", bad, WRIST, true, 0.0f);
    // The list was not cleared, so the 1 is the earlier report. "2x" begins with a valid channel
    // and the long number exceeds 64 bits, so neither a parsed prefix nor an overflow may pass as
    // a channel.
    EXPECT_EQ(reports.actions.size(), 1u);
    // The recorder is a local registered by pointer, so it has to be taken off before it goes out
    // of scope.
    m_core->GetEventManager()->RemoveReceiver<SB::BasicEvents::GUIAction>(&reports);
}

TEST_F(WristMenuTest, SelectionButtonsChooseTheProjects)
{
    VoxelProject* main = OpenProject();
    const std::filesystem::path second =
        LvTest::CreateFinishedProject(m_root.Path() / "projects", "Second", Raster::R8, glm::ivec3(8), 1, 0);
    VoxelProject* attached = OpenAttachedProject(m_core.get(), second.string());
    WristReports reports;
    m_core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&reports, WRIST);
    struct Row
    {
        const char* selection;
        bool mainCurrent;
        bool attachedCurrent;
    };
    // "1" is repeated so that "2" starts with the attached project current, which shows that "2"
    // switches back to the main one instead of leaving things alone. "7" then keeps the main
    // project.
    for (const Row row : {Row{"1", false, true}, Row{"0", true, false}, Row{"1", false, true}, Row{"2", true, false},
                          Row{"7", true, false}})
    {
        SCOPED_TRACE(row.selection);
        // Emptied for each row, so that the count below covers this selection alone.
        reports.actions.clear();
        Send("ToggleSelection", row.selection, WRIST);
        EXPECT_EQ(main->GetIsCurrent(), row.mainCurrent);
        EXPECT_EQ(attached->GetIsCurrent(), row.attachedCurrent);
        ASSERT_EQ(reports.actions.size(), 1u);
        EXPECT_EQ(reports.actions[0].action, "wrist_selection_action");
        // The argument is reported as it was sent, even for "7", and not as the index of the
        // project that became current.
        EXPECT_EQ(reports.actions[0].argument, row.selection);
        EXPECT_TRUE(reports.actions[0].flag);
    }
    m_core->GetEventManager()->RemoveReceiver<SB::BasicEvents::GUIAction>(&reports);
}

} // namespace
