#pragma once
// RoiToolScene is the scene of the region-of-interest tool: the controller model of the
// default scene with a read-out on its "display" node (ControllerScreen) that shows, while the
// region is locked and masks are shown, a swatch of the current mask's colour, "Mask #" and
// its number, and the mask's counted volume in the project's unit cubed; and a touchpad wheel
// (16 steps, no wrap-around) that sets the brush size of the tool's RoiToolLogic while the
// mask edit mode is Paint: size = |step - 16|, so the last step (where the wheel starts) is
// size 1 and step 0 size 16.
//
// The read-out is redrawn on request (RequestReadoutRedraw, from the logic and the ROI menu,
// optionally passed to the other hand's ROI scene), every frame while the region is not
// locked, and once when the project goes (an empty screen).
//
// Neighbours: the Core's current project (ROIManager, OctreeDriver), the tool's RoiToolLogic,
// its DefaultToolDevices (to find the other hand) and its swipe component (a turn of the wheel
// is no swipe).
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/components/controllerscreen.h"
#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

class RoiToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t WHEEL_STEPS = 16;

    explicit RoiToolScene(ToolchainTool* tool);
    ~RoiToolScene() override;

    // Touchpad touched while the current project's region is locked: the wheel follows the
    // thumb (consumed). Otherwise not consumed.
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Touchpad: the wheel lets go (consumed).
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Base Configure, the wheel (at its last step) and the screen.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // Base Initialise, then the model's "display" node.
    void Initialise(bool right) override;
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;

    // Redraw the read-out in the next update, with (showMask) or without the mask line; with
    // propagate, also the other hand's ROI scene (if that hand's active tool is an ROI tool).
    void RequestReadoutRedraw(bool showMask, bool propagate);
    // The brush size the wheel stands at (1 to 16).
    int32_t GetBrushSize() const;

    const ControllerScreen& GetScreen() const { return m_screen; }
    const TouchpadWheel& GetWheel() const { return m_wheel; }

private:
    void DrawReadout();

    TouchpadWheel m_wheel;
    ControllerScreen m_screen;
    bool m_readoutDirty = true;
    bool m_showMaskLine = false;
};
