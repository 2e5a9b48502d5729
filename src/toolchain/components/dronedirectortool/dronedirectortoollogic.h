#pragma once
// DroneDirectorToolLogic places the studio camera (the Core's DroneCamera) at the end of a
// "selfie stick" that grows from the controller: while the trigger is held the stick is drawn
// (and shared with the room as user geometry) and the camera follows its tip, 0.05 further
// along the scene's z; the release fixes the camera there and shares its transform. A press
// while the hand's radial-menu view is hidden also asks the camera to switch itself on. The
// radial menu switches the camera on and off (right), swaps its focus between the data and
// the user (left), and extends (up) or shortens (down) the stick by 0.5 per second while the
// section is current, with a 2 ms tick about every 0.125 s; beyond 10 or below 0.1 the stick
// stays and the controller pulses every frame.
//
// During a key-frame video capture the tool does nothing (the camera must not move into the
// recording); while a menu is open and the controller points at the virtual display it does
// nothing either.
//
// Neighbours through the Core, all optional: the DroneCamera (absent: nothing is placed),
// KeyFrameManager, MenuStateMachine, VirtualDisplay, VRWorldTransform, GeometryRenderer,
// UserGeometrySync, MultiplayerClient; the sibling RadialMenuComponent.
//
// Thread safety: none; engine thread only.

#include <memory>

#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class DroneDirectorToolLogic : public ToolComponent
{
public:
    static constexpr float STICK_OFFSET = 0.07f;
    static constexpr float STICK_SPEED = 0.5f;
    static constexpr float MIN_LENGTH = 0.1f;
    static constexpr float MAX_LENGTH = 10.0f;
    static constexpr float TICK_SECONDS = 0.125f;

    explicit DroneDirectorToolLogic(ToolchainTool* tool);
    ~DroneDirectorToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Ignores the element; loads the six icons and fills the radial menu.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return true; }
    bool IsUnavailable() override { return false; }

    // The radial sections' actions.
    void ToggleCamera();
    void ToggleFocus();
    void SetExtending() { m_extending = true; }
    void SetShortening() { m_shortening = true; }
    void StopStick();

    // The stick's tip in the scene for a controller (null: the origin).
    glm::vec3 StickTip(const SB::VR::IControllerPtr& controller) const;
    float GetStickLength() const { return m_stickLength; }
    bool IsTriggerHeld() const { return m_triggerHeld; }

private:
    bool RadialViewVisible(const SB::VR::IControllerPtr& controller) const;
    void PlaceCamera(const SB::VR::IControllerPtr& controller);

    float m_stickLength = 1.0f;
    float m_tickTimer = 0.0f;
    bool m_triggerHeld = false;
    bool m_extending = false;
    bool m_shortening = false;
    std::shared_ptr<SB::Texture> m_cameraOn;
    std::shared_ptr<SB::Texture> m_cameraOff;
    std::shared_ptr<SB::Texture> m_focusUser;
    std::shared_ptr<SB::Texture> m_focusData;
    std::shared_ptr<SB::Texture> m_stickUp;
    std::shared_ptr<SB::Texture> m_stickDown;
};
