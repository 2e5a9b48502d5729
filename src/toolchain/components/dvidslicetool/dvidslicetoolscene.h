#pragma once
// DVIDSliceToolScene is the scene of the DVID slice tool: the controller model of the default
// scene and a six-step touchpad wheel (wrap-around, no inertia) that steps a locked slice of
// the main project's DVIDGrabber by one along its normal for each step the wheel turns: one
// step forward (0 -> 1, ..., 5 -> 0) steps +1, one step back steps -1. A wheel that jumps two
// or more steps in one frame does not step the slice, and while the slice is unlocked the
// wheel's steps are not counted (the step seen last stays).
//
// Every touch and untouch is consumed: a touchpad touch starts the wheel, its untouch ends it.
//
// Thread safety: none; engine thread only.
#include <cstdint>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

class DVIDSliceToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t WHEEL_STEPS = 6;

    explicit DVIDSliceToolScene(ToolchainTool* tool);
    ~DVIDSliceToolScene() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Base Configure, then the wheel: six steps, no inertia, velocity 0.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    TouchpadWheel& GetWheel() { return m_wheel; }
    int32_t GetPreviousStep() const { return m_previousStep; }

private:
    TouchpadWheel m_wheel;
    int32_t m_previousStep = 0;
};
