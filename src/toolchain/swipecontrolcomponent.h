#pragma once
// SwipeControlComponent turns the thumb of a hand's tool into movement: snap turns, flight and
// teleport aims (see swipemode.h). It picks SwipeStickMode for thumbsticks (headset kind 1, or
// the mixed-reality controllers whose model name is "WindowsMR: 0x045E/0x066A/0/1" or ".../0/2")
// and SwipeTouchpadMode otherwise, choosing again only when the headset kind changes (no VR
// selector or no device counts as kind 3, a touchpad); the modes keep their state across
// switches. Nothing happens unless the headset draws the scene (display states 2 and 3).
//
// Tools that use the touchpad themselves (the radial menu, the menu action, the slab wheel)
// call CancelSwipe so that their touchpad use does not also count as a swipe.
//
// Thread safety: none; engine thread only.

#include <memory>

#include "toolchain/toolcomponent.h"

class SwipeMode;
class SwipeStickMode;
class SwipeTouchpadMode;

class SwipeControlComponent : public ToolComponent
{
public:
    // The kind stored before any choice.
    static constexpr int32_t NO_HEADSET_YET = 4;

    explicit SwipeControlComponent(ToolchainTool* tool);
    ~SwipeControlComponent() override;

    // Passed to the current mode; false without one.
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;

    // The current mode's CancelSwipe, if there is a mode.
    void CancelSwipe();

    int32_t GetHeadsetKind() const { return m_headsetKind; }
    SwipeMode* GetCurrentMode() const { return m_currentMode.get(); }
    SwipeStickMode* GetStickMode() const { return m_stickMode.get(); }
    SwipeTouchpadMode* GetTouchpadMode() const { return m_touchpadMode.get(); }

private:
    int32_t m_headsetKind = NO_HEADSET_YET;
    std::shared_ptr<SwipeMode> m_currentMode;
    std::shared_ptr<SwipeStickMode> m_stickMode;
    std::shared_ptr<SwipeTouchpadMode> m_touchpadMode;
};
