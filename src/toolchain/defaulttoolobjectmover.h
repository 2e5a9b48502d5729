#pragma once
// DefaultToolObjectMover lets a hand grab the interactive objects of the Core's ObjectScene
// with the trigger. While the pointer tip is on an enabled object the controller's body is
// highlighted and the object is told (hover callbacks, a pulse when it wants one); a grabbed
// object keeps, relative to the controller, the placement it had when grabbed (only an object
// that follows grabs is moved; every object gets the grab callbacks). When both hands hold an
// object that allows two-hand grabs, the right hand's component moves, turns and scales it
// with the two hands together: the hands' midpoint carries the midpoint they grabbed, the
// object turns by the rotation that carries the direction between the hands at the start onto
// the direction now, and it scales by the ratio of the hands' distances. Releasing one hand
// re-bases the other, which carries on alone without a jump.
//
// Degenerate two-hand grabs: hands that started at the same place give no scale ratio, and
// hands at the same place give no direction; the object then keeps the last valid scale and
// turn of the grab (1 and none at its start), so its transformation always stays finite.
//
// Every frame it also hands the controller's scene position (and turn) to the podium and the
// image arc, which drag with them. The wrist hand's trigger on empty space hides the flip menu
// until its release. While the tutorial's step has "NoObjectMover" nothing is hovered or
// grabbed; "MenuMoveStep" is reported at each grab and release.
//
// Neighbours: the Core's object scene, world transform, podium, image arc and flip menu; the
// tool's DefaultToolScene (highlight) and DefaultToolDevices (the other controller); through
// the toolchain the other hand's active tool's mover. An absent one leaves its step out.
//
// Thread safety: none; engine thread only. The two hands' components read and write each
// other's fields.

#include <memory>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

class InteractiveObject;
class DefaultToolScene;

class DefaultToolObjectMover : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    ~DefaultToolObjectMover() override;

    // Trigger on the hovered object: grabs it (consumed); on empty space with the wrist
    // hand: hides the flip menu.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger: releases a grabbed object (consumed); shows the flip menu again.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Hover, the hands for the podium and image arc, and the grabbed object's placement.
    void Update(float dt) override;
    // False: the component works on every drawn tool.
    bool IsInactive() override;

    bool IsGrabbing() const { return m_grabbing; }
    // The object under the pointer tip (kept while grabbing), or null.
    std::shared_ptr<InteractiveObject> GetHoveredObject() const { return m_hovered.lock(); }
    // The placement computed for the grabbed object in the last update.
    const glm::mat4& GetTarget() const { return m_target; }

private:
    void UpdateHover(const SB::VR::IControllerPtr& controller, DefaultToolScene* scene);
    void UpdateHands(const SB::VR::IControllerPtr& controller);
    void TwoHandTarget(const SB::VR::IControllerPtr& other, DefaultToolObjectMover& otherMover);
    // The pointer tips of the own and the other controller (the own one twice without it).
    void GetPointerTips(glm::vec3& own, glm::vec3& other) const;
    void SetControllerStart(DefaultToolObjectMover& component, const SB::VR::IControllerPtr& controller) const;
    SB::VR::IControllerPtr OtherController() const;
    // The mover of the other controller's active tool, or null.
    DefaultToolObjectMover* OtherMover(const SB::VR::IControllerPtr& other) const;
    bool TutorialStopsMover() const;
    bool IsWristHand(const SB::VR::IControllerPtr& controller) const;

    glm::vec3 m_twoHandVector{0.0f};
    glm::vec3 m_twoHandMidpoint{0.0f};
    bool m_grabbing = false;
    std::weak_ptr<InteractiveObject> m_hovered;
    std::weak_ptr<InteractiveObject> m_lastReleased;
    glm::mat4 m_objectStart{1.0f};
    glm::mat4 m_target{1.0f};
    glm::mat4 m_controllerStart{1.0f};
    // The last valid scale and turn of the two-hand grab (kept by the right hand's component).
    float m_twoHandScale = 1.0f;
    glm::quat m_twoHandTurn{1.0f, 0.0f, 0.0f, 0.0f};
};
