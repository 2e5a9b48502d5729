#pragma once
// lvApplication is the engine's top object. The execution driver holds exactly one and
// drives it on the engine thread: SetupFileSystem and Init at start-up, Update and DrawAll
// every frame, the input handlers from the window callbacks, and Free at the end. It owns
// the Core (which owns almost every engine object) and a few desktop-side objects of its
// own: the free-flight camera controller, the tool chain and the off-screen frame buffers.
// Objects of subsystems that do not exist in this build are not made; their accessors
// return null.
//
// Lifecycle: constructed (no Core) -> Init (Core and, with a window, the desktop objects)
// -> Free (everything Init built is released, the Core too) -> Init again is allowed.
//
// Thread safety: none. Every operation runs on the engine thread, the one that owns the
// window's OpenGL context; the owned objects hold GL resources and are built and released
// there.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "capture/capturemanager.h"
#include "sbframework/sbscene/postprocessing.h"
#include "sbframework/sbvr/screenbuffersizes.h"

class AboutJSONParser;
class BaseProject;
class Core;
class Raster;
class DesktopProjectController;
class MultiplayerServer;
struct ServerInfo;
class Toolchain;
class UsageReporter;
class VersionChecker;
class VRSelector;

namespace SB
{
class Camera;
class CameraFreeFlightController;
class FBO;
class SceneRenderer;
namespace BasicEvents
{
struct OnCharEvent;
struct OnJoystickMoveEvent;
struct OnKeyEvent;
struct OnMouseButtonEvent;
struct OnMouseMoveEvent;
struct OnScrollEvent;
} // namespace BasicEvents
} // namespace SB

namespace VoiceCmd
{
class VoiceCommandManager;
}

class lvApplication : public ICaptureRenderer
{
public:
    // The hot-key identifier of Alt+P, which opens the profiler window.
    static constexpr int HOT_KEY_PROFILER = 100;

    // No engine object exists yet.
    lvApplication();
    // Free, then the remaining members.
    virtual ~lvApplication();
    // The application owns its engine objects; a copy would share or lose them.
    lvApplication(const lvApplication&) = delete;
    lvApplication& operator=(const lvApplication&) = delete;

    // Mounts the resource archive (once per process), reads the build information and the
    // configuration, and sets the shader, GUI and texture folders.
    void SetupFileSystem();

    // Builds the engine: the Core and, when a window exists (SetHasGlfw), the desktop
    // objects. Returns 0 when the engine is ready. On an initialised application it reports
    // the assertion and builds nothing.
    // REQUIRES: with a window, its context is current on this thread.
    int Init();
    // Releases everything Init built, the Core last but one, then the process-wide caches
    // of GL objects, so that a later Init in a new context starts clean. A second call only
    // logs a warning.
    void Free();
    // Whether Init has built a Core that Free has not released.
    bool IsInitialised() const { return m_core != nullptr; }

    // One frame of logic (elapsed seconds since the previous frame).
    void Update(float elapsedSeconds);
    // Draws one frame: every view of the display device into the bound window.
    void DrawAll();
    // Draws one view into the bound framebuffer.
    void NonGUIDraw(int depthTexture, bool multisample, bool unused, bool offscreen, bool capture, float fieldOfView);
    // The camera's frustum from four half-angle tangents.
    void SetFOV(float left, float right, float up, float down);
    // The post-processing chain over the view just drawn into the bound framebuffer.
    void DrawPostProcessing(bool unused);
    // The panels of the teleprompter, the tablet, the menus and the head-up display rendered
    // into their textures, once per frame before the views.
    void PreDrawGUI();
    // The GUI passes of a view (the top menu state, the menus).
    void DrawGUI(bool topState, bool menus);
    // The desktop start screen or mirror over the whole window.
    void DrawMonitorOnly();
    void DrawDebugGUI();

    // Off-screen pictures (engine thread, context current; each leaves the camera and the
    // view sizes to the next frame, which sets them again). The panorama renders its faces,
    // and OffScreenRender reads back, through these virtual slots, so an override takes
    // part in both.
    // One view of size pixels with the vertical field of view (degrees), through the
    // multisampled target when "useMSAA" is on: RGBA8 when withAlpha, else RGB8, bottom row
    // first. An empty raster without a Core, a camera or a positive size.
    Raster OffScreenRender(glm::ivec2 size, bool withAlpha = false, float fieldOfView = 60.0f) override;
    // The stereo panorama of width N = size.x: N by N RGB8, the eye to the viewer's right in
    // the lower rows; "videoCaptureMode" "Stereo for Phone" covers half a turn per eye. The
    // flag is not used. An N below 4 (2 for the phone layout) gives a black picture.
    Raster OffScreenRenderStereoVR(glm::ivec2 size, bool unused = false) override;
    // The level 0 of the texture bound to GL_TEXTURE_2D, exactly size pixels of it (rows
    // and columns past the texture's own size stay black): RGBA8 when withAlpha, else RGB8.
    Raster GrabScreen(glm::ivec2 size, bool withAlpha) override;
    // Six 512 by 512 views around (0, 0, 1.5) as TGA files "xp.tga" ... "zn.tga" in the
    // working directory; a file that cannot be written is logged and skipped.
    void GenerateCubeMap();

    // Input from the window layer and the host; delivered to the Core's event receivers.
    void OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event);
    void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);
    void OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event);
    void OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event);
    void OnCharEvent(const SB::BasicEvents::OnCharEvent& event);
    void OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event);
    // A registered global hot key was pressed.
    void OnHotKey(int id);
    void OnIconifyEvent(bool iconified);
    // The window is about to be shown for the host.
    void OnShow();
    // Closes the open projects and puts the viewer back at the start.
    void CloseOpenedProject();
    // Makes sure the project (and the attached project, when given) have entries in the
    // project library and hands the card manager a card naming them; the card restore opens
    // them on a later frame. flag goes to the restore (true for the placeholder projects).
    // False, with no other effect, when a given path is not a project file.
    bool OpenProjectByPath(std::string path, std::string attachedPath, bool flag);
    // Closes the projects and shows the project list.
    void OpenProjectList();
    // Closes the open menus and shows the help menu (its tutorials).
    void OpenHelpMenu();
    // Room servers answering on the local network: the multiplayer client broadcasts a
    // discovery, the calling thread waits 300 ms for the answers and the client takes them in
    // one update of 0.1 s. Empty without a Core or a client. Blocks the caller for 300 ms.
    std::vector<ServerInfo> DiscoverLocalServers();
    // The camera looks along direction; the world turns to its heading and moves to position.
    void SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction);
    // As above, the direction being rotation applied to (0, 0, -1).
    void SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation);
    // Shows or hides the room (the key N).
    void ToggleVisibleRoom();
    // Asks the configuration menu to rebuild its Rendering tab when that tab is shown: the
    // room or the sky changed elsewhere.
    void RefreshOctreeTab();
    // F6 to F9 released with a main project: start or stop its spinning (z through the room in a session).
    void SpinProject(int key);

    void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes);
    void SetVRViewportSize(const SB::ScreenBufferSizes& sizes);
    const SB::ScreenBufferSizes& GetScreenViewportSize() const { return m_screenSizes; }
    // The monitor's pixel density scaled by 72 / 95 (horizontal, vertical).
    void SetDPI(int horizontal, int vertical) { m_dpi = glm::ivec2(horizontal, vertical); }
    glm::ivec2 GetDPI() const { return m_dpi; }
    bool GetHasGlfw() const { return m_hasGlfw; }
    void SetHasGlfw(bool hasGlfw) { m_hasGlfw = hasGlfw; }
    // Stores the window's native handle here and in the Core. REQUIRES: initialised.
    void InjectHWND(void* hwnd);
    void* GetHWND() const { return m_hwnd; }

    // REQUIRES: initialised.
    const Core& GetCore() const { return *m_core; }
    // The Core, or null before Init and after Free.
    Core* GetCorePointer() const { return m_core; }
    // The local room server of the Core (null while that subsystem is absent).
    MultiplayerServer* GetLocalServer() const;
    std::string GetBuildNumber() const { return m_buildNumber; }
    std::string GetGitDescribe() const { return m_gitDescribe; }
    AboutJSONParser* GetAboutJSONParser() const { return m_aboutList; }
    UsageReporter* GetUsageReporter() const { return m_usageReporter; }
    VersionChecker* GetVersionChecker() const { return m_versionChecker; }
    SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController; }
    DesktopProjectController* GetDesktopProjectController() const { return m_desktopProjectController; }
    std::shared_ptr<Toolchain> GetToolchain() const { return m_toolchain; }
    int GetSwapInterval() const { return 1; }

    // The off-screen and post-processing targets of the capture size Init read from the
    // settings: each is made on first use (most sessions capture nothing and run without
    // post-processing, so the start does not pay for two full-HD targets). Null before Init,
    // after Free, without a window, and when the capture height is 0 (the off-screen target
    // is then made by the first off-screen render at its size).
    SB::FBO* GetOffscreenFBO();
    SB::FBO* GetPostProcessingFBO();
    // The sky renderer made by Init (null before, and without a window).
    SB::SceneRenderer* GetSkyRenderer() const { return m_skyRenderer; }
    const PostProcessing& GetPostProcessing() const { return m_postProcessing; }

private:
    void ResetCameraTransformation();
    // Steps of the frame update (lvapplicationframe.cpp).
    void OpenProjectsNamedByWorldState(bool narrationPlaying);
    void SyncProjectTransforms(bool worldStateChanged);
    void UpdateRemoteUsers(int clientState);
    void FollowStudioCamera();
    // Drawing step: the other users' head markers and their menu, muted and driver signs.
    void DrawOtherUsers(bool capture, int clientState, int narrationState);
    // In a capture pass with the studio camera on: the local user's own figure.
    void DrawOwnAvatar(bool capture);
    // Drawing step: the capture pass puts the slide back on the room's screen; the views of a
    // running key-frame capture show its last frame there and its progress on the front end's
    // bar and the head-up display.
    void ShowCaptureProgress(bool capture, bool keyFrameCapture, bool narrationPlaying);
    // The camera of a narration filmed to video: the presenter's head (user slot 0), smoothed
    // from frame to frame by "cameraSmoothing", or the recorded third-person viewer.
    void FollowNarrationPresenter(SB::Camera& camera);
    // Drawing step: the main and the attached volume, the farther from the eye first.
    void DrawVolumes(int depthTexture, bool multisample, bool capture, bool keyFrameCapture, bool allowDilation,
                     bool screenSaverOn);
    // The camera at rest in front of the room: at (0, 1.5, 2) looking along +y.
    static void SetFixedCamera(SB::Camera& camera);
    // The thumbnail camera on the main project (whose placement is reset for the picture);
    // the caller restores the saved placement and viewing direction afterwards.
    static void PlaceThumbnailCamera(SB::Camera& camera, BaseProject& project, glm::mat4& savedTransform,
                                     glm::vec3& savedDirection);

    std::unique_ptr<SB::FBO> m_multisampledOffscreenFBO;
    std::unique_ptr<SB::FBO> m_offscreenFBO;
    std::unique_ptr<SB::FBO> m_postProcessingFBO;
    // The capture frame size the targets above are made with; (0, 0) outside Init..Free.
    glm::ivec2 m_captureSize{0, 0};
    void* m_hwnd = nullptr;
    SB::CameraFreeFlightController* m_cameraController = nullptr;
    DesktopProjectController* m_desktopProjectController = nullptr;
    bool m_drawInput = false;
    SB::ScreenBufferSizes m_viewSizes;
    SB::ScreenBufferSizes m_screenSizes;
    VersionChecker* m_versionChecker = nullptr;
    UsageReporter* m_usageReporter = nullptr;
    VoiceCmd::VoiceCommandManager* m_voiceCommandManager = nullptr;
    glm::ivec2 m_dpi{0, 0};
    VRSelector* m_vrSelector = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    SB::SceneRenderer* m_skyRenderer = nullptr;
    Core* m_core = nullptr;
    bool m_iconified = false;
    bool m_hasGlfw = false;
    AboutJSONParser* m_aboutList = nullptr;
    std::string m_buildNumber;
    std::string m_gitDescribe;
    int m_lastClientState = 1;
    int m_lastUserId = -1;
    // Unlike any configured sky box, so that the first comparison counts as a change.
    int m_lastSkyboxId = -1000;
    glm::mat4 m_smoothedCamera{1.0f};
    glm::vec3 m_smoothedPosition{0.0f};
    glm::mat4 m_lastStudioCameraTransform{1.0f};
    // Last tracking space reported by the display device.
    int m_trackingSpace = 1;
    // The display device that reported m_trackingSpace (compared only, never used).
    const void* m_trackingDevice = nullptr;
    glm::vec2 m_pointer{0.0f, 0.0f};
    PostProcessing m_postProcessing;
};

// Makes narrow path strings UTF-8 for the whole process. On this platform they already are
// (paths are byte strings), and the process keeps the "C" locale, so that number formatting
// and parsing never depend on the user's locale; nothing needs installing.
void BoostInit();

// A 32-bit ARGB colour as the eight lower-case hexadecimal digits red, green, blue, alpha,
// for colour markup (alpha 255, red 16, green 32, blue 48 give "102030ff").
std::string argbInt2rgbaHexStr(int argb);

// The plain exported build-number query of the front end: always -1.
extern "C" int GetBuildNumber();
