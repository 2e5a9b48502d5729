#pragma once
// SWCToolScene is the scene of the neuron tracing tool: the controller model of the default
// scene with the touchpad turned into a radius wheel. Circling the thumb steps the radius of the
// next node in steps of 0.003 scene units (face 1 of a two-face wheel, 50 steps, clamped at the
// ends); the thumb must rest 0.3 s before the wheel follows it, and while it rests a read-out of
// the radius in skeleton units and the project's unit floats beside the pointer. The model's
// "trackpad" dial turns with the wheel and its "arrow" flips with the face change. With the
// hand's "lockRadiusR" / "lockRadiusL" on, the touchpad neither turns the wheel nor shows the
// read-out.
//
// The logic (SWCToolLogic) reads GetRadiusStep every frame and writes SetRadiusStep when the
// user picks a node, so the wheel shows that node's radius.
//
// Neighbours: the current project (scale, unit) and its SWCManager (skeleton scale), the Core's
// geometry renderer and label textures, the tool's swipe (cancelled when the wheel starts).
//
// Thread safety: none; engine thread only.
#include <cstdint>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

namespace SB
{
class SceneNode;
}

class SWCToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t RADIUS_STEPS = 50;
    // Seconds the thumb rests before the wheel follows it.
    static constexpr float TOUCH_DELAY = 0.3f;

    explicit SWCToolScene(ToolchainTool* tool);
    ~SWCToolScene() override;

    // Touchpad: keeps the touching controller unless the hand's radius is locked. Not consumed.
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Base Configure, then the wheel: face 0 four steps with inertia, face 1 fifty steps at
    // pi / 4, no wrap-around, flipping to face 1.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // Base Initialise, then the model's "trackpad" and "arrow" nodes (either may be missing).
    void Initialise(bool right) override;
    // The dial and arrow from the wheel, then the base pose.
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    // Face 1's current step plus 1 (1 to 50).
    int32_t GetRadiusStep() const { return m_wheel.m_currentStep[1] + 1; }
    // Puts face 1 in the middle of step k - 1; the step follows at the wheel's next update.
    void SetRadiusStep(int32_t step);
    // The read-out text for a step, a project scale, a skeleton scale and a unit.
    static std::string ReadOutText(int32_t step, float projectScale, float skeletonScale, const std::string& unit);

    const TouchpadWheel& GetWheel() const { return m_wheel; }
    bool IsWheelStarted() const { return m_wheelStarted; }
    // The read-out drawn in the last frame; empty when none was.
    const std::string& GetReadOut() const { return m_readOut; }

private:
    bool RadiusLocked() const;
    void DrawReadOut();

    ExtendedTouchpadWheel m_wheel;
    float m_touchTime = 0.0f;
    SB::VR::IControllerPtr m_touchingController;
    bool m_wheelStarted = false;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    std::string m_readOut;
};
