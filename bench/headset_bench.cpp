// One frame through each headset device with the test runtimes, beside the desktop device
// drawing the same two views at the same size in the same run (the anchor; a headset frame
// should stay within 1.15 times it). The headset runtime: two eye swap chains at twice the
// recommended size, a clear per eye, commits, the submit (the runtime copies the eyes into
// its mirror) and the mirror's copy into a window-sized framebuffer; display pacing is off
// (refresh rate 0). OpenVR: 4-sample eyes resolved, submitted and copied into the window,
// against the desktop device with 4-sample MSAA. The test runtimes are built with the tests;
// without them the headset benchmarks report an error. The "AndWindow" anchors add the one
// window-sized copy a headset frame also makes for the monitor. The "BesideDesktop" rows time a
// headset frame and both anchors back to back in every iteration and report their ratios.
//
// The exhibit row: whole engine frames (the application's update and drawing of every view) of
// a 96 x 96 x 64 volume project (eight 48 x 48 x 32 blocks under the root's, as the host's
// conversion of that size makes them) through the scripted headset at the host's window size,
// the screen saver on with its intro playing, beside the headset frame of the same volume from
// the same head with the saver off, timed back to back in every iteration ("ratio"; goal:
// within 1.5 times the headset frame).

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "benchanchor.h"
#include "benchapp.h"
#include "benchgl.h"
#include "benchproject.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "keyframes/keyframemanager.h"
#include "misc/sha256.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/sbvr/vivevr/vivevr.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"

#ifdef LV_FAKE_OVR_DIR
#include "fakeovrstate.h"
#endif

namespace
{

// A window-sized colour target standing in for the window.
struct Window
{
    GLuint framebuffer = 0;
    GLuint texture = 0;
    Window(int width, int height)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Window()
    {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
};

void ClearEye(int eye)
{
    glClearColor(eye == 0 ? 0.8f : 0.1f, 0.3f, eye == 0 ? 0.1f : 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Waits until the frame's drawing is done. (A pixel read from framebuffer 0 would wait for
// nothing: the headless context has no default framebuffer, so the read fails and the frame's
// work would spill into the next timed one.)
void Finish()
{
    glFinish();
}

constexpr int WINDOW_WIDTH = 1200;
constexpr int WINDOW_HEIGHT = 800;

// The desktop device drawing two views of width x height, each copied into the window; with
// monitor, the window is also copied once into a window-sized target, as the headset's mirror is.
class DesktopRig
{
public:
    DesktopRig(int width, int height, bool msaa, bool monitor)
        : m_screen(WINDOW_WIDTH, WINDOW_HEIGHT), m_window(width, height), m_width(width), m_height(height),
          m_msaa(msaa), m_monitor(monitor)
    {
        ConfigManager::m_variables.SetBoolVariable("MSAA", msaa);
        m_desktop.Init(width, height);
        m_desktop.CreateEyeTargets();
        m_desktop.SetMirrorFramebuffer(m_window.framebuffer);
    }
    ~DesktopRig() { ConfigManager::m_variables.SetBoolVariable("MSAA", false); }

    void Frame()
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            SB::VR::EyeView view;
            m_desktop.BeginEye(eye, view);
            ClearEye(eye);
            if (m_msaa)
                m_desktop.EndEyeMultisampled(eye, 4);
            else
                m_desktop.EndEye(eye);
        }
        if (m_monitor)
        {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_window.framebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_screen.framebuffer);
            glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        Finish();
    }

private:
    Window m_screen;
    Window m_window;
    NullVR m_desktop;
    int m_width;
    int m_height;
    bool m_msaa;
    bool m_monitor;
};

void DesktopFrames(benchmark::State& state, int width, int height, bool msaa, bool monitor = false)
{
    DesktopRig rig(width, height, msaa, monitor);
    for (auto _ : state)
        rig.Frame();
}

// One frame through a started headset device: both eyes cleared, the submit and the mirror
// into the window.
template <typename Device>
void HeadsetFrame(Device& device)
{
    const SB::ScreenBufferSizes sizes{WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_WIDTH, WINDOW_HEIGHT};
    device.Update(1.0f / 90.0f);
    for (int eye = 0; eye < 2; ++eye)
    {
        SB::VR::EyeView view;
        device.BeginEye(eye, view);
        ClearEye(eye);
        device.EndEye(eye);
    }
    device.SubmitFrame(sizes);
    Finish();
}

// Frames through a started headset device: its eye targets, then frames.
template <typename Device>
void HeadsetFrames(benchmark::State& state, Device& device, const Window& window)
{
    device.CreateEyeTargets();
    device.SetMirrorFramebuffer(window.framebuffer);
    for (auto _ : state)
        HeadsetFrame(device);
}

// A headset frame and its two anchors (the same eyes on the desktop device, without and with
// the one window-sized copy) timed back to back in every iteration, so that the load of a
// shared machine falls on all three alike: "ratio" over the plain anchor, "window_ratio" over
// the anchor with the window copy, and each one's milliseconds.
template <typename Device>
void HeadsetBesideDesktop(benchmark::State& state, Device& device, const Window& window, int width, int height,
                          bool msaa)
{
    using Clock = std::chrono::steady_clock;
    device.CreateEyeTargets();
    device.SetMirrorFramebuffer(window.framebuffer);
    DesktopRig plain(width, height, msaa, false);
    DesktopRig withWindow(width, height, msaa, true);
    double headset = 0.0, anchor = 0.0, anchorWithWindow = 0.0;
    auto timed = [](auto&& frame) {
        const Clock::time_point start = Clock::now();
        frame();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state)
    {
        headset += timed([&] { HeadsetFrame(device); });
        anchor += timed([&] { plain.Frame(); });
        anchorWithWindow += timed([&] { withWindow.Frame(); });
    }
    Bench::ReportRatio(state, "headset", headset, "desktop", anchor);
    state.counters["window_ratio"] = headset / anchorWithWindow;
    state.counters["desktop_window_ms"] = 1000 * anchorWithWindow / double(state.iterations());
}

// A block of the exhibit volume: values rising along x and z with a bright ball in the middle,
// so that the volume's programs march through data that shows.
Raster ExhibitBlock(uint32_t)
{
    const glm::ivec3 size(48, 48, 32);
    Raster block = Raster::ConstructEmpty(Raster::R16, size);
    const glm::vec3 centre = glm::vec3(size) * 0.5f;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
            {
                const float inside = glm::length((glm::vec3(x, y, z) - centre) / centre) < 0.6f ? 30000.0f : 0.0f;
                row[x] = uint16_t(400.0f + 400.0f * float(z) + 200.0f * float(x) + inside);
            }
        }
    return block;
}

// The application with the scripted headset and the exhibit volume opened as the main project,
// the viewer placed as putting the headset on places it in exhibit mode, every block in.
struct ExhibitRig
{
    BenchProject files{"/tmp/lumivox-exhibit-XXXXXX", glm::ivec3(48, 48, 32), 1, 9, ExhibitBlock};
    BenchApp world{[] { ConfigManager::SetBoolVariable("demoMode", true); }};
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    VoxelProject* project = nullptr;
    bool ready = false;

    ExhibitRig()
    {
        if (!world.ready)
            return;
        lvApplication& app = *world.app;
        Core& core = *app.GetCorePointer();
        app.SetScreenViewportSize(SB::ScreenBufferSizes{WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_WIDTH, WINDOW_HEIGHT});
        VRSelector& selector = *core.GetVRSelector();
        const std::shared_ptr<ScriptedDevice> headset = device;
        selector.SetDeviceMaker(VRSelector::STATE_OCULUS, [headset] { return headset; });
        if (!selector.TrySetState(VRSelector::STATE_OCULUS))
            return;
        device->SetHeadPose(glm::vec3(0.0f, 1.7f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        project = new VoxelProject(&core, false);
        project->Init();
        const bool opened = project->OpenProjectFile((files.folder / "bench.lvg").string(), false, false);
        core.SetProject(project);
        if (!opened)
            return;
        project->ResetPositionInRoom();
        app.Update(1.0f / 90.0f);
        core.GetKeyFrameManager()->ResetCameraTransformation();
        for (int frame = 0; frame < 200 && (frame < 4 || project->GetOctree()->GetCountOfMissingBlock() > 0); ++frame)
        {
            HeadsetFrame();
            ExhibitFrame();
        }
        ready = project->GetOctree()->GetCountOfMissingBlock() == 0;
    }
    ~ExhibitRig()
    {
        if (world.ready)
            world.app->GetCorePointer()->CloseProjects();
    }

    // One engine frame, finished: the update (the main thread's tasks after it, as the host's
    // loop runs them) and the drawing of both eyes and the mirror.
    void Frame(bool screenSaverOn)
    {
        Core& core = *world.app->GetCorePointer();
        core.GetScreenSaver()->SetIsScreenSaverOn(screenSaverOn);
        core.GetKeyFrameManager()->SetPlayIntroSequence(screenSaverOn);
        world.app->Update(1.0f / 90.0f);
        TaskManager::GetInstance().Update();
        world.app->DrawAll();
        Finish();
    }
    void HeadsetFrame() { Frame(false); }
    void ExhibitFrame() { Frame(true); }
};

SB::HeadlessGLContext& Context()
{
    static SB::HeadlessGLContext context;
    static const bool open = OpenBenchGL(context);
    (void)open;
    return context;
}

#ifdef LV_FAKE_OVR_DIR
FakeOvrState* HeadsetRuntime()
{
    static void* library = dlopen(LV_FAKE_OVR_DIR "/libOVRRT64_1.so", RTLD_NOW | RTLD_LOCAL);
    auto state = library != nullptr ? reinterpret_cast<FakeOvrState* (*)()>(dlsym(library, "fakeovr_State")) : nullptr;
    if (state == nullptr)
        return nullptr;
    setenv("LIBOVR_DLL_DIR", LV_FAKE_OVR_DIR, 1);
    std::ifstream file(LV_FAKE_OVR_DIR "/libOVRRT64_1.so", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", sha256(bytes));
    state()->hmd.DisplayRefreshRate = 0.0f; // no pacing: the frame's own work only
    return state();
}

// Starts the headset device on the test runtime and runs the frames with it, the window and
// the runtime's state.
template <typename Run>
void WithOculus(benchmark::State& state, Run run)
{
    Context();
    FakeOvrState* runtime = HeadsetRuntime();
    if (runtime == nullptr)
    {
        state.SkipWithError("the test headset runtime is not built");
        return;
    }
    Window window(WINDOW_WIDTH, WINDOW_HEIGHT);
    OculusVR device;
    if (!device.Init(WINDOW_WIDTH, WINDOW_HEIGHT))
    {
        state.SkipWithError("the headset did not start");
        return;
    }
    run(device, window, *runtime);
}

// Starts the OpenVR device on the test runtime and runs the frames with it and the window.
template <typename Run>
void WithVive(benchmark::State& state, Run run)
{
    Context();
    ConfigManager::m_variables.SetStringVariable("openVRRuntimeLibrary", LV_FAKE_OPENVR_LIBRARY);
    Window window(WINDOW_WIDTH, WINDOW_HEIGHT);
    ViveVR device;
    if (!device.Init(0, 0))
    {
        state.SkipWithError("the test OpenVR runtime did not start");
        return;
    }
    run(device, window);
}

void BM_OculusFrame(benchmark::State& state)
{
    WithOculus(state, [&](OculusVR& device, const Window& window, FakeOvrState&) { HeadsetFrames(state, device, window); });
}

void BM_DesktopTwoEyes(benchmark::State& state)
{
    Context();
    FakeOvrState* runtime = HeadsetRuntime();
    const int width = runtime != nullptr ? 2 * runtime->recommended[0].w : 640;
    const int height = runtime != nullptr ? 2 * runtime->recommended[0].h : 576;
    DesktopFrames(state, width, height, false);
}

// The fair anchor: the same two eyes, plus the one window-sized copy the headset frame must
// also make for the monitor (the runtime's own copies stay out: a real runtime makes them).
void BM_DesktopTwoEyesAndWindow(benchmark::State& state)
{
    Context();
    FakeOvrState* runtime = HeadsetRuntime();
    const int width = runtime != nullptr ? 2 * runtime->recommended[0].w : 640;
    const int height = runtime != nullptr ? 2 * runtime->recommended[0].h : 576;
    DesktopFrames(state, width, height, false, true);
}

void BM_ViveFrame(benchmark::State& state)
{
    WithVive(state, [&](ViveVR& device, const Window& window) { HeadsetFrames(state, device, window); });
}

// The headset frame and the desktop's two eyes of the headset's eye size, interleaved.
void BM_OculusFrameBesideDesktop(benchmark::State& state)
{
    WithOculus(state, [&](OculusVR& device, const Window& window, const FakeOvrState& runtime) {
        HeadsetBesideDesktop(state, device, window, 2 * runtime.recommended[0].w, 2 * runtime.recommended[0].h, false);
    });
}

// The OpenVR frame and the desktop's two 4-sample eyes of the runtime's recommended size,
// interleaved.
void BM_ViveFrameBesideDesktop(benchmark::State& state)
{
    WithVive(state, [&](ViveVR& device, const Window& window) { HeadsetBesideDesktop(state, device, window, 320, 288, true); });
}

void BM_DesktopTwoEyesMSAA(benchmark::State& state)
{
    Context();
    DesktopFrames(state, 320, 288, true); // the test OpenVR runtime's recommended size
}

void BM_DesktopTwoEyesMSAAAndWindow(benchmark::State& state)
{
    Context();
    DesktopFrames(state, 320, 288, true, true);
}

BENCHMARK(BM_OculusFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopTwoEyes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopTwoEyesAndWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViveFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopTwoEyesMSAA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopTwoEyesMSAAAndWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OculusFrameBesideDesktop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ViveFrameBesideDesktop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
#endif

// The exhibit frame and the headset frame of the same volume, interleaved.
void BM_ExhibitFrameBesideHeadsetFrame(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    static ExhibitRig rig;
    if (!rig.ready)
    {
        state.SkipWithError("no headless OpenGL context, headset or exhibit volume");
        return;
    }
    double exhibit = 0.0, headset = 0.0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        rig.HeadsetFrame();
        headset += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        rig.ExhibitFrame();
        exhibit += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Bench::ReportRatio(state, "exhibit", exhibit, "headset", headset);
}

BENCHMARK(BM_ExhibitFrameBesideHeadsetFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
