// The multivariate data tool in a real engine: a five-variable plot of the annotation source,
// its list of variables in both hands' panels, axis exclusivity, the source switch, the tool's
// availability, the radial show/hide section, and axis indices outside the variable list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/voxels/octreedriver.h"
#include "interactiveobject/objectscene.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/label.h"
#include "statesync/worldstate.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace AnnotationTesting;

const std::vector<std::string> NAMES = {"A", "B", "C", "D", "E"};

class MultivariateDataToolTest : public AnnotationToolTest
{
protected:
    MultivariateDataToolTest() : AnnotationToolTest("MultivariateDataTool") {}
    void SetUp() override
    {
        AnnotationToolTest::SetUp();
        if (IsSkipped())
            return;
        m_plot = MakePlot(NAMES);
        Project()->GetMultivariateDataMap()[MVD::DATA_SOURCE_ANNOTATION] = m_plot;
        m_core->GetWorldState()->SetMVDSource(MVD::DATA_SOURCE_ANNOTATION);
        // Both hands' panels are built again with the plot in place.
        for (bool right : {true, false})
        {
            SelectTool(right, "MultivariateDataTool");
            ASSERT_NE(Menu(right).m_menu, nullptr);
        }
    }
    std::shared_ptr<MVD::Visualization> MakePlot(const std::vector<std::string>& names)
    {
        std::vector<MVD::ColumnPtr> columns;
        for (const std::string& name : names)
        {
            columns.push_back(std::make_shared<MVD::FloatColumn>());
            columns.back()->SetName(name);
        }
        MVD::DataSet data("cells", columns);
        data.AddRow("1", std::vector<std::string>(names.size(), "1"));
        data.AddRow("2", std::vector<std::string>(names.size(), "2"));
        auto plot = std::make_shared<MVD::Visualization>(m_core.get(), MVD::DataSet());
        plot->SetData(data);
        return plot;
    }
    MultivariateDataToolMenuHandler& Menu(bool right = true) { return *Get<MultivariateDataToolMenuHandler>(right); }
    SB::GUIElement* List(bool right = true) { return ToolPanel::Find(Menu(right).m_menu, "variables_scrollwindow"); }
    // The four boxes of a variable's item in a hand's list ("" where the item is missing).
    std::string Boxes(const std::string& variable, bool right = true)
    {
        SB::GUIElement* item = ToolPanel::Find(List(right), variable);
        if (item == nullptr)
            return "";
        std::string boxes;
        for (const char* box : {"x_checkbox", "y_checkbox", "z_checkbox", "color_checkbox"})
            boxes += ToolPanel::IsChecked(ToolPanel::Find(item, box)) ? "1" : "0";
        return boxes;
    }
    std::string Text(SB::GUIElement* root, const std::string& name)
    {
        auto* label = dynamic_cast<SB::Label*>(ToolPanel::Find(root, name));
        return label != nullptr ? label->m_text : "";
    }
    std::shared_ptr<MVD::Visualization> m_plot;
};

TEST_F(MultivariateDataToolTest, TheListHasOneNumberedItemPerVariable175PointsApart)
{
    ASSERT_EQ(List()->GetChildren().size(), 5u);
    SB::GUIElement* third = ToolPanel::Find(List(), "C");
    EXPECT_EQ(Text(third, "var_name"), "C");
    EXPECT_EQ(Text(third, "var_number"), "3/5");
    // The item's "item_root" carries the variable's name like the item itself.
    ASSERT_FALSE(List()->GetChildren()[4]->GetChildren().empty());
    SB::GUIElement* fifth = List()->GetChildren()[4]->GetChildren()[0];
    EXPECT_EQ(fifth->GetName(), "E");
    bool top = false;
    for (const SB::GUIAnchor& anchor : fifth->GetAnchors())
        if (anchor.kind == SB::AK_TOP)
            top = anchor.value == 700.0f && anchor.unit == SB::AU_PT;
    EXPECT_TRUE(top);
    auto* box = dynamic_cast<SB::CheckBox*>(ToolPanel::Find(third, "z_checkbox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetArgument(), "C");
    // The data set maps x, y, z and colour to the first four variables.
    EXPECT_EQ(Boxes("A") + Boxes("B") + Boxes("C") + Boxes("D") + Boxes("E"), "10000100001000010000");
}

TEST_F(MultivariateDataToolTest, AVariableIsOnAtMostOneAxisAndAnAxisShowsAtMostOneVariable)
{
    struct Case
    {
        const char* name;
        const char* action;
        const char* variable;
        bool on;
        glm::ivec4 axes;
        std::vector<std::pair<const char*, const char*>> boxes;
    };
    const Case cases[] = {
        {"E onto y takes y from B", "var_y", "E", true, {0, 4, 2, 3}, {{"B", "0000"}, {"E", "0100"}}},
        {"A from x onto y leaves x empty", "var_y", "A", true, {-1, 0, 2, 3}, {{"A", "0100"}, {"E", "0000"}}},
        {"colour switched off", "var_color", "D", false, {-1, 0, 2, -1}, {{"D", "0000"}}},
        {"an unknown variable changes nothing", "var_x", "Q", true, {-1, 0, 2, -1}, {}},
    };
    const size_t layer = m_core->GetObjectScene()->GetLayerSize("Default");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int rebuilds = m_plot->GetRebuildCount();
        if (!c.on)
            ToolPanel::SetChecked(ToolPanel::Find(ToolPanel::Find(List(), c.variable), "color_checkbox"), false);
        PanelAction(true, c.action, c.variable, c.on);
        EXPECT_EQ(m_plot->GetAxisIndex(), c.axes);
        for (const auto& [variable, boxes] : c.boxes)
            EXPECT_EQ(Boxes(variable), boxes) << variable;
        if (c.boxes.empty())
            continue;
        EXPECT_GT(m_plot->GetRebuildCount(), rebuilds);
        EXPECT_EQ(m_plot->GetMenuRefreshFlags(), std::make_pair(true, true));
        // The plot's box joins the layer once, however often it is published.
        EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize("Default"), layer + 1);
        // The other hand's panel follows in its next update, and each clears its own flag.
        Frame();
        for (const auto& [variable, boxes] : c.boxes)
            EXPECT_EQ(Boxes(variable, false), boxes) << variable;
        EXPECT_EQ(m_plot->GetMenuRefreshFlags(), std::make_pair(false, false));
    }
    EXPECT_EQ(m_core->GetWorldState()->GetMVDAxisIndex(), glm::ivec4(-1, 0, 2, -1));
}

TEST_F(MultivariateDataToolTest, SourcesCycleAroundAndMaskStatisticsAreCounted)
{
    struct Case
    {
        const char* action;
        int source;
        const char* label;
    };
    const Case cases[] = {{"next_source", 2, "Mask Statistics"}, {"next_source", 0, "None"},
                          {"previous_source", 2, "Mask Statistics"}, {"previous_source", 1, "Annotation"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Project()->GetOctree()->SetCountVolume(false);
        PanelAction(true, c.action, "");
        EXPECT_EQ(m_core->GetWorldState()->GetMVDSource(), c.source);
        EXPECT_EQ(Text(Menu().m_menu, "label_source"), c.label);
        EXPECT_EQ(Project()->GetOctree()->GetCountVolume(), c.source == 2);
    }
    // Back at the annotation plot: both panels rebuild their lists at their next update.
    Frame();
    for (bool right : {true, false})
        EXPECT_EQ(List(right)->GetChildren().size(), 5u);
}

TEST_F(MultivariateDataToolTest, AvailabilityFollowsTheVariablesOfTheThreeSources)
{
    MultivariateDataToolLogic& logic = *Get<MultivariateDataToolLogic>(true);
    EXPECT_FALSE(logic.IsUnavailable());
    for (MVD::DataSource source :
         {MVD::DATA_SOURCE_NONE, MVD::DATA_SOURCE_ANNOTATION, MVD::DATA_SOURCE_MASK_STATISTICS})
        Project()->GetMultivariateDataMap()[source] = MakePlot({});
    EXPECT_TRUE(logic.IsUnavailable());
    Project()->GetMultivariateDataMap()[MVD::DATA_SOURCE_MASK_STATISTICS] = MakePlot({"volume"});
    EXPECT_FALSE(logic.IsUnavailable());
}

TEST_F(MultivariateDataToolTest, TheTouchpadFillsTheShowHideSectionForThePlotOfTheSource)
{
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    Click(true, TOUCHPAD);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Hide Scatter Plot");
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    EXPECT_FALSE(m_plot->IsEnabled());
    Click(true, TOUCHPAD);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Show Scatter Plot");
    // A peer's source value that names no plot.
    m_core->GetWorldState()->SetMVDSource(5);
    Click(true, TOUCHPAD);
    EXPECT_FALSE(radial.HasButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "");
}

TEST_F(MultivariateDataToolTest, AxisIndicesOutsideTheVariableListAndSourcesWithoutAPlotAreNone)
{
    // The data set shrinks under its axis map (x 0, y 1, z 2, colour 3): y, z and colour now
    // index past the two variables left.
    m_plot->GetData() = MakePlot({"A", "B"})->GetData();
    m_plot->SetMenuRefreshFlags(true, true);
    Frame();
    EXPECT_EQ(Boxes("A") + Boxes("B"), "10000100");
    Menu().BuildVariableList();
    EXPECT_EQ(Boxes("A") + Boxes("B"), "10000100");
    // A variable action while the axis' variable index lies outside the list.
    m_plot->GetData() = MakePlot({"A"})->GetData();
    Menu().BuildVariableList();
    PanelAction(true, "var_y", "A", true);
    EXPECT_EQ(m_plot->GetAxisIndex().y, 0);
    EXPECT_EQ(Boxes("A"), "0100");

    // A peer's source value without a plot: no refresh flags to read, the list stays, and no
    // empty entry is left in the project's map (the project takes every entry for a plot).
    m_core->GetWorldState()->SetMVDSource(5);
    Frame();
    PanelAction(true, "var_x", "A", true);
    EXPECT_EQ(List()->GetChildren().size(), 1u);
    EXPECT_EQ(Project()->GetMultivariateDataMap().count(MVD::DataSource(5)), 0u);
}

TEST_F(MultivariateDataToolTest, AHandWhoseFlagIsClearLeavesItsListUntilAnEditSetsIt)
{
    m_core->GetWorldState()->SetMVDSource(MVD::DATA_SOURCE_MASK_STATISTICS);
    Project()->GetMultivariateDataMap()[MVD::DATA_SOURCE_MASK_STATISTICS] = MakePlot({"volume", "mean"});
    Frame();
    EXPECT_EQ(List()->GetChildren().size(), 5u);
    Project()->GetMultivariateDataMap()[MVD::DATA_SOURCE_MASK_STATISTICS]->SetMenuRefreshFlags(true, false);
    Frame();
    EXPECT_EQ(List(true)->GetChildren().size(), 2u);
    EXPECT_EQ(List(false)->GetChildren().size(), 5u);
}

} // namespace

// A hand picks a point as a user does: its pointer tip on the point hovers it (the tooltip's
// record shows the row), and a trigger pressed and let go there selects it; the tip moved
// off the plot and the trigger pulled on empty space lets it go again.
TEST_F(MultivariateDataToolTest, AHandPointingAtAPointHoversItAndATriggerReleaseSelectsIt)
{
    m_plot->Rebuild();
    Frame();
    ASSERT_EQ(m_plot->GetPoints().size(), 2u);
    const glm::vec3 far = m_plot->ToWorld(m_plot->GetPoints()[1].position);
    PlaceTip(true, far);
    Frame();
    ASSERT_TRUE(m_plot->GetHoverA().valid);
    EXPECT_EQ(m_plot->GetHoverA().key, "2");
    EXPECT_NE(m_plot->GetHoverA().text.find("A: </c>2"), std::string::npos);
    Press(true, TRIGGER);
    Release(true, TRIGGER);
    ASSERT_TRUE(m_plot->GetSelected().valid);
    EXPECT_EQ(m_plot->GetSelected().key, "2");
    PlaceTip(true, far + glm::vec3(0.0f, 0.0f, 2.0f));
    Press(true, TRIGGER);
    Release(true, TRIGGER);
    EXPECT_FALSE(m_plot->GetSelected().valid);
}
