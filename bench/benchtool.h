#pragma once
// What the tool benchmarks share. BenchToolWorld: a Core with graphics (OpenBenchCore) over a
// 64-pixel target, nothing stored ("demoMode"), a volume project without a file (its managers
// only) as the Core's project, and the scripted device's right hand held in front of the viewer.
// Used from the main thread only.

#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "benchcore.h"
#include "benchfixture.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/scripteddevice.h"

struct BenchToolWorld
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    // Owned by the Core.
    VoxelProject* project = nullptr;

    // False (nothing made) where this machine cannot make the context.
    bool Open()
    {
        if (!OpenBenchCore(context, target, core, 64))
            return false;
        ConfigManager::m_variables.SetBoolVariable("demoMode", true);
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        device->SetHandPose(true, glm::vec3(0.0f, 1.0f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        device->Update(0.01f);
        return true;
    }
    // Null before Open or where the device has no right hand.
    SB::VR::IControllerPtr Hand() const { return device->GetHand(true); }
};
