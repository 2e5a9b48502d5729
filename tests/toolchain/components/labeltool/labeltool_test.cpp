// The label tool in a real engine: labels placed at the scripted hand's tip at the size the
// wheel sets, deleted with the grip held, stepped and hidden from the radial menu, and read
// back after reopening the project.

#include <gtest/gtest.h>

#include <cmath>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "foundation/labelmanager/labelmanager.h"
#include "toolchain/components/labeltool/labeltoollogic.h"
#include "toolchain/radialmenucomponent.h"

namespace
{

using namespace AnnotationTesting;

// Drives the tool on the right hand with scripted tip poses, buttons and thumb movement, then
// checks what the project's label manager holds. Placing a label takes two steps in a fixed order:
// the tip is moved to a point in project coordinates, then the trigger is clicked there. Size
// comes from the tool logic's wheel and text from its current label, so tests change those before
// placing. Visibility is kept in a global setting.
class LabelToolTest : public AnnotationToolTest
{
protected:
    LabelToolTest() : AnnotationToolTest("LabelTool") {}
    // Looked up through the project at each call, so it is still right after Reopen().
    LabelManager& Labels() { return *Project()->GetLabelManager(); }
    LabelToolLogic& Logic() { return *Get<LabelToolLogic>(true); }
    void PlaceAt(const glm::vec3& local)
    {
        PlaceTipInProject(true, local);
        Click(true, TRIGGER);
    }
};

TEST_F(LabelToolTest, WheelSizesRunFromTheLargestAtStepZeroToTheSmallest)
{
    // The later label step needs a second entry to move to.
    ASSERT_EQ(Labels().GetLabels().size(), 2u);
    EXPECT_FLOAT_EQ(Logic().GetLabelSize(), 0.00075f);
    struct Case
    {
        const char* name;
        float turn;
        int step;
        float size;
    };
    // Both sizes fit (8 - step) * 0.00025: step 7 gives 0.00025 and step 0 gives 0.002.
    for (const Case& c : {Case{"last step", 0.6f, 7, 0.00025f}, Case{"first step", -0.6f, 0, 0.002f}})
    {
        SCOPED_TRACE(c.name);
        TurnThumb(c.turn, 80);
        EXPECT_EQ(Logic().GetWheel().GetStep(0), c.step);
        EXPECT_FLOAT_EQ(Logic().GetLabelSize(), c.size);
        // Spaces the labels 10 units apart: no instances gives x = -20, one gives x = -10.
        const glm::vec3 at(float(Labels().GetInstances().size()) * 10.0f - 20.0f, 0.0f, 0.0f);
        PlaceAt(at);
        ITransformation& transformation = *Project()->GetTransformation();
        // The stored scale is in project units, so the wheel's size is multiplied by the unit
        // scale and divided by the project's scale.
        const float expected = c.size * transformation.GetUnitScale() / transformation.GetScale();
        EXPECT_NEAR(Labels().GetInstances().back().scale, expected, expected * 1e-4f);
        EXPECT_LT(glm::distance(Labels().GetInstances().back().position, at), 0.05f);
    }
}

TEST_F(LabelToolTest, TouchpadPressedKeepsTheWheelStill)
{
    for (int i = 0; i < 3; ++i)
        Frame();
    const int step = Logic().GetWheel().GetStep(0);
    // The thumb rests at angle 0 before the touch starts, so the circling below continues from
    // there without a jump.
    m_device->SetAxis(true, 0, glm::vec2(1.0f, 0.0f));
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
    Press(true, TOUCHPAD);
    float angle = 0.0f;
    // 30 steps of 0.6 radians make 18 radians, nearly three turns, over 0.6 s.
    for (int i = 0; i < 30; ++i)
    {
        angle += 0.6f;
        m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
        Frame(0.02f);
    }
    EXPECT_EQ(Logic().GetWheel().GetStep(0), step);
    EXPECT_FLOAT_EQ(Logic().GetLabelSize(), 0.00075f);
    Release(true, TOUCHPAD);
    Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
}

TEST_F(LabelToolTest, GripDeletesTheNearestInstanceAndLabelsAreReadBack)
{
    PlaceAt(glm::vec3(5.0f, 5.0f, 5.0f));
    // Steps from the first label to the second between the two placements, so the texts tell the
    // instances apart.
    ASSERT_TRUE(Get<RadialMenuComponent>(true)->RunButtonCallback(RadialMenuComponent::SECTION_RIGHT,
                                                                   RadialMenuComponent::ON_SELECT));
    EXPECT_EQ(Logic().GetCurrentLabel(), 1);
    PlaceAt(glm::vec3(-15.0f, 0.0f, 0.0f));
    ASSERT_EQ(Labels().GetInstances().size(), 2u);
    EXPECT_EQ(Labels().GetInstances()[1].text, "Nucleus");
    // With the grip, the trigger deletes the instance at the tip.
    PlaceTipInProject(true, glm::vec3(5.0f, 5.0f, 5.0f));
    // The grip goes down before the click and up after it, because delete mode lasts only while it
    // is held.
    Press(true, GRIP);
    EXPECT_TRUE(Logic().GetDeleteMode());
    Click(true, TRIGGER);
    Release(true, GRIP);
    EXPECT_FALSE(Logic().GetDeleteMode());
    ASSERT_EQ(Labels().GetInstances().size(), 1u);
    EXPECT_EQ(Labels().GetInstances()[0].text, "Nucleus");
    Reopen();
    SelectTool(true, "LabelTool");
    ASSERT_EQ(Labels().GetInstances().size(), 1u);
    EXPECT_EQ(Labels().GetInstances()[0].text, "Nucleus");
    EXPECT_LT(glm::distance(Labels().GetInstances()[0].position, glm::vec3(-15.0f, 0.0f, 0.0f)), 0.05f);
}

TEST_F(LabelToolTest, RadialHidesAndShowsAllLabels)
{
    RadialMenuComponent& radial = *Get<RadialMenuComponent>(true);
    // The caption names what a select will do, so it reads as the opposite of the current state.
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Hide Labels");
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Show Labels");
    ASSERT_TRUE(radial.RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_EQ(radial.GetButtonLabel(RadialMenuComponent::SECTION_UP), "Hide Labels");
}

} // namespace
