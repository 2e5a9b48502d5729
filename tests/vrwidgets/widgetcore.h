#pragma once
// A real engine core under a headless GL context with the scripted VR device installed as the
// OpenVR headset, for the room widgets' tests. EnterHeadset switches the display state to the
// headset; the device's poses are then what the widgets read.

#include <memory>

#include "core/core.h"
#include "enginefixture.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "vrwidgets/vrselector.h"

namespace LvTest
{

class WidgetCoreTest : public EngineGLTest
{
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        m_device = std::make_shared<ScriptedDevice>();
        VRSelector& selector = *m_core->GetVRSelector();
        selector.Init(nullptr, nullptr, nullptr);
        selector.SetDeviceMaker(3, [device = m_device] { return device; });
    }
    void TearDown() override
    {
        m_core.reset();
        m_device.reset();
        ReleaseCaches();
        EngineGLTest::TearDown();
    }
    void EnterHeadset() { ASSERT_TRUE(m_core->GetVRSelector()->TrySetState(3)); }
    void LeaveHeadset() { m_core->GetVRSelector()->TrySetState(0); }

    std::unique_ptr<Core> m_core;
    std::shared_ptr<ScriptedDevice> m_device;
};

} // namespace LvTest
