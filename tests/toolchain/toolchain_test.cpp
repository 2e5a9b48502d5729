// The tool chain as the display device's listener: the desktop device reports its (absent)
// controllers once per Init, and the hands of the controllers it is given are marked.

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/posecontroller.h"
#include "toolchain/toolchain.h"

namespace
{

TEST(Toolchain, DesktopDeviceReportsItsDevicesOncePerInit)
{
    ConfigManager::m_variables.SetBoolVariable("MSAA", false);
    NullVR device;
    Toolchain toolchain;
    device.Init(0, 0);
    device.ProcessEvents(toolchain);
    device.ProcessEvents(toolchain);
    EXPECT_EQ(toolchain.GetDeviceChangeCount(), 1);
    EXPECT_FALSE(toolchain.GetLeftController());
    EXPECT_FALSE(toolchain.GetRightController());

    device.Init(0, 0);
    device.ProcessEvents(toolchain);
    EXPECT_EQ(toolchain.GetDeviceChangeCount(), 2);
    ConfigManager::m_variables.SetBoolVariable("MSAA", true);
}

TEST(Toolchain, MarksTheRightControllerAsRightHanded)
{
    auto left = std::make_shared<SB::VR::PoseController>();
    auto right = std::make_shared<SB::VR::PoseController>();
    left->SetRightHand(true); // stale flags are overwritten
    SB::VR::TrackedDeviceList devices{left, right};
    Toolchain toolchain;
    toolchain.OnDevicesChanged(devices, left, right);
    EXPECT_FALSE(left->IsRightHand());
    EXPECT_TRUE(right->IsRightHand());
    EXPECT_EQ(toolchain.GetRightController(), right);

    // One hand only.
    toolchain.OnDevicesChanged(devices, nullptr, left);
    EXPECT_TRUE(left->IsRightHand());
    EXPECT_FALSE(toolchain.GetLeftController());
}

} // namespace
