// The display-device selector hands out the desktop device.

#include <gtest/gtest.h>

#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/nullvr.h"
#include "vrwidgets/vrselector.h"

TEST(VRSelectorTest, HandsOutTheDesktopDeviceWithoutTheVirtualDisplay)
{
    VRSelector selector(nullptr, 1);
    std::shared_ptr<SB::VR::IDevice> device = selector.GetVR();
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<NullVR*>(device.get()), nullptr);
    EXPECT_EQ(device->GetEyeCount(), 1);
    EXPECT_EQ(selector.GetVR(), device);
    EXPECT_FALSE(selector.ShouldUseVirtualDisplay());
    EXPECT_EQ(selector.GetDisplayState(), VRSelector::DISPLAY_DESKTOP);
    selector.Init(nullptr, nullptr, nullptr);
    EXPECT_EQ(selector.GetVR(), device);
}
