#pragma once
// ExecutionDriver is what a host constructs to run the engine. It owns the one application
// object, the GLFW window with its OpenGL context and, in the asynchronous modes, the worker
// thread on which the whole engine lives. Two ways to run:
//
// - manual mode: Initialize starts the engine on the calling thread, which then calls
//   Update once per frame and Terminate at the end, all on that thread;
// - asynchronous modes: RunAsync starts a worker whose first task initialises the engine;
//   then the worker runs one frame per RequestUpdate (Async) or one frame after another
//   once the first is requested (AsyncAuto); Wait blocks until no frame is pending or
//   running; Terminate stops and joins the worker.
//
// The engine thread (the caller in manual mode, the worker otherwise) owns the window, the
// context and every engine object: it builds them, and it frees them when the run ends
// (Terminate, the window's exit, or destruction), before a worker is joined. A terminated
// driver can be initialised again, in either mode, with a new window and a new engine.
//
// The window state machine (0 new, 1 background, 2 going to the foreground, 3 going to the
// background, 4 foreground and drawing, 5 going to exit) is driven by BringForeground,
// BringBackground and Close from any thread and by the window's close button; the frame
// applies it on the engine thread. A new run starts in state 0 with a hidden window.
//
// Thread safety: the public operations are for the host's thread, except BringForeground,
// BringBackground, Close and the state predicates, which any thread may call. In manual
// mode Update and Terminate must come from the thread that called Initialize.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <glm/vec2.hpp>

#include "lvapplication/lvapplication.h"

struct GLFWwindow;
class CrashDump;
class SplashScreen;

class ExecutionDriver
{
public:
    enum Mode
    {
        NotInitialized = 0,
        Manual = 1,
        Async = 2,
        AsyncAuto = 3,
    };

    enum WindowState
    {
        WINDOW_NEW = 0,
        WINDOW_BACKGROUND = 1,
        WINDOW_GOING_FOREGROUND = 2,
        WINDOW_GOING_BACKGROUND = 3,
        WINDOW_FOREGROUND = 4,
        WINDOW_GOING_TO_EXIT = 5,
    };

    // The hot key Alt+P that the first showing of the window registers.
    static constexpr int HOT_KEY_ID = 100;

    // Constructs the application object; no engine object, no window, no thread yet.
    ExecutionDriver();
    // Ends a run still going (freeing the engine on its thread), then releases GLFW.
    ~ExecutionDriver();
    ExecutionDriver(const ExecutionDriver&) = delete;
    ExecutionDriver& operator=(const ExecutionDriver&) = delete;

    // Manual mode: runs the initialisation on the calling thread (crashDump: install the
    // crash handler where one exists). Returns 0 on success, 1 on failure.
    // REQUIRES: not initialised (else the assertion is reported and 1 returned).
    int Initialize(bool crashDump = true);
    // Manual mode: one frame on the calling thread. In any other mode the assertion is
    // reported and nothing runs.
    void Update();
    // Starts the worker, whose first task initialises the engine, and blocks until that has
    // run: returns 1 once the worker has run the initialisation (whether the engine came up
    // is GetInitializeResult's), 0 when the driver was terminated before. autoUpdate selects
    // AsyncAuto.
    // REQUIRES: not initialised and no worker (else the assertion is reported and 1 returned).
    int RunAsync(bool console, bool autoUpdate, bool crashDump = true);
    // What the latest initialisation gave, in either mode: 0 when the engine came up, 1 when
    // it failed or none has run since the driver was made or terminated.
    int GetInitializeResult() const { return m_initResult.load(); }
    // Asynchronous modes: asks the worker for one frame. Otherwise reports the assertion and
    // does nothing.
    void RequestUpdate();
    // Asynchronous modes: blocks until no frame is pending and the worker is idle; a worker
    // that stopped (window exit) is joined and the driver returns to not initialised.
    // Otherwise reports the assertion and returns at once.
    void Wait();
    // Ends the run: the engine is freed on the engine thread, the worker (if any) joined,
    // and the mode returns to NotInitialized. Reports the assertion of the async modes when
    // nothing runs.
    void Terminate();

    // Window-state requests; any thread.
    void BringForeground();
    void BringBackground();
    void Close();
    bool IsGoingToEnterForeground() const;
    bool IsGoingToEnterBackground() const;
    bool IsGoingToExit() const;
    bool IsRunningBringBackground() const;
    bool IsRunningForeground() const;
    int GetWindowState() const;

    // Asks for a decorated window at the next window creation.
    void SetDecorated() { m_decorated = true; }
    // Called by each initialisation right after the user's settings are loaded, before any
    // part of the engine that reads them is built: a host applies the settings of its run
    // here (null: none). On the thread that initialises.
    void SetSettingsLoadedHook(std::function<void()> hook) { m_settingsLoaded = std::move(hook); }
    // With a window: installs no close callback (child) or the dock-on-close callback; then
    // stores "childWindow" and saves the configuration.
    void SetIsChildWindow(bool child);
    // With a window: installs the close-to-background callback, or the dock-on-close one.
    void SetCloseToBackground(bool toBackground);

    lvApplication* GetApp() { return &m_app; }
    // The window's native handle (the X11 window id), or null without a window.
    void* GetHWND() const;
    // The window, or null; for the window layer and tests on the engine thread.
    GLFWwindow* GetWindow() const { return m_window; }
    int GetMode() const { return m_mode.load(); }

    static void DoUpdateFinalize() {}

    // The monitor's pixel density from its mode (pixels) and physical size (millimetres),
    // rounded; 96 for a side whose size is unknown (0 mm).
    static glm::ivec2 ComputeMonitorDPI(int widthPixels, int heightPixels, int widthMM, int heightMM);
    // The window's size: 12.5 by 8.333 inches at the horizontal density.
    static glm::ivec2 ComputeWindowSize(int horizontalDPI);

    // A frame time every frame reports in place of the clock's (seconds; 0 or less: the
    // clock). A host playing input frame by frame sets it so that holds, timeouts and
    // animations last as many frames on a slow machine as on a fast one.
    void SetFixedFrameTime(float seconds) { m_fixedFrameTime.store(seconds); }
    float GetFixedFrameTime() const { return m_fixedFrameTime.load(); }

    // Frames run since construction (counted on the engine thread; any thread may read).
    uint64_t GetFrameCount() const { return m_frameCount.load(); }

private:
    bool HasDrawCycle() const;
    void RequestWindowState(int state);
    void CreateConsole();
    void Worker();
    int _Initialize(bool splash, bool crashDump);
    void _RequestUpdate();
    int _RunAsync(bool console, bool splash, bool autoUpdate, bool crashDump);
    void _Terminate();
    // Hands the start screen the window's full-screen switch (GLFW).
    void InstallWindowModes();
    void _Update();
    // Releases the engine, the window and GLFW on the engine thread; nothing when no run
    // is active.
    void ShutdownEngine();
    void SetWindowIcon();
    void LogMemoryReport();
    void LogVideoMemoryReport();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_busy{false};
    std::mutex m_requestMutex;
    std::condition_variable m_requestCondition;
    std::condition_variable m_idleCondition;
    std::atomic<bool> m_initialised{false};
    std::condition_variable m_initialisedCondition;
    std::mutex m_initialisedMutex;
    std::thread m_worker;
    std::function<void()> m_updateTask;
    std::function<void()> m_settingsLoaded;
    std::atomic<int> m_initResult{1};
    // The worker of the current asynchronous run has run the initialisation.
    bool m_initialisationRan = false;
    // Terminations so far, under m_initialisedMutex: a run waiting for its initialisation stops
    // waiting when this moves, even if Terminate has already reset the flags it woke it with.
    uint64_t m_terminations = 0;
    lvApplication m_app;
    // From the start of an initialisation until the first frame.
    std::unique_ptr<SplashScreen> m_splash;
    GLFWwindow* m_window = nullptr;
    double m_lastFrameTime = 0.0;
    std::atomic<float> m_fixedFrameTime{0.0f};
    int m_windowState = WINDOW_NEW;
    mutable std::mutex m_windowStateMutex;
    std::unique_ptr<CrashDump> m_crashDump;
    bool m_decorated = false;
    bool m_hasWindow = true;
    // A run (initialisation and its engine) is active on the engine thread.
    bool m_engineRunning = false;
    std::atomic<int> m_mode{NotInitialized};
    std::atomic<uint64_t> m_frameCount{0};
};
