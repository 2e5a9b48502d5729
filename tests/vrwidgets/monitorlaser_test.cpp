// The desktop mouse pointer: window positions to eye-view positions (split eyes, the lens
// correction and its far-out points), and the laser in a real engine core: built from the
// mouse in a headset state, held, faded over 0.5 s, paused while it may not be drawn, and
// never made from a degenerate ray.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "enginefixture.h"
#include "sbframework/camera.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/monitorlaser.h"
#include "vrwidgets/vrselector.h"

TEST(MonitorLaserViewTest, WindowToViewTable)
{
    const struct
    {
        glm::vec2 ndc;
        bool split;
        int state;
        glm::vec2 view;
        bool right;
    } cases[] = {
        // The centre of a split mirror is the right eye's left edge.
        {{0.0f, 0.3f}, true, 3, {-1.0f, 0.3f}, true},
        {{-0.5f, 0.3f}, true, 3, {0.0f, 0.3f}, false},
        // Without split eyes the vertical is halved.
        {{0.2f, 0.8f}, false, 3, {0.2f, 0.4f}, false},
        // The left lens centre stays put in state 2.
        {{-0.335f, 0.37f}, true, 2, {0.33f, 0.37f}, false},
        // A point 0.5 right of the right lens centre: r^2 0.25, divisor 1.121875.
        {{0.585f, 0.37f}, true, 2, {-0.33f + 0.5f / 1.121875f, 0.37f}, true},
        // Far out (r about 1.84 and past it) the position stays uncorrected.
        {{2.33f, 0.74f}, false, 2, {2.33f, 0.37f}, false},
        {{0.33f + 1.84f, 0.74f}, false, 2, {0.33f + 1.84f, 0.37f}, false},
    };
    for (const auto& c : cases)
    {
        const auto [view, right] = MonitorLaser::WindowToView(c.ndc, c.split, c.state);
        EXPECT_NEAR(view.x, c.view.x, 1e-5f) << c.ndc.x << " " << c.ndc.y;
        EXPECT_NEAR(view.y, c.view.y, 1e-5f) << c.ndc.x << " " << c.ndc.y;
        EXPECT_EQ(right, c.right) << c.ndc.x << " " << c.ndc.y;
        EXPECT_TRUE(std::isfinite(view.x) && std::isfinite(view.y));
    }
    // Just inside the limit the correction still applies and stays finite.
    const glm::vec2 near = MonitorLaser::UndoLens(glm::vec2(0.33f + 1.8f, 0.37f), glm::vec2(0.33f, 0.37f));
    EXPECT_TRUE(std::isfinite(near.x));
    EXPECT_GT(near.x, 0.33f + 1.8f);
}

class MonitorLaserTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

TEST_F(MonitorLaserTest, HeldFadedAndPausedInAnEngineCore)
{
    Core core(glm::ivec2(72, 72));
    VRSelector& selector = *core.GetVRSelector();
    selector.Init(nullptr, nullptr, nullptr);
    auto device = std::make_shared<ScriptedDevice>();
    selector.SetDeviceMaker(3, [&] { return device; });
    MonitorLaser& laser = *core.GetMonitorLaser();
    const SB::ScreenBufferSizes sizes{800, 400, 800, 400};
    const glm::mat4 projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 100.0f);

    // A degenerate eye matrix gives no ray, hence no laser.
    laser.SetLeftEyeMatrix(glm::mat4(0.0f));
    laser.OnMouse(glm::vec2(0.0f), sizes);
    EXPECT_EQ(laser.GetRemaining(), 0.0f);
    laser.SetLeftEyeMatrix(projection);

    ASSERT_TRUE(selector.TrySetState(3));
    laser.OnMouse(glm::vec2(0.0f, 0.0f), sizes);
    laser.SetIsPressed(true);
    EXPECT_FLOAT_EQ(glm::length(laser.GetDirection()), 1.0f);
    EXPECT_EQ(laser.GetAlpha(), 255);
    laser.Update(0.3f);
    EXPECT_EQ(laser.GetAlpha(), 255) << "held at full strength";
    laser.SetIsPressed(false);
    laser.Update(0.125f);
    EXPECT_EQ(laser.GetAlpha(), 191);
    // The studio camera, or a desktop state, pauses the fade.
    core.GetDroneCamera()->SetDroneEnabled(true);
    laser.Update(0.125f);
    EXPECT_EQ(laser.GetAlpha(), 191);
    core.GetDroneCamera()->SetDroneEnabled(false);
    selector.TrySetState(1);
    laser.Update(0.125f);
    EXPECT_EQ(laser.GetAlpha(), 191);
    selector.TrySetState(3);
    laser.Update(0.125f);
    laser.Update(0.125f);
    EXPECT_EQ(laser.GetAlpha(), 63);
    EXPECT_GT(laser.GetRemaining(), 0.0f);
    laser.Update(0.125f);
    EXPECT_EQ(laser.GetAlpha(), 0);
}
