// Tracked devices and controllers: pose smoothing by the "controllerSmoothing" setting, the
// tracking-to-scene rotation, the pointer, and the pose-only controller.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "sbframework/sbvr/posecontroller.h"
#include "sbframework/sbvr/trackeddevice.h"

namespace
{

using SB::VR::ITrackedDevice;

void SetSmoothing(float value)
{
    ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", value);
}

bool AllFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

glm::mat4 TurnAboutZ(float degrees)
{
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
}

// A hand controller whose runtime reports nothing, to reach the base behaviour.
class BareController : public SB::VR::IController
{
public:
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtonStates() override { return m_buttons; }

private:
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_buttons;
};

class TrackedDeviceTest : public ::testing::Test
{
protected:
    void TearDown() override { SetSmoothing(2.0f); }
};

TEST_F(TrackedDeviceTest, SmoothingOfOneStoresSamplesAsTheyCome)
{
    SetSmoothing(1.0f);
    ITrackedDevice device;
    device.SetPosition({1.0f, 2.0f, 3.0f});
    device.SetPosition({5.0f, 6.0f, 7.0f});
    EXPECT_EQ(device.GetPosition(), glm::vec3(5.0f, 6.0f, 7.0f));

    glm::mat4 pose = TurnAboutZ(30.0f);
    pose[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f); // kept as given, translation too
    device.SetOrientation(pose);
    EXPECT_EQ(device.GetPose(), pose);
}

TEST_F(TrackedDeviceTest, SmoothingMovesAFractionOfTheWayAfterTakingTheFirstSample)
{
    SetSmoothing(4.0f);
    ITrackedDevice device;
    device.SetPosition({8.0f, 0.0f, -4.0f}); // first sample: taken as is
    EXPECT_EQ(device.GetPosition(), glm::vec3(8.0f, 0.0f, -4.0f));
    device.SetPosition({0.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(device.GetPosition().x, 6.0f);
    EXPECT_FLOAT_EQ(device.GetPosition().z, -3.0f);

    SetSmoothing(2.0f);
    device.SetOrientation(TurnAboutZ(10.0f)); // first sample over the identity
    EXPECT_NEAR(device.GetPose()[0][1], std::sin(glm::radians(10.0f)), 1e-5f);
    device.SetOrientation(TurnAboutZ(90.0f));
    // Half-way along the arc: 50 degrees, with a clean translation column.
    EXPECT_NEAR(device.GetPose()[0][0], std::cos(glm::radians(50.0f)), 1e-5f);
    EXPECT_NEAR(device.GetPose()[0][1], std::sin(glm::radians(50.0f)), 1e-5f);
    EXPECT_EQ(device.GetPose()[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));

    // The shorter arc: from 170 towards -170 degrees passes 180, not 0.
    SetSmoothing(1.0f);
    device.SetOrientation(TurnAboutZ(170.0f));
    SetSmoothing(2.0f);
    device.SetOrientation(TurnAboutZ(-170.0f));
    EXPECT_NEAR(device.GetPose()[0][0], -1.0f, 1e-5f);
}

TEST_F(TrackedDeviceTest, SmoothingBelowOneOrMissingTurnsSmoothingOff)
{
    // 0 is also what the store yields for a setting that neither config.xml nor the
    // defaults hold.
    const float values[] = {0.0f, 0.5f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity()};
    for (float value : values)
    {
        SCOPED_TRACE(value);
        SetSmoothing(value);
        EXPECT_FLOAT_EQ(ITrackedDevice::SmoothingFactor(), 1.0f);
        ITrackedDevice device;
        for (int frame = 0; frame < 3; ++frame)
        {
            device.SetPosition({1.0f + frame, 2.0f, 3.0f});
            device.SetOrientation(TurnAboutZ(40.0f * frame));
        }
        EXPECT_EQ(device.GetPosition(), glm::vec3(3.0f, 2.0f, 3.0f));
        EXPECT_TRUE(AllFinite(device.GetPose()));
        EXPECT_NEAR(device.GetPose()[0][0], std::cos(glm::radians(80.0f)), 1e-5f);
    }
}

TEST(TrackingToScene, TurnsYUpIntoZUp)
{
    const glm::vec4 scene = SB::VR::TrackingToScene() * glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    EXPECT_EQ(glm::vec3(scene), glm::vec3(1.0f, -3.0f, 2.0f));
}

TEST(Controller, PointerIsTiltedDownAndCarriesNoTranslation)
{
    SetSmoothing(1.0f);
    BareController controller;
    glm::mat4 pose = TurnAboutZ(90.0f);
    pose[3] = glm::vec4(4.0f, 5.0f, 6.0f, 1.0f);
    controller.SetOrientation(pose);
    controller.SetPosition({4.0f, 5.0f, 6.0f});

    const glm::mat4 pointer = controller.GetPointerTransform();
    EXPECT_EQ(pointer[3], glm::vec4(0.0f));
    // The pointer's forward axis (+z of the tilt) leans 30 degrees towards the grip's +y,
    // which the pose turns to -x.
    EXPECT_NEAR(pointer[2][0], -0.5f, 1e-5f);
    EXPECT_NEAR(pointer[2][2], 0.8660254f, 1e-5f);

    // Tilted grip offset (0, 0.0022439, 0.0799686), turned by the pose.
    const glm::vec3 tip = controller.GetPointerTip();
    EXPECT_NEAR(tip.x, 4.0f - 0.0022439f, 1e-5f);
    EXPECT_NEAR(tip.y, 5.0f, 1e-5f);
    EXPECT_NEAR(tip.z, 6.0f + 0.0799686f, 1e-5f);
    SetSmoothing(2.0f);
}

TEST(Controller, VibrationQueuesWholeMicrosecondsPerAxisSlot)
{
    BareController controller;
    controller.Vibrate(2.5f, 1);
    controller.Vibrate(1.0f, 5);  // no such slot
    controller.Vibrate(1.0f, -1); // no such slot
    EXPECT_EQ(controller.GetQueuedVibration(1), 2500);
    controller.Vibrate(std::numeric_limits<float>::quiet_NaN(), 0);
    controller.Vibrate(1e30f, 2);
    EXPECT_EQ(controller.GetQueuedVibration(0), 0);
    EXPECT_EQ(controller.GetQueuedVibration(2), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(controller.GetType(), ITrackedDevice::TYPE_CONTROLLER);
}

TEST(PoseController, StoresPosesDirectlyAndReportsNoInput)
{
    SetSmoothing(4.0f);
    SB::VR::PoseController controller;
    controller.SetPosition({1.0f, 1.0f, 1.0f});
    controller.SetPosition({3.0f, 3.0f, 3.0f});
    EXPECT_EQ(controller.GetPosition(), glm::vec3(3.0f));
    controller.SetOrientation(TurnAboutZ(60.0f));
    EXPECT_EQ(controller.GetPose(), TurnAboutZ(60.0f));

    EXPECT_EQ(controller.GetType(), 2);
    EXPECT_EQ(controller.GetAxes(), std::vector<glm::vec2>(2, glm::vec2(0.0f)));
    EXPECT_EQ(controller.GetButtonStates(), std::vector<int32_t>(5, 0));
    SB::VR::PoseController other;
    EXPECT_EQ(&controller.GetAxes(), &other.GetAxes()); // one process-wide list
    controller.Vibrate(10.0f, 0);
    EXPECT_EQ(controller.GetQueuedVibration(0), 0);
    SetSmoothing(2.0f);
}

} // namespace
