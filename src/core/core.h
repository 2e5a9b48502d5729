#pragma once
// Core is the engine's root object: it constructs, owns and hands out every object that
// lives for the whole run (libraries, renderers, input, scene objects and widgets, menus,
// media, multiplayer, web clients, head-up display), and it holds the two project slots.
// Everything else reaches those objects through its getters.
//
// Construction and destruction follow one fixed order, because later objects receive the
// Core and query the objects built before them. The Core builds only the objects whose
// subsystem exists in this build; the getter of any other object returns null, and every
// caller checks. A Core without graphics holds only the content libraries and the card
// manager.
//
// Thread safety: none. Build, use and destroy a Core on the engine thread (the thread that
// owns the OpenGL context when graphics are on). Project slots must not change while a
// frame draws the projects.

#include <glm/vec2.hpp>

class AudioRecorder;
class AudioScene;
class AvatarManager;
class BaseProject;
class CaptureManager;
class CardManager;
class ConfettiManager;
class ConfirmationPrompt;
class DataCoveRelay;
class DDEHandler;
class DrawingManager;
class DroneCamera;
class FlipMenu;
class GeometryRenderer;
class HUD;
class ImageArc;
class ImageRender;
class InputManager;
class KeyFrameManager;
class LabelTextureFactory;
class MaskOctreeRasterExtractor;
class MaskStatsCalculator;
class MenuStateMachine;
class MonitorLaser;
class MultiplayerClient;
class MultiplayerServer;
class NarrationLibrary;
class NarrationPlayer;
class NNGListener;
class ObjectScene;
class Podium;
class PresentationLibrary;
class PresentationManager;
class PresentationsDataSupplier;
class Preview;
class PrimativeMeshRenderer;
class PythonScriptLibrary;
class RoomManager;
class ScreenSaver;
class ServerSecretaryRelay;
class SupplementalFileManager;
class SupplementalLibrary;
class Tablet;
class Teleprompter;
class TeleprompterScriptLibrary;
class UserGeometrySync;
class ViewDataSupplier;
class VirtualDisplay;
class VolumeLibrary;
class VoxelProject;
class VRSelector;
class Wristwatch;

namespace SB
{
class Camera;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
} // namespace SB

namespace StateSync
{
class WorldState;
}

namespace VoiceCmd
{
class VoiceCommandManager;
}

class Core
{
public:
    // Only the content libraries and the card manager, without font styles.
    Core();
    // The whole object graph. dpi is the application's (horizontal, vertical) DPI pair,
    // handed to the virtual displays. Without graphics: as Core().
    // REQUIRES: with graphics, an OpenGL context is current on this thread.
    explicit Core(glm::ivec2 dpi, bool graphics = true);
    // Deletes the projects first, then every other object, in the fixed teardown order.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Getters: the object as stored; null for an object that was not built.
    SB::EventManager* GetEventManager() const { return m_eventManager; }
    InputManager* GetInputManager() const { return m_inputManager; }
    GeometryRenderer* GetGeometryRenderer() const { return m_geometryRenderer; }
    UserGeometrySync* GetUserGeometrySync() const { return m_userGeometrySync; }
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    ObjectScene* GetObjectScene() const { return m_objectScene; }
    MenuStateMachine* GetMenuStateMachine() const { return m_menuStateMachine; }
    SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
    SB::VRWorldTransform* GetVRWorldTransform() const { return m_vrWorldTransform; }
    RoomManager* GetRoom() const { return m_room; }
    DataCoveRelay* GetDataCoveRelay() const { return m_dataCoveRelay; }
    LabelTextureFactory* GetLabelTextureFactory() const { return m_labelTextureFactory; }
    BaseProject* GetProject() const { return m_project; }
    VoxelProject* GetAttachedProject() const { return m_attachedProject; }
    VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const { return m_voiceCommandManager; }
    VolumeLibrary* GetVolumeLibrary() const { return m_volumeLibrary; }
    SupplementalLibrary* GetSupplementalLibrary() const { return m_supplementalLibrary; }
    NarrationLibrary* GetNarrationLibrary() const { return m_narrationLibrary; }
    PresentationLibrary* GetPresentationLibrary() const { return m_presentationLibrary; }
    PythonScriptLibrary* GetPythonScriptLibrary() const { return m_pythonScriptLibrary; }
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const { return m_teleprompterScriptLibrary; }
    SupplementalFileManager* GetSupplementalFileManager() const { return m_supplementalFileManager; }
    CardManager* GetCardManager() const { return m_cardManager; }
    SB::Camera* GetCamera() const { return m_camera; }
    KeyFrameManager* GetKeyFrameManager() const { return m_keyFrameManager; }
    VRSelector* GetVRSelector() const { return m_vrSelector; }
    MonitorLaser* GetMonitorLaser() const { return m_monitorLaser; }
    ScreenSaver* GetScreenSaver() const { return m_screenSaver; }
    CaptureManager* GetCaptureManager() const { return m_captureManager; }
    DroneCamera* GetDroneCamera() const { return m_droneCamera; }
    Teleprompter* GetTeleprompter() const { return m_teleprompter; }
    MultiplayerServer* GetLocalServer() const { return m_localServer; }
    MultiplayerClient* GetMultiplayerClient() const { return m_multiplayerClient; }
    AudioScene* GetAudioScene() const { return m_audioScene; }
    NarrationPlayer* GetNarrationPlayer() const { return m_narrationPlayer; }
    StateSync::WorldState* GetWorldState() const { return m_worldState; }
    Tablet* GetTablet() const { return m_tablet; }
    ServerSecretaryRelay* GetServerSecretaryRelay() const { return m_serverSecretaryRelay; }
    Wristwatch* GetWristwatch() const { return m_wristwatch; }
    FlipMenu* GetFlipMenu() const { return m_flipMenu; }
    PresentationManager* GetPresentationManager() const { return m_presentationManager; }
    ConfettiManager* GetConfettiManager() const { return m_confettiManager; }
    AudioRecorder* GetAudioRecorder() const { return m_audioRecorder; }
    HUD* GetHUD() const { return m_hud; }
    DDEHandler* GetDDEHandler() const { return m_ddeHandler; }
    Podium* GetPodium() const { return m_podium; }
    ViewDataSupplier* GetViewDataSupplier() const { return m_viewDataSupplier; }
    ImageRender* GetImageRender() const { return m_imageRender; }
    ImageArc* GetImageArc() const { return m_imageArc; }
    Preview* GetPreview() const { return m_preview; }
    PresentationsDataSupplier* GetPresentationsDataSupplier() const { return m_presentationsDataSupplier; }
    NNGListener* GetNNGListener() const { return m_nngListener; }
    AvatarManager* GetAvatarManager() const { return m_avatarManager; }
    DrawingManager* GetDrawingManager() const { return m_drawingManager; }
    MaskStatsCalculator* GetMaskStatsCalculator() const { return m_maskStatsCalculator; }
    PrimativeMeshRenderer* GetInstancedMeshRenderer() const { return m_instancedMeshRenderer; }
    ConfirmationPrompt* GetConfirmationPrompt() const { return m_confirmationPrompt; }
    MaskOctreeRasterExtractor* GetMaskOctreeExtractor() const { return m_maskOctreeExtractor; }
    void* GetHWND() const { return m_hwnd; }
    int GetVRamSizeGLint() const { return m_vramSizeGLint; }
    int GetBuildNumber() const { return m_buildNumber; }

    // Plain values stored by the application and the front end.
    void InjectHWND(void* hwnd) { m_hwnd = hwnd; }
    void SetVRamSizeGLint(int value) { m_vramSizeGLint = value; }
    void SetBuildNumber(int buildNumber) { m_buildNumber = buildNumber; }
    // Replaces the preview source; the previous object is not deleted (its owner, the
    // podium, keeps it).
    void SetPreview(Preview* preview) { m_preview = preview; }

    // Project slots. Both projects are owned by the Core.
    // Deletes the main and the attached project and stores project as the main one. Passing
    // the project already in the main slot changes nothing.
    void SetProject(BaseProject* project);
    // Deletes the attached project and stores project (may be null) in its place. Passing the
    // project already in the attached slot changes nothing.
    void SetAttachedProject(VoxelProject* project);
    // Deletes both projects and empties both slots.
    void CloseProjects();
    bool HasAttachedProject() const { return m_attachedProject != nullptr; }
    // The attached volume when it is current, else the main project's volume (or null).
    VoxelProject* GetCurrentProject() const;
    // The attached volume when it is not current, else the main project's volume (or null).
    VoxelProject* GetPreviousProject() const;
    // The current project is the main one and a bound attached project exists.
    bool HasBoundProject() const;
    // Makes the main volume current and the attached one bound and not current; both move
    // as a whole (not their meshes only).
    void ResetProjectSelection() const;

    // Reads the typefaces and named font styles from "fonts/fonts.xml" in the resources.
    void LoadFontStyles();

private:
    void BuildLibraries();
    void BuildGraphics(glm::ivec2 dpi);

    SB::EventManager* m_eventManager = nullptr;
    InputManager* m_inputManager = nullptr;
    GeometryRenderer* m_geometryRenderer = nullptr;
    UserGeometrySync* m_userGeometrySync = nullptr;
    VirtualDisplay* m_virtualDisplay = nullptr;
    VirtualDisplay* m_wristMenuDisplay = nullptr;
    ObjectScene* m_objectScene = nullptr;
    MenuStateMachine* m_menuStateMachine = nullptr;
    SB::IMaterialFactory* m_materialFactory = nullptr;
    SB::VRWorldTransform* m_vrWorldTransform = nullptr;
    RoomManager* m_room = nullptr;
    DataCoveRelay* m_dataCoveRelay = nullptr;
    LabelTextureFactory* m_labelTextureFactory = nullptr;
    BaseProject* m_project = nullptr;
    VoxelProject* m_attachedProject = nullptr;
    VoiceCmd::VoiceCommandManager* m_voiceCommandManager = nullptr;
    VolumeLibrary* m_volumeLibrary = nullptr;
    SupplementalLibrary* m_supplementalLibrary = nullptr;
    NarrationLibrary* m_narrationLibrary = nullptr;
    PresentationLibrary* m_presentationLibrary = nullptr;
    PythonScriptLibrary* m_pythonScriptLibrary = nullptr;
    TeleprompterScriptLibrary* m_teleprompterScriptLibrary = nullptr;
    SupplementalFileManager* m_supplementalFileManager = nullptr;
    CardManager* m_cardManager = nullptr;
    SB::Camera* m_camera = nullptr;
    KeyFrameManager* m_keyFrameManager = nullptr;
    VRSelector* m_vrSelector = nullptr;
    MonitorLaser* m_monitorLaser = nullptr;
    ScreenSaver* m_screenSaver = nullptr;
    CaptureManager* m_captureManager = nullptr;
    DroneCamera* m_droneCamera = nullptr;
    Teleprompter* m_teleprompter = nullptr;
    MultiplayerServer* m_localServer = nullptr;
    MultiplayerClient* m_multiplayerClient = nullptr;
    AudioScene* m_audioScene = nullptr;
    NarrationPlayer* m_narrationPlayer = nullptr;
    StateSync::WorldState* m_worldState = nullptr;
    Tablet* m_tablet = nullptr;
    ServerSecretaryRelay* m_serverSecretaryRelay = nullptr;
    Wristwatch* m_wristwatch = nullptr;
    FlipMenu* m_flipMenu = nullptr;
    PresentationManager* m_presentationManager = nullptr;
    ConfettiManager* m_confettiManager = nullptr;
    AudioRecorder* m_audioRecorder = nullptr;
    HUD* m_hud = nullptr;
    DDEHandler* m_ddeHandler = nullptr;
    Podium* m_podium = nullptr;
    ViewDataSupplier* m_viewDataSupplier = nullptr;
    ImageRender* m_imageRender = nullptr;
    ImageArc* m_imageArc = nullptr;
    Preview* m_preview = nullptr;
    PresentationsDataSupplier* m_presentationsDataSupplier = nullptr;
    NNGListener* m_nngListener = nullptr;
    AvatarManager* m_avatarManager = nullptr;
    DrawingManager* m_drawingManager = nullptr;
    MaskStatsCalculator* m_maskStatsCalculator = nullptr;
    PrimativeMeshRenderer* m_instancedMeshRenderer = nullptr;
    ConfirmationPrompt* m_confirmationPrompt = nullptr;
    MaskOctreeRasterExtractor* m_maskOctreeExtractor = nullptr;
    void* m_hwnd = nullptr;
    int m_vramSizeGLint = 0;
    int m_buildNumber = 0;
};
