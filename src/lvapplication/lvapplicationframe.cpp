// The application's frame: logic update, drawing of the display device's views, and the
// input and window notices. Steps that belong to objects of subsystems not yet in the build
// are left out; every object is reached through the Core and checked.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"
#include "narration/narrationplayer.h"
#include "profiler/profiler.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/camera.h"
#include "sbframework/camerafreeflightcontroller.h"
#include "sbframework/eventmanager.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/vrworldtransform.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/toolchain.h"
#include "vrwidgets/vrselector.h"

namespace
{

// Engine key codes handled by the application itself.
constexpr int KEY_CODE_O = 14;
constexpr int KEY_CODE_BACKSPACE = 29;
constexpr int KEY_ACTION_RELEASED = 2;

const glm::vec3 DEFAULT_CAMERA_DIRECTION(0.0f, 1.0f, 0.0f);
const glm::vec3 DEFAULT_WORLD_POSITION(0.0f, -1.5f, 1.5f);

template <class T> void Deliver(Core* core, const T& event)
{
    if (core != nullptr && core->GetEventManager() != nullptr)
        core->GetEventManager()->Send(event, 0xFF);
}

} // namespace

void lvApplication::Update(float elapsedSeconds)
{
    if (m_core == nullptr)
        return;
    SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    if (worldTransform != nullptr)
        worldTransform->Update(elapsedSeconds);

    // The camera stays put while the virtual display takes the input.
    const bool frozen = m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay();
    if (m_cameraController != nullptr)
    {
        if (frozen && !m_cameraController->m_disabled)
            m_cameraController->ClearMovementKeys();
        m_cameraController->m_disabled = frozen;
    }

    SB::FrameStats::GetInstance().EndFrame(elapsedSeconds);
    TaskManager::GetInstance().Update();
    if (m_cameraController != nullptr)
        m_cameraController->Update(elapsedSeconds, m_drawInput);

    if (UserGeometrySync* sync = m_core->GetUserGeometrySync())
    {
        sync->Send();
        sync->Update();
    }

    std::shared_ptr<SB::VR::IDevice> device = m_vrSelector != nullptr ? m_vrSelector->GetVR() : nullptr;
    if (device != nullptr)
    {
        device->Update(elapsedSeconds);
        if (m_toolchain != nullptr)
            device->ProcessEvents(*m_toolchain);
        if (worldTransform != nullptr)
            worldTransform->SetHeadPosition(device->GetHeadPosition());
        const int trackingSpace = device->GetTrackingOrigin();
        if (trackingSpace != m_trackingSpace)
        {
            if (m_cameraController != nullptr)
                m_cameraController->UpdateCamera();
            m_trackingSpace = trackingSpace;
        }
    }
}

void lvApplication::DrawAll()
{
    if (m_core == nullptr)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, m_screenSizes.m_framebufferWidth, m_screenSizes.m_framebufferHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    const bool virtualDisplay = m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay();
    std::shared_ptr<SB::VR::IDevice> device = m_vrSelector != nullptr ? m_vrSelector->GetVR() : nullptr;
    if ((!m_iconified || virtualDisplay) && device != nullptr)
    {
        device->Resize(m_screenSizes);
        SB::Camera* camera = m_core->GetCamera();
        SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
        for (int view = 0; view < device->GetEyeCount(); ++view)
        {
            SB::VR::EyeView eye;
            device->BeginEye(view, eye);
            m_viewSizes = SB::ScreenBufferSizes{eye.width, eye.height, eye.width, eye.height};
            SetFOV(eye.tanLeft, eye.tanRight, eye.tanUp, eye.tanDown);
            const bool msaa = ConfigManager::GetBoolVariable("MSAA");
            device->UpdateMSAA();

            glm::mat4 eyeMatrix = eye.eyeMatrix;
            if (!virtualDisplay && camera != nullptr)
            {
                // The desktop eye looks along the camera's viewing direction.
                const glm::vec3 d = camera->GetDirection();
                const float h = std::sqrt(d.x * d.x + d.y * d.y);
                const glm::mat4 desktop(glm::vec4(0.0f, -1.0f, 0.0f, 0.0f), glm::vec4(-d.z, 0.0f, h, 0.0f),
                                        glm::vec4(-h, 0.0f, -d.z, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
                eyeMatrix = glm::rotate(glm::mat4(1.0f), 1.570796f, glm::vec3(0.0f, 0.0f, 1.0f)) * desktop;
            }
            if (worldTransform != nullptr)
            {
                worldTransform->SetEyeMatrix(eyeMatrix);
                worldTransform->SetEyePosition(eye.eyePosition);
            }

            const uint32_t depthTexture = device->GetEyeDepthTexture(view);
            device->BindFramebuffer();
            NonGUIDraw(int(depthTexture), device->IsMultisampled(), true, false, false, 60.0f);
            if (msaa)
                device->EndEyeMultisampled(view, 16);
            else
                device->EndEye(view);
        }
        device->SubmitFrame(m_screenSizes);
        if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
            geometry->Clear(false);
    }

    glEnable(GL_FRAMEBUFFER_SRGB);
    m_drawInput = false;
    SB::CheckGLError(true);
    SB::Shader::ResetCurrentProgram();
}

void lvApplication::NonGUIDraw(int depthTexture, bool multisample, bool unused, bool offscreen, bool capture,
                               float fieldOfView)
{
    if (m_core == nullptr)
        return;
    if (multisample)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);

    glViewport(0, 0, m_viewSizes.m_framebufferWidth, m_viewSizes.m_framebufferHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);

    SB::Camera* camera = m_core->GetCamera();
    if (camera != nullptr)
    {
        const bool virtualDisplay = m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay();
        if (virtualDisplay && !capture && !offscreen)
        {
            if (m_cameraController != nullptr)
                m_cameraController->UpdateCamera();
        }
        else
        {
            if (!offscreen || capture)
                camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            const float height = float(std::max(m_viewSizes.m_framebufferHeight, 1));
            camera->SetFieldOfView(fieldOfView, float(m_viewSizes.m_framebufferWidth) / height);
            camera->SetPixelsPerRadian(height * 0.95492965f);
        }
        camera->UpdateProjection();

        // The sky of the configured id (the room's own, -1, draws none). (The shared
        // session's sky, the room's windows and the octree tab's refresh join here once the
        // session and the room exist.)
        const int skyboxId = ConfigManager::GetIntVariable("skyboxID");
        m_lastSkyboxId = skyboxId;
        if (m_skyRenderer != nullptr)
            m_skyRenderer->DrawSkybox(*camera, skyboxId);

        if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
            geometry->Draw(*camera);
        if (!capture && !offscreen)
            DrawPostProcessing(false);
    }
    SB::CheckGLError(true);
}

void lvApplication::DrawPostProcessing(bool unused)
{
    m_postProcessing.UpdateSettings();
    if (!m_postProcessing.HasEnabledPass() || m_postProcessingFBO == nullptr)
        return;
    GLint view = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &view);
    const int width = m_viewSizes.m_framebufferWidth;
    const int height = m_viewSizes.m_framebufferHeight;
    m_postProcessingFBO->Resize(width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(view));
    m_postProcessingFBO->BindDraw();
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    m_postProcessing.SetSize(glm::vec2(float(width), float(height)));
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(view));
    m_postProcessingFBO->BindColorTexture(0);
    m_postProcessing.Apply();
}

void lvApplication::SetFOV(float left, float right, float up, float down)
{
    if (m_core == nullptr || m_core->GetCamera() == nullptr)
        return;
    SB::Camera* camera = m_core->GetCamera();
    camera->SetFOV(left, right, up, down);
    camera->SetPixelsPerRadian(float(m_viewSizes.m_framebufferHeight) / (std::atan(up) + std::atan(down)));
}

void lvApplication::OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event)
{
    const bool released = event.action == KEY_ACTION_RELEASED;
    if (released && event.key == KEY_CODE_BACKSPACE && m_core != nullptr)
    {
        if (BaseProject* project = m_core->GetProject())
            project->ResetPositionInRoom();
        if (BaseProject* attached = m_core->GetAttachedProject())
            attached->ResetPositionInRoom();
        // (The key-frame camera is reset here once key frames exist.)
    }
    // (Escape leaves the start screen's full-screen mode, and V hides or shows the start
    // screen, once the start screen has those states.)
    if (released && event.key == KEY_CODE_O)
    {
        ConfigManager::SetBoolVariable("demoMode", !ConfigManager::GetBoolVariable("demoMode"));
        ConfigManager::SaveConfig();
    }
    // (With a main project, F6 to F9 start and stop its spinning, and are not delivered, once
    // projects spin.)
    Deliver(m_core, event);
}

void lvApplication::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    Deliver(m_core, event);
    const float width = float(m_screenSizes.m_windowWidth);
    const float height = float(std::max(m_screenSizes.m_windowHeight, 1));
    m_pointer = glm::vec2((2.0f * event.x - width) / height, 1.0f - 2.0f * event.y / height);
    // (The monitor laser follows a pressed pointer here once it exists.)
    if (m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay())
        return;
    SB::BasicEvents::OnPointerMoveEvent pointer;
    pointer.x = m_pointer.x;
    pointer.y = m_pointer.y;
    pointer.pointer = 0;
    Deliver(m_core, pointer);
}

void lvApplication::OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    Deliver(m_core, event);
    if (event.button != SB::BasicEvents::MOUSE_BUTTON_LEFT)
        return;
    // (With the virtual display the monitor laser takes the left button once it exists.)
    if (m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay())
        return;
    SB::BasicEvents::OnPointerButtonEvent pointer;
    pointer.pressed = event.action == SB::BasicEvents::MOUSE_ACTION_PRESS;
    pointer.handled = false;
    pointer.pointer = 0;
    Deliver(m_core, pointer);
}

void lvApplication::OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    Deliver(m_core, event);
}

void lvApplication::OnCharEvent(const SB::BasicEvents::OnCharEvent& event)
{
    Deliver(m_core, event);
}

void lvApplication::OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event)
{
    Deliver(m_core, event);
}

void lvApplication::OnHotKey(int id)
{
    // Alt+P opens the profiler window; other identifiers are not ours.
    if (id != HOT_KEY_PROFILER)
        return;
    Profiler::Instance().Open();
}

void lvApplication::OnIconifyEvent(bool iconified)
{
    m_iconified = iconified;
}

void lvApplication::OnShow()
{
    // (With a main project open, the intro sequence is started here once key frames exist.)
}

void lvApplication::CloseOpenedProject()
{
    if (m_core == nullptr || m_core->GetProject() == nullptr)
        return;
    m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->PopToRoot();
        menus->PushState<StartMenuState>();
    }
    // (The voice commands' states are reset here once they exist.)
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    if (narration == nullptr || narration->GetState() != NarrationPlayer::STATE_PLAYING)
        ResetCameraTransformation();
}

void lvApplication::ResetCameraTransformation()
{
    if (m_core == nullptr || (m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay()))
        return;
    if (SB::Camera* camera = m_core->GetCamera())
        camera->SetDirection(DEFAULT_CAMERA_DIRECTION);
    if (SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform())
    {
        worldTransform->SetRotation(std::atan2(DEFAULT_CAMERA_DIRECTION.y, DEFAULT_CAMERA_DIRECTION.x));
        worldTransform->SetPosition(DEFAULT_WORLD_POSITION);
    }
}

void lvApplication::SetScreenViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_screenSizes = sizes;
}

void lvApplication::SetVRViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_viewSizes = sizes;
}
