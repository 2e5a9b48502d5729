#include "toolchain/components/keyframetool/keyframetoolscene.h"

#include <cstdio>

#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr int32_t TOUCHPAD = 3;

} // namespace

KeyFrameToolScene::KeyFrameToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
}

KeyFrameToolScene::~KeyFrameToolScene() = default;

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
    m_previousStep = m_wheel.m_currentStep[0];
    m_stepBefore = m_wheel.m_currentStep[0];
    m_displayWidth = DISPLAY_WIDTH;
    m_displayHeight = DISPLAY_HEIGHT;
    m_displayBuffer = std::make_unique<SB::FBO>();
    // Building the buffer binds framebuffer 0: the caller's target is put back.
    GLint savedFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    m_displayBuffer->Init(m_displayWidth, m_displayHeight, true, true, true, false);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer));
    m_displayProgram = SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs");
}

void KeyFrameToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    const std::shared_ptr<SB::SceneNode> model = GetControllerModel();
    m_displayNode = model != nullptr ? model->FindChild("display") : nullptr;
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
    const auto [start, hold] = track->GetKeyFrameTime(manager.GetTime());
    if (start < 0)
        return "None";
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
    std::snprintf(text, sizeof(text),
                  "<b><c#60c060ff>Time (s):  </c></b>%.1f\n<b><c#6060c0ff>Frame:  </c></b>%s", double(seconds),
                  label.c_str());
    return text;
}

void KeyFrameToolScene::RenderDisplay()
{
    if (m_displayBuffer == nullptr)
        return;
    TextEngine& text = TextEngine::GetInstance();
    GLint savedFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const glm::ivec2 dpi = text.GetDPI();
    const glm::ivec2 textViewport = text.GetViewportSize();

    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);

    m_displayBuffer->Bind();
    glViewport(0, 0, m_displayWidth, m_displayHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    if (text.IsInitialised())
    {
        text.SetDPI(72, 72);
        text.SetViewportSize(m_displayWidth, m_displayHeight);
        text.DrawText(DisplayText(), glm::ivec4(255, 255, 255, 255), text.GetFontStyle("Regular"),
                      glm::vec2(10.0f, 30.0f), 0, false);
        text.Flush();
        text.SetDPI(dpi.x, dpi.y);
        text.SetViewportSize(textViewport.x, textViewport.y);
    }

    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    if (!blend)
        glDisable(GL_BLEND);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    if (cull)
        glEnable(GL_CULL_FACE);
}

void KeyFrameToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    DefaultToolScene::Draw(renderer, camera);
    if (m_displayNode == nullptr || m_displayProgram == nullptr || m_displayBuffer == nullptr)
        return;
    // The display node shows the display's texture; it is visible only for this pass.
    m_displayBuffer->BindColorTexture(0);
    m_displayNode->SetVisible(true);
    m_displayNode->SetVisible(false);
}

void KeyFrameToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                            const SB::VR::IControllerPtr& controller)
{
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}
