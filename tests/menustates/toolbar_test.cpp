// The tool bar and tool menu over a real toolchain with two tracked hands: buttons in rows of
// eleven, a button click that puts the tool on the right hand, the hand marks and tints, the
// tool menu's name and panel of each hand, and names the tool list does not know.

#include "menutesting.h"

#include <cstdio>

#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbvr/fakecontroller.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/toolfactory.h"

namespace
{

class ToolBarTest : public LvTest::MenuTest
{
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        if (IsSkipped())
            return;
        m_toolchain = std::make_shared<Toolchain>(m_core.get());
        m_toolchain->Init();
        auto right = std::make_shared<SB::VR::FakeController>("right", 1);
        auto left = std::make_shared<SB::VR::FakeController>("left", 0);
        SB::VR::TrackedDeviceList devices{right, left};
        m_toolchain->OnDevicesChanged(devices, left, right);
        Menus().PushState<StartMenuState>();
    }
    // The toolchain's tools unregister from the Core's event manager: they go first.
    void TearDown() override
    {
        m_toolchain.reset();
        MenuTest::TearDown();
    }
    SB::GUIElement* ButtonOf(const std::string& displayName) { return Menus().GetToolList()->FindChild(displayName); }
    bool Shown(SB::GUIElement* button, const char* mark) { return button->FindChild(mark)->m_visible; }

    std::shared_ptr<Toolchain> m_toolchain;
};

TEST_F(ToolBarTest, ButtonsFillRowsOfEleven)
{
    // Twenty-one more tools beside the list's five (orders 1, 2 and the collaboration tools'
    // 20 to 22): 26 buttons.
    std::string text = "<tools>";
    for (int i = 0; i < 21; ++i)
    {
        char tool[200];
        std::snprintf(tool, sizeof(tool),
                      "<tool name=\"t%02d\" icon=\"none.pvr\" displayName=\"Tool %02d\" order=\"%d\">"
                      "<description text=\"Tool number %d\"/></tool>",
                      i, i, i + 3, i);
        text += tool;
    }
    text += "</tools>";
    m_toolchain->GetToolFactory().ReadToolList(text, m_toolchain, false);
    Menus().SetToolchain(m_toolchain);
    const std::vector<SB::GUIElement*>& buttons = Menus().GetToolList()->GetChildren();
    ASSERT_EQ(buttons.size(), 26u);
    // The template's cell: width 62 plus left margin 8 points; rows 1.2 cells apart.
    struct Row
    {
        size_t index;
        float left;
        float top;
    };
    for (const Row row : {Row{0, 0.0f, 0.0f}, Row{10, 700.0f, 0.0f}, Row{11, 0.0f, 84.0f}, Row{21, 700.0f, 84.0f},
                          Row{22, 0.0f, 168.0f}})
    {
        SCOPED_TRACE(row.index);
        EXPECT_FLOAT_EQ(buttons[row.index]->GetAnchors()[3].value, row.left);
        EXPECT_FLOAT_EQ(buttons[row.index]->GetAnchors()[2].value, row.top);
    }
    EXPECT_EQ(buttons[0]->GetName(), "Transform");
    EXPECT_EQ(dynamic_cast<SB::Button*>(buttons[0])->GetArgument(), "transformTool");
    EXPECT_EQ(dynamic_cast<SB::Label*>(buttons[25]->FindChild("ToolButtomLabel"))->m_text, "Tool 20");
}

TEST_F(ToolBarTest, AButtonPutsItsToolOnTheHandAndTheMenuShowsIt)
{
    Menus().SetToolchain(m_toolchain);
    Send("toolbuttom_action", "CutplaneTool", MenuStateMachine::CHANNEL_TOOLBAR); // pointer 0: the right hand
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "CutplaneTool");
    Menus().Update(0.016f);
    SB::GUIElement* cut = ButtonOf("Cut Plane");
    SB::GUIElement* transform = ButtonOf("Transform");
    EXPECT_TRUE(Shown(cut, "RightToolLabel"));
    EXPECT_FALSE(Shown(cut, "LeftToolLabel"));
    EXPECT_TRUE(Shown(transform, "LeftToolLabel")); // the left hand's default tool
    const glm::vec4 bright = GUILoader::GetInstance().GetColorVariable("AccentBrightSolid");
    auto* name = dynamic_cast<SB::Label*>(Menus().GetToolMenu()->FindChild("ToolNameRight"));
    EXPECT_EQ(name->m_text, "Cut Plane");

    // The same tool on both hands: both marks, the bright tint.
    Menus().SelectTool(false, "CutplaneTool");
    Menus().Update(0.016f);
    EXPECT_TRUE(Shown(cut, "RightToolLabel"));
    EXPECT_TRUE(Shown(cut, "LeftToolLabel"));
    EXPECT_FALSE(Shown(transform, "LeftToolLabel"));
    EXPECT_NE(cut->GetProxy().GetColors().size(), 0u);
    SB::GUIElement probe;
    probe.GetProxy().SetColor(bright);
    EXPECT_EQ(cut->GetProxy().GetColors(), probe.GetProxy().GetColors());

    // A name the tool list does not know changes nothing.
    Menus().SelectTool(true, "NoSuchTool");
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "CutplaneTool");
    EXPECT_EQ(name->m_text, "Cut Plane");
    // The tool's panel, or its description, fills the hand's part of the tool menu.
    EXPECT_FALSE(Menus().GetToolMenu()->FindChild("UserContentRight")->GetChildren().empty());
}

} // namespace
