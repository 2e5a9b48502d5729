/*
 * Provides the fixture and the shorthand helpers that the cut-plane tests build on. SetUp brings
 * the settings to known values and puts the tool in the right hand, but opens no project, so a
 * test can also run without one and calls OpenProject when it needs it. Scripted input is only
 * stored on the device until Frame runs the engine, after which the tool's parts are looked up
 * through the helpers and inspected.
 */
#pragma once
// A real engine with the scripted headset, the toolchain from the generated tool list and a
// small synthetic volume (a value rising along x) converted into a project and opened as the
// Core's main project. The right hand holds the cut-plane tool.

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/menustatemachine.h"
#include "octreetesthelpers.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"
#include "toolchain/toolchaintool.h"
#include "testsupport.h"
#include "toolchainengine.h"

namespace CutPlaneTesting
{

constexpr int Edge = 32;

// With x from 0 to 31 the values run from 2000 to 57800, within 16 bits. An Edge above 36 would
// pass 65535.
inline uint32_t RampX(int x, int, int, int, int)
{
    return uint32_t(2000 + x * 1800);
}

class CutPlaneToolTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        ToolchainEngineTest::SetUp();
        if (IsSkipped())
            return;
        // The settings are not held by the fixture, so values left by an earlier test are
        // overwritten here.
        for (const char* key : {"useSlabClippingR", "useSlabClippingL", "showPatchR", "showPatchL", "showAllPlanes",
                                "snapToAxis"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetFloatVariable("slabWidthR", 0.1f);
        ConfigManager::SetFloatVariable("slabWidthL", 0.1f);
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        ArriveHands();
        // The hands have to arrive first, since the tool is selected for a hand and then checked
        // by name.
        SelectCutPlaneTool(true);
    }
    void TearDown() override
    {
        m_core->GetMenuStateMachine()->SetToolchain(nullptr);
        // The menu state machine has let go of the toolchain by now, so it is not left with a
        // destroyed one.
        m_toolchain.reset();
        if (m_core)
            m_core->SetProject(nullptr);
        // The schemes are freed after the project, which uses them, has been taken from the Core.
        RenderSchemes::Free();
        ToolchainEngineTest::TearDown();
    }

    void SelectCutPlaneTool(bool right)
    {
        m_core->GetMenuStateMachine()->SelectTool(right, "CutplaneTool");
        // The selection is checked only after a frame has run.
        Frame();
        ASSERT_EQ(right ? m_toolchain->GetRightHandToolName() : m_toolchain->GetLeftHandToolName(), "CutplaneTool");
    }

    // Converts a volume (the ramp unless told) and opens it as the main project, placed by its
    // reset.
    VoxelProject* OpenProject(ConversionTest::ValueFunction value = RampX, const std::string& name = "ramp")
    {
        ConversionTest::Volume volume;
        volume.type = Raster::R16;
        volume.size = glm::ivec3(Edge);
        volume.value = value;
        {
            ProjectIO::Project project = OctreeTest::ConvertAndOpen(m_temp.Path(), name, volume, 4096);
            m_path = project.GetPathToLvgFile().string();
            // The path is kept and this handle closed before the same file is opened again as the
            // main project.
            project.Close();
        }
        return OpenMainProject(m_path);
    }

    std::shared_ptr<ToolchainTool> Tool(bool right = true)
    {
        return m_toolchain->GetDeviceTool(m_device->GetHand(right));
    }
    // The shared pointer from Tool is gone when this returns, so the raw pointer relies on the
    // tool being owned elsewhere. Look it up again after changing tools.
    CutPlane* Logic(bool right = true) { return Tool(right)->GetComponent<CutPlane>(); }
    CutPlaneToolScene* Scene(bool right = true) { return Tool(right)->GetComponent<CutPlaneToolScene>(); }
    CutPlaneToolMenuHandler* Menu(bool right = true) { return Tool(right)->GetComponent<CutPlaneToolMenuHandler>(); }

    void Trigger(bool right, bool press)
    {
        // The button keeps its state until the opposite call, so one press followed by several
        // frames is a held trigger.
        m_device->SetButton(right, 4, press ? SB::VR::VRScriptCommand::PRESS : SB::VR::VRScriptCommand::RELEASE);
    }
    // Counts over the whole haptic log, so tests compare two readings.
    size_t PulsesOf(int32_t microseconds) const
    {
        size_t n = 0;
        for (const ScriptedDevice::HapticPulse& pulse : m_device->GetHapticLog())
            n += pulse.microseconds == microseconds ? 1 : 0;
        return n;
    }

    LvTest::TempDir m_temp;
    std::string m_path;
};

} // namespace CutPlaneTesting
