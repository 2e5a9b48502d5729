#pragma once
// The presentation tools in a whole application on the headless GL context: lvApplication
// with its toolchain, the scripted VR device as the OpenVR headset (the head at the origin
// looking down -z, both hands in front), a private LUMIVOX_ROOT (pictures, videos, cards
// and settings land in a temporary folder) and recorded dialogs. A frame is the
// application's Update and DrawAll, so off-screen captures run as they do for a user.
// OpenProject converts a small synthetic volume and opens it as the main project.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"
#include "octreetesthelpers.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/sbvr/vrscript.h"
#include "scopedenv.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"
#include "vrwidgets/vrselector.h"

namespace PresentationTesting
{

namespace fs = std::filesystem;

class PresentationAppTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        // The fonts live in the packed archive.
        MountDataArchiveOnce(LUMIVOX_DATA_ARCHIVE);
        LvTest::EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        m_app.SetHasGlfw(true);
        m_app.SetDPI(72, 72);
        ASSERT_EQ(m_app.Init(), 0);
        m_app.SetScreenViewportSize(SB::ScreenBufferSizes{64, 48, 64, 48});
        m_core = m_app.GetCorePointer();
        m_device = std::make_shared<ScriptedDevice>();
        VRSelector& selector = *m_core->GetVRSelector();
        const std::shared_ptr<ScriptedDevice> device = m_device;
        selector.SetDeviceMaker(VRSelector::STATE_OPENVR, [device] { return device; });
        ASSERT_TRUE(selector.TrySetState(VRSelector::STATE_OPENVR));
        m_device->SetHeadPose(glm::vec3(0.0f, 1.6f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        m_device->SetHandPose(false, glm::vec3(-0.2f, 1.4f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        m_device->SetHandPose(true, glm::vec3(0.2f, 1.4f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        Frame();
        Frame();
    }
    void TearDown() override
    {
        if (m_core != nullptr)
        {
            m_core->GetVRSelector()->TrySetState(VRSelector::STATE_DESKTOP);
            m_core->GetVRSelector()->SetDeviceMaker(VRSelector::STATE_OPENVR, nullptr);
        }
        TaskManager::GetInstance().WaitUntilIdle();
        m_app.Free();
        m_device.reset();
        LvTest::EngineGLTest::TearDown();
    }

    // One application frame of dt seconds: logic, then drawing (with the capture pass).
    void Frame(float dt = 0.1f)
    {
        m_app.Update(dt);
        m_app.DrawAll();
    }
    void Frames(int count, float dt = 0.1f)
    {
        for (int i = 0; i < count; ++i)
            Frame(dt);
    }
    void Select(bool right, const std::string& tool)
    {
        m_core->GetMenuStateMachine()->SelectTool(right, tool);
        Frame();
        ASSERT_EQ(right ? m_app.GetToolchain()->GetRightHandToolName() : m_app.GetToolchain()->GetLeftHandToolName(),
                  tool);
    }
    std::shared_ptr<ToolchainTool> Tool(bool right)
    {
        return m_app.GetToolchain()->GetDeviceTool(m_device->GetHand(right));
    }
    template <class T> T& Component(bool right)
    {
        T* component = Tool(right)->template GetComponent<T>();
        EXPECT_NE(component, nullptr);
        return *component;
    }
    SB::VR::IControllerPtr Controller(bool right) { return m_device->GetHand(right); }
    // A button of a hand pressed or released; the event reaches the tools at the next frame.
    void Button(bool right, int button, bool press)
    {
        m_device->SetButton(right, button,
                            press ? SB::VR::VRScriptCommand::PRESS : SB::VR::VRScriptCommand::RELEASE);
    }
    RadialMenuComponent& Radial(bool right) { return Component<RadialMenuComponent>(right); }
    // A panel control of the hand's tool raising its action (pointer 0 is the right hand's).
    void PanelAction(bool right, const std::string& name, const std::string& argument = "", float value = 0.0f,
                     bool checked = false, int pointer = -1)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.x = value;
        action.checked = checked;
        action.pointer = pointer >= 0 ? pointer : (right ? 0 : 1);
        m_core->GetEventManager()->Send(action, right ? ToolMenuHandler::RIGHT_HAND_CHANNEL
                                                      : ToolMenuHandler::LEFT_HAND_CHANNEL);
    }
    size_t PulsesOf(int32_t microseconds, bool right) const
    {
        size_t n = 0;
        for (const ScriptedDevice::HapticPulse& pulse : m_device->GetHapticLog())
            n += pulse.microseconds == microseconds && pulse.rightHand == right ? 1 : 0;
        return n;
    }

    // Converts a 16-voxel ramp volume named name and opens it as the main project.
    VoxelProject* OpenProject(const std::string& name = "ramp")
    {
        ConversionTest::Volume volume;
        volume.type = Raster::R16;
        volume.size = glm::ivec3(16);
        volume.value = [](int x, int, int, int, int) { return uint32_t(2000 + x * 3000); };
        std::string path;
        {
            ProjectIO::Project project = OctreeTest::ConvertAndOpen(m_temp.Path(), name, volume, 4096);
            path = project.GetPathToLvgFile().string();
            project.Close();
        }
        auto* project = new VoxelProject(m_core, false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        m_core->SetProject(project);
        project->ResetPositionInRoom();
        TaskManager::GetInstance().Update();
        return project;
    }

    // The regular files below a folder, relative to it, sorted.
    static std::vector<std::string> FilesBelow(const fs::path& folder)
    {
        std::vector<std::string> files;
        std::error_code error;
        if (!fs::exists(folder, error))
            return files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(fs::relative(entry.path(), folder).generic_string());
        std::sort(files.begin(), files.end());
        return files;
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
    LvTest::TempDir m_temp;
    lvApplication m_app;
    Core* m_core = nullptr;
    std::shared_ptr<ScriptedDevice> m_device;
};

} // namespace PresentationTesting
