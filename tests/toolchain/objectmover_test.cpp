// Grabbing the scene's interactive objects in a real engine with the scripted headset: hover
// and grab callbacks, the rigid follow of one hand, two hands scaling about their midpoint and
// turning the object by their own turn whatever its scale, hands that start at one place, the
// hand-over when one hand lets go, the tutorial's "NoObjectMover" and the wrist hand's flip
// menu.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/transformationtool/transformationtoolstate.h"
#include "toolchain/defaulttoolobjectmover.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"
#include "tutorial/tutorial.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/podium.h"

namespace
{

using Press = SB::VR::VRScriptCommand;
// Home positions in tracking space, where y points up. The hands are 0.4 apart and their midpoint
// is (0, 1, -0.3), which the two-hand test turns and spreads them about.
const glm::vec3 RIGHT_HOME(0.2f, 1.0f, -0.3f);
const glm::vec3 LEFT_HOME(-0.2f, 1.0f, -0.3f);
const glm::quat LEVEL(1.0f, 0.0f, 0.0f, 0.0f);

// Drives the movers of both hands through scripted poses and trigger presses. Objects are placed
// at a hand's pointer position, so that they are within reach without aiming, and their callbacks
// can be written to a journal whose order the tests compare.
class ObjectMoverTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        LvTest::ToolchainEngineTest::SetUp();
        // The variables are static and outlive a test, and the flip menu test changes one of them.
        // Writing all three here gives each test the same start: the left hand is the wrist hand,
        // and poses take effect as set.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        ConfigManager::m_variables.SetBoolVariable("grabMove", false);
        ConfigManager::m_variables.SetBoolVariable("isPrimaryWristHand", true);
        m_world = m_core->GetVRWorldTransform();
        Pose(true, RIGHT_HOME);
        Pose(false, LEFT_HOME);
    }
    void TearDown() override
    {
        // Runs before the base TearDown because it still needs the engine. The two-hand test has
        // already removed its boxes from the scene by then, so RemoveObject has to accept an
        // object that is no longer there.
        for (const std::shared_ptr<InteractiveObject>& object : m_objects)
            m_core->GetObjectScene()->RemoveObject(object, "Default");
        LvTest::ToolchainEngineTest::TearDown();
    }
    // Poses a hand and lets the toolchain see it (poses arrive with a frame's events).
    void Pose(bool right, const glm::vec3& position, const glm::quat& orientation = LEVEL)
    {
        // The first frame brings in the pose with its events, and the second runs with the pose in
        // place.
        m_device->SetHandPose(right, position, orientation);
        Frame();
        Frame();
    }
    void Trigger(bool right, int action)
    {
        m_device->SetButton(right, 4, action);
        Frame();
    }
    DefaultToolObjectMover& Mover(bool right)
    {
        return *m_toolchain->GetDeviceTool(m_device->GetHand(right))->GetComponent<DefaultToolObjectMover>();
    }
    // The point the mover grabs with, which need not be the hand's own position. Tests place
    // objects here and measure two-hand moves between these points.
    glm::vec3 Tip(bool right) { return Mover(right).GetPointerPosition(m_device->GetHand(right)); }
    // A cube of the given edge in the room, centred at centre, kept at scale.
    std::shared_ptr<InteractiveBox> AddBox(const glm::vec3& centre, float edge, float scale)
    {
        auto box = std::make_shared<InteractiveBox>();
        // The size is divided by the scale so that the box has the same edge in the room at any
        // scale: an edge of 0.8 needs a size of 16 at scale 0.05 and 0.04 at scale 20.
        box->SetSize(glm::vec3(edge / scale));
        box->m_scale = scale;
        // A box's position is its lowest corner, not its centre, hence the shift by half the edge.
        box->m_position = centre - glm::vec3(0.5f * edge);
        Add(box);
        return box;
    }
    void Add(const std::shared_ptr<InteractiveObject>& object)
    {
        m_core->GetObjectScene()->AddObject(object, "Default");
        // The list shares ownership of the object and lets TearDown take it out of the scene.
        m_objects.push_back(object);
    }
    // The callbacks hold a pointer to the fixture and a copy of the name. Entries read like
    // "handle hover R", so one journal can hold the events of several objects in the order they
    // came.
    void Journal(InteractiveObject& object, const std::string& name)
    {
        object.SetOnHoverBegin([this, name](bool right) { m_journal.push_back(name + (right ? " hover R" : " hover L")); });
        object.SetOnHoverEnd([this, name](bool right) { m_journal.push_back(name + (right ? " unhover R" : " unhover L")); });
        object.SetOnGrab([this, name] { m_journal.push_back(name + " grab"); });
        object.SetOnRelease([this, name] { m_journal.push_back(name + " release"); });
        object.SetOnDeselect([this, name] { m_journal.push_back(name + " released before"); });
    }

    SB::VRWorldTransform* m_world = nullptr;
    std::vector<std::shared_ptr<InteractiveObject>> m_objects;
    std::vector<std::string> m_journal;
};

} // namespace

TEST_F(ObjectMoverTest, OneHandCarriesAnObjectRigidlyAndOnlyMovesObjectsThatFollowGrabs)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<InteractiveObject> object;
        bool follows;
        // The callbacks of the hover, grab and release; releasing the button tells the handle,
        // released before, that another object was released since.
        std::vector<std::string> journal;
    };
    auto handle = std::make_shared<InteractivePoint>();
    handle->SetRadius(0.05f);
    auto button = std::make_shared<StaticInteractivePoint>();
    button->SetRadius(0.05f);
    // The order of the cases matters: the button's journal contains "handle released before" only
    // because the handle was grabbed and released first and is still in the scene with its
    // callbacks.
    const std::vector<Case> cases = {
        {"handle", handle, true, {"handle hover R", "handle grab", "handle release", "handle unhover R"}},
        {"button", button, false,
         {"button hover R", "button grab", "handle released before", "button release", "button unhover R"}},
    };
    for (const Case& c : cases)
    {
        m_journal.clear();
        // The previous case carried the handle away from here, so returning home does not hover it
        // again and the button's journal starts with the button.
        Pose(true, RIGHT_HOME);
        c.object->SetTransform(Tip(true), glm::mat4(1.0f));
        Add(c.object);
        // The callbacks have to be in place before the next frame, which is the one that begins
        // the hover.
        Journal(*c.object, c.name);
        Frame();
        const glm::mat4 before = c.object->GetModelMatrix();
        EXPECT_TRUE(m_toolchain->GetDeviceTool(m_device->GetHand(true))->GetComponent<DefaultToolScene>()->IsBodyHighlighted())
            << c.name;
        Trigger(true, Press::PRESS);
        ASSERT_TRUE(Mover(true).IsGrabbing()) << c.name;
        const SB::VR::IControllerPtr hand = m_device->GetHand(true);
        // Taken while the hand has not moved since the press, so it is the pose the object is held
        // from.
        const glm::mat4 grabPose = Mover(true).GetControllerPose(hand);
        Frame();
        EXPECT_LT(glm::distance(glm::vec3(c.object->GetModelMatrix()[3]), glm::vec3(before[3])), 1e-5f)
            << c.name << ": no jump at the grab";
        // Moved and turned a quarter about the vertical: the object keeps its place on the hand.
        Pose(true, RIGHT_HOME + glm::vec3(0.1f, 0.2f, 0.0f),
             glm::angleAxis(glm::half_pi<float>(), glm::vec3(0.0f, 1.0f, 0.0f)));
        // The inverse of the grab pose expresses the object's old matrix in the hand's frame, and
        // the current pose brings it back into the room. The static button ignores this and is
        // expected to keep its old matrix.
        const glm::mat4 carried = Mover(true).GetControllerPose(hand) * glm::inverse(grabPose) * before;
        const glm::mat4 expected = c.follows ? carried : before;
        for (int column = 0; column < 4; ++column)
            EXPECT_LT(glm::distance(c.object->GetModelMatrix()[column], expected[column]), 1e-4f) << c.name << column;
        Trigger(true, Press::RELEASE);
        EXPECT_FALSE(c.object->m_isGrabbed) << c.name;
        EXPECT_TRUE(c.object->m_wasGrabbed) << c.name;
        // Half a unit down is far beyond the radius of 0.05, so the pointer leaves the object and
        // the last journal entry, the end of the hover, is produced.
        Pose(true, RIGHT_HOME + glm::vec3(0.0f, -0.5f, 0.0f));
        EXPECT_EQ(m_journal, c.journal);
    }
}

TEST_F(ObjectMoverTest, TwoHandsScaleAboutTheirMidpointAndTurnTheObjectByTheirTurnAtAnyScale)
{
    struct Case
    {
        float spread;   // the hands' distance, times the start
        float degrees;  // their turn about the vertical
        float scale;    // the object's scale at the grab
    };
    // The quarter turn is repeated at scales 0.05 and 20 to show that the scale does not leak into
    // the rotation. The others cover spreading alone, both at once and the largest turn, 180
    // degrees.
    const std::vector<Case> cases = {{2.0f, 0.0f, 1.0f}, {1.0f, 90.0f, 1.0f}, {1.0f, 90.0f, 0.05f},
                                     {1.0f, 90.0f, 20.0f}, {2.0f, 90.0f, 1.0f}, {1.0f, 180.0f, 1.0f}};
    const glm::vec3 middle = 0.5f * (RIGHT_HOME + LEFT_HOME);
    for (const Case& c : cases)
    {
        const std::string what = "x" + std::to_string(c.spread) + " " + std::to_string(c.degrees) + " deg, scale " +
                                 std::to_string(c.scale);
        Pose(true, RIGHT_HOME);
        Pose(false, LEFT_HOME);
        // Measured at the pointers, since they are what holds the object.
        const glm::vec3 tipMiddle = 0.5f * (Tip(true) + Tip(false));
        const glm::vec3 tipsBefore = Tip(true) - Tip(false);
        const std::shared_ptr<InteractiveBox> box = AddBox(tipMiddle, 0.8f, c.scale);
        const glm::mat4 start = box->GetModelMatrix();
        // The grabbed point in the object's own coordinates, which a correct move keeps between
        // the hands whatever the scale and turn.
        const glm::vec3 heldPoint(glm::inverse(start) * glm::vec4(tipMiddle, 1.0f));
        Frame();
        Trigger(true, Press::PRESS);
        Trigger(false, Press::PRESS);
        // Both hands about their midpoint (tracking space, y up), turned as their positions.
        const glm::quat turn = glm::angleAxis(glm::radians(c.degrees), glm::vec3(0.0f, 1.0f, 0.0f));
        // Both poses are set before a frame runs, so the mover sees one common movement. Posed one
        // after the other, a half turn would first put the right hand exactly where the left one
        // still is. For a plain quarter turn the right hand goes from (0.2, 1, -0.3) to (0, 1,
        // -0.5) and the left one to (0, 1, -0.1).
        m_device->SetHandPose(true, middle + c.spread * (turn * (RIGHT_HOME - middle)), turn);
        m_device->SetHandPose(false, middle + c.spread * (turn * (LEFT_HOME - middle)), turn);
        Frame();
        Frame();
        const glm::mat4 now = box->GetModelMatrix();
        ASSERT_TRUE(IsFiniteMatrix(now)) << what;
        // The scale changes by the ratio of the hands' distances, and the tolerance grows with the
        // scale: 0.02 at scale 20.
        EXPECT_NEAR(box->GetScale(), c.scale * c.spread, 1e-3f * c.scale) << what;
        // The point the hands held between them is between them still.
        const glm::vec3 tipMiddleNow = 0.5f * (Tip(true) + Tip(false));
        // The midpoint of the pointers is measured again, because turning the hands can shift it
        // even though the midpoint of their positions stays.
        EXPECT_LT(glm::distance(glm::vec3(now * glm::vec4(heldPoint, 1.0f)), tipMiddleNow), 1e-3f) << what;
        // The object turned as the line between the hands did.
        const glm::vec3 tipsNow = Tip(true) - Tip(false);
        // The direction alone would leave a twist about the line between the hands unnoticed; the
        // angle checked below excludes it.
        EXPECT_NEAR(glm::dot(glm::normalize(glm::vec3(box->m_rotation * glm::vec4(tipsBefore, 0.0f))),
                            glm::normalize(tipsNow)),
                    1.0f, 1e-4f)
            << what;
        // The angle follows from the trace of the rotation, which is 1 + 2 cos(angle): a quarter
        // turn has trace 1, giving acos(0) = 90 degrees. The clamp keeps rounding from pushing the
        // argument outside acos's range, which matters at 0 and 180 degrees.
        const float angle = std::acos(glm::clamp(0.5f * (box->m_rotation[0][0] + box->m_rotation[1][1] +
                                                         box->m_rotation[2][2] - 1.0f),
                                                 -1.0f, 1.0f));
        EXPECT_NEAR(glm::degrees(angle), c.degrees, 0.05f) << what;
        Trigger(true, Press::RELEASE);
        Trigger(false, Press::RELEASE);
        // The next case puts its box at the same place, so this one has to go first or both would
        // be within reach.
        m_core->GetObjectScene()->RemoveObject(box, "Default");
    }
}

TEST_F(ObjectMoverTest, HandsThatStartAtOnePlaceKeepTheScaleAndTheObjectFinite)
{
    Pose(true, RIGHT_HOME);
    // With no distance between the hands at the grab there is neither a ratio to scale by nor a
    // direction to turn from.
    Pose(false, RIGHT_HOME);
    const std::shared_ptr<InteractiveBox> box = AddBox(Tip(true), 0.4f, 1.0f);
    Frame();
    Trigger(true, Press::PRESS);
    Trigger(false, Press::PRESS);
    const glm::vec3 move(0.0f, 0.0f, -0.1f);
    // The hands move forward by 0.1 together and end 0.2 apart. Divided by the starting distance
    // of zero this would give no finite scale, so the scale has to stay 1 and only the midpoint
    // may move the box.
    m_device->SetHandPose(true, RIGHT_HOME + move + glm::vec3(0.1f, 0.0f, 0.0f), LEVEL);
    m_device->SetHandPose(false, RIGHT_HOME + move - glm::vec3(0.1f, 0.0f, 0.0f), LEVEL);
    Frame();
    Frame();
    ASSERT_TRUE(IsFiniteMatrix(box->GetModelMatrix()));
    EXPECT_FLOAT_EQ(box->GetScale(), 1.0f);
    EXPECT_EQ(box->m_rotation, glm::mat4(1.0f));
    // The box moves with the hands' midpoint.
    const glm::vec3 shift = 0.5f * (Tip(true) + Tip(false)) - (box->m_position + glm::vec3(0.2f));
    EXPECT_LT(glm::length(shift), 1e-4f);
    // One hand lets go: the other carries on from where the box is, without a jump.
    Trigger(false, Press::RELEASE);
    const glm::vec3 at = box->m_position;
    Frame();
    EXPECT_LT(glm::distance(box->m_position, at), 1e-5f);
    // The hand's position is in tracking space and the box's in the room, so both ends of the move
    // are converted before they are subtracted. The orientation stays the same, so the pointer
    // moves by the same amount as the hand.
    const glm::vec3 from = m_world->TransformPoint(m_device->GetHand(true)->GetPosition());
    Pose(true, RIGHT_HOME + move + glm::vec3(0.1f, 0.1f, 0.0f));
    const glm::vec3 by = m_world->TransformPoint(m_device->GetHand(true)->GetPosition()) - from;
    EXPECT_LT(glm::distance(box->m_position, at + by), 1e-4f);
    Trigger(true, Press::RELEASE);
}

TEST_F(ObjectMoverTest, NoObjectMoverStepStopsGrabsButTheHandsStillReachThePodium)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    // Step a forbids the mover and ends with event x, step b ends with the event a grab reports,
    // and step c ends with y. Steps are counted from 0.
    tutorial.ReadSteps("<tutorial><step name='a' endevent='x'><var name='NoObjectMover' value='true'/></step>"
                       "<step name='b' endevent='MenuMoveStep'/><step name='c' endevent='y'/></tutorial>");
    tutorial.Start();
    auto handle = std::make_shared<InteractivePoint>();
    handle->SetRadius(0.05f);
    handle->SetTransform(Tip(true), glm::mat4(1.0f));
    Add(handle);
    Journal(*handle, "handle");
    // A move of 0.01 keeps the pointer inside the handle's radius of 0.05. The missing grab and
    // the empty journal are thus due to the step and not to a hand that missed.
    Pose(true, RIGHT_HOME + glm::vec3(0.0f, 0.0f, 0.01f));
    Trigger(true, Press::PRESS);
    EXPECT_FALSE(Mover(true).IsGrabbing());
    EXPECT_TRUE(m_journal.empty());
    const Podium& podium = *m_core->GetPodium();
    // The podium gets the right hand as the first and the left as the second, both in room
    // coordinates.
    EXPECT_LT(glm::distance(podium.GetFirstHandPosition(), m_world->TransformPoint(m_device->GetHand(true)->GetPosition())),
              1e-5f);
    EXPECT_LT(glm::distance(podium.GetSecondHandPosition(), m_world->TransformPoint(m_device->GetHand(false)->GetPosition())),
              1e-5f);
    Trigger(true, Press::RELEASE);
    // The next step lets the mover work and ends with a grab.
    tutorial.ReportEvent("x");
    Frame();
    Trigger(true, Press::PRESS);
    EXPECT_TRUE(Mover(true).IsGrabbing());
    // Event x led to step 1, and the grab itself ended that one, which leaves step 2 current.
    EXPECT_EQ(tutorial.GetCurrentStep(), 2);
    Trigger(true, Press::RELEASE);
    tutorial.ReportEvent("y");
    EXPECT_FALSE(tutorial.IsRunning());
    // The tutorial is a single instance that outlives this test, so the steps read above must not
    // be left to the tests that follow.
    tutorial.LoadSteps();
}

TEST_F(ObjectMoverTest, TheWristHandsTriggerOnEmptySpaceHidesTheFlipMenuUntilItsRelease)
{
    FlipMenu& flipMenu = *m_core->GetFlipMenu();
    for (const bool primaryLeft : {true, false})
    {
        ConfigManager::m_variables.SetBoolVariable("isPrimaryWristHand", primaryLeft);
        flipMenu.SetEnabled(true);
        // The left hand is the wrist hand while "isPrimaryWristHand" is on.
        for (const bool right : {false, true})
        {
            // With the setting on the left hand gives false != true, so it is the wrist hand; with
            // the setting off the right one gives true != false.
            const bool wrist = right != primaryLeft;
            // The scene holds no object of the test's own, so the press falls on empty space in
            // each of the four combinations.
            Trigger(right, Press::PRESS);
            EXPECT_EQ(flipMenu.GetIsEnabled(), !wrist) << primaryLeft << right;
            Trigger(right, Press::RELEASE);
            // Holds for both hands: the wrist hand's release brings the menu back, and the other
            // hand never hid it. Each round therefore starts with the menu enabled.
            EXPECT_TRUE(flipMenu.GetIsEnabled());
        }
    }
}
