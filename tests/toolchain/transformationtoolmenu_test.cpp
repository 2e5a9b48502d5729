// The transformation tool's panel on both hands, driven by the GUI actions its controls send on
// the hand's channel: choosing a point-pair mode (and the other hand going back to
// transforming), pressing the ticked box again, text that is no number, the project lock shown
// on the other hand's panel, the rows a missing project removes, confirm and reset.

#include <gtest/gtest.h>

#include <string>

#include "hud/hud.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guievents.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"

namespace
{

class TransformationPanelTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        LvTest::ToolchainEngineTest::SetUp();
        m_main = new VoxelProject(m_core.get(), false);
        m_main->Init();
        m_core->SetProject(m_main);
        m_main->ResetPositionInRoom();
        ArriveHands();
    }
    ToolchainTool& Tool(bool right) { return *m_toolchain->GetDeviceTool(m_device->GetHand(right)); }
    TransformationTool& Logic(bool right) { return *Tool(right).GetComponent<TransformationTool>(); }
    TransformationToolMenuHandler& Panel(bool right)
    {
        return *Tool(right).GetComponent<TransformationToolMenuHandler>();
    }
    // A control of the hand's panel sends its action, as a click does.
    void Send(bool right, const std::string& action, const std::string& argument, bool checked = false)
    {
        SB::PublishGUIEvent(m_core->GetEventManager(), SB::MakeGUIAction(action, argument, checked, 0, 0, false, 0),
                            right ? ToolMenuHandler::RIGHT_HAND_CHANNEL : ToolMenuHandler::LEFT_HAND_CHANNEL);
    }
    bool Checked(bool right, const std::string& name)
    {
        auto* box = dynamic_cast<SB::CheckBox*>(Panel(right).m_menu->FindChild(name));
        EXPECT_NE(box, nullptr) << name;
        return box != nullptr && box->IsChecked();
    }

    VoxelProject* m_main = nullptr;
};

TEST_F(TransformationPanelTest, APointModeOnOneHandSendsTheOtherBackToTransforming)
{
    ASSERT_NE(Panel(true).m_menu, nullptr) << "the menus built the panel when the tool was selected";
    EXPECT_TRUE(Checked(true, "point_checkbox_0"));
    Logic(false).SetMode(TransformationTool::MODE_PROJECT_PAIRS);
    Send(true, "enable_point_set", "1", true);
    EXPECT_EQ(Logic(true).GetMode(), TransformationTool::MODE_SURFACE_PAIRS);
    EXPECT_TRUE(Tool(true).m_pointSet);
    EXPECT_TRUE(Checked(true, "point_checkbox_1"));
    EXPECT_FALSE(Checked(true, "point_checkbox_0"));
    EXPECT_EQ(Logic(false).GetMode(), TransformationTool::MODE_PROJECT_PAIRS) << "until its panel's next update";
    Frame();
    EXPECT_EQ(Logic(false).GetMode(), TransformationTool::MODE_TRANSFORM);
    EXPECT_TRUE(Checked(false, "point_checkbox_0"));
    EXPECT_FALSE(TransformationToolMenuHandler::s_modeResetRequest[1]);

    // The ticked box pressed again, and arguments that are no mode number, change nothing.
    Logic(true).OnButtonPress(m_device->GetHand(true), m_device->GetHand(false), 4);
    ASSERT_TRUE(TransformationTool::IsAwaitingSecondPoint());
    for (const char* argument : {"1", "one", "", "1.5"})
    {
        SCOPED_TRACE(argument);
        Send(true, "enable_point_set", argument, false);
        EXPECT_EQ(Logic(true).GetMode(), TransformationTool::MODE_SURFACE_PAIRS);
        EXPECT_TRUE(TransformationTool::IsAwaitingSecondPoint()) << "the list stays";
        EXPECT_TRUE(Checked(true, "point_checkbox_1"));
    }
    Send(true, "enable_point_set", "0", true);
    EXPECT_EQ(Logic(true).GetMode(), TransformationTool::MODE_TRANSFORM);
    EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint()) << "a mode change clears the pairs";
    EXPECT_TRUE(Checked(true, "point_checkbox_0"));
}

TEST_F(TransformationPanelTest, TheLockShowsOnTheOtherHandsPanel)
{
    EXPECT_FALSE(Checked(false, "project_checkbox"));
    Send(true, "projectLock", "", true);
    EXPECT_TRUE(TransformationTool::GetProjectLock());
    Frame();
    EXPECT_TRUE(Checked(false, "project_checkbox"));
    Send(false, "projectLock", "", false);
    EXPECT_FALSE(TransformationTool::GetProjectLock());
    Frame();
    EXPECT_FALSE(Checked(true, "project_checkbox"));
}

TEST_F(TransformationPanelTest, RowsWithoutTheirProjectAreRemoved)
{
    SB::GUIElement* panel = Panel(true).m_menu;
    EXPECT_NE(panel->FindChild("point_checkbox_1"), nullptr);
    EXPECT_NE(panel->FindChild("mesh_point_set_label"), nullptr);
    EXPECT_EQ(panel->FindChild("point_checkbox_2"), nullptr) << "no attached project";
    EXPECT_EQ(panel->FindChild("volume_point_set_label"), nullptr);
    // Built again with an attached project, the project row stays.
    auto* attached = new VoxelProject(m_core.get(), true);
    attached->Init();
    m_core->SetAttachedProject(attached);
    std::unique_ptr<SB::GUIElement> rebuilt(Panel(true).CreateDetachedMenu());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt->FindChild("point_checkbox_2"), nullptr);
}

TEST_F(TransformationPanelTest, ConfirmAndResetGoBackToTransforming)
{
    Send(true, "enable_point_set", "1", true);
    const size_t pulses = m_device->GetHapticLog().size();
    Send(true, "confirm_point_set", "");
    EXPECT_EQ(m_device->GetHapticLog().size(), pulses + 1) << "too few pairs: a pulse";
    EXPECT_EQ(Logic(true).GetMode(), TransformationTool::MODE_SURFACE_PAIRS);
    // Reset in the project-pair mode puts the project back at its default place.
    Send(true, "enable_point_set", "2", true);
    m_main->GetTransformation()->SetUniformScale(3.0f);
    Send(true, "reset_transformation", "");
    EXPECT_FLOAT_EQ(m_main->GetTransformation()->GetScale(), 0.5f);
    EXPECT_EQ(Logic(true).GetMode(), TransformationTool::MODE_TRANSFORM);
    EXPECT_TRUE(Checked(true, "point_checkbox_0"));
    // The menus' tool refresh also returns to transforming, section 3 relabelled.
    Send(true, "enable_point_set", "1", true);
    Panel(true).RefreshMenu();
    EXPECT_EQ(Logic(true).GetMode(), TransformationTool::MODE_TRANSFORM);
    EXPECT_EQ(Panel(true).GetPointCheckBox(), "point_checkbox_0");
}

} // namespace
