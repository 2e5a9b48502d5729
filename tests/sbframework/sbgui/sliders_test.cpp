// The sliders driven through a real event manager: dragging, scroll steps, scrubbing, the
// double and multi sliders, and the arithmetic edge cases as tables. Expected values are
// worked out by hand from the track geometry: a track from x -1 to 1 (half width 1, position
// along it = x + 1) and 0.2 high around y 0.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "guitestsupport.h"
#include "sbframework/sbgui/doubleslider.h"
#include "sbframework/sbgui/multislider.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sbgui/slidertrack.h"

namespace
{

using namespace SB;
using LvTest::GUIRecorder;
using LvTest::Place;
using LvTest::Pointer;
using LvTest::SQUARE_VIEW;

// A knob 0.2 wide (or 0.6 x the track height with scrubbing), the horizontal anchor first.
GUIElement* MakeKnob(bool constAspect)
{
    // The order of the anchors is part of the contract with the tests: KnobAnchor reads index 0,
    // and the scrubbing test reads the aspect at index 3. Inserting an anchor earlier would make
    // them check the wrong value.
    auto* knob = new GUIElement();
    knob->Init("knob", nullptr);
    knob->AddAnchor(AK_LEFT, AU_ABS, 0.0f);
    knob->AddAnchor(AK_TOP, AU_REL, 0.0f);
    knob->AddAnchor(AK_HEIGHT, AU_REL, 100.0f);
    if (constAspect)
        knob->AddAnchor(AK_CONST_ASPECT, AU_ABS, 0.6f);
    else
        knob->AddAnchor(AK_WIDTH, AU_ABS, 0.2f);
    return knob;
}

// Test bench for one slider type T: the constructor builds and lays out the slider, then connects
// it to its own event manager, so a test only moves the pointer and reads the recorder. The
// members are built in the order declared and destroyed in reverse, so the manager exists before
// everything that refers to it and outlives the slider.
template <class T> struct Track
{
    explicit Track(int knobs, bool constAspect = false)
    {
        slider.Init("slider", nullptr);
        slider.SetAction("slide");
        slider.SetArgument("arg");
        // The top 0.9 plus half the height 0.1 gives 1.0, which puts the middle of the track on y
        // 0.
        Place(slider, 0.0f, 0.9f, 2.0f, 0.2f);
        for (int i = 0; i < knobs; ++i)
            slider.AddChild(MakeKnob(constAspect));
        // The range 0 to 100 lets expected values read as percentages; tests that need another
        // range set it again afterwards.
        slider.SetRange(0.0f, 100.0f);
        Layout();
        slider.AttachEvents(&manager, 0xFF);
    }
    // Tests call this after setting a value from code, before they read a knob's anchor or aim the
    // pointer at a knob.
    void Layout() { slider.Update(SQUARE_VIEW, 0.016f, true); }
    GUIElement* Knob(size_t i) { return slider.GetChildren()[i]; }
    // The left edge of the knob measured from the left end of the track, so a knob 0.2 wide runs
    // from 0 to 1.8.
    float KnobAnchor(size_t i) { return Knob(i)->GetAnchors()[0].value; }

    EventManager manager;
    GUIRecorder recorder{manager};
    Pointer pointer{manager};
    T slider;
};

TEST(SliderEvents, DragPastTheEndReportsTheMaximumThenOneFinal)
{
    Track<Slider> t(1);
    t.slider.SetValue(50.0f);
    t.Layout();
    EXPECT_NEAR(t.KnobAnchor(0), 0.9f, 1e-5f); // 50 % of the travel 1.8
    t.pointer.Move(0.0f, 0.0f);
    t.pointer.Press();
    t.pointer.Move(0.5f, 0.05f);
    t.pointer.Move(3.0f, 0.5f); // far past the end and off the track: still dragged
    t.pointer.Release();
    // Two moves and one release give at least three actions. The first already carries the first
    // move's value, so the press alone reports nothing.
    ASSERT_GE(t.recorder.actions.size(), 3u);
    const auto& actions = t.recorder.actions;
    // 0.5 along: knob centre 1.5 from the left edge: (1.5 - 0.1) / 1.8 x 100.
    EXPECT_NEAR(actions[0].x, 1.4f / 1.8f * 100.0f, 1e-3f);
    EXPECT_TRUE(actions[0].flag);
    // The last action but one comes from the drag itself and is already limited to 100; the
    // release then repeats that value with the flag cleared.
    EXPECT_FLOAT_EQ(actions[actions.size() - 2].x, 100.0f);
    EXPECT_FALSE(actions.back().flag);
    EXPECT_FLOAT_EQ(actions.back().x, 100.0f);
    EXPECT_EQ(actions.back().action, "slide");
    EXPECT_EQ(actions.back().argument, "arg");
    // The flag is true while dragging, so exactly one action, the last, may have it false. Writing
    // i + 1 < size avoids the unsigned wrap that size - 1 would have on an empty list.
    for (size_t i = 0; i + 1 < actions.size(); ++i)
        EXPECT_TRUE(actions[i].flag);
    // The knob's left edge stops at 2 - 0.2 = 1.8, read here without another Layout call.
    EXPECT_NEAR(t.KnobAnchor(0), 1.8f, 1e-5f);
    EXPECT_FALSE(t.slider.IsDragging());
}

TEST(SliderEvents, ReleaseWithoutPressStillSendsTheFinalValue)
{
    Track<Slider> t(1);
    t.slider.SetValue(30.0f);
    t.pointer.Move(0.0f, 0.0f);
    // The pointer is over the track but has grabbed nothing: the release reports the current value
    // 30 as final and does not move the knob to the pointer, which would give 50.
    t.pointer.Release();
    ASSERT_EQ(t.recorder.actions.size(), 1u);
    EXPECT_FALSE(t.recorder.actions[0].flag);
    EXPECT_FLOAT_EQ(t.recorder.actions[0].x, 30.0f);
    // A pointer index outside 0 and 1 is ignored.
    t.pointer.Move(0.0f, 0.0f, 3);
    t.pointer.Button(false, 3);
    EXPECT_EQ(t.recorder.actions.size(), 1u);
}

// One scroll step. An increment of -1 means that none is set, and the step is then 1 % of the
// range: 50 + 0.01 x 100 = 51. Just the sign of the offset counts, not its size: -2 with an
// increment of 5 gives 45, not 40. An offset of 0 steps down. In the row with swapped limits, 5 +
// 1 = 6 is first raised to the minimum 10 and then cut to the maximum 0; limiting in the other
// order would end at 10.
struct ScrollCase
{
    const char* what;
    float minimum, maximum, increment, start, offset, expected;
};

TEST(SliderEvents, ScrollStepsAsTable)
{
    const ScrollCase cases[] = {
        {"1 % of the range up", 0, 100, -1, 50, 1, 51},
        {"stops at the maximum", 0, 100, -1, 99.5f, 1, 100},
        {"offset 0 steps down", 0, 100, -1, 50, 0, 49},
        {"a set increment", 0, 100, 5, 50, -2, 45},
        {"stops at the minimum", 0, 100, 5, 2, -1, 0},
        {"minimum above maximum: the maximum wins", 10, 0, 1, 5, 1, 0},
    };
    for (const ScrollCase& c : cases)
    {
        // A fresh slider and recorder for each row, so that exactly one action can be expected and
        // no value carries over.
        Track<Slider> t(1);
        t.slider.SetRange(c.minimum, c.maximum);
        t.slider.SetIncrement(c.increment);
        t.slider.SetValue(c.start);
        // Pointer 1 instead of the default shows that the action carries the index of the pointer
        // that scrolled.
        t.pointer.Move(0.0f, 0.0f, 1);
        t.pointer.Scroll(c.offset, true, 1);
        EXPECT_NEAR(t.slider.GetValue(), c.expected, 1e-4f) << c.what;
        ASSERT_EQ(t.recorder.actions.size(), 1u) << c.what;
        EXPECT_FALSE(t.recorder.actions[0].flag) << c.what;
        EXPECT_EQ(t.recorder.actions[0].pointer, 1) << c.what;
    }
    // A scroll that needs hover is ignored away from the track.
    Track<Slider> t(1);
    // The track reaches only to y 0.1, so 0.5 is well outside it.
    t.pointer.Move(0.0f, 0.5f);
    t.pointer.Scroll(1.0f);
    EXPECT_TRUE(t.recorder.actions.empty());
}

struct DegenerateCase
{
    const char* what;
    float minimum, maximum, knobWidth;
};

// Position and value convert into each other through the range and the travel (track width less
// knob width), and either may be 0 here, as in 2 - 2 = 0 for the widest knob. A plain division
// would give NaN or infinity, so the test asks for exactly the minimum in every action and for a
// knob position that is still a number.
TEST(SliderEvents, EmptyRangeOrFullWidthKnobStaysAtTheMinimum)
{
    const DegenerateCase cases[] = {
        {"empty range (the loader's default)", 0, 0, 0.2f},
        {"empty range at 5", 5, 5, 0.2f},
        {"knob as wide as the track", 0, 100, 2.0f},
    };
    for (const DegenerateCase& c : cases)
    {
        Track<Slider> t(1);
        // Replaces the width of 0.2 from MakeKnob; the Layout below applies it before the anchor
        // is read.
        t.Knob(0)->SetAnchor(AK_WIDTH, AU_ABS, c.knobWidth);
        t.slider.SetRange(c.minimum, c.maximum);
        t.slider.SetValue(c.minimum);
        t.Layout();
        EXPECT_EQ(t.KnobAnchor(0), 0.0f) << c.what;
        t.pointer.Move(0.0f, 0.0f);
        t.pointer.Press();
        t.pointer.Move(0.7f, 0.0f);
        t.pointer.Release();
        t.Layout();
        ASSERT_FALSE(t.recorder.actions.empty()) << c.what;
        for (const auto& action : t.recorder.actions)
            EXPECT_EQ(action.x, c.minimum) << c.what;
        EXPECT_FALSE(std::isnan(t.KnobAnchor(0))) << c.what;
        EXPECT_FALSE(std::isnan(t.Knob(0)->m_center.x)) << c.what;
    }
}

TEST(ScrubbingSliderEvents, FiveTrackHeightsBelowFollowsPoint72OfTheMotion)
{
    Track<ScrubbingSlider> t(1, true);
    t.slider.SetValue(50.0f);
    t.Layout();
    t.pointer.Move(0.0f, 0.0f);
    t.pointer.Press();
    // Five track heights (1.0) below the centre line: factor 1 - 4.5 / 16.
    t.pointer.Move(0.1f, -1.0f);
    // Taken after the pointer has reached its final height, so the next move differs only in x and
    // the scrub factor is the same throughout: 0.2 of motion moves the knob 0.14375.
    const float first = t.KnobAnchor(0);
    t.pointer.Move(0.3f, -1.0f);
    EXPECT_NEAR(t.KnobAnchor(0) - first, 0.71875f * 0.2f, 1e-5f);
    // The knob shrinks by the same factor as the motion: 0.6 x 0.71875 = 0.43125.
    EXPECT_NEAR(t.Knob(0)->GetAnchors()[3].value, 0.43125f, 1e-6f);
    // Kept to show that giving the knob its full size back on release does not shift the value.
    const float last = t.recorder.actions.back().x;
    t.pointer.Release();
    // The release restores the knob's size and leaves it where it was.
    EXPECT_NEAR(t.KnobAnchor(0), first + 0.71875f * 0.2f, 1e-5f);
    EXPECT_FLOAT_EQ(t.Knob(0)->GetAnchors()[3].value, 0.6f);
    EXPECT_FALSE(t.recorder.actions.back().flag);
    EXPECT_NEAR(t.recorder.actions.back().x, last, 1e-4f);
}

// The factor is 1 - (distance in track heights - 0.5) / 16, held between 0.1 and 1, and the sign
// of the offset does not matter. For -0.3 that is 1.5 heights, so 1 - 1 / 16 = 0.9375. For 2.98 it
// is 14.9 heights, so 1 - 14.4 / 16 = 0.1, just where the lower limit begins.
TEST(ScrubbingSliderEvents, FactorAsTable)
{
    // Track half height 0.1 (one track height = 0.2).
    const struct
    {
        double offset;
        float factor;
    } cases[] = {{0.0, 1.0f}, {0.1, 1.0f}, {-0.3, 1.0f - 0.0625f}, {-1.0, 0.71875f}, {2.98, 0.1f}, {50.0, 0.1f}};
    for (const auto& c : cases)
        EXPECT_NEAR(SliderTrack::ScrubFactor(c.offset, 0.1f), c.factor, 1e-5f) << c.offset;
}

// The pointer's place decides which value a scroll changes: the percentages in the rows are (x +
// 1) / 2, so -0.4 is 30 % and acts on the low value, 0.6 is 80 % and acts on the high one.
struct DoubleScrollCase
{
    const char* what;
    float low, high, x, offset;
    // A value of -1 leaves a step unset. The high value then falls back to the minimum increment
    // when that is set, as in 80 + 2 = 82, and otherwise to 1 % of the range.
    float minIncrement, maxIncrement, maxDecrement;
    float expectedLow, expectedHigh;
};

TEST(DoubleSliderEvents, ScrollStepsAsTable)
{
    const DoubleScrollCase cases[] = {
        {"30 %: the low value rises by 1", 20, 80, -0.4f, 1, -1, -1, -1, 21, 80},
        {"30 %: it stops at the high value", 79.5f, 80, -0.4f, 1, -1, -1, -1, 80, 80},
        {"the middle moves nothing", 20, 80, 0.0f, 1, -1, -1, -1, 20, 80},
        {"80 %: maximum decrement 5", 20, 80, 0.6f, -1, -1, -1, 5, 20, 75},
        {"80 %: it stops at the low value", 78, 80, 0.6f, -1, -1, -1, 5, 78, 78},
        {"high half, minimum increment as the default step", 20, 80, 0.6f, 1, 2, -1, -1, 20, 82},
        {"high half, maximum increment", 20, 80, 0.6f, 1, 2, 3, -1, 20, 83},
    };
    for (const DoubleScrollCase& c : cases)
    {
        Track<DoubleSlider> t(2);
        t.slider.SetMinIncrement(c.minIncrement);
        t.slider.SetMaxIncrement(c.maxIncrement);
        t.slider.SetMaxDecrement(c.maxDecrement);
        t.slider.SetLow(c.low);
        t.slider.SetHigh(c.high);
        t.Layout();
        t.pointer.Move(c.x, 0.0f);
        t.pointer.Scroll(c.offset);
        EXPECT_NEAR(t.slider.GetLow(), c.expectedLow, 1e-4f) << c.what;
        EXPECT_NEAR(t.slider.GetHigh(), c.expectedHigh, 1e-4f) << c.what;
        // One final action is expected in every row, even for the middle, where neither value
        // changes.
        ASSERT_EQ(t.recorder.actions.size(), 1u) << c.what;
        EXPECT_FALSE(t.recorder.actions[0].flag) << c.what;
        EXPECT_NEAR(t.recorder.actions[0].x, c.expectedLow, 1e-4f) << c.what;
        EXPECT_NEAR(t.recorder.actions[0].y, c.expectedHigh, 1e-4f) << c.what;
    }
}

TEST(DoubleSliderEvents, EqualDistanceGrabsTheHighKnobAndKnobsMayCross)
{
    Track<DoubleSlider> t(2);
    t.slider.SetLow(50.0f);
    t.slider.SetHigh(50.0f);
    t.Layout();
    t.pointer.Move(0.0f, 0.0f);
    t.pointer.Press();
    // Both knobs are centred under the pointer when it presses, so the tie rule alone picks one.
    // The drag takes the high value to about 22.2, below the low value of 50, and nothing pushes
    // it back.
    t.pointer.Move(-0.5f, 0.0f);
    t.pointer.Release();
    EXPECT_FLOAT_EQ(t.slider.GetLow(), 50.0f);
    EXPECT_NEAR(t.slider.GetHigh(), (0.5f - 0.1f) / 1.8f * 100.0f, 1e-3f);
    // SetLow above the high value is kept as it is.
    t.slider.SetLow(90.0f);
    EXPECT_FLOAT_EQ(t.slider.GetLow(), 90.0f);
}

TEST(DoubleScrubbingSliderEvents, GrabsOneKnobAndReleasesItInPlace)
{
    Track<DoubleScrubbingSlider> t(2, true);
    t.slider.SetLow(20.0f);
    t.slider.SetHigh(80.0f);
    t.Layout();
    // With knobs 0.12 wide the travel is 1.88, so the low knob's centre is 0.2 x 1.88 + 0.06 =
    // 0.436 along the track and the pointer is at 0.4; the high knob's centre is at 1.564.
    t.pointer.Move(-0.6f, 0.0f); // near the low knob
    t.pointer.Press();
    t.pointer.Move(-0.5f, 0.0f);
    const float low = t.slider.GetLow();
    EXPECT_GT(low, 20.0f);
    t.pointer.Release();
    EXPECT_NEAR(t.slider.GetLow(), low, 1e-4f);
    EXPECT_FLOAT_EQ(t.slider.GetHigh(), 80.0f);
    EXPECT_FALSE(t.recorder.actions.back().flag);
}

TEST(MultiSliderEvents, PressGrabsTheNearestKnobOnly)
{
    Track<MultiSlider> t(0);
    t.slider.SetRange(0.0f, 1.0f);
    // Knobs go in through AddKnob, which gives each its value; the bench is therefore built with 0
    // plain children.
    for (float value : {0.1f, 0.5f, 0.9f})
        t.slider.AddKnob(MakeKnob(false), value);
    t.Layout();
    // Knob centres along the track: 0.28, 1.0, 1.72; the pointer at 0.7 is nearest the middle.
    t.pointer.Move(-0.3f, 0.0f);
    t.pointer.Press();
    // The knob centres itself on the pointer at 0.8 and does not keep the distance at which it was
    // grabbed; keeping it would give a centre of 1.1 and a value of about 0.556 instead of 0.389.
    t.pointer.Move(-0.2f, 0.0f);
    t.pointer.Release();
    EXPECT_FLOAT_EQ(t.slider.GetKnobValue(0), 0.1f);
    EXPECT_NEAR(t.slider.GetKnobValue(1), (0.8f - 0.1f) / 1.8f, 1e-5f);
    EXPECT_FLOAT_EQ(t.slider.GetKnobValue(2), 0.9f);
    const auto& final = t.recorder.actions.back();
    EXPECT_FALSE(final.flag);
    // An action has room for two values, so x and y carry the first two knobs and the third is not
    // reported.
    EXPECT_FLOAT_EQ(final.x, 0.1f);
    EXPECT_NEAR(final.y, (0.8f - 0.1f) / 1.8f, 1e-5f);
}

TEST(MultiSliderEvents, FewerThanTwoKnobsReportZeroForTheMissing)
{
    Track<MultiSlider> t(0);
    t.slider.SetRange(0.0f, 1.0f);
    // Without knobs the track is never "over" (the knobs make it so): nothing is sent.
    t.pointer.Move(0.0f, 0.0f);
    t.pointer.Press();
    t.pointer.Release();
    EXPECT_TRUE(t.recorder.actions.empty());

    t.slider.AddKnob(MakeKnob(false), 0.25f);
    t.Layout();
    // Drops whatever was recorded so far, so the checks below see just this drag.
    t.recorder.Clear();
    t.pointer.Move(-0.5f, 0.0f);
    t.pointer.Press();
    t.pointer.Move(-0.4f, 0.0f);
    t.pointer.Release();
    ASSERT_FALSE(t.recorder.actions.empty());
    for (const auto& action : t.recorder.actions)
        EXPECT_EQ(action.y, 0.0f);
    EXPECT_NEAR(t.recorder.actions.back().x, (0.6f - 0.1f) / 1.8f, 1e-5f);

    t.slider.RemoveKnob(5); // out of range: nothing
    EXPECT_EQ(t.slider.GetKnobCount(), 1);
    t.slider.RemoveKnob(0);
    EXPECT_EQ(t.slider.GetKnobCount(), 0);
    // An index past the last knob reads as 0, here with the list empty again.
    EXPECT_EQ(t.slider.GetKnobValue(0), 0.0f);
}

TEST(MultiScrubbingSliderEvents, ReportsTheDraggedKnobByIndex)
{
    Track<MultiScrubbingSlider> t(0);
    t.slider.SetRange(0.0f, 1.0f);
    for (float value : {0.1f, 0.9f})
        t.slider.AddKnob(MakeKnob(true), value);
    t.Layout();
    t.pointer.Move(0.7f, 0.0f);
    t.pointer.Press();
    t.pointer.Move(0.6f, 0.0f);
    ASSERT_FALSE(t.recorder.actions.empty());
    // The index of the dragged knob takes the place of the argument "arg" set by the bench, and x
    // carries that knob's value.
    EXPECT_EQ(t.recorder.actions.back().argument, "1");
    EXPECT_TRUE(t.recorder.actions.back().flag);
    const float value = t.slider.GetKnobValue(1);
    EXPECT_LT(value, 0.9f);
    t.pointer.Release();
    EXPECT_EQ(t.recorder.actions.back().argument, "1");
    EXPECT_FALSE(t.recorder.actions.back().flag);
    EXPECT_NEAR(t.recorder.actions.back().x, value, 1e-5f);
    EXPECT_FLOAT_EQ(t.slider.GetKnobValue(0), 0.1f);
}

} // namespace
