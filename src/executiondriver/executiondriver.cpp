/*
 * Runs the engine behind one GLFW window, either on the caller's thread (Initialize, then Update
 * for each frame) or on a worker started by RunAsync and woken by RequestUpdate. Both ways go
 * through _Initialize, _Update and ShutdownEngine, which must stay on one thread because the GL
 * context is current there. Host and worker exchange requests through the request mutex and its
 * two condition variables. Window changes are only recorded under a separate mutex, and the next
 * _Update carries them out. Terminate joins the worker or shuts down in place, after which the
 * driver can be started again.
 */
#include "executiondriver/executiondriver.h"

#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <png.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's X11 native access, declared here rather than through its native header, which
// would pull the X headers into the engine (an X window id is an unsigned long).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "crashdump/crashdump.h"
#include "menustates/menustatemachine.h"
#include "glfwcallbacks/glfwcallbacks.h"
#include "misc/systeminfo.h"
#include "platform/gldriver.h"
#include "profiler/profiler.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sblog.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "splashscreen/splashscreen.h"
#include "vrwidgets/vrselector.h"

namespace
{

// The window icon in the resources; the stand-in for the host executable's icon resource.
constexpr const char* WINDOW_ICON = "icon.png";
// Also stands when there is no primary monitor or it has no video mode.
constexpr int FALLBACK_DPI = 96;

// The entry point is null until the GL functions are loaded, and the call itself gives null on
// error. The empty string keeps the result printable with %s.
const char* GLText(GLenum name)
{
    const GLubyte* text = glGetString != nullptr ? glGetString(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

ExecutionDriver::ExecutionDriver() = default;

ExecutionDriver::~ExecutionDriver()
{
    // The worker uses the other members, so it is ended first. The crash handler holds a pointer
    // to m_app and is dropped while m_app still exists.
    _Terminate();
    m_crashDump.reset();
    m_updateTask = nullptr;
}

glm::ivec2 ExecutionDriver::ComputeMonitorDPI(int widthPixels, int heightPixels, int widthMM, int heightMM)
{
    // A monitor that reports no physical size (virtual screens, some projectors) gets the
    // desktop's customary density instead of a division by zero.
    auto side = [](int pixels, int millimetres)
    {
        if (millimetres <= 0 || pixels <= 0)
            return FALLBACK_DPI;
        // Pixels per inch at 25.4 mm to the inch: 1920 pixels over 527 mm give 92.54, rounded to
        // 93. The two sides are computed apart and may differ.
        return int(std::lround(25.4 / double(millimetres) * double(pixels)));
    };
    return glm::ivec2(side(widthPixels, widthMM), side(heightPixels, heightMM));
}

// The size is 12.5 by 8.333333 inches with fractions cut off, so 100 DPI give 1250 x 833 pixels.
glm::ivec2 ExecutionDriver::ComputeWindowSize(int horizontalDPI)
{
    // Single precision, so that 96 DPI gives exactly 800 rows.
    return glm::ivec2(int(float(horizontalDPI) * 12.5f), int(float(horizontalDPI) * 8.333333f));
}

// ---------------------------------------------------------------- public operations

int ExecutionDriver::Initialize(bool crashDump)
{
    LVASSERT(m_mode == NotInitialized, "Execution Driver was previously initialized");
    // A second engine over the first would lose the first one's window and objects.
    if (m_mode != NotInitialized)
        return 1;
    // Set before the attempt, so that after a failed initialisation Terminate still takes the
    // manual path and frees what was created. Until then a second Initialize is refused.
    m_mode = Manual;
    m_initResult = _Initialize(true, crashDump);
    return m_initResult;
}

void ExecutionDriver::Update()
{
    LVASSERT(m_mode == Manual, "\"Update\" should not be called if in async mode");
    if (m_mode != Manual)
        return;
    _Update();
}

// Starts the worker and blocks until the engine's initialisation has run or the run was stopped. A
// worker that stopped itself after a close stays joinable, so a new run is refused until
// Terminate, or a Wait that notices the stop, has joined it.
int ExecutionDriver::RunAsync(bool console, bool autoUpdate, bool crashDump)
{
    LVASSERT(m_mode == NotInitialized, "Execution Driver was already initialized");
    // One worker at a time: a second one over a joinable first would end the process.
    if (m_mode != NotInitialized || m_worker.joinable())
        return 1;
    m_mode = autoUpdate ? AsyncAuto : Async;
    return _RunAsync(console, true, autoUpdate, crashDump);
}

void ExecutionDriver::RequestUpdate()
{
    LVASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode");
    // Without a worker a request would never be taken, and a Wait after it would not return.
    if (m_mode != Async && m_mode != AsyncAuto)
        return;
    _RequestUpdate();
}

// Blocks until no request is pending and no task is running. With automatic updates each update
// queues the next before it counts as finished, so the wait then lasts until the run is stopped.
void ExecutionDriver::Wait()
{
    LVASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode, nothing to wait for");
    if (m_mode != Async && m_mode != AsyncAuto)
        return;
    bool stopped = false;
    {
        std::unique_lock<std::mutex> lock(m_requestMutex);
        while (m_requested || m_busy)
        {
            // A stopping worker leaves its pending request untaken, so waiting for that request to
            // clear would not end.
            if (m_stop)
            {
                stopped = true;
                break;
            }
            m_idleCondition.wait(lock);
        }
    }
    // The join happens outside the request mutex, so the stopping worker can still take it.
    if (stopped)
        _Terminate();
}

void ExecutionDriver::Terminate()
{
    // Manual mode ends the same way, on the engine thread that calls it; only a driver that
    // runs nothing has nothing to terminate, and is told so as the async operations tell it.
    if (m_mode != Manual)
        LVASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode, nothing to terminate");
    _Terminate();
}

// Callable from any thread, as it touches no GLFW function. Requests are not queued: a later one
// replaces an earlier one that _Update has not seen yet.
void ExecutionDriver::RequestWindowState(int state)
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    m_windowState = state;
}

void ExecutionDriver::BringForeground()
{
    RequestWindowState(WINDOW_GOING_FOREGROUND);
}

void ExecutionDriver::BringBackground()
{
    RequestWindowState(WINDOW_GOING_BACKGROUND);
}

// In the async modes the worker's task sees this state after its current work and stops the
// worker. In manual mode the driver only reports it through IsGoingToExit, and ending the run is
// up to the host.
void ExecutionDriver::Close()
{
    RequestWindowState(WINDOW_GOING_TO_EXIT);
}

// Returns a copy that may be outdated at once when another thread requests a change.
int ExecutionDriver::GetWindowState() const
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    return m_windowState;
}

bool ExecutionDriver::IsGoingToEnterForeground() const
{
    return GetWindowState() == WINDOW_GOING_FOREGROUND;
}

bool ExecutionDriver::IsGoingToEnterBackground() const
{
    return GetWindowState() == WINDOW_GOING_BACKGROUND;
}

bool ExecutionDriver::IsGoingToExit() const
{
    return GetWindowState() == WINDOW_GOING_TO_EXIT;
}

// Tests the state reached after hiding the window, not the request for it, which
// IsGoingToEnterBackground reports.
bool ExecutionDriver::IsRunningBringBackground() const
{
    return GetWindowState() == WINDOW_BACKGROUND;
}

bool ExecutionDriver::IsRunningForeground() const
{
    return GetWindowState() == WINDOW_FOREGROUND;
}

// Decides in _Update between drawing and a short sleep.
bool ExecutionDriver::HasDrawCycle() const
{
    return GetWindowState() == WINDOW_FOREGROUND;
}

// Without a callback GLFW just raises the window's close flag, and _Update then hides a child
// window instead of ending the run. _Initialize resets the variable to false, so a call made
// before it has no lasting effect.
void ExecutionDriver::SetIsChildWindow(bool child)
{
    if (m_window != nullptr)
        glfwSetWindowCloseCallback(m_window, child ? nullptr : DockWindowOnClose);
    ConfigManager::SetBoolVariable("childWindow", child);
}

// Uses the same callback slot as SetIsChildWindow, so the later call of the two wins. Without a
// window the choice is not remembered.
void ExecutionDriver::SetCloseToBackground(bool toBackground)
{
    if (m_window != nullptr)
        glfwSetWindowCloseCallback(m_window, toBackground ? CloseToBackgroundOnClose : DockWindowOnClose);
}

// The pointer carries the X11 window id as a number and must not be dereferenced.
void* ExecutionDriver::GetHWND() const
{
    if (m_window == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(uintptr_t(glfwGetX11Window(m_window)));
}

// ---------------------------------------------------------------- asynchronous machinery

void ExecutionDriver::CreateConsole()
{
    // A process here always has its standard streams; make sure they are usable and in step
    // with the C streams.
    std::ios::sync_with_stdio(true);
    // A stream with its fail or end-of-file bit set ignores further input or output until the bit
    // is cleared.
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();
    std::wcin.clear();
    std::wcout.clear();
    std::wcerr.clear();
}

// Holds the request mutex except while a task runs or the thread sleeps on the condition, so the
// flags are tested and changed together.
void ExecutionDriver::Worker()
{
    std::unique_lock<std::mutex> lock(m_requestMutex);
    for (;;)
    {
        // Testing in a loop covers spurious wake-ups, and also a request made before the worker
        // first gets here.
        while (!m_requested && !m_stop)
        {
            m_idleCondition.notify_all();
            m_requestCondition.wait(lock);
        }
        if (m_stop)
            break;
        // Cleared before the task runs, so a request arriving meanwhile is kept for another round.
        // Setting m_busy under the same lock leaves no moment in which Wait could find both flags
        // false with work still to do.
        m_requested = false;
        m_busy = true;
        // The task may itself call _RequestUpdate, which takes this mutex; holding it here would
        // deadlock.
        lock.unlock();
        if (m_updateTask)
            m_updateTask();
        lock.lock();
        m_busy = false;
        m_idleCondition.notify_all();
    }
    m_busy = false;
    lock.unlock();
    // The engine was built on this thread and its context is current here: release it here,
    // before the host's join returns.
    ShutdownEngine();
    m_idleCondition.notify_all();
}

void ExecutionDriver::_RequestUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        // A flag, not a counter: three requests made before the worker takes one lead to a single
        // update.
        m_requested = true;
    }
    m_requestCondition.notify_all();
}

int ExecutionDriver::_RunAsync(bool console, bool splash, bool autoUpdate, bool crashDump)
{
    if (console)
        CreateConsole();
    // No worker exists yet, so these resets need no lock.
    m_stop = false;
    m_initialised = false;
    m_initResult = 1;
    // Set only by the task itself, whereas m_initialised is also raised by Terminate to release
    // the waiting host.
    m_initialisationRan = false;
    // The first run of the task builds the engine and later runs draw frames. The first run queues
    // no successor, so automatic updating starts with the first update that is requested from
    // outside.
    m_updateTask = [this, splash, autoUpdate, crashDump]()
    {
        if (m_initialised)
        {
            _Update();
            if (autoUpdate)
                _RequestUpdate();
        }
        else
        {
            const int result = _Initialize(splash, crashDump);
            {
                std::lock_guard<std::mutex> lock(m_initialisedMutex);
                m_initResult = result;
                m_initialisationRan = true;
                // Set after a failure too: it means that the attempt is over, and m_initResult
                // holds its outcome.
                m_initialised = true;
            }
            m_initialisedCondition.notify_all();
        }
        // Tested after either branch, so a close requested during the initialisation is honoured
        // as well.
        if (GetWindowState() == WINDOW_GOING_TO_EXIT)
        {
            // The window is going away: stop the worker, which frees the engine on its way out.
            {
                std::lock_guard<std::mutex> lock(m_requestMutex);
                m_stop = true;
            }
            {
                std::lock_guard<std::mutex> lock(m_initialisedMutex);
                m_initialised = true;
            }
            m_idleCondition.notify_all();
            m_initialisedCondition.notify_all();
            m_requestCondition.notify_all();
        }
    };
    // Terminate resets m_initialised and m_stop after its join, so a host waking late could miss
    // both. The counter keeps the trace: read as 3 here, it is 4 after a Terminate, and the wait
    // below ends.
    uint64_t terminations;
    {
        std::lock_guard<std::mutex> lock(m_initialisedMutex);
        terminations = m_terminations;
    }
    m_worker = std::thread(&ExecutionDriver::Worker, this);
    // This first request is what runs the initialisation on the worker.
    _RequestUpdate();

    std::unique_lock<std::mutex> lock(m_initialisedMutex);
    m_initialisedCondition.wait(
        lock, [&]() { return m_initialised || m_stop || m_terminations != terminations; });
    if (!m_initialised)
        m_idleCondition.notify_all();
    // A Terminate from another thread also ends this wait, maybe before the worker ran anything.
    return m_initialisationRan ? 1 : 0;
}

void ExecutionDriver::_Terminate()
{
    if (m_worker.joinable())
    {
        // On this path the mode and the thread object stay as they are, so the host still has to
        // join through Terminate or Wait.
        if (m_worker.get_id() == std::this_thread::get_id())
        {
            // The worker cannot join itself; it stops at its next loop test.
            Print(LOG_ERROR, "ExecutionDriver::Terminate called on its own worker thread");
            std::lock_guard<std::mutex> lock(m_requestMutex);
            m_stop = true;
            return;
        }
        {
            // Setting the flag under the mutex means the worker cannot miss it between testing its
            // loop condition and going to sleep.
            std::lock_guard<std::mutex> lock(m_requestMutex);
            m_stop = true;
        }
        {
            // Another thread may still be blocked in _RunAsync, waiting for the initialisation.
            std::lock_guard<std::mutex> lock(m_initialisedMutex);
            m_initialised = true;
            ++m_terminations;
        }
        m_idleCondition.notify_all();
        m_initialisedCondition.notify_all();
        m_requestCondition.notify_all();
        // Returns after the worker has run ShutdownEngine, so the window and the GL objects are
        // gone by then.
        m_worker.join();
        m_worker = std::thread();
    }
    else if (m_mode == Manual)
    {
        // Manual mode: the caller is the engine thread.
        ShutdownEngine();
    }
    // Reset once the worker has ended, for the next run. m_terminations is left alone, because a
    // late waiter compares against it.
    m_stop = false;
    m_initialised = false;
    m_requested = false;
    m_busy = false;
    m_initResult = 1;
    m_mode = NotInitialized;
}

// ---------------------------------------------------------------- engine thread

int ExecutionDriver::_Initialize(bool splash, bool crashDump)
{
    Print(LOG_INFO, "Working directory: %s", GetWorkingDirectory().c_str());
    m_app.SetupFileSystem();
    if (m_settingsLoaded)
        m_settingsLoaded();
    const std::string crashFolder = SB::FileSystem::GetAbsolutePath("CrashDumps", SB::Location::Documents).string();
    // The crash handler outlives a Terminate, so a second run keeps the existing one rather than
    // registering another.
    if (crashDump && m_crashDump == nullptr)
    {
        m_crashDump = std::make_unique<CrashDump>();
        m_crashDump->SetPathForSavingCrashDumps(crashFolder);
        m_crashDump->SetBuildNumber(m_app.GetBuildNumber(), m_app.GetGitDescribe());
        lvApplication* app = &m_app;
        // After a crash the project is closed and the application freed, then the process leaves
        // through _Exit, which runs neither static destructors nor atexit handlers.
        m_crashDump->AddPostMortem(
            [app]()
            {
                app->CloseOpenedProject();
                app->Free();
                glfwTerminate();
                std::_Exit(-1);
            });
    }
    LogMemoryReport();
    if (splash)
    {
        m_splash = std::make_unique<SplashScreen>();
        m_splash->Show();
    }

    // GLFW allows this before glfwInit, so errors of the initialisation itself are reported too.
    glfwSetErrorCallback(GlfwErrorCallback);
    Print(LOG_INFO, "Compiled against GLFW %d.%d.%d", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR, GLFW_VERSION_REVISION);
    // Terminating GLFW would unload the GL driver and strand its state at every restart.
    SB::Platform::KeepGLDriverResident();
    if (glfwInit() != GLFW_TRUE)
    {
        Print(LOG_ERROR, "Failed to initialize GLFW");
        return 1;
    }
    // From here on ShutdownEngine has something to undo, even if a later step fails.
    m_engineRunning = true;
    m_hasWindow = true;
    m_lastFrameTime = 0.0;

    // Hints persist between window creations, so the set starts from the defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_RED_BITS, 8);
    // Goes together with GL_FRAMEBUFFER_SRGB below: linear colours are encoded to sRGB when
    // written to the window.
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, m_decorated ? GLFW_TRUE : GLFW_FALSE);
    // The window stays hidden until _Update handles a foreground request.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);

    glm::ivec2 dpi(FALLBACK_DPI, FALLBACK_DPI);
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    {
        int widthMM = 0;
        int heightMM = 0;
        glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
            dpi = ComputeMonitorDPI(mode->width, mode->height, widthMM, heightMM);
    }
    // Multiplies before dividing, as 72 / 95 alone is 0 in integers. 96 DPI give 6912 / 95 = 72.
    m_app.SetDPI(dpi.x * 72 / 95, dpi.y * 72 / 95);

    const glm::ivec2 size = ComputeWindowSize(dpi.x);
    m_window = glfwCreateWindow(size.x, size.y, "Lumivox", nullptr, nullptr);
    if (m_window == nullptr)
    {
        Print(LOG_ERROR, "Failed to create window");
        // Not an error by itself: the application is told that there is no window, and its own
        // Init decides the result.
        m_hasWindow = false;
    }
    else
    {
        glfwSetWindowUserPointer(m_window, this);
        // Loading the GL functions and every GL call after it need a current context on this
        // thread.
        glfwMakeContextCurrent(m_window);

        if (LoadGLFunctions() != 0)
            Print(LOG_ERROR, "failed to initialize OpenGL");
        Print(LOG_INFO, "OpenGL %s GLSL: %s", GLText(GL_VERSION), GLText(GL_SHADING_LANGUAGE_VERSION));
        LogVideoMemoryReport();
        glEnable(GL_FRAMEBUFFER_SRGB);

        glfwSetMouseButtonCallback(m_window, GlfwMouseButtonCallback);
        glfwSetCursorPosCallback(m_window, GlfwCursorPosCallback);
        glfwSetScrollCallback(m_window, GlfwScrollCallback);
        glfwSetKeyCallback(m_window, GlfwKeyCallback);
        glfwSetCharCallback(m_window, GlfwCharCallback);
        glfwSetWindowIconifyCallback(m_window, GlfwIconifyCallback);
        // Buffer swaps do not wait for the vertical retrace, so they do not limit the frame rate.
        glfwSwapInterval(0);
    }

    m_app.SetHasGlfw(m_hasWindow);
    if (m_app.Init() != 0)
        return 1;
    if (m_window != nullptr)
    {
        m_app.InjectHWND(GetHWND());
        // Comes after the application's Init because it looks up the selector through the core.
        InstallWindowModes();
    }
    ConfigManager::SetBoolVariable("childWindow", false);
    return 0;
}

void ExecutionDriver::InstallWindowModes()
{
    Core* core = m_app.GetCorePointer();
    VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr;
    if (selector == nullptr)
        return;
    // The handlers capture the window itself. ShutdownEngine frees the application before
    // destroying the window.
    GLFWwindow* window = m_window;
    // Full screen covers the primary monitor; leaving it restores the windowed size.
    selector->SetWindowModeHandlers([window] { return glfwGetWindowMonitor(window) != nullptr; },
                                    [window](bool fullscreen) {
                                        // Static, so the size saved on entering full screen is
                                        // still there in the later call that leaves it.
                                        static int windowedWidth = 0;
                                        static int windowedHeight = 0;
                                        const bool isFullscreen = glfwGetWindowMonitor(window) != nullptr;
                                        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
                                        const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
                                        // A request for the mode already in force does nothing. A
                                        // 1200 x 800 window is saved before the switch and comes
                                        // back at that size at position 0, 0; a saved width of 0
                                        // means that nothing was saved.
                                        if (fullscreen && !isFullscreen && mode != nullptr)
                                        {
                                            glfwGetWindowSize(window, &windowedWidth, &windowedHeight);
                                            glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height,
                                                                 mode->refreshRate);
                                        }
                                        else if (!fullscreen && isFullscreen && windowedWidth > 0)
                                            glfwSetWindowMonitor(window, nullptr, 0, 0, windowedWidth, windowedHeight,
                                                                 GLFW_DONT_CARE);
                                    });
}

void ExecutionDriver::_Update()
{
    ++m_frameCount;
    // The splash goes with the first frame.
    m_splash.reset();
    // Without a window only the frame counter advances.
    if (m_window == nullptr)
        return;

    const double now = glfwGetTime();
    const float fixed = m_fixedFrameTime.load();
    // A positive fixed time replaces the measured one, which makes the steps independent of the
    // machine's speed. m_lastFrameTime starts at 0 and GLFW's clock at glfwInit, so the first
    // measured step spans the whole initialisation.
    const float elapsedSeconds = fixed > 0.0f ? fixed : float(now - m_lastFrameTime);
    m_lastFrameTime = now;

    // Events come first, so the update already sees this frame's input.
    glfwPollEvents();
    m_app.Update(elapsedSeconds);

    // Done before the window state mutex is taken: code reached from OnShow may request a state,
    // and the mutex is not recursive.
    if (GetWindowState() == WINDOW_GOING_FOREGROUND)
    {
        // A window brought back starts without the menus left open when it went.
        Core* core = m_app.GetCorePointer();
        if (MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr)
            menus->PopOpenMenus();
        m_app.OnShow();
    }

    bool shown = false;
    {
        std::lock_guard<std::mutex> lock(m_windowStateMutex);
        // Tested again under the lock, since another thread may have replaced the request in the
        // meantime.
        if (m_windowState == WINDOW_GOING_FOREGROUND)
        {
            m_windowState = WINDOW_FOREGROUND;
            glfwShowWindow(m_window);
            glfwFocusWindow(m_window);
            RegisterGlobalHotKey(m_window, HOT_KEY_ID, GLFW_MOD_ALT, GLFW_KEY_P);
            shown = true;
        }
        if (glfwWindowShouldClose(m_window) || m_windowState == WINDOW_GOING_BACKGROUND)
        {
            // The flag stays raised until it is cleared, and would hide the window again in the
            // next frame.
            glfwSetWindowShouldClose(m_window, GLFW_FALSE);
            glfwHideWindow(m_window);
            const bool child = ConfigManager::GetBoolVariable("childWindow");
            // A background request and a closed child window both end in WINDOW_BACKGROUND.
            // Closing a window that is not a child moves on to WINDOW_GOING_TO_EXIT.
            m_windowState =
                child || m_windowState == WINDOW_GOING_BACKGROUND ? WINDOW_BACKGROUND : WINDOW_GOING_TO_EXIT;
        }
    }
    // Reading and decoding the icon happens outside the mutex, so other threads are not held up by
    // it.
    if (shown)
        SetWindowIcon();

    if (HasDrawCycle())
    {
        SB::ScreenBufferSizes sizes;
        // Framebuffer pixels and window coordinates are passed separately because they differ on
        // scaled displays.
        glfwGetFramebufferSize(m_window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
        glfwGetWindowSize(m_window, &sizes.m_windowWidth, &sizes.m_windowHeight);
        m_app.SetScreenViewportSize(sizes);
        m_app.DrawAll();
        glfwSwapBuffers(m_window);
    }
    else
    {
        // With automatic updates a hidden window would otherwise keep a processor core busy; this
        // limits it to about 100 updates a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The profiler's window (Alt+P) draws on this thread too: GLFW is not thread-safe.
    Profiler::Instance().UpdateWindow();
}

// Must run on the thread that initialised the engine. A repeated call, or one after a failed
// glfwInit, returns at once.
void ExecutionDriver::ShutdownEngine()
{
    if (!m_engineRunning)
        return;
    // The context is still current on this thread: the engine's GL objects go first.
    if (m_app.IsInitialised())
        m_app.Free();
    // The profiler's window goes with GLFW.
    Profiler::Instance().Close();
    m_splash.reset();
    if (m_window != nullptr)
    {
        UnregisterGlobalHotKeys(m_window);
        // Cleared before the window is destroyed, so an event raised on the way finds no driver.
        glfwSetWindowUserPointer(m_window, nullptr);
        glfwDestroyWindow(m_window);
        m_window = nullptr;
    }
    glfwTerminate();
    m_engineRunning = false;
    m_hasWindow = true;
    // The next run starts with a new, hidden window.
    RequestWindowState(WINDOW_NEW);
}

void ExecutionDriver::SetWindowIcon()
{
    SB::FileHandle file = SB::FileSystem::OpenFile(WINDOW_ICON, SB::IFile::FILE_READ, SB::Location::Resources);
    const std::string bytes = file.ReadWholeFile();
    // A missing icon is not fatal: the window keeps its default one.
    if (bytes.empty())
    {
        Print(LOG_WARNING, "Window icon '%s' not found", WINDOW_ICON);
        return;
    }
    png_image image{};
    // libpng's simplified interface requires a zeroed structure with the version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
    {
        Print(LOG_WARNING, "Window icon '%s' is not a PNG image: %s", WINDOW_ICON, image.message);
        return;
    }
    // Chosen after the header is read and before the size is computed, as the macro depends on it:
    // 64 x 64 in RGBA needs 16384 bytes. GLFW expects exactly this layout of four 8-bit channels.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        Print(LOG_WARNING, "Window icon '%s' could not be decoded: %s", WINDOW_ICON, image.message);
        png_image_free(&image);
        return;
    }
    GLFWimage icon{int(image.width), int(image.height), pixels.data()};
    // GLFW copies the pixels before returning, so the local buffer may go.
    glfwSetWindowIcon(m_window, 1, &icon);
}

void ExecutionDriver::LogMemoryReport()
{
    const MemoryStatus status = GetMemoryStatus();
    Print(LOG_INFO, "-------------------------- RAM USAGE --------------------------");
    Print(LOG_INFO, "There is\t%" PRIu64 " percent of memory in use.", status.memoryLoad);
    Print(LOG_INFO, "There are %" PRIu64 " total of physical memory.", status.totalPhysical);
    Print(LOG_INFO, "There are %" PRIu64 " free of physical memory.", status.availablePhysical);
    Print(LOG_INFO, "There are %" PRIu64 " total of paging file.", status.totalPageFile);
    Print(LOG_INFO, "There are %" PRIu64 " free of paging file.", status.availablePageFile);
    Print(LOG_INFO, "There are %" PRIu64 " total of virtual memory.", status.totalVirtual);
    Print(LOG_INFO, "There are %" PRIu64 " free of virtual memory.", status.availableVirtual);
    Print(LOG_INFO, "There are %" PRIu64 " free of extended memory.", status.availableExtendedVirtual);
    Print(LOG_INFO, "----------------8<--------------------------8<-----------------");
}

// Needs a current context and loaded GL functions, so _Initialize calls it only after
// LoadGLFunctions.
void ExecutionDriver::LogVideoMemoryReport()
{
    // The vendor queries leave the values at 0 on drivers without them; their errors are
    // drained so that they do not show up as the first frame's GL errors.
    GLint dedicated = 0;
    GLint total = 0;
    GLint available = 0;
    glGetIntegerv(0x9047, &dedicated);
    glGetIntegerv(0x9048, &total);
    glGetIntegerv(0x9049, &available);
    SB::CheckGLError(false);
    Print(LOG_INFO, "-------------------------- VRAM USAGE --------------------------");
    Print(LOG_INFO, "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t %d kb.", int(dedicated));
    Print(LOG_INFO, "GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX %d Kb", int(total));
    Print(LOG_INFO, "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX %d Kb", int(available));
    Print(LOG_INFO, "----------------8<--------------------------8<-----------------");
}
