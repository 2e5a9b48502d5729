// Buttons, check boxes and draggables driven by pointer events through a real event manager,
// with a receiver recording what they publish.

#include <gtest/gtest.h>

#include "guitestsupport.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/draggable.h"

namespace
{

using namespace SB;
using LvTest::GUIRecorder;
using LvTest::Place;
using LvTest::Pointer;
using LvTest::SQUARE_VIEW;

// A button placed at left 1, top 0.5 in the square view: x 0 to 1, y 0.5 to 0.
class ButtonTest : public ::testing::Test
{
protected:
    // The button is placed and laid out before it is attached, because hits are tested against the
    // rectangle that the layout computes.
    void SetUp() override
    {
        button.Init("ok", nullptr);
        button.SetAction("ok");
        button.SetArgument("arg");
        Place(button, 1.0f, 0.5f, 1.0f, 0.5f);
        button.Update(SQUARE_VIEW, 0.0f, true);
        button.AttachEvents(&manager, 0xFF);
    }
    // Declared first, so it is built before the recorder and pointer that take it, and destroyed
    // after them and after the button.
    EventManager manager;
    GUIRecorder recorder{manager};
    Pointer pointer{manager};
    Button button;
};

TEST_F(ButtonTest, ClickGivesPressThenAction)
{
    // The centre of the button. The move must come first: it is what puts the pointer on the
    // button, and it gives the first log entry.
    pointer.Move(0.5f, 0.25f);
    pointer.Press();
    pointer.Release();
    const std::vector<std::string> expected = {"hover in arg", "press ok arg", "action ok arg flag"};
    EXPECT_EQ(recorder.log, expected);
    ASSERT_EQ(recorder.actions.size(), 1u);
    EXPECT_EQ(recorder.actions[0].pointer, 0);
    EXPECT_FALSE(recorder.actions[0].checked);
}

TEST_F(ButtonTest, PressMoveOffReleaseGivesOnlyTheHoverOut)
{
    pointer.Move(0.5f, 0.25f);
    pointer.Press();
    // Drops the hover and press entries, so the expected log holds just what follows the press.
    recorder.Clear();
    // Beyond the right edge at x = 1. The release then lands outside and publishes no action.
    pointer.Move(1.5f, 0.25f);
    pointer.Release();
    const std::vector<std::string> expected = {"hover out arg"};
    EXPECT_EQ(recorder.log, expected);
}

TEST_F(ButtonTest, EdgesAreOutsideAndOtherPointersAreIgnored)
{
    // Hits need a point strictly inside: x = 0 equals the left edge and y = 0.5 equals the top
    // edge, so neither counts.
    pointer.Move(0.0f, 0.25f); // on the left edge
    pointer.Move(0.5f, 0.5f);  // on the top edge
    EXPECT_TRUE(recorder.log.empty());
    // A point that pointer 0 would hit. Pointers 2 and -1 get no reaction even there.
    pointer.Move(0.5f, 0.25f, 2);
    pointer.Button(true, 2);
    pointer.Button(false, 2);
    pointer.Move(0.5f, 0.25f, -1);
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(ButtonTest, PressWithOnePointerReleaseWithTheOther)
{
    pointer.Move(0.5f, 0.25f, 0);
    // Both pointers must be over the button, since the press comes from one and the release from
    // the other.
    pointer.Move(0.6f, 0.25f, 1);
    pointer.Press(0);
    pointer.Release(1);
    ASSERT_EQ(recorder.actions.size(), 1u);
    // The action names the pointer that released, not the one that pressed.
    EXPECT_EQ(recorder.actions[0].pointer, 1);
}

TEST_F(ButtonTest, DisabledOrDetachedButtonsStayQuiet)
{
    button.SetEnabled(false);
    pointer.Move(0.5f, 0.25f);
    pointer.Press();
    pointer.Release();
    EXPECT_TRUE(recorder.log.empty());
    // Enabled again before detaching, so the silence that follows is due to the detaching alone.
    button.SetEnabled(true);
    button.DetachEvents();
    pointer.Move(0.5f, 0.25f);
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(ButtonTest, ClipRectangleLimitsHits)
{
    // Given as the top left and bottom right corners. It cuts the button at x = 0.5: a pointer at
    // 0.75 misses, one at 0.25 hits and logs its hover.
    button.SetClipRect(glm::vec2(-1.0f, 1.0f), glm::vec2(0.5f, -1.0f));
    pointer.Move(0.75f, 0.25f); // inside the button, outside the clip rectangle
    EXPECT_TRUE(recorder.log.empty());
    pointer.Move(0.25f, 0.25f);
    EXPECT_EQ(recorder.log.size(), 1u);
}

TEST(CheckBoxEvents, ClickedTwiceGivesCheckedThenUnchecked)
{
    EventManager manager;
    GUIRecorder recorder(manager);
    Pointer pointer{manager};
    CheckBox box;
    box.Init("box", nullptr);
    box.SetAction("toggle");
    box.SetArgument("3");
    Place(box, 0.0f, 0.0f, 1.0f, 1.0f);
    box.Update(SQUARE_VIEW, 0.0f, true);
    box.AttachEvents(&manager, 0xFF);
    // The point is the middle of the box, which spans x -1 to 0 and y 1 to 0. Each full click
    // flips the state, and the action carries the state after the flip.
    for (int click = 0; click < 2; ++click)
    {
        pointer.Move(-0.5f, 0.5f);
        pointer.Press();
        pointer.Release();
    }
    ASSERT_EQ(recorder.actions.size(), 2u);
    EXPECT_TRUE(recorder.actions[0].checked);
    EXPECT_FALSE(recorder.actions[1].checked);
    // A check box sends its action with the flag off, unlike the plain button above.
    EXPECT_FALSE(recorder.actions[0].flag);
    EXPECT_EQ(recorder.actions[0].argument, "3");
    // No hover or press notices from a check box.
    EXPECT_EQ(recorder.log.size(), 2u);
    EXPECT_FALSE(box.IsChecked());

    // Pressed on it, released elsewhere: no toggle.
    pointer.Press();
    pointer.Move(0.5f, 0.5f);
    pointer.Release();
    EXPECT_EQ(recorder.actions.size(), 2u);
    // Setting the state from code publishes nothing, so the count of actions stays at 2.
    box.SetChecked(true);
    EXPECT_EQ(recorder.actions.size(), 2u);
    EXPECT_TRUE(box.IsChecked());
}

TEST(DraggableEvents, FollowsThePointerAndConsumesThePress)
{
    EventManager manager;
    GUIRecorder recorder(manager);
    Pointer pointer{manager};
    // Both lie on the same spot, so the one that is attached first gets the press and keeps it
    // from the other.
    Draggable first, second;
    for (Draggable* d : {&first, &second})
    {
        d->Init("drag", nullptr);
        d->SetAction("moved");
        Place(*d, 0.9f, 0.1f, 0.4f, 0.4f); // the anchors' place is ignored: only the size counts
        d->Update(SQUARE_VIEW, 0.0f, true);
        d->AttachEvents(&manager, 0xFF);
    }
    // Never dragged: centred at the origin whatever its anchors say.
    EXPECT_EQ(first.m_center, glm::vec2(0.0f));
    // Inside both: each is 0.4 wide and high around the origin, so it reaches from -0.2 to 0.2.
    pointer.Move(0.1f, 0.1f);
    EXPECT_TRUE(pointer.Button(true));
    EXPECT_TRUE(first.IsDragging());
    EXPECT_FALSE(second.IsDragging()); // the press was consumed by the first one
    pointer.Move(0.15f, 0.05f);
    // The new centre is read after a layout pass. It is the pointer's own position; no offset from
    // the grab point (0.1, 0.1) is kept, which would have given (0.05, -0.05).
    first.Update(SQUARE_VIEW, 0.016f, true);
    EXPECT_EQ(first.m_center, glm::vec2(0.15f, 0.05f));
    EXPECT_EQ(first.GetDragPosition(), glm::vec2(0.15f, 0.05f));
    pointer.Release();
    EXPECT_FALSE(first.IsDragging());
    // The move published nothing; the single action comes with the release.
    ASSERT_EQ(recorder.actions.size(), 1u);
    EXPECT_EQ(recorder.actions[0].action, "moved");
    EXPECT_TRUE(recorder.actions[0].argument.empty());
    EXPECT_TRUE(recorder.actions[0].flag);
}

TEST(DraggableWindowEvents, StreamsFlagTrueThenOneFinal)
{
    EventManager manager;
    GUIRecorder recorder(manager);
    Pointer pointer{manager};
    DraggableWindow window;
    window.Init("window", nullptr);
    window.SetAction("move");
    window.SetArgument("w");
    Place(window, 0.0f, 0.0f, 1.0f, 1.0f); // x -1..0, y 1..0
    window.Update(SQUARE_VIEW, 0.0f, true);
    window.AttachEvents(&manager, 0xFF);

    pointer.Move(-0.5f, 0.5f);
    EXPECT_TRUE(pointer.Button(true));
    pointer.Move(-0.4f, 0.5f);
    pointer.Move(-0.3f, 0.6f);
    pointer.Release();
    // Two moves with the flag on, then the release with the flag off, which repeats the position
    // of the last move.
    ASSERT_EQ(recorder.actions.size(), 3u);
    EXPECT_TRUE(recorder.actions[0].flag);
    EXPECT_FLOAT_EQ(recorder.actions[0].x, -0.4f);
    EXPECT_TRUE(recorder.actions[1].flag);
    EXPECT_FLOAT_EQ(recorder.actions[1].y, 0.6f);
    EXPECT_FALSE(recorder.actions[2].flag);
    EXPECT_FLOAT_EQ(recorder.actions[2].x, -0.3f);
    EXPECT_FLOAT_EQ(recorder.actions[2].y, 0.6f);

    // Leaving the window while dragging reports the last position inside, flag false.
    recorder.Clear();
    pointer.Move(-0.5f, 0.5f);
    pointer.Press();
    // Past the window's right edge at x = 0. The action reports x = -0.5, where the pointer last
    // was inside, and not 0.5.
    pointer.Move(0.5f, 0.5f);
    ASSERT_EQ(recorder.actions.size(), 1u);
    EXPECT_FALSE(recorder.actions[0].flag);
    EXPECT_FLOAT_EQ(recorder.actions[0].x, -0.5f);
}

} // namespace
