#pragma once
// ProofreadToolScene is the scene of the proofread tool: the controller model of the default
// scene with a two-faced touchpad wheel drawn on its "trackpad" node (face 0: four steps with
// inertia; face 1: fifty steps from pi/4, no inertia; no wrap-around) and an "arrow" node that
// flips with the wheel's faces.
//
// The wheel turns once a thumb has rested on the touchpad for more than 0.3 seconds: a touch
// stores the touching controller, the untouch drops it and ends the wheel's touch, so a quick
// click of the touchpad (the logic's jump) does not turn the dial. The wheel's steps are shown
// on the model only; nothing else reads them. Touch events pass on to the tool's logic.
//
// Thread safety: none; engine thread only.
#include <cstdint>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

namespace SB
{
class SceneNode;
}

class ProofreadToolScene : public DefaultToolScene
{
public:
    // Seconds a touch rests before the wheel turns.
    static constexpr float TOUCH_DELAY = 0.3f;

    explicit ProofreadToolScene(ToolchainTool* tool);
    ~ProofreadToolScene() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Base Configure, then the wheel's two faces.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // Base Initialise, then the model's "trackpad" and "arrow" nodes.
    void Initialise(bool right) override;
    // Turns "trackpad" by the active face's position and flips both nodes with the wheel, then
    // the base posing.
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    TouchpadWheel& GetWheel() { return m_wheel; }
    bool IsTouchStarted() const { return m_touchStarted; }
    bool HasTouchingController() const { return m_touchingController != nullptr; }

private:
    TouchpadWheel m_wheel;
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_trackpadNode = nullptr;
    float m_touchHoldTime = 0.0f;
    SB::VR::IControllerPtr m_touchingController;
    bool m_touchStarted = false;
};
