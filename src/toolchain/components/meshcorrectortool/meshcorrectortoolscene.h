#pragma once
// MeshCorrectorToolScene is the mesh corrector's scene: the controller model of the default
// scene with a dial on the touchpad, and the size wheel whose step sets the radius of the cut
// marker the logic draws at the pointer tip.
//
// Size wheel: face 1 of a two-face wheel, 50 steps with wrap-around and no inertia, starting in
// the middle of step 25 (face 0: 4 steps with inertia; the wheel flips to face 1 after
// Configure). Cut marker radius (step + 1) x 0.0008. A touch of the pad turns the wheel only
// once it has lasted longer than 0.3 s (short touches are the radial menu's), and then
// cancels the tool's swipe for the rest of the touch; while the pad is clicked the wheel
// stands still.
//
// Neighbours: the Core's current project (nothing happens without one), the tool's swipe
// component (told to cancel its swipe). No input operation consumes its input.
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

class MeshCorrectorToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t SIZE_STEPS = 50;
    // The middle of step 25 of 50, in radians.
    static constexpr float SIZE_START = 3.2044247f;
    static constexpr float RADIUS_STEP = 0.0008f;

    explicit MeshCorrectorToolScene(ToolchainTool* tool);
    ~MeshCorrectorToolScene() override;

    // Button 3: the touch starts timing; its end releases the wheel. Never consumed.
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }
    // Base Initialise, then the model's "trackpad" and "arrow" nodes.
    void Initialise(bool right) override;
    // The dial turned by the wheel and flipped with its face, then the base pose.
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    // (step of face 1 + 1) x 0.0008.
    float GetCutMarkerRadius() const;
    ExtendedTouchpadWheel& GetWheel() { return m_wheel; }
    bool GetHoldHandled() const { return m_hold.handled; }

private:
    ExtendedTouchpadWheel m_wheel;
    WheelTouchHold m_hold;
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_trackpadNode = nullptr;
};
