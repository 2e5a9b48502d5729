// The controller button labels in an engine with the scripted headset: the offset keys per
// headset kind and hand, the label states, the teleport rule, the radial labels while the
// radial view is visible, the switches that hide everything, and the constants' grammar.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "keyframes/keyframemanager.h"
#include "sbframework/sbvr/device.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/controllerconstants.h"
#include "toolchainengine.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/screensaver.h"

namespace
{

// The fixture works in a fixed rhythm: a test changes a setting, tool or device, then calls Drawn,
// which steps the engine one frame and reads back what the controller constants recorded as drawn.
// No test looks at pixels. What is compared is the label text together with the key of its offset,
// so a wrong text and a wrong position key both fail.
class ControllerLabelsTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        ToolchainEngineTest::SetUp();
        // With teleport on, an extra "Teleport" label could join the right hand's set and break
        // the exact set comparisons. The test of the teleport rule turns it on itself.
        ConfigManager::m_variables.SetBoolVariable("enableTeleport", false);
        ArriveHands();
    }
    // "text@offset key" of the labels one frame draws for a hand.
    std::set<std::string> Drawn(bool right)
    {
        // The frame has to come before the read. Without it the list would still describe the
        // settings of an earlier frame.
        Frame();
        // A set makes the comparison independent of the order in which the labels are drawn.
        std::set<std::string> drawn;
        for (const ControllerConstants::DrawnLabel& label : Constants().GetDrawnLabels())
            if (label.rightHand == right)
                drawn.insert(label.text + "@" + label.offsetKey);
        return drawn;
    }
    // This is a reference to the constants the engine draws with, so text loaded through it
    // changes the labels of the next frame.
    ControllerConstants& Constants() { return *m_toolchain->GetControllerConstants(); }
};

// An offset key is the device prefix followed by the input's suffix, for example "oculus_l" +
// "_menu_offset". The whole set is compared, so an unexpected extra label fails just as a missing
// one does.
TEST_F(ControllerLabelsTest, OffsetKeysFollowTheHeadsetKindAndHand)
{
    const struct
    {
        int kind;
        const char* left;
        const char* right;
    } cases[] = {
        {SB::VR::IDevice::HEADSET_OCULUS, "oculus_l", "oculus_r"},
        {SB::VR::IDevice::HEADSET_HTC, "vive", "vive"},
        {SB::VR::IDevice::HEADSET_OTHER, "vive", "vive"},
        // The scripted controllers report a model name that is not a reverb's.
        {SB::VR::IDevice::HEADSET_WINDOWS_MR, "win_l", "win_r"},
    };
    for (const auto& c : cases)
    {
        // The kind changes on the running engine. The frame inside Drawn has to pick it up without
        // the constants being loaded again.
        m_device->SetHeadsetType(c.kind);
        for (const bool right : {false, true})
        {
            const std::string device = right ? c.right : c.left;
            EXPECT_EQ(Drawn(right), (std::set<std::string>{"Menu@" + device + "_menu_offset",
                                                           "Last Tool@" + device + "_grip_offset",
                                                           "Grab Volume@" + device + "_trigger_offset"}))
                << c.kind << " " << right;
        }
    }
    // No VR selector or no device: headset kind 3, the "vive" keys.
    EXPECT_EQ(ControllerConstants::DeviceName(nullptr, m_device->GetHand(true)), "vive");
    // The first three names differ in their last field only: 1 and 2 select the reverb path, 3
    // does not. An empty name takes the Windows path too.
    const struct
    {
        const char* model;
        const char* path;
    } models[] = {{"WindowsMR: 0x045E/0x066A/0/1", "reverbModelRight"},
                  {"WindowsMR: 0x045E/0x066A/0/2", "reverbModelRight"},
                  {"WindowsMR: 0x045E/0x066A/0/3", "windowsModelRight"},
                  {"", "windowsModelRight"}};
    for (const auto& m : models)
        EXPECT_STREQ(DefaultToolScene::ModelPathName(SB::VR::IDevice::HEADSET_WINDOWS_MR, true, m.model), m.path);
    // Oculus has one path per hand, while HTC names a single model without a hand.
    EXPECT_STREQ(DefaultToolScene::ModelPathName(SB::VR::IDevice::HEADSET_OCULUS, false, ""), "oculusModelLeft");
    EXPECT_STREQ(DefaultToolScene::ModelPathName(SB::VR::IDevice::HEADSET_HTC, true, ""), "viveModel");
}

TEST_F(ControllerLabelsTest, StatesAndTheTeleportRule)
{
    // The key joins tool, input, "_str" and the state's number. A negative state keeps its sign,
    // so it cannot collide with state 1.
    EXPECT_EQ(ControllerConstants::LabelKey("t", "_trigger", -1), "t_trigger_str-1");
    m_core->GetMenuStateMachine()->SelectTool(1, "CutplaneTool");
    // Fetched after the selection, so this is the tool just selected, and the state written to it
    // decides the text.
    const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(m_device->GetHand(true));
    tool->m_labelState = 1;
    EXPECT_TRUE(Drawn(true).count("Release Plane@oculus_r_trigger_offset"));
    tool->m_labelState = 0;
    // State 0 changes the text but not the offset key, as the position depends on device and input
    // alone.
    EXPECT_TRUE(Drawn(true).count("Place Plane@oculus_r_trigger_offset"));

    // "Teleport" shows only with "enableTeleport", outside exhibit and demo mode.
    const std::string teleport = "Teleport@oculus_r_dial_offset";
    EXPECT_FALSE(Drawn(true).count(teleport));
    ConfigManager::m_variables.SetBoolVariable("enableTeleport", true);
    EXPECT_TRUE(Drawn(true).count(teleport));
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    EXPECT_FALSE(Drawn(true).count(teleport));
    // Demo mode goes off again before exhibit mode goes on, so the next absence can only come from
    // exhibit mode.
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    m_core->GetScreenSaver()->SetIsExhibitMode(true);
    EXPECT_FALSE(Drawn(true).count(teleport));
    // Lower case is not the rule's word; a text without a state reads as state 0.
    ConfigManager::m_variables.SetBoolVariable("enableTeleport", false);
    // Exhibit mode is still on here and teleport is off, so a label caught by the teleport rule
    // would be missing from the next frame.
    Constants().LoadFromText(R"(<constants><strings><tool name="CutplaneTool">
        <string name="_menu_str" value="teleport home"/><string name="_grip" value="never shown"/>
        </tool></strings></constants>)");
    EXPECT_TRUE(Drawn(true).count("teleport home@oculus_r_menu_offset"));
    // The stored key is the tool, the name as written and the state. LabelKey would put "_str" in
    // and ask for "CutplaneTool_grip_str0", which does not match a name given without that part.
    EXPECT_EQ(Constants().GetLabelText("CutplaneTool_grip0"), "never shown");
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
}

TEST_F(ControllerLabelsTest, TheRadialViewShowsTheSectionLabelsInstead)
{
    const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(m_device->GetHand(true));
    RadialMenuComponent* menu = tool->GetComponent<RadialMenuComponent>();
    ASSERT_NE(menu, nullptr) << "the tool list gives every tool a radial menu";
    // Only two sections are given texts here; the other three in the expected set come from the
    // tool.
    menu->SetButtonLabel(RadialMenuComponent::SECTION_UP, "Count");
    menu->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Close");
    // The touchpad opens the menu where the hand is.
    m_device->SetButton(true, 3, SB::VR::VRScriptCommand::PRESS);
    // The press is only scripted so far; this frame lets the engine handle it and open the menu.
    Frame();
    // An assertion, because with the menu closed the comparison below would be made against the
    // ordinary labels.
    ASSERT_TRUE(m_core->GetVirtualDisplay()->IsViewVisible(5));
    // The transformation tool's own sections keep their labels.
    EXPECT_EQ(Drawn(true), (std::set<std::string>{"Count@radialMenu_up_offset", "Close@radialMenu_center_offset",
                                                  "Turn On Pointer@radialMenu_down_offset",
                                                  "Reset Surfaces@radialMenu_left_offset",
                                                  "Transform Surfaces Only@radialMenu_right_offset"}));
    EXPECT_TRUE(Drawn(false).count("Menu@oculus_l_menu_offset")) << "the left hand keeps its labels";
    // A missing key reads as the zero vector, so a non-zero one shows that the loaded constants
    // really hold this offset.
    EXPECT_NE(Constants().GetVector("radialMenu_up_offset"), glm::vec4(0.0f));
    m_core->GetVirtualDisplay()->SetViewVisible(5, false);
}

// Each switch is put back before the next is tried, so each empty result has one cause. The
// non-empty checks at both ends show that the labels are there otherwise.
TEST_F(ControllerLabelsTest, NothingIsDrawnWhenLabelsAreOffOrKeyFramesAreCaptured)
{
    EXPECT_FALSE(Drawn(true).empty());
    ConfigManager::m_variables.SetBoolVariable("showButtonLabels", false);
    EXPECT_TRUE(Drawn(true).empty());
    ConfigManager::m_variables.SetBoolVariable("showButtonLabels", true);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    EXPECT_TRUE(Drawn(true).empty());
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_FALSE(Drawn(false).empty());
}

TEST_F(ControllerLabelsTest, TheConstantsGrammar)
{
    // A separate object, so the engine's own constants stay as loaded and no frame is needed.
    ControllerConstants constants;
    // Groups are read in a fixed order whatever their order in the file; a damaged file keeps
    // what parsed before the damage.
    constants.LoadFromText(R"(<constants>
        <strings><tool name="t"><string name="_menu_str" state="2" value="Two"/></tool></strings>
        <offsets><device name="vive"><vec4 name="_menu_offset" value="1 2 3 0"/></device>
                 <component name="radialMenu"><vec4 name="_up_offset" value="0 1"/></component></offsets>
        <colors><vec4 name="font_color" value="255 255 255 255"/><vec4 name="bg_color" value="0.5 0.5 0.5 1"/>
        <vec4 name="bg_color" value="0 0 0 1"/></colors>
        <strings><tool name="ignored"><string name="_menu_str" value="Second strings element"/></tool></strings>
        <offsets><device name="vive"><vec4 name="_grip_offset" value="9 9 9 9"/>)");
    // The device name is put before the vector's name: "vive" + "_menu_offset".
    EXPECT_EQ(constants.GetVector("vive_menu_offset"), glm::vec4(1.0f, 2.0f, 3.0f, 0.0f));
    // A component's name serves as prefix in the same way. The text "0 1" fills x and y, and the
    // components not given are zero.
    EXPECT_EQ(constants.GetVector("radialMenu_up_offset"), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    // Colours have no prefix, so the two "bg_color" entries share a key and the later one replaces
    // 0.5 0.5 0.5 1.
    EXPECT_EQ(constants.GetVector("bg_color"), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)) << "the last value of a key";
    EXPECT_EQ(constants.GetLabelText("t_menu_str2"), "Two");
    EXPECT_GT(constants.GetLabelSize("t_menu_str2").x, 0) << "measured at load";
    EXPECT_EQ(constants.GetLabelText("ignored_menu_str0"), "") << "only the first strings element";
    // This vector is complete before the text breaks off, yet it stands in a second offsets
    // element and so is not read.
    EXPECT_EQ(constants.GetVector("vive_grip_offset"), glm::vec4(0.0f)) << "only the first offsets element";
    EXPECT_EQ(constants.GetVector("absent"), glm::vec4(0.0f));
}

} // namespace
