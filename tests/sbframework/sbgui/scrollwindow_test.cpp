// The scroll window driven through a real event manager, frame by frame: the drag threshold
// and its effect on the buttons inside, inertia and page settling, scroll steps, and the
// degenerate page sizes and steps that must never leave NaN in the offset. Also the
// timeline's choice of tick step.

#include <gtest/gtest.h>

#include <cmath>

#include "guitestsupport.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"

namespace
{

using namespace SB;
using LvTest::GUIRecorder;
using LvTest::Place;
using LvTest::Pointer;
using LvTest::SQUARE_VIEW;

constexpr float FRAME = 1.0f / 60.0f;

// A window from x -1 to 1 and y 0.5 to -0.5 (visible half length 0.5); one point is 0.02
// units (100 pixels over 2 units at 72 DPI). Six buttons 0.5 high stacked in 3 units of
// content (150 points).
struct Window
{
    Window()
    {
        window.Init("list", nullptr);
        Place(window, 0.0f, 0.5f, 2.0f, 1.0f);
        window.SetInternalLength(150.0f);
        for (int i = 0; i < 6; ++i)
        {
            auto* button = new Button();
            button->Init("item" + std::to_string(i), nullptr);
            button->SetAction("pick");
            button->SetArgument(std::to_string(i));
            Place(*button, 0.0f, 0.5f * float(i), 2.0f, 0.5f);
            window.AddChild(button);
            buttons.push_back(button);
        }
        Frame();
        window.AttachEvents(&manager, 0xFF);
    }
    void Frame(float dt = FRAME) { window.Update(SQUARE_VIEW, dt, true); }

    EventManager manager;
    GUIRecorder recorder{manager};
    Pointer pointer{manager};
    ScrollWindow window;
    std::vector<Button*> buttons;
};

TEST(ScrollWindowEvents, ChildrenFollowTheOffsetAndAreClippedToTheWindow)
{
    Window w;
    EXPECT_NEAR(w.buttons[1]->m_center.y, -0.25f, 1e-6f);
    EXPECT_FLOAT_EQ(w.buttons[5]->m_clipRect.top, 0.5f);
    EXPECT_FLOAT_EQ(w.buttons[5]->m_clipRect.bottom, -0.5f);
    w.window.SetScrollOffset(0.5f);
    w.window.SetLocked(true);
    w.Frame(0.0f);
    EXPECT_NEAR(w.buttons[1]->m_center.y, 0.25f, 1e-6f);
    // A button laid out below the window is not hit there.
    w.pointer.Move(0.0f, -0.75f);
    EXPECT_TRUE(w.recorder.log.empty());
}

TEST(ScrollWindowEvents, SmallDragsKeepTheButtonsWorking)
{
    Window w;
    w.pointer.Move(0.0f, 0.25f);
    w.pointer.Press();
    w.Frame();
    w.pointer.Move(0.0f, 0.29f); // 0.04 of the 0.05 threshold
    w.Frame();
    w.pointer.Release();
    EXPECT_EQ(w.window.GetScrollOffset(), 0.0f);
    ASSERT_EQ(w.recorder.actions.size(), 1u);
    EXPECT_EQ(w.recorder.actions[0].argument, "0");
}

TEST(ScrollWindowEvents, DragPastTheThresholdDisablesButtonsAndSettlesOnAPage)
{
    Window w;
    w.window.SetPageSize(25.0f); // 0.5 units
    w.pointer.Move(0.0f, 0.0f);
    w.pointer.Press();
    w.Frame();
    w.pointer.Move(0.0f, 0.1f);
    w.Frame();
    w.pointer.Move(0.0f, 0.3f);
    // The first step (0.1) passed the threshold (0.05) and moved the content already.
    EXPECT_NEAR(w.window.GetScrollOffset(), 0.3f, 1e-5f);
    for (Button* button : w.buttons)
        EXPECT_FALSE(button->IsInteractive());
    w.Frame();
    w.pointer.Release();
    // The release over a disabled button clicks nothing.
    for (const auto& action : w.recorder.actions)
        EXPECT_NE(action.action, "pick");
    EXPECT_GT(w.window.GetVelocity(), 0.0f);
    for (int frame = 0; frame < 600; ++frame)
        w.Frame();
    const float offset = w.window.GetScrollOffset();
    const float pages = offset / 0.5f;
    EXPECT_NEAR(pages, std::round(pages), 1e-3f) << offset;
    EXPECT_GE(offset, -1e-3f);
    EXPECT_NEAR(w.window.GetVelocity(), 0.0f, 1e-3f);
    for (Button* button : w.buttons)
        EXPECT_TRUE(button->IsInteractive());
}

TEST(ScrollWindowEvents, PulledPastTheStartComesBack)
{
    Window w;
    w.window.SetScrollOffset(-0.4f);
    for (int frame = 0; frame < 600; ++frame)
        w.Frame();
    // Without pages nothing pulls inside the range: it comes to rest just past the start.
    EXPECT_GE(w.window.GetScrollOffset(), 0.0f);
    EXPECT_LT(w.window.GetScrollOffset(), 0.1f);
    EXPECT_NEAR(w.window.GetVelocity(), 0.0f, 1e-3f);
}

TEST(ScrollWindowEvents, ScrollStepsAsTable)
{
    const struct
    {
        const char* what;
        float start, step, expected;
    } cases[] = {
        {"+1 moves by -0.15 (then springs back from below 0)", 0.5f, 1.0f, 0.35f},
        {"+10 is clamped to -0.2", 0.5f, 10.0f, 0.3f},
        {"down by 0.15", 0.5f, -1.0f, 0.65f},
        {"below the start, lowering further is ignored", -0.1f, 1.0f, -0.1f},
        {"past the end, raising further is ignored", 2.9f, -1.0f, 2.9f},
    };
    for (const auto& c : cases)
    {
        Window w;
        w.window.SetScrollOffset(c.start);
        w.pointer.Move(0.0f, 0.0f);
        w.pointer.Scroll(c.step);
        EXPECT_NEAR(w.window.GetScrollOffset(), c.expected, 1e-5f) << c.what;
    }
    // The content is held for 0.075 s after a step.
    Window w;
    w.window.SetScrollOffset(0.5f);
    w.pointer.Move(0.0f, 0.0f);
    w.pointer.Scroll(1.0f);
    w.Frame(0.05f);
    EXPECT_TRUE(w.window.IsDragging());
    EXPECT_NEAR(w.window.GetScrollOffset(), 0.35f, 1e-5f);
    w.Frame(0.05f);
    EXPECT_FALSE(w.window.IsDragging());
}

TEST(ScrollWindowEvents, DegeneratePagesAndStepsLeaveNoNaN)
{
    const struct
    {
        const char* what;
        float pageSize;
        float steps[2];
    } cases[] = {
        {"page size 0", 0.0f, {1.0f, -1.0f}},
        {"negative page size", -5.0f, {-1.0f, 1.0f}},
        {"a zero step in the same frame as the last", 25.0f, {-1.0f, 0.0f}},
        {"two steps in one frame", 25.0f, {-1.0f, -1.0f}},
    };
    for (const auto& c : cases)
    {
        Window w;
        w.window.SetPageSize(c.pageSize);
        w.window.SetScrollOffset(0.5f);
        w.Frame();
        w.pointer.Move(0.0f, 0.0f);
        w.pointer.Scroll(c.steps[0]);
        w.pointer.Scroll(c.steps[1]);
        EXPECT_TRUE(std::isfinite(w.window.GetVelocity())) << c.what;
        EXPECT_LE(std::fabs(w.window.GetVelocity()), 15.0f) << c.what;
        for (int frame = 0; frame < 120; ++frame)
            w.Frame();
        EXPECT_TRUE(std::isfinite(w.window.GetScrollOffset())) << c.what;
        EXPECT_TRUE(std::isfinite(w.buttons[0]->m_center.y)) << c.what;
    }
}

TEST(ScrollWindowEvents, ShortContentNeverScrolls)
{
    Window w;
    w.window.SetInternalLength(10.0f); // 0.2 units, less than the window
    w.pointer.Move(0.0f, 0.0f);
    w.pointer.Press();
    w.Frame();
    w.pointer.Move(0.0f, 0.4f);
    w.pointer.Scroll(-1.0f);
    w.Frame();
    EXPECT_EQ(w.window.GetScrollOffset(), 0.0f);
}

TEST(ScrollWindowEvents, HorizontalWindowsScrollAlongX)
{
    EventManager manager;
    Pointer pointer{manager};
    ScrollWindow window(ScrollWindow::AXIS_X);
    window.Init("strip", nullptr);
    Place(window, 0.0f, 0.5f, 2.0f, 1.0f);
    window.SetInternalLength(300.0f);
    auto* item = new GUIElement();
    Place(*item, 0.0f, 0.0f, 0.5f, 0.5f);
    window.AddChild(item);
    window.Update(SQUARE_VIEW, FRAME, true);
    window.AttachEvents(&manager, 0xFF);
    EXPECT_NEAR(item->m_center.x, -0.75f, 1e-6f);
    pointer.Move(0.5f, 0.0f);
    pointer.Press();
    window.Update(SQUARE_VIEW, FRAME, true);
    pointer.Move(0.2f, 0.0f); // dragged left by 0.3: the content follows
    EXPECT_NEAR(window.GetScrollOffset(), 0.3f, 1e-5f);
    window.SetLocked(true);
    window.Update(SQUARE_VIEW, 0.0f, true);
    EXPECT_NEAR(item->m_center.x, -1.05f, 1e-5f);
}

TEST(TimelineTicks, StepChoiceAsTable)
{
    const struct
    {
        int32_t duration;
        float width, zoom;
        int32_t step, first, seconds;
    } cases[] = {
        {60000, 600.0f, 1.0f, 20, 20, 60}, // density 10: target 18, count 3
        {65000, 650.0f, 1.0f, 21, 12, 65}, // count 3, remainder 2
        {60000, 120.0f, 1.0f, 30, 30, 60}, // density 2: ceil(0.9025 x 30) = 28, count 2
        {60000, 0.0f, 1.0f, 30, 30, 60},   // density 0: target 30
        {500, 10.0f, 1.0f, 1, 1, 0},       // under a second: no whole second to tick
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        int32_t step = 0, first = 0, seconds = 0;
        ASSERT_TRUE(Timeline::ChooseTicks(cases[i].duration, cases[i].width, cases[i].zoom, step, first, seconds));
        EXPECT_EQ(step, cases[i].step) << i;
        EXPECT_EQ(first, cases[i].first) << i;
        EXPECT_EQ(seconds, cases[i].seconds) << i;
    }
    int32_t step = 0, first = 0, seconds = 0;
    EXPECT_FALSE(Timeline::ChooseTicks(60000, -1.0f, 1.0f, step, first, seconds));
    EXPECT_FALSE(Timeline::ChooseTicks(-1, 1.0f, 1.0f, step, first, seconds));
    EXPECT_FALSE(Timeline::ChooseTicks(60000, 1.0f, -1.0f, step, first, seconds));
    // No duration: an infinite density and no whole second.
    ASSERT_TRUE(Timeline::ChooseTicks(0, 1.0f, 1.0f, step, first, seconds));
    EXPECT_EQ(seconds, 0);
}

} // namespace
