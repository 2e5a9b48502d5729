#pragma once
// ConfettiManager draws confetti (Core::GetConfettiManager): short-lived emitters of 20
// coloured points thrown from an origin along a direction and falling under gravity (the
// scene's z is up). Confetti starts four ways:
//   - Spawn: a burst over the room, 48 emitters on the border of a 7 x 7 grid shooting up;
//     also run by every participant when the shared party value changes to a new non-zero one;
//   - a source controller (SetSource): one emitter per frame from its position along minus its
//     pose's z axis;
//   - each user's shared confetti record (time, hand): a time other than 0 streams from that
//     user's first or second hand, 0 stops it; the local user's own slot is skipped while
//     connected (its stream comes from the source);
//   - the same records while a narration plays.
// Shared values are examined only in frames in which the world state changed or a narration
// plays. An emitter keeps only its origin, direction, 20 offsets and age and recomputes its
// points every frame; it ends when its last piece falls to z <= -0.5 (about 5 s for a burst).
// Points go to the Core's geometry renderer each frame.
//
// Thread safety: none; engine thread.

#include <memory>
#include <vector>

#include <glm/vec3.hpp>

class Core;
class GeometryRenderer;

namespace SB::VR
{
class IController;
}

class ConfettiParticle
{
public:
    static constexpr int PIECES = 20;

    // Normalises the direction, draws the 20 offsets and starts at age 0.
    void Init(const glm::vec3& origin, const glm::vec3& direction);
    // Ages by 0.1 x seconds and adds the visible pieces as points to renderer (may be null).
    // Returns true when the last piece has fallen to z <= -0.5.
    bool Update(GeometryRenderer* renderer, float seconds);

    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f, 0.0f, 1.0f};
    std::vector<glm::vec3> m_offsets;
    float m_age = 0.0f;
};

class ConfettiManager
{
public:
    static constexpr int USER_SLOTS = 32;

    // core is not owned; may be null (no renderer, no shared state).
    explicit ConfettiManager(Core* core);
    ~ConfettiManager();
    ConfettiManager(const ConfettiManager&) = delete;
    ConfettiManager& operator=(const ConfettiManager&) = delete;

    // The burst over the whole room.
    void Spawn();
    // Once per frame with the frame time.
    void Update(float seconds);
    std::shared_ptr<SB::VR::IController> GetSource() const { return m_source; }
    // An empty pointer clears the source.
    void SetSource(std::shared_ptr<SB::VR::IController> source) { m_source = std::move(source); }

    const std::vector<ConfettiParticle>& GetEmitters() const { return m_emitters; }
    // Whether the slot streams from its first or second hand.
    bool GetIsStreaming(int slot, bool secondHand) const;

private:
    void Emit(const glm::vec3& origin, const glm::vec3& direction);
    void ReadSharedTriggers();
    GeometryRenderer* Renderer() const;

    std::vector<ConfettiParticle> m_emitters;
    Core* m_core;
    double m_lastUserTimes[USER_SLOTS] = {};
    double m_lastPartyTime = 0.0;
    std::shared_ptr<SB::VR::IController> m_source;
    bool m_firstHandActive[USER_SLOTS] = {};
    bool m_secondHandActive[USER_SLOTS] = {};
};
