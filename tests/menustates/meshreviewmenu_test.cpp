// The mesh review list over an opened project: pushed over the volume action menu while the
// mesh set reviews, progress, sorting both ways by name (upper-cased bytes) and by status,
// the mesh under review marked, statuses a damaged store may hold, shortened names, and the
// two ways back.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "volumemenutesting.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

using LvTest::VolumeMenuTest;

class MeshReviewMenuTest : public VolumeMenuTest
{
protected:
    // A project with meshes of these names and grades, reviewing: the volume action menu
    // pushes the review list over itself.
    MeshReviewMenuState* OpenReview(const std::vector<std::pair<std::string, int32_t>>& meshes)
    {
        m_project = OpenMain(Make("review", Raster::R8, 1));
        for (const auto& [name, grade] : meshes)
            m_project->GetMeshManager()->AddMeshRecord(name)->grade = grade;
        m_project->GetMeshSetPtr()->SetReviewMode(true);
        Menus().PushState<StartMenuState>();
        Menus().PushState<MainMenuState>();
        Menus().PushState<DenseVoxelActionMenuState>();
        auto* menu = dynamic_cast<MeshReviewMenuState*>(Menus().GetTopState());
        EXPECT_NE(menu, nullptr);
        Frame();
        return menu;
    }
    std::vector<std::string> Rows(MeshReviewMenuState& menu)
    {
        std::vector<std::string> rows;
        for (const auto& row : menu.GetRows())
            rows.push_back(row.name + ":" + row.status);
        return rows;
    }
    std::string Label(const std::string& name)
    {
        const auto* label = dynamic_cast<const SB::Label*>(Element(name));
        return label != nullptr ? label->m_text : std::string("<none>");
    }
};

} // namespace

TEST_F(MeshReviewMenuTest, ProgressAndSortingByNameAndStatus)
{
    MeshReviewMenuState* menu = OpenReview({{"b10", 0}, {"B2", 1}, {"a", 2}, {"broken", 7}});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Menus().GetStateNames().back(), "MeshReviewMenuState");
    // A status outside 0 to 2 reads "Unreviewed" but counts as reviewed (it is not 0).
    EXPECT_EQ(Label("ProgressLabel"), "Progress Reviewed: 3 / 4");
    struct Step
    {
        const char* action;
        std::vector<std::string> rows;
        const char* nameHeader;
        const char* statusHeader;
    };
    const Step steps[] = {
        {nullptr, {"a:Bad", "b10:Unreviewed", "B2:Good", "broken:Unreviewed"}, "<b>Name</b> \u25B2", "<b>Status</b> "},
        {"sort_name", {"broken:Unreviewed", "B2:Good", "b10:Unreviewed", "a:Bad"}, "<b>Name</b> \u25BC", "<b>Status</b> "},
        {"sort_type", {"a:Bad", "B2:Good", "b10:Unreviewed", "broken:Unreviewed"}, "<b>Name</b> ", "<b>Status</b> \u25B2"},
        {"sort_type", {"b10:Unreviewed", "broken:Unreviewed", "B2:Good", "a:Bad"}, "<b>Name</b> ", "<b>Status</b> \u25BC"},
        {"sort_name", {"a:Bad", "b10:Unreviewed", "B2:Good", "broken:Unreviewed"}, "<b>Name</b> \u25B2", "<b>Status</b> "},
    };
    for (const Step& step : steps)
    {
        if (step.action != nullptr)
            Send(step.action, "");
        Frame();
        std::vector<std::string> rows = Rows(*menu);
        if (step.action != nullptr && std::string(step.action) == "sort_type")
        {
            // Rows of equal status have no order of their own: compare each run as a set.
            const auto status = [](const std::string& row) { return row.substr(row.find(':')); };
            for (size_t i = 0; i < rows.size();)
            {
                size_t j = i + 1;
                while (j < rows.size() && status(rows[j]) == status(rows[i]))
                    ++j;
                std::sort(rows.begin() + std::ptrdiff_t(i), rows.begin() + std::ptrdiff_t(j));
                i = j;
            }
        }
        EXPECT_EQ(rows, step.rows) << (step.action != nullptr ? step.action : "built");
        EXPECT_EQ(Label("TextName"), step.nameHeader);
        EXPECT_EQ(Label("TextType"), step.statusHeader);
    }
    // Picking a mesh marks it for review; an unknown name changes nothing.
    Send("mesh_action", "B2");
    Frame();
    ASSERT_NE(m_project->GetMeshSetPtr()->GetCurrentReviewMesh(), nullptr);
    EXPECT_EQ(m_project->GetMeshSetPtr()->GetCurrentReviewMesh()->name, "B2");
    Send("mesh_action", "nothing");
    EXPECT_EQ(m_project->GetMeshSetPtr()->GetCurrentReviewMesh()->name, "B2");
}

TEST_F(MeshReviewMenuTest, NamesAreShortenedToTheRowAndTheWaysBack)
{
    MeshReviewMenuState* menu = OpenReview({{"m", 0}});
    ASSERT_NE(menu, nullptr);
    TextEngine& text = TextEngine::GetInstance();
    const int large = text.GetFontStyle("Large");
    std::string longName;
    while (longName.size() < 400 && text.MeasureText(longName, glm::ivec4(255), large).x <= 600)
        longName += "W";
    ASSERT_GT(text.MeasureText(longName, glm::ivec4(255), large).x, 600) << "the \"Large\" style measures nothing";
    const std::string cut = menu->ShortenName(longName);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    EXPECT_LT(text.MeasureText(cut.substr(0, cut.size() - 3), glm::ivec4(255), large).x, 510);
    EXPECT_EQ(menu->ShortenName("short"), "short");
    // "meshReview_return" leaves the review and returns to the volume action menu.
    Send("meshReview_return", "");
    EXPECT_FALSE(m_project->GetMeshSetPtr()->GetReviewMode());
    EXPECT_TRUE(Menus().IsTopMenu(DenseVoxelActionMenuState::MENU_ID));
    // Close from a fresh review list returns two levels.
    Menus().PushState<MeshReviewMenuState>();
    Menus().CloseTopState();
    EXPECT_TRUE(Menus().IsTopMenu(MainMenuState::MENU_ID));
}
