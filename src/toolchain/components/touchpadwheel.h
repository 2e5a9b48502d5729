#pragma once
// TouchpadWheel turns thumb circles on a controller touchpad into discrete steps: the change of
// the finger's angle turns a position measured in radians, which maps onto N equal steps of
// 2 pi / N each. The wheel can keep turning by inertia, wraps around after N steps or stops at
// the ends, glides (2 rad/s) to the middle of its step while the thumb is lifted, and gives one
// haptic pulse (0.5 ms on axis 0) for every change of a reported step.
//
// Faces. The wheel has two faces, each with its own position, velocity, step count, reported
// step and inertia flag. The finger turns the active face (m_activeIndex); every face whose
// step count is above 0 is mapped onto its steps in each update. An owner that needs one
// channel sets only face 0's step count and leaves m_targetIndex at 0: face 1 then stays idle
// and the flip angle stays 0. Setting m_targetIndex to 1 flips to face 1 with an animation of
// 0.1 rad per update (m_flipAngle goes from 0 to pi); the finger changes face when the angle
// crosses pi / 2 (the sixteenth update). An odd target flips towards pi, any other (also a
// negative one) back towards 0; a face index is read the same way (odd is face 1).
//
// Owner's part: configure the step counts, inertia and wrap once; on a touch of the touchpad
// call BeginTouch (or set m_touching and m_lastDirection the same way), on the untouch
// EndTouch; call Update once per frame with the tool's controller and read m_currentStep.
//
// Robustness: a frame time that is zero, negative or not a number keeps the velocity and moves
// nothing by inertia or glide; the finger's angle is computed from a sine clamped to -1..1; a
// position that is no longer finite is put back to the middle of the face's last reported step
// (velocity 0), so a reported step is never taken from a non-finite number. Without a
// controller the wheel still glides and flips but reports no step change and gives no pulse.
//
// Thread safety: a plain value; engine thread only.
#include <cstdint>

#include <glm/vec2.hpp>

#include "sbframework/sbvr/controller.h"

class TouchpadWheel
{
public:
    static constexpr int FACE_COUNT = 2;
    // 2 pi as the float the step arithmetic uses.
    static constexpr float TWO_PI = 6.2831855f;
    // A finger farther than this from the pad's centre turns the wheel.
    static constexpr float TURN_RADIUS = 0.3f;
    // A finger between this and TURN_RADIUS only brakes the active face.
    static constexpr float BRAKE_RADIUS = 0.01f;
    // Haptic pulse per step change (milliseconds on axis 0).
    static constexpr float STEP_PULSE = 0.5f;

    // Starts a touch: m_touching set, m_lastDirection = the touchpad position (first axis),
    // divided by its length when that exceeds 0.001, else stored as read. A null controller
    // or one without axes gives (0, 0).
    void BeginTouch(const SB::VR::IControllerPtr& controller);
    // Ends a touch (m_touching cleared).
    void EndTouch() { m_touching = false; }
    // One frame: dt in seconds; controller may be null (see the header comment).
    void Update(SB::VR::IControllerPtr controller, float dt);

    // The step last reported for a face (0 for a face outside 0..1).
    int32_t GetStep(int face = 0) const;
    // The face the finger turns (0 or 1): odd indexes are face 1.
    int ActiveFace() const { return FaceOf(m_activeIndex); }
    // Face 0 and face 1 of an index: odd is 1, anything else 0.
    static int FaceOf(int32_t index) { return index % 2 == 1 ? 1 : 0; }

    // --- Per face -----------------------------------------------------------------------
    // Accumulated angle (radians) and angular velocity (radians per second).
    float m_position[FACE_COUNT] = {0.0f, 0.0f};
    float m_velocity[FACE_COUNT] = {0.0f, 0.0f};
    // Number of steps N; a face with N <= 0 is not mapped onto steps.
    int32_t m_stepCount[FACE_COUNT] = {0, 0};
    // The step last reported.
    int32_t m_currentStep[FACE_COUNT] = {0, 0};
    // The face keeps turning by its velocity while the finger does not move it.
    bool m_inertia[FACE_COUNT] = {false, false};

    // --- Shared -------------------------------------------------------------------------
    // Positions wrap around after N steps; otherwise they are clamped to 0..N-1 steps.
    bool m_wrapAround = false;
    // The finger turned the wheel in the last update, by m_delta radians (counter-clockwise
    // positive).
    bool m_moved = false;
    float m_delta = 0.0f;
    // Written by the owner (BeginTouch, EndTouch).
    bool m_touching = false;
    glm::vec2 m_lastDirection{0.0f};
    int32_t m_activeIndex = 0;
    int32_t m_targetIndex = 0;
    // 0 to pi.
    float m_flipAngle = 0.0f;

private:
    // Maps face f onto its steps, glides and reports (steps 5 to 7 of an update).
    void MapFace(int face, const SB::VR::IControllerPtr& controller, float dt);
};

// The two-channel wheel of the tool scenes (the decorator's thickness, the proofreading and
// mesh tools) is the same class: channel c is face c, its step index m_currentStep[c], the
// channel the finger turns m_activeIndex and the channel to switch to m_targetIndex.
using ExtendedTouchpadWheel = TouchpadWheel;

namespace SB
{
class SceneNode;
}

// Poses the controller model's dial and arrow from a two-face wheel: the "trackpad" node turns
// by the active face's position about z (negated on face 1) after the flip about x, the "arrow"
// node only flips. Either node may be null.
void PoseWheelNodes(const TouchpadWheel& wheel, SB::SceneNode* trackpad, SB::SceneNode* arrow);
