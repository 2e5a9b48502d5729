// The controllers' pointers in an engine core: the trigger presses the object at a pointer's
// tip (a button runs its action and stays put; a handle follows the controller while held)
// and the release runs the release action; a ray on the virtual display presses its control
// instead, and the release reaches the same channel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "core/core.h"
#include "enginefixture.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbvr/posecontroller.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

class ButtonJournal : public SB::EventReceiver<SB::BasicEvents::OnPointerButtonEvent>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerButtonEvent& event) override
    {
        presses.push_back(event.pressed);
    }
    std::vector<bool> presses;
};

class ToolchainPointerTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

} // namespace

TEST_F(ToolchainPointerTest, TriggerPressesHoldsAndReleasesWhatThePointerIsOn)
{
    Core core(glm::ivec2(72, 72));
    Toolchain toolchain;
    toolchain.SetCore(&core);
    auto left = std::make_shared<SB::VR::PoseController>();
    auto right = std::make_shared<SB::VR::PoseController>();
    SB::VR::TrackedDeviceList devices{left, right};
    toolchain.OnDevicesChanged(devices, left, right);
    const SB::VRWorldTransform& world = *core.GetVRWorldTransform();

    // A button at the right pointer's tip and a handle at the left one's.
    right->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    left->SetPosition(glm::vec3(1.0f, 0.0f, 1.0f));
    std::vector<std::string> journal;
    auto button = std::make_shared<StaticInteractivePoint>();
    button->SetRadius(0.045f);
    button->SetTransform(world.TransformPoint(right->GetPointerTip()), glm::mat4(1.0f));
    button->SetOnGrab([&] { journal.push_back("button pressed"); });
    button->SetOnRelease([&] { journal.push_back("button released"); });
    auto handle = std::make_shared<InteractivePoint>();
    handle->SetTransform(world.TransformPoint(left->GetPointerTip()), glm::mat4(1.0f));
    handle->SetOnRelease([&] { journal.push_back("handle released"); });
    core.GetObjectScene()->AddObject(button, "Default");
    core.GetObjectScene()->AddObject(handle, "Default");

    toolchain.UpdatePointers();
    toolchain.OnButtonPress(right, left, Toolchain::TRIGGER_BUTTON);
    toolchain.OnButtonPress(left, right, Toolchain::TRIGGER_BUTTON);
    EXPECT_TRUE(button->m_isGrabbed);
    EXPECT_EQ(toolchain.GetHeldObject(1), handle);
    const glm::vec3 buttonAt = button->m_position;
    const glm::vec3 handleAt = handle->m_position;
    right->SetPosition(glm::vec3(0.0f, 0.5f, 1.0f));
    left->SetPosition(glm::vec3(1.0f, 0.5f, 1.0f));
    toolchain.UpdatePointers();
    EXPECT_EQ(button->m_position, buttonAt) << "a button never follows the controller";
    EXPECT_NEAR(glm::distance(handle->m_position, handleAt), 0.5f, 1e-5f) << "a held handle does";
    // Another button than the trigger changes nothing.
    toolchain.OnButtonUnpress(right, left, 2);
    EXPECT_TRUE(button->m_isGrabbed);
    toolchain.OnButtonUnpress(right, left, Toolchain::TRIGGER_BUTTON);
    toolchain.OnButtonUnpress(left, right, Toolchain::TRIGGER_BUTTON);
    EXPECT_FALSE(button->m_isGrabbed);
    EXPECT_FALSE(handle->m_isGrabbed);
    EXPECT_EQ(journal, (std::vector<std::string>{"button pressed", "button released", "handle released"}));

    // A controller the tool chain does not know presses nothing.
    auto stranger = std::make_shared<SB::VR::PoseController>();
    stranger->SetPosition(glm::vec3(0.0f, 0.5f, 1.0f));
    toolchain.OnButtonPress(stranger, left, Toolchain::TRIGGER_BUTTON);
    EXPECT_EQ(journal.size(), 3u);
}

TEST_F(ToolchainPointerTest, ARayOnTheDisplayPressesItsControlInstead)
{
    Core core(glm::ivec2(72, 72));
    Toolchain toolchain;
    toolchain.SetCore(&core);
    auto left = std::make_shared<SB::VR::PoseController>();
    auto right = std::make_shared<SB::VR::PoseController>();
    SB::VR::TrackedDeviceList devices{left, right};
    toolchain.OnDevicesChanged(devices, left, right);
    ButtonJournal channel1;
    core.GetEventManager()->AddReceiver<SB::BasicEvents::OnPointerButtonEvent>(&channel1, 1);
    VirtualDisplay& display = *core.GetVirtualDisplay();
    display.SetEnabled(true);
    // The display frame is still the identity: a ray from its axis along the controller's -z
    // (carried into the scene) meets the main panel when the controller stands at the axis
    // and points along the display's -z.
    const SB::VRWorldTransform& world = *core.GetVRWorldTransform();
    right->SetPosition(world.InverseTransformPoint(glm::vec3(0.0f)));
    right->SetOrientation(world.InverseTransformMatrix(glm::mat4(1.0f)));
    toolchain.UpdatePointers();
    ASSERT_GT(toolchain.GetPointerHit(0).distance, 0.0f);
    EXPECT_EQ(toolchain.GetPointerHit(0).view, 0);
    toolchain.OnButtonPress(right, left, Toolchain::TRIGGER_BUTTON);
    EXPECT_TRUE(display.IsHeld(0, 0));
    toolchain.OnButtonUnpress(right, left, Toolchain::TRIGGER_BUTTON);
    EXPECT_FALSE(display.IsHeld(0, 0));
    EXPECT_EQ(channel1.presses, (std::vector<bool>{true, false}));
    EXPECT_EQ(toolchain.GetHeldObject(0), nullptr);
}
