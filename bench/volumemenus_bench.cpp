// The menus used while a volume is open. Each figure comes with its anchor measured in the
// same run:
// - BM_RefreshRenderControls: the volume action menu rebuilding every control of a
//   four-channel UINT16 project; anchor BM_RefreshRenderControlsAnchorClones clones and
//   connects the same templates as many times, alone (aim: within 1.5x of it).
// - BM_TransferFunctionRefreshView: the transfer-function menu's view refresh; anchor
//   BM_TransferFunctionRefreshViewAnchor copies the lookup raster and makes the three uniform
//   uploads alone (aim: within 1.3x).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "benchcore.h"
#include "benchproject.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "menustates/menustatemachine.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbshader/shader.h"

namespace
{

// Small on purpose for the arithmetic below: 16 x 16 x 16 voxels of four channels make 16384
// values.
constexpr glm::ivec3 kBlock(16, 16, 16);

// Each benchmark builds its own instance before its timed loop, so opening the project and pushing
// the menus stay outside the figures.
struct OpenedVolume
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::unique_ptr<BenchProject> files;
    // Handed to core through SetProject; the destructor here does not delete it.
    VoxelProject* project = nullptr;
    // False until the core opens, then replaced by the result of opening the project file. Callers
    // must test it before using Menus() or the project.
    bool ok = false;
    OpenedVolume()
    {
        files = std::make_unique<BenchProject>(
            "/tmp/lumivox-menus-XXXXXX", kBlock, 1, 1,
            [](uint32_t) {
                Raster block = Raster::ConstructEmpty(Raster::RGBA16, kBlock);
                auto* values = reinterpret_cast<uint16_t*>(block.GetData());
                // The data size is in bytes, hence the division by 2 for 16-bit values. The
                // product wraps at 65536: i = 1771 gives 65527 and i = 1772 gives 28, so the
                // values form a repeating ramp.
                for (size_t i = 0; i < size_t(block.GetDataSize()) / 2; ++i)
                    values[i] = uint16_t(i * 37);
                return block;
            },
            ProjectIO::FourChannels);
        ok = OpenBenchCore(context, target, core, 256);
        if (!ok)
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        // Opened just to learn the path of its file; the path is copied into a string, so it
        // outlives Close, and the voxel project then opens the file itself.
        ProjectIO::Project opened = ProjectIO::OpenProject(files->folder);
        const std::string lvg = opened.GetPathToLvgFile().string();
        opened.Close();
        project = new VoxelProject(core.get(), false);
        project->Init();
        ok = project->OpenProjectFile(lvg, false, false);
        core->SetProject(project);
        MenuStateMachine& menus = *core->GetMenuStateMachine();
        // The project is already set on core when the menus are pushed. The volume action menu
        // comes last and so ends on top, where the benchmarks fetch it.
        menus.PushState<StartMenuState>();
        menus.PushState<MainMenuState>();
        menus.PushState<DenseVoxelActionMenuState>();
    }
    // The menus are popped while core, which holds their state machine, is still alive. Resetting
    // core here also puts its end before that of the project files: by declaration order alone,
    // files would be destroyed first. Core is null when it could not be opened.
    ~OpenedVolume()
    {
        if (core)
        {
            core->GetMenuStateMachine()->PopAll();
            core.reset();
        }
    }
    MenuStateMachine& Menus() { return *core->GetMenuStateMachine(); }
};

// The menu is looked up only if the volume opened, so one null test covers both failures.
void BM_RefreshRenderControls(benchmark::State& state)
{
    OpenedVolume volume;
    DenseVoxelActionMenuState* menu = volume.ok ? volume.Menus().GetTopVolumeActionMenu() : nullptr;
    if (menu == nullptr)
    {
        state.SkipWithError("no headless context or no menu");
        return;
    }
    for (auto _ : state)
        menu->RefreshRenderControls();
    // Read after the loop, these show how many controls the refresh time stands for; a zero would
    // reveal a refresh with nothing to build.
    state.counters["sliders"] = double(menu->GetSliderTitles().size());
    state.counters["options"] = double(menu->GetOptionNames().size());
}
BENCHMARK(BM_RefreshRenderControls)->Unit(benchmark::kMicrosecond);

// Opens the same volume and menu to take its control counts, then does the cloning without the
// menu's own logic.
void BM_RefreshRenderControlsAnchorClones(benchmark::State& state)
{
    OpenedVolume volume;
    DenseVoxelActionMenuState* menu = volume.ok ? volume.Menus().GetTopVolumeActionMenu() : nullptr;
    if (menu == nullptr)
    {
        state.SkipWithError("no headless context or no menu");
        return;
    }
    // As many clones of each template as one refresh makes, connected and deleted.
    GUILoader& loader = GUILoader::GetInstance();
    // Templates are loaded once before the loop, so reading the XML is not timed.
    std::unique_ptr<SB::GUIElement> slider(loader.LoadDOC("SliderTemplate.xml"));
    std::unique_ptr<SB::GUIElement> range(loader.LoadDOC("DoubleSliderTemplate.xml"));
    std::unique_ptr<SB::GUIElement> channels(loader.LoadDOC("ChannelControls.xml"));
    std::unique_ptr<SB::GUIElement> panel(loader.LoadDOC("VolumeActionMenu.xml"));
    std::unique_ptr<SB::GUIElement> palettes(loader.LoadDOC("PaletteItemTemplate.xml"));
    // Points into panel, which keeps ownership and must outlive the loop.
    SB::GUIElement* box = panel->FindChild("CheckBoxTemplate");
    const size_t sliders = menu->GetSliderTitles().size();
    const size_t options = menu->GetOptionNames().size();
    const size_t paletteCount = RenderSchemes::GetPalettes().size();
    SB::EventManager* events = volume.core->GetEventManager();
    for (auto _ : state)
    {
        // Declared inside the loop, so deleting the clones at the end of each iteration is timed
        // as well.
        std::vector<std::unique_ptr<SB::GUIElement>> made;
        made.emplace_back(channels->Clone());
        // Alternates the two slider templates: 5 sliders would give 3 single ones (0, 2, 4) and 2
        // double ones (1, 3).
        for (size_t i = 0; i < sliders; ++i)
            made.emplace_back((i % 2 == 0 ? slider : range)->Clone());
        for (size_t i = 0; i < options; ++i)
            made.emplace_back(box->Clone());
        for (size_t i = 0; i < paletteCount; ++i)
            made.emplace_back(palettes->Clone());
        for (auto& element : made)
            element->AttachEvents(events, 1);
        // Events are detached before the vector goes out of scope and deletes the elements.
        for (auto& element : made)
            element->DetachEvents();
    }
}
BENCHMARK(BM_RefreshRenderControlsAnchorClones)->Unit(benchmark::kMicrosecond);

void BM_TransferFunctionRefreshView(benchmark::State& state)
{
    OpenedVolume volume;
    if (!volume.ok)
    {
        state.SkipWithError("no headless context");
        return;
    }
    auto* menu = volume.Menus().PushState<TransferFunctionMenuState>();
    // Two colour points and three opacity points, the same as in the anchor, so both sides work on
    // the same function.
    volume.project->GetRenderSchemes()->GetTransferFunction()->SetPoints(
        {{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)}}, {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}});
    for (auto _ : state)
        menu->RefreshView(false);
}
BENCHMARK(BM_TransferFunctionRefreshView)->Unit(benchmark::kMicrosecond);

void BM_TransferFunctionRefreshViewAnchor(benchmark::State& state)
{
    OpenedVolume volume;
    if (!volume.ok)
    {
        state.SkipWithError("no headless context");
        return;
    }
    auto* menu = volume.Menus().PushState<TransferFunctionMenuState>();
    TransferFunction& function = *volume.project->GetRenderSchemes()->GetTransferFunction();
    function.SetPoints({{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)}},
                       {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}});
    // The anchor uploads to the program of the menu's own histogram element, which is why it opens
    // the menu too.
    SB::GUIElement* histogram = menu->GetPanel()->FindChild("TransferFunctionHistogram");
    SB::Shader* shader = histogram->GetProxy().GetMaterialInstance()->GetShader();
    // Plain grey in place of the function's colours: the upload has the same size, 256 vectors of
    // four floats, whatever they hold.
    std::vector<glm::vec4> colours(256, glm::vec4(0.5f));
    // The same three opacity points as above, as pairs of position and opacity.
    const glm::vec2 anchors[3] = {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}};
    for (auto _ : state)
    {
        Raster raster = function.GetRaster();
        // Keeps the compiler from dropping the raster, which nothing else in the loop reads.
        benchmark::DoNotOptimize(raster.GetData());
        // glUniform calls act on the program in use, so this must precede the three uploads.
        shader->Use();
        // The location of element 0 with a count of 256 fills the whole array in one call. The
        // lookup by name is inside the loop and so part of the anchor's time.
        glUniform4fv(shader->GetParameter("u_colors[0]").location, 256, &colours[0].x);
        glUniform1i(shader->GetParameter("u_numOpacityAnchors").location, 3);
        glUniform2fv(shader->GetParameter("u_opacityAnchors[0]").location, 3, &anchors[0].x);
    }
}
BENCHMARK(BM_TransferFunctionRefreshViewAnchor)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
