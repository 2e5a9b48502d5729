// The application's frame: logic update, drawing of the display device's views, and the
// input and window notices. Every object is reached through the Core and checked: a Core made
// for a tool or a test may lack some.

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "avatarmanager/avatarmanager.h"
#include "core/core.h"
#include "ddehandler/ddehandler.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/volumelibrary.h"
#include "desktopprojectcontroller/desktopprojectcontroller.h"
#include "geometryrenderer/geometryrenderer.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "hud/hud.h"
#include "interactiveobject/objectscene.h"
#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"
#include "misc/textconversion.h"
#include "audio/audioscene.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "presentations/preview.h"
#include "profiler/profiler.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "statesync/worldstate.h"
#include "vrwidgets/monitorlaser.h"
#include "vrwidgets/roommanager.h"
#include "sbframework/basicevents.h"
#include "sbframework/camera.h"
#include "sbframework/camerafreeflightcontroller.h"
#include "sbframework/eventmanager.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/vrworldtransform.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/toolchain.h"
#include "vrwidgets/confettimanager.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/imagearc.h"
#include "vrwidgets/imagerender.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/tablet.h"
#include "vrwidgets/vrselector.h"
#include "vrwidgets/wristwatch.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/imagerender.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/teleprompter.h"
#include "tutorial/tutorial.h"
#include "usagereporter/usagereporter.h"

namespace
{

// The viewer back at the room's start (or, in the virtual display, before the project).
void ResetKeyFrameCamera(Core& core)
{
    // A Core made without a key-frame manager leaves the viewer where it is.
    if (KeyFrameManager* keyFrames = core.GetKeyFrameManager())
        keyFrames->ResetCameraTransformation();
}

} // namespace

namespace
{


// ResetCameraTransformation uses this twice, as the camera's viewing direction and, through atan2,
// as the world's rotation, so changing it here keeps the two in step.
const glm::vec3 DEFAULT_CAMERA_DIRECTION(0.0f, 1.0f, 0.0f);
// Where mirror mode puts the viewer (the room's mirror-mode viewing position).
const glm::vec3 MIRROR_MODE_POSITION(0.0f, -0.9f, 1.3f);
// World-state project names: "\n" stands for no project of that kind.
const char* const NO_PROJECT = "\n";
constexpr size_t MAX_LISTED_NAME = 24;
// The signs over other users: muted, and driving the shared menu.
constexpr const char* MIC_OFF_ICON = "micOffRed.pvr";
constexpr const char* MENU_DRIVER_ICON = "starGold.pvr";
// The dots per inch the desktop mirror's texts and start screen are laid out for.
constexpr int MIRROR_DPI = 92;
using WSBlock = StateSync::WorldState::StateBlock;
// Handed to the world transform's SetPosition as it stands, without taking off the tracked eye
// position as the mirror-mode placement does.
const glm::vec3 DEFAULT_WORLD_POSITION(0.0f, -1.5f, 1.5f);

// The main project's and the attached project's volumes (either may be absent).
std::vector<VoxelProject*> Volumes(Core* core)
{
    // The list holds no nulls, so callers loop over it without a check. The main volume comes
    // first, an order DrawVolumes falls back on when it cannot compare distances. The pointers are
    // borrowed from the Core: callers build the list anew each time rather than keep it, because
    // closing a project would leave them dangling.
    std::vector<VoxelProject*> volumes;
    if (VoxelProject* volume = BaseProject::ToVoxelProject(core->GetProject()))
        volumes.push_back(volume);
    if (VoxelProject* attached = core->GetAttachedProject())
        volumes.push_back(attached);
    return volumes;
}

template <class T> void Deliver(Core* core, const T& event)
{
    // Input can arrive before Init or after Free, so the input handlers pass m_core unchecked and
    // rely on this test; without a Core or an event manager the event is dropped.
    if (core != nullptr && core->GetEventManager() != nullptr)
        core->GetEventManager()->Send(event, 0xFF);
}

} // namespace

// The order of the steps matters. The client goes first because its state and slot steer most of
// what follows; projects are opened or closed before the project pointer is fetched and updated;
// placements are synchronised after the projects have moved; the device's head position is taken
// before mirror mode and the studio camera, which place the viewer relative to it. The world
// state's change flag is read once, in the middle, and dropped near the end.
void lvApplication::Update(float elapsedSeconds)
{
    if (m_core == nullptr)
        return;
    const float dt = elapsedSeconds;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    StateSync::WorldState* worldState = m_core->GetWorldState();
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    HUD* hud = m_core->GetHUD();
    RoomManager* room = m_core->GetRoom();
    SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    // Sampled once, so that the camera freeze, the virtual display's mode and the tool chain's
    // update agree within the frame.
    const bool virtualDisplay = m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay();

    if (m_usageReporter != nullptr)
        m_usageReporter->Update(dt);
    if (client != nullptr)
    {
        client->Update(dt);
        // A one-shot flag: it is lowered even when there is no head-up display to show the text,
        // so the warning is not kept for later.
        if (client->GetShowTCPWarning())
        {
            if (hud != nullptr)
                hud->ShowWarning("Check Firewall (TCP)", 5000);
            client->SetShowTCPWarning(false);
        }
        if (client->GetState() != m_lastClientState)
        {
            // Leaving a connected room drops the menu mirrored from its driver.
            if (m_lastClientState == MultiplayerClient::STATE_CONNECTED)
            {
                // Both copies have to be cleared here. The step that copies the shared value into
                // the menus runs only while connected, so after leaving nothing else in this
                // method would take the mirrored menu down.
                if (worldState != nullptr)
                    worldState->SetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE, 0);
                if (menus != nullptr)
                    menus->SetMirroredMenu(0);
            }
            // Stored after the test above, which needs the state of the previous frame to tell
            // leaving a room from any other change.
            m_lastClientState = client->GetState();
            if (menus != nullptr)
                menus->SetMenusDirty(true);
        }
        // A new slot puts the viewer at the room's start, unless a narration is
        // being recorded from where the viewer stands.
        if (client->GetUserId() != m_lastUserId)
        {
            const NarrationPlayer* narration = m_core->GetNarrationPlayer();
            // Losing the slot (-1) resets nothing but is remembered below, so getting the same
            // slot back counts as new: 2, then -1, then 2 resets the viewer at the last step.
            if (client->GetUserId() != -1 &&
                (narration == nullptr || narration->GetState() != NarrationPlayer::STATE_RECORDING))
                ResetKeyFrameCamera(*m_core);
            // Remembered even when the reset was skipped for a recording; otherwise the viewer
            // would jump to the start as soon as the recording ended.
            m_lastUserId = client->GetUserId();
        }
    }
    if (ConfettiManager* confetti = m_core->GetConfettiManager())
        confetti->Update(dt);
    AudioScene* audio = m_core->GetAudioScene();
    if (audio != nullptr)
        audio->Update(dt);

    const int clientState = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    // A running capture changes several later steps: the narration player is not updated here, a
    // change of the shared state may open no project, the headset may go unread, and the world
    // state's change and playback flags stay as they are.
    const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    // Taken before the player's own update further down, so a narration that starts or ends in
    // that update counts as such from the next frame on.
    const bool narrationPlaying = narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING;
    // The audio listener follows the viewer while a narration plays or the room is joined.
    if (audio != nullptr && (narrationPlaying || clientState == MultiplayerClient::STATE_CONNECTED))
    {
        if (worldTransform != nullptr)
            audio->SetListenerPosition(worldTransform->GetWorldHeadPosition());
        if (const SB::Camera* camera = m_core->GetCamera())
            audio->SetListenerOrientation(camera->GetDirection(), glm::vec3(0.0f, 0.0f, 1.0f));
    }

    if (worldTransform != nullptr)
        worldTransform->Update(dt);

    // The camera stays put while a menu or the virtual display takes the input.
    const bool frozen = (menus != nullptr && menus->IsMenuOpen()) || virtualDisplay;
    if (m_cameraController != nullptr)
    {
        // m_disabled still holds the previous frame's value here, so the keys are cleared once, on
        // the first frozen frame. Without that, a movement key held down while a menu opens could
        // still count as held when the menu closes. The test must stay ahead of the assignment
        // below.
        if (frozen && !m_cameraController->m_disabled)
            m_cameraController->ClearMovementKeys();
        m_cameraController->m_disabled = frozen;
    }
    Tutorial::GetInstance().Update(dt);
    if (ObjectScene* objects = m_core->GetObjectScene())
        objects->RemoveOrphanedObjects();
    SB::FrameStats::GetInstance().EndFrame(dt);
    TaskManager::GetInstance().Update();
    // Runs after m_disabled has been set for this frame, so a menu that is already open stops the
    // camera at once.
    if (m_cameraController != nullptr)
        m_cameraController->Update(dt, m_drawInput);
    if (VirtualDisplay* display = m_core->GetVirtualDisplay())
    {
        // Set again in each frame, so switching between headset and desktop needs no notice of its
        // own, and set before Update so that the display works in the right mode.
        display->SetMode(virtualDisplay ? VirtualDisplay::MODE_SCENE : VirtualDisplay::MODE_SCREEN);
        display->Update(dt);
    }
    if (Tablet* tablet = m_core->GetTablet())
        tablet->Update(dt);
    if (m_toolchain != nullptr)
        m_toolchain->UpdateWristAnchor(m_core);
    if (Wristwatch* watch = m_core->GetWristwatch())
        watch->Update();
    if (FlipMenu* flipMenu = m_core->GetFlipMenu())
        flipMenu->Update(dt);
    if (ConfirmationPrompt* prompt = m_core->GetConfirmationPrompt())
        prompt->Update();
    // A key-frame capture steps the narration player itself, from the video's clock.
    if (NarrationPlayer* player = m_core->GetNarrationPlayer(); player != nullptr && !capturing)
        player->Update(dt);
    if (PresentationManager* presentations = m_core->GetPresentationManager())
        presentations->Update(dt);

    // The whole 16-bit value is passed on. DrawOtherUsers reads its high byte as the slot of the
    // user driving the menu: 0x0305 means slot 3. While a narration plays, this copy is left out.
    if (clientState == MultiplayerClient::STATE_CONNECTED && !narrationPlaying && menus != nullptr && worldState != nullptr)
        menus->SetMirroredMenu(worldState->GetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE));

    // Read once and handed on, so that the opening of projects and SyncProjectTransforms judge by
    // the same answer; the flag itself is lowered near the end of the frame.
    const bool worldStateChanged = worldState != nullptr && worldState->GetChanged();
    // A capture of plain key frames ignores the names in the shared state, so the projects being
    // filmed stay open. A capture with a narration playing obeys them, since the narration may
    // change projects on its way, and so does any frame without a capture.
    if (worldStateChanged && !(capturing && !narrationPlaying))
        OpenProjectsNamedByWorldState(narrationPlaying);
    if (CaptureManager* capture = m_core->GetCaptureManager())
        capture->Update(dt);
    if (SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
        supplemental->Update(dt);
    if (Podium* podium = m_core->GetPodium())
        podium->Update(dt);
    if (Preview* preview = m_core->GetPreview())
        preview->RepopulateIfNeeded();
    if (ImageArc* arc = m_core->GetImageArc())
        arc->Update();
    if (ImageRender* images = m_core->GetImageRender())
        images->Update();
    if (AvatarManager* avatars = m_core->GetAvatarManager())
        avatars->Update(dt);
    // The project, the menus and the selector are asked again instead of using the values from the
    // top of the frame: the step above may have closed the project and pushed the start menu in
    // the meantime.
    if (m_desktopProjectController != nullptr)
        m_desktopProjectController->SetIsDisabled(m_core->GetProject() == nullptr ||
                                                  (m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay()) ||
                                                  (menus != nullptr && menus->IsMenuOpen()));

    const bool demoMode = ConfigManager::GetBoolVariable("demoMode");
    // Fetched only now, because OpenProjectsNamedByWorldState may have closed the project that was
    // open when the frame began.
    BaseProject* project = m_core->GetProject();
    if (project != nullptr)
    {
        if (demoMode && room != nullptr)
        {
            room->PushTextline("<b><c#FF3333FF>Demo Mode Is On</c></b>");
            room->PushTextline("<c#FF4444FF>No annotations will save</c>");
            room->PushTextline("<n>");
        }
        project->Update(dt);
        // The attached volume is stepped only under a main project, and after it.
        if (VoxelProject* attached = m_core->GetAttachedProject())
            attached->Update(dt);
        if (m_desktopProjectController != nullptr)
            m_desktopProjectController->Update();
    }
    else if (clientState != MultiplayerClient::STATE_CONNECTED && room != nullptr)
    {
        // Shown with no project open and outside a connected room, where the connection heading
        // and the list of users take the board instead. Like the other lines it is pushed anew in
        // each frame that meets the condition.
        room->PushTextline("<b>Welcome to Lumivox!</b>");
        if (demoMode)
        {
            room->PushTextline("<n>");
            room->PushTextline("<b><c#FF3333FF>Demo Mode Is On</c></b>");
            room->PushTextline("<c#FF4444FF>No annotations will save</c>");
        }
        room->PushTextline("<n>");
        // PushTextline takes a printf format, as the calls with arguments below show, so text
        // passed as the format itself must hold no stray percent sign.
        room->PushTextline("Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu button is "
                           "the <b>CTRL</b> button.");
        room->PushTextline("Launch VR mode at the bottom-right corner of this screen,<n>or move around with the "
                           "<b>WASD</b> or <b>Arrow</b> keys and mouse. ");
    }
    // The projects have taken the replayed state; a key frame applied later in this frame (the
    // playing time line, a jump, the key-frame tool) raises the flag again for the next frame.
    if (worldState != nullptr && !capturing && !(narration != nullptr && narration->GetIsRestoringState()))
        worldState->m_isPlayingBack = false;
    // The key-frame time line steps once per frame, with or without an attached project.
    if (KeyFrameManager* keyFrameManager = m_core->GetKeyFrameManager())
        keyFrameManager->Update(dt);
    if (ScreenSaver* screenSaver = m_core->GetScreenSaver(); screenSaver != nullptr && screenSaver->GetIsExhibitMode())
        screenSaver->Update(dt);
    // The local room server's clients on the board.
    MultiplayerServer* server = m_core->GetLocalServer();
    if (room != nullptr && server != nullptr && server->IsRunning())
    {
        const std::vector<MultiplayerServer::ClientInfo> clients = server->GetClientInfo();
        // The server's name goes in as an argument and not as part of the format, so a percent
        // sign in it is printed as it is.
        room->PushTextline("<b>Running server: %s</b>", server->GetServerName().c_str());
        room->PushTextline("Users:");
        // The 32-bit address is printed from the highest byte down, with the lower ones masked to
        // 0 to 255; the doubled percent sign prints a single one after the loss.
        for (const MultiplayerServer::ClientInfo& info : clients)
            room->PushTextline("%d.%d.%d.%d:%d \t loss: %d%% \t %s", int(info.ip >> 24), int((info.ip >> 16) & 0xff),
                               int((info.ip >> 8) & 0xff), int(info.ip & 0xff), info.port, info.loss, info.name.c_str());
    }
    if (room != nullptr)
    {
        if (clientState == MultiplayerClient::STATE_CONNECTED)
            room->PushTextline("<b>Connected to Lumivox Server:</b>");
        else if (client != nullptr && client->GetState() == MultiplayerClient::STATE_RECORDING)
            room->PushTextline("<b>Recording...</b>");
    }

    // After the projects' own updates, so that a move made there is published in the same frame.
    SyncProjectTransforms(worldStateChanged);
    // A desktop viewer in a connected room runs the tool chain too, because it also carries the
    // other users' tools. The wrist anchor above is updated in either case.
    if (virtualDisplay || clientState == MultiplayerClient::STATE_CONNECTED)
    {
        if (m_toolchain != nullptr)
            m_toolchain->Update(dt);
        if (clientState == MultiplayerClient::STATE_CONNECTED)
            UpdateRemoteUsers(clientState);
    }

    if (UserGeometrySync* sync = m_core->GetUserGeometrySync())
    {
        sync->Send();
        sync->Update();
    }
    if (menus != nullptr)
        menus->Update(dt);
    if (DroneCamera* studioCamera = m_core->GetDroneCamera())
        studioCamera->Update();
    if (Teleprompter* teleprompter = m_core->GetTeleprompter())
        teleprompter->Update(dt);
    if (VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager())
        voice->Update(dt, m_core->GetEventManager());
    // The factor is 72 / 92, about 0.78, on both axes. It uses the same MIRROR_DPI that
    // DrawMonitorOnly gives the text engine; the two have to change together or the start screen's
    // layout and its texts drift apart.
    if (m_vrSelector != nullptr)
        m_vrSelector->Update(m_screenSizes, glm::vec2(72.0f / float(MIRROR_DPI), 72.0f / float(MIRROR_DPI)), dt);
    // The drawings rebuild after the tools, whose in-progress stroke comes first.
    if (DrawingManager* drawings = m_core->GetDrawingManager())
        drawings->Update();
    if (room != nullptr)
        room->Update(dt);
    if (MonitorLaser* laser = m_core->GetMonitorLaser())
        laser->Update(dt);

    // The shared pointer keeps the device alive to the end of this frame, even if the selector
    // lets go of it meanwhile.
    std::shared_ptr<SB::VR::IDevice> device = m_vrSelector != nullptr ? m_vrSelector->GetVR() : nullptr;
    if (device != nullptr)
    {
        const std::string captureMode = ConfigManager::GetStringVariable("videoCaptureMode");
        const bool stereo = captureMode == "Stereo for PC" || captureMode == "Stereo for Phone";
        // During a capture at high data quality or in one of the two stereo modes the headset is
        // left unread: no tracking update and no controller events. A capture in another mode at
        // normal quality still reads it.
        if (!(capturing && (ConfigManager::GetBoolVariable("useHighDataQuality") || stereo)))
        {
            device->Update(dt);
            if (m_toolchain != nullptr)
                device->ProcessEvents(*m_toolchain);
        }
        // Must come before mirror mode and FollowStudioCamera, which work out the viewer's place
        // from the tracked position. When the device was not updated above, this repeats the last
        // position it knew.
        if (worldTransform != nullptr)
            worldTransform->SetHeadPosition(device->GetHeadPosition());
    }

    if (worldState != nullptr && worldTransform != nullptr &&
        worldState->GetBlockValue<uint8_t>(WSBlock::IS_MIRROR_MODE_ENABLED) != 0)
    {
        // Taking off the tracked eye position cancels the viewer's own offset, so that with no
        // rotation the eye lands on the fixed spot. An eye at (0.2, 0.1, 1.6) gives a world
        // position of (-0.2, -1.0, -0.3). It is repeated in each frame of mirror mode, so stepping
        // aside does not move the viewer off the spot.
        worldTransform->SetPosition(MIRROR_MODE_POSITION - worldTransform->GetEyePosition());
        worldTransform->SetRotation(0.0f);
    }
    FollowStudioCamera();

    if (device != nullptr)
    {
        const int trackingSpace = device->GetTrackingOrigin();
        if (trackingSpace != m_trackingSpace)
        {
            // The controller learns of the new space in either case, a first report included; only
            // the reset of the viewer below depends on its being the same device.
            if (m_cameraController != nullptr)
            {
                m_cameraController->m_standing = trackingSpace == SB::VR::IDevice::TRACKING_FLOOR_LEVEL;
                m_cameraController->UpdateCamera();
            }
            // The space a device reports first (the desktop's, or a headset just put on) is
            // where it starts, not a change of space.
            if (m_trackingDevice == device.get())
                ResetKeyFrameCamera(*m_core);
            m_trackingSpace = trackingSpace;
        }
        // Stored after the comparison, so a new device's first report still meets the old pointer
        // and resets nothing. The same holds for the first frame, when the pointer is null.
        m_trackingDevice = device.get();
    }

    // Lowered only after the steps that depend on it. A capture or a narration restoring its state
    // keeps the flag raised, so the change is seen again in the next frame.
    if (worldState != nullptr && !capturing && !(narration != nullptr && narration->GetIsRestoringState()))
        worldState->SetChanged(false);
    // Launch links that arrived since the last frame.
    if (DDEHandler* links = m_core->GetDDEHandler())
    {
        links->CheckForPrivateServerLaunch();
        links->CheckForDataCoveLaunch();
    }
}

// Brings the open projects in line with the names in the shared state. A name has three forms:
// "\n" asks for no project, an empty one says nothing about that project, and anything else is a
// project's name. One difference closes and reopens both projects, never one alone. REQUIRES: a
// world state, which the caller has already tested through its change flag.
void lvApplication::OpenProjectsNamedByWorldState(bool narrationPlaying)
{
    StateSync::WorldState* worldState = m_core->GetWorldState();
    std::string main;
    std::string attached;
    worldState->GetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, main);
    worldState->GetSection(StateSync::WorldState::SECTION_ATTACHED_PROJECT, attached);
    // A running presentation names its projects as they were called where it was made; this
    // library may hold the same data under another name, found by the reference's hash. An
    // unknown hash keeps the name, so the missing project gets the placeholder below rather
    // than closing what is open.
    if (const PresentationManager* presentations = m_core->GetPresentationManager();
        presentations != nullptr && presentations->GetState() == PresentationManager::STATE_PLAYING)
        if (const VolumeLibrary* library = m_core->GetVolumeLibrary())
        {
            const PresentationFile presentation = presentations->GetCurrentPresentation();
            for (const PresentationFile::NarrationProject& reference : presentation.projects)
            {
                if (reference.name != main && reference.name != attached)
                    continue;
                const std::string local = library->GetProjectByHash(reference.hash).name;
                if (local.empty())
                    continue;
                // Two separate tests rather than an else, because the main and the attached
                // project may go by the same name and then both need the local one.
                if (reference.name == main)
                    main = local;
                if (reference.name == attached)
                    attached = local;
            }
        }

    BaseProject* project = m_core->GetProject();
    VoxelProject* attachedProject = m_core->GetAttachedProject();
    // With "A" open, the name "B" is a change and so is "\n", since it differs from "A". With
    // nothing open, "\n" is no change but "A" is. An empty name is never a change here; it is
    // dealt with at the end of the method.
    const bool mainChange =
        !main.empty() && (project != nullptr ? main != project->GetProjectName() : main != NO_PROJECT);
    const bool attachedChange = !attached.empty() && (attachedProject != nullptr
                                                          ? attached != attachedProject->GetProjectName()
                                                          : attached != NO_PROJECT);
    if (mainChange || attachedChange)
    {
        const VolumeLibrary* library = m_core->GetVolumeLibrary();
        // A default entry has an empty path, so without a library any project named counts as
        // missing and the placeholder is opened.
        const VolumeLibrary::LibraryEntry mainEntry = library != nullptr ? library->GetEntry(main) : VolumeLibrary::LibraryEntry();
        const VolumeLibrary::LibraryEntry attachedEntry =
            library != nullptr ? library->GetEntry(attached) : VolumeLibrary::LibraryEntry();
        const bool mainFound = !mainEntry.path.empty();
        const bool attachedFound = !attachedEntry.path.empty();
        const bool missing = (!mainFound && main != NO_PROJECT) ||
                             (!attachedFound && !attached.empty() && attached != NO_PROJECT);
        // Everything is closed before anything opens. If the state asks for no project at all,
        // neither branch below applies and the room stays empty.
        CloseOpenedProject();
        if (missing)
        {
            const auto placeholder = [](const char* name) {
                return SB::FileSystem::GetAbsolutePath(name, SB::Location::ProgramData).string();
            };
            OpenProjectByPath(placeholder("empty.lvg"), attachedFound ? placeholder("empty2.lvg") : std::string(),
                              true);
        }
        else if (mainFound)
            OpenProjectByPath(mainEntry.path, attachedEntry.path, false);
        // Leaves before the last test, whose project pointer was taken before the projects were
        // closed.
        return;
    }
    // An empty main name closes the open project, except while a narration plays: there it says
    // nothing and the project stays.
    if (main.empty() && project != nullptr && !narrationPlaying)
        CloseOpenedProject();
}

// Each matrix is synchronised in one direction per frame. Something moved here is published;
// otherwise a change of the shared state is taken over. When both happen in one frame the local
// move wins, and the shared value is overwritten. Without a client or a world state the placements
// stay purely local.
void lvApplication::SyncProjectTransforms(bool worldStateChanged)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    StateSync::WorldState* worldState = m_core->GetWorldState();
    if (client == nullptr || worldState == nullptr)
        return;
    // A shared matrix holding a NaN is never applied: the local placement is published over
    // it instead. A never-written (all-zero) matrix is not applied either.
    const auto sync = [&](BaseProject* project, uint32_t offset, void (MultiplayerClient::*publish)(const glm::mat4&)) {
        if (project == nullptr)
            return;
        const glm::mat4 shared = worldState->GetBlockValue<glm::mat4>(offset);
        // NaN is unequal to itself, so a matrix differs from itself exactly when one of its
        // elements is NaN. Compiler options that assume there are no NaNs may turn this test into
        // a constant false.
        const bool nan = shared != shared;
        if (project->GetTransformationChanged() || nan)
        {
            (client->*publish)(project->GetTransformation()->GetTransform());
            // Lowered once the move is published; left raised, the same placement would be sent in
            // each frame and a shared one would never be applied.
            project->SetTransformationChanged(false);
        }
        else if (worldStateChanged && shared != glm::mat4(0.0f))
            project->GetTransformation()->SetTransform(shared);
    };
    // The same rule for a volume's mesh set, whose transform moves apart from the volume.
    const auto syncMeshes = [&](VoxelProject* project, uint32_t offset,
                                void (MultiplayerClient::*publish)(const glm::mat4&)) {
        // Null stands both for no volume and for a volume without a mesh set; neither has anything
        // to synchronise.
        MeshSet* meshes = project != nullptr ? project->GetMeshSetPtr().get() : nullptr;
        if (meshes == nullptr)
            return;
        const glm::mat4 shared = worldState->GetBlockValue<glm::mat4>(offset);
        if (meshes->GetTransformDirty() || shared != shared)
        {
            (client->*publish)(meshes->GetTransformation());
            meshes->SetTransformDirty(false);
        }
        else if (worldStateChanged && shared != glm::mat4(0.0f))
            meshes->SetTransformation(shared);
    };
    // Each object has its own block offset and its own publishing method, and the two must stay
    // paired: crossing them would send one object's placement out as another's.
    sync(m_core->GetProject(), WSBlock::PROJECT_TRANSFORMATION, &MultiplayerClient::UpdateProjectTransform);
    syncMeshes(BaseProject::ToVoxelProject(m_core->GetProject()), WSBlock::MESH_TRANSFORMATION,
               &MultiplayerClient::UpdateMeshTransform);
    sync(m_core->GetAttachedProject(), WSBlock::ATTACHED_PROJECT_TRANSFORMATION,
         &MultiplayerClient::UpdateAttachedProjectTransform);
    syncMeshes(m_core->GetAttachedProject(), WSBlock::ATTACHED_MESH_TRANSFORMATION,
               &MultiplayerClient::UpdateAttachedMeshTransform);
}

// Two passes over the user slots: the first hangs a name label below the head of each other user,
// the second lists everybody, the local user included, on the room's board. It runs only while
// connected, so the state passed in is not looked at.
void lvApplication::UpdateRemoteUsers(int clientState)
{
    (void)clientState;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    StateSync::WorldState* worldState = m_core->GetWorldState();
    RoomManager* room = m_core->GetRoom();
    if (client == nullptr || worldState == nullptr)
        return;
    std::vector<std::string> names;
    std::vector<std::string> affiliations;
    worldState->GetSection(StateSync::WorldState::SECTION_USER_NAMES, names);
    worldState->GetSection(StateSync::WorldState::SECTION_USER_AFFILIATIONS, affiliations);
    // The shared lists may be shorter than the number of slots; filling them up with empty strings
    // keeps the indexing by slot below within range.
    names.resize(StateSync::WorldState::USER_SLOT_COUNT);
    affiliations.resize(StateSync::WorldState::USER_SLOT_COUNT);
    const uint32_t slots = client->GetClientSlots();
    const int32_t self = client->GetUserId();
    const bool mirror = worldState->GetBlockValue<uint8_t>(WSBlock::IS_MIRROR_MODE_ENABLED) != 0;
    SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();

    for (int slot = 0; slot < StateSync::WorldState::USER_SLOT_COUNT; ++slot)
    {
        // The null tests stand inside the loop so that a Core without these objects goes without
        // labels but still gets the list of users on the board. The slots are a bit mask: binary
        // 101 means slots 0 and 2 are taken.
        if ((slots & (1u << slot)) == 0 || slot == self || worldTransform == nullptr || geometry == nullptr ||
            labels == nullptr)
            continue;
        // The head matrices lie one after another, 16 floats of 4 bytes each, so slot 3 begins 192
        // bytes into the array. Column 3 of the matrix is the head's position.
        const glm::mat4 head = worldState->GetBlockValue<glm::mat4>(WSBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot));
        const float distance = glm::distance(worldTransform->GetWorldHeadPosition(), glm::vec3(head[3]));
        // The label of a user standing within 0.5 of the viewer's head would fill the view, so it
        // is left out. In mirror mode the test does not apply, because the label goes to the
        // user's seat and not to where the head really is.
        if (distance < 0.5f && !mirror)
            continue;
        std::string text = "<b>" + names[size_t(slot)] + "</b>";
        if (!affiliations[size_t(slot)].empty())
            text += "<n>" + affiliations[size_t(slot)];
        TextEngine& engine = TextEngine::GetInstance();
        const int32_t font = engine.GetFontStyle("Large");
        // The texture is made to fit the measured text, with 25 pixels more on each axis as a
        // margin.
        const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(221, 221, 221, 255), font) + glm::ivec2(25, 25);
        const SB::TexturePtr texture = labels->GetLabel(text, glm::vec4(221.0f, 221.0f, 221.0f, 255.0f),
                                                        glm::vec4(0.005f, 0.005f, 0.005f, 1.0f), font, size, true);
        // In mirror mode every user sits on a seat of the room, and the label goes with them.
        glm::mat4 anchor = head;
        if (mirror && room != nullptr)
            GetUserSeatTransform(anchor, slot, self, *room);
        // One batch per label, because each has its own texture: set it, add a single vertex, end
        // the batch.
        geometry->SetTexture(texture, 0, 0, 0, 0);
        // The offset is added in world axes, not in the head's own, so the label stays 0.3 below
        // the head however the user tilts it.
        geometry->AddVertex(glm::vec3(anchor[3]) + glm::vec3(0.1f, 0.0f, -0.3f), 0.00065f, 0, 0, 0, 255);
        geometry->EndBillboards();
    }

    if (room == nullptr)
        return;
    // The local user's entry is taken from the settings instead of the shared state, so that an
    // edit shows on the board without a round trip through the room.
    const int32_t ownColor = ConfigManager::GetIntVariable("avatarColorARGB");
    const std::string ownName = ConfigManager::GetStringVariable("avatarName");
    for (int slot = 0; slot < StateSync::WorldState::USER_SLOT_COUNT; ++slot)
    {
        if ((slots & (1u << slot)) == 0)
            continue;
        // Colours are 4 bytes each, so slot 5 lies 20 bytes into the array.
        const int32_t color =
            slot == self ? ownColor
                         : worldState->GetBlockValue<int32_t>(WSBlock::USER_COLORS + 4u * uint32_t(slot));
        // A cut by characters: a name is never split inside a multi-byte character.
        const std::string name = TruncateUTF8(slot == self ? ownName : names[size_t(slot)], MAX_LISTED_NAME);
        // The finished line is passed as an argument to "%s", because a user's name may contain a
        // percent sign.
        room->PushTextline("%s", ("<b><c#" + argbInt2rgbaHexStr(color) + ">" + name + " </c></b>").c_str());
    }
}

// In demo mode the viewer is put where the studio camera is, and turned to its heading, each time
// the shared matrix changes. Between changes the viewer moves freely. An identity matrix is taken
// as no studio camera and is ignored.
void lvApplication::FollowStudioCamera()
{
    StateSync::WorldState* worldState = m_core->GetWorldState();
    SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    if (worldState == nullptr || worldTransform == nullptr)
        return;
    const glm::mat4 studio = worldState->GetBlockValue<glm::mat4>(WSBlock::DRONE_CAMERA_TRANSFORM);
    if (studio != glm::mat4(1.0f) && ConfigManager::GetBoolVariable("demoMode") && studio != m_lastStudioCameraTransform)
    {
        // a is the studio matrix's +z axis and b the eye's viewing direction, its -z axis. Only
        // their x and y are used, so the turn is about the vertical and the pitch is not copied.
        const glm::vec3 a = glm::vec3(studio * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        const glm::vec3 b = glm::vec3(worldTransform->GetEyeMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
        const glm::vec2 pa(a.x, a.y);
        const glm::vec2 qb(b.x, b.y);
        // A vertical direction has no heading: the turn is skipped rather than made NaN.
        if (glm::length(pa) > 1e-6f && glm::length(qb) > 1e-6f)
        {
            const glm::vec2 p = glm::normalize(pa);
            const glm::vec2 q = glm::normalize(qb);
            // Rounding may put the sine just past 1.
            float angle = std::asin(std::clamp(p.y * q.x - q.y * p.x, -1.0f, 1.0f));
            // The value above is the sine of the turn from q to p, and an arcsine covers only -90
            // to 90 degrees; a negative dot product means the turn is wider. With q = (1, 0) and p
            // = (-0.707, -0.707) the arcsine gives -45 degrees, the dot product is negative, and
            // 180 + 45 makes the right 225 degrees.
            if (p.x * q.x + q.y * p.y < 0.0f)
                angle = 3.1415927f - angle;
            worldTransform->SetRotation(angle);
        }
        // Shifts the world by the distance between the head and the studio camera. On one axis, a
        // position of 1 with the head at 1.4 and the camera at 3 gives 3 - 1.4 + 1 = 2.6, which
        // puts the head at 3. The turn is set first, so that the head position read here already
        // includes it.
        worldTransform->SetPosition(glm::vec3(studio[3]) - worldTransform->GetWorldHeadPosition() +
                                    worldTransform->GetPosition());
        // A movement still under way would go on to carry the viewer off the spot just set.
        worldTransform->StopAnimation();
    }
    // Remembered even when demo mode is off, so that switching it on does not make the viewer jump
    // to a camera that has not moved since.
    m_lastStudioCameraTransform = studio;
}

// The panels are rendered into their textures first, because the views show them. Off-screen
// captures come before the views, since they leave the camera and the view sizes changed and the
// loop over the eyes sets both again. The batches filled during the update are emptied after the
// last view, and the desktop mirror goes over the window at the end.
void lvApplication::DrawAll()
{
    if (m_core == nullptr)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, m_screenSizes.m_framebufferWidth, m_screenSizes.m_framebufferHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    PreDrawGUI();
    if (CaptureManager* capture = m_core->GetCaptureManager())
        capture->DoOffScreenRender(this);
    if (HUD* hud = m_core->GetHUD())
        hud->Draw();

    const bool virtualDisplay = m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay();
    std::shared_ptr<SB::VR::IDevice> device = m_vrSelector != nullptr ? m_vrSelector->GetVR() : nullptr;
    // A minimised window stops the desktop's view but not a headset's, for which the window is
    // only a mirror.
    if ((!m_iconified || virtualDisplay) && device != nullptr)
    {
        device->Resize(m_screenSizes);
        // Done once ahead of the loop and not per eye, so the views of one frame share the result.
        for (VoxelProject* volume : Volumes(m_core))
            volume->GetOctree()->RenderOrthogonalPatches();
        SB::Camera* camera = m_core->GetCamera();
        SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
        for (int view = 0; view < device->GetEyeCount(); ++view)
        {
            SB::VR::EyeView eye;
            device->BeginEye(view, eye);
            // Must come before SetFOV, which works out the pixels per radian from the view height
            // stored here.
            SetVRViewportSize(SB::ScreenBufferSizes{eye.width, eye.height, eye.width, eye.height});
            SetFOV(eye.tanLeft, eye.tanRight, eye.tanUp, eye.tanDown);
            const bool msaa = ConfigManager::GetBoolVariable("MSAA");
            device->UpdateMSAA();

            glm::mat4 eyeMatrix = eye.eyeMatrix;
            if (!virtualDisplay && camera != nullptr)
            {
                // The desktop eye looks along the camera's viewing direction.
                const glm::vec3 d = camera->GetDirection();
                // The length of the horizontal part of the viewing direction. Only this and d.z
                // enter the matrix, so it carries the pitch alone: (1, 0, 0) and (0, 1, 0) give
                // the same result. The heading is left to the world transform, whose rotation is
                // set apart from the camera's direction.
                const float h = std::sqrt(d.x * d.x + d.y * d.y);
                // The columns are the eye's right, up and backward axes, before the quarter turn
                // below. For d = (0, 0.8, -0.6), h is 0.8, the up axis (0.6, 0, 0.8) and the
                // backward axis (-0.8, 0, 0.6). This takes d to be of unit length; otherwise the
                // matrix would scale as well as turn.
                const glm::mat4 desktop(glm::vec4(0.0f, -1.0f, 0.0f, 0.0f), glm::vec4(-d.z, 0.0f, h, 0.0f),
                                        glm::vec4(-h, 0.0f, -d.z, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
                // The quarter turn about z maps (x, y) to (-y, x). The backward axis of the
                // example becomes (0, -0.8, 0.6), so the eye looks along (0, 0.8, -0.6), which is
                // d again.
                eyeMatrix = glm::rotate(glm::mat4(1.0f), 1.570796f, glm::vec3(0.0f, 0.0f, 1.0f)) * desktop;
            }
            if (worldTransform != nullptr)
            {
                // Set per view and ahead of the drawing, because DrawVolumes measures from the
                // world eye position to decide which volume is drawn first.
                worldTransform->SetEyeMatrix(eyeMatrix);
                worldTransform->SetEyePosition(eye.eyePosition);
            }

            const uint32_t depthTexture = device->GetEyeDepthTexture(view);
            // NonGUIDraw clears and draws into whatever framebuffer is bound, so the device's own
            // is bound right before it.
            device->BindFramebuffer();
            NonGUIDraw(int(depthTexture), device->IsMultisampled(), true, false, false, 60.0f);
            if (msaa)
                device->EndEyeMultisampled(view, 16);
            else
                device->EndEye(view);
            if (MonitorLaser* laser = m_core->GetMonitorLaser(); laser != nullptr && camera != nullptr)
            {
                // Read after NonGUIDraw, which updates the projection for this view. Even views
                // count as left and odd ones as right, so a device with a single view sets the
                // left matrix only.
                if (view % 2 == 0)
                    laser->SetLeftEyeMatrix(camera->GetProjectionMatrix());
                else
                    laser->SetRightEyeMatrix(camera->GetProjectionMatrix());
            }
        }
        // Sent once the loop has set this frame's eye matrix, so that the others get the pose that
        // was just drawn. A minimised window without a headset draws no view and sends nothing.
        if (MultiplayerClient* client = m_core->GetMultiplayerClient(); client != nullptr && worldTransform != nullptr)
            client->UpdateHeadTransform(glm::translate(glm::mat4(1.0f), worldTransform->GetWorldHeadPosition()) *
                                        worldTransform->GetWorldEyeMatrix());
        device->SubmitFrame(m_screenSizes);
    }
    // The frame's batches are emptied whether or not a view drew them: an iconified window
    // still runs the head-up display, whose billboards must not pile up frame after frame.
    if (CaptureManager* capture = m_core->GetCaptureManager())
        capture->OnScreenRenderDone(this);
    // A chair stays highlighted only while a pointer rests on it, which asks again each frame.
    if (RoomManager* room = m_core->GetRoom())
        room->SetHighlightedChair(false, glm::mat4(1.0f));
    if (DrawingManager* drawings = m_core->GetDrawingManager())
        drawings->ResetFrame();
    if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
        geometry->Clear(false);
    if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer())
        spheres->Clear();
    for (VoxelProject* volume : Volumes(m_core))
        volume->ResetDataSliceRenderer();
    if (!m_iconified)
        DrawMonitorOnly();

    glEnable(GL_FRAMEBUFFER_SRGB);
    m_drawInput = false;
    SB::CheckGLError(true);
    SB::Shader::ResetCurrentProgram();
}

// The common path of the device's views and the off-screen pictures. REQUIRES: the target
// framebuffer bound and m_viewSizes set to its size. It sets the GL state, settles the camera, and
// then draws sky and room, tools and panels, the batched geometry, and the volumes, which are
// translucent and therefore follow what they blend over. fieldOfView counts only in the last of
// the three camera branches.
void lvApplication::NonGUIDraw(int depthTexture, bool multisample, bool unused, bool offscreen, bool capture,
                               float fieldOfView)
{
    (void)unused;
    if (m_core == nullptr)
        return;
    if (multisample)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const int clientState = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const int narrationState = narration != nullptr ? narration->GetState() : NarrationPlayer::STATE_IDLE;
    const bool narrationPlaying = narrationState == NarrationPlayer::STATE_PLAYING;
    // A paused narration counts as a replay, so its shared sky and room remain in place during the
    // pause.
    const bool replaying = narrationPlaying || narrationState == NarrationPlayer::STATE_PAUSED;
    // While a narration's recording takes its first pictures, no panel may be in them.
    const bool hideInterfaces = narration != nullptr && narration->InterfacesShouldHide();
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const bool keyFrameCapture = keyFrames != nullptr && keyFrames->GetIsCapturing();
    const bool stereoVideo = CaptureManager::IsStereoMode(ConfigManager::GetStringVariable("videoCaptureMode"));
    const ScreenSaver* screenSaver = m_core->GetScreenSaver();
    const bool screenSaverOn = screenSaver != nullptr && screenSaver->GetIsScreenSaverOn();
    // T: the off-screen picture is a project thumbnail. C: the automatic counter's climbers
    // are still settling, so the view stays at the fixed camera.
    const CaptureManager* captureManager = m_core->GetCaptureManager();
    const bool thumbnail = captureManager != nullptr && captureManager->GetIsThumbnailCapture();
    const VoxelProject* current = m_core->GetCurrentProject();
    const bool virtualDisplay = m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay();
    const bool climbing = !virtualDisplay && current != nullptr && !current->AreClimbersDone();
    BaseProject* mainProject = m_core->GetProject();
    // The transformation is tested here because PlaceThumbnailCamera uses it without a check of
    // its own.
    const bool thumbnailCamera = thumbnail && mainProject != nullptr && mainProject->GetTransformation() != nullptr;
    glm::mat4 savedProjectTransform(1.0f);
    glm::vec3 savedCameraDirection(0.0f, 1.0f, 0.0f);

    ShowCaptureProgress(capture, keyFrameCapture, narrationPlaying);

    glViewport(0, 0, m_viewSizes.m_framebufferWidth, m_viewSizes.m_framebufferHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The state is written out in full instead of being assumed: PreDrawGUI leaves culling and the
    // depth test off and blending on, and so does DrawMonitorOnly at the end of each frame that
    // shows the window.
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
        // The camera is placed in one of three ways. A headset's live view follows the head
        // through the controller; on the desktop, settling climbers hold it at the fixed place;
        // the rest, including a headset's off-screen pictures and the screen saver, take the last
        // branch with the field of view passed in.
        if (virtualDisplay && !capture && !offscreen && !screenSaverOn)
        {
            // While a video is made at full data quality or in stereo, the headset shows the
            // room from the fixed camera instead of following the head, as its controllers
            // are left unread then too.
            if (keyFrameCapture && (ConfigManager::GetBoolVariable("useHighDataQuality") || stereoVideo))
                SetFixedCamera(*camera);
            else if (m_cameraController != nullptr)
                m_cameraController->UpdateCamera();
        }
        else if (climbing)
            SetFixedCamera(*camera);
        else
        {
            if (thumbnailCamera)
                PlaceThumbnailCamera(*camera, *mainProject, savedProjectTransform, savedCameraDirection);
            // A single-eyed video of a narration is left out, because FollowNarrationPresenter
            // sets the up vector itself and may tilt it with the presenter's head.
            if (!offscreen || (capture && (!narrationPlaying || stereoVideo)) || thumbnail)
                camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            if (offscreen && capture && narrationPlaying && !stereoVideo && !thumbnail && keyFrameCapture)
                FollowNarrationPresenter(*camera);
            // The smoothing starts afresh with the next narration video.
            if (!(narrationPlaying && keyFrameCapture))
            {
                // A position of exactly zero is the mark by which FollowNarrationPresenter knows
                // that it has no earlier frame to smooth from. The condition does not ask for the
                // capture pass, so the on-screen views drawn between two video frames do not wipe
                // the smoothing.
                m_smoothedCamera = glm::mat4(1.0f);
                m_smoothedPosition = glm::vec3(0.0f);
            }
            // At least 1, since it divides the width for the aspect ratio and a minimised window
            // can have no height.
            const float height = float(std::max(m_viewSizes.m_framebufferHeight, 1));
            camera->SetFieldOfView(fieldOfView, float(m_viewSizes.m_framebufferWidth) / height);
            // The factor is 1 / 1.0472, one over 60 degrees in radians: 1080 rows give about 1031
            // pixels per radian. SetFOV works out the same quantity from the angles of an eye.
            camera->SetPixelsPerRadian(height * 0.95492965f);
        }
        // After each way of placing the camera and before anything is drawn with it; DrawAll also
        // reads the resulting projection for the monitor laser.
        camera->UpdateProjection();

        // In a room, or replaying a narration, the sky is the shared one; bit 8 of the shared
        // id keeps the room's floor and screen.
        int skyboxId = ConfigManager::GetIntVariable("skyboxID");
        StateSync::WorldState* worldState = m_core->GetWorldState();
        if (worldState != nullptr && (clientState == MultiplayerClient::STATE_CONNECTED || replaying))
        {
            const int shared = worldState->GetBlockValue<int32_t>(WSBlock::SKYBOX_ID);
            // Division truncates towards zero, so the small negative ids of the room's own sky
            // give 0 and pass unchanged, where a test of the single bit would find it set in -1. A
            // shared 11 gives 1, and 11 ^ 8 leaves sky 3 with the floor and screen kept; a shared
            // 3 stays 3 without them.
            const bool keepFloorAndTV = shared / 8 != 0;
            skyboxId = keepFloorAndTV ? (shared ^ 8) : shared;
            if (RoomManager* room = m_core->GetRoom())
            {
                // In a shared room or a replay the room's visibility is the shared one, written
                // over the local switch in each view.
                room->SetRoomVisibleState(worldState->GetBlockValue<uint8_t>(WSBlock::IS_ROOM_ON) != 0);
                if (keepFloorAndTV != room->GetKeepTVandFloor())
                    room->KeepFloorAndTV(keepFloorAndTV);
            }
        }
        // The sky itself is drawn from skyboxId below in any case; only the windows and the
        // configuration tab wait for a change. During a recording the last id is not updated
        // either, so a sky changed meanwhile is caught up with when the recording ends.
        if (clientState != MultiplayerClient::STATE_RECORDING && skyboxId != m_lastSkyboxId)
        {
            // The room hides its windows for the room's own sky. The octree tab refreshes.
            if (RoomManager* room = m_core->GetRoom())
                room->HideWindows(skyboxId < 0);
            RefreshOctreeTab();
            m_lastSkyboxId = skyboxId;
        }
        // A thumbnail shows the volume alone: no sky, room, other users or panels.
        if (m_skyRenderer != nullptr && !thumbnail)
            m_skyRenderer->DrawSkybox(*camera, skyboxId);
        RoomManager* room = m_core->GetRoom();
        if (room != nullptr && !thumbnail && m_skyRenderer != nullptr)
        {
            // While a key-frame video is made, or the counter's climbers settle, the viewer
            // stands in the room even when it is switched off.
            SB::SceneNode* node = nullptr;
            // The capture pass is left out, so the video itself shows the room only if it is
            // switched on.
            if ((keyFrameCapture || climbing) && !capture)
            {
                // The visible state is raised just for the one GetNode call and put back at once,
                // so the user's own choice survives the frame.
                const bool shown = room->GetRoomVisibilityState();
                room->SetRoomVisibleState(true);
                node = room->GetNode();
                room->SetRoomVisibleState(shown);
            }
            else
                node = room->GetNode();
            if (node != nullptr)
            {
                m_skyRenderer->AddNode(*node);
                m_skyRenderer->Draw(*camera);
            }
            room->RenderNodes(*m_skyRenderer);
        }
        // The podium and the resume button in a headset.
        Podium* podium = m_core->GetPodium();
        if (podium != nullptr && m_skyRenderer != nullptr && virtualDisplay && !keyFrameCapture && !thumbnail)
        {
            if (podium->GetIsVisible())
                podium->NonGUIDraw(*m_skyRenderer);
            if (narrationState == NarrationPlayer::STATE_PAUSED && podium->GetNode() != nullptr &&
                podium->GetNode()->IsVisible())
                m_skyRenderer->AddNode(*podium->GetNode()).Draw(*camera);
        }
        // The hand tools (own and other users'), unless a capture leaves them out.
        if (m_toolchain != nullptr && (!offscreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot")))
        {
            // Two conditions meet here. On-screen views show the tools. An off-screen picture
            // needs the "RenderToolsForScreenshot" setting, and if it belongs to a capture pass,
            // the studio camera must be on as well.
            const DroneCamera* filming = m_core->GetDroneCamera();
            if (!capture || (filming != nullptr && filming->GetIsDroneEnabled()))
                m_toolchain->NonGUIDraw(camera);
        }
        // The watch is worn on the left controller of a headset.
        if (!thumbnail && virtualDisplay && m_skyRenderer != nullptr)
        {
            if (Wristwatch* watch = m_core->GetWristwatch(); watch != nullptr && m_toolchain != nullptr &&
                                                             m_toolchain->GetLeftController() != nullptr)
                watch->NonGUIDraw();
            if (FlipMenu* flipMenu = m_core->GetFlipMenu())
                flipMenu->NonGUIDraw(m_skyRenderer);
        }
        if (Tablet* tablet = m_core->GetTablet(); tablet != nullptr && !thumbnail)
            tablet->NonGUIDraw();
        // The studio camera while it films.
        if (DroneCamera* studioCamera = m_core->GetDroneCamera(); studioCamera != nullptr && m_skyRenderer != nullptr &&
                                                                   studioCamera->GetIsDroneEnabled() && !thumbnail)
            if (SB::SceneNode* body = studioCamera->GetNode(); body != nullptr && body->IsVisible())
                m_skyRenderer->AddNode(*body).Draw(*camera);
        for (VoxelProject* volume : Volumes(m_core))
            if (const std::shared_ptr<MeshSet> meshes = volume->GetMeshSetPtr(); meshes != nullptr)
                meshes->DrawHighlights(*camera);
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine(); menus != nullptr && !thumbnail && !hideInterfaces)
        {
            menus->DrawGUI(camera);
            menus->DrawRemoteMenus(camera);
            menus->NonGUIDraw();
        }
        if (!thumbnail)
            DrawOtherUsers(capture, clientState, narrationState);

        // DrawOtherUsers only queues its markers and signs, as UpdateRemoteUsers does with the
        // labels during the update. This call puts them on screen and therefore has to follow
        // both.
        if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
            geometry->Draw(*camera);
        if (DrawingManager* drawings = m_core->GetDrawingManager())
            drawings->Draw(camera);
        // A running region tool may grow a mask only where the user works alone on the
        // volume: in a headset, outside a shared room and outside a narration's replay.
        const bool allowDilation = virtualDisplay && clientState != MultiplayerClient::STATE_CONNECTED && !replaying;
        DrawVolumes(depthTexture, multisample, capture, keyFrameCapture, allowDilation, screenSaverOn);
        // Only for the live views; off-screen pictures leave this pass unprocessed.
        if (!capture && !offscreen)
            DrawPostProcessing(false);
        if (!thumbnail && !hideInterfaces && (!offscreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot")))
            DrawGUI(!capture, true);
        if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer(); spheres != nullptr && m_skyRenderer != nullptr)
        {
            // With the depth test off the spheres show through the room and the volumes alike. It
            // is turned on again for whatever is drawn next.
            glDisable(GL_DEPTH_TEST);
            spheres->Draw(*m_skyRenderer);
            glEnable(GL_DEPTH_TEST);
        }
        if (thumbnailCamera)
        {
            mainProject->GetTransformation()->SetTransform(savedProjectTransform);
            if (!virtualDisplay)
                camera->SetDirection(savedCameraDirection);
        }
    }
    SB::CheckGLError(true);
}

// Chooses what the room's screen shows before the room is drawn, which is why NonGUIDraw calls it
// first. Outside a key-frame capture the on-screen views leave the screen as it is.
void lvApplication::ShowCaptureProgress(bool capture, bool keyFrameCapture, bool narrationPlaying)
{
    RoomManager* room = m_core->GetRoom();
    if (capture)
    {
        // The video films the room's screen with its slide, not with the video's own frames.
        if (room != nullptr)
            room->DisplaySlideRaster();
        return;
    }
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (!keyFrameCapture || keyFrames == nullptr)
        return;
    const PresentationManager* presentations = m_core->GetPresentationManager();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool presenting =
        presentations != nullptr && presentations->GetState() == PresentationManager::STATE_PLAYING;
    // A fraction of the whole video; a video of no length has made no progress.
    float progress = 0.0f;
    // Three sources of progress. Key frames alone divide the time by the end time: 1500 of 6000 is
    // 0.25. A presentation is asked before a narration, because it may be playing one as part of
    // itself. A narration on its own reports its position directly.
    if (!narrationPlaying && !presenting)
    {
        const int32_t end = keyFrames->GetEndTime();
        if (end > 0)
            progress = float(keyFrames->GetTime()) / float(end);
    }
    else if (presenting)
    {
        const uint32_t duration = presentations->GetCurrentPlayingPresentationDuration();
        // The seconds of the narration in progress are added to the presentation's own count: 40
        // and 20 seconds of a 240-second presentation make 0.25.
        const float elapsed = presentations->GetElapsedSeconds() +
                              (narration != nullptr ? float(narration->GetElapsedSeconds()) : 0.0f);
        if (duration > 0)
            progress = elapsed / float(duration);
    }
    else if (narration != nullptr)
        progress = narration->GetPlaybackPercentage();
    const CaptureManager* captureManager = m_core->GetCaptureManager();
    if (room != nullptr && captureManager != nullptr)
        room->DisplayOffscreenCapture(captureManager->GetLastRaster(), progress);
    if (HUD* hud = m_core->GetHUD())
        hud->SetProgress(progress);
}

// Places the camera for one frame of a narration's video. It keeps its state in m_smoothedCamera
// and m_smoothedPosition, so it has to run once per video frame; a second call for the same frame
// would move the smoothing on twice.
void lvApplication::FollowNarrationPresenter(SB::Camera& camera)
{
    const StateSync::WorldState* worldState = m_core->GetWorldState();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    if (worldState == nullptr || narration == nullptr)
        return;
    const glm::mat4 head = worldState->GetBlockValue<glm::mat4>(WSBlock::HEAD_TRANSFORMS);
    const glm::quat target = glm::quat_cast(glm::mat3(head));
    const glm::vec3 targetPosition(head[3]);
    // An all-zero position means that no frame has come before, so the first one takes the head's
    // pose as it is instead of gliding in from the origin.
    if (m_smoothedPosition != glm::vec3(0.0f))
    {
        // Each video frame moves the camera part of the way to the presenter's head: all of it
        // at a smoothing of 1, a frame rate's share (about a second to catch up) at 5, the
        // ends of the setting's slider. A value beyond them acts as the nearer end (settings
        // stored before held 0 to 1), so that the camera neither steps past the head nor
        // stops or turns away from it.
        const float f = float(std::max(1, ConfigManager::GetIntVariable("captureFrameRate")));
        const float setting = ConfigManager::GetFloatVariable("cameraSmoothing");
        // Written so that a setting that is not a number fails both comparisons and ends up as 1,
        // no smoothing.
        const float s = setting > 5.0f ? 5.0f : (setting >= 1.0f ? setting : 1.0f);
        // A straight line in s between the two ends. At 30 frames a second a setting of 3 gives
        // (-29 * 2 * 0.25 + 30) / 30, about 0.52, so each frame covers roughly half of what is
        // left; a setting of 5 gives 1 / 30. As f is at least 1, there is no division by zero.
        const float t = ((1.0f - f) * (s - 1.0f) * 0.25f + f) / f;
        const glm::quat smoothed = glm::slerp(glm::quat_cast(glm::mat3(m_smoothedCamera)), target, t);
        m_smoothedCamera = glm::mat4_cast(smoothed);
        // The same share as the turn above, so that position and direction catch up with the head
        // together.
        m_smoothedPosition += (targetPosition - m_smoothedPosition) * t;
    }
    else
    {
        m_smoothedCamera = glm::mat4_cast(target);
        m_smoothedPosition = targetPosition;
    }
    // The smoothing above goes on even while the recorded viewer is shown, so that a return to the
    // presenter's view continues from a current pose.
    if (narration->GetIsThirdPerson())
    {
        camera.SetPosition(worldState->GetBlockValue<glm::vec3>(WSBlock::NARRATION_VIEWER_POSITION));
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetDirection(worldState->GetBlockValue<glm::vec3>(WSBlock::NARRATION_VIEWER_LOOK_DIRECTION));
    }
    else
    {
        // In the smoothed matrix column 1 is the up axis and column 2 points backward, hence the
        // minus sign for the viewing direction.
        camera.SetPosition(m_smoothedPosition);
        camera.SetUp(glm::vec3(m_smoothedCamera[1]));
        camera.SetDirection(-glm::vec3(m_smoothedCamera[2]));
    }
    camera.Update();
    // The volumes choose and clip their bricks from where the video is filmed.
    for (VoxelProject* volume : Volumes(m_core))
        volume->GetOctree()->SetFakeHeadPosition(camera.GetPosition());
}

void lvApplication::DrawVolumes(int depthTexture, bool multisample, bool capture, bool keyFrameCapture,
                                bool allowDilation, bool screenSaverOn)
{
    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    VoxelProject* attached = m_core->GetAttachedProject();
    SB::Camera* camera = m_core->GetCamera();
    // Without a main project nothing is drawn, whatever is attached.
    if (m_core->GetProject() == nullptr || camera == nullptr)
        return;
    std::vector<VoxelProject*> volumes = Volumes(m_core);
    // The studio camera's pass and the screen saver's tour choose bricks from their camera,
    // not from the viewer's head.
    const DroneCamera* studioCamera = m_core->GetDroneCamera();
    // Written both ways on purpose: true in the filming pass and false in the viewer's own views,
    // so that a view does not inherit the choice of the pass before it. The screen saver sets it
    // to true in any view. It comes before the early return below, so the views without volumes
    // reset it too.
    if ((studioCamera != nullptr && studioCamera->GetIsDroneEnabled()) || screenSaverOn)
        for (VoxelProject* volume : volumes)
            volume->GetOctree()->SetUseFakeHeadPosition(capture || screenSaverOn);
    // The on-screen views of a key-frame video leave the volumes out: the video's pass draws
    // them, and its frames show on the room's screen.
    if (keyFrameCapture && !capture)
        return;
    for (VoxelProject* volume : volumes)
        volume->AllowMaskDilation(allowDilation);
    // Translucent volumes blend in order: the farther one first, the main one on a tie.
    const SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    if (main != nullptr && attached != nullptr && worldTransform != nullptr && main->GetTransformation() != nullptr &&
        attached->GetTransformation() != nullptr)
    {
        // The distance is taken from the eye to each volume's position, not to its nearest face.
        // With the main volume at 2 and the attached one at 3, the attached one is drawn first. If
        // a transformation is missing, the order of Volumes stands, main first.
        const glm::vec3 eye = worldTransform->GetWorldEyePosition();
        const float mainDistance = glm::distance(eye, main->GetTransformation()->GetPosition());
        const float attachedDistance = glm::distance(eye, attached->GetTransformation()->GetPosition());
        volumes = mainDistance >= attachedDistance ? std::vector<VoxelProject*>{main, attached}
                                                   : std::vector<VoxelProject*>{attached, main};
    }
    for (VoxelProject* volume : volumes)
        volume->OnNonUIRender(uint32_t(depthTexture), multisample, camera);
}

void lvApplication::SetFixedCamera(SB::Camera& camera)
{
    // Sets the pose only; the field of view stays as it was last set, and NonGUIDraw updates the
    // projection afterwards.
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f, 1.5f, 2.0f));
}

void lvApplication::PlaceThumbnailCamera(SB::Camera& camera, BaseProject& project, glm::mat4& savedTransform,
                                         glm::vec3& savedDirection)
{
    // Both are saved before anything is changed: the reset below overwrites the placement, and
    // LookAt the direction.
    savedTransform = project.GetTransformation()->GetTransform();
    savedDirection = camera.GetDirection();
    // The volume is seen across its thinnest extent, from the front of the room.
    glm::vec3 eye(0.0f, 0.0f, 1.2f);
    if (const VoxelProject* volume = BaseProject::ToVoxelProject(&project))
    {
        const glm::vec3 size = volume->GetStackSize();
        const float smallest = std::min(size.x, std::min(size.y, size.z));
        // Ties go to x, then to y. A stack of 512 by 512 by 60 is thinnest in z and is seen from
        // above. There the eye is moved by 0.001 in y, because looking straight down would be
        // parallel to the up axis and leave the picture's rotation undefined. In each case the eye
        // is 1 away from the point it looks at.
        if (size.x == smallest)
            eye = glm::vec3(-1.0f, 0.0f, 1.2f);
        else if (size.y == smallest)
            eye = glm::vec3(0.0f, -1.0f, 1.2f);
        else
            eye = glm::vec3(0.0f, -0.001f, 2.2f);
    }
    project.ResetPositionInRoom();
    camera.SetPosition(eye);
    camera.LookAt(glm::vec3(0.0f, 0.0f, 1.2f));
}

void lvApplication::DrawOtherUsers(bool capture, int clientState, int narrationState)
{
    // Comes before the tests below, because the presenter's own figure is filmed without any room
    // or replay as well.
    DrawOwnAvatar(capture);
    StateSync::WorldState* worldState = m_core->GetWorldState();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    SB::Camera* camera = m_core->GetCamera();
    const bool replaying =
        narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
    if (worldState == nullptr || client == nullptr || geometry == nullptr || worldTransform == nullptr ||
        camera == nullptr ||
        !(clientState == MultiplayerClient::STATE_CONNECTED || clientState == MultiplayerClient::STATE_PAUSED ||
          replaying))
        return;
    const bool mirror = worldState->GetBlockValue<uint8_t>(WSBlock::IS_MIRROR_MODE_ENABLED) != 0;
    const uint32_t slots = client->GetClientSlots();
    const uint32_t menusOpen = worldState->GetBlockValue<uint32_t>(WSBlock::ARE_MENUS_OPEN);
    const uint32_t muted = worldState->GetBlockValue<uint32_t>(WSBlock::MUTED_USERS);
    // The high byte of the menu state is the slot of the user driving the menu: 0x0305 >> 8 is 3.
    const int menuDriver = worldState->GetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE) >> 8;
    const glm::vec3 viewer = capture ? camera->GetPosition() : worldTransform->GetWorldHeadPosition();
    for (int slot = 0; slot < StateSync::WorldState::USER_SLOT_COUNT; ++slot)
    {
        const bool other = (slots & (1u << slot)) != 0 && slot != client->GetUserId();
        // In a replay slot 0 is the presenter and is drawn whether or not its bit is set, even
        // when the local user holds that slot. Otherwise only taken slots of other users are
        // drawn.
        if (!((slot == 0 && replaying) || other))
            continue;
        // In mirror mode the figures stop after slot 10, which makes eleven at most.
        if (mirror && slot > 10)
            break;
        glm::mat4 pose = worldState->GetBlockValue<glm::mat4>(WSBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot));
        const glm::vec3 p(pose[3]);
        const float distance = glm::distance(p, viewer);
        // A head looks along its -z axis, so a negative dot product with +z means that the viewer
        // is in front of it. A head at the origin with a z axis of (0, -1, 0) looks along +y; for
        // a viewer at (0, 2, 0) the product is -2, and it faces them.
        const bool facing =
            (glm::dot(viewer - p, glm::vec3(pose[2])) < 0.0f && distance > 0.3f) || mirror;
        if (distance < 0.5f && !mirror)
            continue;
        const uint32_t argb = worldState->GetBlockValue<uint32_t>(WSBlock::USER_COLORS + 4u * uint32_t(slot));
        const int r = int((argb >> 16) & 0xFF);
        const int g = int((argb >> 8) & 0xFF);
        const int b = int(argb & 0xFF);
        if (mirror && m_core->GetRoom() != nullptr)
        {
            // Seated users face the mirror: the head is turned mostly upright (a quarter turn
            // about x), then set on the user's seat.
            const glm::quat upright = glm::angleAxis(1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
            // At 0.9 a tenth of the head's own turn is left: a head 30 degrees away from upright
            // is shown 3 degrees away, enough to see it move.
            glm::mat4 seated = glm::mat4_cast(glm::slerp(glm::quat_cast(glm::mat3(pose)), upright, 0.9f));
            // The matrix made from a rotation has no translation, so the position is copied back
            // before the seat is worked out.
            seated[3] = pose[3];
            GetUserSeatTransform(seated, slot, client->GetUserId(), *m_core->GetRoom());
            pose = seated;
        }
        const AudioScene* audio = m_core->GetAudioScene();
        // The amplitude is scaled so that 8192 gives 0.5 and 16384 gives 1. It is not limited, so
        // louder speech goes above 1.
        const float amplitude = audio != nullptr ? float(audio->GetUserAmplitude(slot)) / 16384.0f : 0.0f;
        // A user marked inactive gets the value 5 whatever emotion they have chosen.
        const int emotion = worldState->GetBlockValue<uint8_t>(WSBlock::INACTIVE_USERS + uint32_t(slot)) != 0
                                ? 5
                                : worldState->GetBlockValue<uint8_t>(WSBlock::USER_EMOTIONS + uint32_t(slot));
        AvatarManager* avatars = m_core->GetAvatarManager();
        if (avatars != nullptr && avatars->HasUserAvatar(slot))
        {
            avatars->Draw(*camera, slot, pose, amplitude, emotion);
            // The marker in the other branch is given the emotion and deals with it itself; a
            // figure needs its hat queued separately.
            if (emotion == Avatar::PARTY)
                geometry->DrawUserHat(r, g, b, pose);
        }
        else
            geometry->DrawUserMarker(r, g, b, pose, amplitude, facing, emotion);
        // Turns a point in the head's own frame into a world position. It refers to pose, which by
        // now may be the seated one, so the signs go with the figure to its seat.
        const auto at = [&pose](float x, float y, float z) { return glm::vec3(pose * glm::vec4(x, y, z, 1.0f)); };
        if ((menusOpen & (1u << slot)) != 0)
        {
            // Three small half-transparent dots in the user's colour, 0.2 above the head and 0.1
            // apart, show that the user has a menu open.
            for (float x : {-0.1f, 0.0f, 0.1f})
                geometry->AddVertex(at(x, 0.2f, 0.0f), 0.015f, r, g, b, 127);
            geometry->EndSWCSpheres();
        }
        const auto icon = [&](const char* texture, float left, float right, float top, float bottom) {
            geometry->SetTexture(SB::TextureManager::GetInstance().GetTexture(texture, true), 0, 0, 0, 0);
            // Three corners describe the sign: top left, top right and bottom left. It is ended as
            // a batch of its own, since each sign sets its own texture, and the batch ignores
            // depth so that nothing hides it.
            geometry->AddVertex(at(left, top, -0.02f), 0.0f, 255, 255, 255, 255);
            geometry->AddVertex(at(right, top, -0.02f), 0.0f, 255, 255, 255, 255);
            geometry->AddVertex(at(left, bottom, -0.02f), 0.0f, 255, 255, 255, 255);
            geometry->EndBillboardsIgnoreDepth();
        };
        if ((muted & (1u << slot)) != 0)
            icon(MIC_OFF_ICON, -0.05f, 0.05f, 0.25f, 0.15f);
        // Slot 0 gets no star, because a cleared menu state has a high byte of 0 too and cannot be
        // told from a menu driven by slot 0. The star lies just left of the microphone sign, so
        // both can show at once.
        if (slot == menuDriver && slot != 0)
            icon(MENU_DRIVER_ICON, -0.1f, -0.05f, 0.225f, 0.175f);
    }
}

void lvApplication::DrawOwnAvatar(bool capture)
{
    // The studio camera films the presenter's own figure (the local user never sees it in
    // the headset's views).
    const DroneCamera* drone = m_core->GetDroneCamera();
    AvatarManager* avatars = m_core->GetAvatarManager();
    const SB::Camera* camera = m_core->GetCamera();
    if (!capture || drone == nullptr || avatars == nullptr || camera == nullptr || !drone->GetIsDroneEnabled() ||
        !drone->GetShouldDrawAvatarMesh())
        return;
    // The slot -1 stands for the local user, who has no remote slot here; the emotion accordingly
    // comes from the settings and not from the shared state.
    avatars->Draw(*camera, -1, drone->GetAvatarPose(), drone->GetAvatarMouthOpen(),
                  ConfigManager::GetIntVariable("avatarEmotion"));
}

void lvApplication::PreDrawGUI()
{
    // The panels are flat and painted in order, so culling and the depth test are off. This state
    // is left behind; NonGUIDraw sets its own. REQUIRES: a Core, which DrawAll has tested.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colours blend as usual, but the alpha channel adds up, because the panel textures are
    // blended into the views later and need the right opacity. A layer of 0.5 over 0.3 gives 0.8,
    // where the colour factors applied to alpha would give 0.4 and make the panel more
    // transparent.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    if (Teleprompter* teleprompter = m_core->GetTeleprompter())
        teleprompter->PreDrawGUI();
    if (Tablet* tablet = m_core->GetTablet())
        tablet->PreDrawGUI();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->PreDrawGUI();
        menus->PreDrawMirroredMenu();
    }
    if (HUD* hud = m_core->GetHUD())
        hud->PreDraw();
    SB::CheckGLError(true);
}

void lvApplication::DrawGUI(bool topState, bool menus)
{
    (void)topState;
    (void)menus;
    glEnable(GL_FRAMEBUFFER_SRGB);
    // The top menu state and the menus are drawn in the view pass, before the volumes
    // (MenuStateMachine::DrawGUI); this pass only closes the GUI's state.
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    SB::CheckGLError(true);
}

void lvApplication::DrawMonitorOnly()
{
    glViewport(0, 0, m_screenSizes.m_framebufferWidth, m_screenSizes.m_framebufferHeight);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // The same factors for alpha as for colour will do here: the window is the final target and is
    // not blended again.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    // The text engine is one object shared by the whole process, so the size and density of the
    // window are set right before the start screen draws its texts.
    TextEngine::GetInstance().SetViewportSize(m_screenSizes.m_framebufferWidth, m_screenSizes.m_framebufferHeight);
    TextEngine::GetInstance().SetDPI(MIRROR_DPI, MIRROR_DPI);
    if (m_vrSelector != nullptr)
        m_vrSelector->Draw();
    SB::CheckGLError(true);
}

void lvApplication::DrawDebugGUI()
{
    glEnable(GL_FRAMEBUFFER_SRGB);
    m_drawInput = false;
    SB::CheckGLError(true);
}

// The view is copied into a texture, and the filters read that copy while drawing back into the
// view, since a framebuffer cannot be read and written at the same time. REQUIRES: the view's
// framebuffer bound and m_viewSizes set to its size.
void lvApplication::DrawPostProcessing(bool unused)
{
    m_postProcessing.UpdateSettings();
    // The order of the tests matters: GetPostProcessingFBO makes the target on first use, so with
    // no pass enabled it is never made. The same call ensures that m_postProcessingFBO can be used
    // directly below.
    if (!m_postProcessing.HasEnabledPass() || GetPostProcessingFBO() == nullptr)
        return;
    GLint view = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &view);
    const int width = m_viewSizes.m_framebufferWidth;
    const int height = m_viewSizes.m_framebufferHeight;
    // The target is made at the capture size, while a view has the size of the window or of an
    // eye, so it is fitted before the copy.
    m_postProcessingFBO->Resize(width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(view));
    m_postProcessingFBO->BindDraw();
    // Source and destination rectangles are equal, so this is a copy pixel for pixel, and from a
    // multisampled view also the resolve, which does not allow scaling.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    m_postProcessing.SetSize(glm::vec2(float(width), float(height)));
    // Binds the view for reading and drawing again, so the filters write into it and the caller
    // finds it bound as before.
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
    // The tangents are turned back into angles, both counted as positive. Tangents of 1 up and 1
    // down make 1.571 radians, so 1600 rows give about 1019 pixels per radian. m_viewSizes must
    // already hold the size of this view.
    camera->SetPixelsPerRadian(float(m_viewSizes.m_framebufferHeight) / (std::atan(up) + std::atan(down)));
}

// The keys handled here act on release, so holding one down does not repeat its effect. Most of
// them are still passed on to the event receivers afterwards; the exception is F6 to F9 with a
// main project, whose release ends here while their press is delivered as usual.
void lvApplication::OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event)
{
    const bool released = event.action == SB::BasicEvents::KEY_ACTION_RELEASE;
    if (released && event.key == SB::BasicEvents::KEY_BACKSPACE && m_core != nullptr)
    {
        if (BaseProject* project = m_core->GetProject())
            project->ResetPositionInRoom();
        if (BaseProject* attached = m_core->GetAttachedProject())
            attached->ResetPositionInRoom();
        ResetKeyFrameCamera(*m_core);
    }
    if (VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr; selector != nullptr && released)
    {
        // Escape is the way out of full screen; V hides the start screen's strip or shows it.
        if (event.key == SB::BasicEvents::KEY_ESCAPE && selector->GetFullscreen())
            selector->SetFullscreen(false);
        if (event.key == SB::BasicEvents::KEY_V)
            selector->SetIsHidden(!selector->GetIsHidden());
    }
    if (released && event.key == SB::BasicEvents::KEY_O)
    {
        // Works without a Core as well, and is saved at once, so the mode outlasts this run.
        ConfigManager::SetBoolVariable("demoMode", !ConfigManager::GetBoolVariable("demoMode"));
        ConfigManager::SaveConfig();
    }
    // The range test relies on F6 to F9 having consecutive key codes.
    if (released && event.key >= SB::BasicEvents::KEY_F6 && event.key <= SB::BasicEvents::KEY_F9 && m_core != nullptr &&
        m_core->GetProject() != nullptr)
    {
        SpinProject(event.key);
        return;
    }
    Deliver(m_core, event);
}

// REQUIRES: a Core with a main project, as OnKeyPressed has tested. Turning about x and y is
// always local; only z goes through the room.
void lvApplication::SpinProject(int key)
{
    BaseProject* project = m_core->GetProject();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool active = client != nullptr && client->IsActiveState();
    // In a session the room spins the project about z for everyone; a recording also spins
    // it here, since the recording takes what this engine shows.
    const bool recording = active && client->GetState() == MultiplayerClient::STATE_RECORDING;
    switch (key)
    {
    case SB::BasicEvents::KEY_F6:
        project->SetRotateX(true);
        break;
    case SB::BasicEvents::KEY_F7:
        project->SetRotateY(true);
        break;
    case SB::BasicEvents::KEY_F8:
        // Without a session the project is spun here alone; in a connected room only the request
        // is sent; a recording does both.
        if (active)
            client->UpdateSpinData(1);
        if (!active || recording)
            project->SetRotateZ(true);
        break;
    default:
        // F9 stops all three axes, whichever of the other keys started them.
        project->SetRotateX(false);
        project->SetRotateY(false);
        if (active)
            client->UpdateSpinData(0);
        if (!active || recording)
            project->SetRotateZ(false);
        break;
    }
}

void lvApplication::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    Deliver(m_core, event);
    const float width = float(m_screenSizes.m_windowWidth);
    const float height = float(std::max(m_screenSizes.m_windowHeight, 1));
    // y runs from 1 at the top of the window to -1 at the bottom, and x is divided by the height
    // as well, so one unit is equally long on both axes. In a window of 1920 by 1080 the point
    // (480, 270) becomes (-0.89, 0.5) and the right edge 1.78. The window's size is used, not the
    // framebuffer's, because the mouse reports in window units.
    m_pointer = glm::vec2((2.0f * event.x - width) / height, 1.0f - 2.0f * event.y / height);
    if (MonitorLaser* laser = m_core != nullptr ? m_core->GetMonitorLaser() : nullptr; laser != nullptr && laser->GetIsPressed())
        laser->OnMouse(m_pointer, m_screenSizes);
    // m_pointer has been updated by now, because the next press needs it to aim the monitor laser;
    // only the pointer event is held back, since in a headset the mouse is no pointer in the
    // scene.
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
    // With the virtual display the left button points the monitor laser.
    if (m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay())
    {
        MonitorLaser* laser = m_core != nullptr ? m_core->GetMonitorLaser() : nullptr;
        const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
        if (laser != nullptr && event.action == SB::BasicEvents::MOUSE_ACTION_PRESS)
        {
            // A press is refused during a capture, but a release is taken at any time, so a laser
            // switched on before the capture began does not stay on.
            if (keyFrames == nullptr || !keyFrames->GetIsCapturing())
            {
                // Aimed before it is switched on, so that it does not start from the place of the
                // last press.
                laser->OnMouse(m_pointer, m_screenSizes);
                laser->SetIsPressed(true);
            }
        }
        else if (laser != nullptr && event.action == SB::BasicEvents::MOUSE_ACTION_RELEASE)
            laser->SetIsPressed(false);
        return;
    }
    SB::BasicEvents::OnPointerButtonEvent pointer;
    // Whatever is not a press counts as a release.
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
    // DrawAll reads this to leave out the desktop's view and the mirror.
    m_iconified = iconified;
}

void lvApplication::OnShow()
{
    // A window brought to the front greets its viewer with the fly-through; in a headset the
    // window is only a mirror and nobody is greeted.
    if (m_core == nullptr || m_core->GetProject() == nullptr)
        return;
    const VRSelector* selector = m_core->GetVRSelector();
    if (selector != nullptr && selector->ShouldUseVirtualDisplay())
        return;
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(true);
}

void lvApplication::CloseOpenedProject()
{
    // With no project open the menus are not touched either, so calling this twice does not throw
    // the user back to the start menu.
    if (m_core == nullptr || m_core->GetProject() == nullptr)
        return;
    m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        // The stack is emptied first, so no menu that was opened for the closed project is left
        // under the start menu.
        menus->PopAll();
        menus->PushState<StartMenuState>();
    }
    if (VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager())
        voice->ResetStates();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    // A playing narration steers the view itself and may be closing this project only to open the
    // next, so the viewer is left alone.
    if (narration == nullptr || narration->GetState() != NarrationPlayer::STATE_PLAYING)
        ResetCameraTransformation();
}

void lvApplication::ResetCameraTransformation()
{
    // In a headset the head decides the viewing direction, so neither the camera nor the world is
    // turned.
    if (m_core == nullptr || (m_vrSelector != nullptr && m_vrSelector->ShouldUseVirtualDisplay()))
        return;
    if (SB::Camera* camera = m_core->GetCamera())
        camera->SetDirection(DEFAULT_CAMERA_DIRECTION);
    if (SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform())
    {
        // The heading of the default direction: atan2(1, 0) is about 1.571, a quarter turn.
        // DrawAll takes only the pitch from the camera, so the world has to be turned along with
        // it.
        worldTransform->SetRotation(std::atan2(DEFAULT_CAMERA_DIRECTION.y, DEFAULT_CAMERA_DIRECTION.x));
        worldTransform->SetPosition(DEFAULT_WORLD_POSITION);
    }
}

void lvApplication::SetScreenViewportSize(const SB::ScreenBufferSizes& sizes)
{
    // Kept even without a Core, so a size reported before Init is there for the first frame.
    m_screenSizes = sizes;
    if (DroneCamera* studioCamera = m_core != nullptr ? m_core->GetDroneCamera() : nullptr)
        studioCamera->SetCaptureSize(sizes);
}

void lvApplication::SetVRViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_viewSizes = sizes;
    // The menus lay their panel out for the view being drawn (the window, a headset's eye, an
    // off-screen picture).
    if (MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetViewportSize({sizes.m_framebufferWidth, sizes.m_framebufferHeight, sizes.m_windowWidth,
                                sizes.m_windowHeight});
}
