// GUI throughput under a headless EGL context: loading our gallery panel (LoadDOC) beside
// pugixml parsing the same bytes alone, and laying out (Update) and drawing (Draw) a tree of
// 1,000 elements beside a plain recursive walk of the same tree, all in the same run.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

// Sets up in a fixed order: the GL context first, then the colour variables, then the target. When
// the context fails to open, the constructor returns early and ok stays false, which is what each
// benchmark checks before it touches the loader or GL.
struct Context
{
    SB::HeadlessGLContext context;
    SB::FBO target;
    bool ok = false;

    Context()
    {
        if (!OpenBenchGL(context))
            return;
        GUILoader::GetInstance().LoadColorVariables("Menus/");
        // Init returns 0 on success, so any other result leaves ok false and the benchmarks skip.
        ok = target.Init(640, 360, false, false, true, false) == 0;
        // The target stays bound after construction; nothing later in this program binds another,
        // so BM_Draw1000 draws into it.
        target.Bind();
        glViewport(0, 0, 640, 360);
    }
};

Context& GetContext()
{
    // Built on the first call and shared by every benchmark, so set-up is paid once and outside
    // the timed loops.
    static Context context;
    return context;
}

// The size and aspect (640 / 360, about 1.78) match the target and viewport above; change them
// together.
const SB::GUILayoutContext VIEW{1.0f, 640.0f / 360.0f, 640, 360, {1.0f, 1.0f}};

std::string GalleryBytes()
{
    return SB::FileSystem::OpenFile("Menus/WidgetGallery.xml", SB::IFile::FILE_READ, SB::Location::Resources)
        .ReadWholeFile();
}

void BM_LoadDOCGallery(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    // Read once before the loop, only to turn iterations into bytes per second.
    const size_t bytes = GalleryBytes().size();
    for (auto _ : state)
    {
        // The panel is destroyed at the end of each iteration, so the time covers freeing it as
        // well as loading it.
        std::unique_ptr<SB::GUIElement> panel(GUILoader::GetInstance().LoadDOC("WidgetGallery.xml"));
        benchmark::DoNotOptimize(panel.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_PugixmlParseGallery(benchmark::State& state)
{
    if (!GetContext().ok) // the resource folders
        return state.SkipWithError("no headless OpenGL context");
    const std::string bytes = GalleryBytes();
    for (auto _ : state)
    {
        pugi::xml_document document;
        // load_buffer parses a private copy, so bytes stays unchanged and every iteration sees the
        // same text.
        benchmark::DoNotOptimize(document.load_buffer(bytes.data(), bytes.size()).status);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// 1,000 elements: 10 columns of 10 groups of 9 quads and a group element (anchors in
// percent), every quad drawn by the gallery's own proxy.
std::unique_ptr<SB::GUIElement> BuildTree()
{
    std::unique_ptr<SB::GUIElement> gallery(GUILoader::GetInstance().LoadDOC("WidgetGallery.xml"));
    // A reference into the gallery's element, so gallery has to outlive the loops below. The panel
    // must contain an OkButton.
    const SB::RenderProxy& proxy = gallery->FindChild("OkButton")->GetProxy();
    auto root = std::make_unique<SB::GUIElement>();
    root->Init("root", nullptr);
    for (int kind : {SB::AK_LEFT, SB::AK_TOP, SB::AK_RIGHT, SB::AK_BOTTOM})
        root->AddAnchor(kind, SB::AU_ABS, 0.0f);
    for (int group = 0; group < 100; ++group)
    {
        auto* parent = new SB::GUIElement();
        parent->Init("group", nullptr);
        // Column from the remainder, row from the quotient: group 37 sits at left 70, top 30.
        parent->AddAnchor(SB::AK_LEFT, SB::AU_REL, float(group % 10) * 10.0f);
        parent->AddAnchor(SB::AK_TOP, SB::AU_REL, float(group / 10) * 10.0f);
        parent->AddAnchor(SB::AK_WIDTH, SB::AU_REL, 10.0f);
        parent->AddAnchor(SB::AK_HEIGHT, SB::AU_REL, 10.0f);
        for (int i = 0; i < 9; ++i)
        {
            auto* quad = new SB::GUIElement();
            quad->Init("quad", nullptr);
            quad->SetProxy(proxy);
            // A 3 x 3 grid in steps of 33 with quads 30 wide, leaving gaps of 3: quad 5 gets left
            // 66, top 33.
            quad->AddAnchor(SB::AK_LEFT, SB::AU_REL, float(i % 3) * 33.0f);
            quad->AddAnchor(SB::AK_TOP, SB::AU_REL, float(i / 3) * 33.0f);
            quad->AddAnchor(SB::AK_WIDTH, SB::AU_REL, 30.0f);
            quad->AddAnchor(SB::AK_HEIGHT, SB::AU_REL, 30.0f);
            parent->AddChild(quad);
        }
        root->AddChild(parent);
    }
    return root;
}

// Counts the element itself plus all its descendants, so a leaf gives 1.
size_t Walk(const SB::GUIElement& element)
{
    size_t count = 1;
    for (const SB::GUIElement* child : element.GetChildren())
        count += Walk(*child);
    return count;
}

void BM_PlainWalk1000(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    std::unique_ptr<SB::GUIElement> tree = BuildTree();
    for (auto _ : state)
        benchmark::DoNotOptimize(Walk(*tree));
    // 1 root + 100 groups + 900 quads = 1001.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1001);
}

void BM_Update1000(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    std::unique_ptr<SB::GUIElement> tree = BuildTree();
    for (auto _ : state)
        tree->Update(VIEW, 0.016f, true);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1001);
}

void BM_Draw1000(benchmark::State& state)
{
    if (!GetContext().ok)
        return state.SkipWithError("no headless OpenGL context");
    std::unique_ptr<SB::GUIElement> tree = BuildTree();
    // Laid out once before timing, so the loop measures drawing alone.
    tree->Update(VIEW, 0.016f, true);
    const glm::mat4 view = glm::ortho(-VIEW.aspect, VIEW.aspect, -1.0f, 1.0f);
    for (auto _ : state)
    {
        tree->Draw(view, true);
        // Waits for the GPU, so each iteration pays for its own drawing and not just for queueing
        // commands.
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1001);
}

} // namespace

BENCHMARK(BM_PugixmlParseGallery);
BENCHMARK(BM_LoadDOCGallery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWalk1000);
BENCHMARK(BM_Update1000)->Unit(benchmark::kMicrosecond);
// Wall time, because time spent blocked in glFinish may not show up as CPU time.
BENCHMARK(BM_Draw1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
