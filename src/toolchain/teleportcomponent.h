#pragma once
// TeleportComponent aims and makes a teleport for a hand's tool: while aiming it casts a ray
// of marching dashes from the controller's pointer, finds where it meets the floor (z = 0),
// snaps the target to a chair within 0.4 in table mode, checks the target against the room's
// walking area (x and y only) and draws the ray, a cross at the target and the walking area;
// the aim released after more than 100 ms makes the jump 100 ms later: the world transform
// moves so that the head stands over the target (1.2 above a chair's position; at the target's
// height on the Oculus display state; else the world's height is kept). A release within
// 100 ms, a cancel, or an invalid target makes no jump. It has no input of its own: the swipe
// modes call Press, Unpress and Cancel.
//
// Neither Press nor Unpress acts in "demoMode" or in mirror mode (Unpress then only clears the
// aim). Ray colours: outside the walking area (100, 10, 10); on a chair the colour variable
// "GreenTeleport" ("Accent" with "useColorBlindMode"); else "Accent"; a ray pointing up fades
// towards (0, 50, 0), wholly at 20 degrees from +z and below.
//
// Time: the held time counts only while aiming or while a jump is due, and stops at the
// largest count instead of wrapping around.
//
// Neighbours: the Core's world transform, geometry renderer, room, VR selector, shared world
// state and projects; without a controller or a geometry renderer the ray, the cross and the
// area are skipped; without a room there is no chair snapping and no walking-area limit.
// Tutorial: "TeleportPress" and "TeleportUnpress" are reported while it runs.
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

class GeometryRenderer;

// The ray of a teleport aim: a straight line of marching dashes (0.18 long, 0.18 gaps) that
// stops where it meets the floor. One process-wide phase moves the dashes of every ray.
class TeleportRay
{
public:
    // Stores the start and the direction made unit length.
    void SetRay(const glm::vec3& start, const glm::vec3& direction);
    void SetColor(const glm::ivec3& colour) { m_colour = colour; }
    // Moves point by velocity x duration / steps, steps times; crossing z = 0 downwards sets
    // the target to the crossing.
    void Advance(glm::vec3& point, const glm::vec3& velocity, float duration, int steps);
    // Draws the dashes; the target becomes (-1000, -1000, -1000) for a ray that starts on or
    // below the floor or points upward, else it keeps the last crossing found.
    void Draw(GeometryRenderer& renderer, float dt);

    const glm::vec3& GetStart() const { return m_start; }
    const glm::vec3& GetDirection() const { return m_direction; }
    const glm::ivec3& GetColor() const { return m_colour; }
    const glm::vec3& GetTarget() const { return m_target; }

    // The target of a ray that cannot reach the floor.
    static constexpr float NO_TARGET = -1000.0f;

private:
    glm::vec3 m_start{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::ivec3 m_colour{0};
    glm::vec3 m_target{0.0f};
};

class TeleportComponent : public ToolComponent
{
public:
    // A hold of this many milliseconds or less is no aim; the jump follows this long after.
    static constexpr int32_t HOLD_MS = 100;
    // Chairs closer than this to the target take it.
    static constexpr float CHAIR_SNAP = 0.4f;
    // The head stands this high above a chair's position after a jump onto it.
    static constexpr float CHAIR_HEAD_HEIGHT = 1.2f;
    static constexpr float OUTSIDE_RED = 100.0f;

    using ToolComponent::ToolComponent;
    ~TeleportComponent() override;

    // Idle: no aim, no chair, nothing held. Reads nothing.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override;

    void Press();
    void Unpress();
    void Cancel();

    bool IsAiming() const { return m_aiming; }
    bool IsTargetValid() const { return m_targetValid; }
    bool IsJumpPending() const { return m_jumpPending; }
    bool IsOnChair() const { return m_onChair; }
    int32_t GetHeldTime() const { return m_heldTime; }
    const glm::vec3& GetTarget() const { return m_target; }
    const TeleportRay& GetRay() const { return m_ray; }

private:
    bool Blocked() const;
    void Jump();
    void Aim(float dt);

    glm::vec3 m_target{0.0f};
    glm::mat4 m_chairTransform{1.0f};
    TeleportRay m_ray;
    bool m_aiming = false;
    bool m_targetValid = false;
    bool m_jumpPending = false;
    bool m_onChair = false;
    int32_t m_heldTime = 0;
    glm::vec3 m_lastPulsedTarget{0.0f};
};
