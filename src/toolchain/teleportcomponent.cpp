/*
 * Turns a held and released aim into a move of the world transform. Press starts the aim, and
 * while it lasts each Update runs Aim, which casts the ray, takes the floor point that TeleportRay
 * finds while drawing its dashes, and decides whether that target may be jumped to. Unpress only
 * marks a jump as due; a later Update makes it with the target and validity that the last Aim left
 * behind. The held time serves twice, first for the length of the hold and then for the wait
 * before the jump.
 */
#include "toolchain/teleportcomponent.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/toolchaintool.h"
#include "tutorial/tutorial.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"

namespace
{

// One phase for the dashes of every ray of the process.
float s_rayPhase = 0.0f;

constexpr float RAY_SPEED = 6.0f;
constexpr float DASH_TIME = 0.03f;
constexpr int ADVANCE_STEPS = 5;
// Each pass covers a dash and a gap, 0.36 together, so 50 passes search about 18 units of the ray
// for the floor.
constexpr int MAX_DASHES = 50;
constexpr float RAY_WIDTH = 0.005f;

bool MirrorMode(Core* core)
{
    const StateSync::WorldState* state = core != nullptr ? core->GetWorldState() : nullptr;
    return state != nullptr && state->GetIsMirrorModeEnabled();
}

} // namespace

void TeleportRay::SetRay(const glm::vec3& start, const glm::vec3& direction)
{
    m_start = start;
    // A zero direction stays zero, where dividing by its length would put NaN into every later
    // point.
    const float length = glm::length(direction);
    m_direction = length > 0.0f ? direction / length : glm::vec3(0.0f);
}

void TeleportRay::Advance(glm::vec3& point, const glm::vec3& velocity, float duration, int steps)
{
    const glm::vec3 before = point;
    for (int step = 0; step < steps; ++step)
        point += velocity * duration / float(steps);
    // The crossing lies where the height reaches zero: from z = 0.06 to z = -0.12 that is 0.06 /
    // 0.18, a third of the way. Ending exactly on the floor counts, and a segment that starts
    // there is not counted again.
    if (before.z > 0.0f && point.z <= 0.0f)
        m_target = before + (point - before) * (before.z / (before.z - point.z));
}

void TeleportRay::Draw(GeometryRenderer& renderer, float dt)
{
    const glm::vec3 velocity = RAY_SPEED * m_direction;
    glm::vec3 point = m_start;
    // The first full dash starts 6 x phase along the ray. At phase 0.02 that is 0.12, with nothing
    // before it; at 0.04 a partial dash of 0.06 leaves the hand, a gap of 0.18 follows and full
    // dashes start at 0.24.
    s_rayPhase += 0.1f * dt;
    if (s_rayPhase > 2.0f * DASH_TIME)
    {
        s_rayPhase = 0.0f;
        Advance(point, velocity, 0.0f, ADVANCE_STEPS);
    }
    else if (s_rayPhase > DASH_TIME)
    {
        renderer.AddVertex(point, RAY_WIDTH, m_colour.r, m_colour.g, m_colour.b);
        Advance(point, velocity, s_rayPhase - DASH_TIME, ADVANCE_STEPS);
        renderer.AddVertex(point, RAY_WIDTH, m_colour.r, m_colour.g, m_colour.b);
        renderer.EndLines();
        Advance(point, velocity, DASH_TIME, ADVANCE_STEPS);
    }
    else
        Advance(point, velocity, s_rayPhase, ADVANCE_STEPS);
    for (int dash = 0; dash < MAX_DASHES; ++dash)
    {
        const glm::vec3 a = point;
        Advance(point, velocity, DASH_TIME, ADVANCE_STEPS);
        const glm::vec3 b = point;
        // A dash that would end below the floor is not drawn, yet Advance has already stored its
        // crossing. If the floor was met in a gap, the next dash lies wholly below it and ends the
        // loop here.
        if (b.z < 0.0f)
            break;
        Advance(point, velocity, DASH_TIME, ADVANCE_STEPS);
        renderer.AddVertex(a, RAY_WIDTH, m_colour.r, m_colour.g, m_colour.b, 255);
        renderer.AddVertex(b, RAY_WIDTH, m_colour.r, m_colour.g, m_colour.b, 255);
        renderer.EndLines();
    }
    // Comes after the loop to have the last word: an upward ray crosses nothing, and the point of
    // an earlier frame would otherwise stay as its target.
    if (m_start.z <= 0.0f || m_direction.z > 0.0f)
        m_target = glm::vec3(NO_TARGET);
}

TeleportComponent::~TeleportComponent() = default;

void TeleportComponent::Configure(const pugi::xml_node&)
{
    m_aiming = false;
    m_onChair = false;
    m_heldTime = 0;
}

bool TeleportComponent::IsInactive()
{
    return false;
}

bool TeleportComponent::Blocked() const
{
    return ConfigManager::GetBoolVariable("demoMode") || MirrorMode(m_tool != nullptr ? m_tool->GetCore() : nullptr);
}

void TeleportComponent::Press()
{
    if (Blocked())
        return;
    // Pressing again during the wait withdraws the due jump. The aim is still on then, so it goes
    // on without a reset or a second tutorial event.
    m_jumpPending = false;
    if (m_aiming)
        return;
    m_aiming = true;
    m_targetValid = false;
    // Far enough from the floor that the first Aim sees a move of more than 0.3 and pulses.
    m_lastPulsedTarget = glm::vec3(-100.0f);
    m_heldTime = 0;
    Tutorial& tutorial = Tutorial::GetInstance();
    if (tutorial.IsRunning())
        tutorial.ReportEvent("TeleportPress");
}

void TeleportComponent::Unpress()
{
    if (Blocked())
    {
        // A jump still due is lost as well, since Update jumps only while m_aiming is set.
        m_aiming = false;
        m_targetValid = false;
        m_onChair = false;
        return;
    }
    const int32_t held = m_heldTime;
    // From here the count measures the wait. With 20 ms frames the fifth Update reaches 100, which
    // is not yet enough, and the sixth jumps. A second release during the wait reads 100 or less
    // and drops the jump.
    m_heldTime = 0;
    if (held > HOLD_MS)
        m_jumpPending = true;
    else
    {
        m_aiming = false;
        m_targetValid = false;
        m_jumpPending = false;
    }
    Tutorial& tutorial = Tutorial::GetInstance();
    if (tutorial.IsRunning())
        tutorial.ReportEvent("TeleportUnpress");
}

void TeleportComponent::Cancel()
{
    m_heldTime = 0;
    m_aiming = false;
    m_targetValid = false;
    m_jumpPending = false;
}

void TeleportComponent::Update(float dt)
{
    if (m_aiming || m_jumpPending)
        m_heldTime = AddFrameMilliseconds(m_heldTime, dt);
    // Settled before Aim runs, so the jump uses the target of the previous Aim and its own frame
    // draws no ray.
    if (m_jumpPending && m_heldTime > HOLD_MS)
    {
        if (m_aiming && m_targetValid)
            Jump();
        m_aiming = false;
        m_targetValid = false;
        m_jumpPending = false;
    }
    if (m_aiming)
        Aim(dt);
}

void TeleportComponent::Jump()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    if (world == nullptr)
        return;
    const glm::vec3 head = world->GetWorldHeadPosition();
    const glm::vec3 d = m_target - head;
    float vertical = 0.0f;
    if (m_onChair)
    {
        if (RoomManager* room = core->GetRoom())
        {
            room->SetSelectedChairTransform(m_chairTransform);
            // Press and Unpress both refuse mirror mode, so this runs only if the mode came on
            // between the release and the jump.
            if (core->GetProject() != nullptr && MirrorMode(core))
            {
                room->MoveTransformToFrontOfChair(core->GetProject()->GetTransformation());
                if (VoxelProject* attached = core->GetAttachedProject())
                    room->MoveTransformToFrontOfChair(attached->GetTransformation());
            }
        }
        if (m_tool->m_controller != nullptr)
            m_tool->m_controller->Vibrate(1.0f, 0);
        // With the head at 1.7 and the chair at 0.4, d.z is -1.3 and vertical -0.1, which brings
        // the head to 1.6, that is 0.4 + 1.2.
        vertical = d.z + CHAIR_HEAD_HEIGHT;
    }
    else if (core->GetVRSelector() != nullptr && core->GetVRSelector()->GetCurrentState() == VRSelector::STATE_OCULUS)
        vertical = m_target.z;
    world->AnimatePositionTo(world->GetPosition() + glm::vec3(d.x, d.y, vertical));
}

void TeleportComponent::Aim(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const SB::VR::IControllerPtr& controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    if (controller == nullptr || renderer == nullptr || world == nullptr)
        return;
    m_ray.SetRay(world->TransformPoint(controller->GetPointerTip()),
                 -glm::vec3(world->TransformMatrix(controller->GetPointerTransform())[2]));
    // Draw also searches for the floor, so the target is up to date only after it.
    m_ray.Draw(*renderer, dt);
    m_target = m_ray.GetTarget();

    RoomManager* room = core->GetRoom();
    bool snapped = false;
    if (room != nullptr && room->GetTableMode())
    {
        for (const glm::mat4& chair : room->GetChairTransforms())
        {
            const glm::vec3 seat(chair[3]);
            // The first chair in range wins, even if a later one is nearer. Height counts in the
            // distance, so a chair positioned 0.4 or more above the floor cannot be taken from a
            // floor point.
            if (glm::length(m_target - seat) < CHAIR_SNAP)
            {
                m_target = seat;
                m_chairTransform = chair;
                m_onChair = true;
                room->SetHighlightedChair(true, chair);
                snapped = true;
                break;
            }
            m_onChair = false;
        }
    }
    // Without a room only a ray that cannot reach the floor is refused.
    const glm::vec3 low = room != nullptr ? room->GetMinWalkingArea() : glm::vec3(TeleportRay::NO_TARGET / 2.0f);
    const glm::vec3 high = room != nullptr ? room->GetMaxWalkingArea() : glm::vec3(-TeleportRay::NO_TARGET);
    // A ray without a floor point has its target at -1000, below the -500 that serves as the low
    // limit without a room, so it counts as outside.
    const bool outside = m_target.x < low.x || m_target.y < low.y || m_target.x > high.x || m_target.y > high.y;

    // Measured from the last pulse and not from the last frame, so a slow sweep pulses too.
    if (glm::length(m_lastPulsedTarget - m_target) > 0.3f)
    {
        m_lastPulsedTarget = m_target;
        controller->Vibrate(0.5f, 0);
    }

    const glm::ivec3 accent = GetColorVariable255("Accent");
    glm::ivec3 colour = accent;
    m_targetValid = true;
    if (outside)
    {
        colour = glm::ivec3(int(OUTSIDE_RED), 10, 10);
        m_targetValid = false;
    }
    else if (snapped)
        colour = GetColorVariable255(ConfigManager::GetBoolVariable("useColorBlindMode") ? "Accent" : "GreenTeleport");
    const glm::vec3 direction = m_ray.GetDirection();
    // Straight up is 0, level is 90. The clamp keeps acos from returning NaN when rounding leaves
    // direction.z just beyond 1.
    const float angle = glm::degrees(std::acos(std::clamp(direction.z, -1.0f, 1.0f)));
    if (angle < 90.0f)
    {
        // At 55 degrees t is 1 - 35 / 70 = 0.5, which turns (100, 10, 10) into (50, 30, 5). Below
        // 20 degrees the formula exceeds 1 and is capped.
        const float t = std::min(1.0f, 1.0f - (angle - 20.0f) / 70.0f);
        colour = glm::ivec3(int(float(colour.r) * (1.0f - t)), int(float(colour.g) + (50.0f - float(colour.g)) * t),
                            int(float(colour.b) * (1.0f - t)));
    }
    // Set after Draw, so the ray shows this colour from the next frame on, while the cross has it
    // at once.
    m_ray.SetColor(colour);

    // The cross at the target.
    const glm::vec3 c = m_target;
    renderer->AddVertex(c + glm::vec3(0.2f, 0.2f, 0.05f), 0.05f, colour.r, colour.g, colour.b, 200);
    renderer->AddVertex(c + glm::vec3(-0.2f, -0.2f, 0.05f), 0.05f, colour.r, colour.g, colour.b, 200);
    renderer->AddVertex(c + glm::vec3(0.2f, -0.2f, 0.05f), 0.05f, colour.r, colour.g, colour.b, 200);
    renderer->AddVertex(c + glm::vec3(-0.2f, 0.2f, 0.05f), 0.05f, colour.r, colour.g, colour.b, 200);
    renderer->EndCylinders();
    if (room == nullptr)
        return;

    // The walking area: its outline and a grid of small plus signs.
    const float m = (low.z + high.z) / 2.0f;
    // The first corner is repeated to close the loop. The two mixed corners take the mean height
    // of the other two, and 0.01 lifts the lines off the floor.
    const glm::vec3 outline[] = {{high.x, high.y, high.z + 0.01f}, {high.x, low.y, m + 0.01f},
                                 {low.x, low.y, low.z + 0.01f},   {low.x, high.y, m + 0.01f},
                                 {high.x, high.y, high.z + 0.01f}};
    for (const glm::vec3& corner : outline)
        renderer->AddVertex(corner, 0.005f, accent.r, accent.g, accent.b, 255);
    renderer->EndLines();
    // Signs stand 0.4 apart, starting 0.2 inside the low edge: an area from -1 to 1 gets columns
    // at -0.8, -0.4, 0, 0.4 and 0.8.
    for (float x = low.x + 0.2f; x < high.x; x += 0.4f)
        for (float y = low.y + 0.2f; y < high.y; y += 0.4f)
        {
            renderer->AddVertex(glm::vec3(x + 0.015f, y, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->AddVertex(glm::vec3(x - 0.015f, y, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->EndLines();
            renderer->AddVertex(glm::vec3(x, y + 0.015f, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->AddVertex(glm::vec3(x, y - 0.015f, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->EndLines();
        }
}
