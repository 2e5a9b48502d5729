// The presentation tools' hot paths beside their anchors, in the same run on the headless
// context (Mesa's llvmpipe here, so the figures include the software rasteriser):
// - the camera's picture: a one-shot receiver of 2560 x 1440 served by the capture manager's
//   off-screen pass (render, read-back) and the picture's texture upload, beside the same view
//   drawn by the application's own scene drawing into an RGBA target, read back bare with
//   glReadPixels and uploaded with glTexImage2D, both timed in the same iterations. Goal:
//   within 1.3 times that anchor. The anchor does not make the picture's RGB rows, which the
//   camera's picture is. A second anchor row is the bare read-back and upload of an RGB
//   target without a draw.
// - the key-frame panel's RefreshTimeline during playback (the time moves every call, so all
//   100 markers are rebuilt), beside making and appending 100 markers of the same form with
//   the GUI alone. Goal: within 1.5 times the anchor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "benchanchor.h"
#include "benchapp.h"
#include "benchfolder.h"

#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/raster.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "lvapplication/lvapplication.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/cameratool/cameratoollogic.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr int WIDTH = CameraToolLogic::PICTURE_WIDTH;
constexpr int HEIGHT = CameraToolLogic::PICTURE_HEIGHT;
constexpr int MARKERS = 100;

// The context and an initialised application, made once for the program; the key frames stay
// in memory.
struct World : BenchApp
{
    World()
        : BenchApp(
              []
              {
                  ConfigManager::SetBoolVariable("useMSAA", false);
                  ConfigManager::SetBoolVariable("demoMode", true);
                  GUILoader::GetInstance().LoadColorVariables("Menus/"); // the panels' folder
              })
    {
    }
};

World* ReadyWorld(benchmark::State& state)
{
    static World world;
    if (world.ready)
        return &world;
    state.SkipWithError("no headless OpenGL context");
    return nullptr;
}

// The camera's picture as the tool takes it: a one-shot receiver served by the capture
// manager's off-screen pass, then the picture's texture.
void TakeCameraPicture(World& world)
{
    CaptureManager& capture = *world.app->GetCore().GetCaptureManager();
    Raster picture;
    capture.SetReciever(std::make_shared<FunctionCaptureReceiver>(glm::ivec2(WIDTH, HEIGHT), false,
                                                                  [&picture](const Raster& frame) { picture = frame; }));
    capture.DoOffScreenRender(world.app.get());
    std::shared_ptr<SB::Texture> texture = CameraToolLogic::MakePictureTexture(picture);
    glFinish();
    benchmark::DoNotOptimize(texture->GetName());
}

// The anchors' step: a picture-sized target read back bare and its bytes uploaded into
// texture, after draw(world) when one is given. RGB targets are read as RGB, those with alpha
// as RGBA.
struct BareReadAndUpload
{
    BareReadAndUpload(bool alpha) : alpha(alpha), bytes(size_t(WIDTH) * HEIGHT * (alpha ? 4 : 3))
    {
        target.Init(WIDTH, HEIGHT, true, false, alpha, alpha);
        glGenTextures(1, &texture);
    }
    ~BareReadAndUpload()
    {
        glDeleteTextures(1, &texture);
        SB::FBO::Unbind();
    }
    void Run(World& world, void (*draw)(World&, SB::FBO&))
    {
        target.Bind();
        if (draw != nullptr)
        {
            draw(world, target);
            target.Bind();
        }
        const GLenum format = alpha ? GL_RGBA : GL_RGB;
        glReadPixels(0, 0, WIDTH, HEIGHT, format, GL_UNSIGNED_BYTE, bytes.data());
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8, WIDTH, HEIGHT, 0, format, GL_UNSIGNED_BYTE,
                     bytes.data());
        glFinish();
        benchmark::DoNotOptimize(bytes.data());
    }

    bool alpha;
    SB::FBO target;
    std::vector<uint8_t> bytes;
    GLuint texture = 0;
};

// The application's own scene drawing at the picture's size and field of view into a target
// of the kind the off-screen pass draws into.
void DrawSameView(World& world, SB::FBO& target)
{
    SB::Camera* camera = world.app->GetCore().GetCamera();
    camera->SetFieldOfView(60.0f, float(WIDTH) / float(HEIGHT));
    camera->SetPixelsPerRadian(float(HEIGHT) * 0.95492965f);
    world.app->SetVRViewportSize(SB::ScreenBufferSizes{WIDTH, HEIGHT, WIDTH, HEIGHT});
    const SB::TexturePtr depth = target.GetDepthTexture();
    world.app->NonGUIDraw(depth != nullptr ? int(depth->GetName()) : 0, false, true, true, false, 60.0f);
}

// The camera's picture beside its anchor, the same view drawn by the application's own scene
// drawing, read back bare and uploaded, both timed in every iteration so that both see the
// same load of the machine; the ratio is the figure.
void BM_CameraPicture(benchmark::State& state)
{
    World* world = ReadyWorld(state);
    if (world == nullptr)
        return;
    BareReadAndUpload anchor(true);
    double pictureSeconds = 0, anchorSeconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        TakeCameraPicture(*world);
        pictureSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        anchor.Run(*world, &DrawSameView);
        anchorSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
    }
    world->app->GetCore().GetCaptureManager()->SetReciever(nullptr);
    Bench::ReportRatio(state, "picture", pictureSeconds, "draw_read_upload", anchorSeconds);
}
BENCHMARK(BM_CameraPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The anchors alone: a picture-sized target read back bare and its bytes uploaded, after
// draw(world) when one is given.
void AnchorReadAndUpload(benchmark::State& state, bool alpha, void (*draw)(World&, SB::FBO&))
{
    World* world = ReadyWorld(state);
    if (world == nullptr)
        return;
    BareReadAndUpload anchor(alpha);
    for (auto _ : state)
        anchor.Run(*world, draw);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(WIDTH) * HEIGHT / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CameraPictureAnchorReadAndUpload(benchmark::State& state)
{
    AnchorReadAndUpload(state, false, nullptr);
}
BENCHMARK(BM_CameraPictureAnchorReadAndUpload)->Unit(benchmark::kMillisecond);

// The anchor that renders the same view before the bare read-back and upload. The ratio of
// the camera's picture to this is what the capture path adds to a draw.
void BM_CameraPictureAnchorDrawReadAndUpload(benchmark::State& state)
{
    AnchorReadAndUpload(state, true, &DrawSameView);
}
BENCHMARK(BM_CameraPictureAnchorDrawReadAndUpload)->Unit(benchmark::kMillisecond);

void BM_RefreshTimelinePlaying100(benchmark::State& state)
{
    World* world = ReadyWorld(state);
    if (world == nullptr)
        return;
    Core* core = world->app->GetCorePointer();
    KeyFrameManager& keys = *core->GetKeyFrameManager();
    keys.GetWorldStateTrack()->Clear();
    for (int i = 0; i < MARKERS; ++i)
        keys.GetWorldStateTrack()->AddKeyFrame(i * 200, 100, true);
    ToolchainTool tool(core, "keyFrameTool");
    tool.m_isRightHand = true;
    tool.AddComponent<KeyFrameToolLogic>();
    KeyFrameToolMenuHandler* menu = tool.AddComponent<KeyFrameToolMenuHandler>();
    std::unique_ptr<SB::GUIElement> panel(menu->CreateMenu());
    SB::GUIElement* timeline = panel != nullptr ? panel->FindChild("keyframe_timeline") : nullptr;
    if (timeline == nullptr)
    {
        state.SkipWithError("the key-frame panel did not load");
        return;
    }
    int32_t time = 0;
    for (auto _ : state)
    {
        time = (time + 33) % (MARKERS * 200);
        keys.SetTime(time, false);
        menu->RefreshTimeline();
    }
    size_t markers = 0;
    for (SB::GUIElement* child : timeline->GetChildren())
        markers += child->GetName().rfind("keyframe_event_", 0) == 0 ? 1 : 0;
    if (markers != size_t(MARKERS))
        state.SkipWithError(("the timeline holds " + std::to_string(markers) + " markers").c_str());
    menu->m_menu = nullptr;
    keys.GetWorldStateTrack()->Clear();
    state.counters["markers/s"] = benchmark::Counter(MARKERS, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RefreshTimelinePlaying100)->Unit(benchmark::kMicrosecond);

void BM_RefreshTimelineAnchorAppendMarkers(benchmark::State& state)
{
    World* world = ReadyWorld(state);
    if (world == nullptr)
        return;
    SB::GUIElement timeline;
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Sprite.fs", "Sprite.vs");
    std::shared_ptr<SB::MaterialInstance> material =
        SB::MaterialLibrary::GetInstance().CreateMaterial("bench_marker", program)->CreateInstance("bench_marker");
    for (auto _ : state)
    {
        timeline.DeleteChildren();
        for (int i = 0; i < MARKERS; ++i)
        {
            auto quad = std::make_shared<SB::TexturedQuad>();
            quad->Init(glm::vec2(0.0f), glm::vec2(1.0f));
            SB::RenderProxy proxy;
            proxy.SetMesh(quad);
            proxy.SetMaterialInstance(material);
            proxy.SetColor(glm::vec4(0.2f, 0.5f, 0.7f, 1.0f));
            auto* marker = new SB::GUIElement();
            marker->AddAnchor(SB::AK_WIDTH, SB::AU_REL, 1.0f);
            marker->AddAnchor(SB::AK_HEIGHT, SB::AU_PT, 40.0f);
            marker->AddAnchor(SB::AK_TOP, SB::AU_PT, -15.0f);
            marker->AddAnchor(SB::AK_LEFT, SB::AU_REL, float(i));
            marker->SetProxy(proxy);
            marker->Init("marker_" + std::to_string(i), nullptr);
            auto* label = new SB::Label();
            label->m_text = " " + std::to_string(i + 1) + " ";
            label->Init("marker_label", nullptr);
            marker->AddChild(label);
            timeline.AddChild(marker);
        }
    }
    timeline.DeleteChildren();
    state.counters["markers/s"] = benchmark::Counter(MARKERS, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RefreshTimelineAnchorAppendMarkers)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
