// Random use of the toolchain in an engine: events of null, present and foreign controllers,
// controller sets that come and go, selections of known and unknown names, non-finite poses
// and shared matrices, frames and draws in between. Nothing may fail, and after every step a
// present controller holds a tool bound to it, of its hand.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbvr/posecontroller.h"
#include "statesync/worldstate.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"

namespace
{

using WS = StateSync::WorldState;

class ToolchainFuzzTest : public LvTest::ToolchainEngineTest
{
};

TEST_F(ToolchainFuzzTest, RandomEventsSetsNamesAndMatrices)
{
    // The fixed seed and the plain modulo below replay the same steps on each run, so the step
    // number in a failure message is enough to find it again.
    std::mt19937 random(66);
    // Gives 0 to n - 1. n must be positive, since the modulo divides by it.
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<SB::VR::IControllerPtr> pool;
    for (int i = 0; i < 4; ++i)
        pool.push_back(std::make_shared<SB::VR::PoseController>("fuzz hand " + std::to_string(i), i));
    // Null is one of five entries, so about a fifth of the draws for a and for b give no
    // controller.
    pool.push_back(nullptr);
    const std::vector<std::string> names = {"transformTool", "CutplaneTool", "", "noSuchTool", "ToolSelector"};
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    WS& state = *m_core->GetWorldState();
    SB::VR::TrackedDeviceList devices;

    for (int step = 0; step < 1500; ++step)
    {
        const SB::VR::IControllerPtr a = pool[size_t(pick(int(pool.size())))];
        const SB::VR::IControllerPtr b = pool[size_t(pick(int(pool.size())))];
        // Cases 0 to 8 and the default, which only 9 reaches, are equally likely.
        switch (pick(10))
        {
        case 0:
            devices.clear();
            for (const SB::VR::IControllerPtr& c : pool)
                if (c != nullptr && pick(2) == 0)
                    devices.push_back(c);
            // The list and the two hands are drawn separately, so a hand may be null or missing
            // from the list. When both draws agree the second becomes null, so one controller is
            // never given as both hands.
            m_toolchain->OnDevicesChanged(devices, a, a == b ? nullptr : b);
            break;
        case 1:
            m_toolchain->OnButtonPress(a, b, pick(6));
            break;
        case 2:
            m_toolchain->OnButtonUnpress(a, b, pick(6));
            break;
        case 3:
            (pick(2) == 0 ? m_toolchain->OnButtonTouch(a, b, pick(6)) : m_toolchain->OnButtonUntouch(a, b, pick(6)));
            break;
        case 4:
            m_core->GetMenuStateMachine()->SelectTool(pick(2), names[size_t(pick(int(names.size())))]);
            break;
        case 5:
            if (a != nullptr)
            {
                // About one position in three is all NaN, and the orientation draws its own
                // chance, so either can be broken alone.
                a->SetPosition(pick(3) == 0 ? glm::vec3(nan) : glm::vec3(0.1f * float(pick(10)), 1.0f, 0.0f));
                a->SetOrientation(pick(3) == 0 ? glm::mat4(nan) : glm::mat4(1.0f));
            }
            break;
        case 6:
        {
            const int slot = pick(WS::USER_SLOT_COUNT);
            // A matrix of 16 floats takes 64 bytes, so slot 2 starts 128 bytes after the first.
            state.SetBlockValue(WS::StateBlock::FIRST_HAND_TRANSFORMS + 64u * uint32_t(slot),
                                pick(2) == 0 ? glm::mat4(nan) : glm::mat4(2.0f));
            // The length runs from 0 to USER_SLOT_COUNT + 2, which covers lists too short for a
            // user's slot and lists longer than the slots.
            std::vector<std::string> shared(size_t(pick(WS::USER_SLOT_COUNT + 3)));
            for (std::string& name : shared)
                name = names[size_t(pick(int(names.size())))];
            state.SetSection(pick(2) == 0 ? WS::SECTION_FIRST_TOOL_NAMES : WS::SECTION_SECOND_TOOL_NAMES, shared);
            client.SetClientSlots(uint32_t(random()));
            // The id runs from -1 to 32, drawn independently of the slot bits and of the
            // connection state, so the three need not agree.
            client.SetUserId(pick(34) - 1);
            client.SetState(pick(3) == 0 ? MultiplayerClient::STATE_CONNECTED : MultiplayerClient::STATE_NOT_CONNECTED);
            break;
        }
        case 7:
            m_toolchain->NonGUIDraw(m_core->GetCamera());
            break;
        case 8:
            (pick(2) == 0 ? m_toolchain->ResetToDefaultTools() : m_toolchain->EnableAllTools());
            m_toolchain->RefreshToolNames();
            break;
        default:
            // One update in four gets a NaN time step; the others get 0 to 0.35 s, zero included.
            m_toolchain->Update(pick(4) == 0 ? nan : 0.05f * float(pick(8)));
            break;
        }
        // Takes what the step queued for the room, so updates do not pile up over the 1500 steps.
        client.TakePendingUpdate();
        // The check runs after every step, whatever it did, so a broken binding is reported at the
        // step that caused it.
        for (const bool right : {false, true})
        {
            const SB::VR::IControllerPtr controller =
                right ? m_toolchain->GetRightController() : m_toolchain->GetLeftController();
            if (controller == nullptr)
                continue;
            const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(controller);
            // This one must stop the test, as the next lines dereference the tool.
            ASSERT_NE(tool, nullptr) << "step " << step;
            EXPECT_EQ(tool->m_controller, controller) << "step " << step;
            EXPECT_EQ(tool->m_isRightHand, controller->IsRightHand()) << "step " << step;
        }
    }
    // The random steps may end in the connected state; the client is put back before the fixture
    // tears the engine down.
    client.SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

} // namespace
