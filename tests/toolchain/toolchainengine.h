#pragma once
// A real engine core under a headless GL context, with the scripted VR device as the headset
// and the toolchain built from the generated "Toolchain.xml" and "ControllerConstants.xml", as
// the application builds it: Init, the menus select through it. Frame() runs one frame in the
// application's order: the toolchain's Update, then the device's Update and its events.

#include <memory>
#include <string>

#include "../vrwidgets/widgetcore.h"
#include "configsettings/configmanager.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/toolchain.h"

namespace LvTest
{

class ToolchainEngineTest : public WidgetCoreTest
{
protected:
    void SetUp() override
    {
        // The label font lives in the packed archive.
        MountDataArchiveOnce(LUMIVOX_DATA_ARCHIVE);
        WidgetCoreTest::SetUp();
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        ConfigManager::m_variables.SetBoolVariable("showButtonLabels", true);
        m_toolchain = std::make_shared<Toolchain>(m_core.get());
        m_toolchain->Init();
        m_core->GetMenuStateMachine()->SetToolchain(m_toolchain);
        EnterHeadset();
    }
    void TearDown() override
    {
        m_core->GetMenuStateMachine()->SetToolchain(nullptr);
        m_toolchain.reset();
        WidgetCoreTest::TearDown();
    }
    // One frame of dt seconds.
    void Frame(float dt = 0.1f)
    {
        m_toolchain->Update(dt);
        m_device->Update(dt);
        m_device->ProcessEvents(*m_toolchain);
    }
    // Both hands posed (they arrive at the next frame's events), then that frame.
    void ArriveHands()
    {
        m_device->SetHandPose(false, glm::vec3(-0.2f, 1.0f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        m_device->SetHandPose(true, glm::vec3(0.2f, 1.0f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        Frame();
    }

    // Opens the converted project at path as the Core's main project (replacing the one open),
    // placed by its reset, and lets its first tasks run.
    VoxelProject* OpenMainProject(const std::string& path)
    {
        m_core->SetProject(nullptr);
        auto* project = new VoxelProject(m_core.get(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        m_core->SetProject(project);
        project->ResetPositionInRoom();
        TaskManager::GetInstance().Update();
        return project;
    }

    std::shared_ptr<Toolchain> m_toolchain;
};

} // namespace LvTest
