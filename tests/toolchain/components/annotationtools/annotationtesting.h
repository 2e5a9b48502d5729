#pragma once
// A real engine with the scripted headset and the toolchain from the generated tool list, and
// a small converted volume (64^3, a few bright spheres on a dark ground) opened as the Core's
// main project. Both hands arrive with their controllers; a test picks the tool per hand, puts
// the pointer tip where it wants it (in scene or project coordinates) and presses buttons
// through the scripted device, one engine frame at a time.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/menustatemachine.h"
#include "octreetesthelpers.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/vrworldtransform.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"
#include "toolchainengine.h"

namespace AnnotationTesting
{

constexpr int Edge = 64;
// Buttons as the controllers number them.
constexpr int GRIP = 2;
constexpr int TOUCHPAD = 3;
constexpr int TRIGGER = 4;

// Bright spheres of radius 6 at four places, a dark ground elsewhere.
inline uint32_t Spheres(int x, int y, int z, int, int)
{
    static const int centres[4][3] = {{16, 16, 16}, {48, 16, 32}, {16, 48, 48}, {40, 40, 20}};
    for (const auto& c : centres)
    {
        const int dx = x - c[0], dy = y - c[1], dz = z - c[2];
        if (dx * dx + dy * dy + dz * dz <= 36)
            return 50000;
    }
    return 800;
}

class AnnotationToolTest : public LvTest::ToolchainEngineTest
{
protected:
    // tool: the tool the right hand takes once the project is open ("" opens nothing).
    explicit AnnotationToolTest(std::string tool = "") : m_tool(std::move(tool)) {}

    void SetUp() override
    {
        ToolchainEngineTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::SetBoolVariable("showLabels", true);
        ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        ArriveHands();
        if (m_tool.empty())
            return;
        OpenProject();
        SelectTool(true, m_tool);
    }
    // A GUI action of the panel of the hand's tool, as a click on a control raises it.
    void PanelAction(bool right, const std::string& name, const std::string& argument, bool checked = false,
                     float x = 0.0f)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.checked = checked;
        action.x = x;
        Get<ToolMenuHandler>(right)->EventReceiver_OnEvent(action);
    }
    // A thumb turned around the right touchpad's rim by perFrame radians a frame.
    void TurnThumb(float perFrame, int frames, float dt = 0.02f)
    {
        float angle = 0.0f;
        m_device->SetAxis(true, 0, glm::vec2(1.0f, 0.0f));
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
        for (int i = 0; i < frames; ++i)
        {
            angle += perFrame;
            m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
            Frame(dt);
        }
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
    }
    void TearDown() override
    {
        if (m_core)
        {
            m_core->GetMenuStateMachine()->SetToolchain(nullptr);
            m_toolchain.reset();
            m_core->SetProject(nullptr);
        }
        RenderSchemes::Free();
        ToolchainEngineTest::TearDown();
    }

    // Converts the spheres once per test (labels "Cell" and "Nucleus" defined) and opens it.
    VoxelProject* OpenProject()
    {
        if (m_path.empty())
        {
            ConversionTest::Volume volume;
            volume.type = Raster::R16;
            volume.size = glm::ivec3(Edge);
            volume.value = Spheres;
            ProjectIO::Project project = OctreeTest::ConvertAndOpen(m_temp.Path(), "spheres", volume, 4096);
            project.CreateLabel("default", "Cell");
            project.CreateLabel("default", "Nucleus");
            m_path = project.GetPathToLvgFile().string();
            project.Close();
        }
        return Reopen();
    }
    // Closes the open project (if any) and opens the converted one again.
    VoxelProject* Reopen()
    {
        VoxelProject* project = OpenMainProject(m_path);
        Frame();
        return project;
    }
    VoxelProject* Project() const { return m_core->GetCurrentProject(); }

    void SelectTool(bool right, const std::string& name)
    {
        m_core->GetMenuStateMachine()->SelectTool(right, name);
        Frame();
        ASSERT_EQ(right ? m_toolchain->GetRightHandToolName() : m_toolchain->GetLeftHandToolName(), name);
    }
    std::shared_ptr<ToolchainTool> Tool(bool right) { return m_toolchain->GetDeviceTool(m_device->GetHand(right)); }
    template <class T> T* Get(bool right) { return Tool(right)->GetComponent<T>(); }

    // Scene <-> project coordinates of the current project.
    glm::vec3 ToScene(const glm::vec3& local)
    {
        return glm::vec3(Project()->GetTransformation()->GetTransform() * glm::vec4(local, 1.0f));
    }
    glm::vec3 ToProject(const glm::vec3& scene)
    {
        return glm::vec3(Project()->GetTransformation()->GetInverseTransform() * glm::vec4(scene, 1.0f));
    }
    // Holds the hand (upright, pointing forward) so that its pointer tip is at the scene
    // position; the pose arrives in the frame run here.
    void PlaceTip(bool right, const glm::vec3& sceneTip)
    {
        const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        glm::vec3 room = world != nullptr ? world->InverseTransformPoint(sceneTip) : sceneTip;
        const glm::mat4& trackingToScene = SB::VR::TrackingToScene();
        room += 0.07f * glm::vec3(trackingToScene[2]);
        const glm::vec3 tracking(glm::inverse(trackingToScene) * glm::vec4(room, 1.0f));
        m_device->SetHandPose(right, tracking, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        Frame();
    }
    void PlaceTipInProject(bool right, const glm::vec3& local) { PlaceTip(right, ToScene(local)); }

    // A button action of the scripted device, delivered in the next frame.
    void Button(bool right, int button, int action, float dt = 0.1f)
    {
        m_device->SetButton(right, button, action);
        Frame(dt);
    }
    void Press(bool right, int button, float dt = 0.1f) { Button(right, button, SB::VR::VRScriptCommand::PRESS, dt); }
    void Release(bool right, int button, float dt = 0.1f)
    {
        Button(right, button, SB::VR::VRScriptCommand::RELEASE, dt);
    }
    void Click(bool right, int button)
    {
        Press(right, button);
        Release(right, button);
    }
    // Haptic pulses of a strength (milliseconds) on a hand since the log was last cleared.
    size_t PulsesOf(bool right, float milliseconds) const
    {
        size_t n = 0;
        for (const ScriptedDevice::HapticPulse& pulse : m_device->GetHapticLog())
            n += pulse.rightHand == right && pulse.microseconds == int32_t(milliseconds * 1000.0f + 0.5f) ? 1 : 0;
        return n;
    }

    const std::string m_tool;
    LvTest::TempDir m_temp;
    std::string m_path;
};

} // namespace AnnotationTesting
