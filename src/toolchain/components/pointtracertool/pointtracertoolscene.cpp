/*
 * Runs a notched wheel on the touchpad that picks a frame, and holds the trace colour. TurnWheel
 * adds finger movement to an angle for the model and a residual for the choice; a residual beyond
 * a notch makes StepFrame move the target frame. ApplyFrame loads the target later, at intervals,
 * so quick turning does not load each frame passed. The target also follows the volume when its
 * frame changes elsewhere.
 */
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "foundation/pointtracemanager/pointtracemanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"
#include "toolchain/components/pointtracertool/timeframetool.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/components/touchpadwheel.h"
#include "toolchain/toolchaintool.h"

namespace
{

// 4 / pi: the residual in notches.
constexpr float PER_NOTCH = 1.2732395f;
constexpr float SPRING_SPEED = 2.0f;
constexpr float STEP_PULSE = 0.5f;

} // namespace

PointTracerToolScene::PointTracerToolScene(ToolchainTool* tool) : ScreenToolScene(tool) {}

PointTracerToolScene::~PointTracerToolScene() = default;

bool PointTracerToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t)
{
    m_touching = true;
    // Taking the landing point as the reference makes the first turn count from there, not from
    // where the last touch ended.
    m_lastDirection = TouchpadWheel::TouchDirection(TouchpadWheel::TouchpadPosition(controller));
    return true;
}

bool PointTracerToolScene::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t)
{
    m_touching = false;
    return true;
}

void PointTracerToolScene::Configure(const pugi::xml_node& element)
{
    ScreenToolScene::Configure(element);
    m_touching = false;
    m_lastDirection = glm::vec2(0.0f);
    m_colorId = 0;
    m_savedColorId = 0;
    m_wheelAngle = m_wheelResidual = m_wheelVelocity = 0.0f;
    m_targetFrame = 0;
    m_elapsedMs = 0;
    m_frameChangePending = false;
}

void PointTracerToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    // Cleared ahead of each base draw, so a value set since the last one has no effect on it.
    m_drawHighlight = false;
    ScreenToolScene::Draw(renderer, camera);
}

void PointTracerToolScene::PoseTouchpad()
{
    ControllerDisplay::SetNodeLocal(m_trackpadNode,
                                    glm::rotate(glm::mat4(1.0f), m_wheelAngle, glm::vec3(0.0f, 0.0f, 1.0f)));
    // The arrow stays at rest while the wheel node turns about its z axis, which makes the turning
    // visible against it.
    ControllerDisplay::SetNodeLocal(m_arrowNode, glm::mat4(1.0f));
}

std::string PointTracerToolScene::GetColorName() const
{
    return PointTraceManager::GetColorNameByID(GetColorId());
}

void PointTracerToolScene::SetColor(int32_t id)
{
    // Going from colour 2 to the eraser saves 2, and selecting the eraser twice does not overwrite
    // it.
    if (m_colorId != ERASER)
        m_savedColorId = m_colorId;
    m_colorId = id;
    if (PointTracerToolMenuHandler* handler = GetSibling<PointTracerToolMenuHandler>())
        handler->SelectColor(id);
}

void PointTracerToolScene::RestoreColor()
{
    // Assigned directly, so the saved colour stays as it is.
    m_colorId = m_savedColorId;
    if (PointTracerToolMenuHandler* handler = GetSibling<PointTracerToolMenuHandler>())
        handler->SelectColor(m_colorId);
}

void PointTracerToolScene::TurnWheel(float dt, bool timed)
{
    if (m_touching)
    {
        const glm::vec2 p = TouchpadWheel::TouchpadPosition(m_tool->m_controller);
        const float length = glm::length(p);
        // Directions close to the centre are unsteady, so the wheel turns only outside the turn
        // radius. In the ring between the two radii the direction is still followed, which avoids
        // a jump when the finger moves outwards again.
        if (length > TouchpadWheel::TURN_RADIUS)
        {
            const glm::vec2 d = p / length;
            // Rounding can carry the cross product of two unit vectors just past 1.
            const float delta = std::asin(std::clamp(d.y * m_lastDirection.x - d.x * m_lastDirection.y, -1.0f, 1.0f));
            // Moving from (1, 0) to (0.87, -0.5) gives a cross product of -0.5 and a turn of about
            // -0.52 rad, negative for clockwise. Angle and residual take the same turn.
            m_lastDirection = d;
            m_wheelAngle += delta;
            m_wheelResidual += delta;
            // Smooths the speed for coasting after release: 0.1 rad in 0.02 s is 5 rad/s, which
            // lifts a resting wheel to 1.5. The timed test keeps a zero dt out of the division.
            if (timed)
                m_wheelVelocity = delta * 0.3f / dt + m_wheelVelocity * 0.7f;
        }
        else if (length > TouchpadWheel::BRAKE_RADIUS)
            m_lastDirection = p / length;
        // Under the finger there is neither spring nor coasting; both begin with the release.
        return;
    }
    if (!timed)
        return;
    // Back to the notch at 2 rad/s, ending on it rather than swinging across it.
    const float notches = m_wheelResidual * PER_NOTCH;
    if (notches < -0.01f || notches > 0.01f)
    {
        // A residual of 0.3 with dt 0.01 shrinks to 0.28; one of 0.02 with dt 0.05 is limited to
        // 0.02 and ends at zero.
        const float spring = std::min(SPRING_SPEED * dt, std::fabs(m_wheelResidual));
        const float turn = notches < 0.0f ? spring : -spring;
        m_wheelAngle += turn;
        m_wheelResidual += turn;
    }
    // The loss is 3 percent per timed update, whatever its length: from 1 rad/s the wheel stops
    // after 53 updates.
    m_wheelVelocity *= 0.97f;
    m_wheelAngle += m_wheelVelocity * dt;
    m_wheelResidual += m_wheelVelocity * dt;
    if (std::fabs(m_wheelVelocity) < 0.2f)
        m_wheelVelocity = 0.0f;
}

void PointTracerToolScene::StepFrame(int32_t frames)
{
    if (m_tool->m_controller)
        m_tool->m_controller->Vibrate(STEP_PULSE, 0);
    // Update calls this only with a residual beyond a notch either way, so not above NOTCH means
    // below -NOTCH. One notch is taken off and the rest kept, so a larger turn is worked off over
    // several updates.
    m_frameChangePending = true;
    // Clockwise (a negative angle) moves forward.
    if (m_wheelResidual > NOTCH)
    {
        m_wheelResidual -= NOTCH;
        m_targetFrame -= frames;
    }
    else
    {
        m_wheelResidual += NOTCH;
        m_targetFrame += frames;
    }
    CancelToolSwipe(m_tool);
    const int32_t count = TimeFrameTool::FrameCount(TimeFrameTool::MainVolume(m_tool));
    if (count <= 0)
    {
        // A volume without frames has only frame 0 and nothing to load.
        m_targetFrame = 0;
        m_frameChangePending = false;
        return;
    }
    // The remainder of a negative number is negative in C++, hence the added count: with 10
    // frames, -3 becomes 7 and 12 becomes 2.
    m_targetFrame = ((m_targetFrame % count) + count) % count;
}

void PointTracerToolScene::ApplyFrame()
{
    m_elapsedMs = 0;
    BaseProject* project = TimeFrameTool::MainProject(m_tool);
    VoxelProject* volume = BaseProject::ToVoxelProject(project);
    const int32_t current = volume != nullptr ? volume->GetCurrentFrameId() : -1;
    if (volume == nullptr || project->GetType() != BaseProject::TYPE_VOXEL || current == m_targetFrame ||
        TimeFrameTool::FrameCount(volume) <= 0)
    {
        m_frameChangePending = false;
        return;
    }
    if (volume->IsPlaying())
    {
        // Playback wins over the wheel: the target takes the playing frame and the pending choice
        // is dropped.
        if (current >= 0)
            m_targetFrame = current;
        m_frameChangePending = false;
    }
    else if (!volume->IsBusy())
    {
        // Reached only when the volume is not busy. While it is busy the pending flag stays set,
        // and the load is tried again after the next period.
        if (m_frameChangePending)
            volume->LoadFrame(m_targetFrame, true);
        else if (current >= 0)
            m_targetFrame = current; // changed elsewhere: playback, the frame buttons, a peer
        m_frameChangePending = false;
    }
}

void PointTracerToolScene::Update(float dt)
{
    if (m_tool == nullptr)
        return;
    // With a zero, negative or non-finite dt the wheel still follows the finger, but speed, spring
    // and coasting are skipped.
    const bool timed = std::isfinite(dt) && dt > 0.0f;
    m_elapsedMs = AddFrameMilliseconds(m_elapsedMs, dt);
    TurnWheel(dt, timed);

    VoxelProject* volume = TimeFrameTool::MainVolume(m_tool);
    if (volume == nullptr)
    {
        m_targetFrame = 0;
        return;
    }
    const int32_t count = TimeFrameTool::FrameCount(volume);
    float rate = std::max(volume->GetFrameHzValue(), 1.0f);
    // A notch moves about one second of frames: 5 Hz with 100 frames steps by 5. A rate above the
    // frame count, such as 30 Hz with 20 frames, steps by 1.
    if (rate > float(count))
        rate = 1.0f;
    if (m_wheelResidual > NOTCH || m_wheelResidual < -NOTCH)
        StepFrame(int32_t(rate));
    if (m_elapsedMs > APPLY_PERIOD_MS)
        ApplyFrame();
    RenderScreen();
}

void PointTracerToolScene::RenderScreen()
{
    char text[64];
    m_screen.BeginRedraw();
    // Shows the target, not the loaded frame, so the read-out answers the wheel before the load
    // happens.
    std::snprintf(text, sizeof(text), "Frame: <c#a0a010ff>%d</c>", m_targetFrame);
    m_screen.DrawLine(text, glm::ivec2(10, 30), "Regular", true);
    if (m_colorId == ERASER)
        m_screen.DrawLine("<c#aa2222ff>ERASER MODE</c>", glm::ivec2(10, 60), "Regular", true);
    else
    {
        std::snprintf(text, sizeof(text), "Color: <c#a0a010ff>%s</c>", GetColorName().c_str());
        m_screen.DrawLine(text, glm::ivec2(10, 60), "Regular", true);
    }
    m_screen.EndRedraw();
}
