// One frame through each headset device with the test runtimes, beside the desktop device
// drawing the same two views at the same size in the same run (the anchor; a headset frame
// should stay within 1.15 times it). The headset runtime: two eye swap chains at twice the
// recommended size, a clear per eye, commits, the submit (the runtime copies the eyes into
// its mirror) and the mirror's copy into a window-sized framebuffer; display pacing is off
// (refresh rate 0). OpenVR: 4-sample eyes resolved, submitted and copied into the window,
// against the desktop device with 4-sample MSAA. The test runtimes are built with the tests;
// without them the headset benchmarks report an error. The "AndWindow" anchors add the one
// window-sized copy a headset frame also makes for the monitor.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "benchgl.h"
#include "configsettings/configmanager.h"
#include "misc/sha256.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "sbframework/sbvr/vivevr/vivevr.h"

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

void Finish()
{
    GLubyte pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
}

constexpr int WINDOW_WIDTH = 1200;
constexpr int WINDOW_HEIGHT = 800;

// The desktop device drawing two views of width x height, each copied into the window; with
// monitor, the window is also copied once into a window-sized target, as the headset's mirror is.
void DesktopFrames(benchmark::State& state, int width, int height, bool msaa, bool monitor = false)
{
    Window screen(WINDOW_WIDTH, WINDOW_HEIGHT);
    ConfigManager::m_variables.SetBoolVariable("MSAA", msaa);
    Window window(width, height);
    NullVR desktop;
    desktop.Init(width, height);
    desktop.CreateEyeTargets();
    desktop.SetMirrorFramebuffer(window.framebuffer);
    for (auto _ : state)
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            SB::VR::EyeView view;
            desktop.BeginEye(eye, view);
            ClearEye(eye);
            if (msaa)
                desktop.EndEyeMultisampled(eye, 4);
            else
                desktop.EndEye(eye);
        }
        if (monitor)
        {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, window.framebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, screen.framebuffer);
            glBlitFramebuffer(0, 0, width, height, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        Finish();
    }
    ConfigManager::m_variables.SetBoolVariable("MSAA", false);
}

// Frames through a started headset device: its eye targets, both eyes cleared, the submit and
// the mirror into the window.
template <typename Device>
void HeadsetFrames(benchmark::State& state, Device& device, const Window& window)
{
    device.CreateEyeTargets();
    device.SetMirrorFramebuffer(window.framebuffer);
    const SB::ScreenBufferSizes sizes{WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_WIDTH, WINDOW_HEIGHT};
    for (auto _ : state)
    {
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
}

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

void BM_OculusFrame(benchmark::State& state)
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
    HeadsetFrames(state, device, window);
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
    Context();
    ConfigManager::m_variables.SetStringVariable("openVRRuntimeLibrary", LV_FAKE_OPENVR_LIBRARY);
    Window window(WINDOW_WIDTH, WINDOW_HEIGHT);
    ViveVR device;
    if (!device.Init(0, 0))
    {
        state.SkipWithError("the test OpenVR runtime did not start");
        return;
    }
    HeadsetFrames(state, device, window);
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
#endif

} // namespace

BENCHMARK_MAIN();
