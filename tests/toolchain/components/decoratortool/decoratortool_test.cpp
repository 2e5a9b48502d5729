// The decorator tool in a real engine: arrows and boxes placed with the scripted hand's
// trigger, the 0.75 s cancel, the thickness wheel, selection and deletion with the grip, the
// panel's kind and colour, and the decorations read back after reopening.

#include <gtest/gtest.h>

#include <cmath>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "toolchain/components/decoratortool/decoratortoollogic.h"
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace AnnotationTesting;
using Mode = DecoratorToolLogic::DecoratorMode;

// Runs the decorator tool through scripted controller input and compares its mode, preview and
// stored decorations with worked expectations. A test places the hand in project space, holds or
// clicks a button over simulated frames, and then reads the logic, the scene and the project's
// containers. Two presses make one decoration: the first leaves a started mode with a preview, the
// second stores the result and returns to the idle mode of the same kind. Tool state carries over
// between the cases of a test, so their order matters.
class DecoratorToolTest : public AnnotationToolTest
{
protected:
    DecoratorToolTest() : AnnotationToolTest("DecoratorTool") {}
    // Looked up again through the project on each call, so a test can go on using it after the
    // project has been reopened.
    DecoratorToolManager& Decorations() { return *Project()->GetDecoratorToolManager(); }
    DecoratorToolLogic& Logic() { return *Get<DecoratorToolLogic>(true); }
    DecoratorToolScene& Scene() { return *Get<DecoratorToolScene>(true); }
    DecoratorToolMenuHandler& Menu() { return *Get<DecoratorToolMenuHandler>(true); }
    void Action(const std::string& name, const std::string& argument) { PanelAction(true, name, argument); }
    // The trigger held for `seconds` in frames of dt with the tip at a project position.
    void PressFor(const glm::vec3& local, float seconds, float dt = 0.25f)
    {
        // The tip has to be in place before the trigger goes down, because the press is what fixes
        // the point.
        PlaceTipInProject(true, local);
        Press(true, TRIGGER, 0.0f);
        // The small margin keeps rounding in the summed time from adding a frame. A hold of 0.75
        // with dt 0.25 runs frames at t = 0, 0.25 and 0.5, and stops when t reaches 0.75.
        for (float t = 0.0f; t < seconds - 1e-5f; t += dt)
            Frame(dt);
        Release(true, TRIGGER, 0.0f);
    }
    // The touchpad's finger at an angle (radians) on the pad's rim.
    void Finger(float angle) { m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle))); }
};

TEST_F(DecoratorToolTest, FirstPressPlacesTheStartAndAShortSecondPressFinishes)
{
    struct Case
    {
        const char* name;
        const char* kind; // the panel's "select_decorator_mode" value
        bool box;
    };
    for (const Case& c : {Case{"arrow", "0", false}, Case{"box", "1", true}})
    {
        SCOPED_TRACE(c.name);
        Action("select_decorator_mode", c.kind);
        // The mode choice gets a frame of its own before the first press, so that press already
        // starts the chosen kind.
        Frame();
        const glm::vec3 a(-8.0f, 0.0f, 2.0f);
        const glm::vec3 b(6.0f, 5.0f, 9.0f);
        PressFor(a, 0.5f);
        EXPECT_EQ(Logic().GetMode(), c.box ? Mode::DM_BOX_STARTED : Mode::DM_ARROW_STARTED);
        EXPECT_EQ(c.box ? Scene().GetShowBoxPreview() : Scene().GetShowArrowPreview(), true);
        // After one press the decoration exists as a preview alone; neither container may hold a
        // half-finished entry.
        EXPECT_TRUE(Decorations().GetArrowContainer().empty() && Decorations().GetBoxContainer().empty());
        PressFor(b, 0.5f);
        EXPECT_EQ(Logic().GetMode(), c.box ? Mode::DM_BOX : Mode::DM_ARROW);
        EXPECT_FALSE(Scene().GetShowArrowPreview() || Scene().GetShowBoxPreview());
        // The scene's radius is divided by the project's scale because decorations are stored in
        // project units, so the same tool size gives a thinner line in an enlarged project.
        const float radius = Scene().GetSizeRadius() / Project()->GetTransformation()->GetScale();
        if (c.box)
        {
            ASSERT_EQ(Decorations().GetBoxContainer().size(), 1u);
            const DecoratorToolManager::Box box = Decorations().GetBoxContainer()[0];
            // A box is kept as its smallest and largest corner, not as the two pressed points.
            // Here each component of a is below that of b, so min should be (-8, 0, 2) and max (6,
            // 5, 9).
            EXPECT_LT(glm::distance(glm::vec3(box.min), glm::min(a, b)), 0.05f);
            EXPECT_LT(glm::distance(glm::vec3(box.max), glm::max(a, b)), 0.05f);
            EXPECT_NEAR(box.edgeRadius, radius, 1e-5f);
        }
        else
        {
            ASSERT_EQ(Decorations().GetArrowContainer().size(), 1u);
            const DecoratorToolManager::Arrow arrow = Decorations().GetArrowContainer()[0];
            EXPECT_LT(glm::distance(glm::vec3(arrow.a), a), 0.05f);
            EXPECT_LT(glm::distance(glm::vec3(arrow.b), b), 0.05f);
            // No colour has been picked in this test, so this is the colour the tool starts with.
            EXPECT_EQ(arrow.color, glm::ivec4(240, 0, 15, 255));
        }
        // The size checks expect exactly one entry, so the containers are emptied before the next
        // kind is tried.
        Decorations().ClearArrows();
        Decorations().ClearBoxes();
    }
}

TEST_F(DecoratorToolTest, HoldingThreeQuartersOfASecondCancelsInclusively)
{
    struct Case
    {
        float held;
        bool pushed;
    };
    // With frames of 0.25 s the holds last two, three and four frames. The middle one lands
    // exactly on the limit and must already cancel.
    for (const Case& c : {Case{0.5f, true}, Case{0.75f, false}, Case{1.0f, false}})
    {
        SCOPED_TRACE(c.held);
        Decorations().ClearArrows();
        PressFor(glm::vec3(0.0f), 0.25f);
        // Counted after the first press, so that pulses belonging to the start point don't enter
        // the comparison.
        const size_t pulses = PulsesOf(true, 2.0f);
        PressFor(glm::vec3(10.0f, 0.0f, 0.0f), c.held);
        EXPECT_EQ(Decorations().GetArrowContainer().size(), c.pushed ? 1u : 0u);
        // A cancel adds one pulse of this kind and a finished arrow adds none. The 1.0 s hold runs
        // a frame past the limit and still gives a single pulse.
        EXPECT_EQ(PulsesOf(true, 2.0f), pulses + (c.pushed ? 0 : 1));
        // Finished or cancelled, the tool is idle again, so the next case's first press sets a new
        // start point instead of ending an old arrow.
        EXPECT_EQ(Logic().GetMode(), Mode::DM_ARROW);
    }
}

TEST_F(DecoratorToolTest, ThicknessWheelStartsAtStep25AndStopsAtTheEnds)
{
    // The wheel flips to its thickness channel over 16 updates after configuration.
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_EQ(Scene().GetWheel().ActiveFace(), 1);
    EXPECT_EQ(Scene().GetWheel().GetStep(1), 25);
    // Each step is worth 0.0004 and step 0 already has that radius, so step 25 gives 0.0004 + 25 *
    // 0.0004 = 0.0104.
    EXPECT_NEAR(Scene().GetSizeRadius(), 0.0104f, 1e-6f);
    // A short touch belongs to the radial menu: the thickness stays.
    Finger(0.0f);
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
    Finger(1.0f);
    Frame(0.1f);
    Finger(2.0f);
    // The finger lifts after about 0.2 s, short of the 0.3 s at which the wheel takes over, so its
    // two radians of travel must not change the step.
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH, 0.1f);
    EXPECT_FALSE(Scene().GetWheelEngaged());
    EXPECT_EQ(Scene().GetWheel().GetStep(1), 25);

    struct Case
    {
        const char* name;
        float turn; // radians per frame, counter-clockwise positive
        int step;
        float radius;
    };
    // The second case begins at step 49, where the first one stopped, so it crosses the whole
    // range downwards.
    for (const Case& c : {Case{"up to the last step", 0.6f, 49, 0.02f}, Case{"down to the first", -0.6f, 0, 0.0004f}})
    {
        SCOPED_TRACE(c.name);
        float angle = 0.0f;
        Finger(angle);
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
        for (int i = 0; i < 4; ++i)
            Frame(0.1f); // past 0.3 s the wheel takes the touch
        ASSERT_TRUE(Scene().GetWheelEngaged());
        // 120 turns of 0.6 are 72 radians, over eleven full circles. That is more than the range
        // needs, so the result shows the wheel stopping at its end and not wrapping round.
        for (int i = 0; i < 120; ++i)
        {
            angle += c.turn;
            Finger(angle);
            Frame(0.02f);
        }
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
        EXPECT_EQ(Scene().GetWheel().GetStep(1), c.step);
        EXPECT_NEAR(Scene().GetSizeRadius(), c.radius, 1e-6f);
    }
}

TEST_F(DecoratorToolTest, GripSelectsAndTriggerDeletesTheSelection)
{
    Decorations().PushArrow(glm::vec4(-10, 0, 0, 1), glm::vec4(10, 0, 0, 1), 1.0f, glm::ivec4(0, 255, 0, 255));
    Decorations().PushBox(glm::vec4(20, 20, 20, 1), glm::vec4(25, 25, 25, 1), 0.5f, glm::ivec4(0, 0, 255, 255));
    // The tip is 0.2 from the arrow's axis at its middle, while the nearest box corner, (20, 20,
    // 20), is about 34.5 away, so the arrow is the one to be selected.
    PlaceTipInProject(true, glm::vec3(0.0f, 0.2f, 0.0f));
    Press(true, GRIP);
    EXPECT_EQ(Logic().GetMode(), Mode::DM_SELECT_ARROW);
    EXPECT_TRUE(Scene().GetShowSelectCross());
    EXPECT_EQ(Tool(true)->m_labelState, 1);
    Frame(); // the arrow under the tip is selected
    // With the grip held the trigger deletes the selection and doesn't place a point; the box must
    // survive.
    Click(true, TRIGGER);
    EXPECT_TRUE(Decorations().GetArrowContainer().empty());
    EXPECT_EQ(Decorations().GetBoxContainer().size(), 1u);
    Release(true, GRIP);
    EXPECT_EQ(Logic().GetMode(), Mode::DM_ARROW);
    EXPECT_FALSE(Scene().GetShowSelectCross());
}

TEST_F(DecoratorToolTest, PanelColourTakesOnlyItsOptionsAndTheSelectionState)
{
    struct Case
    {
        const char* argument;
        int index;
        glm::ivec4 colour;
        bool selecting;
    };
    // The rows build on each other, since a refused argument is recognised by the previous state
    // staying. "8", "-2" and "x" keep index 3, "7" switches to selecting but leaves the green
    // colour, "5 blue" is read up to the space, and the last number doesn't fit a 32-bit int.
    const Case cases[] = {
        {"3", 3, {0, 240, 15, 255}, false},   {"8", 3, {0, 240, 15, 255}, false},
        {"-2", 3, {0, 240, 15, 255}, false},  {"x", 3, {0, 240, 15, 255}, false},
        {"7", 7, {0, 240, 15, 255}, true},    {"5 blue", 5, {0, 0, 255, 255}, false},
        {"99999999999", 5, {0, 0, 255, 255}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        Action("select_decorator_color", c.argument);
        EXPECT_EQ(Menu().GetColorIndex(), c.index);
        EXPECT_EQ(Scene().GetColor(), c.colour);
        EXPECT_EQ(Logic().IsSelecting(), c.selecting);
    }
}

TEST_F(DecoratorToolTest, PanelKindSwitchKeepsTheFirstPointAndRadialModeButtonOffersTheOther)
{
    const glm::vec3 a(2.0f, 2.0f, 2.0f);
    PressFor(a, 0.25f);
    Action("select_decorator_mode", "1");
    // The switch after the first press must carry the pending point over, giving a started box and
    // not an idle one.
    Frame();
    EXPECT_EQ(Logic().GetMode(), Mode::DM_BOX_STARTED);
    EXPECT_TRUE(Scene().GetShowBoxPreview());
    EXPECT_LT(glm::distance(glm::vec3(Scene().GetStartPoint()), a), 0.05f);
    // The radial button from a started box goes back to a started arrow from the same point.
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Box Mode");
    // The callback goes by the current mode: a started box becomes a started arrow, and the point
    // from the first press is kept.
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT));
    EXPECT_EQ(Logic().GetMode(), Mode::DM_ARROW_STARTED);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Box Mode");
    PressFor(glm::vec3(12.0f, 2.0f, 2.0f), 0.25f);
    ASSERT_EQ(Decorations().GetArrowContainer().size(), 1u);
    EXPECT_LT(glm::distance(glm::vec3(Decorations().GetArrowContainer()[0].a), a), 0.05f);
    // The arrow is finished and no start point is pending, so this time the button leads to the
    // idle box mode.
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT));
    EXPECT_EQ(Logic().GetMode(), Mode::DM_BOX);
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_LEFT), "Arrow Mode");
}

TEST_F(DecoratorToolTest, ArrowsAndBoxesAreReadBackAfterReopening)
{
    PressFor(glm::vec3(-5.0f, 0.0f, 0.0f), 0.25f);
    PressFor(glm::vec3(5.0f, 0.0f, 0.0f), 0.25f);
    Action("select_decorator_mode", "1");
    Frame();
    PressFor(glm::vec3(0.0f, 0.0f, 0.0f), 0.25f);
    PressFor(glm::vec3(8.0f, 8.0f, 8.0f), 0.25f);
    ASSERT_EQ(Decorations().GetArrowContainer().size(), 1u);
    ASSERT_EQ(Decorations().GetBoxContainer().size(), 1u);
    // Copied by value before reopening, so the comparison doesn't depend on the containers that
    // held them.
    const glm::vec4 arrowTip = Decorations().GetArrowContainer()[0].b;
    const glm::vec4 boxMax = Decorations().GetBoxContainer()[0].max;
    Reopen();
    ASSERT_EQ(Decorations().GetArrowContainer().size(), 1u);
    ASSERT_EQ(Decorations().GetBoxContainer().size(), 1u);
    // Compared with the stored value and not the pressed position, which allows a tighter
    // tolerance than the 0.05 used for hand placement.
    EXPECT_LT(glm::distance(Decorations().GetArrowContainer()[0].b, arrowTip), 1e-3f);
    EXPECT_LT(glm::distance(Decorations().GetBoxContainer()[0].max, boxMax), 1e-3f);
}

} // namespace
