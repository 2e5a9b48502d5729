/*
 * Turns thumb movement on the touchpad into changes of the key-frame time and writes the result on
 * the controller's small display. Touch events open and close the wheel's gesture; the per-frame
 * update then turns the wheel, compares its step with the one remembered from the frame before and
 * passes a time change to the manager. Configure has to run before the first update, since it sets
 * up the wheel and takes its starting step. The display text is built afresh from the manager on
 * each update, so it also follows time changes made elsewhere.
 */
#include "toolchain/components/keyframetool/keyframetoolscene.h"

#include <cstdio>

#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

} // namespace

KeyFrameToolScene::KeyFrameToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
}

KeyFrameToolScene::~KeyFrameToolScene() = default;

// Null without a tool, a Core or a manager, so callers test the result before use.
KeyFrameManager* KeyFrameToolScene::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetKeyFrameManager() : nullptr;
}

bool KeyFrameToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button)
{
    DefaultToolScene::OnButtonTouch(controller, other, button);
    if (button == TOUCHPAD)
        m_wheel.BeginTouch(controller);
    return true;
}

bool KeyFrameToolScene::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                        int32_t button)
{
    DefaultToolScene::OnButtonUntouch(controller, other, button);
    if (button == TOUCHPAD)
        m_wheel.EndTouch();
    return true;
}

void KeyFrameToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_wheel.m_stepCount[0] = WHEEL_STEPS;
    m_wheel.m_inertia[0] = false;
    m_wheel.m_wrapAround = true;
    m_wheel.m_velocity[0] = 0.0f;
    // Starting from the wheel's own step keeps the first Update from seeing a difference and
    // moving the time.
    m_previousStep = m_wheel.m_currentStep[0];
    m_stepBefore = m_wheel.m_currentStep[0];
    m_screen.Configure();
}

void KeyFrameToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    m_screen.FindDisplayNode(*this);
}

void KeyFrameToolScene::Update(float dt)
{
    m_wheel.Update(m_tool != nullptr ? m_tool->m_controller : nullptr, dt);
    const int32_t before = m_previousStep;
    const int32_t now = m_wheel.m_currentStep[0];
    const int32_t last = WHEEL_STEPS - 1;
    int32_t delta = 0;
    if (now != before)
    {
        // Steps 0 and 11 are neighbours on the circle, so a plain comparison would read the jump
        // between them backwards. From 0 to 11 counts as a step down and gives +100 ms; from 11 to
        // 0 counts as a step up and gives -100 ms, just as 4 to 5 does.
        const bool wrappedUp = before == last && now == 0;
        const bool wrappedDown = before == 0 && now == last;
        if (wrappedDown || (now < before && !wrappedUp))
            delta = STEP_MILLISECONDS;
        else
            delta = -STEP_MILLISECONDS;
        // The thumb turned the time wheel: the same touch is no swipe.
        CancelToolSwipe(m_tool);
    }
    m_stepBefore = m_previousStep;
    m_previousStep = now;

    KeyFrameManager* manager = Manager();
    if (manager != nullptr)
    {
        const int32_t time = manager->GetTime();
        KeyFrameToolLogic* logic = GetSibling<KeyFrameToolLogic>();
        if (logic != nullptr && logic->GetMovingKeyFrame())
        {
            if (delta != 0)
                manager->SetTimeAndMoveKeyFrame(KeyFrameManager::TRACK_WORLD_STATE, time + delta);
        }
        else if (delta != 0)
            manager->SetTime(time + delta, true);
        if (delta != 0)
            if (KeyFrameToolMenuHandler* menu = GetSibling<KeyFrameToolMenuHandler>())
                menu->RefreshTimeline();
    }
    RenderDisplay();
}

std::string KeyFrameToolScene::FrameLabel(const KeyFrameManager& manager)
{
    const std::shared_ptr<WorldStateTrack> track = manager.GetWorldStateTrack();
    if (track == nullptr)
        return "None";
    // A negative start means that the track has no key frame at the present time.
    const auto [start, hold] = track->GetKeyFrameTime(manager.GetTime());
    if (start < 0)
        return "None";
    // The number is one more than the count of key frames that start earlier: with frames at 0,
    // 500 and 1200 ms and a start of 1200, the label is " #3 ".
    const std::map<int32_t, int32_t> frames = track->GetKeyFrames();
    int number = 1;
    for (auto it = frames.begin(); it != frames.end() && it->first < start; ++it)
        ++number;
    return " #" + std::to_string(number) + " ";
}

std::string KeyFrameToolScene::DisplayText() const
{
    KeyFrameManager* manager = Manager();
    const float seconds = manager != nullptr ? float(manager->GetTime()) / 1000.0f : 0.0f;
    const std::string label = manager != nullptr ? FrameLabel(*manager) : "None";
    char text[256];
    // snprintf cuts the text to the buffer's size; a time of 2500 ms reads 2.5.
    std::snprintf(text, sizeof(text),
                  "<b><c#60c060ff>Time (s):  </c></b>%.1f\n<b><c#6060c0ff>Frame:  </c></b>%s", double(seconds),
                  label.c_str());
    return text;
}

void KeyFrameToolScene::RenderDisplay()
{
    m_screen.BeginRedraw();
    m_screen.DrawLine(DisplayText(), glm::ivec2(10, 30), "Regular", false);
    m_screen.EndRedraw();
}

void KeyFrameToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    m_screen.Draw(*this, renderer, camera);
}

void KeyFrameToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                            const SB::VR::IControllerPtr& controller)
{
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}
