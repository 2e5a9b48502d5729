// The measuring tools' per-frame work beside their anchors, in the same run:
// - a ControllerScreen redraw of two lines (the measuring tool's "Local" and "Total"), beside
//   binding a 150 x 75 framebuffer, clearing it and drawing the same two texts with the text
//   engine bare. Goal: at most 1.2 times the anchor's time.
// - a frame of the measuring tool (pointer mark, hover search, scale-bar check) over 1 000
//   stored distance measurements of three points, beside one bare
//   MeasuringToolManager::GetNearestAnchor over the same measurements. Goal: at most 1.2 times.
// - the multivariate data panel's list of 200 variables built, beside cloning the item
//   template 200 times (and deleting the clones). Goal: at most 1.5 times. A second anchor
//   also attaches the clones' events and detaches them again, as the panel must.
// Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "benchtool.h"
#include "core/core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "toolchain/components/controllerscreen.h"
#include "toolchain/components/measuringtool/measuringtoollogic.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"

namespace
{

constexpr const char* FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int Measurements = 1000;
constexpr int Variables = 200;
const char* const LOCAL = "Local: <c#a0a010ff>12.34</c>";
const char* const TOTAL = "Total: <c#a0a010ff>56.78</c>";

// The tool world (a volume project, the scripted right hand), the text engine with the
// system's DejaVu Sans as "Regular", a measuring tool on the hand over 1 000 stored
// measurements, and a multivariate data panel over a plot of 200 variables.
struct Fixture
{
    BenchToolWorld world;
    std::unique_ptr<ToolchainTool> measuring;
    std::unique_ptr<ToolchainTool> plotting;
    bool ready = false;

    Fixture()
    {
        if (!world.Open())
            return;
        Core* core = world.core.get();
        VoxelProject* project = world.project;
        TypefaceRecord sans;
        sans.paths = {FONT, "", "", ""};
        TextEngine& engine = TextEngine::GetInstance();
        engine.Init({sans});
        engine.AddFontStyle("Regular", 14, 0, 0);
        engine.SetProgram(SB::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        const SB::VR::IControllerPtr hand = world.Hand();
        MeasuringToolManager* manager = project->GetMeasuringToolManager();
        if (hand == nullptr || manager == nullptr || core->GetWorldState() == nullptr)
            return;

        measuring = std::make_unique<ToolchainTool>(core, "MeasuringTool");
        measuring->m_isRightHand = true;
        measuring->AddComponent<MeasuringToolScene>()->Configure(pugi::xml_node());
        measuring->AddComponent<MeasuringToolLogic>();
        measuring->m_controller = hand;
        for (int m = 0; m < Measurements; ++m)
        {
            const glm::vec3 start(float(m % 31) - 15.0f, float(m % 29) - 14.0f, float(m % 23) - 11.0f);
            manager->SaveDistanceMeasurement({start, start + glm::vec3(1.0f, 0.0f, 0.0f), start + glm::vec3(1.0f)},
                                             {0.0f, 1.0f, 1.4142f});
        }

        std::vector<MVD::ColumnPtr> columns;
        for (int v = 0; v < Variables; ++v)
        {
            columns.push_back(MVD::Column::Create(0));
            columns.back()->SetName("variable " + std::to_string(v));
        }
        project->GetMultivariateDataMap()[MVD::DATA_SOURCE_ANNOTATION]->SetData(MVD::DataSet("bench", columns));
        core->GetWorldState()->SetMVDSource(MVD::DATA_SOURCE_ANNOTATION);
        plotting = std::make_unique<ToolchainTool>(core, "MultivariateDataTool");
        plotting->m_isRightHand = true;
        MultivariateDataToolMenuHandler* menu = plotting->AddComponent<MultivariateDataToolMenuHandler>();
        ready = menu->CreateMenu() != nullptr;
    }
    ~Fixture()
    {
        if (plotting != nullptr)
            if (auto* menu = plotting->GetComponent<MultivariateDataToolMenuHandler>())
                delete menu->m_menu;
        plotting.reset();
        measuring.reset();
        world.core.reset();
        TextEngine::GetInstance().SetProgram(nullptr);
    }
};

#define REQUIRE_FIXTURE(f)                                                                                             \
    Fixture* f = SharedFixture<Fixture>(state, "no GL context, project or panel");                                     \
    if (f == nullptr)                                                                                                  \
        return;

void BM_ControllerScreenRedraw(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    ControllerScreen screen;
    screen.Configure();
    for (auto _ : state)
    {
        screen.BeginRedraw();
        screen.DrawLine(LOCAL, glm::ivec2(10, 45), "Regular", true);
        screen.DrawLine(TOTAL, glm::ivec2(10, 65), "Regular", true);
        screen.EndRedraw();
    }
    glFinish();
}
BENCHMARK(BM_ControllerScreenRedraw)->Unit(benchmark::kMicrosecond);

void BM_ScreenAnchorBareText(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    SB::FBO buffer;
    buffer.Init(ControllerScreen::WIDTH, ControllerScreen::HEIGHT, false, true, false, false);
    TextEngine& text = TextEngine::GetInstance();
    const int32_t style = text.GetFontStyle("Regular");
    for (auto _ : state)
    {
        buffer.Bind();
        glViewport(0, 0, ControllerScreen::WIDTH, ControllerScreen::HEIGHT);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        text.SetDPI(72, 72);
        text.SetViewportSize(ControllerScreen::WIDTH, ControllerScreen::HEIGHT);
        text.DrawText(LOCAL, glm::ivec4(255), style, glm::vec2(10.0f, 45.0f), 0, true);
        text.DrawText(TOTAL, glm::ivec4(255), style, glm::vec2(10.0f, 65.0f), 0, true);
        text.Flush();
        SB::FBO::Unbind();
    }
    glFinish();
}
BENCHMARK(BM_ScreenAnchorBareText)->Unit(benchmark::kMicrosecond);

void BM_MeasuringToolFrame(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    MeasuringToolLogic* logic = f->measuring->GetComponent<MeasuringToolLogic>();
    GeometryRenderer* renderer = f->world.core->GetGeometryRenderer();
    for (auto _ : state)
    {
        logic->Update(0.011f);
        renderer->Clear(false);
    }
    state.SetItemsProcessed(state.iterations() * Measurements);
}
BENCHMARK(BM_MeasuringToolFrame)->Unit(benchmark::kMicrosecond);

void BM_MeasuringAnchorNearestAnchor(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    MeasuringToolManager& manager = *f->world.project->GetMeasuringToolManager();
    const glm::vec3 tip = f->measuring->GetComponent<MeasuringToolLogic>()->GetPointerPosition(f->measuring->m_controller);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.GetNearestAnchor(tip, f->world.project, 1));
    state.SetItemsProcessed(state.iterations() * Measurements);
}
BENCHMARK(BM_MeasuringAnchorNearestAnchor)->Unit(benchmark::kMicrosecond);

void BM_PlotListOf200Variables(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    MultivariateDataToolMenuHandler* menu = f->plotting->GetComponent<MultivariateDataToolMenuHandler>();
    for (auto _ : state)
        menu->BuildVariableList();
    state.SetItemsProcessed(state.iterations() * Variables);
}
BENCHMARK(BM_PlotListOf200Variables)->Unit(benchmark::kMicrosecond);

// The clones alone; with attach, each item's controls are also handed to the event manager and
// taken back before the items go, as a list that takes input must (the fair anchor).
void PlotAnchor(benchmark::State& state, bool attach)
{
    REQUIRE_FIXTURE(f);
    std::unique_ptr<SB::GUIElement> item(GUILoader::GetInstance().LoadDOC("MultivariateDataItemTemplate.xml"));
    SB::EventManager* events = f->world.core->GetEventManager();
    if (item == nullptr || (attach && events == nullptr))
    {
        state.SkipWithError("no item template or no event manager");
        return;
    }
    SB::GUIElement list;
    for (auto _ : state)
    {
        if (attach)
            list.DetachEvents();
        list.DeleteChildren();
        for (int v = 0; v < Variables; ++v)
            list.AddChild(item->Clone());
        if (attach)
            list.AttachEvents(events, ToolMenuHandler::RIGHT_HAND_CHANNEL);
    }
    list.DetachEvents();
    state.SetItemsProcessed(state.iterations() * Variables);
}

void BM_PlotAnchorCloneTemplate200Times(benchmark::State& state)
{
    PlotAnchor(state, false);
}
BENCHMARK(BM_PlotAnchorCloneTemplate200Times)->Unit(benchmark::kMicrosecond);

void BM_PlotAnchorCloneAndAttach200(benchmark::State& state)
{
    PlotAnchor(state, true);
}
BENCHMARK(BM_PlotAnchorCloneAndAttach200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
