#pragma once
// KeyFrameToolScene is the key-frame tool's scene: the controller model, touchpad scrubbing
// and the small display on the controller. A circle on the touchpad turns a wheel of 12 steps
// per turn (wrapping around, no inertia; the wheel ticks the controller once per step); every
// step moves the key-frame manager's time by 100 ms (a full clockwise circle, as the wheel
// counts steps down, +1200 ms; counter-clockwise -1200 ms), applying the tracks at once, or,
// while the logic's moving-key-frame flag is set, carries the key frame under the cursor with
// it. The display (150 x 75 pixels, its own frame buffer, drawn on the controller model's
// "display" node when the model has one) shows the time in seconds and the number of the key
// frame under the cursor (" #n ", 1-based in time order) or "None" (a ControllerScreen).
//
// Touch events of every button are consumed by the scene.
//
// Neighbours: the Core's KeyFrameManager (absent: nothing moves; the display reads 0.0 and
// "None"), the sibling KeyFrameToolLogic (the moving flag) and KeyFrameToolMenuHandler
// (refreshed after each change of time).
//
// Thread safety: none; engine thread with the OpenGL context current.

#include <memory>
#include <string>

#include "toolchain/components/controllerscreen.h"
#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

namespace SB
{
class FBO;
class SceneNode;
} // namespace SB
class KeyFrameManager;

class KeyFrameToolScene : public DefaultToolScene
{
public:
    static constexpr int DISPLAY_WIDTH = 150;
    static constexpr int DISPLAY_HEIGHT = 75;
    static constexpr int WHEEL_STEPS = 12;
    static constexpr int32_t STEP_MILLISECONDS = 100;

    explicit KeyFrameToolScene(ToolchainTool* tool);
    ~KeyFrameToolScene() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    void Initialise(bool right) override;
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    // The display's text for the manager's present time (markup included).
    std::string DisplayText() const;
    // The frame line's label: " #n " or "None".
    static std::string FrameLabel(const KeyFrameManager& manager);
    // The display's frame buffer (null before Configure).
    SB::FBO* GetDisplayBuffer() const { return m_screen.GetFramebuffer(); }
    const TouchpadWheel& GetWheel() const { return m_wheel; }
    SB::SceneNode* GetDisplayNode() const { return m_screen.GetDisplayNode(); }

private:
    KeyFrameManager* Manager() const;
    void RenderDisplay();

    ControllerScreen m_screen;
    TouchpadWheel m_wheel;
    int32_t m_previousStep = 0;
    int32_t m_stepBefore = 0;
};
