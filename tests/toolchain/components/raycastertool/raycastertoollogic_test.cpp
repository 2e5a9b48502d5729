// The ray caster tool's logic in a real engine with the scripted headset on a synthetic sheet:
// the box width in whole voxel steps (and left alone by a step that is no number), the depth
// held by the radial menu up to its cap and down to its floor, the "Coronal" lock turning the
// box over, a site placed by the trigger as the multiplayer client's state asks (applied,
// published, both), the box frozen while a site's rays are shown, reset and save.

#include <cmath>
#include <limits>

#include <glm/gtc/quaternion.hpp>

#include "foundation/voxels/octreedriver.h"
#include "protocolbot.h"
#include "projects/itransformation.h"
#include "raycastertesting.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{

using RayCasterTesting::RayCasterToolTest;
using Block = StateSync::WorldState::StateBlock;
using R = RadialMenuComponent;

TEST(RayCasterBoxWidth, AStepThatIsNoPositiveNumberLeavesTheWidthAsItIs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double step : {0.0, -0.01, nan, inf, -inf})
    {
        const float width = RayCasterToolLogic::QuantiseHalfWidth(0.04f, step);
        EXPECT_EQ(width, 0.04f) << step;
    }
}

TEST_F(RayCasterToolTest, TheBoxWidthTakesWholeStepsOfTheVolumesVoxels)
{
    // Without a main project the width stays.
    Caster()->SetBoxScale(0.05f);
    EXPECT_FLOAT_EQ(Caster()->GetBoxScale(), 0.015f);

    OpenSheet();
    EXPECT_NEAR(Caster()->QuantisationStep(), Step, 1e-12);
    struct Case
    {
        double requestedSteps;
        double steps;
    };
    for (const Case& c : {Case{0.4, 1}, Case{1.4, 1}, Case{1.6, 2}, Case{2.5, 3}, Case{3.0, 3}})
    {
        Caster()->SetBoxScale(float(c.requestedSteps * Step));
        EXPECT_NEAR(Caster()->GetBoxScale(), c.steps * Step, 1e-6) << c.requestedSteps;
        EXPECT_EQ(Caster()->GetBoxSize().z, Caster()->GetBoxSize().x);
        EXPECT_FLOAT_EQ(Caster()->GetBoxSize().y, 0.08f);
    }
    // The default width (0.015, under one step) becomes one step in the first update.
    RayCasterToolLogic& left = *Caster(false);
    EXPECT_FLOAT_EQ(left.GetBoxScale(), 0.015f);
    Frame();
    EXPECT_NEAR(left.GetBoxScale(), Step, 1e-6);
}

TEST_F(RayCasterToolTest, HoldingIncreaseCapsTheDepthAfter168FramesAndDecreaseStopsAtTheFloor)
{
    OpenSheet();
    RayCasterToolLogic& logic = *Caster();
    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_UP, R::ON_ENTER));
    EXPECT_TRUE(logic.IsIncreasing());
    for (int frame = 0; frame < 167; ++frame)
        logic.Update(0.01f);
    EXPECT_NEAR(logic.GetBoxSize().y, 0.4975f, 1e-4f);
    logic.Update(0.01f);
    EXPECT_NEAR(logic.GetBoxSize().y, 0.5f, 1e-5f);
    for (int frame = 0; frame < 32; ++frame)
        logic.Update(0.01f);
    EXPECT_EQ(logic.GetBoxSize().y, 0.5f);

    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_UP, R::ON_LEAVE));
    logic.Update(0.01f);
    EXPECT_EQ(logic.GetBoxSize().y, 0.5f) << "leaving the section stops the change";
    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_DOWN, R::ON_ENTER));
    EXPECT_TRUE(logic.IsDecreasing());
    EXPECT_FALSE(logic.IsIncreasing());
    for (int frame = 0; frame < 250; ++frame)
        logic.Update(0.01f);
    EXPECT_EQ(logic.GetBoxSize().y, 0.0025f);

    // A reset pulses, restores the saved size (the default) and clears the hover.
    const size_t pulses = PulsesOf(2000);
    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_LEFT, R::ON_SELECT));
    EXPECT_EQ(PulsesOf(2000), pulses + 1);
    EXPECT_FLOAT_EQ(logic.GetBoxSize().y, 0.08f);
    EXPECT_FALSE(logic.IsDecreasing());
}

TEST_F(RayCasterToolTest, TheRadialMenuNamesItsSections)
{
    const RadialMenuComponent& radial = *Radial();
    EXPECT_EQ(radial.GetButtonLabel(R::SECTION_UP), "Increase Max Distance");
    EXPECT_EQ(radial.GetButtonLabel(R::SECTION_DOWN), "Decrease Max Distance");
    EXPECT_EQ(radial.GetButtonLabel(R::SECTION_LEFT), "Reset Ray Caster");
    EXPECT_EQ(radial.GetButtonLabel(R::SECTION_RIGHT), "Save Active Site");
    EXPECT_EQ(radial.GetButtonLabel(R::SECTION_CENTER), "Cancel");
    for (int section : {R::SECTION_UP, R::SECTION_DOWN, R::SECTION_LEFT, R::SECTION_RIGHT})
        EXPECT_NE(radial.GetButtonIcon(section), nullptr) << section;
}

TEST_F(RayCasterToolTest, InCoronalLockPointingAlongTheProjectsYTurnsTheBoxOver)
{
    VoxelProject* project = OpenSheet();
    const ITransformation& t = *project->GetTransformation();
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::vec3 position(0.02f, 1.1f, -0.25f);
    struct Case
    {
        int32_t mode;
        glm::quat orientation;
        bool flipped;
    };
    // A quarter turn about x points the controller's -y axis forward (the scene's and the
    // project's +y) or back.
    const glm::quat back = glm::angleAxis(-1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::quat over = glm::angleAxis(1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
    for (const Case& c : {Case{3, back, false}, Case{3, over, true}, Case{0, over, false}})
    {
        Caster()->SetLockMode(c.mode);
        m_device->SetHandPose(true, position, c.orientation);
        Frame();
        Frame();
        const SB::VR::IControllerPtr hand = m_device->GetHand(true);
        // The controller's -y axis in the scene, against the project's +y axis.
        const glm::vec3 down(world.TransformMatrix(hand->GetPose()) * glm::vec4(0, -1, 0, 0));
        const glm::vec3 projectY(t.GetLocalTransform()[1]);
        ASSERT_EQ(glm::dot(down, projectY) > 0.0f, c.orientation == over);
        EXPECT_EQ(Caster()->IsFlipped(), c.flipped) << c.mode;
        // The box hangs from the controller point carried into the project.
        const glm::vec3 expected(t.GetInverseTransform() * glm::vec4(world.TransformPoint(hand->GetPosition()), 1.0f));
        const glm::vec3 corner(Caster()->GetControllerPose()[3]);
        EXPECT_NEAR(glm::distance(corner, expected), 0.0f, 1e-3f);
        if (c.mode == 3)
        {
            // Locked, the rays run along the project's y axis: down when turned over.
            const glm::vec3 rays = glm::normalize(glm::vec3(Caster()->GetBoxTransform()[1]));
            EXPECT_NEAR(rays.y, c.flipped ? -1.0f : 1.0f, 1e-4f);
        }
    }
    // A mode with no orientation changes nothing.
    Caster()->SetLockMode(7);
    EXPECT_EQ(Caster()->GetLockMode(), 0);
}

// The release places the box as the site: applied alone outside a session, only published
// while connected, both while recording.
TEST_F(RayCasterToolTest, ATriggerReleasePlacesTheSiteAsTheClientsStateAsks)
{
    VoxelProject* project = OpenSheet();
    Frame();
    struct Case
    {
        int32_t state;
        bool skipPreview;
        bool applied;
        bool published;
    };
    for (const Case& c : {Case{MultiplayerClient::STATE_NOT_CONNECTED, false, true, false},
                          Case{MultiplayerClient::STATE_CONNECTED, false, false, true},
                          Case{MultiplayerClient::STATE_CONNECTED, true, false, true},
                          Case{MultiplayerClient::STATE_RECORDING, false, true, true}})
    {
        SCOPED_TRACE(c.state);
        RayCaster& caster = *Analysis();
        caster.ResetResults();
        caster.SetSitePending(0);
        caster.SetUpdateFlags({0, 0});
        caster.SetSkipPreview(c.skipPreview);
        project->GetOctree()->SetGetIntenVsDis(false);
        Client().SetState(c.state);
        Client().TakePendingUpdate();
        const glm::mat4 box = Caster()->GetBoxTransform();
        ASSERT_NE(box, glm::mat4(1.0f));

        EXPECT_TRUE(ReleaseTrigger());
        EXPECT_EQ(caster.GetTransform() == box, c.applied);
        EXPECT_EQ(caster.IsSitePending() != 0, c.applied);
        EXPECT_EQ(project->GetOctree()->GetGetIntenVsDis(), c.applied);
        EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{uint8_t(c.applied), uint8_t(c.applied)}));
        const std::string items = Client().TakePendingUpdate();
        EXPECT_EQ(!items.empty(), c.published);
        if (c.published)
        {
            StateSync::WorldState shared;
            shared.Reset();
            ASSERT_TRUE(LvTest::ProtocolBot::ApplyItems(&shared, items));
            EXPECT_EQ(shared.GetBlockValue<glm::mat4>(Block::RAY_CASTER_TRANSFORM), box);
            EXPECT_EQ(shared.GetBlockValue<uint8_t>(Block::IS_RAY_CASTER_SAVED),
                      c.skipPreview && c.state == MultiplayerClient::STATE_CONNECTED ? 1 : 0);
        }
    }
}

TEST_F(RayCasterToolTest, WhileASitesRaysAreShownTheBoxStaysAndASecondReleaseDoesNothing)
{
    OpenSheet();
    Frame();
    RayCaster& caster = *Analysis();
    ASSERT_TRUE(ReleaseTrigger());
    const glm::mat4 placed = caster.GetTransform();
    // The driver's pass delivers the rays: one ray of three samples.
    caster.SetRayResults({{10.0f, 30.0f, 10.0f}}, {}, {{1.0f, 1.0f, 1.0f}});
    ASSERT_TRUE(caster.HasResults());

    const glm::mat4 box = Caster()->GetBoxTransform();
    m_device->SetHandPose(true, glm::vec3(0.1f, 1.2f, -0.3f), glm::quat(1, 0, 0, 0));
    Frame();
    Frame();
    EXPECT_EQ(Caster()->GetBoxTransform(), box);
    EXPECT_FALSE(ReleaseTrigger());
    EXPECT_EQ(caster.GetTransform(), placed);
    // Without a trigger nothing else is placed either.
    EXPECT_FALSE(Caster()->OnButtonUnpress(m_device->GetHand(true), nullptr, 3));
}

TEST_F(RayCasterToolTest, SavingTheActiveSiteKeepsItAndItsBoxSizeForTheNextReset)
{
    OpenSheet();
    RayCaster& caster = *Analysis();
    // Nothing placed: nothing saved.
    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_RIGHT, R::ON_SELECT));
    EXPECT_TRUE(caster.GetSites().empty());

    Caster()->SetBoxScale(float(3 * Step));
    Frame();
    ASSERT_TRUE(ReleaseTrigger());
    caster.SetRayResults({{10.0f, 30.0f, 10.0f}}, {}, {{1.0f, 1.0f, 1.0f}});
    caster.SetUpdateFlags({0, 0});
    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_RIGHT, R::ON_SELECT));
    ASSERT_EQ(caster.GetSites().size(), 1u);
    EXPECT_EQ(caster.GetSites().begin()->second.box, Caster()->GetBoxTransform());
    EXPECT_FALSE(caster.IsSitePending());
    EXPECT_FALSE(caster.HasResults());
    EXPECT_EQ(caster.GetResultLabels().size(), 1u);
    EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{1, 1}));
    EXPECT_NEAR(Caster()->GetSavedBoxSize().x, 3 * Step, 1e-6);

    // A later change of width is undone by a reset, back to the saved site's.
    Caster()->SetBoxScale(float(Step));
    ASSERT_TRUE(Radial()->RunButtonCallback(R::SECTION_LEFT, R::ON_SELECT));
    EXPECT_NEAR(Caster()->GetBoxScale(), 3 * Step, 1e-6);
}

TEST_F(RayCasterToolTest, WithoutAProjectTheTriggerPassesAndAResetStillPulses)
{
    EXPECT_FALSE(ReleaseTrigger());
    const size_t pulses = PulsesOf(2000);
    Caster()->ResetRayCaster();
    EXPECT_EQ(PulsesOf(2000), pulses + 1);
    Caster()->SaveActiveSite();
    EXPECT_EQ(Caster()->GetBoxTransform(), glm::mat4(1.0f));
}

} // namespace
