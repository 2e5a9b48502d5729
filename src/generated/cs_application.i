// The engine's start and its frames as the front end drives them: the execution driver and
// the application object it holds.

%{
#include "executiondriver/executiondriver.h"
#include "lvapplication/lvapplication.h"
#include "multiplayer/serverinfo.h"
#include "sbframework/basicevents.h"
%}

%{
#include "configsettings/configmanager.h"

// The panorama's eyes are whole columns of cube-face samples.
namespace LumivoxCSharp
{
inline glm::ivec2 PanoramaSize(glm::ivec2 size)
{
    const int step = ConfigManager::GetStringVariable("videoCaptureMode") == "Stereo for Phone" ? 2 : 4;
    return glm::ivec2(size.x > 0 ? size.x - size.x % step : size.x, size.y);
}
}
%}

// Native window handles cross as plain addresses (on this platform the X11 window id).
%apply void *VOID_INT_PTR { void *GetHWND, void *hwnd };

class lvApplication;

class ExecutionDriver
{
public:
    ExecutionDriver();
    ~ExecutionDriver();

    int Initialize(bool crashDump = true);
    void Update();
    int RunAsync(bool console, bool autoUpdate, bool crashDump = true);
    void RequestUpdate();
    void Wait();
    void Terminate();
    static void DoUpdateFinalize();
    lvApplication* GetApp();
    void* GetHWND() const;

    void BringForeground();
    void BringBackground();
    void Close();
    bool IsGoingToEnterForeground() const;
    bool IsGoingToEnterBackground() const;
    bool IsGoingToExit() const;
    bool IsRunningForeground() const;
    bool IsRunningBringBackground() const;

    void SetCloseToBackground(bool toBackground);
    void SetDecorated();
    void SetIsChildWindow(bool child);
};

class lvApplication
{
public:
    lvApplication();
    virtual ~lvApplication();

    void SetupFileSystem();
    void SetDPI(int horizontal, int vertical);
    void SetHasGlfw(bool hasGlfw);
    bool GetHasGlfw() const;
    int Init();
    void InjectHWND(void* hwnd);
    void Update(float elapsedSeconds);
    void DrawAll();
    void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes);
    void SetVRViewportSize(const SB::ScreenBufferSizes& sizes);
    void OnShow();
    void OnIconifyEvent(bool iconified);
    void OnHotKey(int id);
    void OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event);
    void OnCharEvent(const SB::BasicEvents::OnCharEvent& event);
    void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);
    void OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event);
    void OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event);
    void OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event);

    // The shorter forms leave out the attached project ("") and the restore flag (false).
    %extend {
        bool OpenProjectByPath(std::string path, std::string attachedPath, bool flag)
        {
            return $self->OpenProjectByPath(std::move(path), std::move(attachedPath), flag);
        }
        bool OpenProjectByPath(std::string path, std::string attachedPath)
        {
            return $self->OpenProjectByPath(std::move(path), std::move(attachedPath), false);
        }
        bool OpenProjectByPath(std::string path)
        {
            return $self->OpenProjectByPath(std::move(path), std::string(), false);
        }
    }
    void CloseOpenedProject();
    void OpenProjectList();
    void OpenHelpMenu();
    void GenerateCubeMap();
    std::vector<ServerInfo> DiscoverLocalServers();

    // The pictures go through the object's virtual slots, so a derived application's own
    // rendering is the one the front end gets.
    %extend {
        Raster GrabScreen(glm::ivec2 size, bool withAlpha)
        {
            return $self->GrabScreen(size, withAlpha);
        }
        Raster GrabScreen(glm::ivec2 size)
        {
            return $self->GrabScreen(size, false);
        }
    }
    Raster OffScreenRender(glm::ivec2 size, bool withAlpha = false, float fieldOfView = 60.0f);
    // The panorama is N by N with N the width rounded down to whole eye columns (a multiple
    // of 4, of 2 for the phone layout), so that no unfilled border is handed back.
    %extend {
        Raster OffScreenRenderStereoVR(glm::ivec2 size, bool unused)
        {
            return $self->OffScreenRenderStereoVR(LumivoxCSharp::PanoramaSize(size), unused);
        }
        Raster OffScreenRenderStereoVR(glm::ivec2 size)
        {
            return $self->OffScreenRenderStereoVR(LumivoxCSharp::PanoramaSize(size), false);
        }
    }

    std::string GetBuildNumber() const;
    std::string GetGitDescribe() const;
    int GetSwapInterval() const;
    // Before Init and after Free there is no Core: a null handle.
    %extend {
        Core* GetCore()
        {
            return $self->GetCorePointer();
        }
    }
    MultiplayerServer* GetLocalServer() const;
    AboutJSONParser* GetAboutJSONParser() const;
    SB::CameraFreeFlightController* GetCameraController() const;
    UsageReporter* GetUsageReporter() const;
    VersionChecker* GetVersionChecker() const;
    void Free();
};
