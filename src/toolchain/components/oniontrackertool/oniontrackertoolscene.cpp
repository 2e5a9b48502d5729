/*
 * Turns circling on the touchpad into frame changes and shows the result on the controller's
 * screen. Touches start and end the dial, and each update draws the pointer mark, advances the
 * dial, compares its step with the remembered one, loads a frame if it moved and redraws the
 * screen. The frame skip and colour are plain state that the panel sets and these steps read.
 */
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"

#include <cstdio>

#include "configsettings/configmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/pointtracertool/timeframetool.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

} // namespace

OnionTrackerToolScene::OnionTrackerToolScene(ToolchainTool* tool) : ScreenToolScene(tool)
{
    m_frameDial.m_inertia[0] = true;
    // Configure does not touch this flag, and TurnDial's handling of the seam between steps 0 and
    // 7 relies on it.
    m_frameDial.m_wrapAround = true;
}

OnionTrackerToolScene::~OnionTrackerToolScene() = default;

bool OnionTrackerToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_frameDial.BeginTouch(controller);
    return true;
}

bool OnionTrackerToolScene::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_frameDial.EndTouch();
    return true;
}

void OnionTrackerToolScene::Configure(const pugi::xml_node& element)
{
    ScreenToolScene::Configure(element);
    m_frameDial.m_stepCount[0] = DIAL_STEPS;
    m_frameDial.m_inertia[0] = false;
    m_frameDial.m_velocity[0] = 0.0f;
    // Read after the step count is set, as the index counts those steps. Starting from the dial's
    // own step keeps the first TurnDial from seeing a turn nobody made.
    m_lastDialIndex = m_frameDial.GetStep(0);
    m_frameSkip = 1;
    m_colorId = 0;
}

void OnionTrackerToolScene::SetColor(int32_t id)
{
    // From colour 3, choosing the eraser saves 3; choosing the eraser again leaves 3 saved, so the
    // way back is not lost.
    if (m_colorId != ERASER)
        m_savedColorId = m_colorId;
    m_colorId = id;
}

void OnionTrackerToolScene::Update(float dt)
{
    // DrawPointerMark and TurnDial use m_tool without a test of their own.
    if (m_tool == nullptr)
        return;
    DrawPointerMark();
    TurnDial(dt);
}

void OnionTrackerToolScene::TurnDial(float dt)
{
    VoxelProject* volume = TimeFrameTool::MainVolume(m_tool);
    if (volume == nullptr)
        return;
    m_frameDial.Update(m_tool->m_controller, dt);
    const int32_t before = m_lastDialIndex;
    const int32_t now = m_frameDial.GetStep(0);
    m_lastDialIndex = now;
    const int32_t last = DIAL_STEPS - 1;
    int32_t direction = 0; // +1 forward, -1 back
    // The seam is tested before the plain comparison: 7 to 0 is one step up, though 0 is less than
    // 7, and 0 to 7 is one step down. Away from the seam, 5 to 4 gives +1 and 4 to 5 gives -1. A
    // jump of several steps within one update, such as 5 to 2, still counts once.
    if (now == 0 && before == last)
        direction = -1;
    else if (now < before || (before == 0 && now == last))
        direction = 1; // clockwise lowers the step
    else if (now > before)
        direction = -1;
    if (direction != 0)
    {
        // The project ignores frames beyond either end.
        volume->LoadFrame(volume->GetCurrentFrameId() + direction * m_frameSkip, true);
        CancelToolSwipe(m_tool);
    }
    // Redrawn without a step too, so a frame loaded elsewhere or a new frame skip appears.
    RenderScreen();
}

void OnionTrackerToolScene::RenderScreen()
{
    const VoxelProject* volume = TimeFrameTool::MainVolume(m_tool);
    if (volume == nullptr)
        return;
    // The fixed markup takes 54 characters and two numbers at most 22, so the text fits with its
    // terminator.
    char text[96];
    std::snprintf(text, sizeof(text), "Frame: <c#a0a010ff>%d</c><n>Frame Skip: <c#a0a010ff>%d</c>",
                  volume->GetCurrentFrameId() + 1, m_frameSkip);
    m_screen.BeginRedraw();
    m_screen.DrawLine(text, glm::ivec2(10, 25), "Regular", true);
    m_screen.EndRedraw();
}

void OnionTrackerToolScene::DrawPointerMark()
{
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const glm::vec3 q = GetPointerPosition(m_tool->m_controller);
    if (m_colorId == ERASER)
    {
        DrawCrosshair(*renderer, sync, q, 0.01f, 0.001f, glm::ivec4(255, 0, 0, 255));
        // The eraser leaves before the colour lookup, which is meant for the onion colours 0 to 6.
        return;
    }
    const glm::ivec3 rgb = GetOnionColorValue(m_colorId);
    const float multiplier = ConfigManager::GetFloatVariable("radiusMultiplier");
    const OnionTrackerToolLogic* logic = GetSibling<OnionTrackerToolLogic>();
    const bool spheres = logic != nullptr && logic->GetColorSeriesMode();
    // The recolour mode triples the radius: with a multiplier of 2 the sphere gets 0.006 and the
    // point 0.002. The same flag must choose the matching end call below.
    renderer->AddVertex(q, (spheres ? 0.003f : 0.001f) * multiplier, rgb.r, rgb.g, rgb.b, 255);
    if (spheres)
    {
        if (sync != nullptr)
            sync->EndSpheres();
        renderer->EndSWCSpheres();
    }
    else
    {
        if (sync != nullptr)
            sync->EndPoints();
        renderer->EndPoints();
    }
}
