#pragma once
// The ray caster tool in a real engine with the scripted headset: a 32^3 volume holding a
// sheet (z 12 to 19 filled, the rest empty) opened as the main project, the ray caster tool on
// both hands.

#include "../cutplanetool/cutplanetesting.h"
#include "foundation/roimanager/raycaster.h"
#include "multiplayer/multiplayerclient.h"
#include "toolchain/components/raycastertool/raycastertoollogic.h"
#include "toolchain/components/raycastertool/raycastertoolmenuhandler.h"
#include "toolchain/radialmenucomponent.h"

namespace RayCasterTesting
{

inline uint32_t Sheet(int, int, int z, int, int)
{
    return z >= 12 && z < 20 ? 3000u : 0u;
}

class RayCasterToolTest : public CutPlaneTesting::CutPlaneToolTest
{
protected:
    void SetUp() override
    {
        CutPlaneToolTest::SetUp();
        if (IsSkipped())
            return;
        // Poses arrive as set (no smoothing), so one frame moves the hand all the way.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        for (bool right : {true, false})
        {
            m_core->GetMenuStateMachine()->SelectTool(right, "RayCasterTool");
            Frame();
        }
        ASSERT_EQ(m_toolchain->GetRightHandToolName(), "RayCasterTool");
        ASSERT_EQ(m_toolchain->GetLeftHandToolName(), "RayCasterTool");
    }
    void TearDown() override
    {
        if (m_core)
            m_core->GetMultiplayerClient()->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
        CutPlaneToolTest::TearDown();
    }

    VoxelProject* OpenSheet() { return OpenProject(Sheet, "sheet"); }
    RayCasterToolLogic* Caster(bool right = true) { return Tool(right)->GetComponent<RayCasterToolLogic>(); }
    RayCasterToolMenuHandler* Panel(bool right = true)
    {
        return Tool(right)->GetComponent<RayCasterToolMenuHandler>();
    }
    RadialMenuComponent* Radial(bool right = true) { return Tool(right)->GetComponent<RadialMenuComponent>(); }
    RayCaster* Analysis() { return m_core->GetCurrentProject()->GetRayCaster(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    // The trigger's release as the toolchain hands it to the logic.
    bool ReleaseTrigger(bool right = true) { return Caster(right)->OnButtonUnpress(m_device->GetHand(right), nullptr, 4); }
    // One step of the opened 32-voxel volume: its voxel size (1) over its stack size (32).
    static constexpr double Step = 1.0 / 32.0;
};

} // namespace RayCasterTesting
