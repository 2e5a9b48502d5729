/*
 * Keeps a list of short-lived confetti emitters and redraws their points every frame. Update first
 * adds emitters for the source controller, then those asked for by the shared world state, and
 * finally ages and draws the whole list, dropping finished ones. Emit is the single way into the
 * list and draws a new emitter once at age 0. An emitter stores no moving positions: its points
 * are recomputed from origin, direction, offsets and age, so Init must run before its first
 * Update.
 */
#include "vrwidgets/confettimanager.h"

#include <array>
#include <cmath>
#include <random>

#include <glm/mat4x4.hpp>

#include "core/core.h"
#include "foundation/swcmanager/componentcolors.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;

constexpr float FLOOR = -0.5f;
// Age is counted in units of ten seconds: 5 s of frames give an age of 0.5.
constexpr float AGE_RATE = 0.1f;
constexpr int STEPS = 5;
constexpr int LAST_PIECE = ConfettiParticle::PIECES - 1;

// Pseudo-random integers 0..32767 (engine thread only).
int NextRandom()
{
    static std::minstd_rand generator(12345u);
    static std::uniform_int_distribution<int> range(0, 32767);
    return range(generator);
}

// The pieces' colours, the component palette's first 20 entries as bytes, looked up once.
const std::array<glm::ivec3, ConfettiParticle::PIECES>& PieceColours()
{
    static const std::array<glm::ivec3, ConfettiParticle::PIECES> colours = [] {
        std::array<glm::ivec3, ConfettiParticle::PIECES> table{};
        for (int j = 0; j < ConfettiParticle::PIECES; ++j)
            table[size_t(j)] = glm::ivec3(GetComponentColor(j)); // truncated
        return table;
    }();
    return colours;
}

} // namespace

void ConfettiParticle::Init(const glm::vec3& origin, const glm::vec3& direction)
{
    m_origin = origin;
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // A pose never shared (all zero) has no direction: such a stream shoots straight up
    // rather than drawing NaN points.
    m_direction = length > 0.0f && std::isfinite(length) ? direction * (1.0f / length) : glm::vec3(0.0f, 0.0f, 1.0f);
    m_offsets.assign(PIECES, glm::vec3(0.0f));
    for (glm::vec3& offset : m_offsets)
        for (int c = 0; c < 3; ++c)
            offset[c] = float(NextRandom()) * 1.5259255e-05f - 0.25f;
    // The last piece gets the largest possible upward offset. All pieces share speed and gravity,
    // so none is higher than this one, and Update can end the emitter on its height alone.
    m_offsets[LAST_PIECE].z = 0.25f;
    m_age = 0.0f;
}

// Recomputes each path from the origin in STEPS equal steps. For a burst from z = 0 at age 0.5,
// speed is 11, step 0.1 and gravity -4.9 per step; the last piece starts at 1.25 * 11 = 13.75 and
// reaches z = -0.475, just above the floor.
bool ConfettiParticle::Update(GeometryRenderer* renderer, float seconds)
{
    m_age += seconds * AGE_RATE;
    const float speed = std::pow(100.0f, 1.0f - 2.0f * m_age) + 10.0f;
    // 0.2 is 1 / STEPS, so the steps together span the whole age; the two must change together.
    const float step = 0.2f * m_age;
    const float gravity = -49.0f * step;
    float lastZ = 0.0f;
    for (int j = 0; j < PIECES; ++j)
    {
        glm::vec3 velocity = (m_offsets[size_t(j)] + m_direction) * speed;
        glm::vec3 position = m_origin;
        for (int s = 0; s < STEPS; ++s)
        {
            velocity.z += gravity;
            position += velocity * step;
        }
        if (position.z > FLOOR && renderer != nullptr)
        {
            const glm::ivec3& colour = PieceColours()[size_t(j)];
            renderer->AddVertex(position, 0.005f, colour.r, colour.g, colour.b, 255);
        }
        lastZ = position.z;
    }
    if (renderer != nullptr)
        renderer->EndPoints();
    return lastZ <= FLOOR;
}

ConfettiManager::ConfettiManager(Core* core) : m_core(core)
{
}

ConfettiManager::~ConfettiManager() = default;

GeometryRenderer* ConfettiManager::Renderer() const
{
    return m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
}

bool ConfettiManager::GetIsStreaming(int slot, bool secondHand) const
{
    if (slot < 0 || slot >= USER_SLOTS)
        return false;
    return secondHand ? m_secondHandActive[slot] : m_firstHandActive[slot];
}

void ConfettiManager::Emit(const glm::vec3& origin, const glm::vec3& direction)
{
    ConfettiParticle emitter;
    emitter.Init(origin, direction);
    emitter.Update(Renderer(), 0.0f);
    m_emitters.push_back(std::move(emitter));
}

// Of the 49 grid points the 24 on the border are used, each with two emitters whose random offsets
// differ, which makes 48.
void ConfettiManager::Spawn()
{
    for (int i = 0; i <= 6; ++i)
        for (int j = 0; j <= 6; ++j)
        {
            if (i != 0 && i != 6 && j != 0 && j != 6)
                continue;
            // The y step is 0.67, not 2/3: the grid reaches 2.02.
            const glm::vec3 origin(float(i) * 0.6666667f - 2.0f, float(j) * 0.67f - 2.0f, 0.0f);
            for (int twice = 0; twice < 2; ++twice)
                Emit(origin, glm::vec3(0.0f, 0.0f, 1.0f));
        }
}

void ConfettiManager::ReadSharedTriggers()
{
    const StateSync::WorldState* state = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (state == nullptr)
        return;
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool playing = narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING;
    // Hand streams also stop at this gate: an active stream adds an emitter only in calls that get
    // past it.
    if (!state->GetChanged() && !playing)
        return;
    const double party = state->GetBlockValue<double>(Block::PARTY_MODE);
    // Zero is not remembered, so going from 10 to 0 and back to 10 gives no second burst, while 10
    // to 12 does.
    if (party != m_lastPartyTime && party != 0.0)
    {
        m_lastPartyTime = party;
        Spawn();
    }
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    for (int i = 0; i < USER_SLOTS; ++i)
    {
        // Records are 16 bytes apart, with the time at byte 0 and the hand at byte 8; slot 3
        // starts at byte 48.
        const uint32_t record = Block::CONFETTI + 16u * uint32_t(i);
        const double time = state->GetBlockValue<double>(record);
        const bool secondHand = state->GetBlockValue<uint8_t>(record + 8) != 0;
        // Only the flag of the hand named in the record changes; the other hand's flag stays as it
        // was.
        if (time != m_lastUserTimes[i])
        {
            (secondHand ? m_secondHandActive : m_firstHandActive)[i] = time != 0.0;
            m_lastUserTimes[i] = time;
        }
        // Comes after the flags are updated, so GetIsStreaming also reports the local user's slot.
        if (connected && i == client->GetUserId())
            continue;
        uint32_t poseOffset = 0;
        // The second hand takes precedence when both flags are set.
        if (m_secondHandActive[i])
            poseOffset = Block::SECOND_HAND_TRANSFORMS;
        else if (m_firstHandActive[i])
            poseOffset = Block::FIRST_HAND_TRANSFORMS;
        else
            continue;
        const glm::mat4 pose = state->GetBlockValue<glm::mat4>(poseOffset + 64u * uint32_t(i));
        Emit(glm::vec3(pose[3]), -glm::vec3(pose[2]));
    }
}

void ConfettiManager::Update(float seconds)
{
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    if (m_source != nullptr && world != nullptr)
    {
        const glm::mat4 pose = world->TransformMatrix(m_source->GetPose());
        Emit(world->TransformPoint(m_source->GetPosition()), -glm::vec3(pose[2]));
    }
    ReadSharedTriggers();
    GeometryRenderer* renderer = Renderer();
    // Emitters are appended only before this loop, so the list does not grow while it is walked.
    // After an erase the next emitter moves into slot i, so i must not advance or that one would
    // miss a frame.
    for (size_t i = 0; i < m_emitters.size();)
    {
        if (m_emitters[i].Update(renderer, seconds))
            m_emitters.erase(m_emitters.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
}
