// Our widget gallery panel ("Menus/WidgetGallery.xml") loaded under EGL, laid out at 640 x 360,
// drawn into a framebuffer and written as gui-gallery.png beside the test binary. The pixel
// at each element's centre must have the element's colour, where the centre comes from the
// panel's percentages by hand (x = -a + 2a (left + width / 2) / 100, y = 1 - 2 (top +
// height / 2) / 100 with a = 16 / 9), not from the layout code. Also: the scroll window's
// buttons show only inside it, the label's text lies in its box, and the radio button's
// options (built from "CheckBoxTemplate.xml") move the selection when clicked.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <png.h>

#include "guitestsupport.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/histogram.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/slider.h"
#include "textfixture.h"

namespace
{

using namespace SB;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
constexpr float ASPECT = float(WIDTH) / float(HEIGHT);

struct Expected
{
    const char* name;
    float left, top, width, height; // percent of the view
    std::array<int, 3> srgb;        // the colour written in the panel
};

glm::vec2 CentreOf(float left, float top, float width, float height)
{
    return {-ASPECT + 2.0f * ASPECT * (left + width / 2.0f) / 100.0f, 1.0f - 2.0f * (top + height / 2.0f) / 100.0f};
}

// World point to framebuffer pixel (x right, y up from the bottom row).
std::array<int, 2> PixelOf(glm::vec2 world)
{
    return {int((world.x + ASPECT) / (2.0f * ASPECT) * WIDTH), int((world.y + 1.0f) / 2.0f * HEIGHT)};
}

// What the framebuffer holds for a colour: the proxy makes it linear (2.2), 8 bits.
int Linear(int srgb)
{
    return int(std::lround(std::pow(srgb / 255.0, 2.2) * 255.0));
}

class GalleryTest : public LvTest::TextEngineTest
{
protected:
    void SetUp() override
    {
        TextEngineTest::SetUp();
        if (IsSkipped())
            return;
        m_frame = std::make_unique<FBO>();
        ASSERT_EQ(m_frame->Init(WIDTH, HEIGHT, false, false, true, false), 0);
        m_frame->Bind();
        glViewport(0, 0, WIDTH, HEIGHT);
        Engine().SetViewportSize(WIDTH, HEIGHT);
        GUILoader::GetInstance().LoadColorVariables("Menus/");
        m_panel.reset(GUILoader::GetInstance().LoadDOC("WidgetGallery.xml"));
        ASSERT_NE(m_panel, nullptr);
        auto* levels = dynamic_cast<Histogram*>(m_panel->FindChild("Levels"));
        ASSERT_NE(levels, nullptr);
        levels->SetHistogram(std::vector<glm::vec4>(256, glm::vec4(1.0f)));
        m_radio = dynamic_cast<RadioButton*>(m_panel->FindChild("Choice"));
        ASSERT_NE(m_radio, nullptr);
        m_radio->SetOptions(glm::ivec2(1, 2), 0, {"A", "B"}, glm::vec4(1.0f, 1.0f, 0.0f, 1.0f));
        Layout();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_panel.reset();
            m_frame.reset();
        }
        TextEngineTest::TearDown();
    }
    void Layout() { m_panel->Update(CONTEXT, 0.016f, true); }
    std::vector<uint8_t> Draw()
    {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        const glm::mat4 view = glm::ortho(-ASPECT, ASPECT, -1.0f, 1.0f);
        m_panel->Draw(view, true);
        Engine().Flush();
        std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 4);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static std::array<int, 3> At(const std::vector<uint8_t>& pixels, std::array<int, 2> p)
    {
        const size_t i = (size_t(p[1]) * WIDTH + size_t(p[0])) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    static void ExpectColour(const std::vector<uint8_t>& pixels, glm::vec2 world, std::array<int, 3> srgb,
                             const std::string& what)
    {
        const std::array<int, 3> got = At(pixels, PixelOf(world));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[size_t(c)], Linear(srgb[size_t(c)]), 3) << what << " channel " << c;
    }

    static constexpr GUILayoutContext CONTEXT{1.0f, ASPECT, WIDTH, HEIGHT, {1.0f, 1.0f}};
    // Outlives the panel, whose receivers unregister from it when destroyed.
    EventManager m_manager;
    std::unique_ptr<FBO> m_frame;
    std::unique_ptr<GUIElement> m_panel;
    RadioButton* m_radio = nullptr;
};

void WritePng(const std::string& path, const std::vector<uint8_t>& bottomUp)
{
    std::vector<uint8_t> topDown(bottomUp.size());
    const size_t row = size_t(WIDTH) * 4;
    for (int y = 0; y < HEIGHT; ++y)
        std::memcpy(&topDown[size_t(y) * row], &bottomUp[size_t(HEIGHT - 1 - y) * row], row);
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, topDown.data(), 0, nullptr)) << path;
}

TEST_F(GalleryTest, EveryElementShowsItsColourAtItsCentre)
{
    const std::vector<uint8_t> pixels = Draw();
    WritePng(std::string(LUMIVOX_TEST_OUTPUT_DIR) + "/gui-gallery.png", pixels);

    const Expected elements[] = {
        {"OkButton", 5, 4, 20, 14, {255, 0, 0}},
        {"Toggle (checked)", 30, 4, 10, 14, {255, 255, 0}},
        {"Window", 45, 4, 20, 14, {0, 255, 0}},
        {"Levels (full bins)", 70, 4, 25, 14, {0, 0, 255}},
        {"Volume track", 5, 24, 40, 8, {255, 0, 255}},
        {"Fine track", 55, 24, 40, 8, {0, 255, 255}},
        {"Range track", 5, 36, 40, 8, {255, 128, 0}},
        {"RangeFine track", 55, 36, 40, 8, {128, 0, 255}},
        {"Points", 5, 48, 40, 8, {0, 128, 255}},
        {"PointsFine", 55, 48, 40, 8, {255, 0, 128}},
        {"Choice, below its options", 55, 72, 20, 10, {0, 0, 128}},
        {"Time, left of its tick", 78, 90, 8, 6, {128, 128, 128}},
        // 0.6 units wide = 16.875 % of the view; its one tick (30 s of 60) is at the middle.
        {"Time's tick at 30 s", 78, 90, 16.875f, 6, {49, 100, 121}},
        {"background", 50, 98, 0, 0, {32, 32, 32}},
    };
    for (const Expected& e : elements)
        ExpectColour(pixels, CentreOf(e.left, e.top, e.width, e.height), e.srgb, e.name);
    // The draggable was never dragged: it sits at the origin.
    ExpectColour(pixels, glm::vec2(0.0f), {0, 255, 128}, "Mover at the origin");
    // Knobs at value 0 sit at the left end of their tracks.
    const glm::vec2 volume = CentreOf(5, 24, 40, 8);
    ExpectColour(pixels, glm::vec2(-ASPECT + 2.0f * ASPECT * 0.05f + 0.02f, volume.y), {255, 255, 255},
                 "Volume knob at the left end");

    // The scroll window (left 5 %, top 62 %, 40 % x 20 %: 72 pixels high) shows its first
    // buttons; the fourth lies below it and is clipped away, showing the panel beneath.
    const float listX = CentreOf(5, 62, 40, 20).x;
    const float listTop = 1.0f - 2.0f * 0.62f;
    const float point = 2.0f / HEIGHT; // world units per point at 72 DPI
    ExpectColour(pixels, glm::vec2(listX, listTop - 15.0f * point), {0, 255, 0}, "Item0 inside the window");
    ExpectColour(pixels, glm::vec2(listX, listTop - 65.0f * point), {0, 255, 0}, "Item2's visible part");
    ExpectColour(pixels, glm::vec2(listX, listTop - 80.0f * point), {32, 32, 32}, "Item2 below the window");
    ExpectColour(pixels, glm::vec2(listX, listTop - 105.0f * point), {32, 32, 32}, "Item3 below the window");

    // The label's text (white) covers part of its box and nothing around it.
    const glm::vec2 topLeft = CentreOf(78, 58, 0, 0);
    const glm::vec2 bottomRight = CentreOf(98, 66, 0, 0);
    const std::array<int, 2> a = PixelOf(topLeft), b = PixelOf(bottomRight);
    int inside = 0, around = 0;
    for (int y = b[1] - 15; y <= a[1] + 15; ++y)
    {
        for (int x = a[0] - 15; x <= b[0] + 15; ++x)
        {
            const std::array<int, 3> c = At(pixels, {x, y});
            if (c[0] < 200 || c[1] < 200 || c[2] < 200)
                continue;
            const bool inBox = x >= a[0] - 2 && x <= b[0] + 2 && y >= b[1] - 2 && y <= a[1] + 2;
            (inBox ? inside : around) += 1;
        }
    }
    EXPECT_GT(inside, 100) << "the label's text is drawn in its box";
    EXPECT_EQ(around, 0) << "no text outside the label's box";
}

TEST_F(GalleryTest, RadioOptionsMoveTheSelection)
{
    EventManager& manager = m_manager;
    LvTest::GUIRecorder recorder(manager);
    LvTest::Pointer pointer{manager};
    m_panel->AttachEvents(&manager, 0xFF);
    auto* first = m_radio->GetOptionCheckBox(0);
    auto* second = m_radio->GetOptionCheckBox(1);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->IsChecked());
    // Option 1 sits in the right half of the radio button (grid of 1 row, 2 columns).
    EXPECT_GT(second->m_center.x, m_radio->m_center.x);
    EXPECT_LT(first->m_center.x, m_radio->m_center.x);
    pointer.Move(second->m_center.x, second->m_center.y);
    pointer.Press();
    pointer.Release();
    EXPECT_EQ(m_radio->m_selected, 1);
    EXPECT_TRUE(second->IsChecked());
    EXPECT_FALSE(first->IsChecked());
    ASSERT_EQ(recorder.actions.size(), 1u);
    EXPECT_EQ(recorder.actions[0].action, "choose");
    EXPECT_EQ(recorder.actions[0].argument, "1");
    EXPECT_TRUE(recorder.actions[0].checked);

    // Clicking the selected option again: checked false in the action, still selected.
    pointer.Press();
    pointer.Release();
    EXPECT_EQ(m_radio->m_selected, 1);
    EXPECT_TRUE(second->IsChecked());
    ASSERT_EQ(recorder.actions.size(), 2u);
    EXPECT_FALSE(recorder.actions[1].checked);

    // The same count of labels keeps the panels (and their texts), only the mark moves.
    m_radio->SetOptions(glm::ivec2(1, 2), 0, {"C", "D"}, glm::vec4(1.0f));
    EXPECT_TRUE(m_radio->GetOptionCheckBox(0)->IsChecked());
    EXPECT_EQ(dynamic_cast<Label*>(m_radio->FindChild("CheckBoxLabel"))->m_text, "A");
    m_radio->HideTrailingOptions(1);
    EXPECT_TRUE(m_radio->GetChildren()[0]->m_visible);
    EXPECT_FALSE(m_radio->GetChildren()[1]->m_visible);
    m_radio->HideTrailingOptions(0);
    EXPECT_TRUE(m_radio->GetChildren()[1]->m_visible);
    m_panel->DetachEvents();
}

TEST_F(GalleryTest, RadioGridPlacesOptionsColumnByColumn)
{
    const std::vector<std::string> labels(8, "x");
    m_radio->SetOptions(glm::ivec2(4, 2), 0, labels, glm::vec4(1.0f));
    ASSERT_EQ(m_radio->GetChildren().size(), 8u);
    const auto& anchors = m_radio->GetChildren()[5]->GetAnchors();
    // The template's own two anchors come first, then left and top.
    ASSERT_EQ(anchors.size(), 4u);
    EXPECT_EQ(anchors[2].kind, AK_LEFT);
    EXPECT_FLOAT_EQ(anchors[2].value, 50.0f);
    EXPECT_EQ(anchors[3].kind, AK_TOP);
    EXPECT_FLOAT_EQ(anchors[3].value, 25.0f);
}

TEST_F(GalleryTest, TimelineRebuildsItsTicks)
{
    auto* time = dynamic_cast<Timeline*>(m_panel->FindChild("Time"));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->GetDuration(), 60000);
    ASSERT_EQ(time->GetChildren().size(), 1u); // density 0.01 per second: a tick every 30 s
    EXPECT_EQ(time->GetChildren()[0]->GetName(), "Time_tickMark_30");
    EXPECT_NE(time->FindChild("Time_tickMark_30_label"), nullptr);
    time->SetTicksChanged(false);
    time->SetWidth(600.0f); // density 10: ticks at 20 and 40 s; the old tick is destroyed
    EXPECT_TRUE(time->TicksChanged());
    ASSERT_EQ(time->GetChildren().size(), 2u);
    EXPECT_EQ(time->GetChildren()[0]->GetName(), "Time_tickMark_20");
    EXPECT_EQ(time->GetChildren()[1]->GetName(), "Time_tickMark_40");
    time->SetZoom(2.0f);
    EXPECT_FLOAT_EQ(time->GetAnchors()[2].value, 1200.0f); // the first width anchor
    time->SetDuration(500);
    EXPECT_TRUE(time->GetChildren().empty());
}

} // namespace
