/*
 * Works a virtual selfie stick that carries the studio camera. Radial-menu callbacks toggle the
 * camera and its focus and raise or drop the stick's motion flags; Update turns those flags into
 * length changes with vibration ticks, draws the stick and moves the camera to its tip while the
 * trigger is held. Releasing the trigger places the camera a last time and passes its transform to
 * the multiplayer client. A running key-frame capture suspends the trigger handling and Update.
 */
#include "toolchain/components/dronedirectortool/dronedirectortoollogic.h"

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/menuviewintersection.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/dronecamera.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// The radial-menu views of the virtual display: 5 the right hand's, 4 the left hand's.
constexpr int DRONE_RIGHT_RADIAL_VIEW = 5;
constexpr int DRONE_LEFT_RADIAL_VIEW = 4;
// The camera hangs this far beyond the stick's tip along the scene's z.
constexpr float CAMERA_OFFSET_Z = 0.05f;
constexpr float PULSE_MILLISECONDS = 2.0f;

} // namespace

DroneDirectorToolLogic::DroneDirectorToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
}

DroneDirectorToolLogic::~DroneDirectorToolLogic() = default;

void DroneDirectorToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_cameraOn = textures.GetTexture("Drone_CameraON.pvr", true);
    m_cameraOff = textures.GetTexture("Drone_CameraOFF.pvr", true);
    m_focusData = textures.GetTexture("Drone_FocusDATA.pvr", true);
    m_focusUser = textures.GetTexture("Drone_FocusUSER.pvr", true);
    m_stickUp = textures.GetTexture("Drone_SelfieStickUP.pvr", true);
    m_stickDown = textures.GetTexture("Drone_SelfieStickDOWN.pvr", true);
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    using R = RadialMenuComponent;
    radial->SetButtonLabel(R::SECTION_CENTER, "Cancel");
    // The starting icon and label match an enabled camera, and the left section's match focus mode
    // 0; the toggles rewrite them after a change.
    radial->SetButtonIcon(R::SECTION_RIGHT, m_cameraOff);
    radial->SetButtonCallback(R::SECTION_RIGHT, R::ON_SELECT, [this] { ToggleCamera(); });
    radial->SetButtonLabel(R::SECTION_RIGHT, "Turn Studio Camera Off");
    radial->SetButtonIcon(R::SECTION_LEFT, m_focusData);
    radial->SetButtonCallback(R::SECTION_LEFT, R::ON_SELECT, [this] { ToggleFocus(); });
    radial->SetButtonLabel(R::SECTION_LEFT, "Focus On Data");
    radial->SetButtonIcon(R::SECTION_UP, m_stickUp);
    // Motion lasts while the section is current. Leaving and selecting both call StopStick, since
    // a flag left set would keep the length changing in Update.
    radial->SetButtonCallback(R::SECTION_UP, R::WHILE_CURRENT, [this] { SetExtending(); });
    radial->SetButtonCallback(R::SECTION_UP, R::ON_LEAVE, [this] { StopStick(); });
    radial->SetButtonCallback(R::SECTION_UP, R::ON_SELECT, [this] { StopStick(); });
    radial->SetButtonLabel(R::SECTION_UP, "Extend Selfie Stick");
    radial->SetButtonIcon(R::SECTION_DOWN, m_stickDown);
    radial->SetButtonCallback(R::SECTION_DOWN, R::WHILE_CURRENT, [this] { SetShortening(); });
    radial->SetButtonCallback(R::SECTION_DOWN, R::ON_LEAVE, [this] { StopStick(); });
    radial->SetButtonCallback(R::SECTION_DOWN, R::ON_SELECT, [this] { StopStick(); });
    radial->SetButtonLabel(R::SECTION_DOWN, "Shorten Selfie Stick");
}

void DroneDirectorToolLogic::ToggleCamera()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    if (camera == nullptr)
        return;
    // The state is read from the camera, so the toggle stays right if something else switched it.
    // The label names what the next press does: an enabled camera shows Off.
    const bool enable = !camera->GetIsDroneEnabled();
    camera->SetDroneEnabled(enable);
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, enable ? m_cameraOff : m_cameraOn);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_RIGHT,
                               enable ? "Turn Studio Camera Off" : "Turn Studio Camera On");
    }
}

void DroneDirectorToolLogic::ToggleFocus()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    if (camera == nullptr)
        return;
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (camera->GetFocusMode() == 1)
    {
        camera->SetFocusMode(0);
        if (radial != nullptr)
        {
            radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_focusData);
            radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Focus On Data");
        }
    }
    else
    {
        camera->SetFocusMode(1);
        if (radial != nullptr)
        {
            radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_focusUser);
            radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Focus On User");
        }
    }
    camera->SetAreMenusDirty({true, true});
}

void DroneDirectorToolLogic::StopStick()
{
    m_extending = false;
    m_shortening = false;
    // Zeroing the timer makes the next motion wait a full TICK_SECONDS before its first tick.
    m_tickTimer = 0.0f;
}

// Drawing and camera placement both take the tip from here, which keeps the camera at the end of
// the drawn stick.
glm::vec3 DroneDirectorToolLogic::StickTip(const SB::VR::IControllerPtr& controller) const
{
    return GetPointAhead(controller, m_stickLength + STICK_OFFSET);
}

// A missing display or controller counts as not visible. The press handler then asks the camera to
// enable, while Update draws no stick unless the trigger is held.
bool DroneDirectorToolLogic::RadialViewVisible(const SB::VR::IControllerPtr& controller) const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    if (display == nullptr || controller == nullptr)
        return false;
    return display->IsViewVisible(controller->IsRightHand() ? DRONE_RIGHT_RADIAL_VIEW : DRONE_LEFT_RADIAL_VIEW);
}

void DroneDirectorToolLogic::PlaceCamera(const SB::VR::IControllerPtr& controller)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    // The offset is added in scene axes, whichever way the stick points: a tip at (1, 1.5, 2) puts
    // the camera at (1, 1.5, 2.05).
    if (camera != nullptr)
        camera->SetDronePosition(StickTip(controller) + glm::vec3(0.0f, 0.0f, CAMERA_OFFSET_Z));
}

bool DroneDirectorToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TRIGGER)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    KeyFrameManager* keyFrames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    // Nothing moves while a key-frame video is being captured.
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
        return true;
    // Set after the capture check, so a press swallowed during capture leaves m_triggerHeld false
    // and its release moves nothing.
    m_triggerHeld = true;
    if (!RadialViewVisible(controller))
        if (DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr)
            camera->SetShouldEnableDrone();
    return true;
}

bool DroneDirectorToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TRIGGER)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    KeyFrameManager* keyFrames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    // Covers a press that was not taken and a capture that began while the trigger was down; both
    // drop the hold and leave the camera where it is.
    if (!m_triggerHeld || (keyFrames != nullptr && keyFrames->GetIsCapturing()))
    {
        m_triggerHeld = false;
        return true;
    }
    m_triggerHeld = false;
    DroneCamera* camera = core != nullptr ? core->GetDroneCamera() : nullptr;
    if (camera == nullptr)
        return true;
    // The placement comes before the transform is sent, so the client is given the camera at its
    // final spot.
    PlaceCamera(controller);
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
        radial->SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, m_cameraOff);
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateDroneCameraTransform(camera->GetTransform());
    return true;
}

void DroneDirectorToolLogic::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr)
        return;
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
        return;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    // While the pointer rests on an open menu the stick neither moves nor draws, and a held
    // trigger does not drag the camera.
    if (menus != nullptr && menus->IsMenuOpen() && display != nullptr && controller != nullptr &&
        display->GetIntersection(controller).distance > 0.0f)
        return;

    // At a limit this pulses on each call; in between it pulses once the timer passes TICK_SECONDS
    // and then starts the timer again.
    auto tick = [&](bool atLimit)
    {
        if (controller == nullptr)
            return;
        if (atLimit)
            controller->Vibrate(PULSE_MILLISECONDS, 0);
        else if (m_tickTimer > TICK_SECONDS)
        {
            controller->Vibrate(PULSE_MILLISECONDS, 0);
            m_tickTimer = 0.0f;
        }
    };
    if (m_shortening)
    {
        m_tickTimer += dt;
        // The limit is checked before the step, so a length just above MIN_LENGTH still takes a
        // full step and may end slightly below it; the next frame then reports the limit.
        const bool atLimit = m_stickLength < MIN_LENGTH;
        if (!atLimit)
            m_stickLength -= STICK_SPEED * dt;
        tick(atLimit);
    }
    else if (m_extending)
    {
        m_tickTimer += dt;
        const bool atLimit = m_stickLength > MAX_LENGTH;
        if (!atLimit)
            m_stickLength += STICK_SPEED * dt;
        tick(atLimit);
    }

    // Length changes above happen even if the stick is hidden; drawing needs the held trigger or a
    // visible radial view.
    if (controller == nullptr || !(m_triggerHeld || RadialViewVisible(controller)))
        return;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 base = world != nullptr ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::vec3 tip = StickTip(controller);
    if (GeometryRenderer* renderer = core->GetGeometryRenderer())
    {
        renderer->AddVertex(base, 0.005f, 5, 5, 5, 255);
        renderer->AddVertex(tip, 0.005f, 5, 5, 5, 255);
        // The sync closes first because it needs the two vertices while they are still pending in
        // the renderer.
        if (UserGeometrySync* shared = core->GetUserGeometrySync())
            shared->EndCylinders();
        renderer->EndCylinders();
    }
    // An open radial view alone shows the stick but leaves the camera in place.
    if (m_triggerHeld)
        PlaceCamera(controller);
}
