// The colour switch over projects of one to four channels: the colour-blind sets, end points
// dropped on a row or dragged out of the drop zone, hidden channels, and the end points'
// pixels on the menu display.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include <glm/exponential.hpp>

#include "volumemenutesting.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/draggable.h"

namespace
{

using LvTest::VolumeMenuTest;

class ColorSwitchMenuTest : public VolumeMenuTest
{
protected:
    ColorSwitchMenuState* OpenSwitch(const std::string& name, Raster::DataType type)
    {
        OpenVolumeMenu(Make(name, type, 1));
        Send("volaction_colorSwitch", "");
        auto* menu = dynamic_cast<ColorSwitchMenuState*>(Menus().GetTopState());
        EXPECT_NE(menu, nullptr);
        Frame(2);
        return menu;
    }
    std::array<int, 4> Colours()
    {
        std::array<int, 4> ids{};
        for (int c = 0; c < 4; ++c)
            ids[size_t(c)] = int(m_project->GetColorIdForChannel(c));
        return ids;
    }
};

} // namespace

TEST_F(ColorSwitchMenuTest, ColourBlindSetsPerChannelCount)
{
    struct Case
    {
        const char* name;
        Raster::DataType type;
        bool friendlyChannel0White;
    };
    for (const Case c : {Case{"two", Raster::RG8, false}, Case{"three", Raster::RGB8, false},
                         Case{"one", Raster::R8, true}})
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        OpenSwitch(c.name, c.type);
        const std::array<int, 4> before = Colours();
        Send("color_blind", "", 0.0f, 0.0f, true);
        EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
        if (c.friendlyChannel0White)
            EXPECT_EQ(Colours()[0], int(VoxelProject::COLOR_WHITE));
        else
            EXPECT_EQ(Colours(), (std::array<int, 4>{6, 2, 4, 5}));
        Send("color_blind", "", 0.0f, 0.0f, false);
        EXPECT_FALSE(ConfigManager::GetBoolVariable("useColorBlindMode"));
        if (c.friendlyChannel0White)
            EXPECT_EQ(Colours()[0], int(VoxelProject::COLOR_WHITE)); // one channel: unchanged
        else
            EXPECT_EQ(Colours(), (std::array<int, 4>{0, 3, 5, 6}));
        (void)before;
        Menus().PopAll();
        m_core->CloseProjects();
    }
}

TEST_F(ColorSwitchMenuTest, DroppingAnEndPointChoosesTheNearestRow)
{
    ColorSwitchMenuState* menu = OpenSwitch("drop", Raster::RGBA8);
    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    // Hidden channels: none with four.
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(Element("EndPoint" + std::to_string(n))->m_visible);
    SB::GUIElement* colors = Element("ColorsBlock");
    const float H = 2.0f * colors->m_halfSize.y;
    const float S = H * 0.05f;
    SB::Draggable* end = menu->GetEndPoint(1);
    ASSERT_NE(end, nullptr);
    // Held on row 4 (light blue), then let go.
    const glm::vec2 row4 = menu->RestingPlace(1, 4, S);
    end->m_dragging = true;
    end->SetPosition(row4 + glm::vec2(0.0f, 0.3f * S));
    Frame();
    EXPECT_EQ(end->m_center, row4 + glm::vec2(0.0f, 0.3f * S)); // held: stays where the pointer is
    end->StopDragging();
    Frame();
    EXPECT_EQ(int(m_project->GetColorIdForChannel(1)), 4);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(Element("colorblind_checkbox"))->IsChecked());
    EXPECT_NEAR(glm::length(end->m_center - row4), 0.0f, 1e-5f);
    // Rows beyond the last give the last colour.
    EXPECT_EQ(ColorSwitchMenuState::RowAt(-100.0f, 1.0f, S), 9);
    EXPECT_EQ(ColorSwitchMenuState::RowAt(100.0f, 1.0f, S), 0);
    // Taken left of the channel block: the drag ends, the end point snaps back, the colour stays.
    SB::GUIElement* channels = Element("ChannelBlock");
    end->m_dragging = true;
    end->SetPosition(glm::vec2(channels->m_center.x, row4.y));
    Frame();
    EXPECT_FALSE(end->IsDragging());
    EXPECT_EQ(int(m_project->GetColorIdForChannel(1)), 4);
    EXPECT_NEAR(glm::length(end->m_center - row4), 0.0f, 1e-5f);
    // The end point is drawn where it rests (its colour on the menu display).
    const glm::ivec4 pixel = PixelAt(end->m_center);
    // The menu view holds linear colours: the variable's sRGB raised to 2.2.
    const glm::vec3 accent = glm::pow(glm::vec3(GUILoader::GetInstance().GetColorVariable("AccentSolid")),
                                      glm::vec3(2.2f)) * 255.0f;
    EXPECT_NEAR(float(pixel.r), accent.r, 12.0f);
    EXPECT_NEAR(float(pixel.g), accent.g, 12.0f);
    EXPECT_NEAR(float(pixel.b), accent.b, 12.0f);
}

TEST_F(ColorSwitchMenuTest, ChannelsBeyondTheCountAreHidden)
{
    OpenSwitch("hidden", Raster::RG8);
    for (int n = 1; n <= 4; ++n)
    {
        const std::string k = std::to_string(n);
        for (const std::string& name : {"wire" + k, "Channel#" + k, "Channel#" + k + "Background", "EndPoint" + k})
            EXPECT_EQ(Element(name)->m_visible, n <= 2) << name;
    }
    // The exit button pops the menu.
    Send("colorSwitch_exit", "");
    EXPECT_TRUE(Menus().IsTopMenu(DenseVoxelActionMenuState::MENU_ID));
}
