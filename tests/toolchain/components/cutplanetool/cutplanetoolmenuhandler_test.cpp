// The cut-plane tool's panel in a real engine with the scripted headset: the cut list (items
// at their slot's height), hold to delete (released early the cut stays, held past half a
// second it goes and the later cuts move down with their colours, the selection falls back to
// slot 0, the other hand's list is marked stale and rebuilt), and events that change nothing.

#include "cutplanetesting.h"
#include "projects/cutplanemanager.h"
#include "sbframework/sbgui/label.h"

namespace
{

using CutPlaneTesting::CutPlaneToolTest;
using SB::BasicEvents::GUIAction;
using SB::BasicEvents::GUIPress;

class CutPlanePanelTest : public CutPlaneToolTest
{
protected:
    void SetUp() override
    {
        CutPlaneToolTest::SetUp();
        m_project = OpenProject();
        ASSERT_NE(Menu()->m_menu, nullptr) << "the menus built the right hand's panel";
    }
    // Cuts in the given slots, x = slot - 5 planes, then the given selection.
    void PlaceCuts(const std::vector<int>& slots, int selected)
    {
        OctreeDriver& octree = *m_project->GetOctree();
        for (int slot : slots)
        {
            octree.SelectCutplaneIndex(slot);
            m_project->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, float(slot) - 5.0f), false);
        }
        octree.SelectCutplaneIndex(selected);
    }
    void ShowCuts()
    {
        Menu()->EventReceiver_OnEvent(GUIAction{"cutsTab", ""});
        Frame();
        ASSERT_TRUE(Menu()->IsCutsTabShown());
    }
    SB::GUIElement* Container() { return Menu()->m_menu->FindChild("cut_list_container"); }
    std::vector<glm::vec4> Planes() { return m_project->GetOctree()->GetCutPlaneList(); }

    VoxelProject* m_project = nullptr;
};

TEST_F(CutPlanePanelTest, ACutInSlotFiveAloneSitsSixthWithItsNumber)
{
    PlaceCuts({5}, 5);
    ShowCuts();
    ASSERT_EQ(Container()->GetChildren().size(), 1u);
    SB::GUIElement* item = Container()->GetChildren().front();
    bool placed = false;
    for (const SB::GUIAnchor& anchor : item->GetAnchors())
        if (anchor.kind == SB::AK_TOP)
        {
            placed = true;
            EXPECT_EQ(anchor.unit, SB::AU_PT);
            EXPECT_FLOAT_EQ(anchor.value, 5.0f * CutPlaneToolMenuHandler::ITEM_HEIGHT);
        }
    EXPECT_TRUE(placed);
    auto* name = dynamic_cast<SB::Label*>(item->FindChild("item_name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->m_text, "<b>#5</b>");
    ASSERT_NE(item->FindChild("item_root_5"), nullptr);
    const glm::vec4 colour = m_project->GetCutPlaneManager()->GetColor(5) / 255.0f;
    const glm::vec4 shown = item->FindChild("item_color")->GetProxy().GetColor();
    EXPECT_NEAR(shown.r, colour.r, 1e-3f);
    EXPECT_NEAR(shown.g, colour.g, 1e-3f);
}

TEST_F(CutPlanePanelTest, HoldingDeleteHalfASecondRemovesTheCutAndLaterCutsMoveDownWithTheirColours)
{
    PlaceCuts({0, 1, 2}, 1);
    ShowCuts();
    const std::vector<glm::vec4> before = Planes();
    const glm::vec4 colourOf2 = m_project->GetCutPlaneManager()->GetColor(2);

    // Held with the other hand's trigger (its tool is not the cut-plane tool, so the trigger
    // places nothing) for 0.4 s, then released: the cut stays.
    const auto hold = [&](float seconds) {
        Trigger(false, true);
        Frame(0.0f);
        Menu()->EventReceiver_OnEvent(GUIPress{"delete_item", "1", 1});
        ASSERT_EQ(Menu()->GetDeletingSlot(), 1);
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.1f)
            Frame(0.1f);
    };
    hold(0.4f);
    EXPECT_EQ(Planes(), before);
    EXPECT_NEAR(Menu()->GetDeleteHoldTime(), 0.8f, 1e-4f);
    Trigger(false, false);
    Frame(0.0f);
    Frame(0.1f);
    EXPECT_EQ(Menu()->GetDeletingSlot(), -1) << "released: cancelled";
    EXPECT_EQ(Planes(), before);

    hold(0.6f);
    Trigger(false, false);
    Frame(0.0f);
    const std::vector<glm::vec4> after = Planes();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[2]) << "the later cut moved down";
    EXPECT_EQ(after[2], glm::vec4(0.0f));
    EXPECT_EQ(m_project->GetCutPlaneManager()->GetColor(1), colourOf2) << "with its colour";
    EXPECT_EQ(m_project->GetOctree()->GetCutplaneIndex(), 0) << "the deleted cut was selected";
    EXPECT_EQ(Container()->GetChildren().size(), 2u);
    // The left panel is marked stale; the left hand's cut-plane tool rebuilds its list in its
    // next update.
    EXPECT_TRUE(m_project->GetCutPlaneManager()->GetFlags()[1]);
    EXPECT_FALSE(m_project->GetCutPlaneManager()->GetFlags()[0]);
    SelectCutPlaneTool(false);
    EXPECT_FALSE(m_project->GetCutPlaneManager()->GetFlags()[1]);
}

TEST_F(CutPlanePanelTest, EventsWithBadSlotsOrOnTheWrongTabChangeNothing)
{
    PlaceCuts({0, 3}, 3);
    ShowCuts();
    for (const char* argument : {"abc", "12", "-1", "", "3x", "10", "99999999999999999999"})
    {
        SCOPED_TRACE(argument);
        Menu()->EventReceiver_OnEvent(GUIAction{"select_cut", argument});
        EXPECT_EQ(m_project->GetOctree()->GetCutplaneIndex(), 3);
        Menu()->EventReceiver_OnEvent(GUIPress{"delete_item", argument, 0});
        EXPECT_EQ(Menu()->GetDeletingSlot(), -1);
    }
    Menu()->EventReceiver_OnEvent(GUIAction{"select_cut", "0"});
    EXPECT_EQ(m_project->GetOctree()->GetCutplaneIndex(), 0);

    // The slab width slider is read only while the Settings tab shows.
    const float width = ConfigManager::GetFloatVariable("slabWidthR");
    GUIAction slider{"slab_width", ""};
    slider.x = 0.3f;
    Menu()->EventReceiver_OnEvent(slider);
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), width);
    Menu()->EventReceiver_OnEvent(GUIAction{"settingsTab", ""});
    Menu()->EventReceiver_OnEvent(slider);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), 0.3f);
    auto* value = dynamic_cast<SB::Label*>(Menu()->m_menu->FindChild("slab_width_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->m_text, "0.300");
}

} // namespace
